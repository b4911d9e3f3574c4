// tests/admin_http/live_test.cpp — the administration pages of the real zotavserver program:
// statistics of real client connections, an access list changed through the pages and taken
// up by the parent at its next idle wake-up, and a real browser working through the pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "http_fixture.h"
#include "server.h"
#include "signals.h"

using httptest::basic;
using httptest::get;
using httptest::post;
using httptest::Response;
using httptest::with_pages;
using zotest::ServerOptions;
using zotest::TestServer;

namespace {

// A client that is accepted when the server sends its first packet, refused when it sends the
// error-text packet.
bool admitted(uint16_t port, const char *from) {
  int fd = zotest::connect_from(from, port);
  if (fd < 0) return false;
  std::string first = zotest::read_some(fd, 8, 10000);
  close(fd);
  return first.size() == 8 && first.substr(0, 4) != std::string(4, '\xFF');
}

// The parent re-reads its lists only after an idle wake-up's wait without a connection
// attempt, so each probe comes after a quiet spell of several wake-ups.
bool after_idle_wake_up(uint16_t port, const char *from, bool expect_admitted) {
  for (int attempt = 0; attempt < 20; attempt++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * zotest::SHORT_IDLE_WAKEUP_MS));
    if (admitted(port, from) == expect_admitted) return true;
  }
  return false;
}

TEST(LiveServer, MainPageCountsRealConnections) {
  TestServer server;
  ASSERT_TRUE(server.start(with_pages()));
  ASSERT_TRUE(server.wait_listening());
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.2"})
    ASSERT_TRUE(admitted(server.port(), from));
  std::string body;
  EXPECT_TRUE(zotest::eventually(20000, [&] {
    body = get(server.http_port(), "/admin/").body;
    return body.find("<tr><td>Total Connections</td><td>3</td></tr>") != std::string::npos;
  })) << body;
  EXPECT_NE(body.find("Number of different client hosts</a></td><td>2</td>"), std::string::npos);
  EXPECT_EQ(body.find("<tr><td>Last Connection time</td><td>None</td>"), std::string::npos);
  std::string hosts = get(server.http_port(), "/admin/hosts.html").body;
  EXPECT_NE(hosts.find("<tr><td>127.0.0.2</td>"), std::string::npos);
  EXPECT_NE(hosts.find("<tr><td>127.0.0.3</td>"), std::string::npos);
}

TEST(LiveServer, ParentTakesUpAChangedDenyListAtItsNextIdleWakeUp) {
  TestServer server;
  ASSERT_TRUE(server.start(with_pages()));
  ASSERT_TRUE(server.wait_listening());
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  ASSERT_TRUE(admitted(server.port(), "127.0.0.5"));
  Response r = post(server.http_port(), "/admin/access_change_s.cgi", "deny=127.0.0.5");
  ASSERT_NE(r.body.find("Access Update Successful"), std::string::npos) << r.raw;
  EXPECT_TRUE(after_idle_wake_up(server.port(), "127.0.0.5", false));
  EXPECT_TRUE(admitted(server.port(), "127.0.0.6"));

  r = get(server.http_port(), "/admin/access_remove_s.cgi?deny=127.0.0.5",
          basic(httptest::TEST_USER, httptest::TEST_PASSWORD) +
              httptest::own_referer(server.http_port()));
  ASSERT_NE(r.body.find("Access Update Successful"), std::string::npos) << r.raw;
  EXPECT_TRUE(after_idle_wake_up(server.port(), "127.0.0.5", true));
}

// The parent's SIGTERM reaches the administration child, which finishes the request it is
// serving (a settings change whose body is still on its way) and then ends, well before the
// parent would kill it; a client that has sent nothing yet does not hold it up.
TEST(LiveServer, TerminationEndsTheAdministrationChildAfterItsRequest) {
  for (bool mid_request : {true, false}) {
    SCOPED_TRACE(mid_request ? "a settings change in progress" : "a silent client");
    TestServer server;
    ASSERT_TRUE(server.start(with_pages()));
    ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
    ASSERT_TRUE(server.wait_listening(15000));  // the parent is past its start-up
    std::vector<pid_t> kids = server.children();
    ASSERT_EQ(kids.size(), 1u);
    pid_t httpd = kids[0];

    std::string host = "127.0.0.1:" + std::to_string(server.http_port());
    std::string body = "deny=127.0.0.9";
    std::string head = "POST /admin/access_change_s.cgi HTTP/1.1\r\nHost: " + host +
                       "\r\nReferer: http://" + host +
                       "/admin/index.html\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\n" +
                       basic(httptest::TEST_USER, httptest::TEST_PASSWORD) + "\r\n";
    int fd = httptest::connect_to(server.http_port());
    ASSERT_GE(fd, 0);
    if (mid_request) {
      std::string first = head + body.substr(0, 5);
      ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
    }
    usleep(300 * 1000);  // the child is now reading the request (or waiting for one)
    auto told = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    if (mid_request) {
      usleep(300 * 1000);
      std::string rest = body.substr(5);
      ASSERT_EQ(send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), ssize_t(rest.size()));
    }
    Response r = httptest::parse_response(zotest::read_until_close(fd, 10000));
    close(fd);
    EXPECT_EQ(server.wait_exit((HTTP_STOP_WAIT_SECONDS + 5) * 1000), 5);
    EXPECT_LT(std::chrono::steady_clock::now() - told,
              std::chrono::seconds(HTTP_STOP_WAIT_SECONDS));
    EXPECT_EQ(zotest::process_state(httpd), 0);
    EXPECT_FALSE(zotest::listening_on(server.http_port()));
    std::string settings = zotest::read_file(server.path("zotavserver.ini"));
    if (mid_request) {
      EXPECT_EQ(r.status, 200) << r.raw;
      EXPECT_NE(r.body.find("Access Update Successful"), std::string::npos) << r.raw;
      EXPECT_NE(settings.find("DenyList = 127.0.0.9"), std::string::npos) << settings;
      // The rest of the file is still there: the rewrite was not cut short.
      EXPECT_EQ(settings.rfind("{Settings}", 0), 0u) << settings;
      EXPECT_NE(settings.find("HTTPAdmin"), std::string::npos) << settings;
    } else {
      EXPECT_EQ(r.raw, "");
      EXPECT_EQ(settings.find("DenyList"), std::string::npos) << settings;
    }
  }
}

// The administration child's process: the server's one child while no client is connected.
pid_t admin_child(const TestServer &server) {
  std::vector<pid_t> kids = server.children();
  return kids.size() == 1 ? kids[0] : -1;
}

// Form bodies that once ended the administration child: each gets an answer, and the same
// child then serves the next request.
TEST(LiveServer, EveryFormBodyGetsAnAnswerAndTheChildServesOn) {
  TestServer server;
  ASSERT_TRUE(server.start(with_pages()));
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  ASSERT_TRUE(server.wait_listening(15000));
  const pid_t httpd = admin_child(server);
  ASSERT_GT(httpd, 0);
  struct Case {
    const char *uri;
    const char *body;
    int status;
    const char *says;  // in the answer's body
  } cases[] = {
      {"/admin/access_change_s.cgi", "allow=+++", 200,
       "Access Update Successful"},  // blanks: no item
      {"/admin/access_change_s.cgi", "allow=%20&deny=+", 200, "Access Update Successful"},
      {"/admin/access_change_s.cgi", "allow=", 200, "Access Update Successful"},
      {"/admin/access_change_s.cgi", "allow=+127.0.0.7", 200, "Access Update Successful"},
      {"/admin/access_change_s.cgi", "allow=127.0.0.7", 422, "already exists"},
      {"/admin/access_change_s.cgi", "deny=1.2.3.4+", 422, "Invalid address"},
      {"/admin/access_change_s.cgi", "deny=%00", 200, "Access Update Successful"},
      {"/admin/access_change_s.cgi", "deny", 400, ""},
      {"/admin/access_change_s.cgi", "=&&=", 500, ""},
      {"/admin/access_change_s.cgi", "bogus=1", 500, "Invalid Form Field name"},
      {"/admin/config_change_s.cgi", "Logging=+++", 0, ""},
      {"/admin/config_change_s.cgi", "MaxClientConnect=99999999999999999999", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + c.body);
    Response r = post(server.http_port(), c.uri, c.body);
    EXPECT_GT(r.status, 0) << "an answer: " << r.raw;
    if (c.status != 0) {
      EXPECT_EQ(r.status, c.status) << r.raw;
    }
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.raw;
    EXPECT_EQ(get(server.http_port(), "/admin/").status, 200);
    EXPECT_EQ(admin_child(server), httpd) << "the same child serves on";
  }
  std::string settings = zotest::read_file(server.path("zotavserver.ini"));
  EXPECT_NE(settings.find("AllowList = 127.0.0.7\n"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("DenyList = "), std::string::npos) << settings;
}

// An administration child that dies is started again by the parent, at most once every
// AdminRestartMilliseconds; one told to stop writes so in its log and stays stopped.
TEST(LiveServer, TheParentStartsADeadAdministrationChildAgain) {
  constexpr int restart_ms = 1000;
  TestServer server;
  ASSERT_TRUE(server.start(with_pages({{"Logging", "0x800"},
                                       {"LogDir", server.dir()},
                                       {"AdminRestartMilliseconds", std::to_string(restart_ms)}})));
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  ASSERT_TRUE(server.wait_listening(15000));
  pid_t httpd = admin_child(server);
  ASSERT_GT(httpd, 0);
  for (int death = 1; death <= 2; death++) {
    SCOPED_TRACE(death);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(httpd, SIGKILL), 0);
    pid_t next = -1;
    EXPECT_TRUE(zotest::eventually(20000, [&] {
      next = admin_child(server);
      return next > 0 && next != httpd && get(server.http_port(), "/admin/").status == 200;
    }));
    // The second death follows the restart at once: its restart waits for the restart pause.
    if (death == 2) {
      EXPECT_GE(std::chrono::steady_clock::now() - killed,
                std::chrono::milliseconds(restart_ms - 100));
    }
    httpd = next;
  }
  const std::string log =
      zotest::read_file(server.path("zotavstart.log_" + std::to_string(server.pid())));
  EXPECT_NE(log.find("HTTPD server ended with status 137 - restarting it"), std::string::npos)
      << log;

  ASSERT_EQ(kill(httpd, SIGTERM), 0);
  EXPECT_TRUE(zotest::eventually(10000, [&] {
    return zotest::process_state(httpd) == 0 || zotest::process_state(httpd) == 'Z';
  }));
  EXPECT_TRUE(zotest::eventually(10000, [&] {
    const std::string own =
        zotest::read_file(server.path("zotavstart.log_" + std::to_string(httpd)));
    return own.find("HTTPD server terminating on SIGINT/SIGTERM\n") != std::string::npos;
  }));
  // Long enough for the restart pause and several idle wake-ups after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(restart_ms + 1000));
  EXPECT_EQ(admin_child(server), -1) << "a child told to stop stays stopped";
  EXPECT_TRUE(server.running());
}

TEST(Browser, LogsInChangesASettingAndSeesIt) {
  if (std::string missing = httptest::browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
  TestServer server;
  ASSERT_TRUE(server.start(with_pages()));
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  std::string shots = std::filesystem::current_path() / "screenshots";
  std::filesystem::create_directories(shots);
  std::string command = "node " + std::string(ZOTAV_SOURCE_DIR) +
                        "/tests/admin_http/browser/admin_pages.js http://127.0.0.1:" +
                        std::to_string(server.http_port()) + " " + httptest::TEST_USER + " " +
                        httptest::TEST_PASSWORD + " " + shots + " > " + shots + "/node.log 2>&1";
  int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << zotest::read_file(shots + "/node.log");
  EXPECT_NE(zotest::read_file(server.path("zotavserver.ini")).find("Timeout = 4321"),
            std::string::npos);
  for (const char *shot : {"main.png", "change_form.png", "change_result.png", "settings.png",
                           "access_control.png", "hosts.png"})
    EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot)) << shot;
}

}  // namespace
