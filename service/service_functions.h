// service/service_functions.h — the implementations behind the 101 service functions.
//
// Each takes the arguments that its wire parameters give (see service_table.cpp): an in
// integer by value, an in block as (length, bytes), an out block as (address of the length
// word holding the client's capacity, buffer of that capacity), an out integer as the address
// of a variable; and returns the 16-bit result that travels as return_value.
#ifndef ZOTAV_SERVICE_FUNCTIONS_H
#define ZOTAV_SERVICE_FUNCTIONS_H

#include <cstdint>

#include "zorpc.h"

// Connecting and authentication
int16_t s_wauthenticate(int32_t username_length, const char *username, int32_t password_length,
                        const char *password);
// On entry *outConnectionString_length holds the room in outConnectionString, and the same word
// carries the written length back. If it is left untouched, the stub reports the whole capacity as
// filled, so set it on every path, failures included.
int16_t jdbc_getConnection(int32_t tavHandle, int32_t connectionString_length,
                           const char *connectionString, int32_t *outConnectionString_length,
                           char *outConnectionString);
int16_t tav_directConnect(int32_t tavHandle, int32_t connectionString_length,
                          const char *connectionString, int32_t *outConnectionString_length,
                          char *outConnectionString);
// With no out parameters, the 16-bit result is all that the client gets back from a call like this
// one.
int16_t tav_preConnection(int32_t tavHandle);
int16_t tav_browseConnect(int32_t tavHandle, int32_t inCS_length, const char *inCS,
                          int32_t *outCS_length, char *outCS);
int16_t jdbc_dialogConnect(int32_t tavHandle, int32_t inCs_length, const char *inCs);
int16_t tav_postConnect(int32_t tavHandle);
int16_t jdbc_close(int32_t tavHandle);
// A client that offers no room arrives as capacity 0 with a null StringValue, so test the capacity
// before writing the first byte.
int16_t jdbc_x_dsns(int32_t tavHandle, int32_t *StringValue_length, char *StringValue);

// Sessions and handles
int16_t JdbcAllocHandle(RpcHandle *rpc, int16_t unicodeFlag, int32_t *hTav);
// The rpc handle travels in a record kind of its own. The stub still finds tavHandle behind it,
// because it looks for the first 32-bit integer and not for the first parameter.
int16_t tav_shutdown(RpcHandle *rpc, int32_t tavHandle);
// The answer goes into *response, apart from the returned result. The stub zeroes it before the
// call, so an early return that never stores to it sends 0.
int16_t tav_checkVersion(int32_t tavHandle, int32_t versionid_length, const char *versionid,
                         int16_t *response);

// Statements and transactions
int16_t jdbc_executeQueryX(int32_t hStmt, int32_t value_length, const char *value);
// Three wire parameters become four arguments here, as sql arrives as length and bytes. When the
// runtime refuses the block as too large, this function is not entered: the client gets result -1
// and rowCount 0.
int16_t jdbc_executeUpdateX(int32_t hStmt, int32_t sql_length, const char *sql, int32_t *rowCount);
int16_t Jsql_execute(int32_t hStmt);
int16_t Jsql_row_count(int32_t hStmt, int32_t *rowCount);
// An empty name arrives as length 0 with a null CursorName. The stub adds no terminator, so the
// length is the only bound on the bytes.
int16_t Jsql_set_cursor_name(int32_t hStmt, int32_t CursorName_length, const char *CursorName);
int16_t Jsql_get_cursor_name(int32_t hStmt, int32_t *CursorName_length, char *CursorName);
// The wire name of the out value is "bool". That is a C++ keyword, so the parameter needs another
// name here; clients see the name in the table.
int16_t jdbc_getMoreResults(int32_t hStmt, int16_t *bool_flag);
// The in and out statement texts are separate records with separate lengths. A result longer than
// its input has to be cut to the capacity held in *OutStatementText_length.
int16_t Jsql_native_sql(int32_t tavHandle, int32_t InStatementText_length,
                        const char *InStatementText, int32_t *OutStatementText_length,
                        char *OutStatementText);
// Handles called hDbc, tavHandle and hStmt are all plain int32_t values of the same wire kind, so
// neither the compiler nor the stub notices when one is passed for another.
int16_t jdbc_cancel(int32_t hDbc);
int16_t jdbc_commit(int32_t hDbc);
int16_t jdbc_rollback(int32_t hDbc);
// The new handle comes back through *hStmt, while tavHandle is the value the stub notes as the
// handle of the call.
int16_t jdbc_createStatementX(int32_t tavHandle, int32_t *hStmt);
int16_t jdbc_closeStatementX(int32_t hStmt);
int16_t jdbc_closeResultSetX(int32_t hStmt);
// All statements travel in one block, so a refusal for size covers the batch as a whole: none of
// its statements reaches this function.
int16_t jdbc_executeBatch(int32_t hStmt, int32_t statements_length, const char *statements,
                          int32_t *response_length, char *response);

// Result-set description
int16_t jdbc_getColumnCount(int32_t hStmt, int16_t *columnCount);
// Eight wire parameters give ten arguments. The four trailing int16_t pointers have one type, so
// swapping two of them here or in the table row still compiles and silently sends values under the
// wrong names. A signed 16-bit columnSize can carry 32767 at most.
int16_t tav_getColumnInfo(int32_t hStmt, int16_t columnNumber, int32_t *columnName_length,
                          char *columnName, int32_t *columnLabel_length, char *columnLabel,
                          int16_t *columnSize, int16_t *columnType, int16_t *scale,
                          int16_t *nullable);
// The column number is 32 bits wide here but 16 bits in tav_getColumnInfo. The table row has to
// follow the declaration, because an integer of the wrong width converts silently when the stub
// makes the call.
int16_t Jsql_col_attribute_int(int32_t hStmt, int32_t column, int16_t field_id, int32_t *yesno);
int16_t Jsql_col_attribute_string(int32_t hStmt, int32_t column, int16_t field_id,
                                  int32_t *value_length, char *value);
// Each out block has its own capacity, so room in tableDataBlock says nothing about room in
// startPositionsBlock; check both before writing an entry that spans them.
int16_t tav_getColumnInfoArray(int32_t hStmt, int16_t nextColumn, int16_t *readColumn,
                               int32_t *startPositionsBlock_length, char *startPositionsBlock,
                               int32_t *tableDataBlock_length, char *tableDataBlock);

// Catalog, information and attributes
int16_t jdbc_getTables(int32_t hStmt, int32_t catalog_name_length, const char *catalog_name,
                       int32_t schema_name_length, const char *schema_name,
                       int32_t table_name_length, const char *table_name,
                       int32_t table_types_length, const char *table_types);
// Attribute is a second 32-bit argument. Only the first one, tavHandle, is kept by the stub as the
// handle, so the handle must stay in front.
int16_t Jsql_get_CES_attr_integer(int32_t tavHandle, int16_t HandleType, int32_t Attribute,
                                  int32_t *ValuePtr);
int16_t Jsql_set_CES_attr_integer(int32_t tavHandle, int16_t HandleType, int32_t Attribute,
                                  int32_t Value);
int16_t Jsql_get_CES_attr_string(int32_t tavHandle, int16_t HandleType, int32_t Attribute,
                                 int32_t *StringValue_length, char *StringValue);
int16_t Jsql_set_CES_attr_string(int32_t tavHandle, int16_t HandleType, int32_t Attribute,
                                 int32_t StringValue_length, const char *StringValue);
int16_t Jsql_get_info_string(int32_t tavHandle, int16_t InfoType, int32_t *StringValue_length,
                             char *StringValue);
int16_t Jsql_get_info_integer(int32_t tavHandle, int16_t InfoType, int32_t *Value);
int16_t Jsql_get_info_bitmask2string(int32_t tavHandle, int16_t InfoType,
                                     int32_t *StringValue_length, char *StringValue);
int16_t Jsql_get_type_info(int32_t hStmt);
int16_t jdbc_getProcedures(int32_t hStmt, int32_t catalog_name_length, const char *catalog_name,
                           int32_t schema_name_length, const char *schema_name,
                           int32_t procedure_name_length, const char *procedure_name);
// The hStmt and four name blocks become nine arguments. The (length, bytes) pairs are
// interchangeable to the compiler, so their order must be matched by hand with the names in the
// table row.
int16_t jdbc_getProcedureColumns(int32_t hStmt, int32_t catalog_name_length,
                                 const char *catalog_name, int32_t schema_name_length,
                                 const char *schema_name, int32_t procedure_name_length,
                                 const char *procedure_name, int32_t column_name_length,
                                 const char *column_name);
int16_t jdbc_getColumns(int32_t hStmt, int32_t catalog_name_length, const char *catalog_name,
                        int32_t schema_name_length, const char *schema_name,
                        int32_t table_name_length, const char *table_name,
                        int32_t column_name_length, const char *column_name);
int16_t jdbc_getColumnPrivileges(int32_t hStmt, int32_t catalog_name_length,
                                 const char *catalog_name, int32_t schema_name_length,
                                 const char *schema_name, int32_t table_name_length,
                                 const char *table_name, int32_t column_name_length,
                                 const char *column_name);
int16_t jdbc_getTablePrivileges(int32_t hStmt, int32_t catalog_name_length,
                                const char *catalog_name, int32_t schema_name_length,
                                const char *schema_name, int32_t table_name_length,
                                const char *table_name);
int16_t Jsql_special_columns(int32_t hStmt, int16_t identifier_type, int32_t catalog_name_length,
                             const char *catalog_name, int32_t schema_name_length,
                             const char *schema_name, int32_t table_name_length,
                             const char *table_name, int16_t scope, int16_t nullable);
int16_t jdbc_getPrimaryKeys(int32_t hStmt, int32_t catalog_length, const char *catalog,
                            int32_t schema_length, const char *schema, int32_t table_length,
                            const char *table);
// Seven wire parameters become thirteen arguments, the pk names before the fk names. A name left
// out and a name of length 0 look the same here: length 0 and a null pointer.
int16_t Jsql_foreign_keys(int32_t hStmt, int32_t pkcatalog_length, const char *pkcatalog,
                          int32_t pkschema_length, const char *pkschema, int32_t pktable_length,
                          const char *pktable, int32_t fkcatalog_length, const char *fkcatalog,
                          int32_t fkschema_length, const char *fkschema, int32_t fktable_length,
                          const char *fktable);
int16_t Jsql_statistics(int32_t hStmt, int32_t catalog_length, const char *catalog,
                        int32_t schema_length, const char *schema, int32_t table_length,
                        const char *table, int16_t unique, int16_t reserved);

// Warnings and diagnostics
int16_t jdbc_getWarnings(int32_t tavHandle, int32_t *warnings_length, char *warnings);
// Marked warnings_only in the table, as are jdbc_getWarnings, jdbc_getStatusCode and
// jdbc_getVendorCode, so readahead_begin_call is told that the call touches only warnings. A new
// function of this sort needs its own mark there.
int16_t jdbc_clearWarnings(int32_t tavHandle);
int16_t jdbc_getStatusCode(int32_t tavHandle, int32_t *value_length, char *value);
int16_t jdbc_getVendorCode(int32_t tavHandle, int32_t *vendorCode);

// Parameters
int16_t jdbc_prepareStatement(int32_t tavHandle, int32_t statement_text_length,
                              const char *statement_text, int32_t *hStmt);
int16_t jdbc_setParam(int32_t hStmt, int16_t indx, int32_t stringValue_length,
                      const char *stringValue, int16_t paramType, int16_t scale);
int16_t jdbc_setNull(int32_t hStmt, uint16_t ParameterNumber, uint16_t int_value);
int16_t jdbc_setBoolean(int32_t hStmt, uint16_t ParameterNumber, uint16_t int_value);
int16_t jdbc_setByte(int32_t hStmt, uint16_t ParameterNumber, uint16_t int_value);
// ParameterNumber is signed here and unsigned in jdbc_setNull, though both use the same wire code.
// The difference shows only above 32767: 40000 arrives here as -25536.
int16_t jdbc_setDate(int32_t hStmt, int16_t ParameterNumber, int16_t year, int16_t month,
                     int16_t day);
int16_t jdbc_setTime(int32_t hStmt, int16_t ParameterNumber, int16_t hour, int16_t minute,
                     int16_t second);
// The longest row of the table: ten wire parameters, all integers, so there are also ten
// arguments. The seven 16-bit values in a row are told apart by position alone.
int16_t jdbc_setTimeStamp(int32_t hStmt, int16_t ParameterNumber, int16_t year, int16_t month,
                          int16_t day, int16_t hour, int16_t minute, int16_t second,
                          int32_t fraction, int32_t direction);
// A negative short arrives as its unsigned 16-bit image, for example -5 as 65531, so the
// implementation has to turn it back into a signed value.
int16_t jdbc_setShort(int32_t hStmt, uint16_t ParameterNumber, uint16_t int_value,
                      int32_t direction);
int16_t jdbc_setInt(int32_t hStmt, uint16_t ParameterNumber, int32_t int_value, int32_t direction);
// The value is limited to 32 bits, -2147483648 to 2147483647. A wider number fits only the text
// form that jdbc_setLongS takes.
int16_t jdbc_setLong(int32_t hStmt, uint16_t ParameterNumber, int32_t int_value);
int16_t jdbc_setLongS(int32_t hStmt, int16_t ParameterNumber, int32_t long_value_string_length,
                      const char *long_value_string);
// The number travels as text. Parse no further than doubleAsString_length, since the stub passes
// the bytes on without adding a terminator.
int16_t jdbc_setDouble(int32_t hStmt, uint16_t ParameterNumber, int32_t doubleAsString_length,
                       const char *doubleAsString);
int16_t jdbc_setFloat(int32_t hStmt, uint16_t ParameterNumber, int32_t doubleAsString_length,
                      const char *doubleAsString);
int16_t jdbc_setString(int32_t hStmt, uint16_t ParameterNumber, int32_t string_value_length,
                       const char *string_value, int32_t direction);
int16_t jdbc_clearParameters(int32_t hStmt);
int16_t jdbc_registerOutParameter(int32_t hStmt, int16_t ParameterNumber, int16_t ValueType,
                                  int16_t DecimalDigits);
int16_t jdbc_getOutParameter(int32_t hStmt, int16_t ParameterNumber, int16_t ValueType,
                             int16_t DecimalDigits, int32_t *parameterValue_length,
                             char *parameterValue);
int16_t jdbc_getOutParameterAsString(int32_t hStmt, int16_t ParameterNumber, int16_t ValueType,
                                     int16_t DecimalDigits, int32_t *parameterValue_length,
                                     char *parameterValue);
int16_t jdbc_getOutParameterInt(int32_t hStmt, int16_t ParameterNumber, int32_t *IntValue);
// The stub hands pset over uninterpreted, with only its total length. Any lengths or counts inside
// it must be checked against pset_length.
int16_t tav_pset_one_go(int32_t hStmt, int32_t pset_length, const char *pset);
// Binary values may contain zero bytes, so mem_value_length is the only measure of the data;
// string functions would stop early.
int16_t jdbc_setLOB(int32_t hStmt, int16_t ParameterNumber, int16_t cType, int32_t mem_value_length,
                    const char *mem_value, int32_t direction);
int16_t jdbc_setBytes(int32_t hStmt, uint16_t ParameterNumber, int32_t mem_value_length,
                      const char *mem_value);

// Row transfer
int16_t jdbc_wasNull(int32_t tavHandle, int16_t *blean);
int16_t jdbc_nextX(int32_t hStmt, int16_t *bool_flag);
// Seven wire parameters become ten arguments. The three out blocks have separate capacities, and a
// block of rows must fit all three.
int16_t tav_getBlock(int32_t hStmt, int16_t nextColumn, int16_t *readColumn, int16_t *rowCount,
                     int32_t *startPositions_length, char *startPositions,
                     int32_t *tableDataBlock_length, char *tableDataBlock, int32_t *wasNulls_length,
                     char *wasNulls);
// Unlike tav_getBlock, this one has no rowCount, so the two rows of the table cannot share one
// list of kinds.
int16_t tav_getNewBlock(int32_t hStmt, int16_t nextColumn, int16_t *readColumn,
                        int32_t *startPositions_length, char *startPositions,
                        int32_t *tableDataBlock_length, char *tableDataBlock,
                        int32_t *wasNulls_length, char *wasNulls);
int16_t jdbc_blockFetch1(int32_t hStmt, int32_t *rowDataBlock_length, char *rowDataBlock);
// Both fetchSize and rowCount are signed 16-bit values, so one call can ask for and report 32767
// rows at most, and a negative fetchSize can arrive.
int16_t jdbc_blockFetchBC(int32_t hStmt, int16_t fetchSize, int16_t *rowCount,
                          int32_t *startPositions_length, char *startPositions,
                          int32_t *tableDataBlock_length, char *tableDataBlock);
int16_t jdbc_blockFetch(int32_t hStmt, int16_t fetchSize, int16_t *rowCount,
                        int32_t *startPositions_length, char *startPositions,
                        int32_t *tableDataBlock_length, char *tableDataBlock);
// The buffer bound is the capacity in *value_length, not chunkSize, which is just another integer
// from the client. With chunkSize 8192 and capacity 4096, no more than 4096 bytes may be written.
int16_t jdbc_getDataXLOK(int32_t hStmt, int16_t cType, int16_t columnNumber, int32_t chunkSize,
                         int32_t *value_length, char *value, int32_t *availableLength);
int16_t jdbc_getDataXL(int32_t hStmt, int16_t cType, int16_t columnNumber, int32_t *value_length,
                       char *value, int32_t *availableLength);
int16_t jdbc_getStringXL(int32_t hStmt, int16_t columnNumber, int32_t *value_length, char *value,
                         int32_t *availableLength);
// No handle is among the arguments, so the statement to read from has to be found some other way.
int16_t jdbc_getBinary(int16_t columnNumber, int32_t *value_length, char *value);
// The column number comes before the handle, the reverse of jdbc_getStringXL. This order is the
// wire order and must stay.
int16_t jdbc_getStringX(int16_t columnNumber, int32_t hStmt, int32_t *value_length, char *value);

// Scrollable cursors and positioned updates
int16_t jdbc2_createStatement(int32_t hStmt, int16_t resultSetType, int16_t resultSetConcurrency);
// The stub passes irow on as a signed value, so zero and negative numbers reach the
// implementation.
int16_t sql_ExtendedFetch(int32_t hStmt, int16_t fetchType, int32_t irow);
int16_t sql_MoveLast(int32_t hStmt, int32_t *offset);
int16_t sql_SetPos(int32_t hStmt, int32_t row, int16_t operation, int16_t *rowStatus);
int16_t jdbc2_deleteRow(int32_t hStmt);
int16_t jdbc2_updateRow(int32_t hStmt);
// The rows arrive as one block whose inner layout the stub does not check; rows_length bounds all
// reading.
int16_t tav2_ShipDataStrings(int32_t hStmt, int32_t rows_length, const char *rows);
int16_t jdbc2_prepareStatement(int32_t hStmt, int32_t sql_length, const char *sql);
int16_t tav_ucs_one_go(int32_t hStmt, int32_t pset_length, const char *pset);
int16_t tav2_ShipData(int32_t hStmt, int32_t rows_length, const char *rows);
int16_t tav2_ShipLengths(int32_t hStmt, int32_t rows_length, const char *rows);

// Wire test
int16_t testLong(int32_t input, int32_t *output);

#endif
