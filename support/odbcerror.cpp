// support/odbcerror.cpp — diagnostic areas: posting error records and reading them back.
//
// A header and its records are pool nodes; every text a record holds is a pool copy, so
// clearing a header frees exactly what posting took. Messages are formatted into a bounded
// area and cut there: a caller's format is a format, a driver's or user's message is only ever
// an argument. The read-back calls write each field at the width ODBC gives it.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "zo_diag.h"

namespace {

// Keeps the list of error records belonging to a handle and reads it back. Posting ends in
// PostErrorV, which maps the state for older clients, formats the message, copies the texts into
// the header's pool and appends a finished record; PostError and PostDalError lead into it.
// SetupErrorHeader empties a header and sets its function code, and GetDiagRec and GetDiagField
// later find records by a number counted from 1. check_timeout posts on behalf of a statement. The
// pool must outlive the header, and nothing here locks, so one header must not be used from two
// threads at once.
enum { SQLSTATE_CHARS = 5 };

// One row of the translation to older states. It works in this direction only: HY009, HY024 and
// HY092 all become S1009, so the result does not tell which one was posted.
struct StateMapping {
  const char *odbc3;
  const char *odbc2;
};

// First match wins; HY092 appears once, as its first row decides.
constexpr StateMapping kOdbc2States[] = {
    {"01001", "01S03"}, {"HY019", "22003"}, {"22007", "22008"}, {"22018", "22005"},
    {"07005", "24000"}, {"07008", "S1000"}, {"07009", "S1002"}, {"42000", "37000"},
    {"HY018", "70100"}, {"42S01", "S0001"}, {"42S02", "S0002"}, {"42S11", "S0011"},
    {"42S12", "S0012"}, {"42S21", "S0021"}, {"42S22", "S0022"}, {"42S23", "S0023"},
    {"HY000", "S1000"}, {"HY001", "S1001"}, {"HY003", "S1003"}, {"HY004", "S1004"},
    {"HY008", "S1008"}, {"HY009", "S1009"}, {"HY024", "S1009"}, {"HY092", "S1009"},
    {"HY007", "S1010"}, {"HY010", "S1010"}, {"HY011", "S1011"}, {"HY012", "S1012"},
    {"HY090", "S1090"}, {"HY091", "S1091"}, {"HY096", "S1096"}, {"HY097", "S1097"},
    {"HY098", "S1098"}, {"HY099", "S1099"}, {"HY100", "S1100"}, {"HY101", "S1101"},
    {"HY103", "S1103"}, {"HY104", "S1104"}, {"HY105", "S1105"}, {"HY106", "S1106"},
    {"HY107", "S1107"}, {"HY108", "S1108"}, {"HY109", "S1109"}, {"HY110", "S1110"},
    {"HY111", "S1111"}, {"HYC00", "S1C00"}, {"HYT00", "S1T00"},
};

struct FunctionName {
  int32_t code;
  const char *text;
};

constexpr FunctionName kFunctionNames[] = {
    {4, "ALTER TABLE"},
    {-1, "CREATE INDEX"},
    {77, "CREATE TABLE"},
    {84, "CREATE VIEW"},
    {19, "DELETE WHERE"},
    {-2, "DROP INDEX"},
    {32, "DROP TABLE"},
    {36, "DROP VIEW"},
    {38, "DYNAMIC DELETE CURSOR"},
    {81, "DYNAMIC UPDATE CURSOR"},
    {48, "GRANT"},
    {50, "INSERT"},
    {59, "REVOKE"},
    {85, "SELECT CURSOR"},
    {82, "UPDATE WHERE"},
};

void free_text(ZoMemHandle *pool, char *text) {
  if (text) zo_mem_free(pool, text);
}

// Also takes a half-built record: newNode zero-fills it and a failed copy leaves null, which
// free_text skips. The texts go first, as the record holds the pointers to them.
void free_record(ZoMemHandle *pool, ZoDiagRecord *record) {
  free_text(pool, record->connection_name);
  free_text(pool, record->message);
  free_text(pool, record->sqlstate);
  free_text(pool, record->subclass_origin);
  zo_mem_free(pool, record);
}

// A pool copy of at most `limit` characters of `text` (absent counts as empty).
char *copy_text(ZoMemHandle *pool, const char *text, size_t limit) {
  // Null text becomes an empty copy, so a null result can only mean that the allocation failed.
  std::string_view view = text ? std::string_view(text) : std::string_view();
  if (view.size() > limit) view = view.substr(0, limit);
  auto *copy = static_cast<char *>(zo_mem_alloc(pool, view.size() + 1));
  if (!copy) return nullptr;
  memcpy(copy, view.data(), view.size());
  copy[view.size()] = '\0';
  return copy;
}

// "[name]text", cut to the area and terminated.
void join_message(char (&message)[ZO_DIAG_MESSAGE_MAX], std::string_view name,
                  std::string_view text) {
  size_t used = 0;
  auto put = [&](std::string_view piece) {
    // One byte is held back for the terminator. Name "db" and text "no table" give "[db]no table";
    // once the area is full, n is 0 and later pieces add nothing.
    size_t n = std::min(piece.size(), sizeof message - 1 - used);
    memcpy(message + used, piece.data(), n);
    used += n;
  };
  put("[");
  put(name);
  put("]");
  put(text);
  message[used] = '\0';
}

const ZoDiagRecord *find_record(const ZoDiagHeader *header, int number) {
  const ZoDiagRecord *record = header->first;
  for (int i = 1; record && i < number; i++) record = record->next;
  return record;
}

// Copies a text field out as the read-back calls do. A missing buffer only reports the
// length; a negative size is the caller's error.
SQLRETURN copy_text_out(const char *text, SQLPOINTER value, SQLSMALLINT buffer_size,
                        SQLSMALLINT *length) {
  if (buffer_size < 0) return SQL_ERROR;
  if (!value || buffer_size == 0) {
    // The length is capped at 32767, the most an SQLSMALLINT holds. A null pointer is a plain
    // length query and succeeds, while a real pointer with size 0 counts as a cut when there is
    // text.
    size_t full = text ? strlen(text) : 0;
    if (length) *length = SQLSMALLINT(full > 32767 ? 32767 : full);
    return (value && full > 0) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  int16_t full = 0;
  int cut = copy_str_buffer(static_cast<char *>(value), buffer_size, &full, text);
  if (length) *length = full;
  return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The type argument decides how many bytes are written, so it must match the variable the caller
// passes for that field. memcpy copes with an unaligned pointer, and a null one is accepted and
// writes nothing.
template <typename T>
SQLRETURN put_integer(SQLPOINTER value, T field) {
  if (value) memcpy(value, &field, sizeof field);
  return SQL_SUCCESS;
}

// GetDiagField gives these fields out for statement handles only. They live in the header, so
// is_header_field includes them.
bool is_statement_field(SQLSMALLINT field) {
  return field == SQL_DIAG_ROW_COUNT || field == SQL_DIAG_DYNAMIC_FUNCTION ||
         field == SQL_DIAG_DYNAMIC_FUNCTION_CODE || field == SQL_DIAG_CURSOR_ROW_COUNT;
}

bool is_header_field(SQLSMALLINT field) {
  return field == SQL_DIAG_RETURNCODE || field == SQL_DIAG_NUMBER || is_statement_field(field);
}

SQLRETURN header_field(const ZoDiagHeader *header, SQLSMALLINT field, SQLPOINTER value,
                       SQLSMALLINT buffer_size, SQLSMALLINT *length) {
  switch (field) {
    case SQL_DIAG_RETURNCODE: return put_integer<SQLRETURN>(value, SQLRETURN(header->return_code));
    case SQL_DIAG_NUMBER: return put_integer<SQLINTEGER>(value, header->record_count);
    case SQL_DIAG_ROW_COUNT: return put_integer<SQLLEN>(value, header->row_count);
    case SQL_DIAG_CURSOR_ROW_COUNT: return put_integer<SQLLEN>(value, 0);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      return put_integer<SQLINTEGER>(value, header->function_code);
    case SQL_DIAG_DYNAMIC_FUNCTION:
      // function_string answers unlisted codes with an empty string, so a header whose code is
      // still 0 reads back as empty text.
      return copy_text_out(function_string(header->function_code), value, buffer_size, length);
    default: return SQL_ERROR;
  }
}

SQLRETURN record_field(const ZoDiagRecord *record, SQLSMALLINT field, SQLPOINTER value,
                       SQLSMALLINT buffer_size, SQLSMALLINT *length) {
  switch (field) {
    case SQL_DIAG_SQLSTATE: return copy_text_out(record->sqlstate, value, buffer_size, length);
    case SQL_DIAG_NATIVE: return put_integer<SQLINTEGER>(value, record->native_error);
    case SQL_DIAG_MESSAGE_TEXT: return copy_text_out(record->message, value, buffer_size, length);
    case SQL_DIAG_CLASS_ORIGIN:
      // The class origin is derived from the record's origin code, and any code but the ODBC one
      // reads as ISO 9075. The subclass origin is the text given at posting.
      return copy_text_out(record->origin == ZO_DIAG_ORIGIN_ODBC ? "ODBC 3.0" : "ISO 9075", value,
                           buffer_size, length);
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return copy_text_out(record->subclass_origin, value, buffer_size, length);
    case SQL_DIAG_CONNECTION_NAME:
      return copy_text_out(record->connection_name, value, buffer_size, length);
    case SQL_DIAG_SERVER_NAME:
      return copy_text_out(ZO_DIAG_SERVER_NAME, value, buffer_size, length);
    case SQL_DIAG_ROW_NUMBER: return put_integer<SQLLEN>(value, SQLLEN(record->row_number));
    case SQL_DIAG_COLUMN_NUMBER: return put_integer<SQLINTEGER>(value, record->column_number);
    default: return SQL_ERROR;
  }
}

}  // namespace

extern "C" {

// Returns a table string or the very pointer passed in, so there is nothing to free. 42S02 becomes
// S0002; an unlisted state comes back unchanged.
const char *map_odbc2_state(const char *sqlstate) {
  if (!sqlstate) return sqlstate;
  for (const StateMapping &row : kOdbc2States)
    if (strcmp(row.odbc3, sqlstate) == 0) return row.odbc2;
  return sqlstate;
}

const char *function_string(int32_t function_code) {
  for (const FunctionName &row : kFunctionNames)
    if (row.code == function_code) return row.text;
  return "";
}

ZoDiagHeader *CreateErrorHeader(ZoMemHandle *pool, const ZoDiagHandle *owner) {
  auto *header =
      static_cast<ZoDiagHeader *>(newNode(sizeof(ZoDiagHeader), ZO_NODE_DIAG_HEADER, pool));
  if (!header) return nullptr;
  header->node_type = ZO_NODE_DIAG_HEADER;
  header->function_code = 0;
  header->return_code = 0;
  header->record_count = 0;
  // The version is copied once, so a later change in the owner does not alter how this header maps
  // states. Without an owner, states stay in their ODBC 3 form.
  header->odbc_version = owner ? owner->odbc_version : SQL_OV_ODBC3;
  header->pool = pool;
  header->first = nullptr;
  header->last = nullptr;
  header->row_count = 0;
  return header;
}

// Pool and ODBC version survive, so the header can be used again at once. Pointers into its
// records are no longer valid afterwards.
void ClearErrorHeader(ZoDiagHeader *header) {
  if (!header) return;
  ZoDiagRecord *record = header->first;
  while (record) {
    // Read before the record goes back to the pool, as its memory must not be touched after that.
    ZoDiagRecord *next = record->next;
    free_record(header->pool, record);
    record = next;
  }
  header->first = nullptr;
  header->last = nullptr;
  header->function_code = 0;
  header->return_code = 0;
  header->record_count = 0;
  header->row_count = 0;
}

void SetupErrorHeader(ZoDiagHeader *header, int32_t function_code) {
  if (!header) return;
  // Clearing resets the function code, so the new one has to be set afterwards.
  ClearErrorHeader(header);
  header->function_code = function_code;
}

void SetReturnCode(ZoDiagHeader *header, int32_t code) {
  if (header) header->return_code = code;
}

// Sets the count read back as SQL_DIAG_ROW_COUNT; the number of records is a separate field that
// PostErrorV counts up.
void SetErrorCount(ZoDiagHeader *header, int32_t row_count) {
  if (header) header->row_count = row_count;
}

void FreeErrorHeader(ZoDiagHeader *header) {
  if (!header) return;
  ClearErrorHeader(header);
  zo_mem_free(header->pool, header);
}

// Appends one complete record or none: with a null header, a count at its limit or a failed
// allocation the error is dropped and the caller is not told. Formatting uses up the values, so
// the caller must not read them again.
void PostErrorV(ZoDiagHeader *header, int32_t origin, int32_t column_number,
                const char *connection_name, int32_t native_error, int64_t row_number,
                const char *subclass_origin, const char *sqlstate, const char *format,
                va_list values) {
  if (!header || header->record_count == INT32_MAX) return;
  if (header->odbc_version != SQL_OV_ODBC3) sqlstate = map_odbc2_state(sqlstate);
  if (!connection_name) connection_name = ZO_DIAG_DEFAULT_CONNECTION;

  char text[ZO_DIAG_MESSAGE_MAX];
  if (format) {
    vsnprintf(text, sizeof text, format, values);
  } else {
    text[0] = '\0';
  }
  // A second area is needed because the name prefix takes room: a text that filled its own area
  // loses its tail here, not the prefix.
  char message[ZO_DIAG_MESSAGE_MAX];
  join_message(message, connection_name, text);

  ZoMemHandle *pool = header->pool;
  auto *record =
      static_cast<ZoDiagRecord *>(newNode(sizeof(ZoDiagRecord), ZO_NODE_DIAG_RECORD, pool));
  if (!record) return;
  record->node_type = ZO_NODE_DIAG_RECORD;
  record->origin = origin;
  record->column_number = column_number;
  record->native_error = native_error;
  record->row_number = row_number;
  record->next = nullptr;
  record->connection_name = copy_text(pool, connection_name, ZO_DIAG_MESSAGE_MAX - 1);
  record->message = copy_text(pool, message, ZO_DIAG_MESSAGE_MAX - 1);
  record->sqlstate = copy_text(pool, sqlstate, SQLSTATE_CHARS);
  record->subclass_origin = copy_text(pool, subclass_origin, ZO_DIAG_MESSAGE_MAX - 1);
  // A record is linked only when all four copies exist, since GetDiagRec reads the state without a
  // null test. Otherwise it is freed, and list and count stay as they were.
  if (!record->connection_name || !record->message || !record->sqlstate ||
      !record->subclass_origin) {
    free_record(pool, record);
    return;
  }
  // Appending at the tail keeps the order of posting, so record 1 is the oldest. The list and
  // record_count must change together, because the read-back calls test the number against the
  // count before they walk.
  if (header->last) {
    header->last->next = record;
  } else {
    header->first = record;
  }
  header->last = record;
  header->record_count++;
}

void PostError(ZoDiagHeader *header, int32_t origin, int32_t column_number,
               const char *connection_name, int32_t native_error, int64_t row_number,
               const char *subclass_origin, const char *sqlstate, const char *format, ...) {
  va_list values;
  va_start(values, format);
  PostErrorV(header, origin, column_number, connection_name, native_error, row_number,
             subclass_origin, sqlstate, format, values);
  va_end(values);
}

void PostDalError(void *handle, const char *connection_name, int32_t native_error,
                  const char *sqlstate, const char *message) {
  if (!handle) return;
  auto *owner = static_cast<ZoDiagHandle *>(handle);
  ZoDiagHeader *header = nullptr;
  // The kind decides where the header hangs: a connection has its own field for it, while
  // environments and statements use errors. Other kinds are ignored.
  switch (owner->kind) {
    case ZO_NODE_ENV:
    case ZO_NODE_STMT: header = owner->errors; break;
    case ZO_NODE_DBC: header = owner->dbc_errors; break;
    default: return;
  }
  if (!header) return;
  // Set before posting, so the failure shows in the return code even if the record cannot be
  // stored.
  header->return_code = SQL_ERROR;
  PostError(header, ZO_DIAG_ORIGIN_ISO, 0, connection_name, native_error, 0, "ISO 9075", sqlstate,
            "%s", message ? message : "");
}

SQLRETURN GetDiagRec(const ZoDiagHeader *header, SQLSMALLINT record, char *sqlstate,
                     SQLINTEGER *native_error, char *message, SQLSMALLINT buffer_size,
                     SQLSMALLINT *length) {
  if (!header || record <= 0) return SQL_ERROR;
  if (record > header->record_count) return SQL_NO_DATA;
  const ZoDiagRecord *found = find_record(header, record);
  if (!found) return SQL_NO_DATA;
  if (sqlstate) {
    // The caller's sqlstate needs room for 6 characters, five and the terminator.
    size_t n = strnlen(found->sqlstate, SQLSTATE_CHARS);
    memcpy(sqlstate, found->sqlstate, n);
    sqlstate[n] = '\0';
  }
  if (native_error) *native_error = found->native_error;
  // State and native error are already written, so the caller has them even when the message is
  // cut or its buffer size is refused.
  return copy_text_out(found->message, message, buffer_size, length);
}

SQLRETURN GetDiagField(SQLSMALLINT handle_type, const ZoDiagHeader *header, SQLSMALLINT record,
                       SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT buffer_size,
                       SQLSMALLINT *length) {
  if (!header || record < 0) return SQL_ERROR;
  if (record > header->record_count) return SQL_NO_DATA;
  if (is_statement_field(field) && handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
  // Must come before the test for record 0, which is a valid number for header fields only.
  if (is_header_field(field)) return header_field(header, field, value, buffer_size, length);
  if (record == 0) return SQL_ERROR;
  const ZoDiagRecord *found = find_record(header, record);
  if (!found) return SQL_NO_DATA;
  return record_field(found, field, value, buffer_size, length);
}

// Returns -1 after posting an error and 0 when the statement may go on. The timeout is tested
// first, so a cancel request pending at that moment stays set for a later call.
int check_timeout(ZoStatementContext *statement) {
  if (!statement) return 0;
  bool executing = statement->state == 2 || statement->state == 3;
  // A deadline of 0 means none. The comparison is strict and in whole seconds: a deadline of 100
  // has passed once the clock reads 101. The deadline is not reset here, so further calls report
  // again while it and the state stay the same.
  if (executing && statement->deadline != 0 && time(nullptr) > statement->deadline) {
    SetReturnCode(statement->errors, SQL_ERROR);
    PostError(statement->errors, ZO_DIAG_ORIGIN_ISO, 0, nullptr, 0, 0, "ODBC 3.0", "HYT00",
              "Timeout Expired");
    return -1;
  }
  if (statement->cancel) {
    // Reset so that one request is reported once. Unlike the timeout, it counts in any state.
    statement->cancel = 0;
    SetReturnCode(statement->errors, SQL_ERROR);
    PostError(statement->errors, ZO_DIAG_ORIGIN_ISO, 0, nullptr, 0, 0, "ISO 9075", "HY008",
              "Operation Canceled");
    return -1;
  }
  return 0;
}

}  // extern "C"
