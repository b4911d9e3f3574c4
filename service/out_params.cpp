// service/out_params.cpp — output parameters: registering one and the readers that give a
// bound parameter's value back after execution, as bytes, as text in the client's format or
// as an integer.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "service.h"
#include "params_internal.h"
#include "service_functions.h"

// Registers output parameters and reads their values back after execution. Registration hands over
// to register_parameter, which binds a buffer that the driver fills when the statement runs. Each
// getter then goes through out_entry, which finds the bound entry and records in the statement's
// not_null whether it holds a value, and converts the buffer by the C type it was bound with. A
// NULL therefore still gives a successful call with an empty or zero result, and not_null tells it
// apart from a real empty value. Registration has to come before execution, and the getters after
// it.
int16_t jdbc_registerOutParameter(int32_t hStmt, int16_t ParameterNumber, int16_t ValueType,
                                  int16_t DecimalDigits) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  // The scale is dropped for SQL_BINARY alone; other types pass the caller's digits on to the
  // bind.
  int16_t digits = ValueType == SQL_BINARY ? 0 : DecimalDigits;
  // The length of -1 plays no part in sizing, because an output text gets the fixed output room. A
  // parameter that already has an input value is bound again as input and output with that value
  // kept.
  return register_parameter(statement, ParameterNumber, ValueType, digits, SQL_PARAM_OUTPUT, -1);
}

namespace {

// The bytes a reader may look at: the buffer, and of a variable-length value no more than its
// indicator says.
std::span<const uint8_t> entry_bytes(const ParameterEntry &entry) {
  // A negative buffer length counts as an empty buffer; cast directly to size_t it would become a
  // huge size.
  size_t size = static_cast<size_t>(std::max<int32_t>(entry.buffer_length, 0));
  if (entry.indicator == SQL_NULL_DATA) return {};
  // A negative indicator such as SQL_NTS gives no byte count, so the whole buffer stays readable.
  // With a 1024-byte buffer and an indicator of 5, five bytes are returned; with an indicator of
  // 3000 the buffer's 1024 remain the limit.
  if ((entry.c_type == SQL_C_BINARY || entry.c_type == SQL_C_CHAR) && entry.indicator >= 0)
    size = std::min(size, static_cast<size_t>(entry.indicator));
  return {entry.value.get(), size};
}

// Ends the text at the first NUL or at the end of the bytes, whichever comes first, so a value
// that fills its buffer without a terminator is not read past.
std::string entry_text(const ParameterEntry &entry) {
  std::span<const uint8_t> bytes = entry_bytes(entry);
  const char *p = reinterpret_cast<const char *>(bytes.data());
  return bytes.empty() ? std::string() : std::string(p, strnlen(p, bytes.size()));
}

// Copies the value out with memcpy because the byte buffer is not an object of type T. A buffer
// shorter than T gives a zeroed value instead of a partial read.
template <typename T>
T entry_value(const ParameterEntry &entry) {
  T value{};
  if (entry.value && static_cast<size_t>(entry.buffer_length) >= sizeof value)
    memcpy(&value, entry.value.get(), sizeof value);
  return value;
}

// Picks the format by the C type the entry was bound with; the caller's value_type matters only
// for timestamps.
std::string formatted(const ParameterEntry &entry, int16_t value_type) {
  // A NULL integer reads as 0, every other NULL as the empty text.
  if (entry.indicator == SQL_NULL_DATA) return entry.c_type == SQL_C_LONG ? "0" : std::string();
  char text[128] = {};
  switch (entry.c_type) {
    case SQL_C_BINARY: {
      std::span<const uint8_t> bytes = entry_bytes(entry);
      std::string hex;
      hex.reserve(bytes.size() * 2);
      // Two hex digits per byte without separators: the bytes 0A FF become "0AFF".
      for (uint8_t b : bytes) {
        snprintf(text, sizeof text, "%02X", static_cast<unsigned>(b));
        hex.append(text, 2);
      }
      return hex;
    }
    case SQL_C_LONG:
      snprintf(text, sizeof text, "%" PRId32, entry_value<int32_t>(entry));
      return text;
    case SQL_C_SHORT: snprintf(text, sizeof text, "%d", entry_value<int16_t>(entry)); return text;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: snprintf(text, sizeof text, "%d", entry_value<int8_t>(entry)); return text;
    case SQL_C_DOUBLE:
      // Seventeen significant digits are enough for a double to be read back to the same value;
      // for a float, nine are.
      snprintf(text, sizeof text, "%.17g", entry_value<double>(entry));
      return text;
    case SQL_C_FLOAT:
      snprintf(text, sizeof text, "%.9g", static_cast<double>(entry_value<float>(entry)));
      return text;
    case SQL_C_DATE: {
      auto d = entry_value<DATE_STRUCT>(entry);
      snprintf(text, sizeof text, "%04d-%02u-%02u", d.year, d.month, d.day);
      return text;
    }
    case SQL_C_TIME: {
      auto t = entry_value<TIME_STRUCT>(entry);
      snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      return text;
    }
    case SQL_C_TIMESTAMP: {
      auto s = entry_value<TIMESTAMP_STRUCT>(entry);
      // The separators differ from those of the date and time cases. For 5 March 2024, 14:07:09, a
      // date request gives "03:05:2024", a time request "14-07-09" and other requests "2024:03:05
      // 14-07-09". The fraction is not written.
      if (value_type == SQL_TYPE_DATE)
        snprintf(text, sizeof text, "%02u:%02u:%04d", s.month, s.day, s.year);
      else if (value_type == SQL_TYPE_TIME)
        snprintf(text, sizeof text, "%02u-%02u-%02u", s.hour, s.minute, s.second);
      else
        snprintf(text, sizeof text, "%04d:%02u:%02u %02u-%02u-%02u", s.year, s.month, s.day, s.hour,
                 s.minute, s.second);
      return text;
    }
    default: return entry_text(entry);
  }
}

int16_t put_value(StatementRecord *statement, int32_t *length, char *out, std::string_view text,
                  bool raw) {
  // Raw values go out by their byte count and others as text; both writers report whether the
  // value was cut, which becomes a warning and not a failure.
  bool cut =
      raw ? put_out_bytes(length, out,
                          std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()))
          : put_out_text(length, out, text);
  if (!cut) return SQL_SUCCESS;
  record_warning(statement->session, "String data, right truncated", "01004", 0);
  return SQL_SUCCESS_WITH_INFO;
}

// The bound parameter an out-parameter getter reads; the statement's not_null tells whether
// it holds a value. Null when there is none, with the call's result in *refused and the
// getter's out length, where it has one, set to 0.
ParameterEntry *out_entry(int32_t hStmt, int16_t number, int32_t *out_length,
                          StatementRecord **statement_out, int16_t *refused) {
  StatementRecord *statement = param_statement(hStmt);
  ParameterEntry *entry = statement ? bound_entry(statement, number) : nullptr;
  if (!entry) {
    if (out_length) *out_length = 0;
    *refused = statement ? SQL_ERROR : SQL_INVALID_HANDLE;
    return nullptr;
  }
  // Set before the value is read, so a getter that returns an empty text or 0 for NULL has already
  // left the distinction in the statement.
  statement->not_null = entry->indicator == SQL_NULL_DATA ? 0 : 1;
  *statement_out = statement;
  return entry;
}

}  // namespace

int16_t jdbc_getOutParameter(int32_t hStmt, int16_t ParameterNumber, int16_t ValueType,
                             int16_t DecimalDigits, int32_t *parameterValue_length,
                             char *parameterValue) {
  (void)ValueType;
  (void)DecimalDigits;
  StatementRecord *statement = nullptr;
  int16_t refused = SQL_SUCCESS;
  ParameterEntry *entry =
      out_entry(hStmt, ParameterNumber, parameterValue_length, &statement, &refused);
  if (!entry) return refused;
  // Binary goes out raw because the text path would stop at the first zero byte.
  if (entry->c_type == SQL_C_BINARY) {
    std::span<const uint8_t> bytes = entry_bytes(*entry);
    return put_value(statement, parameterValue_length, parameterValue,
                     std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                     true);
  }
  return put_value(statement, parameterValue_length, parameterValue, entry_text(*entry), false);
}

int16_t jdbc_getOutParameterAsString(int32_t hStmt, int16_t ParameterNumber, int16_t ValueType,
                                     int16_t DecimalDigits, int32_t *parameterValue_length,
                                     char *parameterValue) {
  (void)DecimalDigits;
  StatementRecord *statement = nullptr;
  int16_t refused = SQL_SUCCESS;
  ParameterEntry *entry =
      out_entry(hStmt, ParameterNumber, parameterValue_length, &statement, &refused);
  if (!entry) return refused;
  return put_value(statement, parameterValue_length, parameterValue, formatted(*entry, ValueType),
                   false);
}

// Stores 0 in IntValue before looking up the handle, so a refused call and a NULL both leave a
// defined result.
int16_t jdbc_getOutParameterInt(int32_t hStmt, int16_t ParameterNumber, int32_t *IntValue) {
  *IntValue = 0;
  StatementRecord *statement = nullptr;
  int16_t refused = SQL_SUCCESS;
  ParameterEntry *entry = out_entry(hStmt, ParameterNumber, nullptr, &statement, &refused);
  if (!entry) return refused;
  if (entry->indicator == SQL_NULL_DATA) return SQL_SUCCESS;
  switch (entry->c_type) {
    case SQL_C_LONG: *IntValue = entry_value<int32_t>(*entry); break;
    case SQL_C_SHORT: *IntValue = entry_value<int16_t>(*entry); break;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: *IntValue = entry_value<int8_t>(*entry); break;
    // The clamp comes before the cast because converting an out-of-range double to int32_t is
    // undefined. 3e9 becomes 2147483647, while -7.9 loses its fraction and becomes -7.
    case SQL_C_DOUBLE:
      *IntValue = static_cast<int32_t>(
          std::clamp(entry_value<double>(*entry), -2147483648.0, 2147483647.0));
      break;
    case SQL_C_FLOAT:
      *IntValue = static_cast<int32_t>(
          std::clamp(static_cast<double>(entry_value<float>(*entry)), -2147483648.0, 2147483647.0));
      break;
    // Reads the leading decimal number of the text: "12abc" gives 12 and text without digits gives
    // 0. strtoll saturates on overflow, and the clamp then brings the result into the 32-bit
    // range.
    default: {
      std::string text = entry_text(*entry);
      errno = 0;
      long long value = strtoll(text.c_str(), nullptr, 10);
      *IntValue = static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
      break;
    }
  }
  return SQL_SUCCESS;
}
