// service/limits.cpp — how much one client can make its child hold: the largest block a request
// may bring in (small before a logon, larger after), the statements a session may keep open, and
// how long one call may run before the child is ended.
//
// The limits are read once, when the conversation starts and the child can still read the
// settings file (a logon may drop its privileges). A call that never returns — a driver
// spinning after a cancel, a database that stopped answering — cannot be ended from inside
// the call, so a watch thread looks at the call in progress once a second (and sleeps from a
// look that finds no call until the next call begins): when it has run longer than CallTimeout, or
// when its client has hung up and the call still runs a few seconds later, the watch writes
// one line to standard error and ends the process with an exit status of its own. The parent
// reaps the child as any other, and logs and audits why it ended.
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "service.h"
#include "settings.h"
#include "zorpc.h"

namespace {

ServiceLimits limits;
RpcHandle *limited_rpc = nullptr;

// The call in progress: its start on the monotonic clock in milliseconds (0 = none) and its
// number, so that two calls with the same start are told apart.
std::atomic<int64_t> call_started{0};
std::atomic<uint64_t> call_number{0};
// 1 while the watch thread sleeps until the next call: a look that finds no call in progress
// parks it, so that a session whose client has gone quiet spends nothing on it, and a client
// that calls in a loop wakes it at most once a look (once a second).
std::atomic<int> watch_parked{0};

// A call whose client hung up gets HangupGraceMilliseconds (3 seconds unless set) to finish on
// its own, so that one that is about to return still ends the conversation in order (and rolls
// back).
// Requests that brought this much are followed by handing freed memory back to the system.
constexpr size_t LARGE_REQUEST = 1u << 20;

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void read_limit(const char *key, uint32_t *value, uint32_t fallback) {
  *value = fallback;
  if (get_ulong_from_registry(key, value, fallback) < 0) *value = fallback;
}

void apply_block_limit() {
  if (limited_rpc) RPCSetBlockLimit(limited_rpc, static_cast<int32_t>(current_block_limit()));
}

// Ends the process from the watch thread: nothing here may take a lock the stuck call holds.
[[noreturn]] void end_child(int status, const char *why) {
  char line[160];
  int n = snprintf(line, sizeof line, "Session %d ended: %s\n", static_cast<int>(getpid()), why);
  if (n > 0 && write(2, line, static_cast<size_t>(n)) < 0) {}
  _exit(status);
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {}
}

// Whether the client's end of `fd` has gone: hung up, reset or shut for writing.
bool hung_up(int fd, int wait_ms) {
  if (fd < 0) {
    sleep_ms(wait_ms);
    return false;
  }
  pollfd p{fd, POLLRDHUP, 0};
  int rc = poll(&p, 1, wait_ms);
  return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Sleeps until a call begins. The flag and the call's start are both sequentially consistent,
// so either the thread sees the call's start or the call sees the flag and wakes it.
void park_until_a_call() {
  watch_parked.store(1);
  if (call_started.load() == 0) watch_parked.wait(1);
  watch_parked.store(0);
}

void watch_calls(int fd) {
  uint64_t hung_call = 0;
  int64_t hung_since = 0;
  const int64_t grace_ms = wait_ms(WAIT_HANGUP_GRACE);
  // The watch looks once a second, or more often when the grace is shorter.
  const int step_ms = int(grace_ms < 1000 ? grace_ms : 1000);
  for (;;) {
    const int64_t started = call_started.load();
    const uint64_t number = call_number.load();
    if (started == 0) {
      hung_call = 0;
      park_until_a_call();
      continue;
    }
    const bool gone = hung_up(fd, step_ms);
    if (gone) sleep_ms(step_ms);  // a hung-up socket stays readable: do not spin on it
    if (call_number.load() != number || call_started.load() == 0) continue;
    const int64_t now = monotonic_ms();
    if (limits.call_timeout > 0 && now - started >= int64_t(limits.call_timeout) * 1000)
      end_child(EXIT_CALL_TIMEOUT, "call ran longer than CallTimeout");
    if (!gone) continue;
    if (hung_call != number) {
      hung_call = number;
      hung_since = now;
    } else if (now - hung_since >= grace_ms) {
      end_child(EXIT_CLIENT_GONE, "client hung up during a call");
    }
  }
}

}  // namespace

const ServiceLimits &service_limits() { return limits; }

void read_service_limits(RpcHandle *rpc) {
  read_limit(SETTING_MAX_REQUEST_BEFORE_LOGON.key, &limits.block_before_logon,
             DEFAULT_BLOCK_BEFORE_LOGON);
  read_limit(SETTING_MAX_REQUEST.key, &limits.block_after_logon, DEFAULT_BLOCK_AFTER_LOGON);
  read_limit(SETTING_MAX_STATEMENTS.key, &limits.max_statements, DEFAULT_MAX_STATEMENTS);
  read_limit(SETTING_CALL_TIMEOUT.key, &limits.call_timeout, DEFAULT_CALL_TIMEOUT);
  uint32_t flags = 0;
  limits.logged_on = get_flags_from_registry(&flags) == 0 && (flags & FLAG_AUTH_DISABLED) != 0;
  limited_rpc = rpc;
  apply_block_limit();
}

uint32_t current_block_limit() {
  uint32_t limit = limits.logged_on ? limits.block_after_logon : limits.block_before_logon;
  return limit == 0 || limit > uint32_t(INT32_MAX) ? uint32_t(INT32_MAX) : limit;
}

void raise_block_limit_after_logon() {
  limits.logged_on = true;
  apply_block_limit();
}

void start_call_watch(int client_fd) {
  // Freed blocks above this size go straight back to the system instead of staying in the heap
  // (the default threshold grows with every large block freed).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  try {
    std::thread(watch_calls, client_fd).detach();
  } catch (...) {
    // No watch: the session still runs, as it did before calls were watched.
  }
}

void call_watch_begin() {
  call_number.fetch_add(1);
  call_started.store(monotonic_ms());
  if (watch_parked.load() != 0) {
    watch_parked.store(0);
    watch_parked.notify_one();
  }
}

void call_watch_end(size_t request_bytes) {
  call_started.store(0);
  if (request_bytes >= LARGE_REQUEST) malloc_trim(0);
}

void set_query_timeout(SQLHSTMT stmt) {
  if (limits.call_timeout == 0 || stmt == SQL_NULL_HSTMT) return;
  // Drivers without query time-outs refuse it; the watch still bounds the call.
  SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(uintptr_t(limits.call_timeout)), 0);
}

bool statement_limit_reached(SessionRecord *session) {
  if (limits.max_statements == 0) return false;
  int open = sll_map(
      session->active, [](int32_t, void *) { return 1; }, nullptr);
  if (static_cast<uint32_t>(open) < limits.max_statements) return false;
  record_warningf(session, "HY014", 0,
                  "Limit on the number of open statements exceeded (MaxStatements = %u)",
                  limits.max_statements);
  return true;
}

void refuse_large_request(int32_t handle) {
  SessionRecord *session = session_of_any(handle);
  record_warningf(session ? session : tav_global_handle, "HY090", 0,
                  "Request block larger than the %u bytes allowed", current_block_limit());
}
