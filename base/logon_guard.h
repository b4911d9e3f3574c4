// base/logon_guard.h — a child's channel to the parent's count of failed logons per client
// address (server/logon_fail.h), and the deadline by which a conversation must have logged on.
//
// A conversation may guess only a few passwords, but a client can open many conversations,
// and the administration pages' Basic authentication has no conversation at all. So every
// logon attempt, in a session child or in the administration child, is first admitted by the
// standalone parent, which alone sees all of them: it keeps one record per client address
// with the failures of the current minute. An attempt is counted as failed when it is
// admitted and forgiven when it succeeds, so attempts running side by side can never pass the
// limit between them. Once an address has LogonFailLimit failures within
// LOGON_FAIL_WINDOW_SECONDS of its first, every further attempt from it is refused until that
// minute is over, logged and (with AuditODBCAccess) audited.
//
// Each child talks to the parent over a socket pair made before its fork: a message of
// LOGON_GUARD_MESSAGE bytes (the kind, three zero bytes and the IPv4 address in network
// order), answered with one byte for an admission. A child without a channel (the "inetd"
// and "tcpip_listen" methods, tests) admits every attempt; its own per-conversation limit
// still holds. A parent that does not answer within LOGON_GUARD_WAIT_MS refuses the attempt.
#ifndef ZOTAV_BASE_LOGON_GUARD_H
#define ZOTAV_BASE_LOGON_GUARD_H

#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr size_t LOGON_GUARD_MESSAGE = 8;
inline constexpr int LOGON_GUARD_WAIT_MS = 10000;
enum : uint8_t { GUARD_ADMIT = '?', GUARD_SUCCEEDED = '+', GUARD_YES = 'Y', GUARD_NO = 'N' };

// ---- Child side ---------------------------------------------------------------------------

// The channel of this child (its end of the pair), or -1 for none.
void logon_guard_attach(int child_end);
int logon_guard_descriptor(void);
// Asks the parent whether an attempt from `address` (network order; 0 for the child's own
// client) may go on. True without a channel.
bool logon_guard_admit(uint32_t address);
// Tells the parent that the admitted attempt succeeded.
void logon_guard_succeeded(uint32_t address);

// ---- The logon deadline of a session child -------------------------------------------------

// Arms the deadline: after `seconds` (0: never) without logon_deadline_cancel the session's
// connection `descriptor` is shut for reading, so the conversation ends at its next wait.
void logon_deadline_start(unsigned seconds, int descriptor);
void logon_deadline_cancel(void);
bool logon_deadline_passed(void);
// The exit status of a child whose conversation ended at the deadline; the parent audits it.
inline constexpr int LOGON_TIMEOUT_EXIT_STATUS = 31;  // 29 and 30 are the call watch's

#endif
