// service/params.cpp — parameters of prepared statements: preparing, the setters and the
// registration of output parameters (parameter-set blocks: param_sets.cpp; reading output
// parameters back: out_params.cpp).
//
// Every parameter owns a value buffer that is bound to the ODBC statement and read by the
// driver at each execution, so a bound buffer and its indicator cell must stay where they are
// for as long as the binding lasts. Entries are allocated one by one (the entry array may grow
// without moving them), and a new value always goes into a new buffer: the new buffer is
// bound first, and only then is the old one released, so the driver never holds the address
// of freed memory. A failed bind leaves the entry as it was.
//
// Parameter numbers come from the client: only 1..32767 (ODBC's unsigned 16-bit numbers that
// a signed count can reach) are accepted. Lengths that size buffers come from received blocks
// and are held in size_t.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "params_internal.h"
#include "service.h"
#include "service_functions.h"
#include "zo_bytes.h"

namespace {

// Binds client values to the parameters of a prepared statement. The service functions turn a
// handle into a statement, decode their arguments and call a setter; the setter finds or creates
// the entry with entry_at, fills a new Buffer, describes it in a Binding and passes both to
// bind_entry, where the driver is told and the entry updated. tav_prepare comes first: it drops
// the old entries and stores what the driver says about each parameter, which later setters use
// for types, sizes and digits. Jsql_execute then makes the driver read the bound buffers.
constexpr size_t OUTPUT_ROOM = 1024;  // room for a value the driver writes back
// The largest count of nanoseconds below one full second.
constexpr int32_t MAX_FRACTION = 999999999;
constexpr char MEMORY_FAILED[] = "Memory management error";

// ---- Buffers and binding ----------------------------------------------------------------------

struct Buffer {
  // Owned here until bind_entry moves it into the entry; a null pointer marks a failed allocation.
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// A zero-filled buffer of at least one byte; empty after recording "HY013" when out of memory.
Buffer new_buffer(SessionRecord *session, size_t size) {
  Buffer buffer;
  // A request for 0 bytes, as for an empty binary value, still gets one byte, so every parameter
  // has a real buffer.
  buffer.size = std::max<size_t>(size, 1);
  // The nothrow form turns memory shortage into a null pointer, and the trailing parentheses zero
  // the bytes. The text buffers depend on those zeros for their terminator.
  buffer.bytes.reset(new (std::nothrow) uint8_t[buffer.size]());
  if (!buffer.bytes) {
    record_warning(session, MEMORY_FAILED, "HY013", 0);
    buffer.size = 0;
  }
  return buffer;
}

// A buffer holding `bytes`, at least `size` bytes long and always with a NUL after them.
Buffer text_buffer(SessionRecord *session, std::span<const uint8_t> bytes, size_t size) {
  // The extra byte holds even when the caller's size is smaller: 5 bytes with a size of 3 give a
  // buffer of 6, whose last byte stays zero from the allocation.
  Buffer buffer = new_buffer(session, std::max(size, bytes.size() + 1));
  if (buffer.bytes && !bytes.empty()) memcpy(buffer.bytes.get(), bytes.data(), bytes.size());
  return buffer;
}

// Callers may pass a failed result straight on, because bind_entry refuses a buffer without bytes.
Buffer fixed_buffer(SessionRecord *session, const void *value, size_t size) {
  Buffer buffer = new_buffer(session, size);
  if (buffer.bytes) memcpy(buffer.bytes.get(), value, size);
  return buffer;
}

// One SQLBindParameter call's arguments, besides the buffer.
struct Binding {
  SQLSMALLINT direction;
  // Also kept in the entry, where the output readers use it to decide how to interpret the buffer.
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  SQLULEN column_size;
  SQLSMALLINT digits;
  SQLLEN buffer_length;  // never more than the buffer's size
  // A byte count, SQL_NTS for text that ends at its NUL, or SQL_NULL_DATA. bind_entry copies it
  // into the entry, because the driver keeps the address of that cell.
  SQLLEN indicator;
  // Stored in the entry but not passed to the driver.
  int32_t value_length;
};

// Decides whether a buffer needs room beyond the value being sent, since the driver writes into it
// during execution.
bool is_output(SQLSMALLINT direction) {
  return direction == SQL_PARAM_OUTPUT || direction == SQL_PARAM_INPUT_OUTPUT;
}

// An entry that already carries one direction and is given another becomes input and output.
SQLSMALLINT merge_direction(int16_t old_direction, SQLSMALLINT wanted) {
  // A direction of 0 means the entry was never bound. An output that later gets an input value
  // becomes input and output, and from then on it stays so until the entry is replaced.
  if (old_direction == 0 || old_direction == wanted) return wanted;
  return SQL_PARAM_INPUT_OUTPUT;
}

// A direction from the client: the three ODBC ones, anything else is input.
SQLSMALLINT client_direction(int32_t direction) {
  // Mapping unknown numbers to input keeps unchecked client values out of SQLBindParameter.
  if (direction == SQL_PARAM_INPUT_OUTPUT || direction == SQL_PARAM_OUTPUT)
    return static_cast<SQLSMALLINT>(direction);
  return SQL_PARAM_INPUT;
}

// Moves the driver's diagnostics for the statement into the session; called after warnings as well
// as failures.
void record_statement(StatementRecord *statement) {
  extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
}

// Binds `buffer` as parameter `number` and, once the driver has it, makes it the entry's
// buffer (releasing the previous one). On failure the entry keeps its buffer and binding.
SQLRETURN bind_entry(StatementRecord *statement, int32_t number, ParameterEntry &entry,
                     Buffer &&buffer, const Binding &binding) {
  // The shortage was already recorded by new_buffer, so nothing more is recorded here.
  if (!buffer.bytes) return SQL_ERROR;
  // The driver must not be told of more space than was allocated, because it may write that much
  // back.
  SQLLEN buffer_length = std::min<SQLLEN>(binding.buffer_length, static_cast<SQLLEN>(buffer.size));
  SQLLEN previous = entry.indicator;
  // The driver gets the address of this cell, not its value, so the new indicator has to be in
  // place by the next execution.
  entry.indicator = binding.indicator;
  SQLRETURN rc = SQLBindParameter(
      statement->stmt, static_cast<SQLUSMALLINT>(number), binding.direction,
      map_bind_ctype(binding.c_type), map_bind_sqltype(binding.sql_type), binding.column_size,
      binding.digits, buffer.bytes.get(), buffer_length, &entry.indicator);
  if (rc != SQL_SUCCESS) record_statement(statement);
  if (!SQL_SUCCEEDED(rc)) {
    // The earlier binding is still in force and reads the same cell, so its old indicator has to
    // come back.
    entry.indicator = previous;
    return rc;
  }
  // This assignment frees the previous buffer, which is why it must follow the successful bind.
  entry.value = std::move(buffer.bytes);
  entry.buffer_length = static_cast<int32_t>(std::min<size_t>(buffer.size, INT32_MAX));
  entry.direction = binding.direction;
  entry.c_type = binding.c_type;
  entry.value_length = binding.value_length;
  return rc;
}

// ---- Entries ----------------------------------------------------------------------------------

bool number_in_range(StatementRecord *statement, int32_t number) {
  if (number >= 1 && number <= MAX_PARAMETER) return true;
  // The check comes before numbers are used as array indexes or cast to the driver's 16-bit type.
  record_warningf(statement->session, "07009", 0, "Invalid parameter number %" PRId32, number);
  return false;
}

// The entry of parameter `number`, the array growing to reach it; null after recording why.
ParameterEntry *entry_at(StatementRecord *statement, int32_t number) {
  if (!number_in_range(statement, number)) return nullptr;
  auto &entries = statement->parameters;
  // Slot 0 stays unused so that a parameter's number is its index; parameter 3 needs an array of
  // four slots.
  size_t wanted = static_cast<size_t>(number) + 1;
  try {
    if (entries.size() < wanted) entries.resize(wanted);
  } catch (const std::bad_alloc &) {
    record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
    return nullptr;
  }
  // Fills the gaps as well: setting parameter 3 first also creates 1 and 2. After success each
  // slot from 1 to the number holds an entry, which tav_prepare relies on when it walks them.
  for (size_t i = 1; i < wanted; i++) {
    if (entries[i]) continue;
    entries[i].reset(new (std::nothrow) ParameterEntry{});
    if (!entries[i]) {
      record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
      return nullptr;
    }
  }
  // The count rises only after all entries exist, and the cast cannot lose anything because the
  // number was checked against MAX_PARAMETER.
  if (number > statement->parameter_count)
    statement->parameter_count = static_cast<int16_t>(number);
  return entries[static_cast<size_t>(number)].get();
}

bool is_text_type(int32_t type) {
  return type == SQL_LONGVARCHAR || type == SQL_CHAR || type == SQL_VARCHAR;
}

// The SQL type an entry's binding stands for when it is bound again: the described type, or
// the type that its C type carries.
SQLSMALLINT rebind_sql_type(const ParameterEntry &entry, size_t size) {
  // What the driver described wins over the guess from the C type; 0 means there is no
  // description.
  if (entry.described_type != 0) return entry.described_type;
  switch (entry.c_type) {
    case SQL_C_LONG: return SQL_INTEGER;
    case SQL_C_SHORT: return SQL_SMALLINT;
    case SQL_C_TINYINT: return SQL_TINYINT;
    case SQL_C_DOUBLE: return SQL_DOUBLE;
    case SQL_C_FLOAT: return SQL_REAL;
    case SQL_C_DATE: return SQL_DATE;
    case SQL_C_TIME: return SQL_TIME;
    case SQL_C_TIMESTAMP: return SQL_TIMESTAMP;
    // An undescribed buffer of 1024 bytes, the usual output room, therefore becomes the long
    // variant for binary and for text.
    case SQL_C_BINARY: return size > 255 ? SQL_LONGVARBINARY : SQL_VARBINARY;
    default: return size > 256 ? SQL_LONGVARCHAR : SQL_VARCHAR;
  }
}

// ---- The registration table -------------------------------------------------------------------

struct Layout {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  // The bytes to allocate, which can exceed the buffer_length told to the driver: an integer gets
  // 24 and announces 23, leaving a byte for the terminator.
  size_t buffer;
  SQLLEN buffer_length;
  SQLULEN column_size;
  SQLLEN indicator;
  int32_t value_length;
};

// The binding that a registration of SQL type `type` gets; false for a type it does not know.
bool registration_layout(int32_t type, int32_t length, SQLSMALLINT direction, SQLULEN described,
                         Layout &layout) {
  // Apart from the binary types, everything is bound as characters, leaving it to the driver to
  // convert between text and the SQL type.
  switch (type) {
    case SQL_BIT:
    // Bits and tiny integers are declared to the driver as SQL_SMALLINT.
    case SQL_TINYINT: layout = {SQL_C_CHAR, SQL_SMALLINT, 552, 23, 8, SQL_NTS, 23}; return true;
    case SQL_BIGINT:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      layout = {SQL_C_CHAR, static_cast<SQLSMALLINT>(type), 65, 64, 64, SQL_NTS, 0};
      return true;
    case SQL_INTEGER: layout = {SQL_C_CHAR, SQL_INTEGER, 24, 23, 15, SQL_NTS, 23}; return true;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Without a described size the column gets what the buffer can hold.
      layout = {SQL_C_CHAR, static_cast<SQLSMALLINT>(type),  125,
                125,        described > 0 ? described : 124, SQL_NTS,
                0};
      return true;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      // The indicator is a byte count because binary data has no terminator; set_registered
      // replaces it with the real length of its value.
      layout = {SQL_C_BINARY, static_cast<SQLSMALLINT>(type), 256, 256, 0, 256, 0};
      return true;
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR: {
      // An input of length 10 gets a column of 10 and a buffer of 11. Outputs, and inputs with a
      // negative length, get OUTPUT_ROOM for both.
      size_t size =
          direction == SQL_PARAM_INPUT && length >= 0 ? static_cast<size_t>(length) : OUTPUT_ROOM;
      size_t buffer = size == OUTPUT_ROOM ? OUTPUT_ROOM : size + 1;
      layout = {SQL_C_CHAR, static_cast<SQLSMALLINT>(type),
                buffer,     static_cast<SQLLEN>(size),
                size,       SQL_NTS,
                length};
      return true;
    }
    default: return false;
  }
}

// Text columns above 256 characters are long text for the driver.
void widen_text(Layout &layout) {
  // A VARCHAR column of 256 stays as it is and one of 257 becomes SQL_LONGVARCHAR. This has to run
  // after the column size is final.
  if ((layout.sql_type == SQL_CHAR || layout.sql_type == SQL_VARCHAR) && layout.column_size > 256)
    layout.sql_type = SQL_LONGVARCHAR;
}

// Reports through internal_error that the registration table or jdbc_registerParameterX has no
// binding for the type.
void refuse_type(StatementRecord *statement, int32_t type) {
  char reason[96];
  snprintf(reason, sizeof reason, "Out parameter of type %" PRId32 " is not handled correctly",
           type);
  internal_error(statement->session, reason);
}

// An input entry that is registered for output is bound again as input and output with room
// for the value that comes back; a text entry becomes at least OUTPUT_ROOM long.
SQLRETURN make_input_output(StatementRecord *statement, int32_t number, ParameterEntry &entry) {
  // An entry without a buffer or a C type counts as text, the form that can take back the widest
  // range of values.
  bool text = entry.c_type == SQL_C_CHAR || entry.c_type == 0 || !entry.value;
  size_t size = static_cast<size_t>(std::max<int32_t>(entry.buffer_length, 0));
  // Fixed types keep their size, so an integer stays at 4 bytes, while text and binary grow to at
  // least OUTPUT_ROOM and never shrink.
  size_t room = text || entry.c_type == SQL_C_BINARY ? std::max(size, OUTPUT_ROOM) : size;
  Buffer buffer = new_buffer(statement->session, room);
  if (!buffer.bytes) return SQL_ERROR;
  // The input value must survive the change of buffer, since it is still to be sent.
  if (entry.value && size > 0)
    memcpy(buffer.bytes.get(), entry.value.get(), std::min(size, buffer.size));
  SQLSMALLINT c_type = text ? static_cast<SQLSMALLINT>(SQL_C_CHAR) : entry.c_type;
  SQLSMALLINT sql_type = rebind_sql_type(entry, buffer.size);
  bool variable = c_type == SQL_C_CHAR || c_type == SQL_C_BINARY;
  // The text column leaves out the terminator, so a 1024-byte buffer gives 1023; binary uses the
  // full size and fixed types 0. Keeping the old indicator means that a NULL input stays NULL.
  Binding binding{SQL_PARAM_INPUT_OUTPUT,
                  c_type,
                  sql_type,
                  variable ? static_cast<SQLULEN>(buffer.size - (c_type == SQL_C_CHAR ? 1 : 0)) : 0,
                  entry.described_digits,
                  static_cast<SQLLEN>(buffer.size),
                  entry.indicator,
                  entry.value_length};
  return bind_entry(statement, number, entry, std::move(buffer), binding);
}

// A value of SQL type `type` given as received bytes, bound by the registration table's
// binding for that type with a buffer large enough for the value (and for `room` bytes).
SQLRETURN set_registered(StatementRecord *statement, int32_t number, int32_t type, int16_t digits,
                         SQLSMALLINT wanted, std::span<const uint8_t> value, size_t room) {
  ParameterEntry *entry = entry_at(statement, number);
  if (!entry) return SQL_ERROR;
  // Depends on the entry's present direction, so a value set after an output registration does not
  // cancel the output.
  SQLSMALLINT direction = merge_direction(entry->direction, wanted);
  Layout layout{};
  int32_t length = static_cast<int32_t>(std::min<size_t>(value.size(), INT32_MAX));
  // Asks for the input layout whatever the real direction, so text is measured by its length; room
  // for output is added afterwards.
  if (!registration_layout(type, length, SQL_PARAM_INPUT, entry->described_size, layout)) {
    refuse_type(statement, type);
    return SQL_ERROR;
  }
  // A 10-byte VARCHAR has a layout buffer of 11; if the parameter is also an output, the buffer
  // becomes 1024.
  size_t size = std::max({layout.buffer, room, is_output(direction) ? OUTPUT_ROOM : size_t{0}});
  Buffer buffer;
  SQLLEN indicator = SQL_NTS;
  if (layout.c_type == SQL_C_BINARY) {
    buffer = new_buffer(statement->session, std::max(size, value.size()));
    if (buffer.bytes && !value.empty()) memcpy(buffer.bytes.get(), value.data(), value.size());
    // The explicit count lets zero bytes inside the value through and excludes the unused rest of
    // the buffer.
    indicator = static_cast<SQLLEN>(value.size());
  } else {
    buffer = text_buffer(statement->session, value, size);
  }
  if (!buffer.bytes) return SQL_ERROR;
  // The table's column sizes are fixed for many types, so a longer value raises them: 30
  // characters for an integer turn 15 into 30.
  layout.column_size = std::max<SQLULEN>(layout.column_size, value.size());
  widen_text(layout);
  Binding binding{direction,          layout.c_type, layout.sql_type,
                  layout.column_size, digits,        static_cast<SQLLEN>(buffer.size),
                  indicator,          length};
  return bind_entry(statement, number, *entry, std::move(buffer), binding);
}

// ---- Setters ----------------------------------------------------------------------------------

SQLRETURN set_fixed(StatementRecord *statement, int32_t number, SQLSMALLINT wanted,
                    SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                    SQLSMALLINT digits, const void *value, size_t size) {
  // The entry is fetched first because its direction is merged with the wanted one. The value is
  // copied into the entry's own buffer, which is why callers can pass the address of a local
  // variable.
  ParameterEntry *entry = entry_at(statement, number);
  if (!entry) return SQL_ERROR;
  Buffer buffer = fixed_buffer(statement->session, value, size);
  Binding binding{merge_direction(entry->direction, wanted),
                  c_type,
                  sql_type,
                  column_size,
                  digits,
                  static_cast<SQLLEN>(size),
                  static_cast<SQLLEN>(size),
                  0};
  return bind_entry(statement, number, *entry, std::move(buffer), binding);
}

// Binds as input with a column size of 15, the decimal digits a double is sure to keep.
SQLRETURN set_double(StatementRecord *statement, int32_t number, double value) {
  return set_fixed(statement, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &value,
                   sizeof value);
}

// Tests the signed 16-bit range and not the calendar, so month 13 passes here. The 64-bit argument
// lets callers add 1900 to a year without overflow.
bool datetime_part(StatementRecord *statement, int64_t value, SQLSMALLINT *out) {
  if (value < INT16_MIN || value > INT16_MAX) {
    record_warning(statement->session, "Datetime field overflow", "22008", 0);
    return false;
  }
  *out = static_cast<SQLSMALLINT>(value);
  return true;
}

// The span points into the InText, which has to outlive it; callers keep the text in a local
// variable until the setter returns.
std::span<const uint8_t> text_bytes(const InText &text) {
  return {reinterpret_cast<const uint8_t *>(text.text.data()), text.text.size()};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// What the parameter sets and the out parameters share (params_internal.h)

// The entry of an existing parameter with a buffer, for the output readers; null after
// recording why.
ParameterEntry *bound_entry(StatementRecord *statement, int32_t number) {
  if (!number_in_range(statement, number)) return nullptr;
  // Reading never creates entries, unlike entry_at, so a number beyond the known ones is an error
  // here.
  if (number > statement->parameter_count ||
      static_cast<size_t>(number) >= statement->parameters.size()) {
    record_warningf(statement->session, "07009", 0,
                    "Invalid parameter number %" PRId32 " (the statement has %d parameters)",
                    number, statement->parameter_count);
    return nullptr;
  }
  ParameterEntry *entry = statement->parameters[static_cast<size_t>(number)].get();
  // tav_prepare creates entries without buffers, so a parameter that was neither set nor
  // registered ends here instead of giving readers a null address.
  if (!entry || !entry->value) {
    record_warningf(statement->session, "HY010", 0, "Parameter %" PRId32 " has no value buffer",
                    number);
    return nullptr;
  }
  return entry;
}

// One test for an unknown handle and for a record without an ODBC statement; the service functions
// answer both with SQL_INVALID_HANDLE.
StatementRecord *param_statement(int32_t hStmt) {
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement || statement->stmt == SQL_NULL_HSTMT) return nullptr;
  return statement;
}

SQLRETURN register_parameter(StatementRecord *statement, int32_t number, int32_t type,
                             int16_t digits, SQLSMALLINT direction, int32_t length) {
  ParameterEntry *entry = entry_at(statement, number);
  if (!entry) return SQL_ERROR;
  // A bound entry is not laid out afresh: an input that is registered for output is widened with
  // its value kept, and every other combination succeeds without a change.
  if (entry->direction != 0) {
    if (entry->direction == SQL_PARAM_INPUT && direction != SQL_PARAM_INPUT)
      return make_input_output(statement, number, *entry);
    return SQL_SUCCESS;
  }
  Layout layout{};
  // The described size matters for NUMERIC and DECIMAL alone; it is 0 when the driver described
  // nothing.
  if (!registration_layout(type, length, direction, entry->described_size, layout)) {
    refuse_type(statement, type);
    return SQL_ERROR;
  }
  widen_text(layout);
  // A failed allocation needs no check here because bind_entry refuses an empty buffer.
  Buffer buffer = new_buffer(statement->session, layout.buffer);
  Binding binding{direction, layout.c_type,        layout.sql_type,  layout.column_size,
                  digits,    layout.buffer_length, layout.indicator, layout.value_length};
  return bind_entry(statement, number, *entry, std::move(buffer), binding);
}

SQLRETURN set_int(StatementRecord *statement, int32_t number, int32_t value,
                  SQLSMALLINT direction) {
  // Binds the native 4-byte integer, not the text form that registration_layout gives the same SQL
  // type.
  return set_fixed(statement, number, direction, SQL_C_LONG, SQL_INTEGER, 0, 0, &value,
                   sizeof value);
}

// A text value as VARCHAR (long text above 255 characters); an output value gets room for
// what comes back, and at least `room` bytes.
SQLRETURN set_text(StatementRecord *statement, int32_t number, std::string_view text,
                   SQLSMALLINT wanted, size_t room) {
  ParameterEntry *entry = entry_at(statement, number);
  if (!entry) return SQL_ERROR;
  SQLSMALLINT direction = merge_direction(entry->direction, wanted);
  // The text "abc" as input needs 4 bytes with its terminator; as an output it gets 1024.
  size_t size =
      std::max({text.size() + 1, room + 1, is_output(direction) ? OUTPUT_ROOM : size_t{0}});
  Buffer buffer =
      text_buffer(statement->session,
                  std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()), size);
  if (!buffer.bytes) return SQL_ERROR;
  // For "abc" the column is 4 as an input, hence VARCHAR, and 1023 as an output, hence
  // LONGVARCHAR. A larger described size raises it in either case.
  SQLULEN column = is_output(direction) ? buffer.size - 1 : text.size() + 1;
  column = std::max<SQLULEN>(column, entry->described_size);
  Binding binding{direction,
                  SQL_C_CHAR,
                  column > 255 ? static_cast<SQLSMALLINT>(SQL_LONGVARCHAR)
                               : static_cast<SQLSMALLINT>(SQL_VARCHAR),
                  column,
                  0,
                  static_cast<SQLLEN>(buffer.size),
                  SQL_NTS,
                  static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX))};
  return bind_entry(statement, number, *entry, std::move(buffer), binding);
}

// The timestamp's fraction in nanoseconds, cut to the digits the column keeps (0..9; 3 when
// the parameter was not described).
SQLRETURN set_timestamp(StatementRecord *statement, int32_t number, int32_t year, int32_t month,
                        int32_t day, int32_t hour, int32_t minute, int32_t second, int32_t fraction,
                        SQLSMALLINT wanted) {
  ParameterEntry *entry = entry_at(statement, number);
  if (!entry) return SQL_ERROR;
  TIMESTAMP_STRUCT value{};
  SQLSMALLINT parts[6];
  // The year arrives as an offset from 1900, so 124 means 2024; widening it before the addition
  // avoids overflow near the 32-bit limit.
  const int64_t given[6] = {int64_t{year} + 1900, month, day, hour, minute, second};
  // Every part is checked before anything is bound, so an overflow leaves the earlier value in
  // force.
  for (int i = 0; i < 6; i++)
    if (!datetime_part(statement, given[i], &parts[i])) return SQL_ERROR;
  if (fraction < 0 || fraction > MAX_FRACTION) {
    record_warning(statement->session, "Datetime field overflow", "22008", 0);
    return SQL_ERROR;
  }
  int digits = entry->described_digits > 0 ? std::min<int>(entry->described_digits, 9) : 3;
  int32_t unit = 1;
  // The unit is the weight of the last digit kept. Three digits give 1000000, and a fraction of
  // 123456789 is cut, not rounded, to 123000000.
  for (int i = digits; i < 9; i++) unit *= 10;
  value.year = parts[0];
  value.month = static_cast<SQLUSMALLINT>(parts[1]);
  value.day = static_cast<SQLUSMALLINT>(parts[2]);
  value.hour = static_cast<SQLUSMALLINT>(parts[3]);
  value.minute = static_cast<SQLUSMALLINT>(parts[4]);
  value.second = static_cast<SQLUSMALLINT>(parts[5]);
  value.fraction = static_cast<SQLUINTEGER>(fraction - fraction % unit);
  // The date and time take 19 characters and the decimal point one more, so three digits give a
  // column of 23.
  SQLULEN column = digits > 0 ? static_cast<SQLULEN>(20 + digits) : 19;
  return set_fixed(statement, number, wanted, SQL_C_TIMESTAMP, SQL_TIMESTAMP, column,
                   static_cast<SQLSMALLINT>(digits), &value, sizeof value);
}

SQLRETURN set_null(StatementRecord *statement, int32_t number, int16_t type, SQLSMALLINT wanted) {
  ParameterEntry *entry = entry_at(statement, number);
  if (!entry) return SQL_ERROR;
  SQLSMALLINT direction = merge_direction(entry->direction, wanted);
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLSMALLINT sql_type = type;
  // No value is sent for a NULL, so one byte is enough for an input, but an output still needs
  // space for what comes back.
  size_t size = is_output(direction) ? OUTPUT_ROOM : 1;
  // Timestamps use the binary struct, and their buffer has its exact size so that a returned value
  // fits.
  if (type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP) {
    c_type = SQL_C_TIMESTAMP;
    sql_type = SQL_TIMESTAMP;
    size = sizeof(TIMESTAMP_STRUCT);
  } else if (type == SQL_TINYINT || type == SQL_NUMERIC || type == SQL_DECIMAL) {
    // A NULL of these three types is declared as an integer; other types are passed as the client
    // named them.
    sql_type = SQL_INTEGER;
  }
  Buffer buffer = new_buffer(statement->session, size);
  // SQL_NULL_DATA makes the driver send NULL. The readers see the same indicator until an
  // execution overwrites it.
  Binding binding{direction, c_type, sql_type, 0, 0, static_cast<SQLLEN>(size), SQL_NULL_DATA, 0};
  return bind_entry(statement, number, *entry, std::move(buffer), binding);
}

// Long values by C type: -4 binary, -1 text, anything else text of up to 255 characters
// (longer values are kept whole).
SQLRETURN set_lob(StatementRecord *statement, int32_t number, int16_t c_type,
                  std::span<const uint8_t> bytes, SQLSMALLINT wanted, size_t room) {
  ParameterEntry *entry = entry_at(statement, number);
  if (!entry) return SQL_ERROR;
  SQLSMALLINT direction = merge_direction(entry->direction, wanted);
  size_t length = bytes.size();
  size_t output = is_output(direction) ? OUTPUT_ROOM : 0;
  Buffer buffer;
  Binding binding{direction,   SQL_C_CHAR,
                  SQL_VARCHAR, 0,
                  0,           0,
                  0,           static_cast<int32_t>(std::min<size_t>(length, INT32_MAX))};
  if (c_type == SQL_LONGVARBINARY) {
    // An empty value also gets OUTPUT_ROOM, even for a plain input.
    size_t size = std::max({length, room, output, length == 0 ? OUTPUT_ROOM : size_t{0}});
    buffer = new_buffer(statement->session, size);
    if (buffer.bytes && length > 0) memcpy(buffer.bytes.get(), bytes.data(), length);
    binding.c_type = SQL_C_BINARY;
    // 254 bytes are still VARBINARY and 255 become the long type. The column size is kept at 1 or
    // more for an empty value.
    binding.sql_type = length < 255 ? SQL_VARBINARY : SQL_LONGVARBINARY;
    binding.column_size = std::max<SQLULEN>(length, 1);
    // An exact count, so zero bytes within the value are sent too; the text branch below does the
    // same.
    binding.indicator = static_cast<SQLLEN>(length);
  } else if (c_type == SQL_LONGVARCHAR) {
    buffer = text_buffer(statement->session, bytes, std::max({length + 1, room + 1, output}));
    binding.sql_type = length < 255 ? SQL_VARCHAR : SQL_LONGVARCHAR;
    binding.column_size = std::max<SQLULEN>(length, 1);
    binding.indicator = static_cast<SQLLEN>(length);
  } else {
    // At least 256 bytes hold the 255 characters of the default column and a terminator.
    buffer = text_buffer(statement->session, bytes, std::max({size_t{256}, room + 1, output}));
    // A value of 100 characters keeps the 255 column as VARCHAR; one of 300 gets a column of 300
    // and becomes long text.
    binding.column_size = std::max<SQLULEN>(255, length);
    binding.sql_type = binding.column_size > 255 ? SQL_LONGVARCHAR : SQL_VARCHAR;
    binding.indicator = SQL_NTS;
  }
  if (!buffer.bytes) return SQL_ERROR;
  // Set last because the final size is known only after the branch has allocated its buffer.
  binding.buffer_length = static_cast<SQLLEN>(buffer.size);
  return bind_entry(statement, number, *entry, std::move(buffer), binding);
}

std::span<const uint8_t> in_bytes(int32_t length, const char *data) {
  // A zero or negative length and a null pointer all give the empty span. Otherwise the result is
  // a view of the caller's memory, not a copy.
  if (length <= 0 || !data) return {};
  return {reinterpret_cast<const uint8_t *>(data), static_cast<size_t>(length)};
}

// The worse of two results: a failure over a warning over success.
SQLRETURN worse(SQLRETURN a, SQLRETURN b) {
  // When both failed, the first failure is the one kept, so a chain of calls reports the earliest.
  if (!SQL_SUCCEEDED(a)) return a;
  if (!SQL_SUCCEEDED(b)) return b;
  // SQL_SUCCESS is 0 and SQL_SUCCESS_WITH_INFO is 1, so the larger one carries the warning.
  return std::max(a, b);
}

// ---------------------------------------------------------------------------------------------
// Internal operations

SQLRETURN jdbc_registerParameter_with_len(StatementRecord *statement, int32_t number, int32_t type,
                                          int16_t digits, int16_t direction, int32_t length) {
  // The direction comes from outside and is normalised first, since register_parameter passes it
  // on to the driver.
  return register_parameter(statement, number, type, digits, client_direction(direction), length);
}

// Unlike register_parameter, this goes through the setters with a zero or empty value, so a value
// bound before is replaced. Integers also get their native C types instead of text.
SQLRETURN jdbc_registerParameterX(StatementRecord *statement, int32_t number, int32_t type,
                                  int16_t digits, int16_t direction, int32_t length) {
  (void)digits;
  SQLSMALLINT wanted = client_direction(direction);
  // The length is used as room for text and binary; a negative one asks for none.
  size_t room = length > 0 ? static_cast<size_t>(length) : 0;
  if (type == SQL_SMALLINT) {
    int16_t zero = 0;
    return set_fixed(statement, number, wanted, SQL_C_SHORT, SQL_SMALLINT, 0, 0, &zero,
                     sizeof zero);
  }
  if (type == SQL_INTEGER) return set_int(statement, number, 0, wanted);
  if (is_text_type(type)) return set_text(statement, number, {}, wanted, room);
  if (type == SQL_VARBINARY || type == SQL_BINARY)
    return set_lob(statement, number, SQL_LONGVARBINARY, {}, wanted, room);
  refuse_type(statement, type);
  return SQL_ERROR;
}

// Returns the worse outcome of preparing and counting, and hands out the driver's prepare result
// separately, so the caller can tell a statement that failed to prepare from one whose parameters
// could not be examined.
SQLRETURN tav_prepare(StatementRecord *statement, const char *sql, SQLRETURN *prepare_result) {
  // The driver forgets the old bindings before their buffers go.
  tav_free_params(statement);
  SQLRETURN prepared =
      SQLPrepare(statement->stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
  *prepare_result = prepared;
  if (prepared != SQL_SUCCESS) record_statement(statement);
  if (!SQL_SUCCEEDED(prepared)) return prepared;
  // Without SQLNumParams the entries grow as the client numbers them.
  if (!supports_num_param(statement)) return prepared;
  SQLSMALLINT count = 0;
  SQLRETURN rc = SQLNumParams(statement->stmt, &count);
  if (rc != SQL_SUCCESS) record_statement(statement);
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (count > 0) {
    // Asking for the last parameter creates every entry up to it, which makes the unchecked
    // dereference in the loop below valid.
    if (!entry_at(statement, count)) return SQL_ERROR;
    bool describe = supports_describe_param(statement);
    for (SQLSMALLINT i = 1; describe && i <= count; i++) {
      ParameterEntry &entry = *statement->parameters[static_cast<size_t>(i)];
      SQLSMALLINT type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLRETURN described = SQLDescribeParam(statement->stmt, static_cast<SQLUSMALLINT>(i), &type,
                                             &size, &digits, &nullable);
      // A parameter that cannot be described is no reason to fail: its described fields stay as
      // they were created, and the setters fall back on their defaults.
      if (!SQL_SUCCEEDED(described)) {
        record_statement(statement);
        continue;
      }
      entry.described_type = type;
      entry.described_size = size;
      entry.described_digits = digits;
      entry.described_nullable = nullable;
    }
  }
  return worse(prepared, rc);
}

// Asks the driver whether it implements an ODBC function. Without a connection, or when the
// question itself fails, the answer is no and callers manage without the function.
static bool has_function(StatementRecord *statement, SQLUSMALLINT function) {
  if (!statement || !statement->connection) return false;
  SQLUSMALLINT present = 0;
  if (!SQL_SUCCEEDED(SQLGetFunctions(statement->connection->dbc, function, &present))) return false;
  return present != 0;
}

bool supports_describe_param(StatementRecord *statement) {
  return has_function(statement, SQL_API_SQLDESCRIBEPARAM);
}

bool supports_num_param(StatementRecord *statement) {
  return has_function(statement, SQL_API_SQLNUMPARAMS);
}

// ---------------------------------------------------------------------------------------------
// Service functions

int16_t jdbc_prepareStatement(int32_t tavHandle, int32_t statement_text_length,
                              const char *statement_text, int32_t *hStmt) {
  *hStmt = 0;
  if (!session_from_handle(tavHandle)) return SQL_INVALID_HANDLE;
  int32_t created = 0;
  int16_t rc = jdbc_createStatementX(tavHandle, &created);
  if (rc != SQL_SUCCESS) return rc;
  StatementRecord *statement = param_statement(created);
  if (!statement) return SQL_ERROR;
  InText sql = in_text(statement_text_length, statement_text);
  SQLRETURN prepare_result = SQL_SUCCESS;
  rc = tav_prepare(statement, sql.text.c_str(), &prepare_result);
  // Judged by the prepare result and not by rc: if only counting or creating the parameters
  // failed, the statement is kept and its handle still goes to the client along with the error.
  if (!SQL_SUCCEEDED(prepare_result)) {
    tav_free_stmt(statement);
    return rc;
  }
  *hStmt = created;
  return rc;
}

int16_t Jsql_execute(int32_t hStmt) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // Result columns from an earlier run mean that a cursor may be open, and it must be closed
  // before executing again. SQL_CLOSE leaves the prepared text and the parameter bindings in
  // place.
  if (statement->columns.column_count > 0) {
    SQLRETURN closed = SQLFreeStmt(statement->stmt, SQL_CLOSE);
    if (closed != SQL_SUCCESS) record_statement(statement);
    if (!SQL_SUCCEEDED(closed)) return closed;
  }
  tav_reset_result(statement);
  note_work(statement);
  // The driver reads the bound buffers and indicator cells now and may write outputs into them, so
  // each parameter has to be set by this point.
  SQLRETURN rc = SQLExecute(statement->stmt);
  if (rc != SQL_SUCCESS) record_statement(statement);
  return rc;
}

int16_t jdbc_setParam(int32_t hStmt, int16_t indx, int32_t stringValue_length,
                      const char *stringValue, int16_t paramType, int16_t scale) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  InText text = in_text(stringValue_length, stringValue);
  // The value stays text whatever the type: "12.50" given as NUMERIC is bound as characters with
  // the caller's scale.
  return set_registered(statement, indx, paramType, scale, SQL_PARAM_INPUT, text_bytes(text), 0);
}

int16_t jdbc_setNull(int32_t hStmt, uint16_t ParameterNumber, uint16_t int_value) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // The type arrives unsigned but ODBC type codes can be negative; FFF9 in hex becomes -7 again.
  return set_null(statement, ParameterNumber, static_cast<int16_t>(int_value), SQL_PARAM_INPUT);
}

int16_t jdbc_setBoolean(int32_t hStmt, uint16_t ParameterNumber, uint16_t int_value) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  int16_t value = static_cast<int16_t>(int_value);
  // The number is passed as received, without reducing it to 0 or 1. The C type is a 16-bit
  // integer although the SQL type is SQL_BIT.
  return set_fixed(statement, ParameterNumber, SQL_PARAM_INPUT, SQL_C_SHORT, SQL_BIT, 0, 0, &value,
                   sizeof value);
}

int16_t jdbc_setByte(int32_t hStmt, uint16_t ParameterNumber, uint16_t int_value) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // The value travels as a 16-bit integer: some drivers read a one-byte C value as unsigned.
  auto value = static_cast<int16_t>(int_value);
  // An argument of 65535 stands for -1, and the signed 16-bit value keeps that sign.
  return set_fixed(statement, ParameterNumber, SQL_PARAM_INPUT, SQL_C_SHORT, SQL_TINYINT, 0, 0,
                   &value, sizeof value);
}

int16_t jdbc_setShort(int32_t hStmt, uint16_t ParameterNumber, uint16_t int_value,
                      int32_t direction) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // Converted through int16_t first, so 65535 becomes "-1". The value then goes by the
  // registration table, as text, and not as a native integer.
  std::string text = std::to_string(static_cast<int16_t>(int_value));
  return set_registered(statement, ParameterNumber, SQL_SMALLINT, 0, client_direction(direction),
                        std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()), 0);
}

int16_t jdbc_setInt(int32_t hStmt, uint16_t ParameterNumber, int32_t int_value, int32_t direction) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // A parameter number above 32767 is still positive in its unsigned type, and the range check in
  // entry_at refuses it.
  return set_int(statement, ParameterNumber, int_value, client_direction(direction));
}

int16_t jdbc_setLong(int32_t hStmt, uint16_t ParameterNumber, int32_t int_value) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // Carries 32 bits only; jdbc_setLongS takes wider numbers as text.
  return set_int(statement, ParameterNumber, int_value, SQL_PARAM_INPUT);
}

int16_t jdbc_setLongS(int32_t hStmt, int16_t ParameterNumber, int32_t long_value_string_length,
                      const char *long_value_string) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // Fetched before the value is decoded because the described type decides how the number is
  // bound.
  ParameterEntry *entry = entry_at(statement, ParameterNumber);
  if (!entry) return SQL_ERROR;
  InText text = in_text(long_value_string_length, long_value_string);
  SQLSMALLINT type = SQL_BIGINT;
  Layout known{};
  // The layout serves as a test and is then discarded. A parameter described as NUMERIC is bound
  // as NUMERIC, while one that was not described, or whose type the table lacks, is bound as
  // BIGINT.
  if (entry->described_type != 0 &&
      registration_layout(entry->described_type, 0, SQL_PARAM_INPUT, 0, known))
    type = entry->described_type;
  return set_registered(statement, ParameterNumber, type, 0, SQL_PARAM_INPUT, text_bytes(text), 0);
}

int16_t jdbc_setDouble(int32_t hStmt, uint16_t ParameterNumber, int32_t doubleAsString_length,
                       const char *doubleAsString) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  InText text = in_text(doubleAsString_length, doubleAsString);
  // strtod takes the leading number and ignores what follows; text without a number gives 0.
  return set_double(statement, ParameterNumber, strtod(text.text.c_str(), nullptr));
}

int16_t jdbc_setFloat(int32_t hStmt, uint16_t ParameterNumber, int32_t doubleAsString_length,
                      const char *doubleAsString) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  InText text = in_text(doubleAsString_length, doubleAsString);
  // The double is kept beside the narrowed value so that the fallback below sends full precision.
  double value = strtod(text.text.c_str(), nullptr);
  auto single = static_cast<float>(value);
  // A retry follows only for a number in range; otherwise the second attempt would fail for the
  // same reason and record it twice.
  SQLRETURN rc = set_fixed(statement, ParameterNumber, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_FLOAT, 15,
                           0, &single, sizeof single);
  // A driver that cannot take a single-precision value gets it as a double.
  if (!SQL_SUCCEEDED(rc) && ParameterNumber >= 1 && ParameterNumber <= MAX_PARAMETER)
    return set_double(statement, ParameterNumber, value);
  return rc;
}

int16_t jdbc_setString(int32_t hStmt, uint16_t ParameterNumber, int32_t string_value_length,
                       const char *string_value, int32_t direction) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  InText text = in_text(string_value_length, string_value);
  // No extra room is requested; set_text itself adds the output space when the merged direction
  // calls for it.
  return set_text(statement, ParameterNumber, text.text, client_direction(direction), 0);
}

int16_t jdbc_setDate(int32_t hStmt, int16_t ParameterNumber, int16_t year, int16_t month,
                     int16_t day) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  DATE_STRUCT value{};
  // Only the year is range-checked, after adding 1900, so 124 is stored as 2024. Month and day go
  // to the driver as given.
  if (!datetime_part(statement, int64_t{year} + 1900, &value.year)) return SQL_ERROR;
  value.month = static_cast<SQLUSMALLINT>(month);
  value.day = static_cast<SQLUSMALLINT>(day);
  return set_fixed(statement, ParameterNumber, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 0, 0, &value,
                   sizeof value);
}

int16_t jdbc_setTime(int32_t hStmt, int16_t ParameterNumber, int16_t hour, int16_t minute,
                     int16_t second) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  TIME_STRUCT value{static_cast<SQLUSMALLINT>(hour), static_cast<SQLUSMALLINT>(minute),
                    static_cast<SQLUSMALLINT>(second)};
  // A real time value, in contrast to the parameter sets, which send a time as a timestamp in
  // 1900.
  return set_fixed(statement, ParameterNumber, SQL_PARAM_INPUT, SQL_C_TIME, SQL_TIME, 0, 0, &value,
                   sizeof value);
}

int16_t jdbc_setTimeStamp(int32_t hStmt, int16_t ParameterNumber, int16_t year, int16_t month,
                          int16_t day, int16_t hour, int16_t minute, int16_t second,
                          int32_t fraction, int32_t direction) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // The fraction is in nanoseconds, and set_timestamp does all range checks and the addition of
  // 1900 to the year.
  return set_timestamp(statement, ParameterNumber, year, month, day, hour, minute, second, fraction,
                       client_direction(direction));
}

int16_t jdbc_setBytes(int32_t hStmt, uint16_t ParameterNumber, int32_t mem_value_length,
                      const char *mem_value) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  std::span<const uint8_t> bytes = in_bytes(mem_value_length, mem_value);
  ParameterEntry *entry = entry_at(statement, ParameterNumber);
  if (!entry) return SQL_ERROR;
  // An empty value still gets a one-byte buffer; its indicator of 0 below then means zero bytes
  // and not NULL.
  Buffer buffer = new_buffer(statement->session, bytes.size());
  if (!buffer.bytes) return SQL_ERROR;
  if (!bytes.empty()) memcpy(buffer.bytes.get(), bytes.data(), bytes.size());
  // Bound as VARBINARY at every length, where set_lob would change to the long type from 255 bytes
  // on.
  Binding binding{merge_direction(entry->direction, SQL_PARAM_INPUT),
                  SQL_C_BINARY,
                  SQL_VARBINARY,
                  std::max<SQLULEN>(bytes.size(), 1),
                  0,
                  static_cast<SQLLEN>(buffer.size),
                  static_cast<SQLLEN>(bytes.size()),
                  static_cast<int32_t>(bytes.size())};
  return bind_entry(statement, ParameterNumber, *entry, std::move(buffer), binding);
}

int16_t jdbc_setLOB(int32_t hStmt, int16_t ParameterNumber, int16_t cType, int32_t mem_value_length,
                    const char *mem_value, int32_t direction) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // The span still points at the received argument; set_lob copies it into the entry's buffer
  // before returning.
  return set_lob(statement, ParameterNumber, cType, in_bytes(mem_value_length, mem_value),
                 client_direction(direction), 0);
}

int16_t jdbc_clearParameters(int32_t hStmt) {
  // Checks the handle and leaves buffers and bindings as they are, so the next execution sends the
  // same values unless setters replace them.
  if (!param_statement(hStmt)) return SQL_INVALID_HANDLE;
  return SQL_SUCCESS;
}
