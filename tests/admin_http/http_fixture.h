// tests/admin_http/http_fixture.h — runs the administration server for the tests of its pages.
//
// An HttpChild forks a process that works in a fresh directory with its own
// "zotavserver.ini", finds its templates in a copy of the installation data (so a test may add
// files to it) and runs http_start on a statistics segment that the test shares and may change
// while the server runs. The helpers speak HTTP over a real socket and take the answer apart.
#ifndef ZOTAV_TESTS_ADMIN_HTTP_HTTP_FIXTURE_H
#define ZOTAV_TESTS_ADMIN_HTTP_HTTP_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "http.h"
#include "notes.h"
#include "stats.h"
#include "test_server.h"

namespace httptest {

namespace fs = std::filesystem;

inline std::string base64(std::string_view in) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += A[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += A[(v >> 18) & 63];
    out += A[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8;
    out += A[(v >> 18) & 63];
    out += A[(v >> 12) & 63];
    out += A[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

inline constexpr const char *TEST_USER = "zotavtest";
inline constexpr const char *TEST_PASSWORD = "Zt-test-pass1";

inline std::string basic(const std::string &user, const std::string &password) {
  return "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
}

struct Response {
  std::string raw;
  int status = 0;
  std::string head;  // up to and including the empty line
  std::string body;
  // Every header line, name in lower case.
  std::multimap<std::string, std::string> headers;
  std::string header(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline Response parse_response(const std::string &raw) {
  Response r;
  r.raw = raw;
  size_t end = raw.find("\r\n\r\n");
  size_t skip = 4;
  if (end == std::string::npos) {
    end = raw.find("\n\r\n");
    skip = 3;
  }
  if (end == std::string::npos) return r;
  r.head = raw.substr(0, end + skip);
  r.body = raw.substr(end + skip);
  if (raw.rfind("HTTP/1.1 ", 0) == 0) r.status = atoi(raw.c_str() + 9);
  size_t pos = raw.find('\n') + 1;
  while (pos < end + 1) {
    size_t eol = raw.find('\n', pos);
    std::string line = raw.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto &c : name) c = char(tolower(c));
      size_t v = line.find_first_not_of(' ', colon + 1);
      r.headers.emplace(name, v == std::string::npos ? "" : line.substr(v));
    }
    pos = eol + 1;
  }
  return r;
}

inline int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes as they are and reads the answer until the server closes.
inline Response send_request(uint16_t port, const std::string &request) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  std::string raw = zotest::read_until_close(fd, 60000);
  close(fd);
  return parse_response(raw);
}

inline Response get(uint16_t port, const std::string &uri, const std::string &extra = "") {
  return send_request(port, "GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\n" + extra + "\r\n");
}

// A form post from the server's own pages, with the administrator's credentials.
inline Response post(uint16_t port, const std::string &uri, const std::string &body,
                     const std::string &extra = basic(TEST_USER, TEST_PASSWORD)) {
  std::string host = "127.0.0.1:" + std::to_string(port);
  return send_request(port, "POST " + uri + " HTTP/1.1\r\nHost: " + host + "\r\nReferer: http://" +
                                host +
                                "/admin/index.html\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body);
}

// A real server with its pages on (the administration child, HTTPAdmin the test account, the
// templates of the source tree) and `settings` added.
inline zotest::ServerOptions with_pages(std::map<std::string, std::string> settings = {}) {
  zotest::ServerOptions o;
  settings["Flags"] = "6";
  settings["HTTPAdmin"] = TEST_USER;
  o.settings = std::move(settings);
  o.env["ZOTAV_INSTALL_DIR"] = std::string(ZOTAV_SOURCE_DIR) + "/admin_http/templates";
  return o;
}

// Why the browser tests cannot run here ("" when they can): they need node, playwright-core and
// Debian's chromium.
inline std::string browser_missing() {
  auto on_path = [](const char *program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
  };
  if (!on_path("node")) return "node is not installed";
  if (!on_path("chromium") && !on_path("chromium-browser")) return "chromium is not installed";
  if (std::system("node -e \"try{require('playwright-core')}catch(e){require(require('path').join("
                  "require('child_process').execSync('npm root -g').toString().trim(),"
                  "'playwright-core'))}\" >/dev/null 2>&1") != 0)
    return "playwright-core is not installed (npm install -g playwright-core)";
  return "";
}

inline std::string own_referer(uint16_t port) {
  return "Referer: http://127.0.0.1:" + std::to_string(port) + "/admin/access_control.html\r\n";
}

class HttpChild {
 public:
  // settings: the lines of {Settings}; HTTPPort is added.
  explicit HttpChild(std::map<std::string, std::string> settings = {}, bool with_stats = true)
      : port_(zotest::free_port()) {
    static int serial = 0;
    dir_ =
        fs::current_path() / ("http_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    install_ = dir_ / "install";
    fs::copy(fs::path(ZOTAV_SOURCE_DIR) / "admin_http" / "templates", install_,
             fs::copy_options::recursive);
    if (!settings.count("HTTPPort")) settings["HTTPPort"] = std::to_string(port_);
    if (!settings.count("LogDir")) settings["LogDir"] = dir_.string();
    zotest::write_file(path("zotavserver.ini"), zotest::settings_text(settings));
    void *shared = mmap(nullptr, sizeof(StatsSegment), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    seg_ = static_cast<StatsSegment *>(shared);
    stats_reset(seg_, time(nullptr));
    with_stats_ = with_stats;
  }
  ~HttpChild() {
    stop();
    munmap(seg_, sizeof(StatsSegment));
  }
  HttpChild(const HttpChild &) = delete;
  HttpChild &operator=(const HttpChild &) = delete;

  bool start() {
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(99);
      setenv("ZOTAV_INSTALL_DIR", install_.c_str(), 1);
      // What the server's handler does for SIGTERM in its administration child: note it.
      struct sigaction sa {};
      sa.sa_handler = [](int) { note_terminate = 1; };
      sigaction(SIGTERM, &sa, nullptr);
      signal(SIGPIPE, SIG_IGN);
      freopen((dir_ / "stdout.txt").c_str(), "w", stdout);
      freopen((dir_ / "stderr.txt").c_str(), "w", stderr);
      setvbuf(stdout, nullptr, _IONBF, 0);
      setvbuf(stderr, nullptr, _IONBF, 0);
      int rc = http_start(with_stats_ ? seg_ : nullptr);
      fflush(nullptr);
      _exit(rc);
    }
    // Listening, or ended for want of its port: then stop() gives its status.
    return pid_ > 0 &&
           zotest::eventually(10000, [&] { return zotest::listening_on(port_) || ended(); }) &&
           !ended_;
  }
  // The exit status, or -1 when it had to be killed.
  int stop() {
    if (pid_ <= 0) return -1;
    if (!ended_) kill(pid_, SIGTERM);
    bool ended_in_time = zotest::eventually(10000, [&] { return ended(); });
    if (!ended_in_time) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    pid_ = -1;
    ended_ = false;
    return ended_in_time && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  StatsSegment *stats() { return seg_; }
  std::string path(const std::string &name) const { return (dir_ / name).string(); }
  const fs::path &dir() const { return dir_; }
  const fs::path &install() const { return install_; }
  std::string settings() const { return zotest::read_file(path("zotavserver.ini")); }
  void write_settings(const std::map<std::string, std::string> &settings) {
    auto s = settings;
    if (!s.count("HTTPPort")) s["HTTPPort"] = std::to_string(port_);
    if (!s.count("LogDir")) s["LogDir"] = dir_.string();
    zotest::write_file(path("zotavserver.ini"), zotest::settings_text(s));
  }

 private:
  uint16_t port_;
  fs::path dir_, install_;
  StatsSegment *seg_ = nullptr;
  bool with_stats_ = true;
  // Reaps the child once it has ended.
  bool ended() {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace httptest

#endif
