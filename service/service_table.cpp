// service/service_table.cpp — the table of service functions that every child exports, and
// the call stubs that turn a call's parameter records into a call of the implementation.
//
// The table is the wire interface clients program against: names, parameter types and
// parameter names in this exact order (the runtime numbers the functions in reverse order).
// Each row names its implementation and the wire kinds of its parameters once; the stub and
// the parameter records both come from that one list, so they cannot disagree.
#include <tuple>
#include <type_traits>
#include <utility>

#include "readahead.h"
#include "service.h"
#include "service_functions.h"
#include "zo_identity.h"

const char *const __srpc_uuid = ZOTAV_INTERFACE_ID_TEXT;
const int __srpc_major = 2;
const int __srpc_minor = 0;

namespace {

// Wire kinds. Each says how its parameter record is read before the call (take), what the
// implementation receives (args), and how an out value is stored after it (put).
struct Rpc {
  // The code is what the client sees as the parameter's type; the other members of a kind work
  // only on the server's side of the call.
  static constexpr uint32_t code = RPC_IN_HANDLE;
  using held = RpcHandle *;
  // The record slot holds the handle as an integer of pointer width, so it is read as intptr_t
  // first and then turned back into a pointer.
  static void take(held &h, void *addr) {
    h = reinterpret_cast<RpcHandle *>(*static_cast<intptr_t *>(addr));
  }
  static auto args(held &h) { return std::tuple<RpcHandle *>(h); }
};

// One template serves the in integers. T is what the implementation receives and Code what the
// wire announces, which lets int16_t and uint16_t share RPC_IN_INT16.
template <typename T, uint32_t Code>
struct InInt {
  static constexpr uint32_t code = Code;
  using held = T;
  // The slot is pointer-wide whatever the declared width, so the value is read whole and then
  // narrowed. A slot holding -1 gives -1 as int16_t and 65535 as uint16_t.
  static void take(held &h, void *addr) { h = static_cast<T>(*static_cast<intptr_t *>(addr)); }
  static auto args(held &h) { return std::tuple<T>(h); }
};
using InI16 = InInt<int16_t, RPC_IN_INT16>;
using InU16 = InInt<uint16_t, RPC_IN_INT16>;
using InI32 = InInt<int32_t, RPC_IN_INT32>;

// One wire parameter that expands to two arguments, the length and the bytes.
struct InBlock {
  static constexpr uint32_t code = RPC_IN_MEM;
  using held = ParamRecord;
  // Copies the record, not the bytes, so value still points at the block that came with the call.
  static void take(held &h, void *addr) { h = *static_cast<ParamRecord *>(addr); }
  static auto args(held &h) {
    // Zero and negative lengths both become 0, so an implementation never sees a negative length.
    int32_t length = h.length > 0 ? h.length : 0;
    // The pointer is null whenever the length is 0, which gives an empty block a single form.
    const char *bytes = length > 0 ? reinterpret_cast<const char *>(h.value) : nullptr;
    return std::tuple<int32_t, const char *>(length, bytes);
  }
};

// The out value lives in the stub between take and put: the implementation writes to it through a
// pointer, and only put stores it in the record.
template <typename T, uint32_t Code>
struct OutInt {
  static constexpr uint32_t code = Code;
  // Gives the value an address inside the stub's tuple, which outlives the call, so the pointer
  // from args stays valid until put has run.
  struct held {
    T value;
  };
  // The incoming slot is ignored. Starting from 0 means that an implementation which fails before
  // storing anything sends 0 and not leftover data.
  static void take(held &h, void *) { h.value = 0; }
  static auto args(held &h) { return std::tuple<T *>(&h.value); }
  // Both widths go through int, which keeps the sign: an int16_t of -1 is stored as -1, not as
  // 65535.
  static void put(held &h, ParamRecord **cursor) { __RPCsetarg(cursor, static_cast<int>(h.value)); }
};
using OutI16 = OutInt<int16_t, RPC_OUT_INT16>;
using OutI32 = OutInt<int32_t, RPC_OUT_INT32>;

// The client's record carries the buffer and its size in; the same record goes back with the
// length that was written.
struct OutBlock {
  static constexpr uint32_t code = RPC_OUT_MEM;
  struct held {
    ParamRecord record;
    // Kept apart from record.length, because the implementation overwrites that word and put still
    // needs the original limit.
    int32_t capacity;
  };
  static void take(held &h, void *addr) {
    h.record = *static_cast<ParamRecord *>(addr);
    // A length without a buffer counts as no room: a record with length 4096 and value 0 gets
    // capacity 0.
    h.capacity = h.record.length > 0 && h.record.value ? h.record.length : 0;
    h.record.length = h.capacity;
  }
  static auto args(held &h) {
    // With no capacity the implementation gets a null buffer and a length word of 0, matching the
    // empty form of an in block.
    char *buffer = h.capacity > 0 ? reinterpret_cast<char *>(h.record.value) : nullptr;
    // Hands out the address of the length inside the held record, so what the implementation
    // stores there is what put examines.
    return std::tuple<int32_t *, char *>(&h.record.length, buffer);
  }
  // An implementation never returns more than the client can take, nor a negative length.
  static void put(held &h, ParamRecord **cursor) {
    // The two limits act on the reported length only: with capacity 100, a length of 250 goes back
    // as 100 and -1 goes back as 0. Keeping the writes themselves inside the buffer remains the
    // implementation's duty.
    if (h.record.length < 0) h.record.length = 0;
    if (h.record.length > h.capacity) h.record.length = h.capacity;
    __RPCsetarg(cursor, h.record);
  }
};

// Tells the stub which kinds have a put. It depends on out codes sharing a bit with RPC_OUT and in
// codes sharing none.
template <typename K>
constexpr bool is_out = (K::code & RPC_OUT) != 0;

// What a parameter tells the stub before the call: the bytes its block brought in, whether the
// runtime refused that block as too large, and the handle it names (first 32-bit argument).
struct Intake {
  // Sum over the in blocks of the call; integers and out blocks add nothing.
  size_t bytes = 0;
  bool refused = false;
  // Needed besides handle because 0 can be a value the client really sent; without the flag a
  // later integer would replace it.
  bool named = false;
  // Stays 0 when a function has no 32-bit in parameter, as with s_wauthenticate.
  int32_t handle = 0;
};
// K cannot be deduced from K::held, so the caller names it. Kinds other than InBlock and InI32
// leave the intake unchanged.
template <typename K>
void note_intake(Intake &intake, const typename K::held &h) {
  if constexpr (std::is_same_v<K, InBlock>) {
    // The runtime marks a refused block by this special length. One such block is enough to refuse
    // the whole call.
    if (h.length == RPC_BLOCK_REFUSED) intake.refused = true;
    if (h.length > 0) intake.bytes += static_cast<size_t>(h.length);
  } else if constexpr (std::is_same_v<K, InI32>) {
    // Only the first 32-bit argument counts. For jdbc_getStringX the 16-bit columnNumber is passed
    // over and hStmt is taken; for jdbc_setInt the later int_value and direction are ignored.
    if (!intake.named) intake.handle = h;
    intake.named = true;
  }
}

// The functions that only read or clear the session's warnings.
template <auto Impl>
constexpr bool warnings_only = false;
// A specialisation must be declared before the stub that uses it is instantiated, so these stand
// above the table. A function without one counts as an ordinary call.
template <>
constexpr bool warnings_only<&jdbc_getWarnings> = true;
template <>
constexpr bool warnings_only<&jdbc_clearWarnings> = true;
template <>
constexpr bool warnings_only<&jdbc_getStatusCode> = true;
template <>
constexpr bool warnings_only<&jdbc_getVendorCode> = true;

// The stub of one function: read every parameter but return_value, call the implementation,
// then walk the records again storing each out value and finally the result.
template <auto Impl, typename... K>
void *stub(ParamRecord *params) {
  // The braces zero every held value, so parameters that are never read, because the records ran
  // out, still have defined contents.
  std::tuple<typename K::held...> held{};
  ParamRecord *cursor = params;
  // Turns false at the first record that cannot be read and stays false, which skips the remaining
  // reads and later the call itself.
  bool complete = true;
  std::apply(
      [&](auto &...h) {
        (([&] {
           // The comma fold runs left to right, so the cursor meets the records in wire order.
           // That order is essential, since each kind interprets whatever record the cursor is at.
           void *addr = complete ? __RPCextractarg(&cursor) : nullptr;
           if (addr) K::take(h, addr);
           else complete = false;
         }()),
         ...);
      },
      held);
  Intake intake;
  // Runs over the held values and not the records, so it must follow the reading pass.
  std::apply([&](auto &...h) { (note_intake<K>(intake, h), ...); }, held);
  // Begun before the refusal test and ended after it, so calls that never reach an implementation
  // are bracketed as well.
  call_watch_begin();
  // Comes before the implementation or the refusal, and tells read-ahead whether this call touches
  // only the session's warnings.
  readahead_begin_call(warnings_only<Impl>);
  // This is the result the client sees when the implementation was not entered, whether through a
  // missing record or a refused block.
  int16_t result = -1;
  if (complete && intake.refused) {
    // Called in place of the implementation with the handle the client named; the result stays -1.
    refuse_large_request(intake.handle);
  } else if (complete) {
    // Each kind yields a small tuple and tuple_cat joins them into the argument list. For
    // jdbc_executeUpdateX, (hStmt), (length, bytes) and (&rowCount) become four arguments. The
    // pointers among them refer to held, which is why h is taken by reference.
    result = std::apply([](auto &...h) { return std::apply(Impl, std::tuple_cat(K::args(h)...)); },
                        held);
  }
  call_watch_end(intake.bytes);
  // The first walk left the cursor behind the parameters, so the second one has to start again
  // from the front.
  cursor = params;
  std::apply(
      [&](auto &...h) {
        (([&] {
           // In parameters are extracted again and dropped, purely to move the cursor on; without
           // that, the next put would write into the wrong record.
           if constexpr (is_out<K>) K::put(h, &cursor);
           else __RPCextractarg(&cursor);
         }()),
         ...);
      },
      held);
  // After the second walk the cursor is at return_value, which row places directly behind the last
  // parameter.
  return __RPCsetarg(&cursor, static_cast<int>(result));
}

// Impl is a template argument, so each row gets a stub of its own with the target built in. It
// also means that a service function cannot be overloaded, as its bare name would be ambiguous
// here.
template <auto Impl, typename... K, typename... Names>
constexpr FunctionEntry row(const char *name, Names... names) {
  // This checks the number of names, not their order. A wrong number of arguments or a wrong
  // pointer type fails to compile when the stub calls Impl, but swapped labels go unnoticed.
  static_assert(sizeof...(K) == sizeof...(Names), "one name per wire parameter");
  // The 2 stands for return_value and one record left empty behind it. The longest row,
  // jdbc_setTimeStamp, has ten parameters and so needs twelve.
  static_assert(sizeof...(K) + 2 <= RPC_MAX_PARAMS, "parameters and return_value fit the entry");
  // Zeroing the entry leaves the records after return_value empty.
  FunctionEntry entry{};
  entry.name = name;
  entry.function = &stub<Impl, K...>;
  // Both packs are spread into arrays so that code and name can be paired by index.
  const uint32_t codes[] = {K::code...};
  const char *const labels[] = {names...};
  size_t i = 0;
  for (; i < sizeof...(K); i++) {
    entry.params[i].type = codes[i];
    entry.params[i].name = labels[i];
  }
  // The loop ends with i equal to the number of parameters, so the result takes the next free
  // record.
  entry.params[i].type = RPC_OUT_INT16;
  entry.params[i].name = "return_value";
  return entry;
}

}  // namespace

// Lets a client check that 32-bit values travel both ways.
int16_t testLong(int32_t input, int32_t *output) {
  *output = static_cast<int32_t>(static_cast<uint32_t>(input) * 2u);
  // The doubling above is done unsigned, so it wraps and does not overflow: 21 gives 42, -3 gives
  // -6, and 1073741824 gives -2147483648. No input fails, hence the constant result.
  return 0;
}

// Adding, removing or moving a row changes the numbers of other functions, so the order is as much
// a part of the interface as the names. In each row the kinds follow the implementation's
// arguments, with a block counted once. The empty entry at the end marks where the table stops.
const FunctionEntry __rpc_func_defs[] = {
    row<s_wauthenticate, InBlock, InBlock>("s_wauthenticate", "username", "password"),
    row<JdbcAllocHandle, Rpc, InI16, OutI32>("JdbcAllocHandle", "rpc", "unicodeFlag", "hTav"),
    row<jdbc_getConnection, InI32, InBlock, OutBlock>("jdbc_getConnection", "tavHandle",
                                                      "connectionString", "outConnectionString"),
    row<tav_directConnect, InI32, InBlock, OutBlock>("tav_directConnect", "tavHandle",
                                                     "connectionString", "outConnectionString"),
    row<tav_preConnection, InI32>("tav_preConnection", "tavHandle"),
    row<tav_browseConnect, InI32, InBlock, OutBlock>("tav_browseConnect", "tavHandle", "inCS",
                                                     "outCS"),
    row<jdbc_dialogConnect, InI32, InBlock>("jdbc_dialogConnect", "tavHandle", "inCs"),
    row<tav_postConnect, InI32>("tav_postConnect", "tavHandle"),
    row<jdbc_close, InI32>("jdbc_close", "tavHandle"),
    row<jdbc_executeQueryX, InI32, InBlock>("jdbc_executeQueryX", "hStmt", "value"),
    row<jdbc_getColumnCount, InI32, OutI16>("jdbc_getColumnCount", "hStmt", "columnCount"),
    row<jdbc_getTables, InI32, InBlock, InBlock, InBlock, InBlock>(
        "jdbc_getTables", "hStmt", "catalog_name", "schema_name", "table_name", "table_types"),
    row<tav_getColumnInfo, InI32, InI16, OutBlock, OutBlock, OutI16, OutI16, OutI16, OutI16>(
        "tav_getColumnInfo", "hStmt", "columnNumber", "columnName", "columnLabel", "columnSize",
        "columnType", "scale", "nullable"),
    row<jdbc_getWarnings, InI32, OutBlock>("jdbc_getWarnings", "tavHandle", "warnings"),
    row<jdbc_executeUpdateX, InI32, InBlock, OutI32>("jdbc_executeUpdateX", "hStmt", "sql",
                                                     "rowCount"),
    row<jdbc_prepareStatement, InI32, InBlock, OutI32>("jdbc_prepareStatement", "tavHandle",
                                                       "statement_text", "hStmt"),
    row<jdbc_setParam, InI32, InI16, InBlock, InI16, InI16>("jdbc_setParam", "hStmt", "indx",
                                                            "stringValue", "paramType", "scale"),
    row<jdbc_setNull, InI32, InU16, InU16>("jdbc_setNull", "hStmt", "ParameterNumber", "int_value"),
    row<jdbc_setBoolean, InI32, InU16, InU16>("jdbc_setBoolean", "hStmt", "ParameterNumber",
                                              "int_value"),
    row<jdbc_setByte, InI32, InU16, InU16>("jdbc_setByte", "hStmt", "ParameterNumber", "int_value"),
    row<jdbc_setDate, InI32, InI16, InI16, InI16, InI16>("jdbc_setDate", "hStmt", "ParameterNumber",
                                                         "year", "month", "day"),
    row<jdbc_setTime, InI32, InI16, InI16, InI16, InI16>("jdbc_setTime", "hStmt", "ParameterNumber",
                                                         "hour", "minute", "second"),
    row<jdbc_setTimeStamp, InI32, InI16, InI16, InI16, InI16, InI16, InI16, InI16, InI32, InI32>(
        "jdbc_setTimeStamp", "hStmt", "ParameterNumber", "year", "month", "day", "hour", "minute",
        "second", "fraction", "direction"),
    row<jdbc_setShort, InI32, InU16, InU16, InI32>("jdbc_setShort", "hStmt", "ParameterNumber",
                                                   "int_value", "direction"),
    row<jdbc_setInt, InI32, InU16, InI32, InI32>("jdbc_setInt", "hStmt", "ParameterNumber",
                                                 "int_value", "direction"),
    row<jdbc_setLong, InI32, InU16, InI32>("jdbc_setLong", "hStmt", "ParameterNumber", "int_value"),
    row<jdbc_setLongS, InI32, InI16, InBlock>("jdbc_setLongS", "hStmt", "ParameterNumber",
                                              "long_value_string"),
    row<jdbc_setDouble, InI32, InU16, InBlock>("jdbc_setDouble", "hStmt", "ParameterNumber",
                                               "doubleAsString"),
    row<jdbc_setFloat, InI32, InU16, InBlock>("jdbc_setFloat", "hStmt", "ParameterNumber",
                                              "doubleAsString"),
    row<jdbc_setString, InI32, InU16, InBlock, InI32>("jdbc_setString", "hStmt", "ParameterNumber",
                                                      "string_value", "direction"),
    row<jdbc_clearParameters, InI32>("jdbc_clearParameters", "hStmt"),
    row<jdbc_registerOutParameter, InI32, InI16, InI16, InI16>(
        "jdbc_registerOutParameter", "hStmt", "ParameterNumber", "ValueType", "DecimalDigits"),
    row<jdbc_getOutParameter, InI32, InI16, InI16, InI16, OutBlock>(
        "jdbc_getOutParameter", "hStmt", "ParameterNumber", "ValueType", "DecimalDigits",
        "parameterValue"),
    row<jdbc_getOutParameterAsString, InI32, InI16, InI16, InI16, OutBlock>(
        "jdbc_getOutParameterAsString", "hStmt", "ParameterNumber", "ValueType", "DecimalDigits",
        "parameterValue"),
    row<jdbc_getOutParameterInt, InI32, InI16, OutI32>("jdbc_getOutParameterInt", "hStmt",
                                                       "ParameterNumber", "IntValue"),
    row<Jsql_execute, InI32>("Jsql_execute", "hStmt"),
    row<Jsql_row_count, InI32, OutI32>("Jsql_row_count", "hStmt", "rowCount"),
    row<Jsql_get_CES_attr_integer, InI32, InI16, InI32, OutI32>(
        "Jsql_get_CES_attr_integer", "tavHandle", "HandleType", "Attribute", "ValuePtr"),
    row<Jsql_set_CES_attr_integer, InI32, InI16, InI32, InI32>(
        "Jsql_set_CES_attr_integer", "tavHandle", "HandleType", "Attribute", "Value"),
    row<Jsql_get_CES_attr_string, InI32, InI16, InI32, OutBlock>(
        "Jsql_get_CES_attr_string", "tavHandle", "HandleType", "Attribute", "StringValue"),
    row<Jsql_set_CES_attr_string, InI32, InI16, InI32, InBlock>(
        "Jsql_set_CES_attr_string", "tavHandle", "HandleType", "Attribute", "StringValue"),
    row<jdbc_clearWarnings, InI32>("jdbc_clearWarnings", "tavHandle"),
    row<Jsql_set_cursor_name, InI32, InBlock>("Jsql_set_cursor_name", "hStmt", "CursorName"),
    row<Jsql_get_cursor_name, InI32, OutBlock>("Jsql_get_cursor_name", "hStmt", "CursorName"),
    row<jdbc_getMoreResults, InI32, OutI16>("jdbc_getMoreResults", "hStmt", "bool"),
    row<Jsql_get_info_string, InI32, InI16, OutBlock>("Jsql_get_info_string", "tavHandle",
                                                      "InfoType", "StringValue"),
    row<Jsql_get_info_integer, InI32, InI16, OutI32>("Jsql_get_info_integer", "tavHandle",
                                                     "InfoType", "Value"),
    row<Jsql_get_info_bitmask2string, InI32, InI16, OutBlock>(
        "Jsql_get_info_bitmask2string", "tavHandle", "InfoType", "StringValue"),
    row<jdbc_x_dsns, InI32, OutBlock>("jdbc_x_dsns", "tavHandle", "StringValue"),
    row<Jsql_native_sql, InI32, InBlock, OutBlock>("Jsql_native_sql", "tavHandle",
                                                   "InStatementText", "OutStatementText"),
    row<Jsql_get_type_info, InI32>("Jsql_get_type_info", "hStmt"),
    row<jdbc_wasNull, InI32, OutI16>("jdbc_wasNull", "tavHandle", "blean"),
    row<jdbc_getProcedures, InI32, InBlock, InBlock, InBlock>(
        "jdbc_getProcedures", "hStmt", "catalog_name", "schema_name", "procedure_name"),
    row<jdbc_getProcedureColumns, InI32, InBlock, InBlock, InBlock, InBlock>(
        "jdbc_getProcedureColumns", "hStmt", "catalog_name", "schema_name", "procedure_name",
        "column_name"),
    row<jdbc_getColumns, InI32, InBlock, InBlock, InBlock, InBlock>(
        "jdbc_getColumns", "hStmt", "catalog_name", "schema_name", "table_name", "column_name"),
    row<jdbc_getColumnPrivileges, InI32, InBlock, InBlock, InBlock, InBlock>(
        "jdbc_getColumnPrivileges", "hStmt", "catalog_name", "schema_name", "table_name",
        "column_name"),
    row<jdbc_getTablePrivileges, InI32, InBlock, InBlock, InBlock>(
        "jdbc_getTablePrivileges", "hStmt", "catalog_name", "schema_name", "table_name"),
    row<Jsql_special_columns, InI32, InI16, InBlock, InBlock, InBlock, InI16, InI16>(
        "Jsql_special_columns", "hStmt", "identifier_type", "catalog_name", "schema_name",
        "table_name", "scope", "nullable"),
    row<jdbc_getPrimaryKeys, InI32, InBlock, InBlock, InBlock>("jdbc_getPrimaryKeys", "hStmt",
                                                               "catalog", "schema", "table"),
    row<Jsql_foreign_keys, InI32, InBlock, InBlock, InBlock, InBlock, InBlock, InBlock>(
        "Jsql_foreign_keys", "hStmt", "pkcatalog", "pkschema", "pktable", "fkcatalog", "fkschema",
        "fktable"),
    row<Jsql_statistics, InI32, InBlock, InBlock, InBlock, InI16, InI16>(
        "Jsql_statistics", "hStmt", "catalog", "schema", "table", "unique", "reserved"),
    row<jdbc_cancel, InI32>("jdbc_cancel", "hDbc"),
    row<jdbc_commit, InI32>("jdbc_commit", "hDbc"),
    row<jdbc_rollback, InI32>("jdbc_rollback", "hDbc"),
    row<Jsql_col_attribute_int, InI32, InI32, InI16, OutI32>("Jsql_col_attribute_int", "hStmt",
                                                             "column", "field_id", "yesno"),
    row<Jsql_col_attribute_string, InI32, InI32, InI16, OutBlock>(
        "Jsql_col_attribute_string", "hStmt", "column", "field_id", "value"),
    row<jdbc_createStatementX, InI32, OutI32>("jdbc_createStatementX", "tavHandle", "hStmt"),
    row<jdbc_nextX, InI32, OutI16>("jdbc_nextX", "hStmt", "bool"),
    row<jdbc_closeStatementX, InI32>("jdbc_closeStatementX", "hStmt"),
    row<jdbc_closeResultSetX, InI32>("jdbc_closeResultSetX", "hStmt"),
    row<tav_shutdown, Rpc, InI32>("tav_shutdown", "rpc", "tavHandle"),
    row<jdbc_getStatusCode, InI32, OutBlock>("jdbc_getStatusCode", "tavHandle", "value"),
    row<jdbc2_createStatement, InI32, InI16, InI16>("jdbc2_createStatement", "hStmt",
                                                    "resultSetType", "resultSetConcurrency"),
    row<sql_ExtendedFetch, InI32, InI16, InI32>("sql_ExtendedFetch", "hStmt", "fetchType", "irow"),
    row<sql_MoveLast, InI32, OutI32>("sql_MoveLast", "hStmt", "offset"),
    row<sql_SetPos, InI32, InI32, InI16, OutI16>("sql_SetPos", "hStmt", "row", "operation",
                                                 "rowStatus"),
    row<testLong, InI32, OutI32>("testLong", "input", "output"),
    row<jdbc2_deleteRow, InI32>("jdbc2_deleteRow", "hStmt"),
    row<jdbc2_updateRow, InI32>("jdbc2_updateRow", "hStmt"),
    row<tav2_ShipDataStrings, InI32, InBlock>("tav2_ShipDataStrings", "hStmt", "rows"),
    row<tav_checkVersion, InI32, InBlock, OutI16>("tav_checkVersion", "tavHandle", "versionid",
                                                  "response"),
    row<jdbc_executeBatch, InI32, InBlock, OutBlock>("jdbc_executeBatch", "hStmt", "statements",
                                                     "response"),
    row<jdbc_getVendorCode, InI32, OutI32>("jdbc_getVendorCode", "tavHandle", "vendorCode"),
    row<jdbc2_prepareStatement, InI32, InBlock>("jdbc2_prepareStatement", "hStmt", "sql"),
    row<tav_ucs_one_go, InI32, InBlock>("tav_ucs_one_go", "hStmt", "pset"),
    row<tav_pset_one_go, InI32, InBlock>("tav_pset_one_go", "hStmt", "pset"),
    row<tav2_ShipData, InI32, InBlock>("tav2_ShipData", "hStmt", "rows"),
    row<tav2_ShipLengths, InI32, InBlock>("tav2_ShipLengths", "hStmt", "rows"),
    row<tav_getBlock, InI32, InI16, OutI16, OutI16, OutBlock, OutBlock, OutBlock>(
        "tav_getBlock", "hStmt", "nextColumn", "readColumn", "rowCount", "startPositions",
        "tableDataBlock", "wasNulls"),
    row<tav_getColumnInfoArray, InI32, InI16, OutI16, OutBlock, OutBlock>(
        "tav_getColumnInfoArray", "hStmt", "nextColumn", "readColumn", "startPositionsBlock",
        "tableDataBlock"),
    row<tav_getNewBlock, InI32, InI16, OutI16, OutBlock, OutBlock, OutBlock>(
        "tav_getNewBlock", "hStmt", "nextColumn", "readColumn", "startPositions", "tableDataBlock",
        "wasNulls"),
    row<jdbc_blockFetch1, InI32, OutBlock>("jdbc_blockFetch1", "hStmt", "rowDataBlock"),
    row<jdbc_blockFetchBC, InI32, InI16, OutI16, OutBlock, OutBlock>(
        "jdbc_blockFetchBC", "hStmt", "fetchSize", "rowCount", "startPositions", "tableDataBlock"),
    row<jdbc_blockFetch, InI32, InI16, OutI16, OutBlock, OutBlock>(
        "jdbc_blockFetch", "hStmt", "fetchSize", "rowCount", "startPositions", "tableDataBlock"),
    row<jdbc_setLOB, InI32, InI16, InI16, InBlock, InI32>("jdbc_setLOB", "hStmt", "ParameterNumber",
                                                          "cType", "mem_value", "direction"),
    row<jdbc_setBytes, InI32, InU16, InBlock>("jdbc_setBytes", "hStmt", "ParameterNumber",
                                              "mem_value"),
    row<jdbc_getDataXLOK, InI32, InI16, InI16, InI32, OutBlock, OutI32>(
        "jdbc_getDataXLOK", "hStmt", "cType", "columnNumber", "chunkSize", "value",
        "availableLength"),
    row<jdbc_getDataXL, InI32, InI16, InI16, OutBlock, OutI32>(
        "jdbc_getDataXL", "hStmt", "cType", "columnNumber", "value", "availableLength"),
    row<jdbc_getStringXL, InI32, InI16, OutBlock, OutI32>(
        "jdbc_getStringXL", "hStmt", "columnNumber", "value", "availableLength"),
    row<jdbc_getBinary, InI16, OutBlock>("jdbc_getBinary", "columnNumber", "value"),
    row<jdbc_getStringX, InI16, InI32, OutBlock>("jdbc_getStringX", "columnNumber", "hStmt",
                                                 "value"),
    FunctionEntry{},
};

// The extra one is the empty closing entry. A row added or lost without a change to the constant
// stops the build here.
static_assert(sizeof(__rpc_func_defs) / sizeof(__rpc_func_defs[0]) == SERVICE_FUNCTION_COUNT + 1);

// The table a serving child exports, and the number of its functions.
const FunctionEntry *service_function_table(size_t *count) {
  // The closing entry is not counted, and a caller that needs only the table may pass null.
  if (count) *count = SERVICE_FUNCTION_COUNT;
  return __rpc_func_defs;
}

namespace {

// Starts from a zeroed record, so only the type and the name are set.
ParamRecord bulk_param(uint32_t type, const char *name) {
  ParamRecord p{};
  p.type = type;
  p.name = name;
  return p;
}

// The function bulk fetch adds: published after the table's own, with the next ordinal.
FunctionEntry bulk_entry() {
  // Built by hand rather than with row, since this function takes the parameter records itself.
  FunctionEntry e{};
  e.name = "tav_getBulkBlocks";
  // The records go straight to the function with no stub between, so the refusal test and the
  // length limits that stubs apply do not cover it.
  e.function = tav_getBulkBlocks;
  // Records are placed by the BULK_ constants, not by counting. The constants have to run without
  // gaps and end with BULK_RESULT, so that the entry has the same shape as a table row.
  e.params[BULK_RPC] = bulk_param(RPC_IN_HANDLE, "rpc");
  e.params[BULK_STMT] = bulk_param(RPC_IN_INT32, "hStmt");
  e.params[BULK_NEXT_COLUMN] = bulk_param(RPC_IN_INT16, "nextColumn");
  e.params[BULK_WINDOW] = bulk_param(RPC_IN_INT16, "window");
  e.params[BULK_READ_COLUMN] = bulk_param(RPC_OUT_INT16, "readColumn");
  e.params[BULK_POSITIONS] = bulk_param(RPC_OUT_MEM, "startPositions");
  e.params[BULK_DATA] = bulk_param(RPC_OUT_MEM, "tableDataBlock");
  e.params[BULK_NULLS] = bulk_param(RPC_OUT_MEM, "wasNulls");
  e.params[BULK_MORE] = bulk_param(RPC_OUT_INT16, "more");
  e.params[BULK_RESULT] = bulk_param(RPC_OUT_INT16, "return_value");
  return e;
}

}  // namespace

int offer_service_extensions(RpcHandle *h) {
  // Read-ahead is offered without functions of its own, hence the null table. When it is disabled
  // the offer is skipped and is no error; when the offer fails, bulk fetch is not offered either.
  if (readahead_enabled() && RPCExportExtension(h, READAHEAD_EXTENSION, nullptr) != 0) return 1;
  // The list ends with an empty entry, the same form as the main table.
  const FunctionEntry bulk[] = {bulk_entry(), FunctionEntry{}};
  // Its result becomes the result of the whole function, so 0 means that every offer made here
  // succeeded.
  return RPCExportExtension(h, BULK_EXTENSION, bulk);
}

void take_service_extensions(RpcHandle *h) {
  // Only an answer of exactly 1 counts as granted. Any other value turns into false, and
  // readahead_grant is called in both cases.
  readahead_grant(RPCExtensionGranted(h, READAHEAD_EXTENSION) == 1);
}
