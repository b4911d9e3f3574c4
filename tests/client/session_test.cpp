// tests/client/session_test.cpp — zotav-sql against a running zotavserver: a scripted session
// and its exact output, CSV, long values, and the refusals with their exit statuses.
//
// The server runs standalone in its own directory with logons on (the test account
// "zotavtest"), a SQLite data source of its own (ODBCSYSINI/ODBCINI) and its database owned by
// the test account, since the child serves the client as that account. The client runs as a
// real process without a terminal, so a password can only come from ZOTAV_PASSWORD.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client_run.h"
#include "test_server.h"

namespace {

using zotest::ClientRun;
using zotest::run_client;
constexpr const char *ACCOUNT = zotest::CLIENT_ACCOUNT;
constexpr const char *PASSWORD = zotest::CLIENT_PASSWORD;

// A server with logons on and one SQLite data source "zt_client" on a fresh database.
class ClientSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || getpwnam(ACCOUNT) == nullptr)
      GTEST_SKIP() << "needs root and the test account (scripts/test-env.sh)";
    zotest::ServerOptions options;
    options.settings = {{"Flags", "4"}, {"Logging", "0"}};
    ASSERT_TRUE(zotest::add_sqlite_source(server, "zt_client", &options));
    ASSERT_TRUE(server.start(options));
    ASSERT_TRUE(server.wait_listening());
  }

  std::vector<std::string> base_args() const {
    return {"-H", "127.0.0.1", "-p", std::to_string(server.port()),
            "-u", ACCOUNT,     "-c", "DSN=zt_client"};
  }
  ClientRun client(std::vector<std::string> extra, const std::string &input = "",
                   const char *password = PASSWORD) {
    std::vector<std::string> args = base_args();
    args.insert(args.end(), extra.begin(), extra.end());
    return run_client(server.dir(), args, input, password);
  }

  zotest::TestServer server;
};

TEST_F(ClientSession, AScriptedSessionPrintsTablesCountsAndErrors) {
  const std::string script =
      "CREATE TABLE t (id INTEGER, name VARCHAR(20), note VARCHAR(40));\n"
      "INSERT INTO t VALUES (1, 'one', NULL);\n"
      "INSERT INTO t VALUES (2, 'Zo\xc3\xab', 'a \"quoted\", text'); -- a comment; with a "
      "semicolon\n"
      "INSERT INTO t VALUES (10, 'ten', '');\n"
      "/* a block comment; */ UPDATE t SET name = upper(name)\n"
      "  WHERE id < 5;\n"
      "SELECT id, name, note FROM t ORDER BY id;\n"
      "SELECT nosuch FROM t;\n"
      "DELETE FROM t WHERE id > 50;\n"
      "SELECT 'tab\there' AS \"odd; name\"\n";  // the last statement needs no semicolon
  ClientRun r = client({}, script);
  EXPECT_EQ(r.status, 1) << "one statement failed";
  EXPECT_EQ(r.out,
            "(0 rows affected)\n\n"
            "(1 row affected)\n\n"
            "(1 row affected)\n\n"
            "(1 row affected)\n\n"
            "(2 rows affected)\n\n"
            "id | name | note\n"
            "---+------+-----------------\n"
            " 1 | ONE  | NULL\n"
            " 2 | ZO\xc3\xab  | a \"quoted\", text\n"
            "10 | ten  |\n"
            "(3 rows)\n\n"
            "(0 rows affected)\n\n"
            "odd; name\n"
            "---------\n"
            "tab\\there\n"
            "(1 row)\n\n");
  EXPECT_EQ(r.err, "error: [SQLite]no such column: nosuch (1) (SQLSTATE HY000)\n");
  EXPECT_EQ(r.out.find(PASSWORD), std::string::npos);
  EXPECT_EQ(r.err.find(PASSWORD), std::string::npos);
}

TEST_F(ClientSession, CsvKeepsNullAndEmptyApartAndLongValuesWhole) {
  // Values past the server's 256-byte value buffer arrive in pieces, in the middle of a row and
  // as its last column, narrow and as wide characters.
  const std::string setup =
      "CREATE TABLE v (id INTEGER, a VARCHAR(2000), b VARCHAR(2000));\n"
      "INSERT INTO v VALUES (1, NULL, '');\n"
      "INSERT INTO v VALUES (2, printf('%.700c', 'x') || 'END', 'last, ' || printf('%.900c', "
      "'y'));\n";
  ASSERT_EQ(client({}, setup).status, 0);
  const std::string expected = "id,a,b\n1,,\"\"\n2," + std::string(700, 'x') + "END,\"last, " +
                               std::string(900, 'y') + "\"\n";
  for (const char *unicode : {"0", "2"}) {
    SCOPED_TRACE(unicode);
    ClientRun r = client({"--csv", "--unicode", unicode, "SELECT id, a, b FROM v ORDER BY id"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ClientSession, RefusalsSayWhyAndExitWithTheirStatus) {
  const std::string port = std::to_string(server.port());
  const std::string nobody = std::to_string(zotest::free_port());
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const char *password;
    int status;
    std::string err;  // standard error holds this
  } cases[] = {
      {"no connection string",
       {"-H", "127.0.0.1", "-p", port, "SELECT 1"},
       PASSWORD,
       2,
       "zotav-sql: a connection string is needed (-c)\n"},
      {"a port that is no port",
       {"-p", "88x", "-c", "DSN=zt_client", "SELECT 1"},
       PASSWORD,
       2,
       "the port must be a number from 1 to 65535"},
      {"nobody listening",
       {"-p", nobody, "-c", "DSN=zt_client", "SELECT 1"},
       PASSWORD,
       3,
       "zotav-sql: cannot talk to 127.0.0.1:" + nobody},
      {"wrong password",
       {"-p", port, "-u", ACCOUNT, "-c", "DSN=zt_client", "SELECT 1"},
       "not-it",
       3,
       "zotav-sql: the logon as zotavtest was refused (result -1)\nerror: valid logonuser and "
       "logonpassword must be specified to gain access to this system (SQLSTATE 28000)\n"},
      {"no password and no terminal",
       {"-p", port, "-u", ACCOUNT, "-c", "DSN=zt_client", "SELECT 1"},
       nullptr,
       3,
       "zotav-sql: no password: set ZOTAV_PASSWORD or run at a terminal\n"},
      {"no logon at all",
       {"-p", port, "-c", "DSN=zt_client", "SELECT 1"},
       nullptr,
       3,
       "zotav-sql: the data source could not be connected (result -1)\nerror: valid logonuser"},
      {"unknown data source",
       {"-p", port, "-u", ACCOUNT, "-c", "DSN=zt_nosuch", "SELECT 1"},
       PASSWORD,
       3,
       "zotav-sql: the data source could not be connected (result -1)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-H", "127.0.0.1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ClientRun r = run_client(server.dir(), args, "", c.password);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find(PASSWORD), std::string::npos);
  }
}

}  // namespace
