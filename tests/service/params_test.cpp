// tests/service/params_test.cpp — prepared statements and their parameters against the real
// driver manager with SQLite and PostgreSQL: every setter inserted and read back, NULLs,
// parameter numbers out of range, parameter-set blocks good and hostile, output parameters of
// a PostgreSQL function and the registration tables.
//
// The service functions are called in-process after a session has connected through the
// connect functions. Each test works in a folder of its own with its own "zotavserver.ini"
// (logons switched off); the ODBC files are written once per process (through ODBCSYSINI and
// ODBCINI). Tables and functions carry the process number so that test programs may run side
// by side on one PostgreSQL database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "service.h"
#include "service_fixture.h"
#include "service_functions.h"
#include "test_server.h"
#include "zo_bytes.h"
#include "zorpc.hpp"

namespace {

using zotest::PG_CONNECT;
using zotest::read_warnings;
using zotest::SQLITE_CONNECT;
using zotest::status_code;

// Adds the process number to a base name through process_name, which keeps concurrent test
// programs from touching each other's tables and functions.
std::string named(const char *base) { return zotest::process_name(base); }

// Every cell of a query's result as text ("NULL" for NULL), rows in order, read straight
// through ODBC on `dbc`.
std::vector<std::string> query(SQLHDBC dbc, const std::string &sql) {
  // A failure gives the single cell "?", which differs from the empty list of a statement without
  // rows, so a comparison with expected cells shows the error. Statements such as "create table"
  // go through here as well and simply yield no cells.
  std::vector<std::string> cells;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return {"?"};
  if (!SQL_SUCCEEDED(SQLExecDirect(
          stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql.c_str())), SQL_NTS))) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return {"?"};
  }
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    for (SQLSMALLINT c = 1; c <= columns; c++) {
      // A cell holds up to 511 bytes and its terminator, so a longer value would come back cut.
      // The longest text the tests read back this way has 300 characters.
      char cell[512] = {};
      SQLLEN indicator = 0;
      SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, cell, sizeof cell, &indicator);
      // Only the indicator tells NULL from an empty text, since the zeroed cell reads as "" in
      // both cases.
      cells.emplace_back(indicator == SQL_NULL_DATA ? "NULL" : cell);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return cells;
}

// A parameter-set block, written field by field.
struct PsetBuilder {
  // The first four bytes are reserved for the record count, which set_count writes over in place.
  // A block with one record holding "41" has 4 + 16 + 2 = 22 bytes.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4);
  int32_t count = 0;
  // Appends one little-endian 32-bit word, whatever the byte order of the machine. The position is
  // taken before the resize, so the span covers exactly the new bytes.
  PsetBuilder &word(int32_t v) {
    size_t at = bytes.size();
    bytes.resize(at + 4);
    zo::put_le32(std::span<uint8_t>(bytes).subspan(at).first<4>(), static_cast<uint32_t>(v));
    return *this;
  }
  // A record is four words (number, type, output flag, value length) followed by the value.
  // Nothing pads the value, so the next record may start at an odd offset.
  PsetBuilder &record(int32_t number, int32_t type, bool output, const std::string &value) {
    word(number).word(type).word(output ? 1 : 0).word(static_cast<int32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    return set_count(count + 1);
  }
  // The same record with a value made of words, as dates and times use: a timestamp of seven words
  // has a value length of 28.
  PsetBuilder &record(int32_t number, int32_t type, bool output, std::vector<int32_t> words) {
    word(number).word(type).word(output ? 1 : 0).word(static_cast<int32_t>(words.size() * 4));
    for (int32_t w : words) word(w);
    return set_count(count + 1);
  }
  // Callable on its own so that a test can announce a number that does not match the records.
  // good().set_count(2), for example, promises a second record that is not there.
  PsetBuilder &set_count(int32_t n) {
    count = n;
    zo::put_le32(std::span<uint8_t>(bytes).first<4>(), static_cast<uint32_t>(n));
    return *this;
  }
  int16_t send(int32_t statement) const {
    return tav_pset_one_go(statement, static_cast<int32_t>(bytes.size()),
                           reinterpret_cast<const char *>(bytes.data()));
  }
};

class Params : public testing::Test {
 protected:
  void SetUp() override {
    // The data sources have to be in place before a test's first connect, because the drivers are
    // found through them.
    zotest::process_data_sources();
    case_dir.emplace();
    zotest::write_file("zotavserver.ini", "{Settings}\nFlags=7\n");
  }
  void TearDown() override {
    // The test's own session ends first. Its connection could otherwise still hold locks on the
    // tables, and the drops below would wait for them.
    tav_end_conversation(nullptr);
    if (!dropped.empty()) {
      // The drops need a new connection, and opening it needs the settings in the test's folder,
      // so the folder is released only after this block.
      int32_t cleaner = open_session(PG_CONNECT);
      SQLHDBC dbc = session_from_handle(cleaner)->current->dbc;
      for (const std::string &sql : dropped) query(dbc, sql);
      tav_end_conversation(nullptr);
    }
    case_dir.reset();
  }

  // Result 1 is accepted beside 0, since a connect may succeed with a message attached. On any
  // other result the expectation prints the session's messages, and the handle is returned all the
  // same.
  int32_t open_session(const std::string &connect_text) {
    int32_t handle = 0;
    EXPECT_EQ(JdbcAllocHandle(nullptr, 0, &handle), 0);
    char out[1024];
    int32_t length = sizeof out;
    int16_t rc = jdbc_getConnection(handle, static_cast<int32_t>(connect_text.size()),
                                    connect_text.c_str(), &length, out);
    EXPECT_TRUE(rc == 0 || rc == 1)
        << connect_text << ": " << testing::PrintToString(read_warnings(handle));
    return handle;
  }

  // Returns the statement handle, which is 0 if the preparation left none. A test that cannot go
  // on without a statement checks for that itself.
  int32_t prepare(int32_t session, const std::string &sql, int16_t expected = 0) {
    int32_t statement = 0;
    EXPECT_EQ(
        jdbc_prepareStatement(session, static_cast<int32_t>(sql.size()), sql.c_str(), &statement),
        expected)
        << sql << ": " << testing::PrintToString(read_warnings(session));
    return statement;
  }

  // The session's own ODBC connection. Checks made through it see the rows the session has just
  // written, even if they are not committed yet.
  static SQLHDBC dbc_of(int32_t session) { return session_from_handle(session)->current->dbc; }

  // A fresh table of this process with the given columns, dropped at the end on PostgreSQL.
  std::string make_table(int32_t session, bool pg, const char *base, const std::string &columns) {
    // The table is dropped before it is created, so a loop may ask for the same base name again
    // with other columns, as the setter test does for each of its cases.
    std::string name = named(base);
    query(dbc_of(session), "drop table if exists " + name);
    query(dbc_of(session), "create table " + name + " (" + columns + ")");
    if (pg) dropped.insert("drop table if exists " + name);
    return name;
  }

  std::optional<zotest::CaseDir> case_dir;
  // A set, so a table that was made many times under one name is dropped once at the end.
  std::set<std::string> dropped;
};

using zotest::Backend;
using zotest::BACKENDS;

// Runs each test below once per entry of BACKENDS; GetParam().pg chooses the spelling where the
// two databases differ.
class OnBoth : public Params, public testing::WithParamInterface<Backend> {};

INSTANTIATE_TEST_SUITE_P(Drivers, OnBoth, testing::ValuesIn(BACKENDS), zotest::backend_name);

// The length passed on is the number of bytes, not characters, so a text such as "grüße" counts
// its two-byte letters in full. The default direction 1 is SQL_PARAM_INPUT.
int16_t set_string(int32_t statement, uint16_t number, const std::string &text,
                   int32_t direction = 1) {
  return jdbc_setString(statement, number, static_cast<int32_t>(text.size()), text.c_str(),
                        direction);
}

// ---------------------------------------------------------------------------------------------
// Setters, inserted and read back

TEST_P(OnBoth, EverySetterStoresItsValue) {
  const bool pg = GetParam().pg;
  int32_t session = open_session(GetParam().connect);
  // The length is given explicitly because the first byte is zero, at which a plain C string would
  // end.
  const std::string bytes("\x00\x01\xfe\xff", 4);
  const std::string long_text(300, 'q');
  // Years count from 1900 and months from 1, so 124, 1, 31 reads back as 2024-01-31. Small
  // negative numbers travel as unsigned 16-bit values: -7 is passed as 65529 and must come back as
  // -7. The timestamp's fraction of 123456789 nanoseconds is stored to the millisecond, as .123.
  struct Case {
    const char *name;
    const char *column;  // SQL type of the one column
    std::function<int16_t(int32_t)> set;
    std::string expected;  // the value read back as text
    bool binary = false;   // read back as lower-case hexadecimal
  } cases[] = {
      {"boolean", "smallint", [](int32_t s) { return jdbc_setBoolean(s, 1, 1); }, "1"},
      {"byte", "smallint", [](int32_t s) { return jdbc_setByte(s, 1, static_cast<uint16_t>(-7)); },
       "-7"},
      {"short", "smallint",
       [](int32_t s) { return jdbc_setShort(s, 1, static_cast<uint16_t>(-5), 1); }, "-5"},
      {"int", "integer", [](int32_t s) { return jdbc_setInt(s, 1, -2000000000, 1); },
       "-2000000000"},
      {"long", "integer", [](int32_t s) { return jdbc_setLong(s, 1, 123456); }, "123456"},
      {"long text", "bigint",
       [](int32_t s) { return jdbc_setLongS(s, 1, 19, "9000000000000000001"); },
       "9000000000000000001"},
      {"double", "double precision", [](int32_t s) { return jdbc_setDouble(s, 1, 6, "-2.125"); },
       "-2.125"},
      {"float", "real", [](int32_t s) { return jdbc_setFloat(s, 1, 4, "0.75"); }, "0.75"},
      {"string", "varchar(40)", [](int32_t s) { return set_string(s, 1, "grüße, 'quoted'"); },
       "grüße, 'quoted'"},
      {"long string", "text", [&](int32_t s) { return set_string(s, 1, long_text); }, long_text},
      {"empty string", "varchar(10)", [](int32_t s) { return set_string(s, 1, ""); }, ""},
      {"param", "varchar(20)", [](int32_t s) { return jdbc_setParam(s, 1, 5, "hello", 12, 0); },
       "hello"},
      {"param integer", "integer", [](int32_t s) { return jdbc_setParam(s, 1, 3, "-42", 4, 0); },
       "-42"},
      {"date", "date", [](int32_t s) { return jdbc_setDate(s, 1, 124, 1, 31); }, "2024-01-31"},
      {"time", "time", [](int32_t s) { return jdbc_setTime(s, 1, 13, 5, 9); }, "13:05:09"},
      {"timestamp", "timestamp",
       [](int32_t s) { return jdbc_setTimeStamp(s, 1, 124, 2, 29, 23, 59, 58, 123456789, 1); },
       "2024-02-29 23:59:58.123"},
      {"bytes", pg ? "bytea" : "blob",
       [&](int32_t s) {
         // Passes the size beside the pointer, so the zero byte at the start is stored like the
         // others.
         return jdbc_setBytes(s, 1, static_cast<int32_t>(bytes.size()), bytes.data());
       },
       "0001feff", true},
      {"binary lob", pg ? "bytea" : "blob",
       [&](int32_t s) {
         // Type -4 is ODBC's SQL_LONGVARBINARY. The cases below use -1, SQL_LONGVARCHAR, and 12,
         // SQL_VARCHAR, the latter with both a short and a 300-byte text.
         return jdbc_setLOB(s, 1, -4, static_cast<int32_t>(bytes.size()), bytes.data(), 1);
       },
       "0001feff", true},
      {"text lob", "text",
       [&](int32_t s) { return jdbc_setLOB(s, 1, -1, 300, long_text.data(), 1); }, long_text},
      {"other lob", "varchar(20)", [](int32_t s) { return jdbc_setLOB(s, 1, 12, 3, "abc", 1); },
       "abc"},
      {"long other lob", "text",
       [&](int32_t s) { return jdbc_setLOB(s, 1, 12, 300, long_text.data(), 1); }, long_text},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string t = make_table(session, pg, "zt_setter", std::string("v ") + c.column);
    int32_t statement = prepare(session, "insert into " + t + " values (?)");
    ASSERT_NE(statement, 0);
    EXPECT_EQ(c.set(statement), 0) << testing::PrintToString(read_warnings(session));
    EXPECT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
    // Each database has its own function for hexadecimal text; SQLite's hex gives upper-case
    // letters, so its result is lowered to match the expected form.
    std::string column = !c.binary ? "v" : pg ? "encode(v, 'hex')" : "lower(hex(v))";
    std::vector<std::string> cells = query(dbc_of(session), "select " + column + " from " + t);
    ASSERT_EQ(cells.size(), 1u);
    std::string got = cells[0];
    // SQLite's text may carry more after the milliseconds, so only the 23 characters of the
    // expected value are compared.
    if (std::string(c.column) == "timestamp" && !pg) got = got.substr(0, c.expected.size());
    // Floating-point values are compared as numbers, because drivers may print the same value with
    // different digits.
    if (std::string(c.column) == "real" || std::string(c.column) == "double precision")
      EXPECT_DOUBLE_EQ(strtod(got.c_str(), nullptr), strtod(c.expected.c_str(), nullptr));
    else EXPECT_EQ(got, c.expected);
    // Closing the statement releases the table before the next case drops and recreates it.
    EXPECT_EQ(jdbc_closeStatementX(statement), 0);
  }
}

TEST_P(OnBoth, NullsOfSeveralTypes) {
  const bool pg = GetParam().pg;
  int32_t session = open_session(GetParam().connect);
  std::string t =
      make_table(session, pg, "zt_nulls",
                 "i integer, s varchar(10), ts timestamp, n numeric(10,2), b smallint, d date");
  int32_t statement = prepare(session, "insert into " + t + " values (?, ?, ?, ?, ?, ?)");
  // The setter takes the type as an unsigned 16-bit number, so the negative SQL_TINYINT (-6) is
  // passed as 65530. SQL_DATE is the older ODBC 2 code for a date.
  const uint16_t types[] = {
      SQL_INTEGER, SQL_VARCHAR, SQL_TYPE_TIMESTAMP, SQL_DECIMAL, static_cast<uint16_t>(SQL_TINYINT),
      SQL_DATE};
  for (uint16_t i = 0; i < 6; i++) EXPECT_EQ(jdbc_setNull(statement, i + 1, types[i]), 0) << i;
  EXPECT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  // The same statement again, now with values, then NULLs once more: bindings are replaced.
  EXPECT_EQ(jdbc_setInt(statement, 1, 7, 1), 0);
  // Markers 3 to 6 are not set again and keep their NULL bindings through the second and third
  // execution.
  EXPECT_EQ(set_string(statement, 2, "x"), 0);
  EXPECT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(jdbc_setNull(statement, 1, SQL_INTEGER), 0);
  EXPECT_EQ(Jsql_execute(statement), 0);
  // Three rows of six cells. With NULLs first the all-NULL row leads, then the row of the third
  // execution with only s set (cell 6 + 1 = 7), and last the row of the second execution with i
  // and s (cells 12 and 13).
  std::vector<std::string> expected(18, "NULL");
  expected[7] = "x";
  expected[12] = "7";
  expected[13] = "x";
  EXPECT_EQ(query(dbc_of(session), "select * from " + t + " order by i nulls first, s nulls first"),
            expected);
}

TEST_P(OnBoth, ReplacedValuesAreWholeAndBindingsOutliveGrowth) {
  const bool pg = GetParam().pg;
  int32_t session = open_session(GetParam().connect);
  std::string t = make_table(session, pg, "zt_replace", "k integer, a varchar(20), b varchar(20)");
  int32_t statement = prepare(session, "insert into " + t + " values (?, ?, ?)");
  StatementRecord *record = statement_from_handle(statement);
  ASSERT_NE(record, nullptr);
  // Preparation has already made one entry per marker, before any setter runs.
  EXPECT_EQ(record->parameter_count, 3);
  EXPECT_EQ(jdbc_setInt(statement, 1, 1, 1), 0);
  EXPECT_EQ(set_string(statement, 2, "ABCDEFGH"), 0);
  EXPECT_EQ(set_string(statement, 3, "first"), 0);
  EXPECT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  // A shorter value replaces the longer one whole; a number past the count grows the array
  // without moving the bound entries.
  const ParameterEntry *first = record->parameters[1].get();
  // ODBC keeps the addresses of the bound buffer and indicator until the next binding. If growing
  // the array moved an entry, the driver would read freed memory at the next execution, so both
  // addresses are compared afterwards.
  const SQLLEN *indicator = &record->parameters[2]->indicator;
  EXPECT_EQ(jdbc_setInt(statement, 1, 2, 1), 0);
  EXPECT_EQ(set_string(statement, 2, "XY"), 0);
  // Number 40 is far past the three markers, so the array has to grow from 3 to 40 entries.
  EXPECT_EQ(jdbc_setInt(statement, 40, 5, 1), 0);
  EXPECT_EQ(record->parameter_count, 40);
  EXPECT_EQ(record->parameters[1].get(), first);
  EXPECT_EQ(&record->parameters[2]->indicator, indicator);
  // The entries between the markers and number 40 exist but are empty: no direction and no buffer.
  EXPECT_EQ(record->parameters[39]->direction, 0);
  EXPECT_EQ(record->parameters[39]->value, nullptr);
  EXPECT_EQ(jdbc_setInt(statement, 40, 0, 1), 0);
  // The driver may refuse the surplus binding; the three markers must still carry their values.
  int16_t rc = Jsql_execute(statement);
  // If the driver refuses the extra binding, the row is inserted through a new statement. That one
  // starts without bindings, so parameter 3 has to be given again too.
  if (rc != 0 && rc != 1) {
    EXPECT_EQ(jdbc_closeStatementX(statement), 0);
    statement = prepare(session, "insert into " + t + " values (?, ?, ?)");
    EXPECT_EQ(jdbc_setInt(statement, 1, 2, 1), 0);
    EXPECT_EQ(set_string(statement, 2, "XY"), 0);
    EXPECT_EQ(set_string(statement, 3, "first"), 0);
    EXPECT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  }
  // Both ways lead to the same two rows. "XY" in the second shows that nothing of the earlier
  // "ABCDEFGH" was left behind it.
  EXPECT_EQ(query(dbc_of(session), "select k, a, b from " + t + " order by k"),
            (std::vector<std::string>{"1", "ABCDEFGH", "first", "2", "XY", "first"}));
}

// Sends six values of different types in one block and reads the row back, so a value that was cut
// or shifted by a neighbour would show.
TEST_P(OnBoth, ParameterSetsBindWholeValues) {
  const bool pg = GetParam().pg;
  int32_t session = open_session(GetParam().connect);
  std::string t = make_table(session, pg, "zt_pset",
                             "i integer, s varchar(300), ts timestamp, d date, n integer, b " +
                                 std::string(pg ? "bytea" : "blob"));
  int32_t statement = prepare(session, "insert into " + t + " values (?, ?, ?, ?, ?, ?)");
  PsetBuilder pset;
  // Numbers travel as text, dates and times as words. Type 0 means NULL, and its one word names
  // the SQL type to bind the NULL as. In the timestamp the year 99 stands for 1999, and 500000000
  // nanoseconds are half a second.
  pset.record(1, SQL_INTEGER, false, std::string("41"))
      .record(2, SQL_VARCHAR, false, std::string(280, 'z'))
      .record(3, SQL_TYPE_TIMESTAMP, false, std::vector<int32_t>{99, 12, 31, 23, 59, 1, 500000000})
      .record(4, SQL_TYPE_DATE, false, std::vector<int32_t>{124, 1, 31})
      .record(5, 0, false, std::vector<int32_t>{SQL_INTEGER})
      .record(6, SQL_VARBINARY, false, std::string("\x01\x02", 2));
  EXPECT_EQ(pset.send(statement), 0) << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  std::vector<std::string> row = query(
      dbc_of(session), "select i, s, ts, d, n, " +
                           std::string(pg ? "encode(b, 'hex')" : "lower(hex(b))") + " from " + t);
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[0], "41");
  EXPECT_EQ(row[1], std::string(280, 'z'));
  // The first 21 characters end with the first digit of the fraction; drivers may differ in how
  // many zeros follow it.
  EXPECT_EQ(row[2].substr(0, 21), "1999-12-31 23:59:01.5");
  EXPECT_EQ(row[3].substr(0, 10), "2024-01-31");
  EXPECT_EQ(row[4], "NULL");
  EXPECT_EQ(row[5], "0102");
}

TEST_P(OnBoth, PreparedQueriesRunAgainAndFailedPreparesLeaveNothing) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = prepare(session, "select ? + 1");
  ASSERT_NE(statement, 0);
  StatementRecord *record = statement_from_handle(statement);
  // Each execution after a described result closes the cursor first.
  for (int32_t value : {1, 41, -8}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(jdbc_setInt(statement, 1, value, 1), 0);
    ASSERT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
    // Describing the result and fetching from it leaves a cursor open. The next round's
    // Jsql_execute has to close it, since ODBC refuses to execute a statement whose cursor is
    // still open.
    ASSERT_TRUE(SQL_SUCCEEDED(tav_setupResultSet(record)));
    EXPECT_GT(record->columns.column_count, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(record->stmt)));
    SQLINTEGER got = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(record->stmt, 1, SQL_C_LONG, &got, 0, nullptr)));
    EXPECT_EQ(got, value + 1);
  }
  EXPECT_EQ(jdbc_clearParameters(statement), 0);
  EXPECT_EQ(Jsql_execute(statement), 0) << "the bindings outlive a clear";
  // A text that the driver refuses at preparation leaves no statement; one refused only at
  // execution reports there.
  // (The PostgreSQL driver checks nothing before execution.)
  auto active = [&] {
    return sll_map(
        session_from_handle(session)->active, [](int32_t, void *) { return 1; }, nullptr);
  };
  if (!GetParam().pg) {
    const int before = active();
    // The start value 77 proves that a failed preparation writes 0 to the handle instead of
    // leaving the caller's old value.
    int32_t failed = 77;
    EXPECT_EQ(jdbc_prepareStatement(session, 0, nullptr, &failed), -1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(active(), before);
    EXPECT_FALSE(read_warnings(session).empty());
  }
  const std::string bad = "selec nothing from nowhere where ?";
  // The preparation of this faulty text is expected to return 0 with both drivers, so the error
  // must come from Jsql_execute and be readable from the session.
  int32_t deferred = prepare(session, bad);
  ASSERT_NE(deferred, 0);
  EXPECT_EQ(jdbc_setInt(deferred, 1, 1, 1), 0);
  EXPECT_EQ(Jsql_execute(deferred), -1);
  EXPECT_FALSE(read_warnings(session).empty());
}

TEST_P(OnBoth, TimestampFractionsKeepTheirDigits) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = prepare(session, "select ?");
  StatementRecord *record = statement_from_handle(statement);
  ASSERT_NE(record, nullptr);
  // The described digits decide how much of the fraction is kept: at least three when the
  // description says 0, at most nine when it says 12. The rest is cut, not rounded, so one digit
  // of 999999999 leaves 900000000.
  struct Case {
    int16_t described;
    int32_t fraction;
    int16_t rc;
    uint32_t stored;
  } cases[] = {
      {0, 123456789, 0, 123000000},
      {3, 123456789, 0, 123000000},
      {6, 123456789, 0, 123456000},
      {9, 123456789, 0, 123456789},
      {12, 123456789, 0, 123456789},
      {1, 999999999, 0, 900000000},
      {0, -1, -1, 0},
      {0, 1000000000, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.described << " digits, fraction " << c.fraction);
    ParameterEntry &entry = *record->parameters[1];
    // The digit count is set by hand, so each precision can be tried on one "select ?" without a
    // column of that precision.
    entry.described_digits = c.described;
    EXPECT_EQ(jdbc_setTimeStamp(statement, 1, 124, 6, 1, 12, 0, 0, c.fraction, 1), c.rc);
    if (c.rc != 0) {
      // A fraction must lie between 0 and 999999999. Both values just outside are refused with
      // SQLSTATE 22008, and there is no stored value to examine then.
      EXPECT_EQ(status_code(session), "22008");
      continue;
    }
    ASSERT_EQ(entry.c_type, SQL_C_TIMESTAMP);
    TIMESTAMP_STRUCT value{};
    ASSERT_GE(entry.buffer_length, static_cast<int32_t>(sizeof value));
    // Copied out rather than read through a cast, because the entry's value is a plain byte
    // buffer.
    memcpy(&value, entry.value.get(), sizeof value);
    EXPECT_EQ(value.year, 2024);
    EXPECT_EQ(value.fraction, c.stored);
  }
}

TEST_P(OnBoth, RegistrationsBindBuffersOfTheirTrueSize) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = prepare(session, "select ?");
  StatementRecord *record = statement_from_handle(statement);
  ASSERT_NE(record, nullptr);
  // Length -1 is used where the case gives no length of its own. An input text of length 10 gets
  // 11 bytes, one for the terminator, while the same text as an output gets 1024 so that a longer
  // answer fits.
  struct Case {
    int16_t type;
    int16_t direction;
    int32_t length;
    SQLSMALLINT c_type;
    int32_t buffer;
  } cases[] = {
      {SQL_BIT, SQL_PARAM_OUTPUT, -1, SQL_C_CHAR, 552},
      {SQL_INTEGER, SQL_PARAM_OUTPUT, -1, SQL_C_CHAR, 24},
      {SQL_TYPE_TIMESTAMP, SQL_PARAM_OUTPUT, -1, SQL_C_CHAR, 65},
      {SQL_DECIMAL, SQL_PARAM_OUTPUT, -1, SQL_C_CHAR, 125},
      {SQL_VARBINARY, SQL_PARAM_OUTPUT, -1, SQL_C_BINARY, 256},
      {SQL_VARCHAR, SQL_PARAM_INPUT, 10, SQL_C_CHAR, 11},
      {SQL_VARCHAR, SQL_PARAM_OUTPUT, 10, SQL_C_CHAR, 1024},
      {SQL_LONGVARCHAR, SQL_PARAM_INPUT, -1, SQL_C_CHAR, 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", direction " << c.direction);
    // Removes the registration of the case before, so each buffer size results from this case
    // alone.
    EXPECT_EQ(tav_free_params(record), 0);
    EXPECT_EQ(jdbc_registerParameter_with_len(record, 1, c.type, 0, c.direction, c.length), 0)
        << testing::PrintToString(read_warnings(session));
    const ParameterEntry &entry = *record->parameters[1];
    EXPECT_EQ(entry.direction, c.direction);
    EXPECT_EQ(entry.c_type, c.c_type);
    EXPECT_EQ(entry.buffer_length, c.buffer);
    ASSERT_NE(entry.value, nullptr);
  }
  // An input text registered for output keeps its value in a buffer with room for the answer;
  // a later value longer than that buffer is bound whole in a new one.
  EXPECT_EQ(tav_free_params(record), 0);
  EXPECT_EQ(set_string(statement, 1, "ab"), 0);
  EXPECT_EQ(jdbc_registerOutParameter(statement, 1, SQL_VARCHAR, 0), 0);
  ParameterEntry &entry = *record->parameters[1];
  EXPECT_EQ(entry.direction, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_GE(entry.buffer_length, 1024);
  EXPECT_STREQ(reinterpret_cast<const char *>(entry.value.get()), "ab");
  const std::string big(2000, 'w');
  // The text needs 2001 bytes with its terminator, more than the buffer made for the output. The
  // direction must stay input and output although only the input was set again.
  EXPECT_EQ(set_string(statement, 1, big), 0);
  EXPECT_EQ(entry.direction, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_GT(entry.buffer_length, 2000);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(entry.value.get())), big);
  // A parameter set pairing a short input with a long output declaration: the buffer has the
  // larger room, the value and its indicator are the input's.
  PsetBuilder pair;
  // Two records with the same number are joined into one input and output binding. Number 3 also
  // lies past the statement's single marker, so the block makes the array grow.
  pair.record(3, SQL_VARCHAR, false, std::string("in"))
      .record(3, SQL_VARCHAR, true, std::string(1500, ' '));
  EXPECT_EQ(pair.send(statement), 0) << testing::PrintToString(read_warnings(session));
  const ParameterEntry &paired = *record->parameters[3];
  EXPECT_EQ(paired.direction, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_GT(paired.buffer_length, 1500);
  EXPECT_STREQ(reinterpret_cast<const char *>(paired.value.get()), "in");
  // SQL_NTS makes the driver find the end of the value by its terminator, so it sends "in" and not
  // the 1500 bytes reserved for the answer.
  EXPECT_EQ(paired.indicator, SQL_NTS);
  // The text registration takes small integers as fixed-size cells.
  EXPECT_EQ(jdbc_registerParameterX(record, 2, SQL_SMALLINT, 0, SQL_PARAM_INPUT, 0), 0);
  EXPECT_EQ(record->parameters[2]->c_type, SQL_C_SHORT);
  EXPECT_EQ(record->parameters[2]->buffer_length, 2);
}

// ---------------------------------------------------------------------------------------------
// Output parameters of a PostgreSQL function

class PostgresOutputs : public Params {
 protected:
  // The base class has to run first, because it provides the data sources and settings that
  // open_session needs.
  void SetUp() override {
    Params::SetUp();
    session = open_session(PG_CONNECT);
    function = named("zt_outs");
    // The outputs follow from the input, so a test can tell a fresh result from an old one: n = 21
    // gives 42 and "tav21", while the bytes, date and time are constant.
    query(dbc_of(session),
          "create or replace function " + function +
              "(inout n integer, out t text, out b bytea, out d date, out tm time) as "
              "$$ select n * 2, 'tav' || n, '\\x00ff'::bytea, date '2024-01-31', "
              "time '13:05:09' $$ language sql");
    // PostgreSQL identifies a function by its input arguments alone, so the drop names just the
    // one integer and none of the outputs.
    dropped.insert("drop function if exists " + function + "(integer)");
  }
  std::string text_of(int32_t statement, int16_t number, int16_t type, bool as_string,
                      int32_t capacity = 64) {
    // The length goes in as the capacity and comes back as the size of the value. It is checked
    // against both limits before the string is built from it; a negative length gives an empty
    // string.
    std::vector<char> out(static_cast<size_t>(capacity));
    int32_t length = capacity;
    int16_t rc = as_string
                     ? jdbc_getOutParameterAsString(statement, number, type, 0, &length, out.data())
                     : jdbc_getOutParameter(statement, number, type, 0, &length, out.data());
    EXPECT_EQ(rc, 0) << number;
    EXPECT_GE(length, 0);
    EXPECT_LE(length, capacity);
    return std::string(out.data(), static_cast<size_t>(std::max(length, 0)));
  }
  int32_t session = 0;
  std::string function;
};

TEST_F(PostgresOutputs, ParameterSetWithInputAndOutputForOneNumber) {
  int32_t statement = prepare(session, "{call " + function + "(?, ?, ?, ?, ?)}");
  ASSERT_NE(statement, 0);
  PsetBuilder pset;
  // The records marked as outputs declare what to expect back; an empty value is enough for the
  // text and the bytes. Number 1 appears twice, first with the input 21 and then as an output with
  // room for 40 characters.
  pset.record(1, SQL_INTEGER, false, std::string("21"))
      .record(1, SQL_INTEGER, true, std::string(40, ' '))
      .record(2, SQL_VARCHAR, true, std::string())
      .record(3, SQL_VARBINARY, true, std::string())
      .record(4, SQL_TYPE_DATE, true, std::vector<int32_t>{0, 1, 1})
      .record(5, SQL_TYPE_TIME, true, std::vector<int32_t>{0, 0, 0});
  ASSERT_EQ(pset.send(statement), 0) << testing::PrintToString(read_warnings(session));
  StatementRecord *record = statement_from_handle(statement);
  // Parameter 1 is bound once, as input and output.
  EXPECT_EQ(record->parameters[1]->direction, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(record->parameters[2]->direction, SQL_PARAM_OUTPUT);
  ASSERT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  int32_t value = 0;
  EXPECT_EQ(jdbc_getOutParameterInt(statement, 1, &value), 0);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(text_of(statement, 1, SQL_INTEGER, true), "42");
  EXPECT_EQ(text_of(statement, 2, SQL_VARCHAR, false), "tav21");
  EXPECT_EQ(text_of(statement, 3, SQL_VARBINARY, true), "00FF");
  EXPECT_EQ(text_of(statement, 4, SQL_TYPE_DATE, true), "01:31:2024");
  EXPECT_EQ(text_of(statement, 5, SQL_TYPE_TIME, true), "13-05-09");
  // The same date output asked for as a timestamp gets midnight as its time.
  EXPECT_EQ(text_of(statement, 4, SQL_TYPE_TIMESTAMP, true), "2024:01:31 00-00-00");
  // A reply block too small for the value is cut, terminated and reported.
  char small[3];
  // The value "00FF" needs five bytes with its terminator. With room for three, "00" and the
  // terminator fit, the length comes back as 2, and result 1 with SQLSTATE 01004 reports the cut.
  int32_t length = sizeof small;
  EXPECT_EQ(jdbc_getOutParameterAsString(statement, 3, SQL_VARBINARY, 0, &length, small), 1);
  EXPECT_EQ(std::string(small, static_cast<size_t>(length)), "00");
  EXPECT_EQ(status_code(session), "01004");
}

// A NULL integer output reads as "0" through the text getter, a NULL text as the empty text;
// both say NULL to jdbc_wasNull.
TEST_F(PostgresOutputs, NullOutputsReadAsZeroAndEmptyText) {
  const std::string nulls = named("zt_nulls");
  query(dbc_of(session),
        "create or replace function " + nulls +
            "(inout n integer, out t text) as $$ select null::integer, null::text $$ language sql");
  dropped.insert("drop function if exists " + nulls + "(integer)");
  int32_t statement = prepare(session, "{call " + nulls + "(?, ?)}");
  ASSERT_NE(statement, 0);
  PsetBuilder pset;
  pset.record(1, SQL_INTEGER, false, std::string("5"))
      .record(1, SQL_INTEGER, true, std::string(40, ' '))
      .record(2, SQL_VARCHAR, true, std::string());
  ASSERT_EQ(pset.send(statement), 0) << testing::PrintToString(read_warnings(session));
  // Makes sure that the output really is bound as a 4-byte integer, so the "0" below comes from
  // converting a number and not from a text buffer.
  ASSERT_EQ(statement_from_handle(statement)->parameters[1]->c_type, SQL_C_LONG);
  ASSERT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  // Starts as 1, so the 0 expected after each read must have been written by jdbc_wasNull.
  int16_t not_null = 1;
  EXPECT_EQ(text_of(statement, 1, SQL_INTEGER, true), "0");
  EXPECT_EQ(jdbc_wasNull(statement, &not_null), 0);
  // The flag describes the value read last, which is why it is asked for after each getter and not
  // once at the end.
  EXPECT_EQ(not_null, 0);
  EXPECT_EQ(text_of(statement, 2, SQL_VARCHAR, true), "");
  EXPECT_EQ(jdbc_wasNull(statement, &not_null), 0);
  EXPECT_EQ(not_null, 0);
}

// Covers the other way to declare outputs: one registration per parameter instead of a single
// block. Dates and times then come back in the usual form, 13:05:09, where the block above gave
// 13-05-09.
TEST_F(PostgresOutputs, RegisteredOutputsReadAsTextStringAndInteger) {
  int32_t statement = prepare(session, "{call " + function + "(?, ?, ?, ?, ?)}");
  ASSERT_NE(statement, 0);
  // An integer input registered for output keeps its 4-byte integer binding.
  EXPECT_EQ(jdbc_setInt(statement, 1, 5, SQL_PARAM_INPUT), 0);
  EXPECT_EQ(jdbc_registerOutParameter(statement, 1, SQL_INTEGER, 0), 0);
  const int16_t types[] = {SQL_VARCHAR, SQL_BINARY, SQL_TYPE_DATE, SQL_TYPE_TIME};
  // Parameter 1 is already registered, so the four types belong to the numbers 2 to 5.
  for (int16_t i = 0; i < 4; i++)
    EXPECT_EQ(jdbc_registerOutParameter(statement, static_cast<int16_t>(i + 2), types[i], 0), 0)
        << i;
  StatementRecord *record = statement_from_handle(statement);
  EXPECT_EQ(record->parameters[1]->direction, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(record->parameters[1]->c_type, SQL_C_LONG);
  ASSERT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  int32_t value = 0;
  EXPECT_EQ(jdbc_getOutParameterInt(statement, 1, &value), 0);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(text_of(statement, 2, SQL_VARCHAR, false), "tav5");
  EXPECT_EQ(text_of(statement, 3, SQL_BINARY, true), "00FF");
  EXPECT_EQ(text_of(statement, 4, SQL_TYPE_DATE, false), "2024-01-31");
  EXPECT_EQ(text_of(statement, 5, SQL_TYPE_TIME, true), "13:05:09");
  EXPECT_EQ(record->not_null, 1);
  // Executed again with a new input, the same bindings carry the new outputs.
  EXPECT_EQ(jdbc_setInt(statement, 1, 100, SQL_PARAM_INPUT_OUTPUT), 0);
  ASSERT_EQ(Jsql_execute(statement), 0) << testing::PrintToString(read_warnings(session));
  EXPECT_EQ(jdbc_getOutParameterInt(statement, 1, &value), 0);
  EXPECT_EQ(value, 200);
  EXPECT_EQ(text_of(statement, 2, SQL_VARCHAR, true), "tav100");
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST_P(OnBoth, ParameterNumbersOutOfRangeAreRefused) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = prepare(session, "select ? , ?");
  StatementRecord *record = statement_from_handle(statement);
  ASSERT_NE(record, nullptr);
  // Taken before any call, so the loop can check that a refused number has not made the array
  // grow.
  const int16_t count = record->parameter_count;
  // Setters that take an unsigned number receive -1 as 65535, and 32768 is the first value that no
  // longer fits a signed 16-bit number. Number 40000 is refused as well, although 40 is accepted
  // in another test: growth has a limit.
  struct Case {
    const char *name;
    std::function<int16_t()> call;
  } cases[] = {
      {"int 0", [&] { return jdbc_setInt(statement, 0, 1, 1); }},
      {"int -1 as 65535", [&] { return jdbc_setInt(statement, 65535, 1, 1); }},
      {"int 40000", [&] { return jdbc_setInt(statement, 40000, 1, 1); }},
      {"null 32768", [&] { return jdbc_setNull(statement, 32768, SQL_INTEGER); }},
      {"string 65535", [&] { return set_string(statement, 65535, "x"); }},
      {"param -5", [&] { return jdbc_setParam(statement, -5, 1, "x", 12, 0); }},
      {"date -1", [&] { return jdbc_setDate(statement, -1, 100, 1, 1); }},
      {"timestamp -32768",
       [&] { return jdbc_setTimeStamp(statement, -32768, 100, 1, 1, 0, 0, 0, 0, 1); }},
      {"lob 0", [&] { return jdbc_setLOB(statement, 0, -4, 1, "x", 1); }},
      {"register -1", [&] { return jdbc_registerOutParameter(statement, -1, SQL_INTEGER, 0); }},
      {"read 0",
       [&] {
         char out[16];
         int32_t length = sizeof out;
         return jdbc_getOutParameter(statement, 0, 4, 0, &length, out);
       }},
      {"read past the count",
       [&] {
         char out[16];
         int32_t length = sizeof out;
         return jdbc_getOutParameterAsString(statement, 30000, 4, 0, &length, out);
       }},
      {"read int past the count",
       [&] {
         // The start value 5 must be replaced by 0 even though the call is refused, so a caller
         // that ignores the result does not use an old number.
         int32_t value = 5;
         int16_t rc = jdbc_getOutParameterInt(statement, 3, &value);
         EXPECT_EQ(value, 0);
         return rc;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), -1);
    // 07009 is the ODBC state for an invalid descriptor index, here a parameter number.
    EXPECT_EQ(status_code(session), "07009");
    EXPECT_EQ(record->parameter_count, count);
  }
  // A reader of a parameter that has no buffer yet.
  char out[16];
  int32_t length = sizeof out;
  // Number 1 is in range, but nothing was set or registered for it. That is a different error,
  // HY010, and the length is set to 0.
  EXPECT_EQ(jdbc_getOutParameter(statement, 1, 4, 0, &length, out), -1);
  EXPECT_EQ(status_code(session), "HY010");
  EXPECT_EQ(length, 0);
}

TEST_P(OnBoth, HostileParameterSetsAreRefusedWhole) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = prepare(session, "select ?, ?");
  StatementRecord *record = statement_from_handle(statement);
  ASSERT_NE(record, nullptr);
  // A valid first record for the cases to build on: the fault comes after it, so a block that was
  // bound record by record would leave parameter 1 set.
  auto good = [] { return PsetBuilder().record(1, SQL_VARCHAR, false, std::string("fine")); };
  // Each block breaks one rule. "length past the block" claims 1000 bytes where 4 follow, "header
  // cut" stops after two of the four header words, and "short timestamp" has three words instead
  // of seven. In the last case two bytes of input text would have to serve as a timestamp, because
  // the output record for the same number has that type.
  struct Case {
    const char *name;
    PsetBuilder block;
  } cases[] = {
      {"count past the block", good().set_count(2)},
      {"huge count", good().set_count(0x7fffffff)},
      {"negative count", good().set_count(-1)},
      {"length past the block",
       good().word(2).word(SQL_VARCHAR).word(0).word(1000).word(0x41414141).set_count(2)},
      {"negative length", good().word(2).word(SQL_VARCHAR).word(0).word(-4).set_count(2)},
      {"header cut", good().word(2).word(SQL_VARCHAR).set_count(2)},
      {"number 0", good().record(0, SQL_INTEGER, false, std::string("1"))},
      {"number 65535", good().record(65535, SQL_INTEGER, false, std::string("1"))},
      {"short timestamp",
       good().record(2, SQL_TYPE_TIMESTAMP, false, std::vector<int32_t>{1, 2, 3})},
      {"short null", good().record(2, 0, false, std::string("\x04", 1))},
      {"input read as the output's timestamp",
       good()
           .record(2, SQL_VARCHAR, false, std::string("ab"))
           .record(2, SQL_TYPE_TIMESTAMP, true, std::string())},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.block.send(statement), -1);
    EXPECT_EQ(status_code(session), "HY090");
    // No parameter may be bound, not even the first one with its valid record. The whole block has
    // to be checked before anything is applied.
    for (int16_t i = 1; i <= record->parameter_count; i++)
      EXPECT_EQ(record->parameters[i]->direction, 0) << i;
    // A refused number 65535 must not have made the array grow either.
    EXPECT_EQ(record->parameter_count, 2);
  }
  PsetBuilder none;
  // A missing block is an error, but a block of four bytes that announces no records is valid and
  // binds nothing.
  EXPECT_EQ(tav_pset_one_go(statement, 0, nullptr), -1);
  EXPECT_EQ(none.set_count(0).send(statement), 0);
}

TEST_P(OnBoth, UnknownTypesAnswerWithADiagnostic) {
  int32_t session = open_session(GetParam().connect);
  int32_t statement = prepare(session, "select ?");
  StatementRecord *record = statement_from_handle(statement);
  ASSERT_NE(record, nullptr);
  struct Case {
    const char *name;
    std::function<SQLRETURN()> call;
  } cases[] = {
      {"registration",
       [&] { return jdbc_registerParameter_with_len(record, 1, 1234, 0, SQL_PARAM_OUTPUT, -1); }},
      {"text registration",
       [&] { return jdbc_registerParameterX(record, 1, SQL_TYPE_DATE, 0, SQL_PARAM_INPUT, 4); }},
      {"out registration", [&] { return jdbc_registerOutParameter(statement, 1, -99, 0); }},
      {"set param", [&] { return jdbc_setParam(statement, 1, 1, "x", 77, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // One set of expectations covers all four ways in: they share the SQLSTATE and the start of
    // the message.
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(status_code(session), "HY000");
    std::vector<std::string> messages = read_warnings(session);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("Internal TAV Error: Out parameter of type"), std::string::npos)
        << messages.back();
    // The type is rejected before the entry is changed, so the parameter stays free for a correct
    // call.
    EXPECT_EQ(record->parameters[1]->direction, 0);
    EXPECT_EQ(record->parameters[1]->value, nullptr);
  }
}

// Uses no fixture, so no session exists and there is nowhere to leave a diagnostic; the return
// value is the only report.
TEST(ParamHandles, InvalidHandlesTouchNothing) {
  const int32_t bogus = 987654;
  char out[8];
  int32_t length = sizeof out, value = 3, statement = 9;
  EXPECT_EQ(jdbc_prepareStatement(bogus, 8, "select 1", &statement), SQL_INVALID_HANDLE);
  // Outputs are cleared even when the handle is invalid: 9 becomes 0 here, and the length and the
  // integer below are treated the same way.
  EXPECT_EQ(statement, 0);
  EXPECT_EQ(Jsql_execute(bogus), SQL_INVALID_HANDLE);
  EXPECT_EQ(jdbc_setInt(bogus, 1, 1, 1), SQL_INVALID_HANDLE);
  EXPECT_EQ(jdbc_setNull(bogus, 1, 4), SQL_INVALID_HANDLE);
  EXPECT_EQ(jdbc_clearParameters(bogus), SQL_INVALID_HANDLE);
  EXPECT_EQ(tav_pset_one_go(bogus, 4, "\0\0\0\0"), SQL_INVALID_HANDLE);
  EXPECT_EQ(jdbc_getOutParameter(bogus, 1, 4, 0, &length, out), SQL_INVALID_HANDLE);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(jdbc_getOutParameterInt(bogus, 1, &value), SQL_INVALID_HANDLE);
  EXPECT_EQ(value, 0);
}

// ---------------------------------------------------------------------------------------------
// Through a running server

// A conversation with a running server, logons off, on the PostgreSQL data source.
class ThroughServer : public testing::Test {
 protected:
  void SetUp() override {
    const std::string odbc = server.path("odbc");
    std::filesystem::create_directories(odbc);
    // Without logons the session runs as the RunAs account, which must find the data source.
    chmod(server.dir().c_str(), 0755);
    zotest::write_file(odbc + "/odbcinst.ini",
                       "[PostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n");
    zotest::write_file(
        odbc + "/odbc.ini",
        "[zt_pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=5432\nDatabase=zotav_test\n");
    // An empty file for the user's data sources, so those of whoever runs the tests cannot mix
    // with the ones written here.
    zotest::write_file(server.path("user.ini"), "");
    zotest::ServerOptions options;
    options.settings = {{"Flags", "7"}};
    options.env = {{"ODBCSYSINI", odbc}, {"ODBCINI", server.path("user.ini")}};
    ASSERT_TRUE(server.start(options));
    ASSERT_TRUE(server.wait_listening());
    h = RPCAllocHandle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(RPCInitialise(h, 1, -1), 0);
    int index = -1;
    // The position of a transport in the list is not taken as fixed, so it is searched by name.
    // The loop stops at the first number that cannot be listed, and after 16 at the latest.
    for (int i = 0; i < 16 && index < 0; i++) {
      const char *name = nullptr, *description = nullptr;
      if (RPCEnumerateTransports(h, i, &name, &description) != 0) break;
      if (name && strcmp(name, "*BSD Driver") == 0) index = i;
    }
    ASSERT_GE(index, 0);
    const std::string port = std::to_string(server.port());
    // The transport has to be chosen before RPCConnect, which has no address of its own among its
    // arguments.
    ASSERT_EQ(RPCSetTransportOpts(h, index, "127.0.0.1", port.c_str(), nullptr, nullptr, nullptr,
                                  "30", nullptr),
              0);
    ASSERT_EQ(RPCConnect(h, 2, 0, "2002-02001-0000000002001"), 0);
    std::vector<zorpc::Arg> got;
    ASSERT_EQ(call("JdbcAllocHandle", {zorpc::in16(0), zorpc::out32()}, &got), 0);
    // The reply keeps the order of the arguments, so index 1 is the out32 that carries the new
    // handle.
    tav = static_cast<int32_t>(got[1].number);
    ASSERT_EQ(call("jdbc_getConnection",
                   {zorpc::in32(tav), zorpc::text(PG_CONNECT), zorpc::out_block(1024)}),
              0);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and the handle may not exist yet
    // then. The connection is closed before its handle is freed.
    if (h) {
      RPCDisconnect(h);
      RPCTerminate(h);
      RPCFreeHandle(h);
    }
  }

  int16_t call(const char *name, std::vector<zorpc::Arg> args,
               std::vector<zorpc::Arg> *out = nullptr) {
    // The function's own result travels as one more output at the end, so the positions of the
    // caller's arguments stay as they were given.
    args.push_back(zorpc::out16());
    if (zorpc::call(h, name, args) != 0) {
      ADD_FAILURE() << name << " did not travel";
      // A call that did not travel gives -999, which cannot be confused with the -1 and -2 that
      // the service functions return in these tests.
      return -999;
    }
    int16_t rc = static_cast<int16_t>(args.back().number);
    if (out) *out = std::move(args);
    return rc;
  }
  int16_t exec_direct(int32_t statement, const std::string &sql) {
    return call("jdbc_executeQueryX", {zorpc::in32(statement), zorpc::text(sql)});
  }
  int32_t prepare(const std::string &sql) {
    std::vector<zorpc::Arg> got;
    EXPECT_EQ(
        call("jdbc_prepareStatement", {zorpc::in32(tav), zorpc::text(sql), zorpc::out32()}, &got),
        0)
        << sql;
    // The list stays empty if the call did not travel, and the result is then 0, as for a failed
    // preparation.
    return got.empty() ? 0 : static_cast<int32_t>(got[2].number);
  }

  zotest::TestServer server;
  RpcHandle *h = nullptr;
  int32_t tav = 0;
};

TEST_F(ThroughServer, OutputsOfAFunctionAndAHostileBlock) {
  const std::string function = named("zt_wire_outs");
  std::vector<zorpc::Arg> got;
  ASSERT_EQ(call("jdbc_createStatementX", {zorpc::in32(tav), zorpc::out32()}, &got), 0);
  // A second statement for creating and dropping the function, so the prepared one is left to the
  // parameters.
  const int32_t direct = static_cast<int32_t>(got[1].number);
  ASSERT_EQ(
      exec_direct(direct, "create or replace function " + function +
                              "(inout n integer, out t text) as $$ select n + 1, 'got ' || n $$ "
                              "language sql"),
      0);
  int32_t statement = prepare("{call " + function + "(?, ?)}");
  ASSERT_NE(statement, 0);
  // A block whose second record claims more bytes than it has binds nothing, and the
  // conversation goes on.
  PsetBuilder hostile;
  // The second record announces 5000 bytes and the block ends right after its header. The valid
  // first record must not be bound either.
  hostile.record(1, SQL_INTEGER, false, std::string("1"))
      .word(2)
      .word(SQL_VARCHAR)
      .word(1)
      .word(5000)
      .set_count(2);
  EXPECT_EQ(call("tav_pset_one_go", {zorpc::in32(statement), zorpc::block(hostile.bytes)}), -1);
  EXPECT_EQ(
      call("jdbc_setInt", {zorpc::in32(statement), zorpc::in16(0), zorpc::in32(1), zorpc::in32(1)}),
      -1);
  PsetBuilder pset;
  pset.record(1, SQL_INTEGER, false, std::string("9"))
      .record(1, SQL_INTEGER, true, std::string())
      .record(2, SQL_VARCHAR, true, std::string());
  // Sent on the same statement as the refused block, so its success shows that the refusal left
  // both the statement and the conversation usable.
  ASSERT_EQ(call("tav_pset_one_go", {zorpc::in32(statement), zorpc::block(pset.bytes)}), 0);
  ASSERT_EQ(call("Jsql_execute", {zorpc::in32(statement)}), 0);
  ASSERT_EQ(call("jdbc_getOutParameterInt",
                 {zorpc::in32(statement), zorpc::in16(1), zorpc::out32()}, &got),
            0);
  // The function adds 1 to its input, so 9 comes back as 10; the text below is built from the
  // unchanged input.
  EXPECT_EQ(got[2].number, 10);
  ASSERT_EQ(call("jdbc_getOutParameterAsString",
                 {zorpc::in32(statement), zorpc::in16(2), zorpc::in16(SQL_VARCHAR), zorpc::in16(0),
                  zorpc::out_block(64)},
                 &got),
            0);
  EXPECT_EQ(std::string(zorpc::as_text(got[4])), "got 9");
  // Handles that name nothing answer -2 to every parameter function.
  const int32_t bogus = 424242;
  // The handle was not given out by this server, and the answer has to arrive as an ordinary
  // result, with the conversation still open for the two calls that clean up.
  EXPECT_EQ(call("Jsql_execute", {zorpc::in32(bogus)}), SQL_INVALID_HANDLE);
  EXPECT_EQ(call("jdbc_setString",
                 {zorpc::in32(bogus), zorpc::in16(1), zorpc::text("x"), zorpc::in32(1)}),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(call("jdbc_getOutParameter", {zorpc::in32(bogus), zorpc::in16(1), zorpc::in16(12),
                                          zorpc::in16(0), zorpc::out_block(16)}),
            SQL_INVALID_HANDLE);
  // The prepared call is closed first, so nothing refers to the function when it is dropped.
  EXPECT_EQ(call("jdbc_closeStatementX", {zorpc::in32(statement)}), 0);
  EXPECT_EQ(exec_direct(direct, "drop function " + function + "(integer)"), 0);
}

}  // namespace
