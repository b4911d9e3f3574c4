// tests/common/test_server.h — runs the real zotavserver program for end-to-end tests.
//
// A TestServer owns a fresh working directory (below the test program's own scratch
// directory) with its own "zotavserver.ini", picks free ports, starts the program there with
// the given arguments and environment, captures its standard output and error in files of that
// directory, waits until it listens, and stops it. Also here: the small client-side helpers
// those tests share (connecting from a chosen loopback address, reading what the server sent,
// looking at the server's child processes).
#ifndef ZOTAV_TESTS_COMMON_TEST_SERVER_H
#define ZOTAV_TESTS_COMMON_TEST_SERVER_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zotest {

// The path of the program under test.
std::string server_program();

// A TCP port that nobody listens on right now.
uint16_t free_port();

// Text of a whole file ("" when it cannot be read).
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// The text from the first `from` up to the next `to` after it (to the end when there is none);
// "" when `from` is missing.
std::string text_between(const std::string &text, const std::string &from, const std::string &to);

// The settings file text of `settings`: "{Settings}" and one "Key=Value" line each.
std::string settings_text(const std::map<std::string, std::string> &settings);

// The waits a test server gets unless its settings say otherwise: its idle wake-up (which
// reaps ended children and re-reads the settings), the start-up wait and the restart pause of
// its administration child, and the slices in which the administration server looks at its
// clocks. Short enough that a case never waits for them, long enough that the
// parent does not spin on a loaded machine. A case about one of these waits sets it itself.
struct ShortWait {
  const char *key;
  int milliseconds;
};
inline constexpr int SHORT_IDLE_WAKEUP_MS = 200;
inline constexpr ShortWait SHORT_WAITS[] = {
    {"IdleWakeupMilliseconds", SHORT_IDLE_WAKEUP_MS},
    {"AdminStartMilliseconds", 500},
    {"AdminRestartMilliseconds", 300},
    {"AdminWaitSliceMilliseconds", 250},
};
// `settings` with every short wait it does not set itself.
std::map<std::string, std::string> with_short_waits(std::map<std::string, std::string> settings);

struct ServerOptions {
  // Arguments after the program name; empty means {"standalone", "<port>"} unless
  // default_args is false.
  std::vector<std::string> args;
  bool default_args = true;
  // Written as "zotavserver.ini"; a key of its own Port is added unless given, and so are the
  // short waits of SHORT_WAITS.
  std::map<std::string, std::string> settings;
  bool write_settings = true;
  // Extra environment variables of the server.
  std::map<std::string, std::string> env;
  // Words put before the program (e.g. {"prlimit", "--nproc=1"}), run through the shell's
  // PATH lookup; the program and its arguments follow them.
  std::vector<std::string> wrapper;
  // The server's standard input: -1 for /dev/null, else this descriptor. With
  // stdio_is_stdin, standard output and error are that descriptor too (as inetd starts it).
  int stdin_fd = -1;
  bool stdio_is_stdin = false;
};

class TestServer {
 public:
  TestServer();
  ~TestServer();  // stops a server still running (SIGTERM, then SIGKILL) and removes nothing
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  uint16_t port() const { return port_; }
  uint16_t http_port() const { return http_port_; }
  pid_t pid() const { return pid_; }

  // Writes "zotavserver.ini" in the directory (Port and the short waits are added when
  // missing).
  void write_settings(std::map<std::string, std::string> settings);

  // Starts the program; false when it could not be started.
  bool start(const ServerOptions &options = {});
  // True once a socket listens on `port` (default: the server's port) within `timeout_ms`.
  bool wait_listening(int timeout_ms = 10000, uint16_t port = 0) const;
  // The exit status (128 + signal for a signalled end), or -1 when still running after
  // `timeout_ms`.
  int wait_exit(int timeout_ms);
  // Sends `sig` and waits for the end: the exit status, or -1 (the server is then killed).
  int stop(int sig = SIGTERM, int timeout_ms = 10000);
  bool running();

  std::string stdout_text() const { return read_file(path("stdout.txt")); }
  std::string stderr_text() const { return read_file(path("stderr.txt")); }
  // Waits until standard output holds `needle` `count` times; false after `timeout_ms`.
  bool wait_stdout(const std::string &needle, int count, int timeout_ms) const;

  // The server's child processes now, and those of them that have ended but are unreaped.
  std::vector<pid_t> children() const;
  std::vector<pid_t> zombie_children() const;

 private:
  std::string dir_;
  uint16_t port_ = 0;
  uint16_t http_port_ = 0;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A fresh directory below the working directory, made the working directory for the life of
// this object (tests of one program may run side by side in the same scratch directory, and
// settings are read from the working directory).
class ScopedWorkDir {
 public:
  explicit ScopedWorkDir(const char *prefix);
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir &) = delete;
  ScopedWorkDir &operator=(const ScopedWorkDir &) = delete;
  const std::string &path() const { return dir_; }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string old_, dir_;
};

// How a process with this number is doing: its state letter from /proc ('Z' for a zombie),
// or 0 when it does not exist.
char process_state(pid_t pid);
bool listening_on(uint16_t port);

// Connects to 127.0.0.1:port from the loopback address `from` (e.g. "127.0.0.2"); -1 on
// failure.
int connect_from(const char *from, uint16_t port);
// Reads what arrives until `bytes` have come, the peer closes or `timeout_ms` passes.
std::string read_some(int fd, size_t bytes, int timeout_ms);
// Reads until the peer closes or `timeout_ms` passes.
std::string read_until_close(int fd, int timeout_ms);
// The error-text packet of `text`: four 0xFF bytes and the text.
std::string error_packet(const std::string &text);

// One block of a crash report ("zotav.exception"), split into its lines.
struct CrashBlock {
  std::string head;    // lines 1 to 4, each with its line feed
  std::string time;    // the 24 characters after "Caught SIGSEGV on "
  std::string flags;   // line 6 without its line feed
  std::string system;  // line 7 without its line feed
  long pid = -1;
  long uid = -1;
  std::string cwd;
};
// The blocks of a report; false when any part of the text is not a well-formed block.
bool parse_crash_report(const std::string &text, std::vector<CrashBlock> *blocks);

// True when `stamp` has the form "Sun, 06 Nov 1994 08:49:37 GMT".
bool is_gmt_stamp(const std::string &stamp);

// Runs `command` with the shell: its exit status (-1 when it did not exit normally), and in
// *out what it wrote on standard output.
int run_shell(const std::string &command, std::string *out);
// Wrapper words (ServerOptions::wrapper) that run the program with a private, empty /tmp:
// `before` (shell commands) runs first, and `runner` (words of a program that execs the rest)
// runs the server. When the build tree lies below /tmp, its top folder is put back into the
// private /tmp so the program can still run. The server's /tmp is then seen from outside as
// /proc/<pid>/root/tmp. Needs root.
std::vector<std::string> private_tmp_wrapper(const std::string &before,
                                             const std::string &runner = "");

// Runs `fn` until it is true or `timeout_ms` passes.
bool eventually(int timeout_ms, const std::function<bool()> &fn);

}  // namespace zotest

#endif
