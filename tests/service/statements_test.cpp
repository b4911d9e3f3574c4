// tests/service/statements_test.cpp — statements, execution, batches, more results, cursor
// names, native SQL, pooling, extra connections and transactions, against the real driver
// manager with SQLite and PostgreSQL.
//
// The service functions are called in-process after a session has connected through the
// connect functions. Each test works in a folder of its own with its own "zotavserver.ini"
// (logons switched off) and ODBC files (through ODBCSYSINI/ODBCINI); tables carry the process
// number so that test programs may run side by side on one PostgreSQL database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "logging.h"
#include "service.h"
#include "service_fixture.h"
#include "service_functions.h"

namespace {

using zotest::execute;
using zotest::has_warning;
using zotest::PG_CONNECT;
using zotest::read_warnings;
using zotest::SQLITE_CONNECT;
using zotest::status_code;
using zotest::update;

// The creation of a statement reports this when the extra connection it needs cannot be opened.
// The space on each side of the line break belongs to the text, so the literal has to follow the
// service character for character.
constexpr char OPEN_FAILED[] =
    "[TAV] Failed to open new connection in support of \n multiple concurrent statements "
    "(tav_allocate_statement)";

std::string table(const char *base) { return zotest::process_name(base); }

// A record of a batch text: the length in 7 hexadecimal digits, then the text.
std::string batch_record(const std::string &sql) {
  // Seven digits and the NUL fit easily. The reader expects exactly seven, and "%07zx" pads but
  // does not cut, so a text of 0x10000000 characters or more would shift the record. "select 1"
  // has 8 characters and gives "0000008select 1".
  char field[16];
  snprintf(field, sizeof field, "%07zx", sql.size());
  return field + sql;
}

// The return code is that of the whole call. The fate of each statement stands in the response as
// a row count or -1 followed by '|', so a batch with failing statements can still have rc 0.
struct BatchOutcome {
  int16_t rc;
  std::string response;
};

// Runs a batch with a response buffer of `capacity` bytes. The length goes in as the capacity and
// comes back as the length of the text, which must leave one byte for the NUL. A capacity of 0
// passes a null buffer, while the vector still holds one byte so that building the string from it
// stays valid.
BatchOutcome run_batch(int32_t statement, const std::string &text, int32_t capacity = 256) {
  std::vector<char> out(static_cast<size_t>(std::max(capacity, 1)), '#');
  int32_t length = capacity;
  int16_t rc = jdbc_executeBatch(statement, static_cast<int32_t>(text.size()), text.data(), &length,
                                 capacity > 0 ? out.data() : nullptr);
  EXPECT_GE(length, 0);
  EXPECT_LE(length, std::max(capacity - 1, 0));
  return BatchOutcome{rc, std::string(out.data(), static_cast<size_t>(length))};
}

// The first column of the first row of a query, read straight through ODBC on `dbc`.
std::string query_one(SQLHDBC dbc, const std::string &sql) {
  // Uses a statement handle of its own, so no service statement or description is touched. It runs
  // on the caller's connection and therefore also sees that connection's uncommitted rows. "?"
  // stands for a failure at some step and differs from "NULL", which is a real null value.
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return "?";
  std::string value = "?";
  if (SQL_SUCCEEDED(SQLExecDirect(
          stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS)) &&
      SQL_SUCCEEDED(SQLFetch(stmt))) {
    char cell[256] = {};
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, cell, sizeof cell, &indicator)))
      value = indicator == SQL_NULL_DATA ? "NULL" : cell;
  }
  // Freeing the handle also closes its cursor, so the helper leaves nothing open on a connection
  // the test goes on using.
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return value;
}

SQLULEN connection_attribute(const ConnectionRecord *connection, SQLINTEGER attribute) {
  // The start value is neither of the autocommit values. SQL_AUTOCOMMIT_OFF is 0, so starting from
  // 0 would let an attribute that was not written pass for the expected one.
  SQLULEN value = 12345;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(connection->dbc, attribute, &value, 0, nullptr)));
  return value;
}

// The base of the fixtures here. `case_dir` is a member, so it exists before SetUp writes the
// settings and lasts until TearDown has run. Tests call open_session first, then create on its
// handle, then make_table on the statement.
class Statements : public testing::Test {
 protected:
  void SetUp() override {
    zotest::process_data_sources();
    settings("");
  }
  void TearDown() override {
    // The conversation's end rolls back what a test left open, so its tables can be dropped.
    tav_end_conversation(nullptr);
    if (!tables.empty()) {
      // The handles of the test ended with its conversation, so the clean-up needs a session of
      // its own. It connects to PostgreSQL whatever backend the test used, because make_table
      // records names for that one alone.
      int32_t cleaner = open_session(PG_CONNECT);
      int32_t statement = create(cleaner);
      // The result is ignored, so a table that cannot be dropped does not keep the others from
      // being dropped.
      for (const std::string &name : tables) execute(statement, "drop table if exists " + name);
      tav_end_conversation(nullptr);
    }
  }

  // Logons are off (Flags 7); `extra` adds lines to the settings.
  void settings(const std::string &extra) { zotest::write_service_settings(extra); }

  // With an empty connect text the handle comes back allocated but unconnected, which
  // NothingRunsWithoutAnOpenConnection relies on. Otherwise it connects and accepts 1 as well as
  // 0, since a driver may connect and still have something to say. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  int32_t open_session(const std::string &connect_text = "", int16_t unicode = 0) {
    int32_t handle = 0;
    EXPECT_EQ(JdbcAllocHandle(nullptr, unicode, &handle), 0);
    if (connect_text.empty()) return handle;
    char out[1024];
    int32_t length = sizeof out;
    int16_t rc = jdbc_getConnection(handle, static_cast<int32_t>(connect_text.size()),
                                    connect_text.c_str(), &length, out);
    EXPECT_TRUE(rc == 0 || rc == 1)
        << connect_text << ": " << testing::PrintToString(read_warnings(handle));
    return handle;
  }

  int32_t create(int32_t session) { return zotest::create_statement(session); }

  // A table of this process that TearDown drops on PostgreSQL.
  std::string make_table(int32_t statement, const char *base, bool pg) {
    std::string name = table(base);
    // The name is recorded before the table is created, so TearDown also deals with it when a
    // later step fails.
    if (pg) tables.insert(name);
    // Process numbers come round again, so a table left by an earlier run may bear the same name
    // and would make the create fail.
    execute(statement, "drop table if exists " + name);
    int32_t count = 0;
    EXPECT_EQ(update(statement, "create table " + name + " (id integer, name varchar(20))", &count),
              0);
    return name;
  }

  zotest::CaseDir case_dir;
  // A reference into `case_dir`. Members are initialised in the order of their declaration, so
  // this one has to stay below it.
  const std::filesystem::path &dir = case_dir.dir;
  std::set<std::string> tables;
};

using zotest::Backend;
using zotest::BACKENDS;

// Each TEST_P of this suite runs once for each entry of BACKENDS. GetParam() gives the connect
// text and the `pg` flag that separates what the two drivers do differently.
class OnBoth : public Statements, public testing::WithParamInterface<Backend> {};

INSTANTIATE_TEST_SUITE_P(Drivers, OnBoth, testing::ValuesIn(BACKENDS), zotest::backend_name);

// ---------------------------------------------------------------------------------------------
// Creating, executing, updating

TEST_P(OnBoth, UpdatesReportTheirRowCounts) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = create(session);
  std::string t = make_table(statement, "zt_counts", GetParam().pg);
  // The cases run in order on one table and build on each other: three rows go in, ids 2 and 3 are
  // renamed, id 2 is deleted, and the last delete finds the two that remain. Moving a case changes
  // the counts after it.
  struct Case {
    std::string sql;
    int32_t count;
  } cases[] = {
      {"insert into " + t + " values (1, 'a'), (2, 'b'), (3, 'c')", 3},
      {"update " + t + " set name = 'x' where id > 1", 2},
      {"update " + t + " set name = 'y' where id > 100", 0},  // no rows: no data, count 0
      {"select * from " + t, -1},                             // a result set, not a count
      {"delete from " + t + " where id = 2", 1},
      {"delete from " + t, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    // No case expects 99, so a count that the call leaves unwritten shows up as a failure.
    int32_t count = 99;
    EXPECT_EQ(update(statement, c.sql, &count), 0)
        << testing::PrintToString(read_warnings(session));
    EXPECT_EQ(count, c.count);
  }
}

TEST_P(OnBoth, QueriesRunAgainOnTheSameStatementWithoutReadingTheResult) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = create(session);
  // The test looks into the service's own record, because the state of the column description
  // cannot be seen through the numeric handle.
  StatementRecord *record = statement_from_handle(statement);
  ASSERT_NE(record, nullptr);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(execute(statement, "select 1, 'two'"), 0)
        << testing::PrintToString(read_warnings(session));
    // An execution leaves the columns undescribed; this call fills them in. Fetching one row
    // afterwards leaves the cursor open, and that is the state the next round's execution has to
    // cope with.
    ASSERT_EQ(tav_setupResultSet(record), 0);
    EXPECT_EQ(record->columns.column_count, 2);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(record->stmt)));
  }
  // A rerun closes the cursor without complaint and leaves no stale description behind.
  ASSERT_EQ(execute(statement, "select 1"), 0);
  // -1 means that no description has been made. 0 is a different answer: a described result
  // without columns, as an update gives.
  EXPECT_EQ(record->columns.column_count, -1);
  EXPECT_EQ(read_warnings(session), std::vector<std::string>{});
}

TEST_P(OnBoth, AFailingExecutionIsReportedAndReadable) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = create(session);
  EXPECT_EQ(execute(statement, "selectx nothing from nowhere"), -1);
  EXPECT_NE(status_code(session), "");
  EXPECT_FALSE(read_warnings(session).empty());
  // A text cut by a NUL runs as the part before it.
  std::string sql("select 7\0garbage", 16);
  // The 16 characters are the 8 of "select 7", the NUL and the 7 of "garbage". Had the part after
  // the NUL been passed on, the statement would not have parsed.
  EXPECT_EQ(execute(statement, sql), 0);
  EXPECT_EQ(query_one(statement_from_handle(statement)->connection->dbc, "select 7"), "7");
  // An absent text is the driver manager's "invalid use of null pointer", never read.
  EXPECT_EQ(jdbc_executeQueryX(statement, 0, nullptr), -1);
  EXPECT_EQ(status_code(session), "HY009");
  // Starts at 5 so that the 0 below proves that a refused update resets the count instead of
  // leaving the caller's old value.
  int32_t count = 5;
  EXPECT_EQ(jdbc_executeUpdateX(statement, 0, nullptr, &count), -1);
  EXPECT_EQ(count, 0);
}

// Traces go to a file in the test's folder and are searched afterwards. The checks go both ways:
// the calls and the harmless text must be there, and the values after PWD=, PASSWORD= and the
// password clauses must not.
TEST_F(Statements, TheConnectionLogTracesExecutionsWithoutPasswords) {
  // The tracing settings have to be in place before open_session, so that the session and what
  // follows it are traced.
  zotest::write_file("odbc.ini", "{Settings}\nLogDir=" + dir.string() + "\nLogging=3\n");
  int32_t session = open_session(SQLITE_CONNECT);
  int32_t statement = create(session);
  ASSERT_EQ(execute(statement, "select 'PWD=hunter2;' as x"), 0);
  int32_t count = 0;
  // The value in braces takes the other form a connect string allows, and the update entry is used
  // so that both ways of executing are covered.
  ASSERT_EQ(update(statement, "select 1 where 'PASSWORD={sesame}' <> ''", &count), 0);
  // SQL that sets a password (SQLite refuses it, but it is traced on entry): the literal is
  // masked, quotes in it included.
  const char *setting[] = {"select 'x' as password , 'opensesame' as y",
                           "create user zt_nobody password 'tr0ub''4dor'",
                           "alter user zt_nobody identified by \"k3yst0ne\""};
  // The results are ignored on purpose. The first text is valid and the other two fail in SQLite,
  // but the trace of the call is what counts here.
  for (const char *sql : setting) execute(statement, sql);
  // The level is shared by the whole process and would outlast this test, so it goes back to 0
  // before later tests run.
  logging = 0;
  std::ifstream in(dir / ("zotavserver.log_" + std::to_string(getpid())));
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text up to "PWD=" has to survive, which shows that the value alone is masked and the
  // statement is not dropped from the trace.
  EXPECT_NE(
      log.find("jdbc_executeQueryX(hStmt: " + std::to_string(statement) + ",sql: select 'PWD="),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("-jdbc_executeQueryX()=0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("jdbc_executeUpdateX(hStmt: "), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(log.find("{sesame}"), std::string::npos) << log;
  EXPECT_NE(log.find("opensesame"), std::string::npos) << log;  // not after the keyword: kept
  // The doubled quote in 'tr0ub''4dor' stands for one quote inside the literal. A mask that
  // stopped at the first closing quote would hide "tr0ub" and leave "4dor" in the log, so both
  // halves are looked for.
  EXPECT_EQ(log.find("4dor"), std::string::npos) << log;
  EXPECT_EQ(log.find("tr0ub"), std::string::npos) << log;
  EXPECT_EQ(log.find("k3yst0ne"), std::string::npos) << log;
  EXPECT_NE(log.find("identified by ****"), std::string::npos) << log;
}

TEST_F(Statements, NothingRunsWithoutAnOpenConnection) {
  int32_t session = open_session();
  // Starts at 77 so that the 0 below shows that a failed creation clears the handle it was to
  // return.
  int32_t statement = 77;
  EXPECT_EQ(jdbc_createStatementX(session, &statement), -1);
  EXPECT_EQ(statement, 0);
  EXPECT_EQ(status_code(session), "08003");
  EXPECT_EQ(jdbc_commit(session), -1);
  EXPECT_EQ(jdbc_rollback(session), -1);
  char out[64];
  int32_t length = sizeof out;
  EXPECT_EQ(Jsql_native_sql(session, 8, "select 1", &length, out), -1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(status_code(session), "08003");
  // After jdbc_close the statements are gone and no new one can be made.
  ASSERT_EQ(jdbc_close(session), 0);
  int32_t connected = open_session(SQLITE_CONNECT);
  int32_t live = create(connected);
  ASSERT_EQ(jdbc_close(connected), 0);
  // The two answers after a close differ. The statement's handle is dead and gives -2, while the
  // session's handle is still valid, so creating a statement on it fails with -1 and the state
  // 08003.
  EXPECT_EQ(execute(live, "select 1"), -2);
  EXPECT_EQ(jdbc_createStatementX(connected, &statement), -1);
  EXPECT_EQ(status_code(connected), "08003");
}

// Checks that a wrong handle gives -2, apart from the -1 of a call that was made and failed.
// `closed` is closed before `live` is created, so a service that gave the same value out again
// would be caught: the old handle would work.
TEST_F(Statements, ValuesThatNameNoActiveStatementGiveInvalidHandle) {
  int32_t session = open_session(SQLITE_CONNECT);
  int32_t closed = create(session);
  ASSERT_EQ(jdbc_closeStatementX(closed), 0);
  int32_t live = create(session);
  // Lambdas without captures convert to plain function pointers, so functions with different
  // parameters fit in one table. Each lambda supplies valid other arguments, which leaves the
  // handle as the sole reason for a refusal.
  struct Call {
    const char *name;
    int16_t (*call)(int32_t value);
  } calls[] = {
      {"executeQuery", [](int32_t v) { return jdbc_executeQueryX(v, 8, "select 1"); }},
      {"executeUpdate",
       [](int32_t v) {
         int32_t n = 0;
         return jdbc_executeUpdateX(v, 8, "select 1", &n);
       }},
      {"executeBatch",
       [](int32_t v) {
         char o[8];
         int32_t n = sizeof o;
         return jdbc_executeBatch(v, 15, "0000008select 1", &n, o);
       }},
      {"getMoreResults",
       [](int32_t v) {
         int16_t b = 0;
         return jdbc_getMoreResults(v, &b);
       }},
      {"setCursorName", [](int32_t v) { return Jsql_set_cursor_name(v, 2, "C1"); }},
      {"getCursorName",
       [](int32_t v) {
         char o[8];
         int32_t n = sizeof o;
         return Jsql_get_cursor_name(v, &n, o);
       }},
      {"cancel", [](int32_t v) { return jdbc_cancel(v); }},
      {"closeStatement", [](int32_t v) { return jdbc_closeStatementX(v); }},
  };
  // A session's value is no statement, and a closed statement's value is dead.
  for (int32_t value : {0, -1, 1, HANDLE_SENTINEL, session, closed})
    for (const Call &c : calls) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(value));
      EXPECT_EQ(c.call(value), -2);
    }
  struct SessionCall {
    const char *name;
    int16_t (*call)(int32_t value);
  } session_calls[] = {
      {"createStatement",
       [](int32_t v) {
         int32_t h = 0;
         return jdbc_createStatementX(v, &h);
       }},
      {"commit", [](int32_t v) { return jdbc_commit(v); }},
      {"rollback", [](int32_t v) { return jdbc_rollback(v); }},
      {"nativeSql",
       [](int32_t v) {
         char o[8];
         int32_t n = sizeof o;
         return Jsql_native_sql(v, 8, "select 1", &n, o);
       }},
  };
  // The same check the other way round: a statement's handle is no session, even while that
  // statement is live.
  for (int32_t value : {0, -1, HANDLE_SENTINEL, live, closed})
    for (const SessionCall &c : session_calls) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(value));
      EXPECT_EQ(c.call(value), -2);
    }
  // None of the refused calls above, cancel and close among them, may have disturbed the one live
  // statement.
  EXPECT_EQ(execute(live, "select 1"), 0);
  EXPECT_EQ(jdbc_cancel(live), 0);
}

// ---------------------------------------------------------------------------------------------
// Batches

TEST_P(OnBoth, BatchesReportEachStatementAndKeepGoingPastFailures) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = create(session);
  std::string t = make_table(statement, "zt_batch", GetParam().pg);
  std::string one = batch_record("insert into " + t + " values (1, 'a')");
  std::string two = batch_record("insert into " + t + " values (2, 'b'), (3, 'c')");
  std::string bad = batch_record("insert into zt_no_such_table values (1)");
  std::string many = batch_record("update " + t + " set name = 'z'");
  // In the failure in the middle, `one` adds 1 row, `bad` gives -1, `two` adds 2 rows and `many`
  // then touches all 3, hence "1|-1|2|3|". The length "0010000" is hexadecimal for 65536, far more
  // than the 13 characters that follow. The long text has 8 + 1992 = 2000 characters and is
  // refused, yet the record after it still runs.
  struct Case {
    const char *what;
    std::string text;
    std::string response;
    const char *rows;  // rows of the table afterwards
  } cases[] = {
      {"two records", one + two, "1|2|", "3"},
      {"second fails", one + bad, "1|-1|", "1"},
      {"failure in the middle", one + bad + two + many, "1|-1|2|3|", "3"},
      {"seven zeros end the batch", one + "0000000" + two, "1|", "1"},
      {"a negative length ends it", one + "-000001" + two, "1|", "1"},
      {"text that is no number ends it", "zzzzzzz" + one, "", "0"},
      {"a short tail is ignored", one + "00", "1|", "1"},
      {"a length past the block ends it", one + "0010000" + std::string(13, 'x'), "1|", "1"},
      {"an empty batch", "", "", "0"},
      {"a NUL ends a record's text",
       batch_record("insert into " + t + " values (5, 'e')" + std::string(1, '\0') + "garbage"),
       "1|", "1"},
      {"a 2000-character text fails alone", batch_record("select 1" + std::string(1992, ' ')) + one,
       "-1|1|", "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int32_t count = 0;
    // Empties the table first, so the expected rows of a case depend on that case alone.
    ASSERT_EQ(update(statement, "delete from " + t, &count), 0);
    BatchOutcome outcome = run_batch(statement, c.text);
    EXPECT_EQ(outcome.rc, 0);
    EXPECT_EQ(outcome.response, c.response);
    // The response is what the service claims; this count, read past the service, is what really
    // happened. Together they show that records after the end of a batch were not run.
    EXPECT_EQ(
        query_one(statement_from_handle(statement)->connection->dbc, "select count(*) from " + t),
        c.rows);
  }
}

TEST_P(OnBoth, ABatchKeepsTheDiagnosticsOfEveryFailure) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = create(session);
  std::string t = make_table(statement, "zt_batchdiag", GetParam().pg);
  // Records 1, 3 and 4 fail and record 2 succeeds between them, so a later success or failure that
  // wiped earlier diagnostics would be noticed. The last text has 8 + 2100 = 2108 characters, the
  // number its message must give, and records are counted from 1.
  std::string text = batch_record("insert into zt_missing_one values (1)") +
                     batch_record("insert into " + t + " values (1, 'a')") +
                     batch_record("insert into zt_missing_two values (1)") +
                     batch_record("select 1" + std::string(2100, ' '));
  BatchOutcome outcome = run_batch(statement, text);
  EXPECT_EQ(outcome.response, "-1|1|-1|-1|");
  std::vector<std::string> warnings = read_warnings(session);
  // Searches for a part of each warning, because the words around the table name come from the
  // driver and differ between backends.
  auto mentions = [&](const std::string &part) {
    for (const std::string &w : warnings)
      if (w.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(mentions("zt_missing_one")) << testing::PrintToString(warnings);
  EXPECT_TRUE(mentions("zt_missing_two")) << testing::PrintToString(warnings);
  EXPECT_TRUE(mentions("Statement 4 of the batch has 2108 characters"))
      << testing::PrintToString(warnings);
}

// The service has to check the room before it runs a record, not after: a statement that ran
// without its outcome being reported would leave the caller unaware of a change in the database.
TEST_F(Statements, ABatchStopsBeforeAnOutcomeItCouldNotReport) {
  int32_t session = open_session(SQLITE_CONNECT);
  int32_t statement = create(session);
  std::string t = make_table(statement, "zt_batchroom", false);
  std::string one = batch_record("insert into " + t + " values (1, 'a')");
  // With 16 bytes, each "1|" takes 2. Before the second record 14 bytes are left and it runs;
  // before the third 12 are left and it does not, although "1|" would have fitted, because the
  // outcome is not known beforehand. With 5 bytes even the first record is held back.
  struct Case {
    int32_t capacity;
    std::string response;
    const char *rows;
  } cases[] = {
      {0, "", "0"},          // no room at all: nothing runs
      {5, "", "0"},          // room for an item only if it happens to be short
      {16, "1|1|", "2"},     // room for two worst-case items
      {200, "1|1|1|", "3"},  // everything fits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    int32_t count = 0;
    ASSERT_EQ(update(statement, "delete from " + t, &count), 0);
    BatchOutcome outcome = run_batch(statement, one + one + one, c.capacity);
    EXPECT_EQ(outcome.response, c.response);
    bool complete = c.response == "1|1|1|";
    // A batch that was cut short returns 1 with the state 01004, so the caller can tell it from
    // one that ran to its end. The response alone would not show this.
    EXPECT_EQ(outcome.rc, complete ? 0 : 1);
    EXPECT_EQ(status_code(session), complete ? "" : "01004");
    EXPECT_EQ(
        query_one(statement_from_handle(statement)->connection->dbc, "select count(*) from " + t),
        c.rows);
  }
}

// ---------------------------------------------------------------------------------------------
// More results, cursor names, native SQL, cancel

TEST_F(Statements, MoreResultsStepThroughEachResultWithFreshBuffers) {
  int32_t session = open_session(PG_CONNECT);
  int32_t statement = create(session);
  StatementRecord *record = statement_from_handle(statement);
  ASSERT_NE(record, nullptr);
  std::string t = make_table(statement, "zt_more", true);
  // One execution yields three results in turn: a query with 1 column, a query with 3 columns and
  // an update.
  ASSERT_EQ(execute(statement, "select 1; select 2, 3, 4; update " + t + " set id = 0"), 0);
  ASSERT_EQ(tav_setupResultSet(record), 0);
  EXPECT_EQ(record->columns.column_count, 1);
  // The flag is 0 when the step reached a result set and 1 when it did not. The update and the end
  // of the results both give 1; they differ here in that the update can still be described, with 0
  // columns. Stepping again past the end is harmless and gives the same answer.
  struct Step {
    int16_t flag;
    int16_t columns;  // after a fresh description; -1 past the last result
  } steps[] = {{0, 3}, {1, 0}, {1, -1}, {1, -1}};  // the query, the update, the end, past it
  for (const Step &step : steps) {
    SCOPED_TRACE(step.columns);
    int16_t flag = 9;
    EXPECT_EQ(jdbc_getMoreResults(statement, &flag), 0);
    EXPECT_EQ(flag, step.flag);
    // Were the description kept, the 1 column of the first query would be used to read the 3
    // columns of the second.
    EXPECT_EQ(record->columns.column_count, -1);  // the old description never reads the new result
    if (step.columns < 0) continue;
    ASSERT_EQ(tav_setupResultSet(record), 0);
    EXPECT_EQ(record->columns.column_count, step.columns);
  }
}

TEST_F(Statements, MoreResultsAfterTheOnlyResultSayThereIsNone) {
  int32_t session = open_session(SQLITE_CONNECT);
  int32_t statement = create(session);
  ASSERT_EQ(execute(statement, "select 1"), 0);
  // Starts at 0, the value that would announce another result set, so the 1 below must have been
  // written by the call.
  int16_t flag = 0;
  EXPECT_EQ(jdbc_getMoreResults(statement, &flag), 0);
  EXPECT_EQ(flag, 1);
}

struct CursorName {
  int16_t rc;
  std::string name;
};

// Fetches the cursor name into the first `capacity` bytes of a larger array filled with '#'. The
// byte at `length` must be the NUL and the byte at `capacity` must still be '#', which catches a
// write one past the end. `capacity` has to stay below 160 for that byte to exist. With 0 the call
// gets a null pointer and the name comes back empty.
CursorName cursor_name(int32_t statement, int32_t capacity) {
  char out[160];
  memset(out, '#', sizeof out);
  int32_t length = capacity;
  int16_t rc = Jsql_get_cursor_name(statement, &length, capacity ? out : nullptr);
  EXPECT_GE(length, 0);
  EXPECT_LT(length, std::max(capacity, 1));
  if (capacity > 0) {
    EXPECT_EQ(out[length], '\0');
    EXPECT_EQ(out[capacity], '#');
  }
  return CursorName{rc, std::string(out, static_cast<size_t>(std::max(length, 0)))};
}

TEST_P(OnBoth, CursorNamesAreTextsUpToTheirNulAndComeBackWithinTheBuffer) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = create(session);
  // The name's NUL ends it. The SQLite driver names its cursors itself and refuses new names.
  int16_t set = Jsql_set_cursor_name(statement, 7, std::string("CUR_A1\0", 7).c_str());
  if (GetParam().pg) {
    EXPECT_EQ(set, 0);
  } else {
    EXPECT_EQ(set, -1);
    EXPECT_EQ(status_code(session), "IM001");
  }
  CursorName full = cursor_name(statement, 128);
  ASSERT_EQ(full.rc, 0);
  // SQLite has refused the new name, so what comes back is the name its driver chose, and no fixed
  // text can be expected.
  if (GetParam().pg) {
    EXPECT_EQ(full.name, "CUR_A1");
  }
  // The case with capacity 4 expects the first 3 characters and a truncation, which needs a name
  // of at least 4.
  ASSERT_GE(full.name.size(), 4u);
  // For "CUR_A1" the exact fit is 7 bytes, 6 characters and the NUL. 4 bytes give "CUR" and 1 byte
  // gives an empty name, both with the result 1, as does having no buffer.
  struct Case {
    int32_t capacity;
    std::string name;
    int16_t rc;
  } cases[] = {
      {static_cast<int32_t>(full.name.size()) + 1, full.name, 0},
      {4, full.name.substr(0, 3), 1},
      {1, "", 1},
      {0, "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    CursorName got = cursor_name(statement, c.capacity);
    EXPECT_EQ(got.rc, c.rc);
    EXPECT_EQ(got.name, c.name);
    if (c.rc == 1) {
      EXPECT_EQ(status_code(session), "01004");
    }
  }
  // An absent name is the driver manager's to refuse.
  EXPECT_EQ(Jsql_set_cursor_name(statement, 0, nullptr), -1);
}

TEST_P(OnBoth, NativeSqlReturnsTheDriversTextAndItsFailures) {
  int32_t session = open_session(GetParam().connect);
  // Both drivers are expected to hand this text back unchanged, with its escape clause still in
  // it. It has 22 characters, so 23 bytes are the exact fit and 7 bytes cut it to "select".
  std::string sql = "select {fn ucase('a')}";
  struct Case {
    int32_t capacity;
    std::string text;
    int16_t rc;
  } cases[] = {
      {256, sql, 0},
      {static_cast<int32_t>(sql.size()) + 1, sql, 0},
      {7, sql.substr(0, 6), 1},
      {0, "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    // Larger than the greatest capacity in the table, so the text can be taken from it by the
    // reported length in each case, including 0.
    std::vector<char> out(300, '#');
    int32_t length = c.capacity;
    EXPECT_EQ(Jsql_native_sql(session, static_cast<int32_t>(sql.size()), sql.c_str(), &length,
                              c.capacity ? out.data() : nullptr),
              c.rc);
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(length)), c.text);
    if (c.rc == 1) {
      EXPECT_EQ(status_code(session), "01004");
    }
  }
  // A failure keeps its result: an absent text is refused with -1 and an empty answer.
  char out[64];
  int32_t length = sizeof out;
  EXPECT_EQ(Jsql_native_sql(session, 0, nullptr, &length, out), -1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(status_code(session), "HY009");
}

// ---------------------------------------------------------------------------------------------
// Closing and pooling

TEST_P(OnBoth, WithoutALimitClosedStatementsAreFreedAndShareOneConnection) {
  // Writes the settings again with one more line. It comes before open_session so that the session
  // is opened under them.
  settings("SingleStatement=Y\n");
  int32_t session = open_session(GetParam().connect);
  SessionRecord *record = session_from_handle(session);
  ASSERT_NE(record, nullptr);
  // 0 stands for no limit, and it is what selects the behaviour tested here: closed statements are
  // freed, not kept for reuse.
  EXPECT_EQ(record->statement_limit, 0);
  std::vector<int32_t> statements;
  // The results are not read, so five executed statements are outstanding on the one connection at
  // the same time.
  for (int i = 0; i < 5; i++) {
    statements.push_back(create(session));
    EXPECT_EQ(execute(statements.back(), "select " + std::to_string(i)), 0);
  }
  EXPECT_EQ(record->connection_count, 1);
  for (int32_t statement : statements) {
    EXPECT_EQ(statement_from_handle(statement)->connection, record->current);
    EXPECT_EQ(jdbc_closeStatementX(statement), 0);
    EXPECT_EQ(statement_from_handle(statement), nullptr);
    EXPECT_EQ(jdbc_closeStatementX(statement), -2);
  }
  // The list of pooled statements starts with a head node that holds no statement, so it is empty
  // when nothing follows the head.
  EXPECT_EQ(record->pooled.head->next, static_cast<HandleNode *>(nullptr));  // only the sentinel
}

// Neither driver limits active statements (both report SQL_MAX_CONCURRENT_ACTIVITIES 0), so the
// tests of extra connections set the session's limit as a limiting driver would.
class Limited : public OnBoth {
 protected:
  // The limit is the number of statements one connection may carry. It is set after connecting and
  // before the first statement is created, so each creation in the test is judged by it. The check
  // for 0 confirms that the driver had set no limit of its own.
  int32_t open_limited(uint16_t limit) {
    int32_t session = open_session(GetParam().connect);
    SessionRecord *record = session_from_handle(session);
    EXPECT_NE(record, nullptr);
    EXPECT_EQ(record->statement_limit, 0);
    record->statement_limit = limit;
    return session;
  }
};

// An instantiation belongs to one suite name. The one for OnBoth does not reach a fixture derived
// from it, so without this line the Limited tests would not run.
INSTANTIATE_TEST_SUITE_P(Drivers, Limited, testing::ValuesIn(BACKENDS), zotest::backend_name);

TEST_P(Limited, StatementsPastTheLimitEachOpenAConnectionOfTheirOwn) {
  int32_t session = open_limited(1);
  SessionRecord *record = session_from_handle(session);
  ConnectionRecord *first = record->current;
  std::vector<int32_t> statements;
  // A set of pointers keeps one entry for each distinct connection, so a size of 3 after three
  // creations proves that none was shared.
  std::set<ConnectionRecord *> connections;
  for (int i = 0; i < 3; i++) {
    statements.push_back(create(session));
    StatementRecord *statement = statement_from_handle(statements.back());
    ASSERT_NE(statement, nullptr);
    connections.insert(statement->connection);
    EXPECT_TRUE(statement->connection->connected);
  }
  EXPECT_EQ(statement_from_handle(statements[0])->connection, first);
  EXPECT_EQ(connections.size(), 3u);
  EXPECT_EQ(record->connection_count, 3);
  // Each holds an open cursor while the others run.
  for (size_t i = 0; i < statements.size(); i++)
    ASSERT_EQ(execute(statements[i], "select " + std::to_string(i + 10)), 0);
  // The reading starts once all three have executed. Statement i must still deliver i + 10, so 10,
  // 11 and 12 show that no execution closed or replaced another's cursor.
  for (size_t i = 0; i < statements.size(); i++) {
    SQLHSTMT stmt = statement_from_handle(statements[i])->stmt;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    char cell[16] = {};
    SQLLEN indicator = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, cell, sizeof cell, &indicator)));
    EXPECT_EQ(std::string(cell), std::to_string(i + 10));
  }
}

// With a limit, closing a statement keeps its record and its connection for the next creation,
// while its handle value dies for good. The tests rely on that: `first_record` may be read after
// the close because the record stays allocated in the pool.
TEST_P(Limited, ClosedStatementsArePooledAndReissuedUnderFreshValues) {
  int32_t session = open_limited(1);
  SessionRecord *record = session_from_handle(session);
  int32_t first = create(session);
  int32_t second = create(session);
  StatementRecord *first_record = statement_from_handle(first);
  ConnectionRecord *first_connection = first_record->connection;
  ConnectionRecord *second_connection = statement_from_handle(second)->connection;
  ASSERT_EQ(execute(first, "select 1"), 0);
  ASSERT_EQ(tav_setupResultSet(first_record), 0);

  ASSERT_EQ(jdbc_closeStatementX(first), 0);
  EXPECT_EQ(jdbc_closeStatementX(first), -2);  // closing twice never pools twice
  EXPECT_EQ(execute(first, "select 1"), -2);
  // The ODBC statement and the column description go at the close, although the record stays, so
  // the next user of the record starts without leftovers.
  EXPECT_EQ(first_record->stmt, static_cast<SQLHSTMT>(SQL_NULL_HSTMT));
  EXPECT_EQ(first_record->columns.column_count, -1);

  // The creation takes the record from the pool before it thinks of a new connection: the record
  // and the connection are the old ones, the value is new. A caller still holding `first`
  // therefore cannot reach the statement of the new owner.
  int32_t reissued = create(session);
  EXPECT_NE(reissued, first);
  EXPECT_NE(reissued, second);
  EXPECT_EQ(statement_from_handle(reissued), first_record);
  EXPECT_EQ(first_record->connection, first_connection);
  EXPECT_EQ(record->pooled.head->next, static_cast<HandleNode *>(nullptr));
  EXPECT_EQ(execute(reissued, "select 2"), 0);
  EXPECT_EQ(record->connection_count, 2);

  // Both pooled, both handed out again on their own connections; no connection is added.
  ASSERT_EQ(jdbc_closeStatementX(reissued), 0);
  ASSERT_EQ(jdbc_closeStatementX(second), 0);
  std::set<ConnectionRecord *> connections;
  std::set<int32_t> values;
  for (int i = 0; i < 2; i++) {
    int32_t value = create(session);
    values.insert(value);
    connections.insert(statement_from_handle(value)->connection);
    EXPECT_EQ(execute(value, "select 3"), 0);
  }
  EXPECT_EQ(connections, (std::set<ConnectionRecord *>{first_connection, second_connection}));
  // A sum of 0 means that none of the three values used earlier was given out again.
  EXPECT_EQ(values.count(first) + values.count(second) + values.count(reissued), 0u);
  EXPECT_EQ(record->connection_count, 2);
  if (GetParam().pg) {
    // The current connection's catalog is set on the reissued statement's connection.
    for (ConnectionRecord *connection : connections) {
      char catalog[128] = {};
      SQLINTEGER length = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(connection->dbc, SQL_ATTR_CURRENT_CATALOG,
                                                  catalog, sizeof catalog, &length)));
      EXPECT_STREQ(catalog, "zotav_test");
    }
  }
}

TEST_P(Limited, AnExtraConnectionThatFailsLeavesTheSessionAsItWas) {
  int32_t session = open_limited(1);
  SessionRecord *record = session_from_handle(session);
  int32_t first = create(session);
  ConnectionRecord *current = record->current;
  // A copy, because the record's own buffer is overwritten next and has to be restored before the
  // last part of the test.
  std::string kept = record->connection_string;
  // Extra connections are opened from this string, so changing it makes them fail while the
  // session's first connection stays up.
  snprintf(record->connection_string, sizeof record->connection_string, "DSN=zt_no_such_source");
  // One failure might leave a record behind unnoticed; three in a row would make the count grow.
  // The current connection is checked too, since commits and later statements go through it.
  for (int attempt = 0; attempt < 3; attempt++) {
    int32_t statement = 5;
    EXPECT_EQ(jdbc_createStatementX(session, &statement), -1);
    EXPECT_EQ(statement, 0);
    EXPECT_TRUE(has_warning(session, OPEN_FAILED));
    EXPECT_EQ(record->current, current);
    EXPECT_EQ(record->connection_count, 1);  // a failed connection does not pile up
  }
  EXPECT_EQ(execute(first, "select 1"), 0);
  EXPECT_EQ(jdbc_commit(session), 0);
  // The kept text is passed as an argument of "%s", so a percent sign in it is not taken for a
  // format.
  snprintf(record->connection_string, sizeof record->connection_string, "%s", kept.c_str());
  // Once the string is back, the same session can open its second connection, so the failures left
  // no lasting mark.
  EXPECT_NE(create(session), 0);
  EXPECT_EQ(record->connection_count, 2);
}

// ---------------------------------------------------------------------------------------------
// Transactions

// A table on PostgreSQL and a second session that watches it.
class Transactions : public Statements {
 protected:
  // The base SetUp must run first, because connecting the observer needs the data sources and
  // settings it writes. The table is made through the observer with `pg` set, so TearDown drops
  // it.
  void SetUp() override {
    Statements::SetUp();
    observer = open_session(PG_CONNECT);
    watch = create(observer);
    name = make_table(watch, "zt_tx", true);
  }
  // Counts the rows from the observer's connection. PostgreSQL does not show one session the
  // uncommitted rows of another, so this is the number of rows committed so far.
  std::string visible_rows() {
    return query_one(statement_from_handle(watch)->connection->dbc, "select count(*) from " + name);
  }
  int32_t observer = 0, watch = 0;
  std::string name;
};

TEST_F(Transactions, CommitAndRollbackEndTheTransactionOfTheCurrentConnection) {
  int32_t session = open_session(PG_CONNECT);
  SessionRecord *record = session_from_handle(session);
  // ODBC connections start in autocommit mode, where the insert would be visible at once and there
  // would be nothing to commit or roll back. The mode is switched directly on the connection.
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLSetConnectAttr(record->current->dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  int32_t statement = create(session);
  int32_t count = 0;
  ASSERT_EQ(update(statement, "insert into " + name + " values (1, 'a')", &count), 0);
  EXPECT_EQ(visible_rows(), "0");
  EXPECT_EQ(jdbc_commit(session), 0);
  EXPECT_EQ(visible_rows(), "1");
  ASSERT_EQ(update(statement, "insert into " + name + " values (2, 'b')", &count), 0);
  EXPECT_EQ(jdbc_rollback(session), 0);
  EXPECT_EQ(visible_rows(), "1");
}

TEST_F(Transactions, WithExtraConnectionsEveryConnectionCommitsAndRollsBack) {
  int32_t session = open_session(PG_CONNECT);
  SessionRecord *record = session_from_handle(session);
  record->statement_limit = 1;
  // Has to come before the statements are created, because an extra connection takes over the mode
  // at the moment it is opened.
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLSetConnectAttr(record->current->dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  std::vector<int32_t> statements;
  for (int i = 0; i < 3; i++) statements.push_back(create(session));
  ASSERT_EQ(record->connection_count, 3);
  // The extra connections took over the first one's transaction mode.
  for (int32_t statement : statements)
    EXPECT_EQ(
        connection_attribute(statement_from_handle(statement)->connection, SQL_ATTR_AUTOCOMMIT),
        SQL_AUTOCOMMIT_OFF);
  // Inserts one row through each connection, with ids from `base` on: 0 to 2, 10 to 12 and 20 to
  // 22 in the three calls. A failing ASSERT in here leaves the lambda, not the test.
  auto insert_on_each = [&](int base) {
    for (size_t i = 0; i < statements.size(); i++) {
      int32_t count = 0;
      ASSERT_EQ(
          update(statements[i],
                 "insert into " + name + " values (" + std::to_string(base + i) + ", 'x')", &count),
          0);
    }
  };
  insert_on_each(0);
  EXPECT_EQ(visible_rows(), "0");
  EXPECT_EQ(jdbc_rollback(session), 0);
  EXPECT_EQ(visible_rows(), "0");
  insert_on_each(10);
  EXPECT_EQ(jdbc_commit(session), 0);
  // The rollback removed the first three rows and the commit kept the next three. A commit
  // confined to the current connection would show 1.
  EXPECT_EQ(visible_rows(), "3");

  // One connection that cannot end its transaction fails the commit, and says how many failed.
  insert_on_each(20);
  // Cuts the third connection behind the service's back. The cursor is closed and the transaction
  // rolled back first, because SQLDisconnect refuses while a transaction is open. The service is
  // not told, so it still tries to commit there and fails.
  ConnectionRecord *lost = statement_from_handle(statements[2])->connection;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(statement_from_handle(statements[2])->stmt, SQL_CLOSE)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, lost->dbc, SQL_ROLLBACK)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDisconnect(lost->dbc)));
  EXPECT_EQ(jdbc_commit(session), -1);
  // The texts here and below are matched as the service writes them, "commitn" and the double
  // spaces included.
  EXPECT_TRUE(has_warning(session,
                          "Multiple Concurrent Statement Support was enabled,commitn has "
                          "failed on 1  active statements"));
  // The commit is not all or nothing. Rows 20 and 21 are committed on the two working connections
  // and row 22 is lost, so the 3 earlier rows become 5 although the call returned -1.
  EXPECT_EQ(visible_rows(), "5");
  EXPECT_EQ(jdbc_rollback(session), -1);
  EXPECT_TRUE(has_warning(session,
                          "rollback has failed on 1  active statements Multiple Concurrent "
                          "Statement Support was enabled "));
}

TEST_F(Transactions, ConnectionsThatNeverConnectedTakeNoPartInACommit) {
  int32_t session = open_session(PG_CONNECT);
  SessionRecord *record = session_from_handle(session);
  record->statement_limit = 1;
  int32_t first = create(session);
  int32_t second = create(session);
  ASSERT_NE(statement_from_handle(first)->connection, statement_from_handle(second)->connection);
  // An unconnected record in the list, as a failed connect attempt leaves one.
  ConnectionRecord *kept = record->current;
  ConnectionRecord *unconnected = tav_allocate_connection(record);
  ASSERT_NE(unconnected, nullptr);
  // The current connection is put back to the connected one whatever the allocation did to it, so
  // that the commit starts from the state of a session in normal use.
  record->current = kept;
  // The result must be 0: an unconnected record is passed over, not counted as a connection that
  // failed to commit. The last check shows that it was not connected on the way either.
  EXPECT_EQ(jdbc_commit(session), 0) << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(jdbc_rollback(session), 0);
  EXPECT_FALSE(unconnected->connected);
}

}  // namespace
