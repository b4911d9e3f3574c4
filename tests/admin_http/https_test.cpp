// tests/admin_http/https_test.cpp — the administration pages over HTTPS on the real
// zotavserver: requests inside TLS with the test CA trusted, the https Referer of the server's
// own pages, what the status page says about encryption, plain HTTP refused on the HTTPS port,
// clients stalled anywhere in the exchange that hold up nobody, a loose key that stops
// start-up, and a real browser logging in over HTTPS.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "http_fixture.h"
#include "tls_certs.h"
#include "zorpc_tls.h"

using httptest::basic;
using httptest::Response;
using httptest::with_pages;
using zotest::ServerOptions;
using zotest::TestServer;

namespace {

const zotest::TestCertificates *certificates = nullptr;

// Sends the request inside TLS (verifying the server for 127.0.0.1 against the test CA) and
// reads the answer until the server closes.
Response https_request(uint16_t port, const std::string &request) {
  NetTlsOptions options{};
  options.ca = certificates->ca.c_str();
  char error[512];
  NetTls *tls = NETTlsCreate(&options, error, sizeof error);
  if (!tls) return {};
  std::string raw;
  int fd = httptest::connect_to(port);
  if (fd >= 0 && NETTlsStart(tls, fd, "127.0.0.1", error, sizeof error) == 0) {
    size_t sent = 0;
    while (sent < request.size()) {
      ssize_t n = NETTlsWrite(fd, request.data() + sent, request.size() - sent);
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 30000) > 0) continue;
      }
      if (n <= 0) break;
      sent += size_t(n);
    }
    char buffer[16384];
    for (;;) {
      ssize_t n = NETTlsRead(fd, buffer, sizeof buffer);
      if (n > 0) {
        raw.append(buffer, size_t(n));
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) > 0) continue;
      }
      break;
    }
    NETTlsEnd(fd);
  } else {
    ADD_FAILURE() << error;
  }
  if (fd >= 0) close(fd);
  NETTlsFree(tls);
  return httptest::parse_response(raw);
}

std::string host_of(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

Response https_get(uint16_t port, const std::string &uri, const std::string &extra = "") {
  return https_request(
      port, "GET " + uri + " HTTP/1.1\r\nHost: " + host_of(port) + "\r\n" + extra + "\r\n");
}

Response https_post(uint16_t port, const std::string &uri, const std::string &body,
                    const std::string &scheme) {
  return https_request(
      port, "POST " + uri + " HTTP/1.1\r\nHost: " + host_of(port) + "\r\nReferer: " + scheme +
                "://" + host_of(port) +
                "/admin/index.html\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n" +
                basic(httptest::TEST_USER, httptest::TEST_PASSWORD) + "\r\n" + body);
}

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    certificates = zotest::shared_test_certificates();
    ASSERT_NE(certificates, nullptr) << "the openssl command could not make the certificates";
  }
};

TEST_F(Https, PagesAndChangesCrossEncryptedAndPlainHttpIsRefused) {
  TestServer server;
  uint16_t tls_port = zotest::free_port();
  ASSERT_TRUE(server.start(with_pages({{"TLSPort", std::to_string(tls_port)},
                                       {"TLSCertificate", certificates->server.certificate},
                                       {"TLSKey", certificates->server.key}})));
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));

  Response main = https_get(server.http_port(), "/admin/");
  ASSERT_EQ(main.status, 200) << main.raw;
  for (const std::string &row :
       {"<tr><td>Client conversations</td><td>TLS on port " + std::to_string(tls_port) +
            ", plain port open</td></tr>",
        std::string("<tr><td>Client certificates</td><td>not asked for</td></tr>"),
        std::string("<tr><td>Server certificate</td><td>CN=localhost</td></tr>"),
        std::string("<tr><td>Administration pages</td><td>HTTPS</td></tr>")})
    EXPECT_NE(main.body.find(row), std::string::npos) << row << "\n" << main.body;
  EXPECT_NE(main.body.find(" days)</td></tr>"), std::string::npos)
      << "the near end of validity is shown";

  // A change from the server's own https page passes; the http origin is another site now.
  struct Case {
    const char *scheme;
    int status;
  } cases[] = {{"https", 200}, {"http", 403}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scheme);
    Response r =
        https_post(server.http_port(), "/admin/access_change_s.cgi", "deny=127.0.0.9", c.scheme);
    EXPECT_EQ(r.status, c.status) << r.raw;
  }
  EXPECT_NE(zotest::read_file(server.path("zotavserver.ini")).find("DenyList = 127.0.0.9"),
            std::string::npos);
  EXPECT_EQ(https_get(server.http_port(), "/admin/config_change_f.html").status, 401);

  // Plain HTTP on the HTTPS port gets no page.
  Response plain = httptest::get(server.http_port(), "/admin/");
  EXPECT_EQ(plain.raw.find("HTTP/1.1"), std::string::npos) << plain.raw;
  EXPECT_EQ(https_get(server.http_port(), "/admin/").status, 200) << "the server goes on serving";
}

// Connections that stall at each point of an HTTPS exchange: before the handshake, inside it,
// inside a record of the request and inside the request itself. None holds up a client that
// goes through, and each is cut at its deadline.
TEST_F(Https, AStalledClientHoldsUpNobodyAndIsCutAtItsDeadline) {
  using Clock = std::chrono::steady_clock;
  constexpr int limit_ms = 3000;  // long enough for the served clients on a loaded machine
  TestServer server;
  ASSERT_TRUE(server.start(with_pages({{"HTTPSCertificate", certificates->server.certificate},
                                       {"HTTPSKey", certificates->server.key},
                                       {"AdminIdleMilliseconds", std::to_string(limit_ms)}})));
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  NetTlsOptions options{};
  options.ca = certificates->ca.c_str();
  char error[512];
  NetTls *tls = NETTlsCreate(&options, error, sizeof error);
  ASSERT_NE(tls, nullptr) << error;
  struct Case {
    const char *name;
    bool handshake;      // the client finishes the handshake first
    std::string plain;   // then sends these bytes on the bare socket
    std::string inside;  // or these inside TLS
  } cases[] = {
      {"silent", false, "", ""},
      {"in the handshake", false, std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8), ""},
      {"in a record", true, std::string("\x17\x03\x03\x00\x40", 5), ""},
      {"in the request", true, "", "GET /admin/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
  };
  std::vector<int> stalled;
  std::vector<Clock::time_point> connected;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    connected.push_back(Clock::now());
    int fd = httptest::connect_to(server.http_port());
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
    if (c.handshake) {
      ASSERT_EQ(NETTlsStart(tls, fd, "127.0.0.1", error, sizeof error), 0) << error;
    }
    if (!c.plain.empty()) {
      ASSERT_EQ(send(fd, c.plain.data(), c.plain.size(), MSG_NOSIGNAL), ssize_t(c.plain.size()));
    }
    if (!c.inside.empty()) {
      ASSERT_EQ(NETTlsWrite(fd, c.inside.data(), c.inside.size()), ssize_t(c.inside.size()));
    }
  }
  for (int round = 0; round < 3; round++)
    EXPECT_EQ(https_get(server.http_port(), "/admin/").status, 200);
  for (size_t i = 0; i < stalled.size(); i++) {
    pollfd p{stalled[i], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << cases[i].name
                                 << ": still waited for while the others were served";
  }
  const auto started = Clock::now();
  for (size_t i = 0; i < stalled.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    // The server's goodbye, if any, and then the end of the stream.
    char buffer[4096];
    ssize_t n = 0;
    for (;;) {
      pollfd p{stalled[i], POLLIN, 0};
      if (poll(&p, 1, limit_ms + 10000) <= 0) break;
      n = recv(stalled[i], buffer, sizeof buffer, 0);
      if (n <= 0) break;
    }
    EXPECT_LE(n, 0) << "the connection is cut";
    // Not before its deadline, which counts from when the server took the connection.
    EXPECT_GE(Clock::now() - connected[i], std::chrono::milliseconds(limit_ms));
    NETTlsEnd(stalled[i]);
    close(stalled[i]);
  }
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(limit_ms + 10000));
  EXPECT_EQ(https_get(server.http_port(), "/admin/").status, 200) << "the server goes on serving";
  NETTlsFree(tls);
}

TEST_F(Https, AnHttpsPairOfItsOwnServesThePagesWithoutTlsConversations) {
  TestServer server;
  ASSERT_TRUE(server.start(with_pages({{"HTTPSCertificate", certificates->server.certificate},
                                       {"HTTPSKey", certificates->server.key}})));
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  Response main = https_get(server.http_port(), "/admin/index.html");
  ASSERT_EQ(main.status, 200) << main.raw;
  EXPECT_NE(main.body.find("<tr><td>Client conversations</td><td>off: plain TCP only</td></tr>"),
            std::string::npos)
      << main.body;
  EXPECT_NE(main.body.find("<tr><td>Administration certificate</td><td>CN=localhost</td></tr>"),
            std::string::npos)
      << main.body;
  // Their certificate's end is near: start-up warns of it as of the TLS port's.
  EXPECT_NE(server.stderr_text().find("TLS certificate " + certificates->server.certificate +
                                      " (CN=localhost) expires in 20 days"),
            std::string::npos)
      << server.stderr_text();
  // A scraper reads the metrics through the same encryption, with the same credentials.
  Response metrics = https_get(server.http_port(), "/metrics",
                               basic(httptest::TEST_USER, httptest::TEST_PASSWORD));
  EXPECT_EQ(metrics.status, 200) << metrics.raw;
  EXPECT_NE(metrics.body.find("\nzotav_connections_total "), std::string::npos) << metrics.body;
  EXPECT_EQ(https_get(server.http_port(), "/metrics").status, 401);
}

TEST_F(Https, PlainPagesSayTheyAreNotEncrypted) {
  TestServer server;
  ASSERT_TRUE(server.start(with_pages({})));
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  Response main = httptest::get(server.http_port(), "/admin/");
  ASSERT_EQ(main.status, 200) << main.raw;
  EXPECT_NE(main.body.find("<tr><td>Client conversations</td><td>off: plain TCP only</td></tr>"),
            std::string::npos);
  EXPECT_NE(
      main.body.find(
          "<tr><td>Administration pages</td><td>HTTP: credentials cross the network readable"),
      std::string::npos);
}

TEST_F(Https, AnHttpsKeyOthersCanReadStopsStartUp) {
  TestServer server;
  const std::string key = server.path("loose.key");
  zotest::write_file(key, zotest::read_file(certificates->server.key));
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  ASSERT_TRUE(server.start(
      with_pages({{"HTTPSCertificate", certificates->server.certificate}, {"HTTPSKey", key}})));
  EXPECT_EQ(server.wait_exit(10000), 2);
  EXPECT_NE(server.stderr_text().find("TLS key file " + key +
                                      " can be read or written by group or others"),
            std::string::npos)
      << server.stderr_text();
  EXPECT_FALSE(zotest::listening_on(server.http_port()));
}

TEST_F(Https, ABrowserTrustingTheTestCaLogsInOverHttps) {
  if (std::string missing = httptest::browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
  if (std::system("command -v certutil >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "certutil (libnss3-tools) is missing";
  TestServer server;
  ASSERT_TRUE(server.start(with_pages({{"HTTPSCertificate", certificates->server.certificate},
                                       {"HTTPSKey", certificates->server.key}})));
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));
  std::string shots = std::filesystem::current_path() / "https-screenshots";
  std::filesystem::create_directories(shots);
  std::string command = "node " + std::string(ZOTAV_SOURCE_DIR) +
                        "/tests/admin_http/browser/admin_pages.js https://127.0.0.1:" +
                        std::to_string(server.http_port()) + " " + httptest::TEST_USER + " " +
                        httptest::TEST_PASSWORD + " " + shots + " " + certificates->ca + " > " +
                        shots + "/node.log 2>&1";
  int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << zotest::read_file(shots + "/node.log");
  EXPECT_NE(zotest::read_file(server.path("zotavserver.ini")).find("Timeout = 4321"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(shots + "/main.png"));
}

}  // namespace
