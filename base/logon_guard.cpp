// base/logon_guard.cpp — the children's side of their channel to the parent's count of failed
// logons, and the logon deadline (see logon_guard.h).
#include "logon_guard.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sends fixed-size messages over one process-wide descriptor and, for an admission, blocks until a
// one-byte verdict arrives. Separately, a SIGALRM deadline shuts the session's socket for reading;
// handler and ordinary code share only the two sig_atomic_t variables. Attaching must come first,
// since without a descriptor admission succeeds at once.
int guard_fd = -1;
volatile sig_atomic_t deadline_passed = 0;
volatile sig_atomic_t deadline_descriptor = -1;

void encode(uint8_t (&message)[LOGON_GUARD_MESSAGE], uint8_t kind, uint32_t address) {
  memset(message, 0, sizeof message);
  message[0] = kind;
  memcpy(message + 4, &address, 4);  // already in network order: copied as it stands
}

// Calls only shutdown, which is async-signal-safe. SHUT_RD leaves the sending direction open.
void on_deadline(int) {
  deadline_passed = 1;
  if (deadline_descriptor >= 0) shutdown(deadline_descriptor, SHUT_RD);
}

}  // namespace

void logon_guard_attach(int child_end) { guard_fd = child_end; }

int logon_guard_descriptor(void) { return guard_fd; }

bool logon_guard_admit(uint32_t address) {
  if (guard_fd < 0) return true;
  uint8_t message[LOGON_GUARD_MESSAGE];
  encode(message, GUARD_ADMIT, address);
  // MSG_NOSIGNAL turns a closed peer into a failed send, hence a refusal, instead of a fatal
  // SIGPIPE.
  if (send(guard_fd, message, sizeof message, MSG_NOSIGNAL) != ssize_t(sizeof message))
    return false;
  struct pollfd p = {guard_fd, POLLIN, 0};
  for (;;) {
    int rc = poll(&p, 1, LOGON_GUARD_WAIT_MS);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    uint8_t answer = 0;
    ssize_t got = recv(guard_fd, &answer, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    // A closed channel gives got == 0 and refuses, as does any byte but GUARD_YES.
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
  // Stored before alarm() so the handler finds the right descriptor.
  deadline_descriptor = descriptor;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_deadline;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(seconds);
}

void logon_deadline_cancel(void) {
  // Leaves deadline_passed alone, so a deadline that already fired is still reported.
  alarm(0);
  deadline_descriptor = -1;
}

bool logon_deadline_passed(void) { return deadline_passed != 0; }
