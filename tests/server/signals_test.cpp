// tests/server/signals_test.cpp — the handlers set notes only, the notes are acted on, only our
// own administration child is signalled, and a fault leaves a crash report.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings.h"
#include "signals.h"
#include "test_server.h"

namespace {

// Runs `body` in a child process and gives its wait status.
int in_child(const std::function<void()> &body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A process that sleeps until a signal ends it (whatever handlers its parent had).
pid_t sleeper() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t p = fork();
  if (p == 0) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    close(ready[1]);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  while (read(ready[0], &c, 1) < 0 && errno == EINTR) {}
  close(ready[0]);
  return p;
}

}  // namespace

TEST(SignalHandlers, InstalledAsNotesThatInterruptWaits) {
  int status = in_child([] {
    if (init_signals() != 0) _exit(10);
    struct sigaction sa;
    sigaction(SIGSEGV, nullptr, &sa);
    if (sa.sa_handler != signal_received || !sigisemptyset(&sa.sa_mask)) _exit(11);
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
      sigaction(sig, nullptr, &sa);
      if (sa.sa_handler != signal_received) _exit(12);
      if (sa.sa_flags & SA_RESTART) _exit(13);  // a wait must return interrupted
      if (!sigismember(&sa.sa_mask, SIGINT) || !sigismember(&sa.sa_mask, SIGHUP) ||
          !sigismember(&sa.sa_mask, SIGTERM))
        _exit(14);
    }
    // A hang-up only leaves its note, which processing clears.
    raise(SIGHUP);
    if (note_hangup != 1 || termination_requested()) _exit(15);
    process_signals(-1, nullptr);
    if (note_hangup != 0) _exit(16);
    _exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalHandlers, TerminationStopsOnlyAChildThatIsStillOurs) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    // Not a child of the process that terminates: it must be left alone.
    pid_t stranger = sleeper();
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int status = in_child([&] {
      init_signals();
      set_current_flags(0);  // the flag may be off by now; the child is ours all the same
      pid_t ours = sleeper();
      if (write(pipe_fds[1], &ours, sizeof ours) != sizeof ours) _exit(20);
      httpd_pid = ours;
      raise(sig);
      process_signals(-1, nullptr);
      _exit(21);  // not reached: processing ends the process
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    pid_t ours = 0;
    ASSERT_EQ(read(pipe_fds[0], &ours, sizeof ours), ssize_t(sizeof ours));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_TRUE(zotest::eventually(5000, [&] {
      char st = zotest::process_state(ours);
      return st == 0 || st == 'Z';
    }));

    status = in_child([&] {
      init_signals();
      httpd_pid = stranger;
      raise(sig);
      process_signals(-1, nullptr);
      _exit(21);
    });
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(zotest::process_state(stranger), 'S');
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
  }
}

TEST(CrashReport, AFaultAppendsABlockAndEndsWithACoreSignal) {
  std::string dir;
  {
    zotest::ScopedWorkDir made("crash");  // kept after the test, for a look
    ASSERT_TRUE(made.ok());
    dir = made.path();
  }
  // The first process starts as a shell starts background jobs, with SIGQUIT ignored; the
  // second with it blocked. Both must still end with SIGQUIT after writing their report.
  pid_t pids[2] = {};
  time_t before = time(nullptr);
  for (pid_t &pid : pids) {
    const bool ignored = &pid == &pids[0];
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      if (ignored) {
        signal(SIGQUIT, SIG_IGN);
      } else {
        sigset_t quit;
        sigemptyset(&quit);
        sigaddset(&quit, SIGQUIT);
        sigprocmask(SIG_BLOCK, &quit, nullptr);
      }
      if (chdir(dir.c_str()) != 0) _exit(30);
      struct rlimit no_core = {0, 0};  // the report is what is looked at
      setrlimit(RLIMIT_CORE, &no_core);
      setenv("TZ", "UTC", 1);
      tzset();
      init_signals();
      set_current_flags(0x46);
      raise(SIGSEGV);
      _exit(31);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  }
  time_t after = time(nullptr);

  std::vector<zotest::CrashBlock> blocks;
  ASSERT_TRUE(zotest::parse_crash_report(zotest::read_file(dir + "/zotav.exception"), &blocks));
  ASSERT_EQ(blocks.size(), 2u);
  for (int i = 0; i < 2; i++) {
    const auto &b = blocks[i];
    EXPECT_EQ(b.head, std::string("Quorbis\nVersion: 1.3.2\nComponent: TAV Server\nBuild Date: ") +
                          get_built_date() + "\n");
    EXPECT_EQ(b.flags, "Current TAV Flags: 0X46");
    EXPECT_EQ(b.pid, pids[i]);
    EXPECT_EQ(b.uid, long(getuid()));
    EXPECT_EQ(b.cwd, dir);
    // The time is the local time of the fault (UTC here) in the usual 24-character form.
    bool time_matches = false;
    for (time_t t = before; t <= after; t++) {
      struct tm tm;
      gmtime_r(&t, &tm);
      char text[32];
      strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
      if (b.time == text) time_matches = true;
    }
    EXPECT_TRUE(time_matches) << b.time;
  }
  struct stat st;
  ASSERT_EQ(stat((dir + "/zotav.exception").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
