// service/info.cpp — driver information (SQLGetInfo as a text, an integer or a list of function
// names) and the reading and setting of connection, environment and statement attributes.
//
// Every information type and every attribute a client may name is listed here with the form
// ODBC gives it. Anything else is refused before the driver sees it: an information type that
// yields a handle, an attribute that takes an address, a trace file, a translation library or
// a rowset size larger than the one-row buffers the fetch functions bind. Values the driver
// writes go into a zeroed scratch wide enough for any fixed-width value, never straight into a
// reply field.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "service.h"
#include "service_functions.h"
#include "settings.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Information types

enum class InfoForm : uint8_t { text, small, word, handle };

// A row of the allow list below. The form decides which call may serve the type:
// Jsql_get_info_string takes text, small and word, Jsql_get_info_integer takes small and word, and
// both refuse handle.
struct InfoEntry {
  SQLUSMALLINT type;
  // The form also fixes how many bytes are taken from the scratch, two for small and four for
  // word, so it has to match the width the driver writes for the type.
  InfoForm form;
};

// The information types of ODBC 3 by the form of their value (SQLUSMALLINT is small,
// SQLUINTEGER and bitmasks are words; handle types hand out an address of the driver's).
constexpr InfoEntry INFO_TYPES[] = {
    {SQL_MAX_DRIVER_CONNECTIONS, InfoForm::small},
    {SQL_MAX_CONCURRENT_ACTIVITIES, InfoForm::small},
    {SQL_DATA_SOURCE_NAME, InfoForm::text},
    {SQL_DRIVER_HDBC, InfoForm::handle},
    {SQL_DRIVER_HENV, InfoForm::handle},
    {SQL_DRIVER_HSTMT, InfoForm::handle},
    {SQL_DRIVER_NAME, InfoForm::text},
    {SQL_DRIVER_VER, InfoForm::text},
    {SQL_FETCH_DIRECTION, InfoForm::word},
    {SQL_ODBC_API_CONFORMANCE, InfoForm::small},
    {SQL_ODBC_VER, InfoForm::text},
    {SQL_ROW_UPDATES, InfoForm::text},
    {SQL_ODBC_SAG_CLI_CONFORMANCE, InfoForm::small},
    {SQL_SERVER_NAME, InfoForm::text},
    {SQL_SEARCH_PATTERN_ESCAPE, InfoForm::text},
    {SQL_ODBC_SQL_CONFORMANCE, InfoForm::small},
    {SQL_DATABASE_NAME, InfoForm::text},
    {SQL_DBMS_NAME, InfoForm::text},
    {SQL_DBMS_VER, InfoForm::text},
    {SQL_ACCESSIBLE_TABLES, InfoForm::text},
    {SQL_ACCESSIBLE_PROCEDURES, InfoForm::text},
    {SQL_PROCEDURES, InfoForm::text},
    {SQL_CONCAT_NULL_BEHAVIOR, InfoForm::small},
    {SQL_CURSOR_COMMIT_BEHAVIOR, InfoForm::small},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, InfoForm::small},
    {SQL_DATA_SOURCE_READ_ONLY, InfoForm::text},
    {SQL_DEFAULT_TXN_ISOLATION, InfoForm::word},
    {SQL_EXPRESSIONS_IN_ORDERBY, InfoForm::text},
    {SQL_IDENTIFIER_CASE, InfoForm::small},
    {SQL_IDENTIFIER_QUOTE_CHAR, InfoForm::text},
    {SQL_MAX_COLUMN_NAME_LEN, InfoForm::small},
    {SQL_MAX_CURSOR_NAME_LEN, InfoForm::small},
    {SQL_MAX_SCHEMA_NAME_LEN, InfoForm::small},
    {SQL_MAX_PROCEDURE_NAME_LEN, InfoForm::small},
    {SQL_MAX_CATALOG_NAME_LEN, InfoForm::small},
    {SQL_MAX_TABLE_NAME_LEN, InfoForm::small},
    {SQL_MULT_RESULT_SETS, InfoForm::text},
    {SQL_MULTIPLE_ACTIVE_TXN, InfoForm::text},
    {SQL_OUTER_JOINS, InfoForm::text},
    {SQL_SCHEMA_TERM, InfoForm::text},
    {SQL_PROCEDURE_TERM, InfoForm::text},
    {SQL_CATALOG_NAME_SEPARATOR, InfoForm::text},
    {SQL_CATALOG_TERM, InfoForm::text},
    {SQL_SCROLL_CONCURRENCY, InfoForm::word},
    {SQL_SCROLL_OPTIONS, InfoForm::word},
    {SQL_TABLE_TERM, InfoForm::text},
    {SQL_TXN_CAPABLE, InfoForm::small},
    {SQL_USER_NAME, InfoForm::text},
    {SQL_CONVERT_FUNCTIONS, InfoForm::word},
    {SQL_NUMERIC_FUNCTIONS, InfoForm::word},
    {SQL_STRING_FUNCTIONS, InfoForm::word},
    {SQL_SYSTEM_FUNCTIONS, InfoForm::word},
    {SQL_TIMEDATE_FUNCTIONS, InfoForm::word},
    {SQL_CONVERT_BIGINT, InfoForm::word},
    {SQL_CONVERT_BINARY, InfoForm::word},
    {SQL_CONVERT_BIT, InfoForm::word},
    {SQL_CONVERT_CHAR, InfoForm::word},
    {SQL_CONVERT_DATE, InfoForm::word},
    {SQL_CONVERT_DECIMAL, InfoForm::word},
    {SQL_CONVERT_DOUBLE, InfoForm::word},
    {SQL_CONVERT_FLOAT, InfoForm::word},
    {SQL_CONVERT_INTEGER, InfoForm::word},
    {SQL_CONVERT_LONGVARCHAR, InfoForm::word},
    {SQL_CONVERT_NUMERIC, InfoForm::word},
    {SQL_CONVERT_REAL, InfoForm::word},
    {SQL_CONVERT_SMALLINT, InfoForm::word},
    {SQL_CONVERT_TIME, InfoForm::word},
    {SQL_CONVERT_TIMESTAMP, InfoForm::word},
    {SQL_CONVERT_TINYINT, InfoForm::word},
    {SQL_CONVERT_VARBINARY, InfoForm::word},
    {SQL_CONVERT_VARCHAR, InfoForm::word},
    {SQL_CONVERT_LONGVARBINARY, InfoForm::word},
    {SQL_TXN_ISOLATION_OPTION, InfoForm::word},
    {SQL_INTEGRITY, InfoForm::text},
    {SQL_CORRELATION_NAME, InfoForm::small},
    {SQL_NON_NULLABLE_COLUMNS, InfoForm::small},
    {SQL_DRIVER_HLIB, InfoForm::handle},
    {SQL_DRIVER_ODBC_VER, InfoForm::text},
    {SQL_LOCK_TYPES, InfoForm::word},
    {SQL_POS_OPERATIONS, InfoForm::word},
    {SQL_POSITIONED_STATEMENTS, InfoForm::word},
    {SQL_GETDATA_EXTENSIONS, InfoForm::word},
    {SQL_BOOKMARK_PERSISTENCE, InfoForm::word},
    {SQL_STATIC_SENSITIVITY, InfoForm::word},
    {SQL_FILE_USAGE, InfoForm::small},
    {SQL_NULL_COLLATION, InfoForm::small},
    {SQL_ALTER_TABLE, InfoForm::word},
    {SQL_COLUMN_ALIAS, InfoForm::text},
    {SQL_GROUP_BY, InfoForm::small},
    {SQL_KEYWORDS, InfoForm::text},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, InfoForm::text},
    {SQL_SCHEMA_USAGE, InfoForm::word},
    {SQL_CATALOG_USAGE, InfoForm::word},
    {SQL_QUOTED_IDENTIFIER_CASE, InfoForm::small},
    {SQL_SPECIAL_CHARACTERS, InfoForm::text},
    {SQL_SUBQUERIES, InfoForm::word},
    {SQL_UNION, InfoForm::word},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, InfoForm::small},
    {SQL_MAX_COLUMNS_IN_INDEX, InfoForm::small},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, InfoForm::small},
    {SQL_MAX_COLUMNS_IN_SELECT, InfoForm::small},
    {SQL_MAX_COLUMNS_IN_TABLE, InfoForm::small},
    {SQL_MAX_INDEX_SIZE, InfoForm::word},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, InfoForm::text},
    {SQL_MAX_ROW_SIZE, InfoForm::word},
    {SQL_MAX_STATEMENT_LEN, InfoForm::word},
    {SQL_MAX_TABLES_IN_SELECT, InfoForm::small},
    {SQL_MAX_USER_NAME_LEN, InfoForm::small},
    {SQL_MAX_CHAR_LITERAL_LEN, InfoForm::word},
    {SQL_TIMEDATE_ADD_INTERVALS, InfoForm::word},
    {SQL_TIMEDATE_DIFF_INTERVALS, InfoForm::word},
    {SQL_NEED_LONG_DATA_LEN, InfoForm::text},
    {SQL_MAX_BINARY_LITERAL_LEN, InfoForm::word},
    {SQL_LIKE_ESCAPE_CLAUSE, InfoForm::text},
    {SQL_CATALOG_LOCATION, InfoForm::small},
    {SQL_OJ_CAPABILITIES, InfoForm::word},
    {SQL_ACTIVE_ENVIRONMENTS, InfoForm::small},
    {SQL_ALTER_DOMAIN, InfoForm::word},
    {SQL_SQL_CONFORMANCE, InfoForm::word},
    {SQL_DATETIME_LITERALS, InfoForm::word},
    {SQL_BATCH_ROW_COUNT, InfoForm::word},
    {SQL_BATCH_SUPPORT, InfoForm::word},
    {SQL_CONVERT_WCHAR, InfoForm::word},
    {SQL_CONVERT_INTERVAL_DAY_TIME, InfoForm::word},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, InfoForm::word},
    {SQL_CONVERT_WLONGVARCHAR, InfoForm::word},
    {SQL_CONVERT_WVARCHAR, InfoForm::word},
    {SQL_CREATE_ASSERTION, InfoForm::word},
    {SQL_CREATE_CHARACTER_SET, InfoForm::word},
    {SQL_CREATE_COLLATION, InfoForm::word},
    {SQL_CREATE_DOMAIN, InfoForm::word},
    {SQL_CREATE_SCHEMA, InfoForm::word},
    {SQL_CREATE_TABLE, InfoForm::word},
    {SQL_CREATE_TRANSLATION, InfoForm::word},
    {SQL_CREATE_VIEW, InfoForm::word},
    {SQL_DRIVER_HDESC, InfoForm::handle},
    {SQL_DROP_ASSERTION, InfoForm::word},
    {SQL_DROP_CHARACTER_SET, InfoForm::word},
    {SQL_DROP_COLLATION, InfoForm::word},
    {SQL_DROP_DOMAIN, InfoForm::word},
    {SQL_DROP_SCHEMA, InfoForm::word},
    {SQL_DROP_TABLE, InfoForm::word},
    {SQL_DROP_TRANSLATION, InfoForm::word},
    {SQL_DROP_VIEW, InfoForm::word},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, InfoForm::word},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, InfoForm::word},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, InfoForm::word},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, InfoForm::word},
    {SQL_INDEX_KEYWORDS, InfoForm::word},
    {SQL_INFO_SCHEMA_VIEWS, InfoForm::word},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, InfoForm::word},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, InfoForm::word},
    {SQL_ODBC_INTERFACE_CONFORMANCE, InfoForm::word},
    {SQL_PARAM_ARRAY_ROW_COUNTS, InfoForm::word},
    {SQL_PARAM_ARRAY_SELECTS, InfoForm::word},
    {SQL_SQL92_DATETIME_FUNCTIONS, InfoForm::word},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, InfoForm::word},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, InfoForm::word},
    {SQL_SQL92_GRANT, InfoForm::word},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, InfoForm::word},
    {SQL_SQL92_PREDICATES, InfoForm::word},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, InfoForm::word},
    {SQL_SQL92_REVOKE, InfoForm::word},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, InfoForm::word},
    {SQL_SQL92_STRING_FUNCTIONS, InfoForm::word},
    {SQL_SQL92_VALUE_EXPRESSIONS, InfoForm::word},
    {SQL_STANDARD_CLI_CONFORMANCE, InfoForm::word},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, InfoForm::word},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, InfoForm::word},
    {SQL_AGGREGATE_FUNCTIONS, InfoForm::word},
    {SQL_DDL_INDEX, InfoForm::word},
    {SQL_DM_VER, InfoForm::text},
    {SQL_INSERT_STATEMENT, InfoForm::word},
    {SQL_CONVERT_GUID, InfoForm::word},
    {SQL_DTC_TRANSITION_COST, InfoForm::word},
    {SQL_XOPEN_CLI_YEAR, InfoForm::text},
    {SQL_CURSOR_SENSITIVITY, InfoForm::word},
    {SQL_DESCRIBE_PARAMETER, InfoForm::text},
    {SQL_CATALOG_NAME, InfoForm::text},
    {SQL_COLLATION_SEQ, InfoForm::text},
    {SQL_MAX_IDENTIFIER_LEN, InfoForm::small},
    {SQL_ASYNC_MODE, InfoForm::word},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, InfoForm::word},
};

// Linear search of the table above; null means the type is not listed, which the callers answer
// with HY096 before any driver call is made.
const InfoEntry *find_info_type(int16_t type) {
  // The wire type is signed and the table's is unsigned, so the value is converted first: -1
  // becomes 65535, which matches no entry.
  for (const InfoEntry &entry : INFO_TYPES)
    if (entry.type == static_cast<SQLUSMALLINT>(type)) return &entry;
  return nullptr;
}

// Function-name tables: the names of the bits 0x1, 0x2, 0x4, ... of each mask, in bit order.
constexpr const char *NUMERIC_FUNCTION_NAMES[] = {
    "ABS", "ACOS",  "ASIN",    "ATAN",  "ATAN2", "CEILING", "COS",   "COT",
    "EXP", "FLOOR", "LOG",     "MOD",   "SIGN",  "SIN",     "SQRT",  "TAN",
    "PI",  "RAND",  "DEGREES", "LOG10", "POWER", "RADIANS", "ROUND", "TRUNCATE"};
// A name's index is its bit number, so names may not be reordered or dropped from the middle.
// "LOCATE_2" at index 16, for example, stands for mask bit 0x10000.
constexpr const char *STRING_FUNCTION_NAMES[] = {"CONCAT",       "INSERT",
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
                                                 "OCTET_LENGTH", "POSITION"};
// With these three names a mask of 0x5 has bits 0 and 2 set and yields "USERNAME,IFNULL".
constexpr const char *SYSTEM_FUNCTION_NAMES[] = {"USERNAME", "DBNAME", "IFNULL"};
// The 21 names cover bits 0 to 20, "EXTRACT" being 0x100000. The mask is read as 32 bits, so a
// table of this kind can hold at most 32 names.
constexpr const char *TIMEDATE_FUNCTION_NAMES[] = {
    "NOW",     "CURDATE",   "DAYOFMONTH",   "DAYOFWEEK",    "DAYOFYEAR",
    "MONTH",   "QUARTER",   "WEEK",         "YEAR",         "CURTIME",
    "HOUR",    "MINUTE",    "SECOND",       "TIMESTAMPADD", "TIMESTAMPDIFF",
    "DAYNAME", "MONTHNAME", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "EXTRACT"};

// Ties an information type to its name table. The span owns nothing and points at the constant
// arrays above; its size bounds the bit loop in Jsql_get_info_bitmask2string, so mask bits beyond
// the last name are ignored.
struct FunctionNames {
  SQLUSMALLINT type;
  std::span<const char *const> names;
};

// A type added here must have a 32-bit mask as its value, because the caller reads the scratch as
// uint32_t without consulting INFO_TYPES.
const FunctionNames FUNCTION_NAME_TABLES[] = {
    {SQL_NUMERIC_FUNCTIONS, NUMERIC_FUNCTION_NAMES},
    {SQL_STRING_FUNCTIONS, STRING_FUNCTION_NAMES},
    {SQL_SYSTEM_FUNCTIONS, SYSTEM_FUNCTION_NAMES},
    {SQL_TIMEDATE_FUNCTIONS, TIMEDATE_FUNCTION_NAMES},
};

// Stricter than find_info_type: a mask type without names, such as SQL_CONVERT_FUNCTIONS, is found
// there as a word but gives null here.
const FunctionNames *find_function_names(int16_t type) {
  for (const FunctionNames &table : FUNCTION_NAME_TABLES)
    if (table.type == static_cast<SQLUSMALLINT>(type)) return &table;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Attributes

constexpr int16_t HANDLE_CONNECTION = 67;   // 'C': the session's current connection
// This type goes with a session handle, not a handle of its own: session_for_type resolves it like
// the connection type, and set_attribute then takes the session's env.
constexpr int16_t HANDLE_ENVIRONMENT = 69;  // 'E': the session's environment
constexpr int16_t HANDLE_STATEMENT = 83;    // 'S': a statement

// The form must match the call: the integer calls look up integer entries and the string calls
// text entries, so an attribute cannot be read or set through the wrong pair.
enum class AttributeForm : uint8_t { integer, text };
enum class AttributeUse : uint8_t { read_write, read_only };

// One attribute a client may name, keyed by handle type and attribute together, since attribute
// numbers are only meaningful for the kind of handle they belong to.
struct AttributeEntry {
  int16_t handle_type;
  SQLINTEGER attribute;
  AttributeForm form;
  AttributeUse use;
  // Used when reading: 8 makes Jsql_get_CES_attr_integer take 64 bits from the scratch, any other
  // value 32. Text entries carry 0, as their length comes from the text itself.
  uint8_t width;  // bytes ODBC writes for an integer value
};

// A pair of handle type and attribute appears once, because find_attribute decides on the first
// match. Statement attributes are 8 bytes wide here, as ODBC writes them as SQLULEN on a 64-bit
// platform, while connection and environment integers take 4.
constexpr AttributeEntry ATTRIBUTES[] = {
    {HANDLE_CONNECTION, SQL_ATTR_ACCESS_MODE, AttributeForm::integer, AttributeUse::read_write, 4},
    {HANDLE_CONNECTION, SQL_ATTR_AUTOCOMMIT, AttributeForm::integer, AttributeUse::read_write, 4},
    {HANDLE_CONNECTION, SQL_ATTR_LOGIN_TIMEOUT, AttributeForm::integer, AttributeUse::read_write,
     4},
    {HANDLE_CONNECTION, SQL_ATTR_TXN_ISOLATION, AttributeForm::integer, AttributeUse::read_write,
     4},
    {HANDLE_CONNECTION, SQL_ATTR_CURRENT_CATALOG, AttributeForm::text, AttributeUse::read_write, 0},
    {HANDLE_CONNECTION, SQL_ATTR_PACKET_SIZE, AttributeForm::integer, AttributeUse::read_write, 4},
    {HANDLE_CONNECTION, SQL_ATTR_CONNECTION_TIMEOUT, AttributeForm::integer,
     AttributeUse::read_write, 4},
    {HANDLE_STATEMENT, SQL_ATTR_QUERY_TIMEOUT, AttributeForm::integer, AttributeUse::read_write, 8},
    {HANDLE_STATEMENT, SQL_ATTR_MAX_ROWS, AttributeForm::integer, AttributeUse::read_write, 8},
    {HANDLE_STATEMENT, SQL_ATTR_NOSCAN, AttributeForm::integer, AttributeUse::read_write, 8},
    {HANDLE_STATEMENT, SQL_ATTR_MAX_LENGTH, AttributeForm::integer, AttributeUse::read_write, 8},
    {HANDLE_STATEMENT, SQL_ATTR_CURSOR_TYPE, AttributeForm::integer, AttributeUse::read_write, 8},
    {HANDLE_STATEMENT, SQL_ATTR_CONCURRENCY, AttributeForm::integer, AttributeUse::read_write, 8},
    {HANDLE_STATEMENT, SQL_ATTR_KEYSET_SIZE, AttributeForm::integer, AttributeUse::read_write, 8},
    {HANDLE_STATEMENT, SQL_ATTR_USE_BOOKMARKS, AttributeForm::integer, AttributeUse::read_write, 8},
    {HANDLE_STATEMENT, SQL_ATTR_ROW_NUMBER, AttributeForm::integer, AttributeUse::read_only, 8},
    {HANDLE_STATEMENT, SQL_ATTR_CURSOR_SCROLLABLE, AttributeForm::integer, AttributeUse::read_write,
     8},
    {HANDLE_STATEMENT, SQL_ATTR_CURSOR_SENSITIVITY, AttributeForm::integer,
     AttributeUse::read_write, 8},
    {HANDLE_ENVIRONMENT, SQL_ATTR_ODBC_VERSION, AttributeForm::integer, AttributeUse::read_write,
     4},
    {HANDLE_ENVIRONMENT, SQL_ATTR_CONNECTION_POOLING, AttributeForm::integer,
     AttributeUse::read_write, 4},
    {HANDLE_ENVIRONMENT, SQL_ATTR_CP_MATCH, AttributeForm::integer, AttributeUse::read_write, 4},
    {HANDLE_ENVIRONMENT, SQL_ATTR_OUTPUT_NTS, AttributeForm::integer, AttributeUse::read_write, 4},
};

enum class Access : uint8_t { get, set };

// The attribute when it may be used this way, else null.
const AttributeEntry *find_attribute(int16_t handle_type, int32_t attribute, AttributeForm form,
                                     Access access) {
  // Once the pair matches, its form and use settle the answer and the search does not go on. Null
  // therefore covers an unknown attribute, the wrong form and a write to a read-only one alike.
  for (const AttributeEntry &entry : ATTRIBUTES) {
    if (entry.handle_type != handle_type || entry.attribute != attribute) continue;
    if (entry.form != form) return nullptr;
    // Setting SQL_ATTR_ROW_NUMBER ends here, while reading it passes.
    if (access == Access::set && entry.use == AttributeUse::read_only) return nullptr;
    return &entry;
  }
  return nullptr;
}

// The arguments are the attribute, "read" or "set", and the handle type, in that order;
// refuse_attribute passes them so. VALUE_REFUSED below takes the value first and the attribute
// second.
constexpr char ATTRIBUTE_REFUSED[] = "[TAV] Attribute %d cannot be %s this way on handle type %d";
constexpr char VALUE_REFUSED[] = "[TAV] Value %d is not valid for attribute %d";
constexpr char INFO_REFUSED[] = "[TAV] Information type %d is not available in this form";
constexpr char TEXT_CUT[] = "[TAV] String data, right truncated";
constexpr char HANDLE_TYPE_REFUSED[] = "HandleType supplied is not catered for";

// Room for any fixed-width value ODBC writes (the widest, SQL_C_TIMESTAMP and SQL_C_GUID,
// take 16 bytes), zero-filled so that a narrower write leaves a clean value.
struct alignas(16) Scratch {
  uint8_t bytes[32] = {};
  // The value as the unsigned integer of its width, as the driver wrote it.
  template <typename T>
  T as() const {
    // The copy takes the first bytes of the scratch in host byte order, so T has to be the width
    // the driver wrote. Using memcpy avoids reading the byte array through a pointer of another
    // type.
    T v = 0;
    memcpy(&v, bytes, sizeof v);
    return v;
  }
};

// A driver text read in full: grown once when the first read reports a longer value.
// 1024 bytes hold every attribute text and all but the longest information texts.
constexpr SQLSMALLINT FIRST_TEXT_ROOM = 1024;

// Clamps instead of wrapping, so a large count stays positive for the client: 3000000000 becomes
// 2147483647, while 100 passes unchanged.
int32_t to_i32(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(value);
}

// Success with information still carries a usable value and is not a failure. Anything else is,
// SQL_NO_DATA included.
bool failed(SQLRETURN rc) { return rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO; }

// Writes an out text; a cut text is reported as such and turns success into information.
SQLRETURN put_text_result(SessionRecord *session, int32_t *length, char *out, std::string_view text,
                          SQLRETURN rc) {
  // *length holds the capacity of the client's block on entry, so callers must not have left it at
  // zero by the time they get here.
  if (put_out_text(length, out, text)) {
    record_warning(session, TEXT_CUT, "01004", 0);
    // Only a plain success is changed; a driver result that already carries information goes back
    // as it is.
    if (rc == SQL_SUCCESS) return SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

// The text of an information type; the driver's result, its diagnostics recorded on failure.
SQLRETURN read_info_text(ConnectionRecord *connection, SQLUSMALLINT type, std::string &text) {
  // The vector has one byte more than the driver is told of, and it is zero-filled, so a
  // terminator is found even if the driver fills all the room it was given.
  std::vector<char> room(FIRST_TEXT_ROOM + 1, '\0');
  SQLSMALLINT reported = 0;
  SQLRETURN rc = SQLGetInfo(connection->dbc, type, room.data(), FIRST_TEXT_ROOM, &reported);
  // The reported length leaves out the terminator, so 1023 characters fit the first read and 1024
  // do not. A longer text is read again from the start, and the second result replaces the first,
  // including its truncation information.
  if (SQL_SUCCEEDED(rc) && reported >= FIRST_TEXT_ROOM) {
    // Adds one for the terminator without leaving the range of SQLSMALLINT: a reported 2000 asks
    // for 2001 bytes, and a reported 32767 stays at 32767, where adding one would overflow.
    SQLSMALLINT size = reported < std::numeric_limits<SQLSMALLINT>::max() - 1
                           ? static_cast<SQLSMALLINT>(reported + 1)
                           : std::numeric_limits<SQLSMALLINT>::max();
    room.assign(static_cast<size_t>(size) + 1, '\0');
    rc = SQLGetInfo(connection->dbc, type, room.data(), size, &reported);
  }
  // Diagnostics are taken right after the failing call, since the next ODBC call on the same
  // handle would discard them. A result with information is passed up without being recorded here.
  if (failed(rc)) {
    extract_error(connection->session, connection->dbc, SQL_HANDLE_DBC);
    return rc;
  }
  // The length comes from the terminator and not from the reported count, which can exceed what
  // was stored when the size was capped.
  text.assign(room.data(), strnlen(room.data(), room.size()));
  return rc;
}

// A fixed-width information value, through the scratch; diagnostics recorded on failure.
SQLRETURN read_info_value(ConnectionRecord *connection, SQLUSMALLINT type, Scratch &scratch) {
  // No length is asked for: the caller knows the width from the entry's form. The scratch must be
  // fresh, since its zero bytes are what keep a narrower write clean.
  SQLRETURN rc = SQLGetInfo(connection->dbc, type, scratch.bytes, sizeof scratch.bytes, nullptr);
  if (failed(rc)) extract_error(connection->session, connection->dbc, SQL_HANDLE_DBC);
  return rc;
}

// The session and its current connection for a session handle; the function's result otherwise.
struct SessionConnection {
  // Set even when the connection is missing, so callers must test the connection and not the
  // session before going on.
  SessionRecord *session;
  ConnectionRecord *connection;
  SQLRETURN rc;
};

// Has three outcomes: no session gives SQL_INVALID_HANDLE, a session without a connection gives
// SQL_ERROR, and otherwise both pointers are set with SQL_SUCCESS. A statement handle falls under
// the first, as session_from_handle resolves session handles alone.
SessionConnection session_connection(int32_t tavHandle) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SessionConnection{nullptr, nullptr, SQL_INVALID_HANDLE};
  ConnectionRecord *connection = require_connection(session);
  if (!connection) return SessionConnection{session, nullptr, SQL_ERROR};
  return SessionConnection{session, connection, SQL_SUCCESS};
}

// The statement of a handle of type 83, with a live ODBC statement.
StatementRecord *attribute_statement(int32_t tavHandle) {
  StatementRecord *statement = active_statement_from_handle(tavHandle);
  // A record whose ODBC statement is null is treated like an unknown handle, so the attribute
  // calls end with SQL_INVALID_HANDLE instead of handing the driver a null statement.
  return statement && statement->stmt ? statement : nullptr;
}

// The S1C00 setting: exactly "Y" or "y" lets an attribute the driver does not support pass as
// success with information.
bool unsupported_attributes_pass() {
  char value[20] = {};
  // A setting that cannot be read counts as off, which keeps unsupported attributes an error.
  if (get_string_from_registry(value, sizeof value, SETTING_S1C00.key) != 0) return false;
  // The whole value is compared, so "Yes" or "Y " does not turn the setting on.
  return strcmp(value, "Y") == 0 || strcmp(value, "y") == 0;
}

// Checks the handle type and finds who records the failure: -2 when the handle names nothing,
// -1 after recording an internal error for a handle type outside `allowed`.
SQLRETURN check_handle_type(int32_t tavHandle, int16_t handle_type,
                            std::initializer_list<int16_t> allowed) {
  for (int16_t type : allowed)
    if (type == handle_type) return SQL_SUCCESS;
  // The handle type is unusable at this point, so the session is looked up without regard to the
  // handle's kind: a statement handle leads to the session it was issued for, and the error can
  // still be recorded there.
  SessionRecord *session = session_of_any(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  internal_error(session, HANDLE_TYPE_REFUSED);
  return SQL_ERROR;
}

// One message serves the three reasons find_attribute returns null. Setting the read-only
// SQL_ATTR_ROW_NUMBER, which is 14, on a statement reads "Attribute 14 cannot be set this way on
// handle type 83".
SQLRETURN refuse_attribute(SessionRecord *session, int32_t attribute, int16_t handle_type,
                           Access access) {
  record_warningf(session, "HY092", 0, ATTRIBUTE_REFUSED, attribute,
                  access == Access::get ? "read" : "set", handle_type);
  return SQL_ERROR;
}

// The session a handle of this type names (a statement's session for 83); null when none.
SessionRecord *session_for_type(int32_t tavHandle, int16_t handle_type) {
  // The handle must be of the kind its type claims: a session handle sent with type 83, or a
  // statement handle sent with 67 or 69, resolves to null.
  if (handle_type == HANDLE_STATEMENT) {
    StatementRecord *statement = attribute_statement(tavHandle);
    return statement ? statement->session : nullptr;
  }
  return session_from_handle(tavHandle);
}

// Result of open_attribute_call. Either session and entry are both set, or both are null and
// `refused` is what the client gets, so testing the session is enough.
struct AttributeCall {
  SessionRecord *session;  // null when the call ends at once with `refused`
  const AttributeEntry *entry;
  SQLRETURN refused;
};

// The opening of an attribute call: a handle type it serves (the environment's attributes
// are set, never read), the session, and an attribute known in this form for this access.
AttributeCall open_attribute_call(int32_t tavHandle, int16_t handle_type, int32_t attribute,
                                  AttributeForm form, Access access) {
  // The order of the checks decides what the client sees: a bad handle type first, then a handle
  // that names nothing, and last an attribute outside the table. The last can be recorded because
  // the session is known by then.
  SQLRETURN rc =
      access == Access::get
          ? check_handle_type(tavHandle, handle_type, {HANDLE_CONNECTION, HANDLE_STATEMENT})
          : check_handle_type(tavHandle, handle_type,
                              {HANDLE_CONNECTION, HANDLE_ENVIRONMENT, HANDLE_STATEMENT});
  if (rc) return {nullptr, nullptr, rc};
  SessionRecord *session = session_for_type(tavHandle, handle_type);
  if (!session) return {nullptr, nullptr, SQL_INVALID_HANDLE};
  const AttributeEntry *entry = find_attribute(handle_type, attribute, form, access);
  if (!entry) return {nullptr, nullptr, refuse_attribute(session, attribute, handle_type, access)};
  return {session, entry, SQL_SUCCESS};
}

// Sets an integer or text attribute on the handle of its type; the worst result, and whether
// every failure was an optional feature the driver lacks.
SQLRETURN set_attribute(int32_t tavHandle, int16_t handle_type, SQLINTEGER attribute,
                        SQLPOINTER value, SQLINTEGER length, bool *only_unsupported) {
  *only_unsupported = false;
  // A connection attribute is set through tav_replicate_con_attr, which is given the whole
  // connection record and reports only_unsupported itself. The code after this branch deals with a
  // single driver handle.
  if (handle_type == HANDLE_CONNECTION) {
    auto [session, connection, rc] = session_connection(tavHandle);
    if (!connection) return rc;
    return tav_replicate_con_attr(connection, attribute, value, length, only_unsupported);
  }
  SQLHANDLE handle;
  SQLSMALLINT type;
  // Not tested for null: callers come here after open_attribute_call has resolved the same handle
  // and type. The same holds for the statement looked up below.
  SessionRecord *session = session_for_type(tavHandle, handle_type);
  if (handle_type == HANDLE_ENVIRONMENT) {
    handle = session->env;
    type = SQL_HANDLE_ENV;
  } else {
    handle = attribute_statement(tavHandle)->stmt;
    type = SQL_HANDLE_STMT;
  }
  SQLRETURN rc = type == SQL_HANDLE_ENV ? SQLSetEnvAttr(handle, attribute, value, length)
                                        : SQLSetStmtAttr(handle, attribute, value, length);
  if (rc != SQL_SUCCESS) {
    // Both this check and extract_error read the diagnostics of the failed call, so no other ODBC
    // call on this handle may come before them. The flag stays false when the driver merely
    // returned information.
    if (failed(rc)) *only_unsupported = diagnostics_name_unsupported(handle, type);
    extract_error(session, handle, type);
  }
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Driver information

int16_t Jsql_get_info_string(int32_t tavHandle, int16_t InfoType, int32_t *StringValue_length,
                             char *StringValue) {
  // The incoming *StringValue_length is the capacity that the put functions need, so it is zeroed
  // on the failure paths alone and not at the start, as the calls that save the capacity do.
  auto [session, connection, rc] = session_connection(tavHandle);
  if (!connection) {
    *StringValue_length = 0;
    return rc;
  }
  const InfoEntry *info = find_info_type(InfoType);
  // Handle types are in the table but refused like unknown ones, because their value is an address
  // inside this process and of no use to a client.
  if (!info || info->form == InfoForm::handle) {
    *StringValue_length = 0;
    record_warningf(session, "HY096", 0, INFO_REFUSED, InfoType);
    return SQL_ERROR;
  }
  if (info->form == InfoForm::text) {
    std::string text;
    rc = read_info_text(connection, info->type, text);
    if (failed(rc)) {
      *StringValue_length = 0;
      return rc;
    }
    return put_text_result(session, StringValue_length, StringValue, text, rc);
  }
  // A number asked for as a text comes back as its bytes, as the driver wrote them.
  Scratch scratch;
  rc = read_info_value(connection, info->type, scratch);
  if (failed(rc)) {
    *StringValue_length = 0;
    return rc;
  }
  // A small value such as SQL_TXN_CAPABLE is sent as two bytes and a word as four, in the byte
  // order of this host and without conversion to digits.
  size_t size = info->form == InfoForm::small ? sizeof(SQLUSMALLINT) : sizeof(SQLUINTEGER);
  put_out_bytes(StringValue_length, StringValue, std::span<const uint8_t>(scratch.bytes, size));
  return rc;
}

int16_t Jsql_get_info_integer(int32_t tavHandle, int16_t InfoType, int32_t *Value) {
  *Value = 0;
  auto [session, connection, rc] = session_connection(tavHandle);
  if (!connection) return rc;
  const InfoEntry *info = find_info_type(InfoType);
  // Text and handle types are refused here. The session is known to be valid, since a missing one
  // would have left the connection null above.
  if (!info || (info->form != InfoForm::small && info->form != InfoForm::word)) {
    record_warningf(session, "HY096", 0, INFO_REFUSED, InfoType);
    return SQL_ERROR;
  }
  Scratch scratch;
  // A small value is widened without sign, so it comes out between 0 and 65535. A word of
  // 0xFFFFFFFF comes out as -1, unlike attribute values, which to_i32 clamps.
  rc = read_info_value(connection, info->type, scratch);
  if (failed(rc)) return rc;
  // 32-bit values keep their bits: most are masks, which a client tests bit by bit.
  *Value = info->form == InfoForm::small ? scratch.as<uint16_t>()
                                         : static_cast<int32_t>(scratch.as<uint32_t>());
  return rc;
}

int16_t Jsql_get_info_bitmask2string(int32_t tavHandle, int16_t InfoType,
                                     int32_t *StringValue_length, char *StringValue) {
  // Saved before the field is zeroed, so that the early returns report an empty text; it is put
  // back just before put_out_text reads it.
  int32_t capacity = *StringValue_length;
  *StringValue_length = 0;
  auto [session, connection, rc] = session_connection(tavHandle);
  if (!connection) return rc;
  const FunctionNames *table = find_function_names(InfoType);
  if (!table) {
    internal_error(session, "InfoType supplied is not catered for");
    return SQL_ERROR;
  }
  Scratch scratch;
  rc = read_info_value(connection, table->type, scratch);
  if (failed(rc)) return rc;
  uint32_t mask = scratch.as<uint32_t>();
  // Only whole names are sent: a list cut at the capacity ends before the first name that
  // would not fit.
  size_t room = capacity > 0 ? static_cast<size_t>(capacity) - 1 : 0;
  // With capacity 16 there is room for 15 characters. For system functions and mask 0x7,
  // "USERNAME" takes 8, "USERNAME,DBNAME" takes exactly 15, and "IFNULL" would need 22, so the
  // list ends after two names and is marked as cut.
  std::string list;
  bool cut = false;
  for (size_t bit = 0; bit < table->names.size(); bit++) {
    if (!(mask & (uint32_t{1} << bit))) continue;
    std::string_view name = table->names[bit];
    // Counts the comma only when a name precedes this one.
    size_t needed = list.size() + (list.empty() ? 0 : 1) + name.size();
    // Once a name has been left out, later ones are skipped even if shorter, so the list is a true
    // prefix of the full one and not a selection with gaps.
    if (cut || needed > room) {
      cut = true;
      continue;
    }
    if (!list.empty()) list += ',';
    list += name;
  }
  *StringValue_length = capacity;
  put_out_text(StringValue_length, StringValue, list);
  // The list was shortened before it was written, so the cut is reported from this flag and not
  // from what put_out_text returns.
  if (cut) {
    record_warning(session, TEXT_CUT, "01004", 0);
    if (rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Attributes

int16_t Jsql_get_CES_attr_integer(int32_t tavHandle, int16_t HandleType, int32_t Attribute,
                                  int32_t *ValuePtr) {
  *ValuePtr = 0;
  const AttributeCall call =
      open_attribute_call(tavHandle, HandleType, Attribute, AttributeForm::integer, Access::get);
  if (!call.session) return call.refused;
  SessionRecord *session = call.session;
  const AttributeEntry *entry = call.entry;
  Scratch scratch;
  SQLRETURN rc;
  // open_attribute_call lets only connection and statement types through for reading, so the else
  // branch always has a statement handle.
  if (HandleType == HANDLE_CONNECTION) {
    ConnectionRecord *connection = require_connection(session);
    if (!connection) return SQL_ERROR;
    rc =
        SQLGetConnectAttr(connection->dbc, Attribute, scratch.bytes, sizeof scratch.bytes, nullptr);
    if (failed(rc)) extract_error(session, connection->dbc, SQL_HANDLE_DBC);
  } else {
    // Not tested for null, because open_attribute_call already needed this statement to find the
    // session.
    StatementRecord *statement = attribute_statement(tavHandle);
    rc = SQLGetStmtAttr(statement->stmt, Attribute, scratch.bytes, sizeof scratch.bytes, nullptr);
    if (failed(rc)) extract_error(session, statement->stmt, SQL_HANDLE_STMT);
  }
  // *ValuePtr keeps the zero set at the start when the driver fails.
  if (failed(rc)) return rc;
  *ValuePtr = to_i32(entry->width == 8 ? scratch.as<uint64_t>() : scratch.as<uint32_t>());
  return rc;
}

int16_t Jsql_set_CES_attr_integer(int32_t tavHandle, int16_t HandleType, int32_t Attribute,
                                  int32_t Value) {
  const AttributeCall call =
      open_attribute_call(tavHandle, HandleType, Attribute, AttributeForm::integer, Access::set);
  if (!call.session) return call.refused;
  SessionRecord *session = call.session;
  // Every settable integer attribute is unsigned.
  if (Value < 0) {
    // A negative value would be sign-extended by the conversion to SQLULEN below: -1 would reach
    // the driver as the largest 64-bit number.
    record_warningf(session, "HY024", 0, VALUE_REFUSED, Value, Attribute);
    return SQL_ERROR;
  }
  bool only_unsupported = false;
  // ODBC takes an integer attribute in the pointer argument itself, so the value is cast to a
  // pointer and is not the address of a variable. The length of 0 has no meaning for it.
  SQLRETURN rc = set_attribute(tavHandle, HandleType, Attribute,
                               reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(Value)), 0,
                               &only_unsupported);
  // The setting is read only after an SQL_ERROR caused by nothing but unsupported features. An
  // invalid handle, or a failure with another cause, is returned unchanged.
  if (rc == SQL_ERROR && only_unsupported && unsupported_attributes_pass())
    return SQL_SUCCESS_WITH_INFO;
  return rc;
}

int16_t Jsql_get_CES_attr_string(int32_t tavHandle, int16_t HandleType, int32_t Attribute,
                                 int32_t *StringValue_length, char *StringValue) {
  int32_t capacity = *StringValue_length;
  *StringValue_length = 0;
  // Only the connection has a text attribute a client may read.
  const AttributeCall call =
      open_attribute_call(tavHandle, HandleType, Attribute, AttributeForm::text, Access::get);
  if (!call.session) return call.refused;
  SessionRecord *session = call.session;
  ConnectionRecord *connection = require_connection(session);
  if (!connection) return SQL_ERROR;
  char text[FIRST_TEXT_ROOM + 1] = {};
  SQLINTEGER reported = 0;
  // The driver is told of one byte less than the zeroed buffer holds, so the text is terminated
  // whatever it writes within that room.
  SQLRETURN rc = SQLGetConnectAttr(connection->dbc, Attribute, text, FIRST_TEXT_ROOM, &reported);
  if (failed(rc)) {
    extract_error(session, connection->dbc, SQL_HANDLE_DBC);
    return rc;
  }
  *StringValue_length = capacity;
  // A result with information from the driver is kept, and a text too long for the client's block
  // adds its own 01004 warning.
  return put_text_result(session, StringValue_length, StringValue,
                         std::string_view(text, strnlen(text, FIRST_TEXT_ROOM)), rc);
}

int16_t Jsql_set_CES_attr_string(int32_t tavHandle, int16_t HandleType, int32_t Attribute,
                                 int32_t StringValue_length, const char *StringValue) {
  const AttributeCall call =
      open_attribute_call(tavHandle, HandleType, Attribute, AttributeForm::text, Access::set);
  if (!call.session) return call.refused;
  // The local must stay alive through the call below, which hands its data pointer to
  // set_attribute.
  InText text = in_text(StringValue_length, StringValue);
  bool only_unsupported = false;
  // SQL_NTS makes the driver look for the terminator, so a zero byte inside the client's text ends
  // it early. The flag is not used afterwards: the S1C00 setting applies to integer attributes,
  // and here an unsupported attribute stays an error.
  return set_attribute(tavHandle, HandleType, Attribute, text.text.data(), SQL_NTS,
                       &only_unsupported);
}
