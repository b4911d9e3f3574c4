// tests/service/cursors_test.cpp — scrollable cursors and positioned updates against the real
// driver manager: cursor requests on SQLite and PostgreSQL, moving and counting rows, updates,
// inserts and deletes through a psqlODBC cursor, and hostile update blocks.
//
// The service functions are called in-process after a session has connected through the
// connect functions. Each test works in a folder of its own with its own "zotavserver.ini"
// (logons switched off); the data sources are written once per process (ODBCSYSINI/ODBCINI),
// the PostgreSQL one with updatable cursors. Tables carry the process number.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "../../client/blocks.h"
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

// Expected together with SQLSTATE HY001 when an update or insert is asked for while the update row
// holds no value.
constexpr char NO_VALUES[] = "Unable to update/insert when no values have been set";

// The same base gives the same name for the whole process, so tests and loop rounds that reuse a
// base meet their own earlier table. That is why the table makers drop before they create.
std::string table(const char *base) { return zotest::process_name(base); }

// Runs SQL that returns no rows and hands back the service's status; the affected-row count is
// dropped. Callers ignore the status for "drop table if exists" and check it for creates and
// inserts.
int16_t run(int32_t statement, const std::string &sql) {
  int32_t count = 0;
  return jdbc_executeUpdateX(statement, static_cast<int32_t>(sql.size()), sql.c_str(), &count);
}

// Little-endian words and value records as a client builds its blocks.
void put_word(std::string &block, int32_t value) {
  // The cast to unsigned comes before the shift so that negative values split into well-defined
  // bytes: 258 becomes 02 01 00 00 and -2 becomes FE FF FF FF.
  for (int i = 0; i < 4; i++)
    block.push_back(static_cast<char>(static_cast<uint32_t>(value) >> (8 * i)));
}

// Builds length blocks as well as date and timestamp values, so words({-2, 5}) is eight bytes with
// no count in front.
std::string words(std::initializer_list<int32_t> values) {
  std::string block;
  for (int32_t v : values) put_word(block, v);
  return block;
}

// One value for the update row. The column counts from 1 and the value holds raw bytes: plain text
// for character and integer columns, packed words for dates and timestamps. A NULL is written as
// type 0 with a value of one word that carries the column's SQL type, as in {5, 0,
// words({SQL_INTEGER})}.
struct Cell {
  int32_t column;
  int32_t type;
  std::string value;
};

// The block is a record count followed by the records, each with four header words (column, type,
// zero, byte length) and then the bytes. Nothing is padded, so a record after a value of odd
// length starts unaligned. One cell holding "abc" takes 4 + 16 + 3 = 23 bytes.
std::string cell_block(const std::vector<Cell> &cells) {
  std::string block;
  put_word(block, static_cast<int32_t>(cells.size()));
  for (const Cell &c : cells) {
    put_word(block, c.column);
    put_word(block, c.type);
    put_word(block, 0);
    put_word(block, static_cast<int32_t>(c.value.size()));
    block += c.value;
  }
  return block;
}

// Fills the update row of the statement and leaves the table alone; a later sql_SetPos or
// jdbc2_updateRow carries the values there. An empty list is accepted here and refused by that
// later call.
int16_t set_cells(int32_t statement, const std::vector<Cell> &cells) {
  std::string block = cell_block(cells);
  return tav_ucs_one_go(statement, static_cast<int32_t>(block.size()), block.data());
}

// First half of the second way to fill the update row. Each word belongs to the column at its
// position: 0 or more is a byte count, -1 is NULL, and -2 means the column is not sent. Columns
// past the end of the block count as not sent. It has to precede ship_strings, which cuts its
// bytes by these lengths.
int16_t ship_lengths(int32_t statement, const std::string &block) {
  return tav2_ShipLengths(statement, static_cast<int32_t>(block.size()), block.data());
}

// Second half: the values joined without separators, in column order. After lengths {-2, 5, -2,
// -1, 2} the text "fresh42" gives "fresh" to column 2 and "42" to column 5, since NULL and unsent
// columns take no bytes.
int16_t ship_strings(int32_t statement, const std::string &block) {
  return tav2_ShipDataStrings(statement, static_cast<int32_t>(block.size()), block.data());
}

// The value of one column of the current row of a statement's cursor, read straight from ODBC.
std::string current_value(int32_t statement, SQLUSMALLINT column) {
  // Values of up to 255 bytes fit with their terminator. Going to the driver directly means a test
  // sees where the cursor really stands and not what the service reports about it.
  char cell[256] = {};
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(statement_from_handle(statement)->stmt, column, SQL_C_CHAR, cell,
                            sizeof cell, &indicator);
  // A failed read yields "?", which matches no value the tests expect, so a cursor without a
  // current row shows up as a mismatch and not as an empty text.
  if (!SQL_SUCCEEDED(rc)) return "?";
  return indicator == SQL_NULL_DATA ? "NULL" : cell;
}

// Every row of a query as "a|b|c" texts, read on a connection of its own.
std::vector<std::string> rows_of(const char *connect, const std::string &sql) {
  // The handles start out null so that the cleanup below can tell how far the setup came. A failed
  // connect or query gives an empty list, the same as a query without rows. A separate connection
  // sees what has reached the table and not what the tested cursor has buffered. It also serves to
  // run a delete for its effect, in which case no rows come back.
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::vector<std::string> rows;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The driver manager wants the ODBC version set on the environment before a connection is
  // allocated from it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  // The chain stops at the first failure, so the statement handle stays null unless the connection
  // succeeded.
  if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connect, SQL_NTS, nullptr, 0, nullptr,
                                     SQL_DRIVER_NOPROMPT)) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) &&
      SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    // An error during fetching ends the loop just as the end of the rows does, and the rows read
    // so far are returned.
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; c++) {
        char cell[256] = {};
        SQLLEN indicator = 0;
        // The result is not checked: the zeroed buffer and indicator turn a failed read into an
        // empty text. Values longer than 255 bytes arrive cut, so queries over long columns select
        // length(...) instead.
        SQLGetData(stmt, c, SQL_C_CHAR, cell, sizeof cell, &indicator);
        row += (c > 1 ? "|" : "") + std::string(indicator == SQL_NULL_DATA ? "NULL" : cell);
      }
      rows.push_back(row);
    }
  }
  // Handles go in the reverse order of their making: a connection cannot be freed while connected,
  // nor an environment while it still has connections.
  if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rows;
}

SQLULEN statement_attribute(int32_t statement, SQLINTEGER attribute) {
  // The preset is a value no test expects, so an attribute the driver leaves unwritten fails the
  // comparison. The variable has the full SQLULEN width because these attributes are written at
  // that width.
  SQLULEN value = 12345;
  EXPECT_TRUE(SQL_SUCCEEDED(
      SQLGetStmtAttr(statement_from_handle(statement)->stmt, attribute, &value, 0, nullptr)));
  return value;
}

// Gives each test a folder, a settings file and the helpers that open sessions, make tables and
// open cursors. The helpers check with EXPECT and return even after a failure, so the handle they
// hand back may be unusable and later calls then report further failures.
class Cursors : public testing::Test {
 protected:
  void SetUp() override {
    // The PostgreSQL data source with updatable cursors.
    zotest::process_data_sources({"cursors.db", "UpdatableCursors=1\n"});
    // The folder has to exist before the settings are written, because the file name is relative
    // and must land inside it.
    case_dir.emplace();
    zotest::write_file("zotavserver.ini", "{Settings}\nFlags=7\n");
  }
  // The test's conversation ends first, and the PostgreSQL tables are then dropped in a new
  // session, which does not depend on the state the test left its own in. Tests that made no
  // PostgreSQL table skip this and need no connection to that server here.
  void TearDown() override {
    tav_end_conversation(nullptr);
    if (!pg_tables.empty()) {
      int32_t cleaner = open_session(PG_CONNECT);
      int32_t statement = create(cleaner);
      for (const std::string &name : pg_tables) run(statement, "drop table if exists " + name);
      tav_end_conversation(nullptr);
    }
    // The folder goes last because the cleaning session above still works with the settings file
    // in it.
    case_dir.reset();
  }

  // Allocates a handle and connects it through the same two calls a client makes. Both 0 and 1 are
  // accepted, since 1 is success with information and a driver may have something to say on
  // connecting. The length goes in as the room in the output buffer, which is why it is a
  // variable.
  int32_t open_session(const char *connect) {
    int32_t handle = 0;
    EXPECT_EQ(JdbcAllocHandle(nullptr, 0, &handle), 0);
    char out[1024];
    int32_t length = sizeof out;
    int16_t rc =
        jdbc_getConnection(handle, static_cast<int32_t>(strlen(connect)), connect, &length, out);
    EXPECT_TRUE(rc == 0 || rc == 1)
        << connect << ": " << testing::PrintToString(read_warnings(handle));
    return handle;
  }

  int32_t create(int32_t session) {
    int32_t statement = 0;
    EXPECT_EQ(jdbc_createStatementX(session, &statement), 0)
        << testing::PrintToString(read_warnings(session));
    return statement;
  }

  // A table of `rows` rows (id 1..rows, name "n<id>") with the given extra columns.
  std::string make_table(int32_t session, const char *base, bool pg, int rows,
                         const std::string &extra = "") {
    std::string name = table(base);
    // Recorded before the create, so a table is also dropped if filling it fails halfway. SQLite
    // tables are not recorded and are replaced the next time their name is used.
    if (pg) pg_tables.insert(name);
    int32_t statement = create(session);
    // The status is ignored: on first use there is nothing to drop. Tests that call this in a loop
    // depend on the drop to start each round from a table of the right size.
    run(statement, "drop table if exists " + name);
    EXPECT_EQ(run(statement, "create table " + name + " (id integer primary key, name varchar(20)" +
                                 extra + ")"),
              0)
        << testing::PrintToString(read_warnings(session));
    // The insert names id and name alone, so the extra columns stay NULL. With rows = 0 the table
    // is left empty, which the move-to-last test uses.
    for (int i = 1; i <= rows; i++)
      EXPECT_EQ(run(statement, "insert into " + name + " (id, name) values (" + std::to_string(i) +
                                   ", 'n" + std::to_string(i) + "')"),
                0);
    jdbc_closeStatementX(statement);
    return name;
  }

  // A fresh table of the given column definitions and rows (SQL value lists); false when it
  // could not be made.
  bool fresh_table(int32_t session, const std::string &name, bool pg, const std::string &columns,
                   const std::vector<std::string> &rows) {
    if (pg) pg_tables.insert(name);
    int32_t statement = create(session);
    run(statement, "drop table if exists " + name);
    bool made = run(statement, "create table " + name + " (" + columns + ")") == 0;
    // After the first failure the && skips the remaining statements, so the warnings printed below
    // belong to the statement that failed and not to a later one.
    for (const std::string &row : rows)
      made = made && run(statement, "insert into " + name + " values (" + row + ")") == 0;
    EXPECT_TRUE(made) << name << ": " << testing::PrintToString(read_warnings(session));
    jdbc_closeStatementX(statement);
    return made;
  }

  // A statement with a scrollable cursor of the given type and concurrency over a query.
  int32_t scrolling(int32_t session, int16_t type, int16_t concurrency, const std::string &sql) {
    // Type and concurrency are set before the query runs because ODBC does not allow them to
    // change on an open cursor. Success with information passes too, since a driver may grant
    // something other than what was asked: SQLite answers a row-version request with lock
    // concurrency.
    int32_t statement = create(session);
    EXPECT_TRUE(SQL_SUCCEEDED(jdbc2_createStatement(statement, type, concurrency)))
        << testing::PrintToString(read_warnings(session));
    EXPECT_TRUE(SQL_SUCCEEDED(execute(statement, sql)))
        << sql << ": " << testing::PrintToString(read_warnings(session));
    return statement;
  }

  // Optional so that the folder's life runs from SetUp to TearDown and not from the fixture's
  // construction to its destruction.
  std::optional<zotest::CaseDir> case_dir;
  // A set, because a test that remakes one table in a loop records the same name many times and
  // one drop is enough.
  std::set<std::string> pg_tables;
};

using zotest::Backend;
using zotest::BACKENDS;

// The tests of this suite run once for each entry of BACKENDS. GetParam().pg picks the
// expectations where the two drivers differ.
class OnBoth : public Cursors, public testing::WithParamInterface<Backend> {};

INSTANTIATE_TEST_SUITE_P(Drivers, OnBoth, testing::ValuesIn(BACKENDS), zotest::backend_name);

// ---------------------------------------------------------------------------------------------
// Cursor requests and what the drivers grant

struct Request {
  // One cursor request, the status it should return and what the driver should then report. For a
  // refused request the granted values are zero and go unread.
  bool pg;
  int16_t type, concurrency;
  int16_t rc;
  SQLULEN granted_type, granted_concurrency;
};

TEST_F(Cursors, RequestsGetTheNearestCursorTheDriverOffers) {
  const Request requests[] = {
      // SQLite offers forward-only and static cursors with lock concurrency only.
      {false, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 0, SQL_CURSOR_STATIC, SQL_CONCUR_LOCK},
      {false, SQL_CURSOR_STATIC, SQL_CONCUR_ROWVER, 0, SQL_CURSOR_STATIC, SQL_CONCUR_LOCK},
      {false, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_VALUES, 0, SQL_CURSOR_FORWARD_ONLY,
       SQL_CONCUR_LOCK},
      {false, SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK, -1, 0, 0},
      // psqlODBC with updatable cursors: static and keyset-driven, read-only or row versions.
      {true, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 0, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY},
      {true, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 0, SQL_CURSOR_KEYSET_DRIVEN,
       SQL_CONCUR_ROWVER},
      {true, SQL_CURSOR_DYNAMIC, SQL_CONCUR_ROWVER, 0, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER},
      {true, SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 0, SQL_CURSOR_STATIC, SQL_CONCUR_ROWVER},
  };
  // Indexed by the bool in each request: false is 0, the SQLite session, and true is 1, the
  // PostgreSQL one. Both sessions stay open at the same time.
  const int32_t sessions[2] = {open_session(SQLITE_CONNECT), open_session(PG_CONNECT)};
  for (const Request &r : requests) {
    SCOPED_TRACE(testing::Message()
                 << (r.pg ? "pg " : "sqlite ") << r.type << "/" << r.concurrency);
    // Called to clear what earlier requests left on the session, so that the state and warning
    // checked below come from this request.
    const int32_t session = sessions[r.pg];
    read_warnings(session);
    int32_t statement = create(session);
    EXPECT_EQ(jdbc2_createStatement(statement, r.type, r.concurrency), r.rc);
    if (r.rc != 0) {
      EXPECT_EQ(status_code(session), "HY001");
      EXPECT_TRUE(has_warning(session,
                              "ODBC Driver does not support the requested cursor type "
                              "(SQL_CURSOR_DYNAMIC or SQL_CURSOR_KEYSET_DRIVEN)"));
      continue;
    }
    EXPECT_EQ(statement_attribute(statement, SQL_ATTR_CURSOR_TYPE), r.granted_type);
    EXPECT_EQ(statement_attribute(statement, SQL_ATTR_CONCURRENCY), r.granted_concurrency);
    // A cursor made without a stated size has rowsets of one row, and the row status array matches
    // it. SQL_ROWSET_SIZE is the attribute that extended fetches use; plain fetches go by
    // SQL_ATTR_ROW_ARRAY_SIZE.
    EXPECT_EQ(statement_attribute(statement, SQL_ROWSET_SIZE), 1u);
    EXPECT_EQ(statement_from_handle(statement)->cursor.row_status.size(), 1u);
  }
}

TEST_F(Cursors, RowsetSizesAreBoundedAndFillTheRowStatus) {
  int32_t session = open_session(PG_CONNECT);
  std::string t = make_table(session, "zt_rowset", true, 7);
  int32_t statement = create(session);
  // The internal function is called directly because jdbc2_createStatement takes no rowset size.
  StatementRecord *record = statement_from_handle(statement);
  // Zero, a negative size and one past the limit: each is refused with HY024, and the same
  // statement must still accept a valid size afterwards.
  for (int32_t size : {0, -3, MAX_ROWSET_SIZE + 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(PrepareForExtendedFetch(record, SQL_CONCUR_READ_ONLY, SQL_CURSOR_STATIC, size),
              SQL_ERROR);
    EXPECT_EQ(status_code(session), "HY024");
  }
  // With seven rows and a rowset of five, the first fetch fills all five status entries with rows
  // 1 to 5 and the second is left with two rows for five places.
  ASSERT_EQ(PrepareForExtendedFetch(record, SQL_CONCUR_READ_ONLY, SQL_CURSOR_STATIC, 5), 0);
  ASSERT_EQ(execute(statement, "select id from " + t + " order by id"), 0);
  ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_NEXT, 1), 0);
  ASSERT_GE(record->cursor.row_status.size(), 5u);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(record->cursor.row_status[static_cast<size_t>(i)], SQL_ROW_SUCCESS) << i;
  // The second rowset holds rows 6 and 7 only.
  ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_NEXT, 1), 0);
  EXPECT_EQ(record->cursor.row_status[1], SQL_ROW_SUCCESS);
  // Entry 0 is row 6 and entry 1 is row 7; from entry 2 on the status must say that there is no
  // row, not keep the success of the previous fetch.
  EXPECT_EQ(record->cursor.row_status[2], SQL_ROW_NOROW);
  int32_t offset = 0;
  EXPECT_EQ(sql_MoveLast(statement, &offset), 0);
  EXPECT_EQ(offset, 7);  // rows, not rowsets
}

// ---------------------------------------------------------------------------------------------
// Moving and counting

TEST_P(OnBoth, MovesToRowsByPositionAndReportsTheEnd) {
  int32_t session = open_session(GetParam().connect);
  std::string t = make_table(session, "zt_moves", GetParam().pg, 7);
  int32_t statement = scrolling(session, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY,
                                "select id, name from " + t + " order by id");
  // The moves build on one another, so their order matters: to row 5, back to 4, to the first, two
  // on to 3, to the last at 7, then past the end. The row number counts for absolute and relative
  // moves alone. A null id marks a move that ends off the rows.
  struct Move {
    int16_t fetch;
    int32_t row;
    int16_t rc;
    const char *id;
  } moves[] = {
      {SQL_FETCH_ABSOLUTE, 5, 0, "5"},
      {SQL_FETCH_PRIOR, 0, 0, "4"},
      {SQL_FETCH_FIRST, 0, 0, "1"},
      {SQL_FETCH_RELATIVE, 2, 0, "3"},
      {SQL_FETCH_LAST, 0, 0, "7"},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, nullptr},
      {SQL_FETCH_ABSOLUTE, 99, SQL_NO_DATA, nullptr},
  };
  for (const Move &m : moves) {
    SCOPED_TRACE(testing::Message() << m.fetch << " " << m.row);
    EXPECT_EQ(sql_ExtendedFetch(statement, m.fetch, m.row), m.rc)
        << testing::PrintToString(read_warnings(session));
    // After a move past the end there is no current row, so no value is read.
    if (m.id) {
      EXPECT_EQ(current_value(statement, 1), m.id);
      EXPECT_EQ(statement_from_handle(statement)->cursor.row_status[0], SQL_ROW_SUCCESS);
    }
  }
}

TEST_P(OnBoth, MoveLastCountsEveryRowFromTheFirst) {
  int32_t session = open_session(GetParam().connect);
  // The offset is the number of rows in the result wherever the cursor stood before: with 3 of 7
  // rows already read it is still 7, not 4. An empty result gives -900 while the call itself
  // returns 0, so a caller has to look at the offset to notice it.
  struct Case {
    int rows;
    int before;  // rows read before moving to the last
    int32_t offset;
  } cases[] = {{7, 0, 7}, {7, 3, 7}, {1, 0, 1}, {0, 0, -900}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.before << " read");
    std::string t = make_table(session, "zt_last", GetParam().pg, c.rows);
    int32_t statement = scrolling(session, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY,
                                  "select id from " + t + " order by id");
    for (int i = 0; i < c.before; i++)
      ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_NEXT, 1), 0);
    // Preset to a number that none of the cases expect, so an offset left unwritten is noticed.
    int32_t offset = 12345;
    EXPECT_EQ(sql_MoveLast(statement, &offset), 0);
    EXPECT_EQ(offset, c.offset);
    if (c.rows > 0) {
      EXPECT_EQ(current_value(statement, 1), std::to_string(c.rows));
    }
    // Closed before the next round drops and remakes the table this cursor reads.
    jdbc_closeStatementX(statement);
  }
}

// ---------------------------------------------------------------------------------------------
// Positioned updates, inserts and deletes through psqlODBC

class Positioned : public Cursors {
 protected:
  // The base set-up has to run first, as the session needs the data sources and the settings file.
  // The table starts with three rows whose born, seen and amount are NULL, so a value found there
  // later came through the cursor.
  void SetUp() override {
    Cursors::SetUp();
    session = open_session(PG_CONNECT);
    t = make_table(session, "zt_positioned", true, 3,
                   ", born date, seen timestamp, amount integer");
  }
  // The order of the select list fixes the column numbers used in the cells and length blocks of
  // these tests: 1 id, 2 name, 3 born, 4 seen, 5 amount. Sorting by id makes position n the row
  // with id n at the start.
  int32_t keyset() {
    return scrolling(session, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER,
                     "select id, name, born, seen, amount from " + t + " order by id");
  }
  // Reads the same columns over a connection of its own, so the comparison is with the stored
  // table and not with the cursor's view of it.
  std::vector<std::string> table_rows() {
    return rows_of(PG_CONNECT, "select id, name, born, seen, amount from " + t + " order by id");
  }
  int32_t session = 0;
  std::string t;
};

// The year is sent less 1900 while the month counts from 1, unlike the C struct tm. The date
// 2024-01-31 travels as 124, 1, 31. Timestamps start with the same three words and add hour,
// minute, second and nanoseconds, so 250000000 reads back as .25.
std::string date_value(int32_t year, int32_t month, int32_t day) {
  return words({year - 1900, month, day});
}

TEST_F(Positioned, ValueRecordsUpdateTheCurrentRowInTheirBoundForms) {
  int32_t statement = keyset();
  ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_ABSOLUTE, 2), 0);
  ASSERT_EQ(set_cells(statement, {{2, SQL_VARCHAR, "changed"},
                                  {3, SQL_TYPE_DATE, date_value(2024, 1, 31)},
                                  {4, SQL_TYPE_TIMESTAMP, words({124, 2, 29, 13, 5, 9, 250000000})},
                                  {5, SQL_INTEGER, "1234"}}),
            0)
      << testing::PrintToString(read_warnings(session));
  // Starts at -1, which is neither of the two statuses accepted below, so the check also proves
  // that the call wrote it.
  int16_t row_status = -1;
  EXPECT_EQ(sql_SetPos(statement, 1, SQL_UPDATE, &row_status), 0)
      << testing::PrintToString(read_warnings(session));
  // The entry the fetch wrote; drivers differ in whether the update marks it.
  EXPECT_TRUE(row_status == SQL_ROW_SUCCESS || row_status == SQL_ROW_UPDATED) << row_status;
  EXPECT_EQ(table_rows(),
            (std::vector<std::string>{"1|n1|NULL|NULL|NULL",
                                      "2|changed|2024-01-31|2024-02-29 13:05:09.25|1234",
                                      "3|n3|NULL|NULL|NULL"}));
  // A NULL cell counts as a value; the cells not named stay unset and the driver leaves them.
  ASSERT_EQ(set_cells(statement, {{5, 0, words({SQL_INTEGER})}}), 0);
  // This path has no row status to return. The second block names amount alone, and the name, date
  // and timestamp from the first update must survive it: values sent earlier are neither lost nor
  // replaced by NULL.
  EXPECT_EQ(jdbc2_updateRow(statement), 0) << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(table_rows()[1], "2|changed|2024-01-31|2024-02-29 13:05:09.25|NULL");
}

TEST_F(Positioned, ShippedStringsUpdateInsertAndTheCursorDeletes) {
  int32_t statement = keyset();
  ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_ABSOLUTE, 1), 0);
  // Lengths of the five columns: id and born not sent, name 5 bytes, seen NULL, amount 2 bytes.
  ASSERT_EQ(ship_lengths(statement, words({-2, 5, -2, -1, 2})), 0)
      << testing::PrintToString(read_warnings(session));
  // The seven bytes are exactly 5 + 2. The NULL for seen takes none, so "42" directly follows
  // "fresh".
  ASSERT_EQ(ship_strings(statement, "fresh42"), 0)
      << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(jdbc2_updateRow(statement), 0) << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(table_rows()[0], "1|fresh|NULL|NULL|42");

  // The update row is filled anew for the insert. The columns seen and amount are not named and
  // read back as NULL, since the table gives them no default.
  ASSERT_EQ(set_cells(statement, {{1, SQL_INTEGER, "10"},
                                  {2, SQL_VARCHAR, "added"},
                                  {3, SQL_TYPE_DATE, date_value(1999, 12, 31)}}),
            0);
  int16_t row_status = -1;
  EXPECT_EQ(sql_SetPos(statement, 1, SQL_ADD, &row_status), 0)
      << testing::PrintToString(read_warnings(session));

  // Position 3 still means the row with id 3: the row just added with id 10 does not shift the
  // ones already in the cursor.
  ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_ABSOLUTE, 3), 0);
  EXPECT_EQ(jdbc2_deleteRow(statement), 0) << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(table_rows(), (std::vector<std::string>{"1|fresh|NULL|NULL|42", "2|n2|NULL|NULL|NULL",
                                                    "10|added|1999-12-31|NULL|NULL"}));
}

TEST_F(Positioned, UpdatesAndInsertsWithoutValuesAreRefused) {
  int32_t statement = keyset();
  ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_ABSOLUTE, 2), 0);
  // A plain function pointer holds both the service function itself and the lambdas, which
  // therefore capture nothing. The first three attempts run while no update row exists; the later
  // two build one that holds no value.
  struct Attempt {
    const char *what;
    int16_t (*call)(int32_t statement);
  } attempts[] = {
      {"update without a row",
       [](int32_t s) {
         int16_t st;
         return sql_SetPos(s, 1, SQL_UPDATE, &st);
       }},
      {"insert without a row",
       [](int32_t s) {
         int16_t st;
         return sql_SetPos(s, 1, SQL_ADD, &st);
       }},
      {"whole-rowset update without a row", jdbc2_updateRow},
      {"update of a row with no cell set",
       [](int32_t s) {
         EXPECT_EQ(set_cells(s, {}), 0);
         return jdbc2_updateRow(s);
       }},
      {"shipped lengths of unsent columns only",
       [](int32_t s) {
         // -5 is treated like -2, as not sent. The block covers two of the five columns, and the
         // empty string is enough because no column claims any bytes.
         EXPECT_EQ(ship_lengths(s, words({-2, -5})), 0);
         EXPECT_EQ(ship_strings(s, ""), 0);
         int16_t st;
         return sql_SetPos(s, 1, SQL_ADD, &st);
       }},
  };
  for (const Attempt &a : attempts) {
    SCOPED_TRACE(a.what);
    read_warnings(session);
    EXPECT_EQ(a.call(statement), SQL_ERROR);
    EXPECT_EQ(status_code(session), "HY001");
    EXPECT_TRUE(has_warning(session, NO_VALUES));
  }
  // Positioning and refreshing need no values, and the row is untouched.
  int16_t row_status = -1;
  EXPECT_EQ(sql_SetPos(statement, 1, SQL_POSITION, &row_status), 0)
      << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(sql_SetPos(statement, 1, SQL_REFRESH, &row_status), 0)
      << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(table_rows()[1], "2|n2|NULL|NULL|NULL");
}

// ---------------------------------------------------------------------------------------------
// Positioned changes on both drivers: exactly the values given reach the table

// One positioned change on a fresh table of three rows (key, name, note, amount), and the
// rows read back afterwards on a connection of its own.
struct Change {
  // The apply function fills the cells, makes the change and returns the status of its last step.
  // It also receives the table name and connect string, for the case that alters the table behind
  // the cursor's back. The expected rows are ordered by key, so a changed or inserted key moves
  // its row: "k9" goes last and "k0" first.
  const char *what;
  bool text_key;
  int32_t at;  // the row the cursor is moved to
  int16_t (*apply)(int32_t statement, const std::string &table, const char *connect);
  std::vector<std::string> rows;
  // The SQLSTATE of a change that must not take effect (SQLite's driver, psqlODBC): the call
  // does not return plain success, and the state tells why.
  const char *refusal = nullptr, *pg_refusal = nullptr;
  std::vector<std::string> pg_rows = {};  // where psqlODBC ends elsewhere; empty: as `rows`
};

// Key 2 is "2" or "k2". Both kinds are tested because a driver that looks a row up by its key has
// to handle text as well as numbers.
std::string key(bool text_key, int id) {
  return text_key ? "k" + std::to_string(id) : std::to_string(id);
}

// The text in a column's cell of the update row.
std::string cell_text(int32_t statement, int column) {
  // Column numbers count from 1 and the column list from 0. The text is read up to its terminator,
  // so the update row must already exist and the column must hold character data.
  const CursorState &cursor = statement_from_handle(statement)->cursor;
  return reinterpret_cast<const char *>(
      cursor.row_buffer.data() + cursor.columns[static_cast<size_t>(column - 1)].cell_offset);
}

// Operates on row 1 of the rowset, which is the current row as these cursors fetch one at a time.
// The row status is dropped because drivers differ in it.
int16_t set_pos(int32_t statement, int16_t operation) {
  int16_t row_status = -1;
  return sql_SetPos(statement, 1, operation, &row_status);
}

// Each entry starts from the rows 1|n1|a|10, 2|n2|b|20 and 3|n3|c|30, with k1 to k3 as keys where
// the key is text. What the expected rows show unchanged matters as much as the change itself.
const Change CHANGES[] = {
    {"update of one column, integer key",
     false,
     2,
     [](int32_t s, const std::string &, const char *) {
       EXPECT_EQ(set_cells(s, {{2, SQL_VARCHAR, "changed"}}), 0);
       return set_pos(s, SQL_UPDATE);
     },
     {"1|n1|a|10", "2|changed|b|20", "3|n3|c|30"}},
    {"update of one column, text key",
     true,
     2,
     [](int32_t s, const std::string &, const char *) {
       EXPECT_EQ(set_cells(s, {{2, SQL_VARCHAR, "changed"}}), 0);
       return set_pos(s, SQL_UPDATE);
     },
     {"k1|n1|a|10", "k2|changed|b|20", "k3|n3|c|30"}},
    {"update to NULL and an integer",
     false,
     3,
     [](int32_t s, const std::string &, const char *) {
       // The NULL is a value record of type 0 that carries the column's type, which sets it apart
       // from a column that is merely not named. The name is not named and stays n3.
       EXPECT_EQ(set_cells(s, {{3, 0, words({SQL_VARCHAR})}, {4, SQL_INTEGER, "-7"}}), 0);
       return set_pos(s, SQL_UPDATE);
     },
     {"1|n1|a|10", "2|n2|b|20", "3|n3|NULL|-7"}},
    {"update of the key itself",
     true,
     1,
     [](int32_t s, const std::string &, const char *) {
       EXPECT_EQ(set_cells(s, {{1, SQL_VARCHAR, "k9"}}), 0);
       return set_pos(s, SQL_UPDATE);
     },
     {"k2|n2|b|20", "k3|n3|c|30", "k9|n1|a|10"}},
    {"whole-rowset update from shipped strings",
     false,
     1,
     [](int32_t s, const std::string &, const char *) {
       // Three lengths for four columns: id is not sent, name takes five bytes and note becomes
       // NULL. The amount lies past the end of the block, counts as not sent and keeps its 10.
       EXPECT_EQ(ship_lengths(s, words({-2, 5, -1})), 0);
       EXPECT_EQ(ship_strings(s, "fresh"), 0);
       return jdbc2_updateRow(s);
     },
     {"1|fresh|NULL|10", "2|n2|b|20", "3|n3|c|30"}},
    {"insert with columns left out",
     false,
     1,
     [](int32_t s, const std::string &, const char *) {
       EXPECT_EQ(set_cells(s, {{1, SQL_INTEGER, "4"}, {2, SQL_VARCHAR, "new"}}), 0);
       return set_pos(s, SQL_ADD);
     },
     {"1|n1|a|10", "2|n2|b|20", "3|n3|c|30", "4|new|NULL|NULL"}},
    {"insert, text key",
     true,
     3,
     [](int32_t s, const std::string &, const char *) {
       EXPECT_EQ(
           set_cells(s, {{1, SQL_VARCHAR, "k0"}, {3, SQL_VARCHAR, "z"}, {4, SQL_INTEGER, "5"}}), 0);
       return set_pos(s, SQL_ADD);
     },
     {"k0|NULL|z|5", "k1|n1|a|10", "k2|n2|b|20", "k3|n3|c|30"}},
    {"delete through the cursor",
     false,
     2,
     [](int32_t s, const std::string &, const char *) { return jdbc2_deleteRow(s); },
     {"1|n1|a|10", "3|n3|c|30"}},
    {"delete by position, text key",
     true,
     3,
     [](int32_t s, const std::string &, const char *) { return set_pos(s, SQL_DELETE); },
     {"k1|n1|a|10", "k2|n2|b|20"}},
    {"two updates in a row keep to their own cells",
     false,
     1,
     [](int32_t s, const std::string &, const char *) {
       // The second update names amount alone. The expected row carries both x and 11, so the
       // first change must not be undone by the second, for instance by a driver writing back the
       // note it fetched at the start.
       EXPECT_EQ(set_cells(s, {{3, SQL_VARCHAR, "x"}}), 0);
       EXPECT_EQ(set_pos(s, SQL_UPDATE), 0) << testing::PrintToString(read_warnings(s));
       EXPECT_EQ(set_cells(s, {{4, SQL_INTEGER, "11"}}), 0);
       return set_pos(s, SQL_UPDATE);
     },
     {"1|n1|x|11", "2|n2|b|20", "3|n3|c|30"}},
    {"update of a row deleted since it was fetched",
     false,
     2,
     [](int32_t s, const std::string &t, const char *connect) {
       // Deletes the row over another connection while the cursor still stands on it. The update
       // then finds nothing to change and must say so; reporting plain success would tell the
       // client that "lost" had been stored.
       rows_of(connect, "delete from " + t + " where id = 2");
       EXPECT_EQ(set_cells(s, {{2, SQL_VARCHAR, "lost"}}), 0);
       return set_pos(s, SQL_UPDATE);
     },
     {"1|n1|a|10", "3|n3|c|30"},
     "HY000",
     "01001"},
    {"update of a row whose key this cursor changed",
     true,
     2,
     [](int32_t s, const std::string &, const char *) {
       // The first update turns k2 into k7, so the key the cursor fetched no longer exists in the
       // table when the second update looks for the row.
       EXPECT_EQ(set_cells(s, {{1, SQL_VARCHAR, "k7"}}), 0);
       EXPECT_EQ(set_pos(s, SQL_UPDATE), 0) << testing::PrintToString(read_warnings(s));
       EXPECT_EQ(set_cells(s, {{2, SQL_VARCHAR, "lost"}}), 0);
       return set_pos(s, SQL_UPDATE);
     },
     // SQLite's driver finds the row by the key it fetched; psqlODBC by the row's own place.
     {"k1|n1|a|10", "k3|n3|c|30", "k7|n2|b|20"},
     "HY000",
     nullptr,
     {"k1|n1|a|10", "k3|n3|c|30", "k7|lost|b|20"}},
};

TEST_P(OnBoth, PositionedChangesWriteExactlyTheValuesGiven) {
  const bool pg = GetParam().pg;
  int32_t session = open_session(GetParam().connect);
  for (const Change &c : CHANGES) {
    SCOPED_TRACE(c.what);
    const std::string t = table("zt_change");
    std::vector<std::string> rows;
    // Row 2 becomes '2', 'n2', 'b', 20. The key is quoted for integer columns too, and the
    // database converts it, so one form of insert serves both kinds of key.
    for (int i = 1; i <= 3; i++)
      rows.push_back("'" + key(c.text_key, i) + "', 'n" + std::to_string(i) + "', '" +
                     std::string(1, static_cast<char>('a' + i - 1)) + "', " +
                     std::to_string(10 * i));
    ASSERT_TRUE(fresh_table(session, t, pg,
                            std::string("id ") + (c.text_key ? "varchar(10)" : "integer") +
                                " primary key, name varchar(20), note varchar(20), amount integer",
                            rows));
    // SQLite is given a static cursor because it offers no keyset-driven one. The row-version
    // request is answered by each driver with what it has.
    int32_t statement =
        scrolling(session, pg ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC, SQL_CONCUR_ROWVER,
                  "select id, name, note, amount from " + t + " order by id");
    ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_ABSOLUTE, c.at), 0);
    read_warnings(session);
    // Earlier warnings were read away just above, so a state found after this call belongs to the
    // change. Nothing may be asked of the session in between.
    const int16_t rc = c.apply(statement, t, GetParam().connect);
    // A null refusal means the change must succeed, with or without information. For a refused
    // change any status but plain success will do, since a driver may answer with an error or with
    // success plus a warning; the SQLSTATE is what tells them apart.
    if (const char *refusal = pg ? c.pg_refusal : c.refusal) {
      EXPECT_NE(rc, SQL_SUCCESS);
      EXPECT_EQ(status_code(session), refusal);
    } else {
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << testing::PrintToString(read_warnings(session));
    }
    jdbc_closeStatementX(statement);
    // The rows are compared after refusals as well, because a refused change must also leave the
    // table as expected. The separate PostgreSQL list is used where one is given.
    EXPECT_EQ(
        rows_of(GetParam().connect, "select id, name, note, amount from " + t + " order by id"),
        pg && !c.pg_rows.empty() ? c.pg_rows : c.rows);
  }
}

// A value already in the row that a driver writing every column would serve changed: text
// longer than its column's declared size (SQLite keeps such values) would come back cut short,
// a floating-point number rounded to 15 digits. The update is refused and the row stays whole;
// setting that column too lets it through. psqlODBC leaves unset columns alone, so there the
// first update goes through.
struct Kept {
  // One column value that must survive an update of a different column, with SQL for each database
  // to store it and to read it back. Reading through an expression keeps the check itself from
  // cutting or rounding the value.
  const char *what;
  const char *pg_type, *sqlite_type;
  const char *pg_value, *sqlite_value;  // SQL for the column's first value
  const char *pg_read, *sqlite_read;    // SQL reading the column back as text
  std::string kept;                     // the first value as read ("": as it comes)
  std::string given, given_read;        // a value the client gives, and as it reads back
  const char *refusal;                  // the SQLSTATE of the refused update on SQLite
};

// 0.1 + 0.2 in binary floating point, which 15 digits show as 0.3.
#define PG_SUM "cast(0.1 as double precision) + cast(0.2 as double precision)"

// The first entry reads lengths: twelve letters in a varchar(4) on SQLite, 9000 on PostgreSQL, and
// 3 once "abc" is given. The second compares with the exact sum and answers 'sum' while the stored
// number is unchanged; rounded to 0.3 it would no longer be equal. 0.5 is exact in binary, so it
// reads back as given.
const Kept KEPT[] = {
    {"text longer than its declared size", "text", "varchar(4)", "repeat('w', 9000)",
     "'wwwwwwwwwwww'", "length(note)", "length(note)", "", "abc", "3", "22001"},
    {"a floating-point number", "double precision", "double precision", PG_SUM, "0.1 + 0.2",
     "case when note = " PG_SUM " then 'sum' else cast(note as text) end",
     "case when note = 0.1 + 0.2 then 'sum' else note end", "sum", "0.5", "0.5", "HY000"},
};

TEST_P(OnBoth, AnUpdateNeverChangesAValueItDidNotSet) {
  const bool pg = GetParam().pg;
  int32_t session = open_session(GetParam().connect);
  for (const Kept &k : KEPT) {
    SCOPED_TRACE(k.what);
    const std::string t = table("zt_kept");
    ASSERT_TRUE(fresh_table(session, t, pg,
                            std::string("id integer primary key, name varchar(20), note ") +
                                (pg ? k.pg_type : k.sqlite_type),
                            {std::string("1, 'n1', ") + (pg ? k.pg_value : k.sqlite_value)}));
    const std::string read =
        "select id, name, " + std::string(pg ? k.pg_read : k.sqlite_read) + " from " + t;
    const std::vector<std::string> before = rows_of(GetParam().connect, read);
    ASSERT_EQ(before.size(), 1u);
    // The checked value is the last field, after the final bar: a row "1|n1|12" gives "12".
    const std::string kept = before[0].substr(before[0].rfind('|') + 1);
    // An empty entry means the value is taken as it was read, because the length differs between
    // the databases.
    if (!k.kept.empty()) {
      EXPECT_EQ(kept, k.kept);
    }
    int32_t statement = scrolling(session, pg ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC,
                                  SQL_CONCUR_ROWVER, "select id, name, note from " + t);
    ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_NEXT, 1), 0);
    // The note column is deliberately left out. Whether the update may go through depends on what
    // the driver would write there.
    ASSERT_EQ(set_cells(statement, {{2, SQL_VARCHAR, "changed"}}), 0);
    read_warnings(session);
    const int16_t rc = set_pos(statement, SQL_UPDATE);
    if (pg) {
      EXPECT_EQ(rc, 0) << testing::PrintToString(read_warnings(session));
      EXPECT_EQ(rows_of(GetParam().connect, read), std::vector<std::string>{"1|changed|" + kept});
    } else {
      // Comparing with the rows read at the start shows that the name was not changed either: the
      // refusal covers the whole row and not just the endangered column.
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(status_code(session), k.refusal);
      EXPECT_EQ(rows_of(GetParam().connect, read), before);
    }
    // The client's cell is as it was set, and naming the column too lets the update through.
    EXPECT_EQ(cell_text(statement, 2), "changed");
    // With the note named as well, no fetched value has to be written back and both drivers accept
    // the update. It runs on the same cursor and row, so the refusal before it has not spoiled
    // either.
    ASSERT_EQ(set_cells(statement, {{2, SQL_VARCHAR, "again"}, {3, SQL_VARCHAR, k.given}}), 0);
    EXPECT_EQ(set_pos(statement, SQL_UPDATE), 0) << testing::PrintToString(read_warnings(session));
    EXPECT_EQ(rows_of(GetParam().connect, read),
              std::vector<std::string>{"1|again|" + k.given_read});
    jdbc_closeStatementX(statement);
  }
}

// A column left out of a new row takes its DEFAULT where the driver leaves it out of the insert
// (psqlODBC); a driver writing every column would put NULL there, so it is refused instead.
TEST_P(OnBoth, AnInsertNeverReplacesADefault) {
  const bool pg = GetParam().pg;
  int32_t session = open_session(GetParam().connect);
  const std::string t = table("zt_default");
  ASSERT_TRUE(fresh_table(
      session, t, pg, "id integer primary key, name varchar(20), note varchar(20) default 'dflt'",
      {"1, 'n1', 'a'"}));
  int32_t statement = scrolling(session, pg ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC,
                                SQL_CONCUR_ROWVER, "select id, name, note from " + t);
  ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_NEXT, 1), 0);
  // The note is left out, so this row needs the column's default.
  ASSERT_EQ(set_cells(statement, {{1, SQL_INTEGER, "2"}, {2, SQL_VARCHAR, "n2"}}), 0);
  read_warnings(session);
  const int16_t rc = set_pos(statement, SQL_ADD);
  const std::string read = "select id, name, note from " + t + " order by id";
  if (pg) {
    EXPECT_EQ(rc, 0) << testing::PrintToString(read_warnings(session));
    EXPECT_EQ(rows_of(GetParam().connect, read), (std::vector<std::string>{"1|n1|a", "2|n2|dflt"}));
  } else {
    // The table must still hold its first row alone, so the refused insert left nothing behind.
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(status_code(session), "HY000");
    EXPECT_EQ(rows_of(GetParam().connect, read), std::vector<std::string>{"1|n1|a"});
  }
  // Here the NULL is given as a value. That is a choice of the client, so both drivers store it
  // and the default does not apply.
  ASSERT_EQ(
      set_cells(statement,
                {{1, SQL_INTEGER, "3"}, {2, SQL_VARCHAR, "n3"}, {3, 0, words({SQL_VARCHAR})}}),
      0);
  EXPECT_EQ(set_pos(statement, SQL_ADD), 0) << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(rows_of(GetParam().connect, read).back(), "3|n3|NULL");
  jdbc_closeStatementX(statement);
}

// ---------------------------------------------------------------------------------------------
// Hostile blocks and the update row's life

TEST_P(OnBoth, HostileBlocksAreRefusedBeforeAnyCellChanges) {
  int32_t session = open_session(GetParam().connect);
  std::string t = make_table(session, "zt_hostile", GetParam().pg, 2);
  int32_t statement =
      scrolling(session, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, "select id, name from " + t);
  StatementRecord *record = statement_from_handle(statement);
  // Sets up a filled row, id "7" and name "ab", that the refused blocks must leave as it is. The
  // lengths 1 and 2 call for exactly three bytes.
  ASSERT_EQ(ship_lengths(statement, words({1, 2})), 0);
  ASSERT_EQ(ship_strings(statement, "7ab"), 0);
  // A copy and not a reference, so that it keeps the bytes and indicators as they are now.
  const std::vector<uint8_t> before = record->cursor.row_buffer;

  // Three words where a timestamp needs seven: year, month, day, hour, minute, second and
  // nanoseconds.
  std::string timestamp_short = cell_block({{2, SQL_TYPE_TIMESTAMP, words({124, 1, 1})}});
  std::string value_past = cell_block({{2, SQL_VARCHAR, "abc"}});
  // The record still announces three bytes, but two are left in the block.
  value_past.resize(value_past.size() - 1);
  // Announces two records. The first is complete and the second ends after its column word, so the
  // block must be checked to its end before the first is stored; otherwise "x" would already be in
  // the name cell.
  std::string header_past = words({2, 2, SQL_VARCHAR, 0, 1}) + "x" + words({2});
  struct Case {
    const char *what;
    int16_t (*call)(int32_t statement, const std::string &block);
    std::string block;
    const char *state;
  } cases[] = {
      {"lengths past the values", ship_strings, "7a", "HY090"},
      {"record value past the block",
       [](int32_t s, const std::string &b) {
         return tav_ucs_one_go(s, (int32_t)b.size(), b.data());
       },
       value_past, "HY090"},
      {"record header past the block",
       [](int32_t s, const std::string &b) {
         return tav_ucs_one_go(s, (int32_t)b.size(), b.data());
       },
       header_past, "HY090"},
      {"negative record count",
       [](int32_t s, const std::string &b) {
         return tav_ucs_one_go(s, (int32_t)b.size(), b.data());
       },
       words({-1}), "HY090"},
      {"timestamp shorter than its fields",
       [](int32_t s, const std::string &b) {
         return tav_ucs_one_go(s, (int32_t)b.size(), b.data());
       },
       timestamp_short, "HY090"},
      {"column 0",
       [](int32_t s, const std::string &b) {
         return tav_ucs_one_go(s, (int32_t)b.size(), b.data());
       },
       cell_block({{0, SQL_VARCHAR, "x"}}), "07009"},
      {"column 5000",
       [](int32_t s, const std::string &b) {
         return tav_ucs_one_go(s, (int32_t)b.size(), b.data());
       },
       cell_block({{1, SQL_VARCHAR, "1"}, {5000, SQL_VARCHAR, "x"}}), "07009"},
      {"value longer than its cell",
       [](int32_t s, const std::string &b) {
         return tav_ucs_one_go(s, (int32_t)b.size(), b.data());
       },
       cell_block({{2, SQL_VARCHAR, std::string(9000, 'y')}}), "22001"},
      {"ragged length block", ship_lengths, std::string("\1\0\0", 3), "HY090"},
  };
  // The order matters for the first case, which depends on the lengths shipped above: they call
  // for three bytes and "7a" has two. The case of column 5000 also starts with a good record that
  // must not be stored. The ragged block has three bytes, not a whole word, and is built with an
  // explicit size because it contains zeros.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    read_warnings(session);
    EXPECT_EQ(c.call(statement, c.block), SQL_ERROR);
    EXPECT_EQ(status_code(session), c.state);
  }
  // The shipped lengths still stand for the string walk, whose cells were never touched.
  ASSERT_EQ(ship_lengths(statement, words({1, 2})), 0);
  // One byte short is refused and the full text is accepted straight after it, so a refused walk
  // does not use up the shipped lengths.
  EXPECT_EQ(ship_strings(statement, "7a"), SQL_ERROR);
  EXPECT_EQ(ship_strings(statement, "7ab"), 0);
  // The whole buffer is compared, indicators included, so a stray write outside the two values
  // would show as well.
  EXPECT_EQ(record->cursor.row_buffer, before);
}

TEST_P(OnBoth, TheUpdateRowIsLaidOutInsideItsBufferAndEndsWithTheResult) {
  int32_t session = open_session(GetParam().connect);
  std::string t = make_table(session, "zt_layout", GetParam().pg, 1, ", note varchar(3)");
  int32_t statement = scrolling(session, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY,
                                "select id, name, note from " + t);
  StatementRecord *record = statement_from_handle(statement);
  // Running the query does not build the update row; the first length or value block does.
  EXPECT_EQ(record->cursor.column_count, NO_UPDATE_ROW);
  // More lengths than any row has columns are taken up to the limit; rebuilding the row
  // many times leaves nothing behind (the sanitizer build checks).
  std::string many;
  // The third length is 3 and the others mark unsent columns. No strings follow, so the third
  // column's indicator must still say "ignore" below: lengths are noted at first, and the string
  // walk is what marks a cell as set.
  for (int i = 0; i < MAX_UPDATE_CELLS + 50; i++) put_word(many, i == 2 ? 3 : -2);
  for (int round = 0; round < 50; round++) ASSERT_EQ(ship_lengths(statement, many), 0);
  // A reference, so the checks further down see the row as later calls leave it. The row has one
  // cell for each of the three result columns, however many lengths were sent.
  const CursorState &cursor = record->cursor;
  ASSERT_EQ(cursor.column_count, 3);
  size_t end = 0;
  // Walks the cells in order. Each starts no earlier than the previous one ended, its indicator
  // lies beyond the display size with at least one byte left for the terminator, and the indicator
  // is aligned for SQLLEN. A negative display size counts as zero. The end of the last indicator
  // must lie within the buffer.
  for (const ColumnDescription &column : cursor.columns) {
    SCOPED_TRACE(column.name);
    EXPECT_GE(static_cast<size_t>(column.cell_offset), end);
    EXPECT_GT(column.indicator_offset, column.cell_offset + std::max(column.display_size, 0));
    EXPECT_EQ(column.indicator_offset % alignof(SQLLEN), 0);
    end = static_cast<size_t>(column.indicator_offset) + sizeof(SQLLEN);
    SQLLEN indicator = 0;
    memcpy(&indicator, cursor.row_buffer.data() + column.indicator_offset, sizeof indicator);
    EXPECT_EQ(indicator, SQL_COLUMN_IGNORE);
  }
  EXPECT_LE(end, cursor.row_buffer.size());
  // The note's cell holds three bytes and a terminator: four do not fit, and nothing changes.
  ASSERT_EQ(ship_lengths(statement, words({-2, -2, 4})), 0);
  EXPECT_EQ(ship_strings(statement, "abcd"), SQL_ERROR);
  EXPECT_EQ(status_code(session), "22001");
  // The first byte is still zero, so nothing of the refused text was copied, not even the part
  // that would have fitted.
  EXPECT_EQ(cursor.row_buffer[static_cast<size_t>(cursor.columns[2].cell_offset)], 0);
  ASSERT_EQ(ship_lengths(statement, words({-2, -2, 3})), 0);
  ASSERT_EQ(ship_strings(statement, "abc"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cursor.row_buffer.data() +
                                                       cursor.columns[2].cell_offset)),
            "abc");
  // Running a query again ends the row.
  ASSERT_EQ(execute(statement, "select id from " + t), 0);
  // The cells are laid out for the columns of the old result, three of them, and would not match
  // the new one with its single column. A client has to fill the row again after each query.
  EXPECT_EQ(record->cursor.column_count, NO_UPDATE_ROW);
  EXPECT_TRUE(record->cursor.row_buffer.empty());
}

TEST_P(OnBoth, PreparingOnTheStatementKeepsItsCursorAndCountsMarkers) {
  int32_t session = open_session(GetParam().connect);
  std::string t = make_table(session, "zt_prepare", GetParam().pg, 3);
  int32_t statement = create(session);
  // A status of 0 or 1 passes, so the driver may add information to its answer.
  ASSERT_EQ(jdbc2_createStatement(statement, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY) >= 0, true);
  std::string sql = "select id, name from " + t + " where id >= ? and name <> ?";
  EXPECT_TRUE(SQL_SUCCEEDED(
      jdbc2_prepareStatement(statement, static_cast<int32_t>(sql.size()), sql.c_str())))
      << testing::PrintToString(read_warnings(session));
  StatementRecord *record = statement_from_handle(statement);
  EXPECT_EQ(record->parameter_count, 2);
  // One entry more than there are markers: two markers give three.
  EXPECT_EQ(record->parameters.size(), 3u);
  EXPECT_EQ(statement_attribute(statement, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
  // An absent text is the driver manager's to refuse; the statement stays usable.
  EXPECT_EQ(jdbc2_prepareStatement(statement, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(status_code(session), "HY009");
  // The count of the previous text must not outlive a failed prepare, so it is 0 and not 2.
  EXPECT_EQ(record->parameter_count, 0);
  EXPECT_NE(active_statement_from_handle(statement), nullptr);
  EXPECT_EQ(execute(statement, "select id from " + t), 0);
}

// ---------------------------------------------------------------------------------------------
// A result read in bulk, then the statement used again for a positioned update

// One bulk reply (a window of one, `data` bytes of room) on the statement, decoded into *rows.
int16_t bulk_block(int32_t statement, zosql::RowAssembler &rows_of, int32_t data,
                   std::vector<zosql::Row> *rows) {
  // Each of the three blocks gets the full room given by the caller. The parameter hides the
  // function of the same name, which cannot be called in here.
  std::vector<uint8_t> positions(static_cast<size_t>(data)), bytes(positions.size()),
      nulls(positions.size());
  ParamRecord p[BULK_SLOTS] = {};
  p[BULK_STMT].value = statement;
  // A reply may end in the middle of a row, so the assembler remembers the column at which the
  // next one has to go on. The same assembler must therefore be passed for all the replies of one
  // result.
  p[BULK_NEXT_COLUMN].value = rows_of.next_column;
  p[BULK_WINDOW].value = 1;
  // Each slot carries the room in bytes and the address of its block as an integer. The call
  // replaces the lengths with what it used, and the decoding below reads them again.
  for (auto [slot, block] :
       {std::pair{BULK_POSITIONS, &positions}, {BULK_DATA, &bytes}, {BULK_NULLS, &nulls}}) {
    p[slot].length = data;
    p[slot].value = reinterpret_cast<intptr_t>(block->data());
  }
  tav_getBulkBlocks(p);
  const auto result = static_cast<int16_t>(p[BULK_RESULT].value);
  EXPECT_EQ(p[BULK_MORE].value, 0);
  // On failure the assembler and the rows are left as they were, so the caller can report the
  // error or try something else.
  if (result != 0) return result;
  std::string error;
  auto part = [&](BulkSlot slot, const std::vector<uint8_t> &block) {
    return std::span<const uint8_t>(block.data(), static_cast<size_t>(p[slot].length));
  };
  // Decodes the used part of each block and appends the finished rows to those gathered before.
  EXPECT_TRUE(rows_of.feed(static_cast<int16_t>(p[BULK_READ_COLUMN].value),
                           part(BULK_POSITIONS, positions), part(BULK_DATA, bytes),
                           part(BULK_NULLS, nulls), rows, &error))
      << error;
  return result;
}

// After part of a result came in bulk, a reader that would move the cursor gets the next row
// or, while fetched rows wait for the bulk reader, a refusal that loses none of them; the
// statement then serves a scrollable cursor and a positioned update as a fresh one does.
TEST_P(OnBoth, AStatementReadInBulkServesAPositionedUpdateAfterwards) {
  const bool pg = GetParam().pg;
  int32_t session = open_session(GetParam().connect);
  const std::string t = make_table(session, "zt_bulkreuse", pg, 300);
  std::vector<zosql::Row> expected;
  // The 300 rows hold 1884 bytes of text (792 in the ids, 1092 in the names), more than one reply
  // of 1024 bytes can take, so the first reply stops partway.
  for (int i = 1; i <= 300; i++) expected.push_back({std::to_string(i), "n" + std::to_string(i)});
  std::vector<zosql::ColumnDesc> columns(2);
  for (zosql::ColumnDesc &c : columns) c.sql_type = SQL_VARCHAR;

  int32_t statement = create(session);
  ASSERT_EQ(execute(statement, "select id, name from " + t + " order by id"), 0);
  zosql::RowAssembler reader(columns, 0);
  std::vector<zosql::Row> rows;
  ASSERT_EQ(bulk_block(statement, reader, 1024, &rows), 0)
      << testing::PrintToString(read_warnings(session));
  ASSERT_FALSE(reader.done);
  ASSERT_GT(rows.size(), 10u);
  // The rows so far must be an exact beginning of the result, which also gives the number of rows
  // the next reader is measured against.
  ASSERT_EQ(rows, std::vector<zosql::Row>(expected.begin(), expected.begin() + long(rows.size())));

  // psqlODBC serves values inside a rowset of several rows; SQLite's driver reads a row at a time.
  EXPECT_EQ(pg, statement_attribute(statement, SQL_ATTR_ROW_ARRAY_SIZE) > 1);
  int16_t more = 0;
  const int16_t next = jdbc_nextX(statement, &more);
  // Decided by the driver's actual rowset size: with several rows to a rowset, some may be fetched
  // but not yet delivered, and moving the cursor would skip them.
  if (statement_attribute(statement, SQL_ATTR_ROW_ARRAY_SIZE) > 1) {
    // Rows are waiting in the rowset: the row-wise reader is refused and the bulk reader goes on.
    EXPECT_EQ(next, SQL_ERROR);
    EXPECT_EQ(status_code(session), "HY010");
    while (!reader.done) ASSERT_EQ(bulk_block(statement, reader, 1024, &rows), 0);
    EXPECT_EQ(rows, expected);
  } else {
    // Nothing was fetched ahead: the next row is the one after the bulk reply's last.
    EXPECT_EQ(next, SQL_SUCCESS) << testing::PrintToString(read_warnings(session));
    // If the bulk reply ended with row 150, this must be n151: none skipped and none delivered
    // twice.
    EXPECT_EQ(current_value(statement, 2), "n" + std::to_string(rows.size() + 1));
  }
  // Closes the result but keeps the statement, which is the point of the test: the same handle
  // next gets another kind of cursor.
  EXPECT_EQ(jdbc_closeResultSetX(statement), 0) << testing::PrintToString(read_warnings(session));

  ASSERT_TRUE(SQL_SUCCEEDED(jdbc2_createStatement(
      statement, pg ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC, SQL_CONCUR_ROWVER)))
      << testing::PrintToString(read_warnings(session));
  ASSERT_TRUE(SQL_SUCCEEDED(execute(statement, "select id, name from " + t + " order by id")))
      << testing::PrintToString(read_warnings(session));
  // The bulk reader's settings must be gone. A larger rowset would make "row 1" differ from the
  // current row, and a pointer for the fetched count would have the driver write to where the bulk
  // reader kept it.
  EXPECT_EQ(statement_attribute(statement, SQL_ATTR_ROW_ARRAY_SIZE), 1u);
  EXPECT_EQ(statement_attribute(statement, SQL_ATTR_ROWS_FETCHED_PTR), 0u);
  ASSERT_EQ(sql_ExtendedFetch(statement, SQL_FETCH_ABSOLUTE, 2), 0)
      << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(current_value(statement, 2), "n2");
  EXPECT_EQ(set_cells(statement, {{2, SQL_VARCHAR, "changed"}}), 0);
  EXPECT_EQ(set_pos(statement, SQL_UPDATE), 0) << testing::PrintToString(read_warnings(session));
  jdbc_closeStatementX(statement);
  const std::vector<std::string> after =
      rows_of(GetParam().connect, "select id, name from " + t + " order by id");
  // The count and the two neighbours show that the update hit row 2 alone and that no rows came or
  // went.
  ASSERT_EQ(after.size(), 300u);
  EXPECT_EQ(after[0], "1|n1");
  EXPECT_EQ(after[1], "2|changed");
  EXPECT_EQ(after[2], "3|n3");
}

TEST_F(Cursors, EveryFunctionRefusesHandlesItDidNotIssue) {
  int32_t session = open_session(SQLITE_CONNECT);
  int32_t closed = create(session);
  jdbc_closeStatementX(closed);
  const std::string block = words({1, 2, 3});
  // Zero, a negative number, a live handle of the wrong kind, a statement already closed and the
  // sentinel. All of them must be turned away by the handle check before a driver is involved.
  for (int32_t handle : {0, -1, session, closed, HANDLE_SENTINEL}) {
    SCOPED_TRACE(handle);
    // Both outputs start at 7 so that the zeros expected below prove the refused calls cleared
    // them; a caller that overlooks the status then reads 0 and not an old value.
    int32_t offset = 7;
    int16_t row_status = 7;
    EXPECT_EQ(jdbc2_createStatement(handle, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc2_prepareStatement(handle, 8, "select 1"), SQL_INVALID_HANDLE);
    EXPECT_EQ(sql_ExtendedFetch(handle, SQL_FETCH_NEXT, 1), SQL_INVALID_HANDLE);
    EXPECT_EQ(sql_MoveLast(handle, &offset), SQL_INVALID_HANDLE);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(sql_SetPos(handle, 1, SQL_DELETE, &row_status), SQL_INVALID_HANDLE);
    EXPECT_EQ(row_status, 0);
    EXPECT_EQ(jdbc2_deleteRow(handle), SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc2_updateRow(handle), SQL_INVALID_HANDLE);
    // The size matches the block, three words of four bytes, so the handle is the one thing these
    // calls can object to.
    EXPECT_EQ(tav2_ShipLengths(handle, 12, block.data()), SQL_INVALID_HANDLE);
    EXPECT_EQ(tav2_ShipDataStrings(handle, 12, block.data()), SQL_INVALID_HANDLE);
    EXPECT_EQ(tav2_ShipData(handle, 12, block.data()), SQL_INVALID_HANDLE);
    EXPECT_EQ(tav_ucs_one_go(handle, 12, block.data()), SQL_INVALID_HANDLE);
  }
}

}  // namespace
