// tests/service/connect_test.cpp — the connect paths, the data-source listing, the DSN
// restriction and the scrambled form, against the real driver manager with SQLite and
// PostgreSQL.
//
// The service functions are called in-process. Each test works in a folder of its own with its
// own "zotavserver.ini"; the data sources of the process are written once (ODBCSYSINI/ODBCINI).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "logging.h"
#include "service.h"
#include "service_fixture.h"
#include "service_functions.h"

namespace {

using zotest::PG_CONNECT;
using zotest::PG_DRIVER;
using zotest::read_warnings;
using zotest::SQLITE_DRIVER;
using zotest::status_code;
using zotest::vendor_code;

// Compared in full with the newest warning, so the service's wording and this text must change
// together.
constexpr char LOGON_REQUIRED[] =
    "valid logonuser and logonpassword must be specified to gain access to this system";

// A file that cannot be opened yields an empty string rather than an error, so callers must check
// that the text holds something they expect.
std::string read_text(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the service function wrote into an out block, and its result.
struct Answer {
  // The tests expect 0 for success, 1 for success with information such as a cut answer, and -1
  // for a refusal or failure.
  int16_t rc;
  // Taken by the reported length, not up to the first NUL, so a wrong length shows up as a wrong
  // text.
  std::string text;
};

using ConnectFn = int16_t (*)(int32_t, int32_t, const char *, int32_t *, char *);

// The length variable carries the buffer's capacity in and the answer's length out. An empty
// request goes as a null pointer with length 0, and a capacity of 0 passes a null out pointer, so
// both null cases can be tested through this helper.
Answer call(ConnectFn fn, int32_t handle, const std::string &text, int32_t capacity = 1024) {
  // At least one byte is kept so that data() can be used for capacity 0, and the '#' filling makes
  // a missing terminator visible.
  std::vector<char> out(static_cast<size_t>(capacity > 0 ? capacity : 1), '#');
  int32_t length = capacity;
  int16_t rc = fn(handle, static_cast<int32_t>(text.size()), text.empty() ? nullptr : text.data(),
                  &length, capacity > 0 ? out.data() : nullptr);
  EXPECT_GE(length, 0);
  // The reported length leaves out the terminator: with capacity 1024 the longest possible answer
  // is 1023 characters.
  EXPECT_LE(length, capacity > 0 ? capacity - 1 : 0);
  if (length > 0) {
    EXPECT_EQ(out[static_cast<size_t>(length)], '\0');
  }
  return Answer{rc, std::string(out.data(), static_cast<size_t>(length))};
}

// The same in-and-out length convention as call(), for the function that takes no request text.
Answer listing(int32_t handle, int32_t capacity = 1024) {
  std::vector<char> out(static_cast<size_t>(capacity > 0 ? capacity : 1), '#');
  int32_t length = capacity;
  int16_t rc = jdbc_x_dsns(handle, &length, capacity > 0 ? out.data() : nullptr);
  EXPECT_LE(length, capacity > 0 ? capacity - 1 : 0);
  return Answer{rc, std::string(out.data(), static_cast<size_t>(length))};
}

// The leading "XX" marks a request as scrambled and is not scrambled itself. "DSN=" becomes 2 + 2
// * 4 = 10 bytes; answers come back without the mark.
std::string scrambled(const std::string &text) { return "XX" + faze(text, FAZE_SCRAMBLE); }

// Runs `body` in a child process and returns what it wrote to `out` (the child's view).
std::string in_child(const std::function<void(std::ostream &out)> &body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::ostringstream out;
    body(out);
    std::string text = out.str();
    ssize_t written = write(fds[1], text.data(), text.size());
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so the
    // child does not repeat the test program's own output or go on running tests.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The parent must drop its copy of the write end, or read would never report the end of the data
  // and the loop would hang.
  close(fds[1]);
  std::string text;
  char buffer[512];
  // The pipe is drained before waitpid: a child writing more than the pipe holds would otherwise
  // block while the parent waits for it to exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

// The order in SetUp matters: the case folder must be in place before the ini file is written by
// its relative name, and the settings must be there before the handle is allocated.
class Connecting : public testing::Test {
 protected:
  void SetUp() override {
    // The data sources are shared by the whole process, so the SQLite file left by an earlier test
    // has to go for each test to start afresh.
    std::filesystem::remove(zotest::process_data_sources().database);
    case_dir.emplace();
    dir = case_dir->dir;
    settings("");
    ASSERT_EQ(JdbcAllocHandle(nullptr, 0, &handle), 0);
    // The tests look straight into the service's own record through this pointer to check state
    // that the answers do not show.
    session = session_from_handle(handle);
  }
  void TearDown() override {
    // The conversation ends while its folder and settings still exist; the folder is released
    // afterwards.
    tav_end_conversation(nullptr);
    case_dir.reset();
  }
  // Logons are off unless a test asks for them; `lines` adds further settings.
  void settings(const std::string &lines, const char *flags = "7") {
    zotest::write_file("zotavserver.ini", std::string("{Settings}\nFlags=") + flags + "\n" + lines);
  }

  // Optional so that the folder's lifetime runs from SetUp to TearDown instead of following the
  // fixture's construction.
  std::optional<zotest::CaseDir> case_dir;
  std::filesystem::path dir;
  int32_t handle = 0;
  SessionRecord *session = nullptr;
};

TEST_F(Connecting, GoodStringsConnectAndBadOnesSayWhy) {
  struct Case {
    std::string text;
    int16_t rc;
    std::string answer_holds;  // good strings: part of the completed string
    std::string state;         // bad strings: the SQLSTATE of the newest warning
  } cases[] = {
      {"DSN=zt_sqlite", 0,
       "DSN=zt_sqlite;Database=" + zotest::process_data_sources().database + ";", ""},
      {PG_CONNECT, 0, "DSN=zt_pg;DATABASE=zotav_test;", ""},
      {"DRIVER={SQLite3};Database=" + zotest::process_data_sources().database, 0,
       ";Database=" + zotest::process_data_sources().database + ";", ""},
      {"DSN=zt_nowhere", -1, "", "IM002"},
      {"DSN=zt_pg;UID=zotav;PWD=wrong-password", -1, "", "08001"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing first makes sure that the state and messages read below come from this case and not
    // from the one before.
    clear_warnings(session);
    Answer answer = call(jdbc_getConnection, handle, c.text);
    EXPECT_EQ(answer.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_NE(answer.text.find(c.answer_holds), std::string::npos) << answer.text;
      // The caller gets the completed string, which is also what the session keeps, not the text
      // it sent.
      EXPECT_EQ(answer.text, session->connection_string);
      ASSERT_NE(require_connection(session), nullptr);
      EXPECT_EQ(tav_postConnect(handle), 0);
      continue;
    }
    EXPECT_EQ(answer.text, "");
    EXPECT_EQ(status_code(handle), c.state);
    std::vector<std::string> messages = read_warnings(handle);
    ASSERT_FALSE(messages.empty());
    // IM002 comes from the driver manager, which knows no such source; the other failure gets as
    // far as the PostgreSQL server, whose own message must come through.
    const char *cause =
        c.state == "IM002" ? "Data source name not found" : "password authentication failed";
    EXPECT_NE(messages.back().find(cause), std::string::npos) << messages.back();
  }
  // Every good string made a connection of its own; every failure reused its record.
  EXPECT_EQ(session->connection_count, 4);
}

TEST_F(Connecting, FailedConnectsDoNotPileUpRecords) {
  for (int i = 0; i < 50; i++) ASSERT_EQ(call(jdbc_getConnection, handle, "DSN=zt_nowhere").rc, -1);
  // The first failure creates a record and the other 49 reuse it. The good connect that follows
  // fills the same record, so the count stays at 1.
  EXPECT_EQ(session->connection_count, 1);
  EXPECT_EQ(call(jdbc_getConnection, handle, "DSN=zt_sqlite").rc, 0);
  EXPECT_EQ(session->connection_count, 1);
  EXPECT_TRUE(session->current->connected);
}

// Unlike jdbc_getConnection, these paths do not make a record themselves, so tav_preConnect has to
// come before each connect to supply an unconnected one.
TEST_F(Connecting, TheOtherPathsConnectTheCurrentRecord) {
  // Without a current connection there is nothing to connect.
  EXPECT_EQ(call(tav_directConnect, handle, "DSN=zt_sqlite").rc, -1);
  EXPECT_EQ(status_code(handle), "08003");
  EXPECT_EQ(tav_postConnect(handle), -1);

  ASSERT_EQ(tav_preConnect(session), 0);
  Answer direct = call(tav_directConnect, handle, "DSN=zt_sqlite");
  EXPECT_EQ(direct.rc, 0);
  EXPECT_EQ(direct.text, session->connection_string);
  EXPECT_EQ(tav_postConnect(handle), 0);

  ASSERT_EQ(tav_preConnect(session), 0);
  std::string text = "DSN=zt_sqlite";
  // This function has no out block, so the completed string is read from the session instead.
  EXPECT_EQ(jdbc_dialogConnect(handle, static_cast<int32_t>(text.size()), text.c_str()), 0);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(session->connection_string).rfind("DSN=zt_sqlite;Database=", 0), 0u);
  EXPECT_TRUE(session->current->connected);

  // The dialog path takes its text as it comes: a scrambled one is no connection string.
  ASSERT_EQ(tav_preConnect(session), 0);
  text = scrambled("DSN=zt_sqlite");
  EXPECT_EQ(jdbc_dialogConnect(handle, static_cast<int32_t>(text.size()), text.c_str()), -1);

  // Browsing: a full "DSN=" string connects straight away.
  ASSERT_EQ(tav_preConnect(session), 0);
  Answer browse = call(tav_browseConnect, handle, "DSN=zt_sqlite");
  EXPECT_EQ(browse.rc, 0);
  EXPECT_EQ(browse.text.rfind("DSN=zt_sqlite;", 0), 0u);
  // A driver without browsing support answers with its diagnostics, and nothing is written.
  ASSERT_EQ(tav_preConnect(session), 0);
  clear_warnings(session);
  Answer unsupported = call(tav_browseConnect, handle, "DRIVER={SQLite3}");
  EXPECT_EQ(unsupported.rc, -1);
  EXPECT_EQ(unsupported.text, "");
  // The SQLSTATE is the driver's choice, so the test asks only that there is one.
  EXPECT_NE(status_code(handle), "");
  EXPECT_FALSE(read_warnings(handle).empty());

  EXPECT_EQ(tav_preConnection(handle), -1);
  // This call leaves a message but no SQLSTATE, so the status is empty although the result is -1.
  EXPECT_EQ(status_code(handle), "");
  // The message is compared letter for letter, spelling included.
  EXPECT_EQ(read_warnings(handle).back(), "Obsolate call to tav_preConnection");
}

TEST_F(Connecting, TheListingNamesEveryDataSource) {
  // The order is part of the expectation. The text is 21 characters long, which the capacities
  // below build on.
  const std::string all = "DSN={zt_sqlite,zt_pg}";
  EXPECT_EQ(listing(handle).text, all);
  // "DSN=" without a name, an empty text and a text starting with NUL all ask for the listing
  // instead of a connection.
  EXPECT_EQ(call(jdbc_getConnection, handle, "DSN=").text, all);
  EXPECT_EQ(call(jdbc_getConnection, handle, "").text, all);
  // The explicit length of 14 counts the leading NUL and the 13 characters after it; without it
  // the string would be built empty and repeat the case above.
  EXPECT_EQ(call(jdbc_getConnection, handle, std::string("\0DSN=zt_sqlite", 14)).text, all);
  // A scrambled request gets the listing scrambled.
  Answer hidden = call(jdbc_getConnection, handle, scrambled("DSN="));
  EXPECT_EQ(hidden.rc, 0);
  EXPECT_EQ(hidden.text.size(), 2 * all.size());
  EXPECT_EQ(faze(hidden.text, FAZE_DESCRAMBLE), all);

  // Names that do not fit are left out; the list still closes.
  struct Case {
    int32_t capacity;
    int16_t rc;
    std::string text;
  } cuts[] = {{22, 0, all},
              {21, 1, "DSN={zt_sqlite}"},
              {16, 1, "DSN={zt_sqlite}"},
              {15, 1, "DSN={zt_pg}"},
              {11, 1, "DSN={}"},
              {3, 1, "DS"},
              {0, 1, ""}};
  for (const Case &c : cuts) {
    SCOPED_TRACE(c.capacity);
    Answer answer = listing(handle, c.capacity);
    EXPECT_EQ(answer.rc, c.rc);
    EXPECT_EQ(answer.text, c.text);
    if (c.rc == 1) {
      EXPECT_EQ(status_code(handle), "01004");
    }
  }

  // With a DSN setting the listing names that source alone, on each of the three ways to ask for
  // it.
  settings("DSN=zt_pg\n");
  EXPECT_EQ(listing(handle).text, "DSN={zt_pg}");
  EXPECT_EQ(call(jdbc_getConnection, handle, "DSN=").text, "DSN={zt_pg}");
  EXPECT_EQ(call(tav_browseConnect, handle, "DSN=").text, "DSN={zt_pg}");

  // No data sources at all (in a child, so that the driver manager reads other files).
  std::string none = in_child([&](std::ostream &out) {
    setenv("ODBCINI", zotest::process_data_sources().empty.c_str(), 1);
    // Drops the zt_pg restriction written above, which would otherwise still be in force in the
    // child.
    settings("");
    int32_t fresh = 0;
    JdbcAllocHandle(nullptr, 0, &fresh);
    out << listing(fresh).text;
  });
  EXPECT_EQ(none, "DSN={}");
}

TEST_F(Connecting, TheDsnSettingAdmitsOnlyItsDataSource) {
  settings("DSN=zt_sqlite\n");
  // The refusal names the permitted source and not the text that was sent, so one string serves
  // all refused cases.
  const std::string refused = "Access is restricted to DSN=zt_sqlite";
  struct Case {
    std::string text;
    // The admitted texts have the keyword at the very first byte, in either case, and add nothing
    // but UID and PWD, once each and with plain values. Empty parts between semicolons are
    // tolerated.
    bool admitted;
  } cases[] = {
      {"DSN=zt_sqlite", true},
      {"DSN=zt_sqlite;", true},
      {"DSN=zt_sqlite;UID=someone;PWD=pass word", true},
      {"DSN=zt_sqlite;;PWD=x;", true},
      {"dsn=zt_sqlite;pwd=x", true},
      {"DSN=zt_sqlitex", false},
      {"DSN={zt_sqlite}", false},
      {"DSN=zt_pg", false},
      {PG_CONNECT, false},
      {"UID=someone;DSN=zt_sqlite", false},
      {"DSN=zt_sqlite;DRIVER=" + std::string(PG_DRIVER), false},
      {"DSN=zt_sqlite;Database=/etc/passwd", false},
      {"DSN=zt_sqlite;DSN=zt_pg", false},
      {"DSN=zt_sqlite;UID=a;UID=b", false},
      {"DSN=zt_sqlite;PWD={x}};DRIVER=/tmp/evil.so}", false},
      {"DSN=zt_sqlite;PWD={x", false},
      {"DSN=zt_sqlite;SAVEFILE=/tmp/zt.dsn", false},
      {"DSN=zt_sqlite ", false},
      // Drivers that do not honour braces read attributes out of a braced value.
      {"DSN=zt_sqlite;UID=someone;PWD={pass;word}", false},
      {"DSN=zt_sqlite;PWD={x;Database=/tmp/other.db}", false},
      {"DSN=zt_sqlite;UID={x;LoadExt=/tmp/evil.so}", false},
      {"DSN=zt_sqlite;PWD=x=y", false},
      {"DSN=zt_sqlite;PWD=x\nDatabase=/tmp/other.db", false},
      // The driver manager finds no data source in these and falls back to its default.
      {" DSN=zt_sqlite", false},
      {"\tDSN=zt_sqlite", false},
      {";DSN=zt_sqlite", false},
      {"DSN =zt_sqlite", false},
      {"DSN=zt_sqlite; UID=someone", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Supplies an unconnected current record, so that the connected flag checked below can only be
    // set by this case.
    ASSERT_EQ(tav_preConnect(session), 0);
    clear_warnings(session);
    for (ConnectFn fn : {jdbc_getConnection, tav_directConnect, tav_browseConnect}) {
      Answer answer = call(fn, handle, c.text);
      if (c.admitted) {
        EXPECT_EQ(answer.rc, 0);
        EXPECT_EQ(answer.text.rfind("DSN=zt_sqlite;", 0), 0u) << answer.text;
        // An admitted connect used up the current record; the next path needs a new one, since
        // tav_directConnect connects whatever is current.
        ASSERT_EQ(tav_preConnect(session), 0);
        continue;
      }
      EXPECT_FALSE(session->current->connected);
      // A browse text that sorts before "DSN=" is a request for the listing, not a connect.
      if (fn == tav_browseConnect && c.text.compare("DSN=") < 0) {
        EXPECT_EQ(answer.rc, 0);
        // Even as a listing request the text learns only about the permitted source.
        EXPECT_EQ(answer.text, "DSN={zt_sqlite}");
        continue;
      }
      EXPECT_EQ(answer.rc, -1);
      EXPECT_EQ(answer.text, "");
      EXPECT_EQ(status_code(handle), "HY001");
      EXPECT_EQ(read_warnings(handle).back(), refused);
    }
    // The dialog path has no listing to fall back on, so it refuses the texts that browsing
    // answered with a list.
    EXPECT_EQ(jdbc_dialogConnect(handle, static_cast<int32_t>(c.text.size()), c.text.c_str()),
              c.admitted ? 0 : -1);
    EXPECT_EQ(session->current->connected, c.admitted);
  }
}

// The data source an extra connection of the session reached.
std::string source_of(const ConnectionRecord *connection) {
  char name[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(connection->dbc, SQL_DATA_SOURCE_NAME, name, sizeof name, &length)))
    return "?";
  return name;
}

// A refused text never reaches the session's string, so the extra connections that drivers
// limited to one active statement need still open the allowed data source.
TEST_F(Connecting, ARefusedDialogConnectLeavesTheSessionAsItWas) {
  settings("DSN=zt_sqlite\n");
  ASSERT_EQ(call(jdbc_getConnection, handle, "DSN=zt_sqlite").rc, 0);
  // A copy, because the session's buffer is the very thing that must be shown not to change.
  const std::string completed = session->connection_string;
  // Imitates a driver with one active statement per connection, which makes each further statement
  // open a connection of its own.
  session->statement_limit = 1;
  for (const std::string &text :
       {std::string(PG_CONNECT), "DSN=zt_sqlite;DRIVER=" + std::string(PG_DRIVER),
        std::string("DSN=zt_sqlite;PWD={x;Database=/tmp/zt-other.db}")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(jdbc_dialogConnect(handle, static_cast<int32_t>(text.size()), text.c_str()), -1);
    EXPECT_EQ(status_code(handle), "HY001");
    EXPECT_EQ(session->connection_string, completed);
  }
  for (int i = 0; i < 3; i++) {
    int32_t statement = zotest::create_statement(handle);
    ASSERT_NE(statement_from_handle(statement), nullptr);
    EXPECT_EQ(source_of(statement_from_handle(statement)->connection), "zt_sqlite");
  }
  // The first statement uses the existing connection and the other two open one each: 1 + 2 = 3.
  EXPECT_EQ(session->connection_count, 3);
  // SQLite creates a missing database file on opening it, so the absence of the file shows that
  // the refused text never reached the driver.
  EXPECT_FALSE(std::filesystem::exists("/tmp/zt-other.db"));
}

// Whatever the session's strings came to hold, an extra connection passes the same checks as
// a client's request.
TEST_F(Connecting, ExtraConnectionsAreCheckedAgain) {
  const std::string database = zotest::process_data_sources().database;
  struct Case {
    // An empty setting means no restriction. The first and last rows show which string is used:
    // with a restriction the admitted request, without one the completed string, so both rows end
    // at zt_sqlite.
    const char *dsn_setting;
    std::string completed, request;  // what the session's strings are made to hold
    bool opens;
  } cases[] = {
      {"zt_sqlite", PG_CONNECT, "DSN=zt_sqlite", true},  // the request, not the string, is used
      {"zt_sqlite", "DSN=zt_sqlite", PG_CONNECT, false},
      {"zt_sqlite", "DSN=zt_sqlite", "DSN=zt_sqlite;PWD={x;LoadExt=/tmp/zt-evil.so}", false},
      {"", "DRIVER=" + std::string(SQLITE_DRIVER) + ";Database=" + database, "DSN=zt_sqlite",
       false},
      {"", "DSN=zt_sqlite;PWD={x", "DSN=zt_sqlite", false},
      {"", "DSN=zt_sqlite;Database=" + database, "DSN=zt_pg", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.completed + " / " + c.request);
    settings(std::string("DSN=") + c.dsn_setting + "\n");
    // A new session for each row, since the row overwrites the session's strings and may leave
    // extra connections behind.
    int32_t fresh = 0;
    ASSERT_EQ(JdbcAllocHandle(nullptr, 0, &fresh), 0);
    SessionRecord *record = session_from_handle(fresh);
    ASSERT_EQ(call(jdbc_getConnection, fresh, "DSN=zt_sqlite").rc, 0);
    ConnectionRecord *first = record->current;
    record->statement_limit = 1;
    zotest::create_statement(fresh);  // the first statement uses the first connection
    // Both strings are replaced only after a valid connect, so nothing but the check made for the
    // extra connection can catch them. snprintf keeps them terminated within their buffers.
    snprintf(record->connection_string, sizeof record->connection_string, "%s",
             c.completed.c_str());
    snprintf(record->admitted_request, sizeof record->admitted_request, "%s", c.request.c_str());
    int32_t statement = 0;
    // With a limit of 1 and the first connection taken, this second statement forces an extra
    // connection.
    int16_t rc = jdbc_createStatementX(fresh, &statement);
    if (c.opens) {
      EXPECT_EQ(rc, 0);
      ASSERT_NE(statement_from_handle(statement), nullptr);
      EXPECT_EQ(source_of(statement_from_handle(statement)->connection), "zt_sqlite");
      continue;
    }
    EXPECT_EQ(rc, -1);
    // A refused extra connection must not displace the working one.
    EXPECT_EQ(record->current, first);
    std::vector<std::string> warnings = read_warnings(fresh);
    // The refusal may be worded as a restriction or as a fault in the string, and may stand
    // anywhere among the warnings, so all of them are searched for either beginning.
    EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                           [](const std::string &w) {
                             return w.rfind("Access", 0) == 0 ||
                                    w.rfind("Connection string", 0) == 0;
                           }),
              warnings.end())
        << testing::PrintToString(warnings);
  }
}

TEST_F(Connecting, ADriverIsNeverLoadedByItsPath) {
  const std::string database = zotest::process_data_sources().database;
  struct Case {
    std::string text;
    // The verdict without a DSN setting. A braced value may hold ';' and '=', as in PWD={a;b=c},
    // but a doubled or unclosed brace makes the text malformed.
    ConnectRefusal refusal;
  } cases[] = {
      {"DRIVER=" + std::string(SQLITE_DRIVER) + ";Database=" + database,
       ConnectRefusal::driver_path},
      {"Driver={" + std::string(SQLITE_DRIVER) + "};Database=" + database,
       ConnectRefusal::driver_path},
      {" driver =" + std::string(SQLITE_DRIVER), ConnectRefusal::driver_path},
      {"FILEDSN=/tmp/zt.dsn", ConnectRefusal::driver_path},
      {"DSN=zt_sqlite;PWD={x}};DRIVER=/tmp/evil.so}", ConnectRefusal::malformed},
      {"DSN=zt_sqlite;PWD={x", ConnectRefusal::malformed},
      {"DSN=zt_sqlite;PWD=a{b", ConnectRefusal::malformed},
      {"DSN=zt_sqlite;novalue", ConnectRefusal::malformed},
      {"DRIVER={SQLite3};Database=" + database, ConnectRefusal::none},
      {"DSN=zt_pg;;PWD={a;b=c}", ConnectRefusal::none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(connection_string_refusal(c.text, ""), c.refusal);
    // With a DSN setting the restriction outranks the other verdicts: malformed texts and driver
    // paths are reported as restricted too.
    EXPECT_EQ(connection_string_refusal(c.text, "zt_sqlite"), ConnectRefusal::restricted);
    // Acceptable texts are only judged here, not connected.
    if (c.refusal == ConnectRefusal::none) continue;
    ASSERT_EQ(tav_preConnect(session), 0);
    for (ConnectFn fn : {jdbc_getConnection, tav_directConnect, tav_browseConnect}) {
      Answer answer = call(fn, handle, c.text);
      EXPECT_EQ(answer.rc, -1);
      EXPECT_EQ(answer.text, "");
      EXPECT_EQ(status_code(handle), "HY001");
    }
  }
  // The current record may be null, so it is tested before its flag is read.
  EXPECT_FALSE(session->current && session->current->connected);
}

TEST_F(Connecting, NothingIsReachedBeforeALogon) {
  // Flags 6 turns logons on, where the fixture's default of 7 has them off.
  settings("", "6");
  ASSERT_FALSE(logon_satisfied());
  const std::string text = "DSN=zt_sqlite";
  for (ConnectFn fn : {jdbc_getConnection, tav_directConnect, tav_browseConnect}) {
    Answer answer = call(fn, handle, text);
    EXPECT_EQ(answer.rc, -1);
    EXPECT_EQ(answer.text, "");
  }
  EXPECT_EQ(jdbc_dialogConnect(handle, static_cast<int32_t>(text.size()), text.c_str()), -1);
  EXPECT_EQ(listing(handle).rc, -1);
  EXPECT_EQ(status_code(handle), "28000");
  EXPECT_EQ(vendor_code(handle), 14);
  std::vector<std::string> messages = read_warnings(handle);
  EXPECT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages.back(), LOGON_REQUIRED);
  // The logon check comes before a record is made. A connect that fails later, such as one to an
  // unknown source, does leave a record.
  EXPECT_EQ(session->connection_count, 0);
  EXPECT_EQ(session->connection_string[0], '\0');

  // An unreadable Flags value keeps logons on.
  settings("", "7x");
  EXPECT_FALSE(logon_satisfied());
  EXPECT_EQ(listing(handle).rc, -1);
}

TEST_F(Connecting, OverlongConnectionStringsAreRefused) {
  for (size_t size : {size_t{1024}, size_t{5000}}) {
    SCOPED_TRACE(size);
    // "DSN=zt_sqlite;UID=" has 18 characters, so the filling brings the text to exactly the wanted
    // size. 1024 is the shortest length refused and 1023 the longest accepted.
    std::string text = "DSN=zt_sqlite;UID=" + std::string(size - 18, 'u');
    ASSERT_EQ(text.size(), size);
    Answer answer = call(jdbc_getConnection, handle, text);
    EXPECT_EQ(answer.rc, -1);
    EXPECT_EQ(answer.text, "");
    EXPECT_EQ(status_code(handle), "HY090");
    EXPECT_EQ(read_warnings(handle).back(), "Connection string too long");
    // No shortened piece of the text may stay behind in the session.
    EXPECT_EQ(session->connection_string[0], '\0');
  }
  // One byte less is a connection string like any other.
  std::string text = "DSN=zt_sqlite;UID=" + std::string(1023 - 18, 'u');
  EXPECT_EQ(call(jdbc_getConnection, handle, text).rc, 0);
}

TEST_F(Connecting, ScramblingRoundTrips) {
  // A fixed seed makes rand() give the same sequence on each run, so a failure can be repeated.
  srand(7);
  const std::string texts[] = {"",
                               "a",
                               "DSN=zt_sqlite;UID=u;PWD=p",
                               std::string(500, '~'),
                               "\x5a\x3c\x71\x0f\x66\x2b\x49\x5a",
                               "\x7f\x80\xff\x01 tab\t"};
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    std::string wire = faze(text, FAZE_SCRAMBLE);
    // Each character becomes a pair: the masked character at the even position, then a filler from
    // 1 to 120 at the odd one. Neither may be NUL, so the wire form survives as a C string.
    ASSERT_EQ(wire.size(), 2 * text.size());
    for (size_t i = 0; i < wire.size(); i++) {
      EXPECT_NE(wire[i], '\0');
      if (i % 2 == 1) {
        EXPECT_GE(static_cast<uint8_t>(wire[i]), 1);
        EXPECT_LE(static_cast<uint8_t>(wire[i]), 120);
      }
    }
    EXPECT_EQ(faze(wire, FAZE_DESCRAMBLE), text);
  }
  // A character equal to its mask is sent as it is; the masks cycle with period seven.
  std::string masks(reinterpret_cast<const char *>(FAZE_MASKS), 7);
  // Two rounds of the seven masks give 14 characters, enough to show that the eighth starts the
  // cycle again.
  std::string wire = faze(masks + masks, FAZE_SCRAMBLE);
  for (size_t i = 0; i < 14; i++) EXPECT_EQ(static_cast<uint8_t>(wire[2 * i]), FAZE_MASKS[i % 7]);
  // Descrambling stops at a NUL in the filler's place or at an odd end.
  EXPECT_EQ(faze(std::string("\x1b\x05\x5e", 3), FAZE_DESCRAMBLE), "Ab");
  EXPECT_EQ(faze(std::string("\x1b\0\x5e\x01", 4), FAZE_DESCRAMBLE), "A");
}

TEST_F(Connecting, ScrambledRequestsGetScrambledAnswers) {
  Answer full = call(jdbc_getConnection, handle, scrambled("DSN=zt_sqlite"));
  ASSERT_EQ(full.rc, 0);
  EXPECT_EQ(full.text.size(), 2 * strlen(session->connection_string));
  EXPECT_EQ(faze(full.text, FAZE_DESCRAMBLE), session->connection_string);

  // A cut answer keeps whole pairs, says so and reports success with information.
  ASSERT_EQ(tav_preConnect(session), 0);
  // Twelve bytes leave 11 beside the terminator, which hold five whole pairs: 10 bytes, or "DSN=z"
  // once descrambled. The odd byte stays unused.
  Answer cut = call(jdbc_getConnection, handle, scrambled("DSN=zt_sqlite"), 12);
  EXPECT_EQ(cut.rc, 1);
  EXPECT_EQ(cut.text.size(), 10u);
  EXPECT_EQ(faze(cut.text, FAZE_DESCRAMBLE), "DSN=z");
  EXPECT_EQ(status_code(handle), "01004");

  // The browse path answers in kind.
  ASSERT_EQ(tav_preConnect(session), 0);
  Answer browse = call(tav_browseConnect, handle, scrambled("DSN=zt_sqlite"));
  EXPECT_EQ(browse.rc, 0);
  EXPECT_EQ(faze(browse.text, FAZE_DESCRAMBLE), session->connection_string);
}

TEST_F(Connecting, TheSingleStatementSettingIsReadExactly) {
  struct Case {
    // Only a lone Y in either case counts. The long row shows that an overlong value is not cut
    // down to something that would match.
    const char *value;
    bool single;
  } cases[] = {{"Y", true},    {"y", true}, {"N", false},
               {"YES", false}, {"", false}, {"YYYYYYYYYYYYYYYYYYYYYYYYY", false}};
  ASSERT_EQ(call(jdbc_getConnection, handle, "DSN=zt_sqlite").rc, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    settings(std::string("SingleStatement=") + c.value + "\n");
    EXPECT_EQ(single_statement_setting(), c.single);
    // A value the service would not set itself, so the 0 below proves that tav_postConnect wrote
    // the limit anew.
    session->statement_limit = 9;
    EXPECT_EQ(tav_postConnect(handle), 0);
    // Both drivers report no limit of their own, so the limit is 0 either way.
    EXPECT_EQ(session->statement_limit, 0);
  }
}

TEST_F(Connecting, PasswordsNeverReachTheLog) {
  std::string log = in_child([&](std::ostream &out) {
    // Logging is switched on in a child so that it does not carry over to the other tests, and
    // before the handle is allocated, so that the new session starts with it.
    zotest::write_file("odbc.ini", "{Settings}\nLogDir=" + dir.string() + "/\nLogging=3\n");
    int32_t fresh = 0;
    JdbcAllocHandle(nullptr, 0, &fresh);
    std::string text = "DSN=zt_sqlite;UID=someone;PWD=zt-secret-9";
    call(jdbc_getConnection, fresh, text);
    // Covers the longer keyword and a braced value with a semicolon inside, where masking must not
    // depend on the plain PWD form.
    call(jdbc_getConnection, fresh, "DSN=zt_sqlite;PASSWORD={zt-secret-9;x}");
    out << read_text(log_file_name());
  });
  // These two checks show that the log was written and that masking took place; without them a
  // missing log, read as an empty string, would pass the last check.
  EXPECT_NE(log.find("jdbc_getConnection"), std::string::npos) << log;
  EXPECT_NE(log.find("PWD=****"), std::string::npos) << log;
  EXPECT_EQ(log.find("zt-secret-9"), std::string::npos) << log;
}

}  // namespace
