// service/unavailable.cpp — answers for service functions that this build does not carry.
//
// Every function of the table has a definition here, marked weak; the real implementation,
// where one is linked, takes its place. A function without one records
// "Internal TAV Error: function not available" (HY000) and returns -1, so a client is never
// told that work it asked for was done. Out values are zeroed, never left as they came.
#include "service.h"
#include "service_functions.h"

#define ZOTAV_UNAVAILABLE __attribute__((weak))

static int16_t function_not_available(SessionRecord *session) {
  internal_error(session, "function not available");
  return -1;
}

// Connecting and authentication
ZOTAV_UNAVAILABLE int16_t s_wauthenticate(int32_t, const char *, int32_t, const char *) {
  return function_not_available(tav_global_handle);
}
ZOTAV_UNAVAILABLE int16_t jdbc_getConnection(int32_t tavHandle, int32_t, const char *, int32_t *outConnectionString_length, char *) {
  *outConnectionString_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t tav_directConnect(int32_t tavHandle, int32_t, const char *, int32_t *outConnectionString_length, char *) {
  *outConnectionString_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t tav_preConnection(int32_t tavHandle) {
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t tav_browseConnect(int32_t tavHandle, int32_t, const char *, int32_t *outCS_length, char *) {
  *outCS_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_dialogConnect(int32_t tavHandle, int32_t, const char *) {
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t tav_postConnect(int32_t tavHandle) {
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_close(int32_t tavHandle) {
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_x_dsns(int32_t tavHandle, int32_t *StringValue_length, char *) {
  *StringValue_length = 0;
  return function_not_available(session_of_any(tavHandle));
}

// Sessions and handles
ZOTAV_UNAVAILABLE int16_t JdbcAllocHandle(RpcHandle *, int16_t, int32_t *hTav) {
  *hTav = 0;
  return function_not_available(tav_global_handle);
}
ZOTAV_UNAVAILABLE int16_t tav_shutdown(RpcHandle *, int32_t tavHandle) {
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t tav_checkVersion(int32_t tavHandle, int32_t, const char *, int16_t *response) {
  *response = 0;
  return function_not_available(session_of_any(tavHandle));
}

// Statements and transactions
ZOTAV_UNAVAILABLE int16_t jdbc_executeQueryX(int32_t hStmt, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_executeUpdateX(int32_t hStmt, int32_t, const char *, int32_t *rowCount) {
  *rowCount = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_execute(int32_t hStmt) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_row_count(int32_t hStmt, int32_t *rowCount) {
  *rowCount = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_set_cursor_name(int32_t hStmt, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_get_cursor_name(int32_t hStmt, int32_t *CursorName_length, char *) {
  *CursorName_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getMoreResults(int32_t hStmt, int16_t *bool_flag) {
  *bool_flag = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_native_sql(int32_t tavHandle, int32_t, const char *, int32_t *OutStatementText_length, char *) {
  *OutStatementText_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_cancel(int32_t hDbc) {
  return function_not_available(session_of_any(hDbc));
}
ZOTAV_UNAVAILABLE int16_t jdbc_commit(int32_t hDbc) {
  return function_not_available(session_of_any(hDbc));
}
ZOTAV_UNAVAILABLE int16_t jdbc_rollback(int32_t hDbc) {
  return function_not_available(session_of_any(hDbc));
}
ZOTAV_UNAVAILABLE int16_t jdbc_createStatementX(int32_t tavHandle, int32_t *hStmt) {
  *hStmt = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_closeStatementX(int32_t hStmt) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_closeResultSetX(int32_t hStmt) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_executeBatch(int32_t hStmt, int32_t, const char *, int32_t *response_length, char *) {
  *response_length = 0;
  return function_not_available(session_of_any(hStmt));
}

// Result-set description
ZOTAV_UNAVAILABLE int16_t jdbc_getColumnCount(int32_t hStmt, int16_t *columnCount) {
  *columnCount = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav_getColumnInfo(int32_t hStmt, int16_t, int32_t *columnName_length, char *, int32_t *columnLabel_length, char *, int16_t *columnSize, int16_t *columnType, int16_t *scale, int16_t *nullable) {
  *columnName_length = 0;
  *columnLabel_length = 0;
  *columnSize = 0;
  *columnType = 0;
  *scale = 0;
  *nullable = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_col_attribute_int(int32_t hStmt, int32_t, int16_t, int32_t *yesno) {
  *yesno = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_col_attribute_string(int32_t hStmt, int32_t, int16_t, int32_t *value_length, char *) {
  *value_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav_getColumnInfoArray(int32_t hStmt, int16_t, int16_t *readColumn, int32_t *startPositionsBlock_length, char *, int32_t *tableDataBlock_length, char *) {
  *readColumn = 0;
  *startPositionsBlock_length = 0;
  *tableDataBlock_length = 0;
  return function_not_available(session_of_any(hStmt));
}

// Catalog, information and attributes
ZOTAV_UNAVAILABLE int16_t jdbc_getTables(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_get_CES_attr_integer(int32_t tavHandle, int16_t, int32_t, int32_t *ValuePtr) {
  *ValuePtr = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t Jsql_set_CES_attr_integer(int32_t tavHandle, int16_t, int32_t, int32_t) {
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t Jsql_get_CES_attr_string(int32_t tavHandle, int16_t, int32_t, int32_t *StringValue_length, char *) {
  *StringValue_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t Jsql_set_CES_attr_string(int32_t tavHandle, int16_t, int32_t, int32_t, const char *) {
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t Jsql_get_info_string(int32_t tavHandle, int16_t, int32_t *StringValue_length, char *) {
  *StringValue_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t Jsql_get_info_integer(int32_t tavHandle, int16_t, int32_t *Value) {
  *Value = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t Jsql_get_info_bitmask2string(int32_t tavHandle, int16_t, int32_t *StringValue_length, char *) {
  *StringValue_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t Jsql_get_type_info(int32_t hStmt) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getProcedures(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getProcedureColumns(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getColumns(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getColumnPrivileges(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getTablePrivileges(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_special_columns(int32_t hStmt, int16_t, int32_t, const char *, int32_t, const char *, int32_t, const char *, int16_t, int16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getPrimaryKeys(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_foreign_keys(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *, int32_t, const char *, int32_t, const char *, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t Jsql_statistics(int32_t hStmt, int32_t, const char *, int32_t, const char *, int32_t, const char *, int16_t, int16_t) {
  return function_not_available(session_of_any(hStmt));
}

// Warnings and diagnostics
ZOTAV_UNAVAILABLE int16_t jdbc_getWarnings(int32_t tavHandle, int32_t *warnings_length, char *) {
  *warnings_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_clearWarnings(int32_t tavHandle) {
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getStatusCode(int32_t tavHandle, int32_t *value_length, char *) {
  *value_length = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getVendorCode(int32_t tavHandle, int32_t *vendorCode) {
  *vendorCode = 0;
  return function_not_available(session_of_any(tavHandle));
}

// Parameters
ZOTAV_UNAVAILABLE int16_t jdbc_prepareStatement(int32_t tavHandle, int32_t, const char *, int32_t *hStmt) {
  *hStmt = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setParam(int32_t hStmt, int16_t, int32_t, const char *, int16_t, int16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setNull(int32_t hStmt, uint16_t, uint16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setBoolean(int32_t hStmt, uint16_t, uint16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setByte(int32_t hStmt, uint16_t, uint16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setDate(int32_t hStmt, int16_t, int16_t, int16_t, int16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setTime(int32_t hStmt, int16_t, int16_t, int16_t, int16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setTimeStamp(int32_t hStmt, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t, int32_t, int32_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setShort(int32_t hStmt, uint16_t, uint16_t, int32_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setInt(int32_t hStmt, uint16_t, int32_t, int32_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setLong(int32_t hStmt, uint16_t, int32_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setLongS(int32_t hStmt, int16_t, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setDouble(int32_t hStmt, uint16_t, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setFloat(int32_t hStmt, uint16_t, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setString(int32_t hStmt, uint16_t, int32_t, const char *, int32_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_clearParameters(int32_t hStmt) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_registerOutParameter(int32_t hStmt, int16_t, int16_t, int16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getOutParameter(int32_t hStmt, int16_t, int16_t, int16_t, int32_t *parameterValue_length, char *) {
  *parameterValue_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getOutParameterAsString(int32_t hStmt, int16_t, int16_t, int16_t, int32_t *parameterValue_length, char *) {
  *parameterValue_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getOutParameterInt(int32_t hStmt, int16_t, int32_t *IntValue) {
  *IntValue = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav_pset_one_go(int32_t hStmt, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setLOB(int32_t hStmt, int16_t, int16_t, int32_t, const char *, int32_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_setBytes(int32_t hStmt, uint16_t, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}

// Row transfer
ZOTAV_UNAVAILABLE int16_t jdbc_wasNull(int32_t tavHandle, int16_t *blean) {
  *blean = 0;
  return function_not_available(session_of_any(tavHandle));
}
ZOTAV_UNAVAILABLE int16_t jdbc_nextX(int32_t hStmt, int16_t *bool_flag) {
  *bool_flag = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav_getBlock(int32_t hStmt, int16_t, int16_t *readColumn, int16_t *rowCount, int32_t *startPositions_length, char *, int32_t *tableDataBlock_length, char *, int32_t *wasNulls_length, char *) {
  *readColumn = 0;
  *rowCount = 0;
  *startPositions_length = 0;
  *tableDataBlock_length = 0;
  *wasNulls_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav_getNewBlock(int32_t hStmt, int16_t, int16_t *readColumn, int32_t *startPositions_length, char *, int32_t *tableDataBlock_length, char *, int32_t *wasNulls_length, char *) {
  *readColumn = 0;
  *startPositions_length = 0;
  *tableDataBlock_length = 0;
  *wasNulls_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_blockFetch1(int32_t hStmt, int32_t *rowDataBlock_length, char *) {
  *rowDataBlock_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_blockFetchBC(int32_t hStmt, int16_t, int16_t *rowCount, int32_t *startPositions_length, char *, int32_t *tableDataBlock_length, char *) {
  *rowCount = 0;
  *startPositions_length = 0;
  *tableDataBlock_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_blockFetch(int32_t hStmt, int16_t, int16_t *rowCount, int32_t *startPositions_length, char *, int32_t *tableDataBlock_length, char *) {
  *rowCount = 0;
  *startPositions_length = 0;
  *tableDataBlock_length = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getDataXLOK(int32_t hStmt, int16_t, int16_t, int32_t, int32_t *value_length, char *, int32_t *availableLength) {
  *value_length = 0;
  *availableLength = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getDataXL(int32_t hStmt, int16_t, int16_t, int32_t *value_length, char *, int32_t *availableLength) {
  *value_length = 0;
  *availableLength = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getStringXL(int32_t hStmt, int16_t, int32_t *value_length, char *, int32_t *availableLength) {
  *value_length = 0;
  *availableLength = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc_getBinary(int16_t, int32_t *value_length, char *) {
  *value_length = 0;
  return function_not_available(tav_global_handle);
}
ZOTAV_UNAVAILABLE int16_t jdbc_getStringX(int16_t, int32_t hStmt, int32_t *value_length, char *) {
  *value_length = 0;
  return function_not_available(session_of_any(hStmt));
}

// Scrollable cursors and positioned updates
ZOTAV_UNAVAILABLE int16_t jdbc2_createStatement(int32_t hStmt, int16_t, int16_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t sql_ExtendedFetch(int32_t hStmt, int16_t, int32_t) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t sql_MoveLast(int32_t hStmt, int32_t *offset) {
  *offset = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t sql_SetPos(int32_t hStmt, int32_t, int16_t, int16_t *rowStatus) {
  *rowStatus = 0;
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc2_deleteRow(int32_t hStmt) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc2_updateRow(int32_t hStmt) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav2_ShipDataStrings(int32_t hStmt, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t jdbc2_prepareStatement(int32_t hStmt, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav_ucs_one_go(int32_t hStmt, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav2_ShipData(int32_t hStmt, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
ZOTAV_UNAVAILABLE int16_t tav2_ShipLengths(int32_t hStmt, int32_t, const char *) {
  return function_not_available(session_of_any(hStmt));
}
