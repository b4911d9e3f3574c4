// tests/common/test_server.cpp — starting, watching and stopping a real zotavserver.
#include "test_server.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zotest {

namespace {

// Read from the steady clock, so a change of the system time cannot shorten or stretch a deadline;
// the value means something only when compared with another one from here.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// mkdtemp overwrites the six X's in place, hence the writable, zero-terminated copy of the
// template. When it fails the result is the parent directory itself, which ScopedWorkDir
// recognises by comparing it with the old one.
std::string make_work_dir(const char *prefix = "srv") {
  char cwd[4096];
  std::string base = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/tmp";
  std::string templ = base + "/" + prefix + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return base;
  return buf.data();
}

}  // namespace

ScopedWorkDir::ScopedWorkDir(const char *prefix) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return;
  old_ = cwd;
  std::string dir = make_work_dir(prefix);
  // dir_ is set only once the new directory has been made and entered; while it is empty the
  // destructor leaves the working directory alone.
  if (dir != old_ && chdir(dir.c_str()) == 0) dir_ = dir;
}

ScopedWorkDir::~ScopedWorkDir() {
  if (!dir_.empty() && chdir(old_.c_str()) != 0) perror("chdir");
}

std::string server_program() { return std::string(ZOTAV_BUILD_DIR) + "/server/zotavserver"; }

// Binding to port 0 lets the kernel pick a port, and getsockname reads it back. The socket is
// closed before returning, so the number is not reserved for the caller; 0 means the bind failed.
uint16_t free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = 0;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// A file that cannot be opened reads as "", the same as an empty one; the /proc readers below rely
// on this when a process has already gone.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The result includes `from` but not `to`: "a[b]c" with "[" and "]" starts at 1, finds the end at
// 3 and gives "[b". Without a later `to` it runs to the end of the text.
std::string text_between(const std::string &text, const std::string &from, const std::string &to) {
  size_t start = text.find(from);
  if (start == std::string::npos) return "";
  size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string settings_text(const std::map<std::string, std::string> &settings) {
  std::string text = "{Settings}\n";
  for (const auto &[key, value] : settings) text += key + "=" + value + "\n";
  return text;
}

std::map<std::string, std::string> with_short_waits(std::map<std::string, std::string> settings) {
  // emplace leaves a key that is already there alone, so a wait set by the test wins over the
  // short one.
  for (const ShortWait &w : SHORT_WAITS) settings.emplace(w.key, std::to_string(w.milliseconds));
  return settings;
}

TestServer::TestServer() : dir_(make_work_dir()), port_(free_port()), http_port_(free_port()) {}

// A server still running is asked to stop first, so that it stops its own administration
// child; only one that does not end in time is killed.
TestServer::~TestServer() {
  if (pid_ > 0 && status_ < 0) stop(SIGTERM, 10000);
}

void TestServer::write_settings(std::map<std::string, std::string> settings) {
  // A port given by the test goes into the file only; port_ stays as it was, and wait_listening
  // looks at port_ unless it is told another.
  if (!settings.count("Port")) settings["Port"] = std::to_string(port_);
  if (!settings.count("HTTPPort")) settings["HTTPPort"] = std::to_string(http_port_);
  settings = with_short_waits(std::move(settings));
  write_file(path("zotavserver.ini"), settings_text(settings));
}

bool TestServer::start(const ServerOptions &options) {
  if (options.write_settings) write_settings(options.settings);
  // The wrapper's words come first, so it receives the server program and its arguments as the
  // command to run.
  std::vector<std::string> argv = options.wrapper;
  argv.push_back(server_program());
  if (options.args.empty() && options.default_args) {
    argv.push_back("standalone");
    argv.push_back(std::to_string(port_));
  } else {
    argv.insert(argv.end(), options.args.begin(), options.args.end());
  }
  std::string out = path("stdout.txt"), err = path("stderr.txt");
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // From here the child may leave only through execvp or _exit, since a plain exit would run the
    // test program's own exit handlers. The codes 126 and 127 reach the test through wait_exit.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    int in = options.stdin_fd >= 0 ? options.stdin_fd : open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(options.stdio_is_stdin ? in : o, 1);
    dup2(options.stdio_is_stdin ? in : e, 2);
    // This must follow the dup2 calls, because their sources are among the descriptors closed. It
    // keeps the server from holding the test's sockets and files open.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    for (const auto &[k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char *> raw;
    for (auto &a : argv) raw.push_back(const_cast<char *>(a.c_str()));
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  // Forgets the status of an earlier run. True means only that the fork worked; a program that
  // could not be executed shows up later as exit status 127.
  status_ = -1;
  return true;
}

bool listening_on(uint16_t port) {
  // State 0A is LISTEN; the local address is "ADDR:PORT" in hexadecimal.
  std::istringstream in(read_file("/proc/net/tcp"));
  std::string line;
  char want[8];
  // Port 8080 becomes ":1F90", which is matched against the end of an address such as
  // "0100007F:1F90". Reading the table avoids a trial connection that the server would see as a
  // client.
  snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state;
    f >> sl >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return true;
  }
  return false;
}

bool TestServer::wait_listening(int timeout_ms, uint16_t port) const {
  uint16_t p = port != 0 ? port : port_;
  return eventually(timeout_ms, [&] { return listening_on(p); });
}

// A zero timeout makes one waitpid call, which also collects a server that has ended and stores
// its status.
bool TestServer::running() { return pid_ > 0 && wait_exit(0) < 0; }

// A child's status can be collected only once, so it is kept in status_ for later calls. Death by
// a signal gives 128 plus its number, SIGSEGV (11) thus 139; -1 means no status was obtained in
// time.
int TestServer::wait_exit(int timeout_ms) {
  if (status_ >= 0) return status_;
  if (pid_ <= 0) return -1;
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    int st = 0;
    pid_t got = waitpid(pid_, &st, WNOHANG);
    if (got == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (got < 0) return -1;
    if (now_ms() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int TestServer::stop(int sig, int timeout_ms) {
  if (status_ >= 0) return status_;
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int rc = wait_exit(timeout_ms);
  if (rc < 0) {
    // A server that had to be killed is still collected, so no zombie remains, but the caller gets
    // -1 to tell this from an orderly end.
    kill(pid_, SIGKILL);
    wait_exit(5000);
    return -1;
  }
  return rc;
}

bool TestServer::wait_stdout(const std::string &needle, int count, int timeout_ms) const {
  return eventually(timeout_ms, [&] {
    std::string text = stdout_text();
    int n = 0;
    // The search resumes one character further on, so overlapping matches count too: "aa" occurs
    // three times in "aaaa".
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
      n++;
    return n >= count;
  });
}

std::vector<pid_t> TestServer::children() const {
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  // The kernel keeps this list per thread; the one read here holds the children started by the
  // server's main thread.
  std::istringstream in(
      read_file("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
  pid_t p;
  while (in >> p) out.push_back(p);
  return out;
}

std::vector<pid_t> TestServer::zombie_children() const {
  std::vector<pid_t> out;
  for (pid_t p : children())
    if (process_state(p) == 'Z') out.push_back(p);
  return out;
}

char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain blanks or ")", so the last ")"
  // is the one to trust. In "12 (a) b) Z 1" it is at 8, and the state letter at 10.
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return 0;
  return stat[close_paren + 2];
}

int connect_from(const char *from, uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (from != nullptr) {
    // The source port stays 0 for the kernel to choose; only the address is fixed, so a test can
    // appear as different loopback clients.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      close(s);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Timeout, close and error all end the reading alike, and what arrived until then is returned; a
// result shorter than `bytes` is the only sign.
std::string read_some(int fd, size_t bytes, int timeout_ms) {
  std::string out;
  int64_t deadline = now_ms() + timeout_ms;
  while (out.size() < bytes) {
    int64_t left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    // An interrupted poll starts over with the time left worked out anew, so signals do not extend
    // the deadline.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, std::min(sizeof buf, bytes - out.size()));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string read_until_close(int fd, int timeout_ms) {
  return read_some(fd, static_cast<size_t>(-1) / 2, timeout_ms);
}

std::string error_packet(const std::string &text) { return std::string(4, '\xFF') + text; }

namespace {

bool next_line(const std::string &text, size_t *pos, std::string *line) {
  if (*pos >= text.size()) return false;
  size_t end = text.find('\n', *pos);
  // A last line without its newline counts as incomplete, and *pos stays where it was.
  if (end == std::string::npos) return false;
  *line = text.substr(*pos, end - *pos);
  *pos = end + 1;
  return true;
}

// Checks `text` against a pattern where 'A' is an upper-case letter, 'a' lower case, '9' a
// digit, '_' a blank or digit, and anything else stands for itself.
bool shaped(const std::string &text, const std::string &pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i], p = pattern[i];
    bool ok = p == 'A'   ? isupper(static_cast<unsigned char>(c)) != 0
              : p == 'a' ? islower(static_cast<unsigned char>(c)) != 0
              : p == '9' ? isdigit(static_cast<unsigned char>(c)) != 0
              : p == '_' ? (c == ' ' || isdigit(static_cast<unsigned char>(c)) != 0)
                         : c == p;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_gmt_stamp(const std::string &stamp) {
  // Only the shape is checked, not the calendar: "Xyz, 99 Abc 0000 99:99:99 GMT" passes.
  return shaped(stamp, "Aaa, 99 Aaa 9999 99:99:99 GMT");
}

// Accepts nothing but complete blocks, one directly after the other. On failure *blocks keeps
// those read before the bad one; an empty text fails too.
bool parse_crash_report(const std::string &text, std::vector<CrashBlock> *blocks) {
  blocks->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    CrashBlock b;
    std::string line;
    static const char *const fixed[] = {"Quorbis", "Version: 1.3.2", "Component: TAV Server"};
    for (const char *f : fixed) {
      if (!next_line(text, &pos, &line) || line != f) return false;
      b.head += line + "\n";
    }
    if (!next_line(text, &pos, &line) || !line.starts_with("Build Date: ")) return false;
    b.head += line + "\n";
    const std::string caught = "Caught SIGSEGV on ";
    if (!next_line(text, &pos, &line) || !line.starts_with(caught)) return false;
    b.time = line.substr(caught.size());
    // The day is padded with a blank, so both " 7" and "17" fit "_9".
    if (!shaped(b.time, "Aaa Aaa _9 99:99:99 9999")) return false;
    if (!next_line(text, &pos, &line) || !line.empty()) return false;
    if (!next_line(text, &pos, &b.flags) || !b.flags.starts_with("Current TAV Flags: 0X"))
      return false;
    if (!next_line(text, &pos, &b.system) || b.system.find(' ') == std::string::npos) return false;
    if (!next_line(text, &pos, &line) ||
        sscanf(line.c_str(), "PID=%ld, UID=%ld", &b.pid, &b.uid) != 2)
      return false;
    if (!next_line(text, &pos, &line) || !line.starts_with("CWD: ")) return false;
    b.cwd = line.substr(5);
    blocks->push_back(b);
  }
  return !blocks->empty();
}

int run_shell(const std::string &command, std::string *out) {
  out->clear();
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The condition is tried before the clock is looked at, so it runs at least once even with a
// timeout of 0.
bool eventually(int timeout_ms, const std::function<bool()> &fn) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    if (fn()) return true;
    if (now_ms() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::vector<std::string> private_tmp_wrapper(const std::string &before, const std::string &runner) {
  std::string build = ZOTAV_BUILD_DIR;
  std::string keep;
  // For a build directory "/tmp/zb/build" the next slash is at 7, so `keep` is "zb". The fresh
  // /tmp would otherwise hide the server program; the old /tmp is therefore bound elsewhere before
  // the mount covers it.
  if (build.starts_with("/tmp/")) keep = build.substr(5, build.find('/', 5) - 5);
  std::string script = "mount -t tmpfs none /tmp";
  if (!keep.empty())
    script = "old=/run/zotest-tmp && mkdir -p $old && mount --bind /tmp $old && " + script +
             " && mkdir /tmp/" + keep + " && mount --bind $old/" + keep + " /tmp/" + keep;
  if (!before.empty()) script += " && " + before;
  // Private propagation keeps these mounts out of the rest of the system. `sh -c` takes the first
  // word after the script as $0, here the server program, and the rest as "$@"; exec then keeps
  // the process id that TestServer::start recorded.
  return {"unshare",
          "--mount",
          "--propagation",
          "private",
          "sh",
          "-c",
          script + " && exec " + runner + " \"$0\" \"$@\""};
}

}  // namespace zotest
