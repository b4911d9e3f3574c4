// tests/server/guard_test.cpp — what a root-run server promises around the logon, through a
// running server with the real test accounts: sessions without logons run as the RunAs
// account, a logged-on child holds nothing the server opened as root, a silent conversation
// meets the logon deadline, and failed logons are counted per client address in the parent,
// for the sessions and the administration pages alike.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../admin_http/http_fixture.h"
#include "logon_fail.h"
#include "odbc_fixture.h"
#include "rpc_conversation.h"
#include "test_server.h"

namespace {

constexpr char USER[] = "zotavtest";
constexpr char PASSWORD[] = "Zt-test-pass1";

bool usable() { return geteuid() == 0 && getpwnam(USER) && getpwnam("nobody"); }

// The real, effective, saved and file-system user ids of a process, as /proc shows them.
std::string uid_line(pid_t pid) {
  std::istringstream in(zotest::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Uid:", 0) == 0) return line;
  return "";
}

std::string uids_of(uid_t uid) {
  std::string u = std::to_string(uid);
  return "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u;
}

// The one session child of the server, once it exists.
pid_t session_child(zotest::TestServer &server) {
  pid_t child = 0;
  zotest::eventually(5000, [&] {
    std::vector<pid_t> kids = server.children();
    if (kids.size() != 1) return false;
    child = kids[0];
    return true;
  });
  return child;
}

// A server with a SQLite data source "zt_guard" that any account may open.
struct GuardServer {
  zotest::TestServer server;
  std::string odbc;

  bool start(std::map<std::string, std::string> settings) {
    odbc = server.path("odbc");
    std::filesystem::create_directories(odbc);
    std::filesystem::permissions(odbc, std::filesystem::perms::all);
    zotest::write_odbc_files(odbc, {zotest::sqlite_source("zt_guard", odbc + "/guard.db")});
    zotest::ServerOptions o;
    o.settings = std::move(settings);
    o.env = zotest::odbc_env(odbc);
    o.env["ZOTAV_INSTALL_DIR"] = std::string(ZOTAV_SOURCE_DIR) + "/admin_http/templates";
    chmod(server.dir().c_str(), 0755);
    return server.start(o) && server.wait_listening();
  }
};

TEST(RunAs, WithoutLogonsTheSessionBecomesTheRunAsAccountBeforeItConnects) {
  if (!usable()) GTEST_SKIP() << "needs root and the test accounts";
  struct Case {
    const char *run_as;  // nullptr: the default
    const char *account;
  } cases[] = {{nullptr, "nobody"}, {USER, USER}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.account);
    GuardServer g;
    std::map<std::string, std::string> settings = {{"Flags", "5"}};  // logons off, no pages
    if (c.run_as) settings["RunAs"] = c.run_as;
    ASSERT_TRUE(g.start(settings)) << g.server.stderr_text();
    zotest::Conversation client(g.server.port());
    ASSERT_TRUE(client.open());
    int64_t session = client.allocate();
    ASSERT_NE(session, 0);
    pid_t child = session_child(g.server);
    ASSERT_GT(child, 0);
    EXPECT_EQ(uid_line(child), uids_of(0));  // nothing connected yet
    std::string answer;
    EXPECT_EQ(client.connect(session, "DSN=zt_guard", &answer), 0) << client.status(session);
    EXPECT_EQ(uid_line(child), uids_of(getpwnam(c.account)->pw_uid));
    // What the driver creates belongs to that account, not to root.
    struct stat st;
    ASSERT_EQ(stat((g.odbc + "/guard.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getpwnam(c.account)->pw_uid);
  }
}

TEST(RunAs, AServerWithoutLogonsAndWithoutItsAccountDoesNotStart) {
  if (!usable()) GTEST_SKIP() << "needs root and the test accounts";
  struct Case {
    const char *run_as;
    const char *flags;
    int status;  // -1: it runs
  } cases[] = {
      {"zotav-no-such-account", "5", 2}, {"root", "5", 2}, {"zotav-no-such-account", "4", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.run_as) + " with Flags " + c.flags);
    zotest::TestServer server;
    zotest::ServerOptions o;
    o.settings = {{"Flags", c.flags}, {"RunAs", c.run_as}};
    ASSERT_TRUE(server.start(o));
    if (c.status < 0) {
      EXPECT_TRUE(server.wait_listening());
      EXPECT_EQ(server.stop(SIGTERM), 5);
      continue;
    }
    EXPECT_EQ(server.wait_exit(10000), c.status);
    EXPECT_NE(server.stderr_text().find(std::string("RunAs account \"") + c.run_as + "\""),
              std::string::npos)
        << server.stderr_text();
  }
}

TEST(LoggedOnChild, HoldsOnlyItsConnectionAndFilesItOpenedAsTheAccount) {
  if (!usable()) GTEST_SKIP() << "needs root and the test accounts";
  GuardServer g;
  // A per-connection log in a directory the account may write, opened while still root.
  std::string logs = g.server.path("logs");
  std::filesystem::create_directories(logs);
  std::filesystem::permissions(logs, std::filesystem::perms::all);
  ASSERT_TRUE(g.start({{"Flags", "4"}}));
  zotest::write_file(g.server.path("odbc.ini"), "{Settings}\nLogDir=" + logs + "\nLogging=3\n");
  zotest::Conversation client(g.server.port());
  ASSERT_TRUE(client.open());
  int64_t session = client.allocate();
  ASSERT_NE(session, 0);
  pid_t child = session_child(g.server);
  ASSERT_GT(child, 0);
  ASSERT_EQ(client.logon(USER, PASSWORD), 0);
  std::string answer;
  EXPECT_EQ(client.connect(session, "DSN=zt_guard", &answer), 0) << client.status(session);

  uid_t account = getpwnam(USER)->pw_uid;
  std::string fds = "/proc/" + std::to_string(child) + "/fd";
  int sockets = 0;
  for (const auto &entry : std::filesystem::directory_iterator(fds)) {
    std::string fd = entry.path().filename();
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    SCOPED_TRACE("descriptor " + fd + " -> " + target);
    if (target.rfind("socket:", 0) == 0) {
      sockets++;
      continue;
    }
    if (fd == "0" || fd == "1" || fd == "2" || target == "/dev/null") {
      EXPECT_EQ(target, "/dev/null");
      continue;
    }
    struct stat st;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, account) << "a file the server opened as root";
  }
  EXPECT_GE(sockets, 1);  // the connection (and the channel to the parent)
  // The per-connection log went on as the account's own file.
  std::string log = logs + "/zotavserver.log_" + std::to_string(child);
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, account);
  EXPECT_NE(zotest::read_file(log).find("jdbc_getConnection"), std::string::npos)
      << zotest::read_file(log);
}

TEST(LogonDeadline, ASilentConversationEndsAndIsAudited) {
  if (!usable()) GTEST_SKIP() << "needs root and the test accounts";
  GuardServer g;
  ASSERT_TRUE(g.start({{"Flags", "0x44"}, {"LogonTimeout", "2"}, {"LogDir", g.server.dir()}}));
  zotest::Conversation silent(g.server.port());
  ASSERT_TRUE(silent.open());
  {
    zotest::Conversation prompt(g.server.port());
    ASSERT_TRUE(prompt.open());
    ASSERT_NE(prompt.allocate(), 0);
    ASSERT_EQ(prompt.logon(USER, PASSWORD), 0);
    ASSERT_TRUE(zotest::eventually(15000, [&] { return g.server.children().size() == 1; }))
        << "the silent conversation was not ended";
    // The one that logged on in time outlives the deadline.
    EXPECT_NE(prompt.allocate(), 0);
  }
  std::string audit = zotest::read_file(g.server.path("zotav_access.log"));
  EXPECT_NE(audit.find(" GMT LOGON_TIMEOUT 127.0.0.1(unknown)\n"), std::string::npos) << audit;
  // Without logons there is nothing to wait for.
  GuardServer open_server;
  ASSERT_TRUE(open_server.start({{"Flags", "5"}, {"LogonTimeout", "1"}}));
  zotest::Conversation idle(open_server.server.port());
  ASSERT_TRUE(idle.open());
  sleep(2);  // twice the limit
  EXPECT_NE(idle.allocate(), 0);
}

TEST(LogonLimit, TheParentCountsFailuresPerAddressInOneMinute) {
  logon_fail_reset();
  uint32_t a = inet_addr("10.0.0.1"), b = inet_addr("10.0.0.2");
  struct Step {
    uint32_t address;
    int64_t at;
    bool forgive;  // the attempt succeeded
    bool admitted;
  } steps[] = {
      {a, 100, false, true},  {a, 101, false, true},  {a, 102, true, true},  // forgiven: 2 count
      {a, 103, false, true},  {a, 104, false, false},                        // the limit of 3
      {b, 104, false, true},                                                 // another address
      {a, 159, false, false}, {a, 160, false, true},                         // the minute is over
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.at);
    bool admitted = logon_fail_admit(s.address, s.at, 3, false);
    EXPECT_EQ(admitted, s.admitted);
    if (s.forgive) logon_fail_forgive(s.address);
  }
  EXPECT_TRUE(logon_fail_admit(a, 161, 0, false));  // limit 0: no limit
}

TEST(LogonLimit, GuessesFromOneAddressAreRefusedAcrossConversationsAndPages) {
  if (!usable()) GTEST_SKIP() << "needs root and the test accounts";
  GuardServer g;
  ASSERT_TRUE(g.start({{"Flags", "0x46"},
                       {"LogonFailLimit", "4"},
                       {"HTTPAdmin", USER},
                       {"LogDir", g.server.dir()}}));
  ASSERT_TRUE(g.server.wait_listening(15000, g.server.http_port()));
  // Two conversations, two wrong guesses each: the third would end a conversation by itself.
  for (int conversation = 0; conversation < 2; conversation++) {
    zotest::Conversation guesser(g.server.port());
    ASSERT_TRUE(guesser.open());
    ASSERT_NE(guesser.allocate(), 0);
    EXPECT_EQ(guesser.logon(USER, "wrong"), -1);
    EXPECT_EQ(guesser.logon(USER, "wrong"), -1);
  }
  // Now even the right password is refused from this address, in a conversation and on the
  // pages.
  zotest::Conversation late(g.server.port());
  ASSERT_TRUE(late.open());
  int64_t session = late.allocate();
  EXPECT_EQ(late.logon(USER, PASSWORD), -1);
  EXPECT_EQ(late.status(session), "28000");
  httptest::Response page = httptest::get(g.server.http_port(), "/admin/access_control.html",
                                          httptest::basic(USER, PASSWORD));
  EXPECT_EQ(page.status, 401);
  std::string audit = zotest::read_file(g.server.path("zotav_access.log"));
  EXPECT_NE(audit.find(" GMT REFUSED_LOGONLIMIT 127.0.0.1(unknown)\n"), std::string::npos) << audit;
}

TEST(LogonLimit, WrongAdministratorPasswordsCountToo) {
  if (!usable()) GTEST_SKIP() << "needs root and the test accounts";
  GuardServer g;
  ASSERT_TRUE(g.start({{"Flags", "0x06"}, {"LogonFailLimit", "3"}, {"HTTPAdmin", USER}}));
  ASSERT_TRUE(g.server.wait_listening(15000, g.server.http_port()));
  uint16_t port = g.server.http_port();
  EXPECT_EQ(
      httptest::get(port, "/admin/access_control.html", httptest::basic(USER, PASSWORD)).status,
      200);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(
        httptest::get(port, "/admin/access_control.html", httptest::basic(USER, "wrong")).status,
        401);
  EXPECT_EQ(
      httptest::get(port, "/admin/access_control.html", httptest::basic(USER, PASSWORD)).status,
      401);
  // The conversations of the same address are refused as well.
  zotest::Conversation client(g.server.port());
  ASSERT_TRUE(client.open());
  ASSERT_NE(client.allocate(), 0);
  EXPECT_EQ(client.logon(USER, PASSWORD), -1);
}

}  // namespace
