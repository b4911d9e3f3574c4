// support/sqlvalue_internal.h — helpers shared by the files of the SQL value library.
//
// Nothing here is exported: the library is built with hidden visibility and these names carry
// C++ linkage. The helpers are plain functions without objects that own resources, because an
// error anywhere below an operation may longjmp past their frames to the caller's recovery
// point.
#ifndef ZO_SQLVALUE_INTERNAL_H
#define ZO_SQLVALUE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "zo_sqlvalue.h"

namespace zo_values {

inline uint64_t big_bits(bigint b) {
  return static_cast<uint64_t>(static_cast<uint32_t>(b.high)) << 32 | b.low;
}
inline int64_t big_value(bigint b) { return static_cast<int64_t>(big_bits(b)); }
inline bigint make_big(uint64_t bits) {
  bigint b;
  b.low = static_cast<uint32_t>(bits);
  b.high = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
  return b;
}
inline bigint make_big_signed(int64_t v) { return make_big(static_cast<uint64_t>(v)); }

// Copies `text` (len bytes) into buffer of `capacity`, cut and terminated; returns true when
// it was cut. A capacity of 0 writes nothing.
bool copy_cut(char *buffer, size_t capacity, const char *text, size_t len);

// A bounded text writer: appends stop at the capacity, the text stays terminated.
struct TextOut {
  char *buffer;
  size_t capacity;
  size_t used;
  bool cut;
};
void text_begin(TextOut *out, char *buffer, size_t capacity);
void text_put(TextOut *out, const char *text, size_t len);
void text_puts(TextOut *out, const char *text);
void text_printf(TextOut *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Sets the magnitude of `out` from an unsigned 64-bit value, least significant byte first.
void numeric_from_u64(SQL_NUMERIC_STRUCT *out, uint64_t magnitude);
bool numeric_magnitude_zero(const SQL_NUMERIC_STRUCT *number);

// double_to_numeric that rounds at a negative scale instead of answering 1.
int round_double_to_numeric(double number, SQL_NUMERIC_STRUCT *out, int precision, int scale);

// Reads a whole text (bounded by len, not necessarily terminated) as a number.
enum NumberKind { kNotNumber = 0, kInteger, kDecimal, kFloating };
struct ParsedNumber {
  NumberKind kind;
  int64_t integer;
  SQL_NUMERIC_STRUCT numeric;
  double real;
};
ParsedNumber parse_number_text(const char *text, size_t len);

// The characters of a string value and their count (within the length field).
const char *string_chars(const sql_value *value, size_t *len);

// Reads a stored form into a record that only views it (no room of its own, text not
// terminated); false for a malformed form.
bool dm_view(const void *in, sql_value *view);

// Signed total of an interval in its smallest unit: months, or billionths of a second.
__int128 interval_total(const SQL_INTERVAL_STRUCT *interval);

}  // namespace zo_values

#endif
