// server/logon_fail.h — the standalone parent's side of the logon guard (logon_guard.h): the
// failures of the current minute per client address, and the answers to its children.
#ifndef ZOTAV_SERVER_LOGON_FAIL_H
#define ZOTAV_SERVER_LOGON_FAIL_H

#include <cstddef>
#include <cstdint>

#include "logon_guard.h"

inline constexpr size_t LOGON_FAIL_RECORDS = 256;  // addresses remembered at once

// The failures of one client address in its current minute.
struct LogonFailRecord {
  uint32_t address;      // IPv4, network order; 0 marks an unused record
  int64_t window_start;  // when the first failure of the minute was counted
  uint32_t failures;
};

// Admits one attempt from `address` at `now` under `limit` (0: no limit), counting it as a
// failure: true when it may go on. A refused attempt is logged and, with `audit`, audited.
bool logon_fail_admit(uint32_t address, int64_t now, uint32_t limit, bool audit);
// The attempt admitted last for `address` succeeded: it is no longer counted.
void logon_fail_forgive(uint32_t address);
// Forgets every record (a test's fresh start).
void logon_fail_reset(void);

// Makes the socket pair of a new child: *parent_end and *child_end, both close-on-exec.
// False when none could be made (the child then runs without a channel).
bool logon_guard_channel(int *parent_end, int *child_end);
// The limit logon_guard_serve applies (the parent's LogonFailLimit, read at its refreshes).
void logon_guard_set_limit(uint32_t limit);
// Answers the messages waiting on a parent end. `known_address` (network order) is the
// child's client address when the parent knows it (session children), 0 for the
// administration child, whose messages name the address. Refusals are audited when the
// current flags say so. False once the channel is closed.
bool logon_guard_serve(int parent_end, uint32_t known_address);

#endif
