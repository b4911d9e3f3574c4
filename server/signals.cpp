// server/signals.cpp — signal notes, the crash report and the administration child.
//
// A handler may interrupt the parent anywhere, even inside malloc or stdio, so it touches
// nothing but sig_atomic_t notes and, for a fault, a few system calls: the crash report is
// assembled from texts prepared outside any handler and written with write(2). Everything
// that logs or reads settings happens in process_signals, called by the accept loop after
// each wait.
#include "signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "access.h"
#include "http_entry.h"
#include "logging.h"
#include "logon_fail.h"
#include "server.h"
#include "settings.h"
#include "stats.h"
#include "zo_identity.h"
#include "zo_ownfile.h"
#include "zorpc.h"

pid_t httpd_pid = 0;

namespace {

uint32_t flags_now = 0;
// The connection of this process's RPC session, or -1. A termination signal shuts its
// receiving side, so the session's next wait ends and the session is closed in order.
volatile sig_atomic_t session_descriptor = -1;
bool http_child = false;
int http_guard = -1;  // the parent's end of the administration child's logon channel

// The parts of the crash report prepared beforehand. Two copies, so that a fault while one is
// being rewritten still finds a whole one.
struct CrashTexts {
  char head[512];    // lines 1 to 4
  char flags[64];    // line 6
  char system[512];  // line 7
  char cwd[300];     // line 9
  long utc_offset;   // local time minus UTC, seconds
};
CrashTexts crash_texts[2];
volatile sig_atomic_t crash_current = 0;

// Appends to a fixed buffer with nothing but plain stores, for use inside a handler.
struct SafeText {
  char *buf;
  size_t size;
  size_t len;

  void add(const char *s) {
    while (*s != '\0' && len + 1 < size) buf[len++] = *s++;
    buf[len] = '\0';
  }
  void add_uint(unsigned long v, int min_digits = 1, char pad = '0') {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 24);
    while (n < min_digits && n < 24) digits[n++] = pad;
    while (n > 0 && len + 1 < size) buf[len++] = digits[--n];
    buf[len] = '\0';
  }
  void add_int(long v) {
    if (v < 0) {
      add("-");
      add_uint(static_cast<unsigned long>(-(v + 1)) + 1);
    } else {
      add_uint(static_cast<unsigned long>(v));
    }
  }
};

// The 24-character local-time text with its line feed, from epoch seconds; pure arithmetic.
void add_ctime(SafeText &out, long long t) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long long day = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long secs = t - day * 86400;
  int weekday = static_cast<int>(((day % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Days to civil date (proleptic Gregorian calendar).
  long long z = day + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long mday = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.add(days[weekday]);
  out.add(" ");
  out.add(months[month - 1]);
  out.add(" ");
  out.add_uint(static_cast<unsigned long>(mday), 2, ' ');
  out.add(" ");
  out.add_uint(static_cast<unsigned long>(secs / 3600), 2);
  out.add(":");
  out.add_uint(static_cast<unsigned long>(secs % 3600 / 60), 2);
  out.add(":");
  out.add_uint(static_cast<unsigned long>(secs % 60), 2);
  out.add(" ");
  out.add_int(static_cast<long>(year));
  out.add("\n");
}

void fill_crash_texts(CrashTexts *t) {
  snprintf(t->head, sizeof t->head, "%s\nVersion: %s\nComponent: TAV Server\nBuild Date: %s\n",
           "Quorbis", ZOTAV_VERSION_TEXT, get_built_date());
  snprintf(t->flags, sizeof t->flags, "Current TAV Flags: 0X%lx\n",
           static_cast<unsigned long>(flags_now));
  snprintf(t->system, sizeof t->system, "%s %s\n", ZORPCGetSystemType(),
           ZORPCGetSystemInformation());
  char cwd[256];
  snprintf(t->cwd, sizeof t->cwd, "CWD: %s\n",
           getcwd(cwd, sizeof cwd) != nullptr ? cwd : "unknown");
  time_t now = time(nullptr);
  struct tm tm;
  t->utc_offset = localtime_r(&now, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

void write_crash_report() {
  const CrashTexts &t = crash_texts[crash_current];
  char block[2048];
  SafeText out{block, sizeof block, 0};
  block[0] = '\0';
  out.add(t.head);
  out.add("Caught SIGSEGV on ");
  add_ctime(out, static_cast<long long>(time(nullptr)) + t.utc_offset);
  out.add("\n");
  out.add(t.flags);
  out.add(t.system);
  out.add("PID=");
  out.add_uint(static_cast<unsigned long>(getpid()));
  out.add(", UID=");
  out.add_int(static_cast<long>(getuid()));
  out.add("\n");
  out.add(t.cwd);
  char path[64];
  SafeText p{path, sizeof path, 0};
  p.add("./");
  p.add(CRASH_REPORT_NAME);
  int fd = zo_open_own_file(path, ZO_OWN_APPEND, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, block, out.len);
  (void)ignored;
  close(fd);
}

// Points descriptor `fd` at /dev/null, keeping the number taken.
void park_descriptor(int fd) {
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  if (null_fd != fd) {
    dup2(null_fd, fd);
    close(null_fd);
  }
}

// Points standard error at the administration child's error file, or at /dev/null when a
// link stands in its place.
void redirect_http_stderr() {
  char path[64];
  snprintf(path, sizeof path, "%s/%s", ".", HTTP_ERROR_FILE_NAME);
  int fd = zo_open_own_file(path, ZO_OWN_APPEND | ZO_OWN_READ, 0600);
  if (fd < 0) {
    park_descriptor(2);
  } else {
    if (fd != 2) {
      dup2(fd, 2);
      close(fd);
    }
  }
  setvbuf(stderr, nullptr, _IONBF, 0);
}

[[noreturn]] void run_http_child(StatsSegment *stats) {
  http_child = true;
  httpd_pid = 0;
  setsid();
  signal(SIGPIPE, SIG_IGN);
  mtlog_close();
  close_audit_file();
  if (!isatty(0)) park_descriptor(0);
  if (!isatty(1)) park_descriptor(1);
  redirect_http_stderr();
  int rc = http_start(stats);
  if (termination_requested()) mtlog("HTTPD server terminating on SIGINT/SIGTERM\n");
  fflush(nullptr);
  _exit(termination_requested() ? 0 : rc);
}

}  // namespace

void set_current_flags(uint32_t flags) {
  flags_now = flags;
  prepare_crash_report();
}

uint32_t current_flags(void) { return flags_now; }

bool in_http_child(void) { return http_child; }

int http_guard_descriptor(void) { return http_guard; }

void close_http_guard(void) {
  if (http_guard >= 0) close(http_guard);
  http_guard = -1;
}

void prepare_crash_report(void) {
  int next = crash_current == 0 ? 1 : 0;
  fill_crash_texts(&crash_texts[next]);
  crash_current = next;
}

// Ends the process with SIGQUIT's default action (a core image) whatever disposition or mask
// it inherited: a shell starts background jobs with SIGQUIT ignored, and a re-raise that
// returns would let the fault repeat. Only async-signal-safe calls.
static void end_with_sigquit(void) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGQUIT, &dfl, nullptr);
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGQUIT);
  sigprocmask(SIG_UNBLOCK, &quit, nullptr);
  kill(getpid(), SIGQUIT);
}

void signal_received(int sig) {
  switch (sig) {
    case SIGSEGV:
      if (note_fault) abort();
      note_fault = 1;
      write_crash_report();
      end_with_sigquit();
      break;
    case SIGHUP: note_hangup = 1; break;
    case SIGTERM:
      note_terminate = 1;
      if (session_descriptor >= 0) shutdown(session_descriptor, SHUT_RD);
      break;
    case SIGINT:
      note_interrupt = 1;
      if (session_descriptor >= 0) shutdown(session_descriptor, SHUT_RD);
      break;
    default: break;
  }
}

void set_session_descriptor(int fd) { session_descriptor = fd; }

int init_session_signals(int fd) {
  set_session_descriptor(fd);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = signal_received;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  for (int sig : {SIGINT, SIGTERM})
    if (sigaction(sig, &sa, nullptr) != 0) return -1;
  return 0;
}

int init_signals(void) {
  fprintf(stderr, "Initialising signal handlers\n");
  mtlog("Initialising signal handlers\n");
  prepare_crash_report();
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = signal_received;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  int rc = sigaction(SIGSEGV, &sa, nullptr);
  if (rc != 0) {
    fprintf(stderr, "Error setting signal handler for SIGSEGV\n- %s\n", strerror(errno));
    return rc;
  }
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGHUP);
  sigaddset(&sa.sa_mask, SIGTERM);
  static const struct {
    int sig;
    const char *name;
  } handled[] = {{SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}};
  for (const auto &h : handled) {
    rc = sigaction(h.sig, &sa, nullptr);
    if (rc != 0) {
      fprintf(stderr, "Error setting signal handler for %s\n- %s\n", h.name, strerror(errno));
      return rc;
    }
  }
  mtlog("Signal handlers initialised\n");
  return 0;
}

void process_signals(int listen_socket, StatsSegment *stats) {
  (void)stats;
  static const struct {
    volatile sig_atomic_t *note;
    int sig;
    const char *name;
  } notes[] = {{&note_hangup, SIGHUP, "SIGHUP"},
               {&note_terminate, SIGTERM, "SIGTERM"},
               {&note_interrupt, SIGINT, "SIGINT"}};
  for (const auto &n : notes) {
    if (!*n.note) continue;
    mtlog("signal:%d\n", n.sig);
    mtlog("httpd_pid:%d\n", static_cast<int>(httpd_pid));
    mtlog("%s received in %d\n", n.name, static_cast<int>(getpid()));
  }
  if (termination_requested()) terminate_on_signal(flags_now, httpd_pid, listen_socket);
  if (note_fault) end_with_sigquit();
  note_hangup = 0;
}

void terminate_on_signal(uint32_t flags, pid_t httpd, int listen_socket) {
  (void)flags;
  mtlog("Terminating due to received SIGINT/SIGTERM signal\n");
  // The HTTP_Server flag may have been switched off since the child was started, so it is
  // not consulted: a child that is still ours is stopped whatever the flags say.
  stop_http_server(httpd);
  closedown_and_exit(1, listen_socket, -1);
}

void stop_http_server(pid_t httpd) {
  if (httpd == httpd_pid) httpd_pid = 0;
  if (httpd <= 0 || http_child) return;
  // Only a child that is still ours is signalled: once reaped, its number may belong to
  // anybody, and a number that is not our child's gives ECHILD here.
  int status = 0;
  if (waitpid(httpd, &status, WNOHANG) != 0) return;
  mtlog("Killing HTTP Server\n");
  kill(httpd, SIGTERM);
  // The child ends after the request in progress; one that does not is not left behind.
  struct timespec step = {0, 20 * 1000 * 1000};
  // Meanwhile its request may still ask for a logon to be admitted.
  const long long stop_wait_ms = wait_ms(WAIT_STOP);
  for (long long waited_ms = 0; waited_ms < stop_wait_ms; waited_ms += 20) {
    pid_t r = waitpid(httpd, &status, WNOHANG);
    if (r == httpd || (r < 0 && errno != EINTR)) return;
    if (http_guard >= 0 && !logon_guard_serve(http_guard, 0)) close_http_guard();
    nanosleep(&step, nullptr);
  }
  mtlog("HTTP Server did not end - killing it\n");
  kill(httpd, SIGKILL);
  while (waitpid(httpd, &status, 0) < 0 && errno == EINTR) {}
}

namespace {

bool http_watched = false;    // an administration child ran past its start-up check
bool http_restart = false;    // it has ended and is to be started again
int64_t http_started_ms = 0;  // when the last one was started, on the monotonic clock

int64_t monotonic_now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Forks the administration child, which closes the parent's listening socket when it has one;
// false when the fork failed (written to standard error).
bool fork_http_child(StatsSegment *stats, int listen_socket) {
  printf("Starting HTTP Server\n");
  fflush(stdout);
  fflush(stderr);
  mtlog_flush();
  int parent_end = -1, child_end = -1;
  if (!logon_guard_channel(&parent_end, &child_end)) parent_end = child_end = -1;
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    if (parent_end >= 0) close(parent_end);
    if (child_end >= 0) close(child_end);
    fprintf(stderr, "Failed to start HTTPD server\n");
    fprintf(stderr, "- %s\n", strerror(err));
    return false;
  }
  if (pid == 0) {
    if (listen_socket >= 0) close(listen_socket);
    if (parent_end >= 0) close(parent_end);
    logon_guard_attach(child_end);
    run_http_child(stats);
  }
  if (child_end >= 0) close(child_end);
  if (http_guard >= 0) close(http_guard);
  http_guard = parent_end;
  httpd_pid = pid;
  http_started_ms = monotonic_now_ms();
  return true;
}

}  // namespace

void watch_http_server(StatsSegment *stats, int listen_socket) {
  if (!http_watched || http_child || termination_requested()) return;
  int status = 0;
  if (httpd_pid > 0 && waitpid(httpd_pid, &status, WNOHANG) == httpd_pid) {
    httpd_pid = 0;
    // Status 0 is a child told to stop (SIGINT or SIGTERM from outside): it stays stopped.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      mtlog("HTTPD server ended\n");
      http_watched = false;
      return;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    mtlog("HTTPD server ended with status %d - restarting it\n", code);
    fprintf(stderr, "HTTPD server ended with status %d - restarting it\n", code);
    http_restart = true;
  }
  if (!http_restart || monotonic_now_ms() - http_started_ms < int64_t(wait_ms(WAIT_ADMIN_RESTART)))
    return;
  http_restart = !fork_http_child(stats, listen_socket);
  if (!http_restart) mtlog("HTTPD server restarted as %d\n", static_cast<int>(httpd_pid));
  else http_started_ms = monotonic_now_ms();
}

int start_http_server(StatsSegment *stats) {
  if (!fork_http_child(stats, -1)) return 0;
  const pid_t pid = httpd_pid;
  // AdminStartMilliseconds (about five seconds unless set), cut short when the parent is told
  // to stop meanwhile; the child's first requests may already ask for logons to be admitted.
  const int64_t start_ms = monotonic_now_ms();
  const int64_t wait_for = wait_ms(WAIT_ADMIN_START);
  for (;;) {
    int64_t left_ms = wait_for - (monotonic_now_ms() - start_ms);
    if (left_ms <= 0 || termination_requested()) break;
    struct pollfd p = {http_guard, POLLIN, 0};
    int rc = poll(&p, http_guard >= 0 ? 1 : 0, int(left_ms));
    if (rc > 0 && !logon_guard_serve(http_guard, 0)) close_http_guard();
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    httpd_pid = 0;
    fprintf(stderr, "HTTPD server started and immediately exited with error code %d\n",
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  } else {
    // A child that got past its start (its port bound) is kept running from now on; one that
    // could not start at all would only fail again.
    http_watched = true;
  }
  return 0;
}
