// tests/service/info_test.cpp — driver information and attributes against the real driver
// manager with SQLite and PostgreSQL: information texts and integers within their buffers, the
// function-name lists, the attributes a client may read and set (on every connection of a
// session), the ones refused before the driver sees them, the S1C00 setting, and bad handle
// types.
//
// The service functions are called in-process after a session has connected through the
// connect functions, each test in a folder of its own with its own "zotavserver.ini" (logons
// switched off).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service.h"
#include "service_fixture.h"
#include "service_functions.h"

namespace {

constexpr int16_t CONNECTION = 67, ENVIRONMENT = 69, STATEMENT = 83;

using zotest::Backend;
using zotest::BACKENDS;

// An out block of exactly the announced capacity, on the heap so that the address sanitizer
// sees any write past it.
struct Out {
  std::unique_ptr<char[]> bytes;
  int32_t length;
  explicit Out(int32_t capacity)
      : bytes(capacity > 0 ? new char[static_cast<size_t>(capacity)]() : nullptr),
        length(capacity) {}
  std::string text() const {
    return bytes ? std::string(bytes.get(), static_cast<size_t>(length)) : "";
  }
};

// The function names of the four information types, bit 0 first, as clients know them.
const std::vector<std::vector<std::string>> FUNCTION_NAMES = {
    {"ABS", "ACOS",  "ASIN",    "ATAN",  "ATAN2", "CEILING", "COS",   "COT",
     "EXP", "FLOOR", "LOG",     "MOD",   "SIGN",  "SIN",     "SQRT",  "TAN",
     "PI",  "RAND",  "DEGREES", "LOG10", "POWER", "RADIANS", "ROUND", "TRUNCATE"},
    {"CONCAT",       "INSERT",
     "LEFT",         "LTRIM",
     "LENGTH",       "LOCATE",
     "LCASE",        "REPEAT",
     "REPLACE",      "RIGHT",
     "RTRIM",        "SUBSTRING",
     "UCASE",        "ASCII",
     "CHAR",         "DIFFERENCE",
     "LOCATE_2",     "SOUNDEX",
     "SPACE",        "BIT_LENGTH",
     "CHAR_LENGTH",  "CHARACTER_LENGTH",
     "OCTET_LENGTH", "POSITION"},
    {"USERNAME", "DBNAME", "IFNULL"},
    {"NOW",     "CURDATE",   "DAYOFMONTH",   "DAYOFWEEK",    "DAYOFYEAR",
     "MONTH",   "QUARTER",   "WEEK",         "YEAR",         "CURTIME",
     "HOUR",    "MINUTE",    "SECOND",       "TIMESTAMPADD", "TIMESTAMPDIFF",
     "DAYNAME", "MONTHNAME", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
     "EXTRACT"}};

class Info : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    zotest::process_data_sources();
    case_dir.emplace();
    zotest::write_service_settings();
    session = zotest::connected_session(GetParam().connect);
    record = session_from_handle(session);
    ASSERT_NE(record, nullptr);
  }
  void TearDown() override {
    tav_end_conversation(nullptr);
    case_dir.reset();
  }

  int32_t create() { return zotest::create_statement(session); }
  const std::filesystem::path &dir() const { return case_dir->dir; }
  std::string last_state() const { return record->recent.sqlstate; }
  std::string last_message() const { return record->recent.message; }
  // The states recorded since `from`, oldest first.
  std::vector<std::string> states_since(int from) const {
    std::vector<std::string> states;
    for (int i = from; i < record->warning_count; i++)
      states.push_back(record->warnings[i]->sqlstate);
    return states;
  }

  std::optional<zotest::CaseDir> case_dir;  // made after the process's data sources
  int32_t session = 0;
  SessionRecord *record = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Drivers, Info, testing::ValuesIn(BACKENDS), zotest::backend_name);

// ---------------------------------------------------------------------------------------------
// Information

TEST_P(Info, InformationTextsComeBackWhole_OrCutAndSaidSo) {
  const std::string dbms = GetParam().pg ? "PostgreSQL" : "SQLite";
  struct Case {
    int32_t capacity;
    std::string text;
    int16_t rc;
    bool cut;
  } cases[] = {
      {256, dbms, 0, false}, {5, dbms.substr(0, 4), 1, true}, {1, "", 1, true}, {0, "", 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    int before = record->warning_count;
    Out out(c.capacity);
    EXPECT_EQ(Jsql_get_info_string(session, SQL_DBMS_NAME, &out.length, out.bytes.get()), c.rc);
    EXPECT_EQ(out.text(), c.text);
    EXPECT_EQ(states_since(before),
              c.cut ? std::vector<std::string>{"01004"} : std::vector<std::string>{});
  }
}

// Handle-valued, unknown and wrongly shaped information types are refused before the driver
// answers, and nothing is written.
TEST_P(Info, InformationTypesOutsideTheirFormAreRefused) {
  for (int type : {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT, SQL_DRIVER_HLIB,
                   SQL_DRIVER_HDESC, 9999, -1}) {
    SCOPED_TRACE(type);
    Out out(64);
    EXPECT_EQ(
        Jsql_get_info_string(session, static_cast<int16_t>(type), &out.length, out.bytes.get()),
        SQL_ERROR);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(last_state(), "HY096");
    int32_t value = 77;
    EXPECT_EQ(Jsql_get_info_integer(session, static_cast<int16_t>(type), &value), SQL_ERROR);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(last_state(), "HY096");
  }
  int32_t value = 77;
  EXPECT_EQ(Jsql_get_info_integer(session, SQL_DBMS_NAME, &value), SQL_ERROR);
  EXPECT_EQ(last_state(), "HY096");
}

TEST_P(Info, InformationIntegersAreTheDriversValues) {
  SQLHDBC dbc = record->current->dbc;
  SQLUSMALLINT small = 0;
  SQLUINTEGER word = 0;
  struct Case {
    SQLUSMALLINT type;
    bool is_small;
  } cases[] = {{SQL_TXN_CAPABLE, true},
               {SQL_MAX_IDENTIFIER_LEN, true},
               {SQL_DEFAULT_TXN_ISOLATION, false},
               {SQL_GETDATA_EXTENSIONS, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(SQL_SUCCEEDED(c.is_small ? SQLGetInfo(dbc, c.type, &small, sizeof small, nullptr)
                                         : SQLGetInfo(dbc, c.type, &word, sizeof word, nullptr)));
    int32_t value = -5;
    EXPECT_EQ(Jsql_get_info_integer(session, static_cast<int16_t>(c.type), &value), 0);
    EXPECT_EQ(value, c.is_small ? static_cast<int32_t>(small) : static_cast<int32_t>(word));
  }
  // A number asked for as a text comes as its bytes, never more than the capacity.
  Out out(1);
  EXPECT_EQ(Jsql_get_info_string(session, SQL_TXN_CAPABLE, &out.length, out.bytes.get()), 0);
  EXPECT_EQ(out.length, 1);
}

TEST_P(Info, FunctionMasksAreSpelledOutInBitOrder) {
  SQLHDBC dbc = record->current->dbc;
  for (int16_t type = SQL_NUMERIC_FUNCTIONS; type <= SQL_TIMEDATE_FUNCTIONS; type++) {
    SCOPED_TRACE(type);
    SQLUINTEGER mask = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(type), &mask, sizeof mask, nullptr)));
    std::string expected;
    const auto &names = FUNCTION_NAMES[static_cast<size_t>(type - SQL_NUMERIC_FUNCTIONS)];
    for (size_t bit = 0; bit < names.size(); bit++)
      if (mask & (1u << bit)) expected += (expected.empty() ? "" : ",") + names[bit];
    Out out(1024);
    EXPECT_EQ(Jsql_get_info_bitmask2string(session, type, &out.length, out.bytes.get()), 0);
    EXPECT_EQ(out.text(), expected);
  }
  if (!GetParam().pg) {
    // The SQLite driver reports no scalar functions: an empty mask is an empty list.
    Out out(64);
    EXPECT_EQ(
        Jsql_get_info_bitmask2string(session, SQL_NUMERIC_FUNCTIONS, &out.length, out.bytes.get()),
        0);
    EXPECT_EQ(out.length, 0);
    return;
  }
  // The PostgreSQL driver knows ABS and ACOS, bits 0x1 and 0x2, and more; a list cut at the
  // capacity ends before the first name that does not fit.
  for (int32_t capacity : {9, 10, 12}) {
    SCOPED_TRACE(capacity);
    Out out(capacity);
    int before = record->warning_count;
    EXPECT_EQ(
        Jsql_get_info_bitmask2string(session, SQL_NUMERIC_FUNCTIONS, &out.length, out.bytes.get()),
        1);
    EXPECT_EQ(out.text(), "ABS,ACOS");
    EXPECT_EQ(states_since(before), std::vector<std::string>{"01004"});
  }
  Out none(0);
  EXPECT_EQ(Jsql_get_info_bitmask2string(session, SQL_NUMERIC_FUNCTIONS, &none.length, nullptr), 1);
  EXPECT_EQ(none.length, 0);
}

TEST_P(Info, OnlyTheFourFunctionMasksAreSpelledOut) {
  Out out(64);
  EXPECT_EQ(
      Jsql_get_info_bitmask2string(session, SQL_CONVERT_FUNCTIONS, &out.length, out.bytes.get()),
      SQL_ERROR);
  EXPECT_EQ(out.length, 0);
  EXPECT_EQ(last_message(), "Internal TAV Error: InfoType supplied is not catered for");
  EXPECT_EQ(last_state(), "HY000");
}

// ---------------------------------------------------------------------------------------------
// Attributes

SQLULEN connection_value(const ConnectionRecord *connection, SQLINTEGER attribute) {
  SQLULEN value = 12345;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(connection->dbc, attribute, &value, 0, nullptr)));
  return value;
}

TEST_P(Info, ConnectionAttributesAreSetOnEveryConnectionOfTheSession) {
  record->statement_limit = 1;
  std::vector<int32_t> statements;
  for (int i = 0; i < 3; i++) statements.push_back(create());
  ASSERT_EQ(record->connection_count, 3);
  for (SQLULEN mode : {SQL_AUTOCOMMIT_OFF, SQL_AUTOCOMMIT_ON}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Jsql_set_CES_attr_integer(session, CONNECTION, SQL_ATTR_AUTOCOMMIT,
                                        static_cast<int32_t>(mode)),
              0);
    for (int32_t statement : statements)
      EXPECT_EQ(connection_value(statement_from_handle(statement)->connection, SQL_ATTR_AUTOCOMMIT),
                mode);
    int32_t value = -1;
    EXPECT_EQ(Jsql_get_CES_attr_integer(session, CONNECTION, SQL_ATTR_AUTOCOMMIT, &value), 0);
    EXPECT_EQ(value, static_cast<int32_t>(mode));
  }
  // The time-out: SQLite takes it with information on every connection, PostgreSQL refuses it
  // on every one. The result says so, not how many connections answered.
  int before = record->warning_count;
  int16_t rc = Jsql_set_CES_attr_integer(session, CONNECTION, SQL_ATTR_CONNECTION_TIMEOUT, 5);
  if (GetParam().pg) {
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(states_since(before), (std::vector<std::string>{"HY000", "HY000", "HY000"}));
  } else {
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states_since(before), (std::vector<std::string>{"01S02", "01S02", "01S02"}));
  }
}

TEST_P(Info, StatementAttributesAreReadAtTheirFullWidth) {
  int32_t statement = create();
  SQLHSTMT stmt = statement_from_handle(statement)->stmt;
  EXPECT_EQ(Jsql_set_CES_attr_integer(statement, STATEMENT, SQL_ATTR_MAX_ROWS, 5), 0);
  SQLULEN max_rows = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, &max_rows, 0, nullptr)));
  EXPECT_EQ(max_rows, 5u);
  int32_t value = -1;
  EXPECT_EQ(Jsql_get_CES_attr_integer(statement, STATEMENT, SQL_ATTR_MAX_ROWS, &value), 0);
  EXPECT_EQ(value, 5);
  // A value above the 32-bit range arrives clamped.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH,
                                           reinterpret_cast<SQLPOINTER>(SQLULEN{1} << 40), 0)));
  SQLULEN length = 0;
  SQLGetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, &length, 0, nullptr);
  EXPECT_EQ(Jsql_get_CES_attr_integer(statement, STATEMENT, SQL_ATTR_MAX_LENGTH, &value), 0);
  EXPECT_EQ(value, length > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(length));
  // The row number can be read, not set.
  EXPECT_EQ(Jsql_set_CES_attr_integer(statement, STATEMENT, SQL_ATTR_ROW_NUMBER, 1), SQL_ERROR);
  EXPECT_EQ(last_state(), "HY092");
}

TEST_P(Info, TheCurrentCatalogIsATextWithinItsBuffer) {
  const std::string catalog = GetParam().pg ? "zotav_test" : "";
  Out out(64);
  EXPECT_EQ(Jsql_get_CES_attr_string(session, CONNECTION, SQL_ATTR_CURRENT_CATALOG, &out.length,
                                     out.bytes.get()),
            0);
  EXPECT_EQ(out.text(), catalog);
  if (!GetParam().pg) return;
  Out small(5);
  EXPECT_EQ(Jsql_get_CES_attr_string(session, CONNECTION, SQL_ATTR_CURRENT_CATALOG, &small.length,
                                     small.bytes.get()),
            1);
  EXPECT_EQ(small.text(), "zota");
  EXPECT_EQ(last_state(), "01004");
  EXPECT_EQ(Jsql_set_CES_attr_string(session, CONNECTION, SQL_ATTR_CURRENT_CATALOG,
                                     static_cast<int32_t>(catalog.size() + 1), catalog.c_str()),
            0);
}

// Attributes that would hand the driver an address, a rowset wider than the one-row buffers, a
// trace file or a translation library, and attributes of the wrong kind, never reach the
// driver.
TEST_P(Info, AttributesOutsideTheKnownSetAreRefusedAndTheDriverKeepsItsValues) {
  int32_t statement = create();
  SQLHSTMT stmt = statement_from_handle(statement)->stmt;
  SQLHDBC dbc = record->current->dbc;
  auto stmt_value = [&](SQLINTEGER attribute) {
    SQLULEN value = 0;
    SQLGetStmtAttr(stmt, attribute, &value, 0, nullptr);
    return value;
  };
  auto dbc_value = [&](SQLINTEGER attribute) {
    SQLULEN value = 0;
    SQLGetConnectAttr(dbc, attribute, &value, 0, nullptr);
    return value;
  };
  auto trace_file = [&] {
    char file[1024] = {};
    SQLINTEGER length = 0;
    SQLGetConnectAttr(dbc, SQL_ATTR_TRACEFILE, file, sizeof file, &length);
    return std::string(file);
  };
  struct IntegerCase {
    int32_t handle;
    int16_t type;
    int32_t attribute;
    int32_t value;
    bool on_statement;
  } integers[] = {
      {statement, STATEMENT, SQL_ATTR_ROW_STATUS_PTR, 0x41414141, true},
      {statement, STATEMENT, SQL_ATTR_ROWS_FETCHED_PTR, 0x41414141, true},
      {statement, STATEMENT, SQL_ATTR_ROW_BIND_OFFSET_PTR, 0x41414141, true},
      {statement, STATEMENT, SQL_ROWSET_SIZE, 100, true},
      {statement, STATEMENT, SQL_ATTR_ROW_ARRAY_SIZE, 100, true},
      {statement, STATEMENT, SQL_ATTR_PARAMSET_SIZE, 100, true},
      {session, CONNECTION, SQL_ATTR_TRACE, SQL_OPT_TRACE_ON, false},
      {session, CONNECTION, SQL_ATTR_QUIET_MODE, 0x41414141, false},
      {session, CONNECTION, SQL_ATTR_TRANSLATE_OPTION, 7, false},
      {session, CONNECTION, SQL_ATTR_CURRENT_CATALOG, 0x41414141, false},
  };
  for (const IntegerCase &c : integers) {
    SCOPED_TRACE(c.attribute);
    SQLULEN before = c.on_statement ? stmt_value(c.attribute) : dbc_value(c.attribute);
    EXPECT_EQ(Jsql_set_CES_attr_integer(c.handle, c.type, c.attribute, c.value), SQL_ERROR);
    EXPECT_EQ(last_state(), "HY092");
    EXPECT_EQ(c.on_statement ? stmt_value(c.attribute) : dbc_value(c.attribute), before);
    int32_t value = 99;
    EXPECT_EQ(Jsql_get_CES_attr_integer(c.handle, c.type, c.attribute, &value), SQL_ERROR);
    EXPECT_EQ(value, 0);
  }
  struct TextCase {
    int32_t handle;
    int16_t type;
    int32_t attribute;
    std::string text;
  } texts[] = {
      {session, CONNECTION, SQL_ATTR_TRACEFILE, dir().string() + "/trace.log"},
      {session, CONNECTION, SQL_ATTR_TRANSLATE_LIB, dir().string() + "/translate.so"},
      {session, CONNECTION, SQL_ATTR_AUTOCOMMIT, "0"},
      {session, ENVIRONMENT, SQL_ATTR_ODBC_VERSION, "2"},
      {statement, STATEMENT, SQL_ATTR_QUERY_TIMEOUT, "5"},
  };
  const std::string file_before = trace_file();
  const SQLULEN autocommit_before = dbc_value(SQL_ATTR_AUTOCOMMIT);
  const SQLULEN timeout_before = stmt_value(SQL_ATTR_QUERY_TIMEOUT);
  for (const TextCase &c : texts) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(Jsql_set_CES_attr_string(c.handle, c.type, c.attribute,
                                       static_cast<int32_t>(c.text.size() + 1), c.text.c_str()),
              SQL_ERROR);
    EXPECT_EQ(last_state(), "HY092");
  }
  EXPECT_EQ(trace_file(), file_before);
  EXPECT_EQ(dbc_value(SQL_ATTR_AUTOCOMMIT), autocommit_before);
  EXPECT_FALSE(std::filesystem::exists(dir() / "trace.log"));
  // Negative values are no value of any settable attribute.
  EXPECT_EQ(Jsql_set_CES_attr_integer(statement, STATEMENT, SQL_ATTR_QUERY_TIMEOUT, -1), SQL_ERROR);
  EXPECT_EQ(last_state(), "HY024");
  EXPECT_EQ(stmt_value(SQL_ATTR_QUERY_TIMEOUT), timeout_before);
}

TEST_P(Info, BadHandleTypesAndHandlesAreAnsweredWithoutEndingTheProcess) {
  int32_t statement = create();
  const std::string refused = "Internal TAV Error: HandleType supplied is not catered for";
  struct Case {
    int32_t handle;
    int16_t type;
  } cases[] = {{session, 0}, {session, 68}, {statement, 84}, {session, -67}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    int32_t value = 5;
    EXPECT_EQ(Jsql_get_CES_attr_integer(c.handle, c.type, SQL_ATTR_AUTOCOMMIT, &value), SQL_ERROR);
    EXPECT_EQ(last_message(), refused);
    EXPECT_EQ(Jsql_set_CES_attr_integer(c.handle, c.type, SQL_ATTR_AUTOCOMMIT, 1), SQL_ERROR);
    EXPECT_EQ(last_message(), refused);
    Out out(32);
    EXPECT_EQ(Jsql_get_CES_attr_string(c.handle, c.type, SQL_ATTR_CURRENT_CATALOG, &out.length,
                                       out.bytes.get()),
              SQL_ERROR);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(Jsql_set_CES_attr_string(c.handle, c.type, SQL_ATTR_CURRENT_CATALOG, 2, "x"),
              SQL_ERROR);
    EXPECT_EQ(last_message(), refused);
  }
  // The environment's attributes are set, not read.
  int32_t value = 5;
  EXPECT_EQ(Jsql_get_CES_attr_integer(session, ENVIRONMENT, SQL_ATTR_ODBC_VERSION, &value),
            SQL_ERROR);
  EXPECT_EQ(last_message(), refused);
  EXPECT_EQ(Jsql_set_CES_attr_integer(session, ENVIRONMENT, SQL_ATTR_OUTPUT_NTS, SQL_TRUE), 0);

  // A handle of the wrong kind or none at all names nothing.
  for (int32_t bad : {0, 0x7ffffff0}) {
    EXPECT_EQ(Jsql_set_CES_attr_integer(bad, CONNECTION, SQL_ATTR_AUTOCOMMIT, 1),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(Jsql_get_CES_attr_integer(bad, STATEMENT, SQL_ATTR_MAX_ROWS, &value),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(Jsql_set_CES_attr_integer(bad, 68, SQL_ATTR_AUTOCOMMIT, 1), SQL_INVALID_HANDLE);
    Out out(32);
    EXPECT_EQ(Jsql_get_info_string(bad, SQL_DBMS_NAME, &out.length, out.bytes.get()),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(Jsql_get_info_integer(bad, SQL_TXN_CAPABLE, &value), SQL_INVALID_HANDLE);
    EXPECT_EQ(
        Jsql_get_info_bitmask2string(bad, SQL_NUMERIC_FUNCTIONS, &out.length, out.bytes.get()),
        SQL_INVALID_HANDLE);
  }
  EXPECT_EQ(Jsql_set_CES_attr_integer(statement, CONNECTION, SQL_ATTR_AUTOCOMMIT, 1),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(Jsql_set_CES_attr_integer(session, STATEMENT, SQL_ATTR_MAX_ROWS, 1),
            SQL_INVALID_HANDLE);
}

// PostgreSQL refuses a sensitive cursor as an optional feature it lacks ("HYC00"); the
// setting S1C00 "Y" or "y" lets that pass as success with information, any other value not.
TEST_P(Info, TheS1C00SettingLetsUnsupportedAttributesPass) {
  if (!GetParam().pg) GTEST_SKIP() << "the SQLite driver accepts every cursor sensitivity";
  int32_t statement = create();
  struct Case {
    const char *setting;
    int16_t rc;
  } cases[] = {{"", SQL_ERROR},
               {"S1C00=Y\n", 1},
               {"S1C00=y\n", 1},
               {"S1C00=yes\n", SQL_ERROR},
               {"S1C00=N\n", SQL_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting);
    zotest::write_service_settings(c.setting);
    EXPECT_EQ(
        Jsql_set_CES_attr_integer(statement, STATEMENT, SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE),
        c.rc);
    EXPECT_EQ(last_state(), "HYC00");
  }
  // A failure of another kind stays a failure.
  zotest::write_service_settings("S1C00=Y\n");
  EXPECT_EQ(Jsql_set_CES_attr_integer(session, CONNECTION, SQL_ATTR_CONNECTION_TIMEOUT, 5),
            SQL_ERROR);
}

// A new connection takes over the time-out and the catalog; a driver without a catalog gives
// only the time-out, and a session without a statement limit copies nothing.
TEST_P(Info, ANewConnectionTakesOverTheAttributesOfTheFirst) {
  ConnectionRecord *first = record->current;
  int before = record->warning_count;
  EXPECT_EQ(tav_replicate_all_con_attr(first, first), 0);
  EXPECT_EQ(record->warning_count, before);
  record->statement_limit = 1;
  create();
  create();
  ASSERT_EQ(record->connection_count, 2);
  ConnectionRecord *second = record->current;
  ASSERT_NE(second, first);
  before = record->warning_count;
  SQLRETURN rc = tav_replicate_all_con_attr(first, second);
  // Neither driver can copy the time-out: PostgreSQL does not take it, SQLite does not report it.
  EXPECT_EQ(rc, SQL_ERROR);
  if (GetParam().pg) {
    char catalog[64] = {};
    SQLINTEGER length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(second->dbc, SQL_ATTR_CURRENT_CATALOG, catalog,
                                                sizeof catalog, &length)));
    EXPECT_STREQ(catalog, "zotav_test");
  } else {
    // Only the reading of the time-out failed; the empty catalog was left alone.
    EXPECT_EQ(states_since(before), std::vector<std::string>{"HYC00"});
  }
}

}  // namespace
