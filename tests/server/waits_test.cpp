// tests/server/waits_test.cpp — the server's waits are settings: with short values the
// administration child is started again, a stuck one is killed at shutdown, and a silent TLS
// client is cut, each in a fraction of the default wait.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_server.h"
#include "tls_certs.h"

using zotest::ServerOptions;
using zotest::TestServer;
using Clock = std::chrono::steady_clock;

namespace {

// A server with its administration child, whose own start and wake-ups are short too.
ServerOptions with_pages(std::map<std::string, std::string> settings) {
  ServerOptions o;
  settings["Flags"] = "6";
  settings["AdminStartMilliseconds"] = "100";
  settings["IdleWakeupMilliseconds"] = "100";
  o.settings = std::move(settings);
  return o;
}

// The administration child: without sessions the server's only child. -1 when there is none.
pid_t admin_child(const TestServer &server) {
  std::vector<pid_t> children = server.children();
  return children.size() == 1 ? children[0] : -1;
}

}  // namespace

TEST(Waits, ADeadAdministrationChildIsStartedAgainAfterAdminRestartMilliseconds) {
  TestServer server;
  ASSERT_TRUE(server.start(with_pages({{"AdminRestartMilliseconds", "400"}})));
  ASSERT_TRUE(server.wait_listening());
  ASSERT_TRUE(zotest::eventually(5000, [&] { return zotest::listening_on(server.http_port()); }));
  pid_t first = admin_child(server);
  ASSERT_GT(first, 0);
  // The second death follows the restart at once, so its restart waits for the setting.
  ASSERT_EQ(kill(first, SIGKILL), 0);
  pid_t second = -1;
  ASSERT_TRUE(zotest::eventually(3000, [&] {
    second = admin_child(server);
    return second > 0 && second != first && zotest::listening_on(server.http_port());
  }));
  Clock::time_point killed = Clock::now();
  ASSERT_EQ(kill(second, SIGKILL), 0);
  pid_t third = -1;
  EXPECT_TRUE(zotest::eventually(3000, [&] {
    third = admin_child(server);
    return third > 0 && third != second;
  }));
  auto waited = Clock::now() - killed;
  EXPECT_GE(waited, std::chrono::milliseconds(300)) << "restarted before its time";
  EXPECT_LT(waited, std::chrono::milliseconds(2500)) << "not the five-second default";
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

TEST(Waits, AStuckAdministrationChildIsKilledAfterStopWaitMilliseconds) {
  TestServer server;
  ASSERT_TRUE(server.start(with_pages({{"StopWaitMilliseconds", "300"}})));
  ASSERT_TRUE(server.wait_listening());
  ASSERT_TRUE(zotest::eventually(5000, [&] { return zotest::listening_on(server.http_port()); }));
  pid_t httpd = admin_child(server);
  ASSERT_GT(httpd, 0);
  // A stopped child cannot act on the parent's SIGTERM: only the kill after the wait ends it.
  ASSERT_EQ(kill(httpd, SIGSTOP), 0);
  Clock::time_point told = Clock::now();
  EXPECT_EQ(server.stop(SIGTERM, 5000), 5);
  auto waited = Clock::now() - told;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(3000)) << "not the ten-second default";
  EXPECT_EQ(zotest::process_state(httpd), 0) << "the child was left behind";
}

TEST(Waits, ASilentClientOnTheTlsPortIsCutAfterHandshakeMilliseconds) {
  const zotest::TestCertificates *certs = zotest::shared_test_certificates();
  ASSERT_NE(certs, nullptr);
  TestServer server;
  uint16_t tls_port = zotest::free_port();
  ServerOptions o;
  o.settings = {{"Flags", "4"},
                {"TLSPort", std::to_string(tls_port)},
                {"TLSCertificate", certs->server.certificate},
                {"TLSKey", certs->server.key},
                {"HandshakeMilliseconds", "300"}};
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening(10000, tls_port)) << server.stderr_text();
  int fd = zotest::connect_from("127.0.0.1", tls_port);
  ASSERT_GE(fd, 0);
  Clock::time_point connected = Clock::now();
  zotest::read_until_close(fd, 10000);
  auto waited = Clock::now() - connected;
  close(fd);
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(3000)) << "not the ten-second default";
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.stop(SIGTERM), 5);
}
