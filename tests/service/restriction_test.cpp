// tests/service/restriction_test.cpp — what a client can reach through a running server under
// the DSN restriction, and what the connect answers tell it.
//
// The server runs as root, once with logons on (the child then becomes the test account, which
// may not even search the server's directory) and once with logons off (the child stays root).
// The connection strings that once got past the restriction are sent through every connect
// path; afterwards no file may have appeared, no other database may have been opened and no
// library loaded (a marker library leaves a file when it is loaded). Data sources are the
// real SQLite and PostgreSQL drivers'.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "odbc_fixture.h"
#include "rpc_conversation.h"
#include "service.h"
#include "service_fixture.h"
#include "test_server.h"

namespace {

constexpr char ACCOUNT[] = "zotavtest";
constexpr char PASSWORD[] = "Zt-test-pass1";
constexpr char ALLOWED[] = "zt_rs_sqlite";

// One way of connecting: the service function, whether the text travels scrambled, and
// whether the function answers with a connection string.
struct Path {
  const char *name;
  const char *function;
  bool scrambled;
  bool answers;
  bool needs_record;  // works on a current connection that an earlier call allocated
};
const Path PATHS[] = {
    {"plain", "jdbc_getConnection", false, true, false},
    {"scrambled", "jdbc_getConnection", true, true, false},
    {"direct", "tav_directConnect", false, true, true},
    {"browse", "tav_browseConnect", false, true, true},
    {"scrambled browse", "tav_browseConnect", true, true, true},
    {"dialog", "jdbc_dialogConnect", false, false, true},
};

struct Outcome {
  int64_t rc;
  std::string answer;  // descrambled
  std::string status;
};

// Connects a fresh session of `client` along `path`.
Outcome connect_via(zotest::Conversation &client, const Path &path, const std::string &text) {
  int32_t session = int32_t(client.allocate());
  EXPECT_NE(session, 0);
  if (path.needs_record) {
    // A refused request still leaves the session a current connection record to work on.
    std::vector<zorpc::Arg> args = {zorpc::in32(session), zorpc::text("DSN=zt_rs_none"),
                                    zorpc::out_block(64)};
    client.call("jdbc_getConnection", args);
  }
  const std::string wire = path.scrambled ? "XX" + faze(text, FAZE_SCRAMBLE) : text;
  std::vector<zorpc::Arg> args = {zorpc::in32(session), zorpc::text(wire)};
  if (path.answers) args.push_back(zorpc::out_block(4096));
  Outcome outcome{client.call(path.function, args), "", ""};
  if (path.answers) outcome.answer = std::string(zorpc::as_text(args[2]));
  if (path.scrambled) outcome.answer = faze(outcome.answer, FAZE_DESCRAMBLE);
  outcome.status = client.status(session);
  return outcome;
}

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename());
  return names;
}

bool have_account() { return geteuid() == 0 && getpwnam(ACCOUNT) != nullptr; }

struct Setup {
  const char *name;
  bool logons;
};

class Restricted : public testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    if (!have_account()) GTEST_SKIP() << "needs root and the test account (scripts/test-env.sh)";
    odbc = (cases.dir / "odbc").string();
    data = (cases.dir / "data").string();
    std::filesystem::create_directories(odbc);
    std::filesystem::create_directories(data);
    const struct passwd *account = getpwnam(ACCOUNT);
    ASSERT_EQ(chown(data.c_str(), account->pw_uid, account->pw_gid), 0);
    // A default data source, as many machines have one: a text in which the driver manager
    // finds no DSN goes to it.
    zotest::write_odbc_files(odbc, {zotest::sqlite_source(ALLOWED, data + "/main.db"),
                                    zotest::sqlite_source("zt_rs_other", data + "/named.db"),
                                    "[Default]\nDriver=SQLite3\n"});
    zotest::ServerOptions options;
    options.settings = {
        {"Flags", GetParam().logons ? "4" : "5"}, {"DSN", ALLOWED}, {"RunAs", ACCOUNT}};
    options.env = zotest::odbc_env(odbc);
    options.env["ZT_LOADED_MARKER"] = data + "/loaded";
    ASSERT_TRUE(server.start(options));
    ASSERT_TRUE(server.wait_listening());
    struct stat st {};
    ASSERT_EQ(stat(server.dir().c_str(), &st), 0);
    // The account cannot search the server's directory, so it cannot tell whether the
    // settings file is there.
    ASSERT_EQ(st.st_mode & 07777, 0700u);
  }

  void log_on(zotest::Conversation &client) { ASSERT_EQ(client.logon(ACCOUNT, PASSWORD), 0); }

  zotest::CaseDir cases;
  std::string odbc, data;
  zotest::TestServer server;
};

INSTANTIATE_TEST_SUITE_P(Setups, Restricted,
                         testing::Values(Setup{"logons", true}, Setup{"no_logons", false}),
                         [](const testing::TestParamInfo<Setup> &info) {
                           return std::string(info.param.name);
                         });

TEST_P(Restricted, NoPathLetsAStringPastIt) {
  const std::string other = data + "/other.db";
  const std::string refused[] = {
      "DSN=zt_rs_sqlite;PWD={x;Database=" + other + ";}",
      "DSN=zt_rs_sqlite;UID={x;Database=" + other + ";}",
      "DSN=zt_rs_sqlite;PWD={x;LoadExt=" ZT_MARKER_LIBRARY ";}",
      "DSN=zt_rs_sqlite;PWD={x;Tracefile=" + data + "/trace.txt;}",
      "DSN=zt_rs_sqlite;PWD=x;Database=" + other,
      " DSN=zt_rs_sqlite",
      "\tDSN=zt_rs_sqlite",
      "DSN=zt_rs_other",
  };
  const std::set<std::string> server_files = names_in(server.dir());
  zotest::Conversation client(server.port());
  ASSERT_TRUE(client.open()) << server.stderr_text();
  if (GetParam().logons) log_on(client);
  for (const std::string &text : refused) {
    for (const Path &path : PATHS) {
      SCOPED_TRACE(std::string(path.name) + ": " + text);
      Outcome outcome = connect_via(client, path, text);
      // A browse text that sorts before "DSN=" asks for the listing, which is the one name.
      if (path.function == std::string("tav_browseConnect") && text.compare("DSN=") < 0) {
        EXPECT_EQ(outcome.rc, 0);
        EXPECT_EQ(outcome.answer, "DSN={zt_rs_sqlite}");
        continue;
      }
      EXPECT_EQ(outcome.rc, -1);
      EXPECT_EQ(outcome.answer, "");
      EXPECT_EQ(outcome.status, "HY001");
    }
  }
  // Nothing was created, opened or loaded by any of them.
  EXPECT_EQ(names_in(data), std::set<std::string>{});
  EXPECT_EQ(names_in(server.dir()), server_files);

  const std::string admitted[] = {"DSN=zt_rs_sqlite", "dsn=zt_rs_sqlite;",
                                  "DSN=zt_rs_sqlite;UID=someone;PWD=pass word"};
  for (const std::string &text : admitted) {
    for (const Path &path : PATHS) {
      SCOPED_TRACE(std::string(path.name) + ": " + text);
      Outcome outcome = connect_via(client, path, text);
      EXPECT_EQ(outcome.rc, 0) << outcome.status;
      if (!path.answers) continue;
      EXPECT_EQ(outcome.answer.rfind("DSN=zt_rs_sqlite;Database=" + data + "/main.db;", 0), 0u)
          << outcome.answer;
    }
  }
  EXPECT_EQ(names_in(data), std::set<std::string>{"main.db"});
}

// The completed string the driver hands back carries the data source's stored password, which
// the client never knew: it is masked in every answer, while a password the client sent itself
// comes back as the driver wrote it.
TEST(ConnectAnswers, NeverCarryAStoredPassword) {
  if (!have_account()) GTEST_SKIP() << "needs root (scripts/test-env.sh)";
  zotest::CaseDir cases;
  const std::string odbc = (cases.dir / "odbc").string();
  std::filesystem::create_directories(odbc);
  zotest::write_odbc_files(
      odbc, {zotest::pg_source("zt_rs_pg", "Username=zotav\nPassword=zotav-pg-pass\n")});
  zotest::TestServer server;
  zotest::ServerOptions options;
  options.settings = {{"Flags", "5"}, {"RunAs", ACCOUNT}};
  options.env = zotest::odbc_env(odbc);
  ASSERT_TRUE(server.start(options));
  ASSERT_TRUE(server.wait_listening());
  zotest::Conversation client(server.port());
  ASSERT_TRUE(client.open()) << server.stderr_text();
  struct Case {
    std::string text;
    const char *shown;  // what the answer holds for the password
  } cases_[] = {
      {"DSN=zt_rs_pg", ";PWD=****;"},
      {"DSN=zt_rs_pg;UID=zotav", ";PWD=****;"},
      {"DSN=zt_rs_pg;UID=zotav;PWD=zotav-pg-pass", ";PWD=zotav%2dpg%2dpass;"},
  };
  for (const Case &c : cases_) {
    for (const Path &path : PATHS) {
      if (!path.answers) continue;
      SCOPED_TRACE(std::string(path.name) + ": " + c.text);
      Outcome outcome = connect_via(client, path, c.text);
      ASSERT_EQ(outcome.rc, 0) << outcome.status;
      EXPECT_EQ(outcome.answer.rfind("DSN=zt_rs_pg;", 0), 0u) << outcome.answer;
      EXPECT_NE(outcome.answer.find(c.shown), std::string::npos) << outcome.answer;
      if (std::string(c.shown) == ";PWD=****;") {
        EXPECT_EQ(outcome.answer.find("zotav-pg-pass"), std::string::npos) << outcome.answer;
        EXPECT_EQ(outcome.answer.find("zotav%2dpg%2dpass"), std::string::npos) << outcome.answer;
      }
    }
  }
}

}  // namespace
