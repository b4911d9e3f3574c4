// tests/admin_http/metrics_test.cpp — "/metrics" in the Prometheus text format: checked by
// Debian's promtool after real client connections, refusals and a failed logon of the real
// zotav-sql, with figures equal to the main page's; who may read it; what HideSensitive leaves
// out; and label values that need escaping.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>

#include "counters.h"
#include "http_fixture.h"
#include "settings.h"

using httptest::basic;
using httptest::get;
using httptest::HttpChild;
using httptest::Response;

namespace {

// status stays -1 until the command has run, and output mixes standard output with standard error,
// so a remark from promtool shows up whichever stream it used.
struct Promtool {
  int status = -1;
  std::string output;
};

// Runs "promtool check metrics" on `text` (its standard input) and gives its status and
// everything it printed.
Promtool promtool_check(const std::string &dir, const std::string &text) {
  // The scrape reaches promtool through a file, which spares its quotes and backslashes a second
  // reading by the shell. The path stands between single quotes in the command, so dir must not
  // contain one.
  const std::string input = dir + "/scrape.txt";
  zotest::write_file(input, text);
  Promtool r;
  r.status = zotest::run_shell("promtool check metrics < '" + input + "' 2>&1", &r.output);
  return r;
}

// Every sample of a scrape: "name{labels}" (as written) to its value.
std::map<std::string, double> samples(const std::string &text) {
  // A sample that occurs twice keeps its last value here. Callers that index the map with a
  // missing name get 0, so where absence matters they ask count() first.
  std::map<std::string, double> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty() || line[0] == '#') continue;
    // The last space separates the value, since a label value may itself hold spaces: a{host="x
    // y"} 2 becomes the key a{host="x y"} with the value 2.
    size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

// The number in the main page's row of `label`, or -1.
long page_figure(const std::string &page, const std::string &label) {
  std::smatch m;
  // The label is used as part of the pattern, so it must hold no regex metacharacters. The
  // optional </a> covers the row whose label is a link, and makes the number the second group:
  // "client hosts</a></td><td>2</td>" gives 2.
  std::regex row(label + "(</a>)?</td><td>([0-9]+)</td>");
  if (!std::regex_search(page, m, row)) return -1;
  return std::stol(m[2].str());
}

// These are functions so that the case table further down can hold them as plain function
// pointers, next to a lambda that captures nothing.
std::string no_credentials() { return ""; }
std::string admin_credentials() { return basic(httptest::TEST_USER, httptest::TEST_PASSWORD); }

// ---- The real server -------------------------------------------------------------------------

// An admitted client gets the server's first packet; a refused one the error-text packet.
std::string first_bytes(uint16_t port, const char *from, int *fd_out = nullptr) {
  int fd = zotest::connect_from(from, port);
  if (fd < 0) return "";
  std::string first = zotest::read_some(fd, 8, 10000);
  // A caller that passes fd_out keeps the connection open and has to close it; otherwise it is
  // closed here, which lets the session end.
  if (fd_out) *fd_out = fd;
  else close(fd);
  return first;
}
// A reply shorter than four bytes compares unequal, so it does not count as a refusal.
bool refused(const std::string &first) { return first.substr(0, 4) == std::string(4, '\xFF'); }

// Runs the real client once with a wrong password; its exit status.
int client_with_wrong_password(const std::string &dir, uint16_t port) {
  std::string program = std::string(ZOTAV_BUILD_DIR) + "/client/zotav-sql";
  // With setsid the client has no controlling terminal, and its input is /dev/null, so it cannot
  // stop to ask for a password. The output goes to client.txt, which the caller prints if the
  // status is not the expected one.
  std::string command = "ZOTAV_PASSWORD='not-the-password' setsid '" + program +
                        "' -H 127.0.0.1 -p " + std::to_string(port) + " -u " + httptest::TEST_USER +
                        " -c DSN=none 'SELECT 1' < /dev/null > '" + dir + "/client.txt' 2>&1";
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MetricsLive,
     AScrapeAfterRealConnectionsRefusalsAndAFailedLogonPassesPromtoolAndMatchesTheMainPage) {
  if (geteuid() != 0 || getpwnam(httptest::TEST_USER) == nullptr)
    GTEST_SKIP() << "needs root and the test account (scripts/test-env.sh)";
  zotest::TestServer server;
  zotest::ServerOptions o;
  // Flags 6 lacks the 0x10 bit of the 0x16 that hides hosts in the cases below, so the per-host
  // samples appear. DenyList and MaxClientConnect each provide one of the two kinds of refusal
  // counted later.
  o.settings = {{"Flags", "6"},
                {"HTTPAdmin", httptest::TEST_USER},
                {"DenyList", "127.0.0.9"},
                {"MaxClientConnect", "1"}};
  o.env["ZOTAV_INSTALL_DIR"] = std::string(ZOTAV_SOURCE_DIR) + "/admin_http/templates";
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  // The database port and the HTTP port are waited for separately, since one may be listening
  // before the other.
  ASSERT_TRUE(server.wait_listening(15000, server.http_port()));

  // MaxClientConnect is 1, so a host connects again only once its last session has been reaped.
  auto sessions_ended = [&] {
    return zotest::eventually(10000, [&] {
      auto s = samples(get(server.http_port(), "/metrics", admin_credentials()).body);
      // Without the count() a failed or empty reply would read as 0 sessions and end the wait too
      // early.
      return s.count("zotav_connections_current") && s["zotav_connections_current"] == 0;
    });
  };
  for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.2"}) {
    ASSERT_FALSE(refused(first_bytes(server.port(), from))) << from;
    ASSERT_TRUE(sessions_ended()) << from;
  }
  EXPECT_TRUE(refused(first_bytes(server.port(), "127.0.0.9")));
  int held = -1;
  ASSERT_FALSE(refused(first_bytes(server.port(), "127.0.0.4", &held)));
  EXPECT_TRUE(refused(first_bytes(server.port(), "127.0.0.4")));
  close(held);
  EXPECT_EQ(client_with_wrong_password(server.dir(), server.port()), 3)
      << zotest::read_file(server.path("client.txt"));

  // Once every session has ended and been reaped, the figures stand still.
  std::string scrape;
  // Zero current connections alone could be seen before the failed logon has been counted, so both
  // figures must hold in the same scrape. The text is kept outside the lambda for the failure
  // message.
  ASSERT_TRUE(zotest::eventually(30000, [&] {
    Response r = get(server.http_port(), "/metrics", admin_credentials());
    scrape = r.body;
    auto s = samples(scrape);
    return r.status == 200 && s["zotav_connections_current"] == 0 &&
           s["zotav_logons_failed_total"] == 1;
  })) << scrape;
  Response r = get(server.http_port(), "/metrics", admin_credentials());
  EXPECT_EQ(r.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  Promtool check = promtool_check(server.dir(), r.body);
  EXPECT_EQ(check.status, 0) << check.output << r.body;
  // Silence is required as well as status 0, so a mere remark from promtool fails the test too.
  EXPECT_EQ(check.output, "");

  std::string page = get(server.http_port(), "/admin/").body;
  auto s = samples(r.body);
  const struct {
    const char *label, *metric;
    long expected;
  } figures[] = {
      {"Total Connections", "zotav_connections_total", 7},
      {"Total Threads/Processes", "zotav_sessions_started_total", 5},
      {"Active Threads/Processes", "zotav_connections_current", 0},
      {"Peak concurrent threads/processes", "zotav_connections_peak", -1},
      {"Number of different client hosts", "zotav_client_hosts", 5},
  };
  for (const auto &f : figures) {
    SCOPED_TRACE(f.metric);
    // How many sessions overlap depends on how fast the ended ones are reaped: only the
    // agreement with the page is certain for the peak.
    if (f.expected >= 0) {
      EXPECT_EQ(page_figure(page, f.label), f.expected) << page;
    }
    // A missing metric reads as 0 and a missing row as -1, so two absences cannot pass for
    // agreement.
    EXPECT_EQ(s[f.metric], page_figure(page, f.label)) << r.body;
  }
  const struct {
    std::string sample;
    double value;
  } expected[] = {
      {"zotav_connections_refused_total{reason=\"access_rule\"}", 1},
      {"zotav_connections_refused_total{reason=\"max_client_connect\"}", 1},
      {"zotav_connections_refused_total{reason=\"max_thread_count\"}", 0},
      {"zotav_logons_failed_total", 1},
      {"zotav_host_connections_total{address=\"127.0.0.2\",host=\"unknown\"}", 2},
      {"zotav_host_connections_total{address=\"127.0.0.4\",host=\"unknown\"}", 2},
      {"zotav_host_refused_total{address=\"127.0.0.4\",host=\"unknown\"}", 1},
      {"zotav_host_refused_total{address=\"127.0.0.9\",host=\"unknown\"}", 1},
      {"zotav_host_logons_failed_total{address=\"127.0.0.1\",host=\"unknown\"}", 1},
      {"zotav_host_logons_failed_total{address=\"127.0.0.2\",host=\"unknown\"}", 0},
      {"zotav_build_info{version=\"1.3.2\",built=\"" + std::string(get_built_date()) + "\"}", 1},
  };
  for (const auto &e : expected) {
    // A counter that is 0 must still be present in the scrape, which indexing alone could not tell
    // from a missing one.
    ASSERT_TRUE(s.count(e.sample)) << e.sample << "\n" << r.body;
    EXPECT_EQ(s[e.sample], e.value) << e.sample;
  }
  double start = s["process_start_time_seconds"];
  EXPECT_GT(start, double(time(nullptr) - 120));
  EXPECT_LE(start, double(time(nullptr)));
}

// ---- The administration server alone, over figures the test sets ------------------------------

class MetricsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    counters_ = create_server_counters();
    ASSERT_NE(counters_, nullptr);
  }
  void TearDown() override {
    // The counting functions take no pointer and work on the current counters, so these are
    // detached before their memory is unmapped.
    set_server_counters(nullptr);
    // TearDown runs even after the assertion in SetUp has failed, when there is nothing to unmap.
    if (counters_) munmap(counters_, sizeof(ServerCounters));
  }
  ServerCounters *counters_ = nullptr;
};

TEST_F(MetricsPage, IsOpenOnlyToTheAdministratorUnlessMetricsPublicAndHidesHostsWhenAsked) {
  HttpChild http(std::map<std::string, std::string>{{"HTTPAdmin", httptest::TEST_USER}});
  // The host is entered twice, in the statistics segment and in the counters, because the page
  // draws on both.
  update_stats(http.stats(), STATS_EVENT_HOST_SEEN, 0, "127.0.0.7", nullptr);
  count_connection("127.0.0.7");
  ASSERT_TRUE(http.start());
  const struct {
    const char *what;
    std::map<std::string, std::string> settings;
    std::string (*credentials)();
    int status;
    bool hosts;
  } cases[] = {
      {"no credentials", {{"HTTPAdmin", httptest::TEST_USER}}, no_credentials, 401, false},
      {"administrator", {{"HTTPAdmin", httptest::TEST_USER}}, admin_credentials, 200, true},
      {"wrong password",
       {{"HTTPAdmin", httptest::TEST_USER}},
       [] { return basic(httptest::TEST_USER, "wrong"); },
       401,
       false},
      {"MetricsPublic=N",
       {{"HTTPAdmin", httptest::TEST_USER}, {"MetricsPublic", "N"}},
       no_credentials,
       401,
       false},
      {"MetricsPublic=Yes is not Y", {{"MetricsPublic", "Yes"}}, no_credentials, 401, false},
      {"MetricsPublic=Y", {{"MetricsPublic", "Y"}}, no_credentials, 200, true},
      {"MetricsPublic=y", {{"MetricsPublic", "y"}}, no_credentials, 200, true},
      {"HideSensitive", {{"MetricsPublic", "Y"}, {"Flags", "0x16"}}, no_credentials, 200, false},
      {"unreadable Flags hide too",
       {{"MetricsPublic", "Y"}, {"Flags", "6x"}},
       no_credentials,
       200,
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The server keeps running while its settings change, so each case also shows that a request
    // goes by the current file.
    http.write_settings(c.settings);
    Response r = get(http.port(), "/metrics", c.credentials());
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (c.status != 200) {
      // A refusal must not give away so much as a metric's name.
      EXPECT_EQ(r.body.find("zotav_"), std::string::npos);
      continue;
    }
    // The newlines on both sides pin a whole line, so 10 or a comment line would not match. The
    // number of hosts stays even where their addresses are hidden.
    EXPECT_NE(r.body.find("\nzotav_client_hosts 1\n"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("127.0.0.7") != std::string::npos, c.hosts) << r.body;
    Promtool check = promtool_check(http.dir().string(), r.body);
    EXPECT_EQ(check.status, 0) << check.output << r.body;
  }
}

TEST_F(MetricsPage, HostNamesAreEscapedIntoValidLabels) {
  HttpChild http(std::map<std::string, std::string>{{"MetricsPublic", "Y"}});
  const std::string name = "odd\"host\\name\nline\x01\xff";
  update_stats(http.stats(), STATS_EVENT_HOST_SEEN, 0, "127.0.0.8", name.c_str());
  count_connection("127.0.0.8");
  count_refusal(REFUSED_BY_RULE, "127.0.0.8");
  // An entry that a session process spoiled is left out rather than breaking the scrape.
  int spoiled = count_connection("127.0.0.9");
  ASSERT_GE(spoiled, 0);
  // Six bytes are the five written here plus the terminating zero, so the spoiled address is still
  // a finished string.
  memcpy(counters_->hosts[spoiled].address, "1.2\n\xfe", 6);
  ASSERT_TRUE(http.start());
  Response r = get(http.port(), "/metrics");
  ASSERT_EQ(r.status, 200) << r.raw;
  Promtool check = promtool_check(http.dir().string(), r.body);
  EXPECT_EQ(check.status, 0) << check.output << r.body;
  // The quote, the backslash and the newline each turn into a two-character escape, while the
  // bytes 0x01 and 0xff, which are not printable text, become one question mark each.
  EXPECT_NE(r.body.find("zotav_host_refused_total{address=\"127.0.0.8\","
                        "host=\"odd\\\"host\\\\name\\nline??\"} 1\n"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(r.body.find("address=\"1.2"), std::string::npos) << r.body;
}

TEST_F(MetricsPage, CountsHostsUpToTheTableAndTheTotalsBeyondIt) {
  char address[32];
  for (size_t i = 0; i < COUNTER_HOSTS + 3; i++) {
    // Each i yields its own address: 300 gives 10.1.44.1. The last three find the table full and
    // get -1, yet their refusals still enter the total.
    snprintf(address, sizeof address, "10.%zu.%zu.1", i / 256, i % 256);
    EXPECT_EQ(count_connection(address), i < COUNTER_HOSTS ? int(i) : -1) << address;
    count_refusal(REFUSED_MAX_THREADS, address);
  }
  // The address of i = 0 is found again in slot 0 although the table is full, and its connections
  // rise to 2.
  EXPECT_EQ(count_connection("10.0.0.1"), 0);
  EXPECT_EQ(counted_hosts(counters_), size_t(COUNTER_HOSTS));
  EXPECT_EQ(counters_->refused[REFUSED_MAX_THREADS].load(), uint64_t(COUNTER_HOSTS + 3));
  EXPECT_EQ(host_figures(counters_, 0).connections, 2u);
  EXPECT_EQ(count_connection("255.255.255.255x"), -1);  // longer than an IPv4 address
  // A host count spoiled by a process gone astray never leads a reader past the table.
  counters_->host_count.store(UINT32_MAX);
  EXPECT_EQ(counted_hosts(counters_), size_t(COUNTER_HOSTS));
}

}  // namespace
