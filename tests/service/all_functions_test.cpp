// tests/service/all_functions_test.cpp — every exported service function, called through a
// running `zotavserver standalone` from the importing side of libzorpc: once with the arguments
// of a real call on a real SQLite data source, and then with handles that name nothing (a value
// never issued, 0, and a value released earlier). No call may end the child: after every call
// the conversation must still answer `testLong`.
//
// One table holds a row per function: the handle it works on (made fresh for the row by the
// ordinary calls a client makes), its wire arguments in order, and the result a real call
// gives. The rows are checked against the exported function table twice over: the names must be
// the same set, and each row's arguments must have the kinds of that function's parameters.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "rpc_conversation.h"
#include "service.h"
#include "test_server.h"
#include "zorpc.hpp"

namespace {

constexpr char SQLITE_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr char ACCOUNT[] = "zotavtest";
constexpr char PASSWORD[] = "Zt-test-pass1";
constexpr char CONNECT[] = "DSN=zt_all_sqlite";
constexpr char TABLE[] = "zt_all";
constexpr char NOT_AVAILABLE[] = "function not available";
constexpr char NO_VALUES[] = "Unable to update/insert when no values have been set";
constexpr char DRIVER_LACKS[] = "Driver does not support this function";
constexpr char LOGON_REFUSED[] = "valid logonuser and logonpassword must be specified";

// ODBC numbers used by the rows.
constexpr int16_t C_CHAR = 1, SQL_INT = 4, SQL_VARCHAR_TYPE = 12;
constexpr int16_t HANDLE_CONNECTION = 67;
constexpr int32_t ATTR_AUTOCOMMIT = 102, ATTR_CURRENT_CATALOG = 109;
constexpr int16_t INFO_DBMS_NAME = 17, INFO_TXN_CAPABLE = 46, INFO_NUMERIC_FUNCTIONS = 49;
constexpr int16_t CURSOR_STATIC = 3, CONCUR_READ_ONLY = 1, FETCH_NEXT = 1, SETPOS_POSITION = 0;
constexpr int16_t DESC_DISPLAY_SIZE = 6, DESC_NAME = 1011;
constexpr int32_t PARAM_INPUT = 1;

// The handle a row works on, made afresh for it.
enum class Use {
  None,       // the function names no handle
  Logon,      // none either, called in a new conversation that has not logged on yet
  Session,    // the conversation's own session: logged on and connected
  Fresh,      // a new session, not yet connected
  Connected,  // a new session with a connection of its own
  Allocated,  // a new session whose data sources were listed: a current connection, unconnected
  Stmt,       // a new statement of the session
  Query,      // a statement with an open result ("SELECT id, name FROM zt_all ORDER BY id")
  Row,        // the same, moved onto its first row
  Prepared,   // a statement prepared with one parameter
  Bound,      // the same with its parameter set
  Scroll,     // a statement with a static read-only cursor over the query
  ScrollRow,  // the same, fetched onto its first rowset
  Shipped,    // the same, with the lengths of an update row received
};

bool is_session(Use u) {
  return u == Use::Session || u == Use::Fresh || u == Use::Connected || u == Use::Allocated;
}
bool names_handle(Use u) { return u != Use::None && u != Use::Logon; }

// One wire argument of a row.
struct A {
  enum Kind { Int, Text, Bytes, Handle, Out } kind;
  int64_t number = 0;
  std::string bytes;
};
A n(int64_t v) { return {A::Int, v, {}}; }
A t(std::string s) { return {A::Text, 0, std::move(s)}; }
A b(std::string s) { return {A::Bytes, 0, std::move(s)}; }
A h() { return {A::Handle, 0, {}}; }
A out(int64_t capacity = 0) { return {A::Out, capacity, {}}; }

// What a valid call answers: success (0 or 1), or a refusal (-1 with a warning, the given text
// when there is one).
enum class Expect { Ok, Refused };

struct Case {
  const char *name;
  Use use;
  std::vector<A> args;
  Expect expect = Expect::Ok;
  const char *refusal = nullptr;  // a text the refusal's warnings hold
};

// Little-endian words and blocks as a client builds them.
std::string words(std::initializer_list<int32_t> values) {
  std::string block;
  for (int32_t v : values)
    for (int i = 0; i < 4; i++)
      block.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
  return block;
}
// One value record (number or column, type, flag, length, bytes) after a count of one.
std::string one_record(int32_t number, int32_t type, int32_t flag, const std::string &value) {
  return words({1, number, type, flag, static_cast<int32_t>(value.size())}) + value;
}
// A batch: each statement after its length in seven hexadecimal digits.
std::string batch(std::initializer_list<std::string> statements) {
  std::string block;
  for (const std::string &s : statements) {
    char field[8];
    snprintf(field, sizeof field, "%07zx", s.size());
    block += field + s;
  }
  return block;
}

const std::string T = TABLE;

const std::vector<Case> &cases() {
  static const std::vector<Case> table = {
      // Sessions, logon and versions.
      {"s_wauthenticate", Use::Logon, {t(ACCOUNT), t(PASSWORD)}},
      {"JdbcAllocHandle", Use::None, {n(0), out()}},
      {"tav_checkVersion", Use::Session, {h(), t("1.3.2"), out()}},
      {"testLong", Use::None, {n(21), out()}},
      {"tav_shutdown", Use::Fresh, {h()}},
      {"jdbc_close", Use::Connected, {h()}},
      // Connecting.
      {"jdbc_getConnection", Use::Fresh, {h(), t(CONNECT), out(1024)}},
      {"tav_directConnect", Use::Allocated, {h(), t(CONNECT), out(1024)}},
      {"tav_browseConnect", Use::Allocated, {h(), t(CONNECT), out(1024)}},
      {"jdbc_dialogConnect", Use::Allocated, {h(), t(CONNECT)}},
      {"tav_postConnect", Use::Connected, {h()}},
      // An obsolete call that always answers with a refusal.
      {"tav_preConnection",
       Use::Fresh,
       {h()},
       Expect::Refused,
       "Obsolate call to tav_preConnection"},
      {"jdbc_x_dsns", Use::Session, {h(), out(4096)}},
      // Warnings.
      {"jdbc_getWarnings", Use::Session, {h(), out(512)}},
      {"jdbc_clearWarnings", Use::Session, {h()}},
      {"jdbc_getStatusCode", Use::Session, {h(), out(16)}},
      {"jdbc_getVendorCode", Use::Session, {h(), out()}},
      // Statements and transactions.
      {"jdbc_createStatementX", Use::Session, {h(), out()}},
      {"jdbc_executeQueryX", Use::Stmt, {h(), t("SELECT id, name FROM " + T)}},
      {"jdbc_executeUpdateX",
       Use::Stmt,
       {h(), t("UPDATE " + T + " SET name = name WHERE id = 1"), out()}},
      {"jdbc_executeBatch",
       Use::Stmt,
       {h(),
        b(batch({"UPDATE " + T + " SET name = name WHERE id = 1", "UPDATE " + T + " SET id = id"})),
        out(256)}},
      {"jdbc_getMoreResults", Use::Query, {h(), out()}},
      // The SQLite driver has no SQLSetCursorName nor SQLColumnPrivileges: the driver manager's
      // refusal comes back as the call's diagnostic.
      {"Jsql_set_cursor_name", Use::Stmt, {h(), t("zt_cursor")}, Expect::Refused, DRIVER_LACKS},
      {"Jsql_get_cursor_name", Use::Stmt, {h(), out(128)}},
      {"Jsql_native_sql", Use::Session, {h(), t("SELECT {fn ABS(-1)}"), out(256)}},
      {"jdbc_cancel", Use::Query, {h()}},
      {"jdbc_commit", Use::Session, {h()}},
      {"jdbc_rollback", Use::Session, {h()}},
      {"jdbc_closeStatementX", Use::Stmt, {h()}},
      {"jdbc_closeResultSetX", Use::Query, {h()}},
      {"Jsql_row_count", Use::Query, {h(), out()}},
      // Result descriptions.
      {"jdbc_getColumnCount", Use::Query, {h(), out()}},
      {"tav_getColumnInfo",
       Use::Query,
       {h(), n(1), out(128), out(128), out(), out(), out(), out()}},
      {"tav_getColumnInfoArray", Use::Query, {h(), n(1), out(), out(8), out(4000)}},
      {"Jsql_col_attribute_int", Use::Query, {h(), n(1), n(DESC_DISPLAY_SIZE), out()}},
      {"Jsql_col_attribute_string", Use::Query, {h(), n(2), n(DESC_NAME), out(128)}},
      // Rows.
      {"tav_getNewBlock", Use::Query, {h(), n(0), out(), out(4096), out(4096), out(4096)}},
      {"tav_getBlock", Use::Query, {h(), n(0), out(), out(), out(4096), out(4096), out(4096)}},
      {"jdbc_blockFetch1", Use::Query, {h(), out(4096)}},
      {"jdbc_blockFetchBC", Use::Query, {h(), n(10), out(), out(4096), out(4096)}},
      {"jdbc_blockFetch", Use::Query, {h(), n(10), out(), out(4096), out(4096)}},
      {"jdbc_nextX", Use::Query, {h(), out()}},
      {"jdbc_getStringX", Use::Row, {n(2), h(), out(64)}},
      {"jdbc_getStringXL", Use::Row, {h(), n(2), out(64), out()}},
      {"jdbc_getDataXL", Use::Row, {h(), n(C_CHAR), n(2), out(64), out()}},
      {"jdbc_getDataXLOK", Use::Row, {h(), n(C_CHAR), n(2), n(64), out(64), out()}},
      {"jdbc_wasNull", Use::Row, {h(), out()}},
      // The call names no statement, so it has nothing to read and always refuses.
      {"jdbc_getBinary", Use::None, {n(1), out(64)}, Expect::Refused, nullptr},
      // Catalog queries; "null" stands for a missing name.
      {"jdbc_getTables", Use::Stmt, {h(), t("null"), t("null"), t(T), t("TABLE")}},
      {"jdbc_getColumns", Use::Stmt, {h(), t("null"), t("null"), t(T), t("null")}},
      {"jdbc_getProcedures", Use::Stmt, {h(), t("null"), t("null"), t("null")}},
      {"jdbc_getProcedureColumns", Use::Stmt, {h(), t("null"), t("null"), t("null"), t("null")}},
      {"jdbc_getColumnPrivileges",
       Use::Stmt,
       {h(), t("null"), t("null"), t(T), t("null")},
       Expect::Refused,
       DRIVER_LACKS},
      {"jdbc_getTablePrivileges", Use::Stmt, {h(), t("null"), t("null"), t(T)}},
      {"Jsql_special_columns", Use::Stmt, {h(), n(1), t("null"), t("null"), t(T), n(0), n(1)}},
      {"jdbc_getPrimaryKeys", Use::Stmt, {h(), t("null"), t("null"), t(T)}},
      {"Jsql_foreign_keys",
       Use::Stmt,
       {h(), t("null"), t("null"), t(T), t("null"), t("null"), t("null")}},
      {"Jsql_statistics", Use::Stmt, {h(), t("null"), t("null"), t(T), n(1), n(0)}},
      {"Jsql_get_type_info", Use::Stmt, {h()}},
      // Driver information and attributes.
      {"Jsql_get_info_string", Use::Session, {h(), n(INFO_DBMS_NAME), out(128)}},
      {"Jsql_get_info_integer", Use::Session, {h(), n(INFO_TXN_CAPABLE), out()}},
      {"Jsql_get_info_bitmask2string", Use::Session, {h(), n(INFO_NUMERIC_FUNCTIONS), out(1024)}},
      {"Jsql_get_CES_attr_integer",
       Use::Session,
       {h(), n(HANDLE_CONNECTION), n(ATTR_AUTOCOMMIT), out()}},
      {"Jsql_set_CES_attr_integer",
       Use::Session,
       {h(), n(HANDLE_CONNECTION), n(ATTR_AUTOCOMMIT), n(1)}},
      {"Jsql_get_CES_attr_string",
       Use::Session,
       {h(), n(HANDLE_CONNECTION), n(ATTR_CURRENT_CATALOG), out(128)}},
      {"Jsql_set_CES_attr_string",
       Use::Session,
       {h(), n(HANDLE_CONNECTION), n(ATTR_CURRENT_CATALOG), t("")}},
      // Parameters.
      {"jdbc_prepareStatement", Use::Session, {h(), t("SELECT ?"), out()}},
      {"Jsql_execute", Use::Bound, {h()}},
      {"jdbc_setParam", Use::Prepared, {h(), n(1), t("5"), n(SQL_INT), n(0)}},
      {"jdbc_setNull", Use::Prepared, {h(), n(1), n(SQL_INT)}},
      {"jdbc_setBoolean", Use::Prepared, {h(), n(1), n(1)}},
      {"jdbc_setByte", Use::Prepared, {h(), n(1), n(7)}},
      {"jdbc_setShort", Use::Prepared, {h(), n(1), n(300), n(PARAM_INPUT)}},
      {"jdbc_setInt", Use::Prepared, {h(), n(1), n(70000), n(PARAM_INPUT)}},
      {"jdbc_setLong", Use::Prepared, {h(), n(1), n(123456)}},
      {"jdbc_setLongS", Use::Prepared, {h(), n(1), t("9007199254740993")}},
      {"jdbc_setDouble", Use::Prepared, {h(), n(1), t("2.5")}},
      {"jdbc_setFloat", Use::Prepared, {h(), n(1), t("0.25")}},
      {"jdbc_setString", Use::Prepared, {h(), n(1), t("text"), n(PARAM_INPUT)}},
      {"jdbc_setDate", Use::Prepared, {h(), n(1), n(2024), n(1), n(31)}},
      {"jdbc_setTime", Use::Prepared, {h(), n(1), n(12), n(30), n(15)}},
      {"jdbc_setTimeStamp",
       Use::Prepared,
       {h(), n(1), n(2024), n(2), n(29), n(13), n(5), n(9), n(0), n(PARAM_INPUT)}},
      {"jdbc_setBytes", Use::Prepared, {h(), n(1), b(std::string("\x01\x00\xff", 3))}},
      {"jdbc_setLOB", Use::Prepared, {h(), n(1), n(-1), b("long text"), n(PARAM_INPUT)}},
      {"jdbc_clearParameters", Use::Bound, {h()}},
      {"tav_pset_one_go", Use::Prepared, {h(), b(one_record(1, SQL_VARCHAR_TYPE, 0, "abc"))}},
      {"jdbc_registerOutParameter", Use::Prepared, {h(), n(1), n(SQL_INT), n(0)}},
      {"jdbc_getOutParameter", Use::Bound, {h(), n(1), n(SQL_INT), n(0), out(64)}},
      {"jdbc_getOutParameterAsString", Use::Bound, {h(), n(1), n(SQL_INT), n(0), out(64)}},
      {"jdbc_getOutParameterInt", Use::Bound, {h(), n(1), out()}},
      // Scrollable cursors and the update row.
      {"jdbc2_createStatement", Use::Stmt, {h(), n(CURSOR_STATIC), n(CONCUR_READ_ONLY)}},
      {"jdbc2_prepareStatement",
       Use::Stmt,
       {h(), t("SELECT id, name FROM " + T + " WHERE id = ?")}},
      {"sql_ExtendedFetch", Use::Scroll, {h(), n(FETCH_NEXT), n(1)}},
      {"sql_MoveLast", Use::Scroll, {h(), out()}},
      {"sql_SetPos", Use::ScrollRow, {h(), n(1), n(SETPOS_POSITION), out()}},
      // An update of a row no value was set for has nothing to send; the SQLite driver deletes
      // the current row of its static cursor.
      {"jdbc2_updateRow", Use::ScrollRow, {h()}, Expect::Refused, NO_VALUES},
      {"jdbc2_deleteRow", Use::ScrollRow, {h()}},
      {"tav2_ShipLengths", Use::ScrollRow, {h(), b(words({-2, 3}))}},
      {"tav2_ShipDataStrings", Use::Shipped, {h(), b("abc")}},
      {"tav2_ShipData", Use::ScrollRow, {h(), b(words({0}))}},
      {"tav_ucs_one_go", Use::ScrollRow, {h(), b(one_record(2, SQL_VARCHAR_TYPE, 0, "abc"))}},
  };
  return table;
}

const FunctionEntry *wire_entry(const std::string &name) {
  size_t count = 0;
  const FunctionEntry *table = service_function_table(&count);
  for (size_t i = 0; i < count; i++)
    if (name == table[i].name) return &table[i];
  return nullptr;
}

// The wire parameters of a function a client sends: all but the runtime's own handle and the
// return value.
std::vector<uint32_t> wire_kinds(const FunctionEntry &entry) {
  std::vector<uint32_t> kinds;
  for (int i = 0; i < RPC_MAX_PARAMS && entry.params[i].name != nullptr; i++) {
    const uint32_t type = entry.params[i].type & 0xFFFF;
    if (type == RPC_IN_HANDLE) continue;
    if (std::strcmp(entry.params[i].name, "return_value") == 0) break;
    kinds.push_back(type);
  }
  return kinds;
}

bool kind_fits(const A &a, uint32_t type) {
  switch (a.kind) {
    case A::Int: return type == RPC_IN_INT16 || type == RPC_IN_INT32;
    case A::Handle: return type == RPC_IN_INT32;
    case A::Text:
    case A::Bytes: return type == RPC_IN_MEM;
    case A::Out: return type == RPC_OUT_INT16 || type == RPC_OUT_INT32 || type == RPC_OUT_MEM;
  }
  return false;
}

zorpc::Arg wire_arg(const A &a, uint32_t type, int32_t handle) {
  switch (type) {
    case RPC_IN_INT16: return zorpc::in16(static_cast<int16_t>(a.number));
    case RPC_IN_INT32:
      return zorpc::in32(static_cast<int32_t>(a.kind == A::Handle ? handle : a.number));
    case RPC_IN_MEM:
      return a.kind == A::Text
                 ? zorpc::text(a.bytes)
                 : zorpc::block(std::span(reinterpret_cast<const uint8_t *>(a.bytes.data()),
                                          a.bytes.size()));
    case RPC_OUT_INT16: return zorpc::out16();
    case RPC_OUT_INT32: return zorpc::out32();
    default: return zorpc::out_block(static_cast<int32_t>(a.number));
  }
}

// ---------------------------------------------------------------------------------------------
// The table against the exported functions

TEST(AllFunctionsTable, NamesEveryExportedFunctionOnce) {
  size_t count = 0;
  const FunctionEntry *table = service_function_table(&count);
  std::set<std::string> exported, covered;
  for (size_t i = 0; i < count; i++) exported.insert(table[i].name);
  for (const Case &c : cases())
    EXPECT_TRUE(covered.insert(c.name).second) << c.name << " has two rows";
  EXPECT_EQ(covered, exported);
}

TEST(AllFunctionsTable, ArgumentsHaveTheKindsOfTheWireParameters) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    const FunctionEntry *entry = wire_entry(c.name);
    ASSERT_NE(entry, nullptr);
    const std::vector<uint32_t> kinds = wire_kinds(*entry);
    ASSERT_EQ(c.args.size(), kinds.size());
    int handles = 0;
    for (size_t i = 0; i < kinds.size(); i++) {
      EXPECT_TRUE(kind_fits(c.args[i], kinds[i]))
          << "argument " << i + 1 << " of kind " << kinds[i];
      handles += c.args[i].kind == A::Handle;
    }
    EXPECT_EQ(handles, names_handle(c.use) ? 1 : 0)
        << "a row names its handle exactly when it uses one";
  }
}

// ---------------------------------------------------------------------------------------------
// Every function through a running server

// One conversation of the importing side, logged on and connected.
struct Conversation {
  RpcHandle *rpc = nullptr;
  int32_t session = 0;
  bool lost = false;  // a call failed at the RPC level: the child is gone

  ~Conversation() { end(); }
  void end() { zotest::end_conversation(&rpc); }

  bool open(uint16_t port) { return zotest::open_conversation(&rpc, port); }

  // Calls `name` with `args` (the return value is added here): its result, or -999 once the
  // conversation is lost.
  int16_t call(const char *name, std::vector<zorpc::Arg> &args) {
    if (lost) return -999;
    if (!zotest::call_returning(rpc, name, args)) {
      const char *text = nullptr;
      RPCReportError(rpc, &text);
      ADD_FAILURE() << name << " lost the conversation: " << (text ? text : "?");
      lost = true;
      return -999;
    }
    return static_cast<int16_t>(args.back().number);
  }
  int16_t call(const char *name, std::vector<zorpc::Arg> &&args) { return call(name, args); }

  // True when the child still answers.
  bool alive() {
    std::vector<zorpc::Arg> args = {zorpc::in32(21), zorpc::out32()};
    return call("testLong", args) == 0 && args[1].number == 42;
  }

  std::string warnings(int32_t of) {
    std::string all;
    for (int i = 0; i <= WARNING_SLOTS && !lost; i++) {
      std::vector<zorpc::Arg> args = {zorpc::in32(of), zorpc::out_block(512)};
      if (call("jdbc_getWarnings", args) != 0 || args[1].bytes.empty()) break;
      all += std::string(zorpc::as_text(args[1])) + "\n";
    }
    return all;
  }

  int32_t new_session() {
    std::vector<zorpc::Arg> args = {zorpc::in16(0), zorpc::out32()};
    return call("JdbcAllocHandle", args) == 0 ? static_cast<int32_t>(args[1].number) : 0;
  }

  bool connect(int32_t on) {
    int16_t rc =
        call("jdbc_getConnection", {zorpc::in32(on), zorpc::text(CONNECT), zorpc::out_block(1024)});
    return rc == 0 || rc == 1;
  }

  bool start(uint16_t port) {
    if (!open(port)) return false;
    session = new_session();
    if (session == 0) return false;
    if (call("s_wauthenticate", {zorpc::text(ACCOUNT), zorpc::text(PASSWORD)}) != 0) return false;
    return connect(session);
  }

  int32_t statement() {
    std::vector<zorpc::Arg> args = {zorpc::in32(session), zorpc::out32()};
    return call("jdbc_createStatementX", args) == 0 ? static_cast<int32_t>(args[1].number) : 0;
  }

  bool ok(int16_t rc) { return rc == 0 || rc == 1; }

  // A handle of this use made by the ordinary calls; 0 (after a failure) when one fails.
  int32_t make(Use use) {
    const std::string query = "SELECT id, name FROM " + T + " ORDER BY id";
    int32_t made = 0;
    bool good = true;
    switch (use) {
      case Use::None:
      case Use::Logon: return 0;
      case Use::Session: return session;
      case Use::Fresh: made = new_session(); break;
      case Use::Connected:
        made = new_session();
        good = made != 0 && connect(made);
        break;
      case Use::Allocated: {
        made = new_session();
        std::vector<zorpc::Arg> args = {zorpc::in32(made), zorpc::text("DSN="),
                                        zorpc::out_block(4096)};
        good = made != 0 && ok(call("jdbc_getConnection", args)) &&
               zorpc::as_text(args[2]).find("zt_all_sqlite") != std::string_view::npos;
        break;
      }
      case Use::Stmt: made = statement(); break;
      case Use::Query:
      case Use::Row:
        made = statement();
        good = made != 0 && ok(call("jdbc_executeQueryX", {zorpc::in32(made), zorpc::text(query)}));
        if (good && use == Use::Row)
          good = call("jdbc_nextX", {zorpc::in32(made), zorpc::out16()}) == 0;
        break;
      case Use::Prepared:
      case Use::Bound: {
        std::vector<zorpc::Arg> args = {zorpc::in32(session), zorpc::text("SELECT ?"),
                                        zorpc::out32()};
        good = ok(call("jdbc_prepareStatement", args));
        made = static_cast<int32_t>(args[2].number);
        if (good && use == Use::Bound)
          good = ok(call("jdbc_setInt", {zorpc::in32(made), zorpc::in16(1), zorpc::in32(77),
                                         zorpc::in32(PARAM_INPUT)}));
        break;
      }
      case Use::Scroll:
      case Use::ScrollRow:
      case Use::Shipped:
        made = statement();
        good = made != 0 &&
               ok(call("jdbc2_createStatement", {zorpc::in32(made), zorpc::in16(CURSOR_STATIC),
                                                 zorpc::in16(CONCUR_READ_ONLY)})) &&
               ok(call("jdbc_executeQueryX", {zorpc::in32(made), zorpc::text(query)}));
        if (good && use != Use::Scroll)
          good = ok(call("sql_ExtendedFetch",
                         {zorpc::in32(made), zorpc::in16(FETCH_NEXT), zorpc::in32(1)}));
        if (good && use == Use::Shipped) {
          const std::string lengths = words({-2, 3});
          good = ok(call("tav2_ShipLengths",
                         {zorpc::in32(made),
                          zorpc::block(std::span(reinterpret_cast<const uint8_t *>(lengths.data()),
                                                 lengths.size()))}));
        }
        break;
    }
    if (made == 0 || !good) {
      ADD_FAILURE() << "could not make the handle of the row: " << warnings(session);
      return 0;
    }
    return made;
  }

  // Ends what make() made (a second end of something the row ended already answers -2).
  void release(Use use, int32_t handle) {
    if (!names_handle(use) || use == Use::Session || handle == 0 || lost) return;
    if (is_session(use)) call("jdbc_close", {zorpc::in32(handle)});
    else call("jdbc_closeStatementX", {zorpc::in32(handle)});
  }
};

// A server with logons on and an SQLite data source of its own whose database belongs to the
// test account (the child becomes that account at the logon).
class AllFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    const struct passwd *account = getpwnam(ACCOUNT);
    if (geteuid() != 0 || account == nullptr)
      GTEST_SKIP() << "needs root and the test account (scripts/test-env.sh)";
    const std::string odbc = server.path("odbc"), data = server.path("data");
    mkdir(odbc.c_str(), 0755);
    mkdir(data.c_str(), 0755);
    chmod(server.dir().c_str(), 0755);
    zotest::write_file(odbc + "/odbcinst.ini",
                       std::string("[SQLite3]\nDriver=") + SQLITE_DRIVER + "\n");
    zotest::write_file(odbc + "/odbc.ini", "[zt_all_sqlite]\nDriver=SQLite3\nDatabase=" + data +
                                               "/all.db\nTimeout=500\n");
    zotest::write_file(server.path("user.ini"), "");
    ASSERT_EQ(chown(data.c_str(), account->pw_uid, account->pw_gid), 0);
    zotest::ServerOptions options;
    options.settings = {{"Flags", "4"}};
    options.env = {{"ODBCSYSINI", odbc}, {"ODBCINI", server.path("user.ini")}};
    ASSERT_TRUE(server.start(options));
    ASSERT_TRUE(server.wait_listening());
  }

  // A conversation on a database with a small table.
  bool begin(Conversation &c) {
    if (!c.start(server.port())) return false;
    const int32_t s = c.statement();
    bool good = s != 0;
    for (const std::string &sql :
         {"CREATE TABLE IF NOT EXISTS " + T + " (id INTEGER PRIMARY KEY, name VARCHAR(20))",
          "DELETE FROM " + T, "INSERT INTO " + T + " VALUES (1, 'one')",
          "INSERT INTO " + T + " VALUES (2, 'two')", "INSERT INTO " + T + " VALUES (3, NULL)"}) {
      std::vector<zorpc::Arg> args = {zorpc::in32(s), zorpc::text(sql), zorpc::out32()};
      good = good && c.ok(c.call("jdbc_executeUpdateX", args));
    }
    if (!good) ADD_FAILURE() << "the table could not be made: " << c.warnings(c.session);
    c.release(Use::Stmt, s);
    return good;
  }

  zotest::TestServer server;
};

// The session whose warnings a row's call leaves: a session row's own, else the conversation's.
int32_t warning_session(const Conversation &c, Use use, int32_t handle) {
  return is_session(use) ? handle : c.session;
}

std::vector<zorpc::Arg> wire_args(const Case &row, int32_t handle) {
  const std::vector<uint32_t> kinds = wire_kinds(*wire_entry(row.name));
  std::vector<zorpc::Arg> args;
  for (size_t i = 0; i < kinds.size(); i++) args.push_back(wire_arg(row.args[i], kinds[i], handle));
  return args;
}

// The valid call of a row on `handle`: its result is the row's, and no call ends the child.
void valid_call(Conversation &c, const Case &row, int32_t handle,
                std::vector<std::string> *unavailable) {
  const int32_t noted = warning_session(c, row.use, handle);
  c.call("jdbc_clearWarnings", {zorpc::in32(noted)});
  std::vector<zorpc::Arg> args = wire_args(row, handle);
  const int16_t rc = c.call(row.name, args);
  const std::string warnings = c.warnings(noted);
  if (warnings.find(NOT_AVAILABLE) != std::string::npos) unavailable->push_back(row.name);
  switch (row.expect) {
    case Expect::Ok: EXPECT_TRUE(rc == 0 || rc == 1) << rc << "\n" << warnings; break;
    case Expect::Refused:
      EXPECT_EQ(rc, -1) << warnings;
      EXPECT_NE(warnings, "") << "a refusal says why";
      if (row.refusal) {
        EXPECT_NE(warnings.find(row.refusal), std::string::npos) << warnings;
      }
      break;
  }
  EXPECT_TRUE(c.alive()) << "the child ended in the valid call";
}

// The row's call with handles that name no record of its kind: a value never issued, 0 and,
// where a statement belongs, one released before and the session's own value. The answer is
// -2, or -1 with a warning; never a lost child.
void bad_handle_calls(Conversation &c, const Case &row, int32_t gone_statement) {
  std::vector<int32_t> bad = {999999, 0};
  if (!is_session(row.use)) bad.insert(bad.end(), {gone_statement, c.session});
  for (int32_t value : bad) {
    SCOPED_TRACE("handle " + std::to_string(value));
    c.call("jdbc_clearWarnings", {zorpc::in32(c.session)});
    std::vector<zorpc::Arg> args = wire_args(row, value);
    const int16_t rc = c.call(row.name, args);
    if (rc == -1) {
      EXPECT_NE(c.warnings(c.session), "") << "a refusal says why";
    } else {
      EXPECT_EQ(rc, -2);
    }
    EXPECT_TRUE(c.alive()) << "the child ended on a bad handle";
  }
}

TEST_F(AllFunctions, EveryFunctionAnswersValidCallsAndSurvivesBadHandles) {
  Conversation c;
  ASSERT_TRUE(begin(c));
  // A statement handle that was valid once.
  const int32_t gone_statement = c.statement();
  ASSERT_NE(gone_statement, 0);
  ASSERT_EQ(c.call("jdbc_closeStatementX", {zorpc::in32(gone_statement)}), 0);

  std::vector<std::string> unavailable;
  for (const Case &row : cases()) {
    SCOPED_TRACE(row.name);
    if (c.lost) {  // a crashed child is reported once; the rest of the rows get a new one
      c.end();
      c = Conversation{};
      ASSERT_TRUE(begin(c));
    }
    if (row.use == Use::Logon) {
      Conversation fresh;
      ASSERT_TRUE(fresh.open(server.port()));
      fresh.session = fresh.new_session();
      ASSERT_NE(fresh.session, 0);
      valid_call(fresh, row, 0, &unavailable);
      // Once more, in a conversation whose child has become the account already: it can
      // check no password any more and refuses.
      Case again = row;
      again.expect = Expect::Refused;
      again.refusal = LOGON_REFUSED;
      valid_call(c, again, 0, &unavailable);
      continue;
    }
    const int32_t handle = c.make(row.use);
    if (names_handle(row.use) && handle == 0) continue;
    valid_call(c, row, handle, &unavailable);
    c.release(row.use, handle);
    if (names_handle(row.use)) {
      bad_handle_calls(c, row, gone_statement);
    } else {  // nothing to spoil: the call is repeated
      std::vector<zorpc::Arg> args = wire_args(row, 0);
      c.call(row.name, args);
      EXPECT_TRUE(c.alive()) << "the child ended in the repeated call";
    }
  }
  EXPECT_TRUE(unavailable.empty())
      << "still not available: " << testing::PrintToString(unavailable);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(zotest::read_file(server.path("zotav.exception")), "")
      << "a child wrote a crash report";
}

}  // namespace
