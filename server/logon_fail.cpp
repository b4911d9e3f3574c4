// server/logon_fail.cpp — the parent's count of failed logons per client address and its end
// of the children's channels (see logon_fail.h).
#include "logon_fail.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "access.h"
#include "logging.h"
#include "settings.h"
#include "signals.h"

namespace {

// Counts logon attempts per client address and answers the children who ask whether one may go on.
// logon_guard_serve empties a child's socket: a question goes to logon_fail_admit, which counts
// the attempt as failed in advance, and a report of success goes to logon_fail_forgive, which
// takes it back. Both work on this table without a lock, relying on the single-threaded parent.
LogonFailRecord records[LOGON_FAIL_RECORDS];
uint32_t fail_limit = LOGON_FAIL_LIMIT_DEFAULT;

std::string address_text(uint32_t address) {
  char text[INET_ADDRSTRLEN] = "";
  struct in_addr a;
  a.s_addr = address;
  if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) text[0] = '\0';
  return text;
}

// The record of `address`, a fresh one when it has none (taking an unused record or the one
// whose minute began longest ago).
LogonFailRecord &record_of(uint32_t address) {
  LogonFailRecord *oldest = &records[0];
  for (LogonFailRecord &r : records) {
    if (r.address == address) return r;
    if (r.address == 0) {
      // The first unused record stays chosen, as neither test can replace it. With none unused,
      // the oldest is taken over and its address loses its count.
      if (oldest->address != 0) oldest = &r;
    } else if (oldest->address != 0 && r.window_start < oldest->window_start) {
      oldest = &r;
    }
  }
  *oldest = LogonFailRecord{address, 0, 0};
  return *oldest;
}

}  // namespace

bool logon_fail_admit(uint32_t address, int64_t now, uint32_t limit, bool audit) {
  // Address 0 marks unused records, so it must not reach record_of.
  if (limit == 0 || address == 0) return true;
  LogonFailRecord &r = record_of(address);
  if (r.failures > 0 && now - r.window_start >= LOGON_FAIL_WINDOW_SECONDS) r.failures = 0;
  // Refused attempts are not counted and do not prolong the window: with a limit of 3 the fourth
  // attempt is refused until the window that began with the first has run out.
  if (r.failures >= limit) {
    std::string text = address_text(address);
    mtlog("Logon from %s refused: %u failed logons within %d seconds\n", text.c_str(),
          static_cast<unsigned>(r.failures), LOGON_FAIL_WINDOW_SECONDS);
    if (audit) audit_event(AUDIT_REFUSED_LOGONLIMIT, text.c_str(), nullptr);
    return false;
  }
  if (r.failures == 0) r.window_start = now;
  r.failures++;
  return true;
}

void logon_fail_forgive(uint32_t address) {
  // The count may have gone back to zero since the attempt was admitted; the test keeps the
  // unsigned value from wrapping.
  for (LogonFailRecord &r : records)
    if (r.address == address && r.failures > 0) {
      r.failures--;
      return;
    }
}

void logon_fail_reset(void) { memset(records, 0, sizeof records); }

bool logon_guard_channel(int *parent_end, int *child_end) {
  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries, so each recv in logon_guard_serve gets one message.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  *parent_end = pair[0];
  *child_end = pair[1];
  return true;
}

void logon_guard_set_limit(uint32_t limit) { fail_limit = limit; }

bool logon_guard_serve(int parent_end, uint32_t known_address) {
  bool audit = (current_flags() & FLAG_AUDIT) != 0;
  for (;;) {
    uint8_t message[LOGON_GUARD_MESSAGE];
    ssize_t got = recv(parent_end, message, sizeof message, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    if (size_t(got) != sizeof message) continue;  // not one of ours: ignored
    uint32_t address = known_address;
    // An address the parent knows takes precedence, so a session child cannot have its failures
    // counted against another client.
    if (address == 0) memcpy(&address, message + 4, 4);
    if (message[0] == GUARD_ADMIT) {
      uint8_t answer =
          logon_fail_admit(address, time(nullptr), fail_limit, audit) ? GUARD_YES : GUARD_NO;
      // The parent must neither block on a full socket nor be killed by SIGPIPE when the child has
      // gone.
      ssize_t ignored = send(parent_end, &answer, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      (void)ignored;
    } else if (message[0] == GUARD_SUCCEEDED) {
      logon_fail_forgive(address);
    }
  }
}
