// support/valuetext.cpp — SQL text forms of values: literals, the caller-framed form of dates and
// binary data, and interval literals.
//
// Every form is written through one bounded writer that cuts at the caller's capacity and keeps
// the text terminated, so no value (a long string, a binary buffer) can write past the end.
// Doubles print in the shortest form that reads back to the same double, binary data with two
// hex digits a byte, so printing and reading a literal back loses nothing.
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sqlvalue_internal.h"
#include "zo_sqlvalue.h"

namespace zo_values {

// Returns true when text was lost. The terminator needs a place of its own, so capacity 4 holds
// "abc" but cuts "abcd" to "abc". With no buffer, any non-empty text counts as cut. memmove allows
// text to overlap buffer.
bool copy_cut(char *buffer, size_t capacity, const char *text, size_t len) {
  if (capacity == 0 || !buffer) return len > 0;
  bool cut = len >= capacity;
  size_t n = cut ? capacity - 1 : len;
  std::memmove(buffer, text, n);
  buffer[n] = '\0';
  return cut;
}

// A null buffer is turned into capacity 0, so text_put has only the capacity to test. The
// terminator goes in at once, so a form that prints nothing still leaves a valid empty string.
void text_begin(TextOut *out, char *buffer, size_t capacity) {
  out->buffer = buffer;
  out->capacity = buffer ? capacity : 0;
  out->used = 0;
  out->cut = false;
  if (out->capacity) buffer[0] = '\0';
}

// Keeps used at capacity - 1 or less, which is why room cannot wrap below zero. With capacity 8
// and used 5, room is 2: putting "abc" adds "ab" and sets cut. The buffer is then full, so later
// pieces add nothing and the result stays a prefix of the full text.
void text_put(TextOut *out, const char *text, size_t len) {
  if (out->capacity == 0) {
    out->cut = out->cut || len > 0;
    return;
  }
  size_t room = out->capacity - 1 - out->used;
  size_t n = len < room ? len : room;
  std::memcpy(out->buffer + out->used, text, n);
  out->used += n;
  out->buffer[out->used] = '\0';
  if (n < len) out->cut = true;
}

void text_puts(TextOut *out, const char *text) {
  if (text) text_put(out, text, std::strlen(text));
}

// Meant for short pieces such as numbers and dates: the text is built in piece first, so one call
// delivers 255 characters at most. Text of unknown length has to go through text_puts or text_put.
void text_printf(TextOut *out, const char *format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would have had, not what it stored, so n is held
  // to what piece contains before it is used as a length.
  text_put(out, piece,
           static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
}

}  // namespace zo_values

namespace {

using zo_values::text_printf;
using zo_values::text_put;
using zo_values::text_puts;
using zo_values::TextOut;

// A null pointer counts as SQL NULL too, so callers that test this first may read the value
// afterwards.
bool is_null(const sql_value *v) { return !v || v->null_flag == ZO_VALUE_NULL; }

const char *or_empty(const char *text) { return text ? text : ""; }

// The shortest text that reads back to the same double, in plain notation unless the exponent
// form is shorter: 100, 0.1, 1.5e-10, 1e+300.
void put_double(TextOut *out, double d) {
  // The shortest form of a double takes 24 characters at most, as in -1.7976931348623157e+308, so
  // 64 is ample. to_chars writes no terminator; the length comes from r.ptr.
  char text[64];
  std::to_chars_result r = std::to_chars(text, text + sizeof text, d);
  text_put(out, text, r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : 0);
}

// Prints the smaller of data_length and length, so neither count alone can carry the loop past the
// other. With data_length 3 and length 2, the bytes 0A 1F print as 0A1F. A negative count prints
// nothing.
void put_hex(TextOut *out, const sql_value *v) {
  if (!v->data.bytes) return;
  int32_t held = v->data_length < v->length ? v->data_length : v->length;
  for (int32_t i = 0; i < held; i++) text_printf(out, "%02X", v->data.bytes[i]);
}

// Gives the number of bytes put_hex would print, with negative counts brought up to 0.
// value_as_text_ex relies on the two agreeing when it picks the form for empty data, so change
// both together.
int32_t held_bytes(const sql_value *v) {
  if (!v->data.bytes) return 0;
  int32_t held = v->data_length < v->length ? v->data_length : v->length;
  return held > 0 ? held : 0;
}

// Doubles each quote inside the string and copies the text between quotes in whole runs. For it's,
// the quote at index 2 sends out it' and then a second quote, start moves to 3 and the tail s
// follows, giving 'it''s'. An empty string gives two quotes.
void put_quoted(TextOut *out, const sql_value *v) {
  size_t len = 0;
  const char *chars = zo_values::string_chars(v, &len);
  text_put(out, "'", 1);
  size_t start = 0;
  for (size_t i = 0; i < len; i++) {
    if (chars[i] != '\'') continue;
    text_put(out, chars + start, i + 1 - start);
    text_put(out, "'", 1);
    start = i + 1;
  }
  text_put(out, chars + start, len - start);
  text_put(out, "'", 1);
}

// Pads to nine digits before trimming, since leading zeros carry the scale: 1000000 becomes
// 001000000 and prints as .001, while 500000000 prints as .5. At least one digit is kept.
void put_fraction(TextOut *out, uint32_t fraction) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09u", fraction);
  size_t n = std::strlen(digits);
  while (n > 1 && digits[n - 1] == '0') n--;
  text_put(out, ".", 1);
  text_put(out, digits, n);
}

// One row per interval code: the leading and trailing field words and how many fields print.
struct IntervalForm {
  const char *lead;  // the leading field word
  const char *end;   // " TO ..." of a range type, or ""
  bool has_seconds;
};

// The rows stand in the order of the ODBC SQL_IS_ codes, which start at 1, so the code less one is
// the index: 10 picks DAY TO SECOND. Moving a row would mislabel intervals. Codes outside 1 to 13
// give null.
const IntervalForm *interval_form(int code) {
  static const IntervalForm forms[] = {
      {"YEAR", "", false},
      {"MONTH", "", false},
      {"DAY", "", false},
      {"HOUR", "", false},
      {"MINUTE", "", false},
      {"SECOND", "", true},
      {"YEAR", " TO MONTH", false},
      {"DAY", " TO HOUR", false},
      {"DAY", " TO MINUTE", false},
      {"DAY", " TO SECOND", true},
      {"HOUR", " TO MINUTE", false},
      {"HOUR", " TO SECOND", true},
      {"MINUTE", " TO SECOND", true},
  };
  return code >= 1 && code <= 13 ? &forms[code - 1] : nullptr;
}

void put_interval_fields(TextOut *out, const SQL_INTERVAL_STRUCT &iv) {
  // intval is a union, so only the half that fits interval_type holds real numbers, and the switch
  // prints from that half alone. The leading field is unpadded and later ones take two digits: 1
  // day and 2 hours print as 1 02.
  unsigned y = iv.intval.year_month.year, mo = iv.intval.year_month.month;
  unsigned d = iv.intval.day_second.day, h = iv.intval.day_second.hour;
  unsigned mi = iv.intval.day_second.minute, s = iv.intval.day_second.second;
  switch (iv.interval_type) {
    case SQL_IS_YEAR: text_printf(out, "%u", y); break;
    case SQL_IS_MONTH: text_printf(out, "%u", mo); break;
    case SQL_IS_DAY: text_printf(out, "%u", d); break;
    case SQL_IS_HOUR: text_printf(out, "%u", h); break;
    case SQL_IS_MINUTE: text_printf(out, "%u", mi); break;
    case SQL_IS_SECOND: text_printf(out, "%u", s); break;
    case SQL_IS_YEAR_TO_MONTH: text_printf(out, "%u-%02u", y, mo); break;
    case SQL_IS_DAY_TO_HOUR: text_printf(out, "%u %02u", d, h); break;
    case SQL_IS_DAY_TO_MINUTE: text_printf(out, "%u %02u:%02u", d, h, mi); break;
    case SQL_IS_DAY_TO_SECOND: text_printf(out, "%u %02u:%02u:%02u", d, h, mi, s); break;
    case SQL_IS_HOUR_TO_MINUTE: text_printf(out, "%u:%02u", h, mi); break;
    case SQL_IS_HOUR_TO_SECOND: text_printf(out, "%u:%02u:%02u", h, mi, s); break;
    case SQL_IS_MINUTE_TO_SECOND: text_printf(out, "%u:%02u", mi, s); break;
    default: break;
  }
}

// With the keyword, minus five days prints as INTERVAL -'5' DAY, the sign outside the quotes;
// without it, just -5. An unknown interval code writes nothing at all.
void put_interval(TextOut *out, const sql_value *v, bool keyword) {
  const SQL_INTERVAL_STRUCT &iv = v->data.interval;
  const IntervalForm *form = interval_form(iv.interval_type);
  if (!form) return;
  if (keyword) text_puts(out, "INTERVAL ");
  if (iv.interval_sign == SQL_TRUE) text_puts(out, "-");
  if (keyword) text_puts(out, "'");
  put_interval_fields(out, iv);
  if (form->has_seconds && iv.intval.day_second.fraction != 0)
    put_fraction(out, iv.intval.day_second.fraction);
  if (!keyword) return;
  text_printf(out, "' %s", form->lead);
  int lead = v->leading_precision, frac = v->fraction_precision;
  // A leading precision of 2 and a fraction precision of 6 are the SQL defaults, and 0 is treated
  // as not given; such values are left out. A DAY TO SECOND interval with leading precision 3 ends
  // in DAY(3) TO SECOND.
  bool default_lead = lead == 2 || lead == 0, default_frac = frac == 6 || frac == 0;
  // A plain SECOND interval takes both precisions in one pair, as in SECOND(3,4), so it leaves
  // before the range form below, which writes them after separate words.
  if (iv.interval_type == SQL_IS_SECOND) {
    if (!default_lead || !default_frac) text_printf(out, "(%d,%d)", lead, frac);
    return;
  }
  if (!default_lead) text_printf(out, "(%d)", lead);
  text_puts(out, form->end);
  if (form->has_seconds && !default_frac) text_printf(out, "(%d)", frac);
}

// Affixes are the caller's and may be long: they go in whole, never through the format.
void put_date(TextOut *out, const char *prefix, int y, int m, int d, const char *suffix) {
  text_puts(out, prefix);
  text_printf(out, "%04d-%02d-%02d", y, m, d);
  text_puts(out, suffix);
}

void put_time(TextOut *out, const char *prefix, int h, int m, int s, const char *suffix) {
  text_puts(out, prefix);
  text_printf(out, "%02d:%02d:%02d", h, m, s);
  text_puts(out, suffix);
}

void put_timestamp(TextOut *out, const char *prefix, const TIMESTAMP_STRUCT &t,
                   const char *suffix) {
  text_puts(out, prefix);
  text_printf(out, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
              t.second);
  // The fraction (billionths) is kept, without trailing zeros, so the text reads back whole.
  if (t.fraction != 0) {
    char digits[16];
    // The remainder keeps the number within nine digits, so the padding always gives the right
    // scale: 250000000 ends up as .25.
    snprintf(digits, sizeof digits, "%09u", static_cast<unsigned>(t.fraction % 1000000000u));
    size_t n = strlen(digits);
    while (n > 1 && digits[n - 1] == '0') digits[--n] = '\0';
    text_printf(out, ".%s", digits);
  }
  text_puts(out, suffix);
}

// Expects a value that is not null; both callers deal with NULL first. A type with no case here
// writes nothing, which leaves the text empty.
void put_literal(TextOut *out, const sql_value *v) {
  const sql_value_data &d = v->data;
  switch (v->type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT: text_printf(out, "%d", d.integer); break;
    case ZO_VALUE_DOUBLE: put_double(out, d.real); break;
    case ZO_VALUE_STRING: put_quoted(out, v); break;
    case ZO_VALUE_BINARY:
      text_puts(out, "X'");
      put_hex(out, v);
      text_puts(out, "'");
      break;
    case ZO_VALUE_DATE: put_date(out, "{d'", d.date.year, d.date.month, d.date.day, "'}"); break;
    case ZO_VALUE_TIME:
      put_time(out, "{t'", d.time.hour, d.time.minute, d.time.second, "'}");
      break;
    case ZO_VALUE_TIMESTAMP: put_timestamp(out, "{ts'", d.timestamp, "'}"); break;
    case ZO_VALUE_NUMERIC: {
      char text[1024];
      numeric_to_string(&d.numeric, text, sizeof text, nullptr);
      text_puts(out, text);
      break;
    }
    case ZO_VALUE_NULL_LITERAL: text_puts(out, " NULL "); break;
    case ZO_VALUE_BIGINT: {
      char text[ZO_BIGINT_TEXT_MAX];
      text_puts(out, bigint_to_string(d.big, text, sizeof text));
      break;
    }
    case ZO_VALUE_YEAR_MONTH:
    case ZO_VALUE_DAY_TIME:
      text_puts(out, "{");
      // The braces make this the ODBC escape form, for example {INTERVAL '5' DAY}.
      put_interval(out, v, true);
      text_puts(out, "}");
      break;
    default: break;
  }
}

}  // namespace

ZO_BEGIN_DECLS

const char *value_as_text(const sql_value *value, char *buffer, size_t capacity) {
  // NULL comes back as a constant and the buffer is not touched, so callers must use the returned
  // pointer rather than read their buffer.
  if (is_null(value)) return "NULL";
  TextOut out;
  zo_values::text_begin(&out, buffer, capacity);
  put_literal(&out, value);
  return buffer;
}

// Unlike value_as_text, this writes NULL into the buffer and returns the buffer in every case.
// Dates, times, timestamps and binary data get the caller's affixes, a null affix counting as
// empty; other types print as in put_literal.
char *value_as_text_ex(const sql_value *value, char *buffer, size_t capacity,
                       const char *date_prefix, const char *date_suffix, const char *time_prefix,
                       const char *time_suffix, const char *timestamp_prefix,
                       const char *timestamp_suffix, const char *binary_prefix,
                       const char *binary_suffix, int timestamp_flag) {
  TextOut out;
  zo_values::text_begin(&out, buffer, capacity);
  if (is_null(value)) {
    text_puts(&out, "NULL");
    return buffer;
  }
  const sql_value_data &d = value->data;
  switch (value->type) {
    case ZO_VALUE_DATE:
      put_date(&out, or_empty(date_prefix), d.date.year, d.date.month, d.date.day,
               or_empty(date_suffix));
      break;
    case ZO_VALUE_TIME:
      put_time(&out, or_empty(time_prefix), d.time.hour, d.time.minute, d.time.second,
               or_empty(time_suffix));
      break;
    case ZO_VALUE_TIMESTAMP: {
      const TIMESTAMP_STRUCT &t = d.timestamp;
      // With timestamp_flag set, a timestamp shrinks to the half that is not all zeros: 2024-05-01
      // 00:00:00 prints as a date with the date affixes, and all zeros print as NULL. Without the
      // flag the full form is used.
      bool no_date = t.year == 0 && t.month == 0 && t.day == 0;
      bool no_time = t.hour == 0 && t.minute == 0 && t.second == 0;
      if (timestamp_flag && no_date && no_time) text_puts(&out, "NULL");
      else if (timestamp_flag && no_time)
        put_date(&out, or_empty(date_prefix), t.year, t.month, t.day, or_empty(date_suffix));
      else if (timestamp_flag && no_date)
        put_time(&out, or_empty(time_prefix), t.hour, t.minute, t.second, or_empty(time_suffix));
      else put_timestamp(&out, or_empty(timestamp_prefix), t, or_empty(timestamp_suffix));
      break;
    }
    case ZO_VALUE_BINARY:
      // Empty binary data prints as two quotes without the caller's affixes.
      if (held_bytes(value) == 0) {
        text_puts(&out, "''");
        break;
      }
      text_puts(&out, or_empty(binary_prefix));
      put_hex(&out, value);
      text_puts(&out, or_empty(binary_suffix));
      break;
    default: put_literal(&out, value);
  }
  return buffer;
}

// Reads the interval member without looking at the value's type, so the caller must pass an
// interval. A null pointer leaves an empty string.
char *interval_as_text(const sql_value *value, char *buffer, size_t capacity, int with_keyword) {
  TextOut out;
  zo_values::text_begin(&out, buffer, capacity);
  if (value) put_interval(&out, value, with_keyword != 0);
  return buffer;
}

ZO_END_DECLS
