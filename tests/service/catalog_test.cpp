// tests/service/catalog_test.cpp — the catalog functions against the real driver manager with
// SQLite and PostgreSQL: tables, columns with the JDBC column names, keys, statistics, type
// information, procedures, privileges and special columns on a schema the test creates, and
// the failures and handles that must come back as they happened.
//
// The service functions are called in-process after a session has connected through the
// connect functions, each test in a folder of its own with its own "zotavserver.ini" (logons
// switched off); table names carry the process number so that test programs may share the
// PostgreSQL database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "service.h"
#include "service_fixture.h"
#include "service_functions.h"

namespace {

using zotest::Backend;
using zotest::BACKENDS;

// Adds the process-specific part to a base name, so a table, index or function made here can't
// collide with one from another test program running against the same PostgreSQL database.
std::string suffixed(const char *base) { return zotest::process_name(base); }

// A text argument as the client pushes it, NUL included.
struct Arg {
  std::string text;
  // The length counts the terminating NUL, so "null" is sent as 5 bytes and an empty text as 1.
  // SQL text goes another way: run() and the query calls pass size() without the NUL.
  int32_t length() const { return static_cast<int32_t>(text.size() + 1); }
  const char *data() const { return text.c_str(); }
};
// Stands for an argument that isn't given, spelled as the word "null" and not as a null pointer.
// It sits at namespace scope so the captureless lambdas further down can use it.
const Arg NUL_ARG{"null"};

using Rows = std::vector<std::vector<std::string>>;

// Every row of the statement's current result, each column read as text ("NULL" for null).
Rows read_rows(int32_t hStmt) {
  // Reading uses up the cursor: a second call on the same result finds no rows, so a test that
  // checks several columns keeps the returned Rows. An unknown handle, a failed column count and
  // an empty result all give an empty list, which is why callers check the return code of the
  // catalog call first.
  Rows rows;
  StatementRecord *statement = statement_from_handle(hStmt);
  if (!statement || !statement->stmt) return rows;
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(statement->stmt, &count))) return rows;
  while (SQL_SUCCEEDED(SQLFetch(statement->stmt))) {
    std::vector<std::string> row;
    for (SQLUSMALLINT column = 1; column <= count; column++) {
      // A value longer than 511 characters arrives cut, because truncation is reported as success
      // with information and passes the SQL_SUCCEEDED test.
      char cell[512] = {};
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(statement->stmt, column, SQL_C_CHAR, cell, sizeof cell, &indicator);
      // The return code is tested before the indicator, since the indicator says nothing after a
      // failed read. A failed cell becomes "?" and its row is kept, so the comparison fails
      // visibly and the later columns stay in position.
      row.push_back(!SQL_SUCCEEDED(rc) ? "?" : indicator == SQL_NULL_DATA ? "NULL" : cell);
    }
    rows.push_back(row);
  }
  return rows;
}

// The values of one column (1-based) over all rows.
std::vector<std::string> column(const Rows &rows, size_t number) {
  std::vector<std::string> values;
  // A row with too few cells gives "?", so the result always has one value per row and a missing
  // column can't be taken for a missing row.
  for (const auto &row : rows) values.push_back(row.size() >= number ? row[number - 1] : "?");
  return values;
}

bool contains(const std::vector<std::string> &values, const std::string &value) {
  for (const auto &v : values)
    if (v == value) return true;
  return false;
}

// Reads four bytes with the lowest first: 2C 01 00 00 gives 0x012C, that is 300. The caller must
// make sure that at + 3 lies inside the block.
uint32_t le32(const std::string &block, size_t at) {
  // The step through uint8_t matters where char is signed: a byte such as 0xC8 would otherwise
  // widen to 0xFFFFFFC8 and spoil the higher bytes when combined.
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(block[at + i])); };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The column names of the result as the column-info block describes them to the client.
std::vector<std::string> described_names(int32_t hStmt) {
  std::vector<std::string> names;
  int16_t next = 1;
  // The description may need several calls, each starting at column `next`. The limit of ten keeps
  // a reply that never reaches the last column from hanging the test.
  for (int guard = 0; guard < 10; guard++) {
    std::string positions(4000, '\0'), data(4000, '\0');
    int32_t positions_length = 4000, data_length = 4000;
    int16_t read_column = 0;
    // A failing call ends the loop with the names gathered so far and reports nothing itself, so
    // the callers check the number of names or compare the whole list.
    if (tav_getColumnInfoArray(hStmt, next, &read_column, &positions_length, positions.data(),
                               &data_length, data.data()) != 0)
      break;
    SQLSMALLINT count = 0;
    SQLNumResultCols(statement_from_handle(hStmt)->stmt, &count);
    // An early end counts its entries; the last block reports the column count.
    const int entries = read_column == count ? count - next + 1 : read_column;
    // With 18 columns, a first reply of 7 means seven entries and makes next 8. A second reply of
    // 18 equals the column count, so it stands for 18 - 8 + 1 = 11 entries and ends the loop.
    for (int i = 0; i < entries; i++) {
      // The first entry starts at offset 0 and has no slot in the positions block, so entry i
      // finds its start in slot i - 1; entry 2, for example, reads the four bytes at offset 4.
      size_t begin = i == 0 ? 0 : le32(positions, 4 * static_cast<size_t>(i - 1));
      // An entry begins with the length of its name, and the name itself starts 24 bytes in. The
      // name is cut out by that length and needs no NUL.
      names.push_back(data.substr(begin + 24, le32(data, begin)));
    }
    if (read_column == count || entries <= 0) break;
    next = static_cast<int16_t>(next + entries);
  }
  return names;
}

// The name and label of each of the first `count` columns as the single-column call gives them.
std::vector<std::pair<std::string, std::string>> single_column_names(int32_t hStmt, int count) {
  std::vector<std::pair<std::string, std::string>> names;
  for (int16_t c = 1; c <= count; c++) {
    char name[300] = {}, label[300] = {};
    // Both lengths go in as the buffer capacity, and the call overwrites them, so they are set
    // afresh for each column.
    int32_t name_length = sizeof name, label_length = sizeof label;
    int16_t size = 0, type = 0, scale = 0, nullable = 0;
    // EXPECT is used because ASSERT returns without a value and can't be used in a function that
    // returns one; a failure is recorded and the loop goes on.
    EXPECT_EQ(tav_getColumnInfo(hStmt, c, &name_length, name, &label_length, label, &size, &type,
                                &scale, &nullable),
              0);
    // The name is taken by its returned length and the label up to its NUL, so the two are checked
    // in different ways. A negative length counts as 0; converted to size_t as it is, it would
    // become a huge size.
    names.emplace_back(std::string(name, static_cast<size_t>(std::max(name_length, 0))),
                       std::string(label));
  }
  return names;
}

// Takes the session handle, not the statement's, although the failures looked at here come from
// statement calls. The tests call it directly after the failing call, before anything else can
// change the status.
std::string last_state(int32_t session) {
  char value[64];
  int32_t length = sizeof value;
  EXPECT_EQ(jdbc_getStatusCode(session, &length, value), 0);
  return std::string(value, static_cast<size_t>(std::max(length, 0)));
}

// Each test runs once per backend with a fresh session, statement and schema. One statement serves
// both the set-up SQL and the catalog calls, so tests regularly reuse a statement that has already
// carried other work.
class Catalog : public testing::TestWithParam<Backend> {
 protected:
  // The order counts: the settings have to be in place before the session connects, and
  // make_schema() needs the statement. If a check in make_schema() fails, the test body is skipped
  // but TearDown() still runs.
  void SetUp() override {
    zotest::process_data_sources();
    case_dir.emplace();
    zotest::write_service_settings();
    session = zotest::connected_session(GetParam().connect);
    statement = zotest::create_statement(session);
    make_schema();
  }
  void TearDown() override {
    // Goes backwards through the list so that the child table is dropped before the parent it
    // references; PostgreSQL refuses to drop a table that a foreign key still points to. This must
    // come before the conversation ends, because run() needs the live statement.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) run(*it);
    tav_end_conversation(nullptr);
    case_dir.reset();
  }

  // Returns the service's code, 0 for success, and discards the row count. Callers decide what a
  // failure means: creating is asserted, while dropping ignores the result.
  int16_t run(const std::string &sql) {
    int32_t count = 0;
    return jdbc_executeUpdateX(statement, static_cast<int32_t>(sql.size()), sql.c_str(), &count);
  }

  // A parent and a child table with a foreign key and an index, and on PostgreSQL a function.
  void make_schema() {
    parent = suffixed("cat_parent");
    child = suffixed("cat_child");
    index = suffixed("cat_child_ix");
    function = suffixed("cat_fn");
    // Clears what an earlier process with the same number may have left behind, child first
    // because of its foreign key.
    run("drop table if exists " + child);
    run("drop table if exists " + parent);
    ASSERT_EQ(run("create table " + parent + " (id integer primary key, name varchar(20))"), 0);
    // Each drop is noted as soon as its object exists, so a failure at a later step still leaves
    // TearDown() a correct list of what to remove.
    dropped.push_back("drop table if exists " + parent);
    ASSERT_EQ(run("create table " + child +
                  " (id integer primary key, parent_id integer references " + parent + " (id))"),
              0);
    dropped.push_back("drop table if exists " + child);
    // Needs no drop of its own, since an index goes with its table.
    ASSERT_EQ(run("create index " + index + " on " + child + " (parent_id)"), 0);
    if (GetParam().pg) {
      ASSERT_EQ(run("create or replace function " + function +
                    " (amount integer) returns integer as 'select amount + 1' language sql"),
                0);
      // PostgreSQL tells functions apart by their argument types, so the drop names the integer
      // parameter as well.
      dropped.push_back("drop function if exists " + function + " (integer)");
    }
  }

  std::optional<zotest::CaseDir> case_dir;  // made after the process's data sources
  int32_t session = 0, statement = 0;
  std::string parent, child, index, function;
  // Drop statements in the order of creation; TearDown() runs them from the end.
  std::vector<std::string> dropped;
};

// Makes one run of every test per entry in BACKENDS, with backend_name supplying the suffix that
// tells the runs apart in the output.
INSTANTIATE_TEST_SUITE_P(Drivers, Catalog, testing::ValuesIn(BACKENDS), zotest::backend_name);

const std::vector<std::string> TABLE_NAMES = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME",
                                              "TABLE_TYPE", "REMARKS"};
// The order is that of the result columns, so it also explains the numbers given to column(): 4 is
// COLUMN_NAME, 5 is DATA_TYPE and 17 is ORDINAL_POSITION.
const std::vector<std::string> COLUMN_NAMES = {
    "TABLE_CAT",         "TABLE_SCHEM",      "TABLE_NAME",    "COLUMN_NAME",    "DATA_TYPE",
    "TYPE_NAME",         "COLUMN_SIZE",      "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX",
    "NULLABLE",          "REMARKS",          "COLUMN_DEF",    "SQL_DATA_TYPE",  "SQL_DATETIME_SUB",
    "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"};

// ---------------------------------------------------------------------------------------------
// Tables and columns

TEST_P(Catalog, TablesAreListedAndDescribedWithTheJdbcNames) {
  // "null" and a missing block both stand for an absent argument.
  struct Case {
    const char *what;
    bool named;
    bool absent_blocks;
  } cases[] = {{"every table", false, false},
               {"every table, no blocks", false, true},
               {"one table", true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Arg table = c.named ? Arg{parent} : NUL_ARG;
    // With absent blocks, the lengths are 0 and the pointers null for all four arguments, so
    // `table` plays no part in that case.
    int16_t rc = c.absent_blocks
                     ? jdbc_getTables(statement, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr)
                     : jdbc_getTables(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                                      NUL_ARG.data(), table.length(), table.data(),
                                      NUL_ARG.length(), NUL_ARG.data());
    ASSERT_EQ(rc, 0);
    std::vector<std::string> names = described_names(statement);
    // Has to stop the test on failure, because the next line builds a range of five names from
    // begin(). More than five are accepted, as a driver may add columns of its own.
    ASSERT_GE(names.size(), TABLE_NAMES.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), TABLE_NAMES);
    std::vector<std::string> tables = column(read_rows(statement), 3);
    EXPECT_TRUE(contains(tables, parent));
    // Checks both directions at once: the child must be listed when no table is named and must be
    // missing when only the parent is asked for.
    EXPECT_EQ(contains(tables, child), !c.named);
  }
}

TEST_P(Catalog, ColumnsAreListedInOrderAndDescribedWithTheJdbcNames) {
  Arg table{parent};
  ASSERT_EQ(
      jdbc_getColumns(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(), NUL_ARG.data(),
                      table.length(), table.data(), NUL_ARG.length(), NUL_ARG.data()),
      0);
  std::vector<std::string> names = described_names(statement);
  ASSERT_GE(names.size(), COLUMN_NAMES.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 18), COLUMN_NAMES);
  // The single-column description gives the same names, as name and as label.
  auto single = single_column_names(statement, 18);
  // Compares both ways of describing a column with the same list, so the array call and the
  // single-column call can't drift apart unnoticed.
  for (size_t i = 0; i < single.size(); i++) {
    EXPECT_EQ(single[i].first, COLUMN_NAMES[i]);
    EXPECT_EQ(single[i].second, COLUMN_NAMES[i]);
  }
  Rows rows = read_rows(statement);
  EXPECT_EQ(column(rows, 4), (std::vector<std::string>{"id", "name"}));
  // Every cell is read as text, so the numeric type codes are compared as strings; SQL_INTEGER,
  // which is 4, appears as "4".
  EXPECT_EQ(column(rows, 5),
            (std::vector<std::string>{std::to_string(SQL_INTEGER), std::to_string(SQL_VARCHAR)}));
  EXPECT_EQ(column(rows, 17), (std::vector<std::string>{"1", "2"}));

  // A column pattern narrows the list.
  Arg pattern{"na%"};
  // Reuses the statement without closing the earlier result, and the pattern keeps "name" while
  // leaving out "id".
  ASSERT_EQ(
      jdbc_getColumns(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(), NUL_ARG.data(),
                      table.length(), table.data(), pattern.length(), pattern.data()),
      0);
  EXPECT_EQ(column(read_rows(statement), 4), (std::vector<std::string>{"name"}));
}

// A statement with an unread result of its own gives the catalog's rows, not the old ones,
// and a result that is not a catalog's keeps the driver's column names.
TEST_P(Catalog, ACatalogCallEndsThePreviousResultAndItsNames) {
  std::string sql = "select 42 as answer";
  // The row with 42 is deliberately left unfetched, so the catalog call meets an open cursor.
  ASSERT_EQ(jdbc_executeQueryX(statement, static_cast<int32_t>(sql.size()), sql.c_str()), 0);
  Arg table{parent};
  ASSERT_EQ(
      jdbc_getTables(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(), NUL_ARG.data(),
                     table.length(), table.data(), NUL_ARG.length(), NUL_ARG.data()),
      0);
  // Compares the whole list, so a leftover row from the query would fail the test just as a
  // missing table would.
  EXPECT_EQ(column(read_rows(statement), 3), std::vector<std::string>{parent});
  ASSERT_EQ(jdbc_executeQueryX(statement, static_cast<int32_t>(sql.size()), sql.c_str()), 0);
  // Runs the same query after a catalog result: if the JDBC names stayed attached to the
  // statement, the first column would be described as "TABLE_CAT" and not as "answer".
  EXPECT_EQ(described_names(statement), std::vector<std::string>{"answer"});
}

// ---------------------------------------------------------------------------------------------
// Keys, statistics, special columns, type information

TEST_P(Catalog, KeysStatisticsAndSpecialColumnsDescribeTheSchema) {
  Arg p{parent}, c{child};
  ASSERT_EQ(jdbc_getPrimaryKeys(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                                NUL_ARG.data(), p.length(), p.data()),
            0);
  Rows keys = read_rows(statement);
  EXPECT_EQ(column(keys, 3), std::vector<std::string>{parent});
  EXPECT_EQ(column(keys, 4), std::vector<std::string>{"id"});

  // The first three name arguments describe the table with the primary key and the last three the
  // one with the foreign key. Giving both narrows the result to the single link between them.
  ASSERT_EQ(
      Jsql_foreign_keys(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                        NUL_ARG.data(), p.length(), p.data(), NUL_ARG.length(), NUL_ARG.data(),
                        NUL_ARG.length(), NUL_ARG.data(), c.length(), c.data()),
      0);
  Rows foreign = read_rows(statement);
  // Guards the direct indexing below. These indexes count from 0, unlike column(), so
  // foreign[0][6] is the seventh result column.
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0][2], parent);
  EXPECT_EQ(foreign[0][3], "id");
  EXPECT_EQ(foreign[0][6], child);
  EXPECT_EQ(foreign[0][7], "parent_id");

  ASSERT_EQ(Jsql_statistics(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                            NUL_ARG.data(), c.length(), c.data(), SQL_INDEX_ALL, SQL_QUICK),
            0);
  Rows statistics = read_rows(statement);
  // Looks for the index among the rows and doesn't compare the full list, because the result may
  // also hold table statistics and the index behind the primary key, depending on the driver.
  EXPECT_TRUE(contains(column(statistics, 6), index));
  EXPECT_TRUE(contains(column(statistics, 9), "parent_id"));

  ASSERT_EQ(Jsql_special_columns(statement, SQL_BEST_ROWID, NUL_ARG.length(), NUL_ARG.data(),
                                 NUL_ARG.length(), NUL_ARG.data(), p.length(), p.data(),
                                 SQL_SCOPE_SESSION, SQL_NULLABLE),
            0);
  // Only the shape of this result is checked, through the driver's own statement, and its rows are
  // not read.
  SQLSMALLINT count = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(statement_from_handle(statement)->stmt, &count)));
  EXPECT_GE(count, 8);  // the SQLite driver adds one of its own
}

TEST_P(Catalog, TypeInformationListsTheDriversTypes) {
  ASSERT_EQ(Jsql_get_type_info(statement), 0);
  Rows types = read_rows(statement);
  // The set of types differs between drivers, so the test asks for a few rows and two common types
  // rather than an exact list.
  EXPECT_GT(types.size(), 3u);
  EXPECT_TRUE(contains(column(types, 2), std::to_string(SQL_INTEGER)));
  EXPECT_TRUE(contains(column(types, 2), std::to_string(SQL_VARCHAR)));
}

TEST_P(Catalog, ProceduresAndPrivilegesComeBackAsTheDriverGivesThem) {
  if (!GetParam().pg) {
    // The SQLite driver keeps no procedures: an empty list, not a failure.
    Arg name{"%"};
    ASSERT_EQ(jdbc_getProcedures(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                                 NUL_ARG.data(), name.length(), name.data()),
              0);
    // Means something only because the return code was asserted first: read_rows() gives an empty
    // list for an unusable statement too.
    EXPECT_TRUE(read_rows(statement).empty());
    return;
  }
  Arg fn{function}, p{parent};
  ASSERT_EQ(jdbc_getProcedures(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                               NUL_ARG.data(), fn.length(), fn.data()),
            0);
  EXPECT_EQ(column(read_rows(statement), 3), std::vector<std::string>{function});
  ASSERT_EQ(jdbc_getProcedureColumns(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                                     NUL_ARG.data(), fn.length(), fn.data(), NUL_ARG.length(),
                                     NUL_ARG.data()),
            0);
  // A driver may list the return value beside the parameters, so the parameter is searched for and
  // the row count left open.
  EXPECT_TRUE(contains(column(read_rows(statement), 4), "amount"));
  ASSERT_EQ(jdbc_getTablePrivileges(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                                    NUL_ARG.data(), p.length(), p.data()),
            0);
  // Kept in a variable because two columns are checked, and a second read would find the cursor at
  // its end.
  Rows privileges = read_rows(statement);
  EXPECT_TRUE(contains(column(privileges, 6), "SELECT"));
  EXPECT_TRUE(contains(column(privileges, 5), "zotav"));
  // The PostgreSQL driver has no column privileges: the driver manager's refusal comes back.
  Arg all{"%"};
  EXPECT_EQ(
      jdbc_getColumnPrivileges(statement, NUL_ARG.length(), NUL_ARG.data(), NUL_ARG.length(),
                               NUL_ARG.data(), p.length(), p.data(), all.length(), all.data()),
      SQL_ERROR);
  // IM001 says that the driver doesn't support the function, which sets this refusal apart from an
  // error in the arguments.
  EXPECT_EQ(last_state(session), "IM001");
}

// ---------------------------------------------------------------------------------------------
// Failures

// A call the driver refuses returns its failure with the driver's SQLSTATE, also when the
// second try without the schema fails as well.
TEST_P(Catalog, RefusedCallsReturnTheirFailureAlsoAfterTheRetry) {
  // A schema has to be given here, since without one there would be nothing to leave out on the
  // second try.
  Arg schema{"public"}, p{parent};
  struct Case {
    const char *what;
    // A plain function pointer is enough, because the lambdas capture nothing and receive the
    // statement, schema and table as arguments.
    int16_t (*call)(int32_t, const Arg &, const Arg &);
    const char *state;
  } cases[] = {
      {"statistics, unique 99",
       [](int32_t s, const Arg &schema, const Arg &table) {
         // The value 99 is no valid uniqueness option, and it stays the same on both tries, so
         // dropping the schema can't turn the call into a success.
         return Jsql_statistics(s, NUL_ARG.length(), NUL_ARG.data(), schema.length(), schema.data(),
                                table.length(), table.data(), 99, SQL_QUICK);
       },
       "HY100"},
      {"special columns, identifier type 99",
       [](int32_t s, const Arg &schema, const Arg &table) {
         return Jsql_special_columns(s, 99, NUL_ARG.length(), NUL_ARG.data(), schema.length(),
                                     schema.data(), table.length(), table.data(), SQL_SCOPE_SESSION,
                                     SQL_NULLABLE);
       },
       "HY097"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(statement, schema, p), SQL_ERROR);
    // Each refusal has its own SQLSTATE, so a state left over from the previous case would be
    // noticed.
    EXPECT_EQ(last_state(session), c.state);
  }
}

TEST_P(Catalog, ValuesThatNameNoActiveStatementGiveInvalidHandle) {
  const Arg &n = NUL_ARG;
  // Typed as int16_t like the return values, so both sides of each comparison have the same type.
  const int16_t expected = SQL_INVALID_HANDLE;
  // Covers zero, a negative number, a live handle of the wrong kind and a large number. The
  // session handle shows that a value in use isn't enough: it must belong to a statement.
  for (int32_t bad : {0, -1, session, 0x7ffffff0}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(jdbc_getTables(bad, n.length(), n.data(), n.length(), n.data(), n.length(), n.data(),
                             n.length(), n.data()),
              expected);
    EXPECT_EQ(jdbc_getColumns(bad, n.length(), n.data(), n.length(), n.data(), n.length(), n.data(),
                              n.length(), n.data()),
              expected);
    EXPECT_EQ(
        jdbc_getProcedures(bad, n.length(), n.data(), n.length(), n.data(), n.length(), n.data()),
        expected);
    EXPECT_EQ(jdbc_getProcedureColumns(bad, n.length(), n.data(), n.length(), n.data(), n.length(),
                                       n.data(), n.length(), n.data()),
              expected);
    // On PostgreSQL this call gives SQL_ERROR even for a good statement, so the expected value
    // here also shows that the handle is checked before the driver is asked.
    EXPECT_EQ(jdbc_getColumnPrivileges(bad, n.length(), n.data(), n.length(), n.data(), n.length(),
                                       n.data(), n.length(), n.data()),
              expected);
    EXPECT_EQ(jdbc_getTablePrivileges(bad, n.length(), n.data(), n.length(), n.data(), n.length(),
                                      n.data()),
              expected);
    // The option values are valid ones, which leaves the handle as the reason for the result.
    EXPECT_EQ(Jsql_special_columns(bad, SQL_BEST_ROWID, n.length(), n.data(), n.length(), n.data(),
                                   n.length(), n.data(), SQL_SCOPE_SESSION, SQL_NULLABLE),
              expected);
    EXPECT_EQ(
        jdbc_getPrimaryKeys(bad, n.length(), n.data(), n.length(), n.data(), n.length(), n.data()),
        expected);
    EXPECT_EQ(
        Jsql_foreign_keys(bad, n.length(), n.data(), n.length(), n.data(), n.length(), n.data(),
                          n.length(), n.data(), n.length(), n.data(), n.length(), n.data()),
        expected);
    EXPECT_EQ(Jsql_statistics(bad, n.length(), n.data(), n.length(), n.data(), n.length(), n.data(),
                              SQL_INDEX_ALL, SQL_QUICK),
              expected);
    // Has no name arguments at all, so the handle is the only thing it can reject.
    EXPECT_EQ(Jsql_get_type_info(bad), expected);
  }
}

}  // namespace
