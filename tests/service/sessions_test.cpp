// tests/service/sessions_test.cpp — sessions from creation to destruction, against the real
// driver manager with SQLite and PostgreSQL.
//
// The service functions are called in-process. Each test works in a folder of its own with its
// own "zotavserver.ini" and ODBC files (through ODBCSYSINI/ODBCINI), so tests of this program
// may run side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "service.h"
#include "service_fixture.h"
#include "service_functions.h"

namespace {

using zotest::PG_CONNECT;
using zotest::read_warnings;
using zotest::status_code;
using zotest::vendor_code;

// Each test gets its own folder and settings file, and most sessions opened here belong to the
// null conversation. Many tests return with sessions still open and rely on TearDown to end them,
// so a new test that opens sessions under another conversation must end that one itself.
class Sessions : public testing::Test {
 protected:
  void SetUp() override {
    // The database file belongs to the process, not to the test, so it is deleted here to keep
    // tables made by one test out of the next. A file that does not exist yet is no error for
    // remove().
    std::filesystem::remove(zotest::process_data_sources().database);
    // The folder has to exist before the settings are written, because the file name below is
    // relative.
    case_dir.emplace();
    zotest::write_file("zotavserver.ini", "{Settings}\nFlags=7\n");
  }
  void TearDown() override {
    // The conversation ends first, while the folder and its ODBC files are still there for any
    // connection that has to be closed.
    tav_end_conversation(nullptr);
    case_dir.reset();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the call
  // fails, the caller gets whatever handle was written, or 0 if none was.
  int32_t open_session(int16_t unicode = 0) {
    int32_t handle = 0;
    EXPECT_EQ(JdbcAllocHandle(nullptr, unicode, &handle), 0);
    return handle;
  }

  int16_t connect(int32_t handle, const std::string &text) {
    char out[1024];
    // The length goes in as the capacity of the buffer and is written by the call, so it must be
    // set again before each use.
    int32_t length = sizeof out;
    int16_t rc =
        jdbc_getConnection(handle, static_cast<int32_t>(text.size()), text.c_str(), &length, out);
    // Any non-zero result prints the session's warnings, so that a missing driver or an
    // unreachable server shows its reason in the test log.
    if (rc != 0)
      for (auto &w : read_warnings(handle)) fprintf(stderr, "connect: %s\n", w.c_str());
    return rc;
  }

  // Optional, so that SetUp and TearDown choose when the folder is made and removed instead of
  // leaving it to the fixture's construction and destruction.
  std::optional<zotest::CaseDir> case_dir;
};

// Runs a statement on the session's current connection straight through ODBC.
SQLRETURN run_sql(SessionRecord *session, const std::string &sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, session->current->dbc, &stmt);
  if (!SQL_SUCCEEDED(rc)) return rc;
  rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS);
  // Freeing the handle also drops its ODBC diagnostics, so callers learn only the return code.
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rc;
}

// The first column of the first row of a query on the session's current connection.
std::string query_one(SessionRecord *session, const std::string &sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, session->current->dbc, &stmt))) return "?";
  // The question mark survives when any step fails or no row comes back, so a comparison then
  // fails with a visible value. An SQL null comes back as the text NULL, and a value over 255
  // characters is cut to fit the cell.
  std::string value = "?";
  if (SQL_SUCCEEDED(SQLExecDirect(
          stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS)) &&
      SQL_SUCCEEDED(SQLFetch(stmt))) {
    char cell[256] = {};
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, cell, sizeof cell, &indicator)))
      value = indicator == SQL_NULL_DATA ? "NULL" : cell;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return value;
}

// Sets the attribute directly on the ODBC connection, without going through the service functions.
// A failed ASSERT leaves only this helper; the calling test goes on.
void manual_commit(SessionRecord *session) {
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLSetConnectAttr(session->current->dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
}

TEST_F(Sessions, AFreshSessionHoldsOneEmptyWarning) {
  int32_t first = open_session();
  int32_t second = open_session(2);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_LT(second, HANDLE_SENTINEL);
  SessionRecord *session = session_from_handle(second);
  ASSERT_NE(session, nullptr);
  // The global handle follows the session opened last, here the second one.
  EXPECT_EQ(tav_global_handle, session);
  EXPECT_EQ(session->unicode, 2);
  // The ODBC environment is there as soon as the session is, while a connection appears only after
  // a connect.
  EXPECT_NE(session->env, nullptr);
  EXPECT_EQ(session->current, nullptr);
  EXPECT_EQ(status_code(first), "");
  EXPECT_EQ(vendor_code(first), 0);
  // With nothing posted, reading still gives one entry with this fixed text, next to an empty
  // status and vendor code 0.
  EXPECT_EQ(read_warnings(first), std::vector<std::string>{"Empty Warning"});
}

// A refused flag still yields a handle, because the client needs one to read the HY024 state. The
// flags tried are the neighbours of the range 0 to 2 and the largest 16-bit value.
TEST_F(Sessions, AnUnknownUnicodeFlagIsRefusedReadably) {
  for (int16_t flag : {int16_t(-1), int16_t(3), int16_t(32767)}) {
    SCOPED_TRACE(flag);
    int32_t handle = 0;
    EXPECT_EQ(JdbcAllocHandle(nullptr, flag, &handle), -1);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(status_code(handle), "HY024");
  }
}

TEST_F(Sessions, TheVersionCheckAcceptsOnlyTheServersVersion) {
  struct Case {
    std::string text;
    int16_t result;
  } cases[] = {
      {"1.3.2", 0},
      {std::string("1.3.2\0", 6), 0},  // a trailing NUL ends the text
      {"1.3.", -1},
      {"1.3.21", -1},
      {" 1.3.2", -1},
      {"", -1},
      {std::string(600, '9'), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    int32_t handle = open_session();
    ASSERT_EQ(connect(handle, "DSN=zt_sqlite"), 0);
    // Starts at 7, which is neither expected result, so the check below proves that the call wrote
    // the response.
    int16_t response = 7;
    // The empty text is passed as a null pointer with length 0, which must count as a mismatch and
    // not crash.
    EXPECT_EQ(tav_checkVersion(handle, static_cast<int32_t>(c.text.size()),
                               c.text.empty() ? nullptr : c.text.data(), &response),
              c.result);
    EXPECT_EQ(response, c.result);
    SessionRecord *session = session_from_handle(handle);
    ASSERT_NE(session, nullptr);
    if (c.result == 0) {
      EXPECT_NE(session->current, nullptr);
      continue;
    }
    // The session was closed, and the mismatch is still there to be read.
    EXPECT_EQ(session->current, nullptr);
    EXPECT_EQ(session->connection_count, 0);
    EXPECT_EQ(status_code(handle), "HY000");
    std::string expected =
        "Version of your driver " + c.text + ", does not match the server's version of 1.3.2\n";
    // The stored warning keeps at most WARNING_TEXT - 1 characters. The 600 nines make a message
    // of 23 + 600 + 47 = 670 characters, while substr returns a message shorter than the limit
    // whole.
    EXPECT_EQ(read_warnings(handle),
              std::vector<std::string>{expected.substr(0, WARNING_TEXT - 1)});
  }
}

TEST_F(Sessions, TheConnectionLimitIsKept) {
  SessionRecord *session = session_from_handle(open_session());
  ASSERT_NE(session, nullptr);
  // With a limit of 1 the first allocation fits and the second must return null, leaving the
  // current connection and the count as they were.
  session->connection_limit = 1;
  ConnectionRecord *first = tav_allocate_connection(session);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(session->current, first);
  EXPECT_EQ(tav_allocate_connection(session), nullptr);
  EXPECT_EQ(session->current, first);
  EXPECT_EQ(session->connection_count, 1);
  EXPECT_EQ(status_code(session->handle), "HY014");
  EXPECT_EQ(read_warnings(session->handle).back(), "Limit on the number of connections exceeded");
}

TEST_F(Sessions, CloseLeavesTheSessionUsable) {
  int32_t handle = open_session();
  SessionRecord *session = session_from_handle(handle);
  EXPECT_EQ(jdbc_close(handle), 0);
  EXPECT_EQ(session_from_handle(handle), session);
  // Closing without a connection succeeds, but asking for one afterwards returns null and posts
  // state 08003.
  EXPECT_EQ(require_connection(session), nullptr);
  EXPECT_EQ(status_code(handle), "08003");

  // The second round proves that a session which has been closed can connect and close again.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(connect(handle, "DSN=zt_sqlite"), 0);
    ASSERT_NE(require_connection(session), nullptr);
    // The handle value is saved now because the close sets current to null, and the value must
    // then no longer resolve.
    int32_t connection = session->current->handle;
    EXPECT_EQ(connection_from_handle(connection), session->current);
    EXPECT_EQ(jdbc_close(handle), 0);
    EXPECT_EQ(session->current, nullptr);
    EXPECT_EQ(session->connection_count, 0);
    EXPECT_EQ(connection_from_handle(connection), nullptr);
    EXPECT_EQ(require_connection(session), nullptr);
  }
}

// A close rolls back work the client did not commit and says so; after a commit or a
// rollback, or with nothing run, there is no transaction to report.
TEST_F(Sessions, CloseRollsBackAnOpenTransactionAndSaysSo) {
  // The process id keeps parallel runs against the same PostgreSQL server from sharing a table.
  std::string table = "zt_close_" + std::to_string(getpid());
  enum class End { none, commit, rollback, autocommit };  // autocommit: switched on, then off
  // Each case gives the work done, how it ends, the expected result of the close and the row count
  // seen by a fresh connection. Only work left open gives 1 with state 25000, and its row is gone.
  struct Case {
    const char *what;
    bool insert;
    End end;
    int16_t rc;
    const char *rows_after;
  } cases[] = {
      {"work left open", true, End::none, 1, "0"},
      {"work committed", true, End::commit, 0, "1"},
      {"work rolled back", true, End::rollback, 0, "0"},
      {"work committed by switching autocommit on", true, End::autocommit, 0, "1"},
      {"nothing run", false, End::none, 0, "0"},
  };
  for (const char *text : {"DSN=zt_sqlite", PG_CONNECT}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(text) + ": " + c.what);
      int32_t handle = open_session();
      SessionRecord *session = session_from_handle(handle);
      ASSERT_EQ(connect(handle, text), 0);
      run_sql(session, "drop table if exists " + table);
      // The table is created before autocommit is switched off. Otherwise the rollback would undo
      // the table along with the row, and the count at the end would fail.
      ASSERT_TRUE(SQL_SUCCEEDED(run_sql(session, "create table " + table + " (v integer)")));
      manual_commit(session);
      int32_t statement = 0;
      // A statement is created even when nothing is run, so that case shows that owning a
      // statement does not count as an open transaction.
      ASSERT_EQ(jdbc_createStatementX(handle, &statement), 0);
      if (c.insert) {
        const std::string insert = "insert into " + table + " values (42)";
        int32_t count = 0;
        // The insert goes through the service rather than run_sql, so this is the path a client's
        // work takes before the close has to judge it.
        ASSERT_TRUE(SQL_SUCCEEDED(jdbc_executeUpdateX(
            statement, static_cast<int32_t>(insert.size()), insert.c_str(), &count)));
      }
      if (c.end == End::commit) {
        EXPECT_EQ(jdbc_commit(handle), 0);
      }
      if (c.end == End::rollback) {
        EXPECT_EQ(jdbc_rollback(handle), 0);
      }
      if (c.end == End::autocommit) {
        constexpr int16_t CONNECTION = 67;  // the handle type of a connection attribute
        // Switching autocommit on commits the pending insert under ODBC's rules. Switching it off
        // again leaves the connection in manual mode with nothing open, so the close must return
        // 0.
        EXPECT_EQ(
            Jsql_set_CES_attr_integer(handle, CONNECTION, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON),
            0);
        EXPECT_EQ(
            Jsql_set_CES_attr_integer(handle, CONNECTION, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF),
            0);
      }
      // Clears earlier messages, so that the state read after the close comes from the close
      // itself.
      clear_warnings(session);
      EXPECT_EQ(jdbc_close(handle), c.rc);
      if (c.rc == 1) {
        EXPECT_EQ(status_code(handle), "25000");
      } else {
        EXPECT_NE(status_code(handle), "25000");
      }

      // The rows are counted on a new connection, which sees only what was really committed.
      ASSERT_EQ(connect(handle, text), 0);
      EXPECT_EQ(query_one(session, "select count(*) from " + table), c.rows_after);
      run_sql(session, "drop table " + table);
      EXPECT_EQ(jdbc_close(handle), 0);
    }
  }
}

TEST_F(Sessions, FreeingAStatementForgetsItsHandle) {
  int32_t handle = open_session();
  SessionRecord *session = session_from_handle(handle);
  ASSERT_EQ(connect(handle, "DSN=zt_sqlite"), 0);

  // Statements as the statement functions leave them: one active with a result described,
  // one pooled (its ODBC handle already dropped).
  std::vector<int32_t> values;
  for (int i = 0; i < 2; i++) {
    // The records are built by hand and never deleted here: the first leaves through
    // tav_free_stmt, the second through jdbc_close.
    auto *statement = new StatementRecord{};
    statement->connection = session->current;
    statement->session = session;
    if (i == 0) {
      ASSERT_TRUE(
          SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, session->current->dbc, &statement->stmt)));
      statement->columns.column_count = 2;
      statement->columns.transfer_types = {1, 1};
      statement->columns.row_buffer.resize(64);
      statement->parameter_count = 1;
      // Parameters are counted from 1, so one parameter needs two slots and slot 0 stays null.
      statement->parameters.resize(2);
      statement->parameters[1] = std::make_unique<ParameterEntry>();
    }
    statement->handle = handle_issue(HandleKind::statement, statement, session);
    // The lists hold handle values, not pointers, so the handle must be issued before it is
    // inserted.
    ASSERT_TRUE(sll_insert(i == 0 ? session->active : session->pooled, statement->handle));
    values.push_back(statement->handle);
  }
  StatementRecord *active = statement_from_handle(values[0]);
  EXPECT_EQ(tav_reset_bc(active), 0);
  // The reset puts the column count at -1, not 0, and empties both the transfer types and the row
  // buffer.
  EXPECT_EQ(active->columns.column_count, -1);
  EXPECT_TRUE(active->columns.transfer_types.empty());
  EXPECT_TRUE(active->columns.row_buffer.empty());
  EXPECT_EQ(tav_free_params(active), 0);
  EXPECT_EQ(active->parameter_count, 0);
  EXPECT_TRUE(active->parameters.empty());

  // After this call the pointer must not be used again, so the checks below work from the saved
  // handle value. The handle must be gone from the lookup, the active list and the search for its
  // session.
  EXPECT_EQ(tav_free_stmt(active), SQL_SUCCESS);
  EXPECT_EQ(statement_from_handle(values[0]), nullptr);
  EXPECT_FALSE(sll_contains(session->active, values[0]));
  EXPECT_EQ(session_of_any(values[0]), nullptr);
  EXPECT_EQ(tav_free_stmt(nullptr), SQL_SUCCESS);

  // The close frees what is left in the lists.
  EXPECT_EQ(jdbc_close(handle), 0);
  EXPECT_EQ(statement_from_handle(values[1]), nullptr);
  // Popping an empty list gives 0, which shows that the close also took the pooled handle out.
  EXPECT_EQ(sll_pop(session->pooled), 0);
}

TEST_F(Sessions, TheConversationsEndDestroysEverySession) {
  RpcHandle *rpc = RPCAllocHandle();
  ASSERT_NE(rpc, nullptr);
  ASSERT_EQ(RPCInitialise(rpc, 0, -1), 0);
  std::vector<int32_t> handles;
  for (int i = 0; i < 3; i++) {
    int32_t handle = 0;
    ASSERT_EQ(JdbcAllocHandle(rpc, 0, &handle), 0);
    ASSERT_EQ(connect(handle, "DSN=zt_sqlite"), 0);
    handles.push_back(handle);
  }
  // Expecting exactly three depends on earlier tests having ended their sessions in TearDown.
  ASSERT_EQ(live_sessions().size(), 3u);
  EXPECT_EQ(RPCTerminate(rpc), 0);
  EXPECT_TRUE(live_sessions().empty());
  EXPECT_EQ(tav_global_handle, nullptr);
  // The old handle values must be refused after the conversation's end, not resolved to destroyed
  // records.
  for (int32_t handle : handles) EXPECT_EQ(jdbc_close(handle), SQL_INVALID_HANDLE);
  EXPECT_EQ(RPCFreeHandle(rpc), 0);
}

TEST_F(Sessions, AClientGoneMidTransactionLeavesNoOpenTransaction) {
  std::string table = "zt_sessions_" + std::to_string(getpid());
  // The observer stays in autocommit, so each of its queries sees the current server state. It
  // also creates the table, which therefore outlives the client's rollback.
  int32_t observer = open_session();
  SessionRecord *watch = session_from_handle(observer);
  ASSERT_EQ(connect(observer, PG_CONNECT), 0) << read_warnings(observer).front();
  ASSERT_TRUE(SQL_SUCCEEDED(run_sql(watch, "drop table if exists " + table)));
  ASSERT_TRUE(SQL_SUCCEEDED(run_sql(watch, "create table " + table + " (v integer)")));

  int32_t client = open_session();
  SessionRecord *session = session_from_handle(client);
  ASSERT_EQ(connect(client, PG_CONNECT), 0);
  // The backend's process id is read before manual commit begins, as the connection can no longer
  // be asked once it is gone.
  std::string backend = query_one(session, "select pg_backend_pid()");
  manual_commit(session);
  ASSERT_TRUE(SQL_SUCCEEDED(run_sql(session, "insert into " + table + " values (1)")));
  // Proves that a transaction really is open before the cleanup; without this the later checks
  // could pass for nothing.
  EXPECT_EQ(query_one(watch, "select state from pg_stat_activity where pid = " + backend),
            "idle in transaction");

  // Destroys the session with its insert uncommitted, as when a client vanishes. The session
  // pointer is dead from here on, so only the handle value is used.
  EXPECT_EQ(tav_cleanup(session), 0);
  EXPECT_EQ(session_from_handle(client), nullptr);
  // The rollback happened before the disconnect, so nothing waits on the server's side.
  EXPECT_EQ(query_one(watch, "select count(*) from pg_stat_activity where pid = " + backend +
                                 " and state like 'idle in transaction%'"),
            "0");
  // A count of 0 alone would also fit a transaction still open, so it is meaningful only together
  // with the state check above.
  EXPECT_EQ(query_one(watch, "select count(*) from " + table), "0");
  run_sql(watch, "drop table " + table);
}

TEST_F(Sessions, HandlesThatNameNoSessionGiveInvalidHandle) {
  int32_t handle = open_session();
  ASSERT_EQ(connect(handle, "DSN=zt_sqlite"), 0);
  SessionRecord *session = session_from_handle(handle);
  int32_t released = open_session();
  tav_cleanup(session_from_handle(released));
  // Besides plain wrong numbers, the list holds a handle that was valid until its session was
  // cleaned up, and the handle of a live connection, which exists but is of the wrong kind.
  const int32_t bad[] = {0, -1, 12345678, HANDLE_SENTINEL, released, session->current->handle};

  char text[] = "DSN=zt_sqlite";
  const int32_t text_length = sizeof text - 1;
  for (int32_t value : bad) {
    SCOPED_TRACE(value);
    // The text lets the last check of the loop prove that no refused call wrote to the buffer.
    char out[64] = "untouched";
    int32_t length = sizeof out;
    int16_t response = 5;
    EXPECT_EQ(tav_checkVersion(value, 5, "1.3.2", &response), SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc_close(value), SQL_INVALID_HANDLE);
    EXPECT_EQ(tav_shutdown(nullptr, value), SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc_getConnection(value, text_length, text, &length, out), SQL_INVALID_HANDLE);
    EXPECT_EQ(length, 0);
    // The refused call above set the length to 0, so the capacity is restored before the next one.
    length = sizeof out;
    EXPECT_EQ(tav_directConnect(value, text_length, text, &length, out), SQL_INVALID_HANDLE);
    length = sizeof out;
    EXPECT_EQ(tav_browseConnect(value, text_length, text, &length, out), SQL_INVALID_HANDLE);
    EXPECT_EQ(tav_preConnection(value), SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc_dialogConnect(value, text_length, text), SQL_INVALID_HANDLE);
    EXPECT_EQ(tav_postConnect(value), SQL_INVALID_HANDLE);
    length = sizeof out;
    EXPECT_EQ(jdbc_x_dsns(value, &length, out), SQL_INVALID_HANDLE);
    EXPECT_STREQ(out, "untouched");
  }
  // Nothing reached the live session.
  EXPECT_EQ(read_warnings(handle), std::vector<std::string>{"Empty Warning"});
  EXPECT_NE(require_connection(session), nullptr);
  // The same call that refused each bad handle must accept the live one.
  EXPECT_EQ(tav_shutdown(nullptr, handle), 0);
}

}  // namespace
