// service/getters.cpp — row-wise fetch and the single-value getters that read long values in
// chunks; row counts and closing a result.
//
// A getter reads one value of the current row straight into the client's block, which it
// never passes; a long value is read in chunks over several calls.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "service.h"
#include "readahead.h"
#include "rows_internal.h"
#include "service_functions.h"
#include "zo_bytes.h"

// ---------------------------------------------------------------------------------------------
// Row-wise fetch and single values

int16_t jdbc_nextX(int32_t hStmt, int16_t *bool_flag) {
  *bool_flag = 0;
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  SQLRETURN rc = fetch_row(statement);
  *bool_flag = rc;
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) record_stmt(statement);
  return rc;
}

namespace {

bool valid_column(StatementRecord *statement, int32_t column, SQLSMALLINT count) {
  if (column >= 1 && column <= count) return true;
  record_warningf(statement->session, "07009", 0,
                  "Invalid descriptor index %d (the result has %d columns)", column, count);
  return false;
}

// The out buffer of a getter, or a one-byte scratch when the client gave no room: a driver
// is never handed a null or zero-length buffer for a value.
struct GetterBuffer {
  char scratch[1];
  char *data;
  SQLLEN size;
};

GetterBuffer getter_buffer(char *out, int32_t capacity) {
  GetterBuffer b{};
  b.data = capacity > 0 && out ? out : b.scratch;
  b.size = capacity > 0 && out ? capacity : 1;
  return b;
}

// Checks handle and column of a getter; null after recording why (or for a bad handle).
StatementRecord *getter_statement(int32_t hStmt, int32_t column, int16_t *rc) {
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) {
    *rc = SQL_INVALID_HANDLE;
    return nullptr;
  }
  if (refuse_while_read_ahead(statement, true)) {
    *rc = SQL_ERROR;
    return nullptr;
  }
  const SQLSMALLINT count = column_count(statement);
  if (count < 0 || !valid_column(statement, column, count)) {
    *rc = SQL_ERROR;
    return nullptr;
  }
  return statement;
}

void empty_text(char *out, int32_t capacity) {
  if (out && capacity > 0) out[0] = '\0';
}

// The fixed-size C types a client may ask a value in, and their sizes.
struct FixedType {
  SQLSMALLINT c_type;
  size_t size;
};
constexpr FixedType FIXED_TYPES[] = {
    {SQL_C_LONG, sizeof(SQLINTEGER)},
    {SQL_C_SLONG, sizeof(SQLINTEGER)},
    {SQL_C_ULONG, sizeof(SQLUINTEGER)},
    {SQL_C_SHORT, sizeof(SQLSMALLINT)},
    {SQL_C_SSHORT, sizeof(SQLSMALLINT)},
    {SQL_C_USHORT, sizeof(SQLUSMALLINT)},
    {SQL_C_TINYINT, 1},
    {SQL_C_STINYINT, 1},
    {SQL_C_UTINYINT, 1},
    {SQL_C_BIT, 1},
    {SQL_C_FLOAT, sizeof(SQLREAL)},
    {SQL_C_DOUBLE, sizeof(SQLDOUBLE)},
    {SQL_C_SBIGINT, sizeof(SQLBIGINT)},
    {SQL_C_UBIGINT, sizeof(SQLUBIGINT)},
    {SQL_C_DATE, sizeof(DATE_STRUCT)},
    {SQL_C_TIME, sizeof(TIME_STRUCT)},
    {SQL_C_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_C_TYPE_DATE, sizeof(DATE_STRUCT)},
    {SQL_C_TYPE_TIME, sizeof(TIME_STRUCT)},
    {SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {SQL_C_GUID, sizeof(SQLGUID)},
};

const FixedType *fixed_type(SQLSMALLINT c_type) {
  for (const auto &t : FIXED_TYPES)
    if (t.c_type == c_type) return &t;
  return nullptr;
}

bool is_binary_type(SQLSMALLINT c_type) {
  return c_type == SQL_C_BINARY || c_type == SQL_VARBINARY || c_type == SQL_LONGVARBINARY;
}

// A value of a fixed-size C type: read into an aligned scratch of the largest such size, then
// as much of it copied as the client's block takes.
int16_t get_fixed(StatementRecord *statement, SQLUSMALLINT column, const FixedType &type,
                  int32_t capacity, int32_t *value_length, char *value, int32_t *availableLength) {
  alignas(16) uint8_t scratch[64] = {};
  SQLLEN indicator = 0;
  SQLRETURN rc =
      SQLGetData(statement->stmt, column, type.c_type, scratch, sizeof scratch, &indicator);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    if (rc != SQL_NO_DATA) record_stmt(statement);
    return rc == SQL_NO_DATA ? SQL_SUCCESS : rc;
  }
  if (rc == SQL_SUCCESS_WITH_INFO) record_stmt(statement);
  if (indicator == SQL_NULL_DATA) {
    statement->not_null = 0;
    return SQL_SUCCESS;
  }
  statement->not_null = 1;
  *value_length = capacity;
  put_out_bytes(value_length, value, std::span<const uint8_t>(scratch, type.size));
  *availableLength = static_cast<int32_t>(type.size);
  return rc;
}

}  // namespace

int16_t jdbc_getStringX(int16_t columnNumber, int32_t hStmt, int32_t *value_length, char *value) {
  const int32_t capacity = *value_length;
  *value_length = 0;
  int16_t refused = 0;
  StatementRecord *statement = getter_statement(hStmt, columnNumber, &refused);
  if (!statement) return refused;
  GetterBuffer buffer = getter_buffer(value, capacity);
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(statement->stmt, static_cast<SQLUSMALLINT>(columnNumber), SQL_C_CHAR,
                            buffer.data, buffer.size, &indicator);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    if (rc != SQL_NO_DATA) record_stmt(statement);
    empty_text(value, capacity);
    return rc;
  }
  if (indicator == SQL_NULL_DATA) {
    statement->not_null = 0;
    empty_text(value, capacity);
    return rc;
  }
  statement->not_null = 1;
  if (capacity > 0)
    *value_length = clamp_i32(delivered_bytes(SQL_C_CHAR, rc, indicator, buffer.size));
  return rc;
}

namespace {

// One chunk of a variable-length value read straight into the client's block (the shared
// body of jdbc_getStringXL and jdbc_getDataXL). null_length is the value length sent for NULL.
int16_t get_chunk(StatementRecord *statement, SQLUSMALLINT column, SQLSMALLINT c_type,
                  int32_t capacity, int32_t null_length, int32_t *value_length, char *value,
                  int32_t *availableLength) {
  GetterBuffer buffer = getter_buffer(value, capacity);
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(statement->stmt, column, c_type, buffer.data, buffer.size, &indicator);
  const bool wide = c_type == SQL_C_WCHAR;
  if (rc == SQL_NO_DATA) {
    statement->not_null = 1;
    return SQL_SUCCESS;
  }
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    record_stmt(statement);
    empty_text(value, capacity);
    return rc;
  }
  if (indicator == SQL_NULL_DATA) {
    statement->not_null = 0;
    empty_text(value, capacity);
    *value_length = null_length;
    *availableLength = null_length;
    return SQL_SUCCESS;
  }
  statement->not_null = 1;
  const SQLLEN delivered = capacity > 0 ? delivered_bytes(c_type, rc, indicator, buffer.size) : 0;
  *value_length = clamp_i32(delivered);
  const bool cut =
      rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > delivered);
  if (rc == SQL_SUCCESS_WITH_INFO && !cut) record_stmt(statement);
  if (indicator == SQL_NO_TOTAL)
    // Nothing tells how much remains, only that something does.
    *availableLength = clamp_i32((wide ? delivered / 2 : delivered) + 1);
  else *availableLength = clamp_i32(wide ? indicator / 2 : indicator);
  return rc;
}

}  // namespace

int16_t jdbc_getStringXL(int32_t hStmt, int16_t columnNumber, int32_t *value_length, char *value,
                         int32_t *availableLength) {
  const int32_t capacity = *value_length;
  *value_length = 0;
  *availableLength = 0;
  int16_t refused = 0;
  StatementRecord *statement = getter_statement(hStmt, columnNumber, &refused);
  if (!statement) return refused;
  return get_chunk(statement, static_cast<SQLUSMALLINT>(columnNumber), SQL_C_CHAR, capacity, -1,
                   value_length, value, availableLength);
}

int16_t jdbc_getDataXL(int32_t hStmt, int16_t cType, int16_t columnNumber, int32_t *value_length,
                       char *value, int32_t *availableLength) {
  const int32_t capacity = *value_length;
  *value_length = 0;
  *availableLength = 0;
  int16_t refused = 0;
  StatementRecord *statement = getter_statement(hStmt, columnNumber, &refused);
  if (!statement) return refused;
  const auto column = static_cast<SQLUSMALLINT>(columnNumber);
  if (const FixedType *fixed = fixed_type(cType))
    return get_fixed(statement, column, *fixed, capacity, value_length, value, availableLength);
  if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR && !is_binary_type(cType)) {
    record_warningf(statement->session, "HY003", 0, "Invalid application buffer type %d", cType);
    return SQL_ERROR;
  }
  return get_chunk(statement, column, is_binary_type(cType) ? SQL_C_BINARY : cType, capacity, 0,
                   value_length, value, availableLength);
}

int16_t jdbc_getDataXLOK(int32_t hStmt, int16_t cType, int16_t columnNumber, int32_t chunkSize,
                         int32_t *value_length, char *value, int32_t *availableLength) {
  const int32_t capacity = *value_length;
  *value_length = 0;
  *availableLength = 0;
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement, true)) return SQL_ERROR;
  SQLRETURN rc = tav_setupResultSet(statement);
  if (!SQL_SUCCEEDED(rc)) return rc;
  const ColumnBuffers &buffers = statement->columns;
  if (!valid_column(statement, columnNumber, buffers.column_count)) return SQL_ERROR;
  const int32_t n = std::min(chunkSize, capacity);
  if (n <= 0 || !value) {
    record_warningf(statement->session, "HY090", 0, "Invalid chunk size %d for a block of %d bytes",
                    chunkSize, capacity);
    return SQL_ERROR;
  }
  const auto column = static_cast<SQLUSMALLINT>(columnNumber);
  const int16_t transfer = buffers.transfer_types[static_cast<size_t>(columnNumber - 1)];
  const int16_t unicode = statement->session->unicode;

  // The type the column is read in: binary and wide columns keep their nature.
  SQLSMALLINT effective = cType;
  if (cType != SQL_C_BINARY) {
    if (transfer == SQL_C_BINARY) effective = SQL_C_BINARY;
    else if (transfer == SQL_C_WCHAR && unicode != 0) effective = SQL_C_WCHAR;
  }
  if (const FixedType *fixed = fixed_type(effective))
    return get_fixed(statement, column, *fixed, n, value_length, value, availableLength);

  SQLSMALLINT read_type;
  size_t buffer_length;
  if (effective == SQL_C_CHAR) {
    read_type = unicode == 2 ? SQL_C_WCHAR : SQL_C_CHAR;
    buffer_length = static_cast<size_t>(n) + 1;
  } else if (effective == SQL_C_WCHAR) {
    read_type = unicode != 0 ? SQL_C_WCHAR : SQL_C_CHAR;
    buffer_length = static_cast<size_t>(n);
  } else if (is_binary_type(effective)) {
    read_type = SQL_C_BINARY;
    buffer_length = static_cast<size_t>(n);
  } else {
    record_warningf(statement->session, "HY003", 0, "Invalid application buffer type %d", cType);
    return SQL_ERROR;
  }

  // Character chunks go through a zero-filled temporary, since the driver's terminator needs
  // one byte (or two) beyond the chunk; bytes go straight into the block.
  std::vector<uint8_t> temporary;
  uint8_t *target = reinterpret_cast<uint8_t *>(value);
  if (read_type != SQL_C_BINARY) {
    try {
      temporary.assign(buffer_length + 2, 0);
    } catch (const std::bad_alloc &) {
      record_warning(statement->session, "Internal TAV Error: out of memory", "HY013", 0);
      return SQL_ERROR;
    }
    target = temporary.data();
  }
  SQLLEN indicator = 0;
  rc = SQLGetData(statement->stmt, column, read_type, target, static_cast<SQLLEN>(buffer_length),
                  &indicator);
  const auto size = static_cast<SQLLEN>(buffer_length);
  const bool wide = read_type == SQL_C_WCHAR;
  if (rc == SQL_NO_DATA) {
    statement->not_null = 1;
    return SQL_SUCCESS;
  }
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    record_stmt(statement);
    value[0] = '\0';
    return rc;
  }
  if (indicator == SQL_NULL_DATA) {
    statement->not_null = 0;
    value[0] = '\0';
    return SQL_SUCCESS;
  }
  statement->not_null = 1;
  // A driver claiming completion for more than it had room for has not told the whole story.
  if (rc == SQL_SUCCESS && indicator > delivered_bytes(read_type, rc, SQL_NO_TOTAL, size)) {
    rc = SQL_SUCCESS_WITH_INFO;
    indicator = SQL_NO_TOTAL;
  }
  const SQLLEN delivered = std::min<SQLLEN>(delivered_bytes(read_type, rc, indicator, size), n);
  const bool cut =
      rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > delivered);
  if (rc == SQL_SUCCESS_WITH_INFO && !cut) record_stmt(statement);
  if (read_type != SQL_C_BINARY && delivered > 0)
    memcpy(value, temporary.data(), static_cast<size_t>(delivered));
  *value_length = clamp_i32(delivered);
  if (indicator == SQL_NO_TOTAL)
    *availableLength = clamp_i32((wide ? delivered / 2 : delivered) + 1);
  else *availableLength = clamp_i32(wide ? indicator / 2 : indicator);
  return SQL_SUCCESS;
}

int16_t jdbc_getBinary(int16_t columnNumber, int32_t *value_length, char *) {
  // The call names no statement, so there is nothing to read: binary values are read with
  // jdbc_getDataXL or jdbc_getDataXLOK.
  *value_length = 0;
  if (tav_global_handle)
    record_warningf(tav_global_handle, "HY000", 0,
                    "Internal TAV Error: jdbc_getBinary names no statement (column %d)",
                    columnNumber);
  return SQL_ERROR;
}

int16_t jdbc_wasNull(int32_t tavHandle, int16_t *blean) {
  *blean = 0;
  StatementRecord *statement = statement_from_handle(tavHandle);
  if (!statement) return SQL_INVALID_HANDLE;
  *blean = static_cast<int16_t>(statement->not_null);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Row counts and closing the result

int16_t Jsql_row_count(int32_t hStmt, int32_t *rowCount) {
  *rowCount = 0;
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  SQLLEN count = 0;
  SQLRETURN rc = SQLRowCount(statement->stmt, &count);
  if (rc != SQL_SUCCESS) record_stmt(statement);
  if (!SQL_SUCCEEDED(rc)) {
    *rowCount = -1;
    return rc;
  }
  *rowCount = clamp_i32(count);
  if (count == 0) {
    // A query reports no affected rows: its count is unknown, not zero.
    SQLSMALLINT columns = 0;
    SQLRETURN described = SQLNumResultCols(statement->stmt, &columns);
    if (!SQL_SUCCEEDED(described)) {
      record_stmt(statement);
      *rowCount = -1;
      return described;
    }
    if (columns > 0) *rowCount = -1;
  }
  return rc;
}

int16_t jdbc_closeResultSetX(int32_t hStmt) {
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // The close is made here for its result; the reset that follows (which closes again, a
  // no-op then) releases every piece of per-result state in one place.
  SQLRETURN rc = SQLFreeStmt(statement->stmt, SQL_CLOSE);
  if (rc != SQL_SUCCESS) record_stmt(statement);
  tav_reset_result(statement);
  return rc;
}