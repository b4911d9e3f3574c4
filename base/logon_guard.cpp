// server/logon_guard.cpp — the parent's count of failed logons per client address, the
// children's side of their channel to it, and the logon deadline (see logon_guard.h).
#include "logon_guard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "access.h"
#include "logging.h"
#include "settings.h"
#include "signals.h"

namespace {

LogonFailRecord records[LOGON_FAIL_RECORDS];
uint32_t fail_limit = LOGON_FAIL_LIMIT_DEFAULT;
int guard_fd = -1;
volatile sig_atomic_t deadline_passed = 0;
volatile sig_atomic_t deadline_descriptor = -1;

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
      if (oldest->address != 0) oldest = &r;
    } else if (oldest->address != 0 && r.window_start < oldest->window_start) {
      oldest = &r;
    }
  }
  *oldest = LogonFailRecord{address, 0, 0};
  return *oldest;
}

void encode(uint8_t (&message)[LOGON_GUARD_MESSAGE], uint8_t kind, uint32_t address) {
  memset(message, 0, sizeof message);
  message[0] = kind;
  memcpy(message + 4, &address, 4);  // already in network order: copied as it stands
}

void on_deadline(int) {
  deadline_passed = 1;
  if (deadline_descriptor >= 0) shutdown(deadline_descriptor, SHUT_RD);
}

}  // namespace

bool logon_fail_admit(uint32_t address, int64_t now, uint32_t limit, bool audit) {
  if (limit == 0 || address == 0) return true;
  LogonFailRecord &r = record_of(address);
  if (r.failures > 0 && now - r.window_start >= LOGON_FAIL_WINDOW_SECONDS) r.failures = 0;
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
  for (LogonFailRecord &r : records)
    if (r.address == address && r.failures > 0) {
      r.failures--;
      return;
    }
}

void logon_fail_reset(void) { memset(records, 0, sizeof records); }

bool logon_guard_channel(int *parent_end, int *child_end) {
  int pair[2];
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
    if (address == 0) memcpy(&address, message + 4, 4);
    if (message[0] == GUARD_ADMIT) {
      uint8_t answer = logon_fail_admit(address, time(nullptr), fail_limit, audit) ? GUARD_YES : GUARD_NO;
      ssize_t ignored = send(parent_end, &answer, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      (void)ignored;
    } else if (message[0] == GUARD_SUCCEEDED) {
      logon_fail_forgive(address);
    }
  }
}

void logon_guard_attach(int child_end) { guard_fd = child_end; }

int logon_guard_descriptor(void) { return guard_fd; }

bool logon_guard_admit(uint32_t address) {
  if (guard_fd < 0) return true;
  uint8_t message[LOGON_GUARD_MESSAGE];
  encode(message, GUARD_ADMIT, address);
  if (send(guard_fd, message, sizeof message, MSG_NOSIGNAL) != ssize_t(sizeof message)) return false;
  struct pollfd p = {guard_fd, POLLIN, 0};
  for (;;) {
    int rc = poll(&p, 1, LOGON_GUARD_WAIT_MS);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    uint8_t answer = 0;
    ssize_t got = recv(guard_fd, &answer, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 && answer == GUARD_YES;
  }
}

void logon_guard_succeeded(uint32_t address) {
  if (guard_fd < 0) return;
  uint8_t message[LOGON_GUARD_MESSAGE];
  encode(message, GUARD_SUCCEEDED, address);
  ssize_t ignored = send(guard_fd, message, sizeof message, MSG_NOSIGNAL);
  (void)ignored;
}

void logon_deadline_start(unsigned seconds, int descriptor) {
  deadline_passed = 0;
  if (seconds == 0) return;
  deadline_descriptor = descriptor;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_deadline;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(seconds);
}

void logon_deadline_cancel(void) {
  alarm(0);
  deadline_descriptor = -1;
}

bool logon_deadline_passed(void) { return deadline_passed != 0; }
