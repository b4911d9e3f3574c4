// support/valuecmp.cpp — the ordering of values and of their stored forms.
//
// The ordering is one total order: NULL first; numbers of any type by value, meeting in the
// wider type (double if either is one, else exact numeric if either is one, else 64-bit
// integer); strings space-padded, binary data zero-padded; dates and timestamps field by field;
// intervals by their signed total. A string against a value of another kind is read as that
// kind where it can be and otherwise compared as text with the other's bare text, the same way
// whichever side it is on, so compare(a, b) is always -compare(b, a).
#include <cstdio>
#include <cstring>

#include "sqlvalue_internal.h"
#include "zo_sqlvalue.h"

namespace {

enum Kind { kNumber, kString, kBinary, kDateTime, kInterval, kOther };

bool is_null(const sql_value *v) { return !v || v->null_flag == ZO_VALUE_NULL; }

Kind kind_of(int32_t type) {
  switch (type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT:
    case ZO_VALUE_BIGINT:
    case ZO_VALUE_DOUBLE:
    case ZO_VALUE_NUMERIC:
      return kNumber;
    case ZO_VALUE_STRING:
      return kString;
    case ZO_VALUE_BINARY:
      return kBinary;
    case ZO_VALUE_DATE:
    case ZO_VALUE_TIME:
    case ZO_VALUE_TIMESTAMP:
      return kDateTime;
    case ZO_VALUE_YEAR_MONTH:
    case ZO_VALUE_DAY_TIME:
      return kInterval;
    default:
      return kOther;
  }
}

template <typename T>
int order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Compares two byte runs, the shorter padded with `pad` to the longer.
int compare_padded(const unsigned char *a, size_t la, const unsigned char *b, size_t lb,
                   unsigned char pad) {
  size_t common = la < lb ? la : lb;
  if (common) {
    int c = std::memcmp(a, b, common);
    if (c) return c < 0 ? -1 : 1;
  }
  const unsigned char *tail = la > lb ? a + common : b + common;
  size_t rest = (la > lb ? la : lb) - common;
  for (size_t i = 0; i < rest; i++) {
    if (tail[i] == pad) continue;
    int c = tail[i] > pad ? 1 : -1;
    return la > lb ? c : -c;
  }
  return 0;
}

size_t binary_held(const sql_value *v) {
  if (!v->data.bytes) return 0;
  int32_t held = v->data_length < v->length ? v->data_length : v->length;
  return held > 0 ? static_cast<size_t>(held) : 0;
}

SQL_NUMERIC_STRUCT numeric_of(const sql_value *v) {
  SQL_NUMERIC_STRUCT n;
  if (v->type == ZO_VALUE_NUMERIC) return v->data.numeric;
  bigint_to_numeric(get_bigint_from_value(v), &n, 20, 0);
  return n;
}

int compare_numbers(const sql_value *a, const sql_value *b) {
  if (a->type == ZO_VALUE_DOUBLE || b->type == ZO_VALUE_DOUBLE)
    return order(get_double_from_value(a), get_double_from_value(b));
  if (a->type == ZO_VALUE_NUMERIC || b->type == ZO_VALUE_NUMERIC) {
    SQL_NUMERIC_STRUCT x = numeric_of(a), y = numeric_of(b);
    return numeric_compare(&x, &y);
  }
  return bigintcmp(get_bigint_from_value(a), get_bigint_from_value(b));
}

// A date or time as a timestamp; time values keep a zero date.
TIMESTAMP_STRUCT as_timestamp(const sql_value *v) {
  TIMESTAMP_STRUCT t = {};
  if (v->type == ZO_VALUE_TIMESTAMP) return v->data.timestamp;
  if (v->type == ZO_VALUE_DATE) {
    t.year = v->data.date.year;
    t.month = v->data.date.month;
    t.day = v->data.date.day;
  }
  return t;
}

int compare_timestamps(const TIMESTAMP_STRUCT &a, const TIMESTAMP_STRUCT &b) {
  if (int c = order(a.year, b.year)) return c;
  if (int c = order(a.month, b.month)) return c;
  if (int c = order(a.day, b.day)) return c;
  if (int c = order(a.hour, b.hour)) return c;
  if (int c = order(a.minute, b.minute)) return c;
  if (int c = order(a.second, b.second)) return c;
  return order(a.fraction, b.fraction);
}

int compare_date_times(const sql_value *a, const sql_value *b) {
  bool ta = a->type == ZO_VALUE_TIME, tb = b->type == ZO_VALUE_TIME;
  if (ta && tb) {
    const TIME_STRUCT &x = a->data.time, &y = b->data.time;
    if (int c = order(x.hour, y.hour)) return c;
    if (int c = order(x.minute, y.minute)) return c;
    return order(x.second, y.second);
  }
  // A time of day has no place among dates: times sort after dates and timestamps.
  if (ta != tb) return ta ? 1 : -1;
  return compare_timestamps(as_timestamp(a), as_timestamp(b));
}

int compare_intervals(const sql_value *a, const sql_value *b) {
  if (a->type != b->type) return order(a->type, b->type);
  return order(zo_values::interval_total(&a->data.interval),
               zo_values::interval_total(&b->data.interval));
}

// Reads a date, time or timestamp text into `out`; false when it is none of them.
bool parse_date_time(const char *chars, size_t len, sql_value *out) {
  char text[64];
  if (len >= sizeof text) return false;
  std::memcpy(text, chars, len);
  text[len] = '\0';
  int y, mo, d, h, mi, s, n = -1;
  unsigned f = 0;
  std::memset(out, 0, sizeof *out);
  out->node_tag = ZO_NODE_VALUE;
  if (std::sscanf(text, " %d-%d-%d %d:%d:%d.%9u %n", &y, &mo, &d, &h, &mi, &s, &f, &n) >= 7 &&
      n == static_cast<int>(len)) {
  } else if (n = -1, f = 0,
             std::sscanf(text, " %d-%d-%d %d:%d:%d %n", &y, &mo, &d, &h, &mi, &s, &n) >= 6 &&
                 n == static_cast<int>(len)) {
  } else if (n = -1, std::sscanf(text, " %d-%d-%d %n", &y, &mo, &d, &n) >= 3 &&
                         n == static_cast<int>(len)) {
    out->type = ZO_VALUE_DATE;
    out->data.date.year = static_cast<SQLSMALLINT>(y);
    out->data.date.month = static_cast<SQLUSMALLINT>(mo);
    out->data.date.day = static_cast<SQLUSMALLINT>(d);
    return true;
  } else if (n = -1, std::sscanf(text, " %d:%d:%d %n", &h, &mi, &s, &n) >= 3 &&
                         n == static_cast<int>(len)) {
    out->type = ZO_VALUE_TIME;
    out->data.time.hour = static_cast<SQLUSMALLINT>(h);
    out->data.time.minute = static_cast<SQLUSMALLINT>(mi);
    out->data.time.second = static_cast<SQLUSMALLINT>(s);
    return true;
  } else {
    return false;
  }
  out->type = ZO_VALUE_TIMESTAMP;
  TIMESTAMP_STRUCT &t = out->data.timestamp;
  t.year = static_cast<SQLSMALLINT>(y);
  t.month = static_cast<SQLUSMALLINT>(mo);
  t.day = static_cast<SQLUSMALLINT>(d);
  t.hour = static_cast<SQLUSMALLINT>(h);
  t.minute = static_cast<SQLUSMALLINT>(mi);
  t.second = static_cast<SQLUSMALLINT>(s);
  t.fraction = f;
  return true;
}

// Reads a number text into `out` as a bigint, numeric or double value.
bool parse_number(const char *chars, size_t len, sql_value *out) {
  zo_values::ParsedNumber parsed = zo_values::parse_number_text(chars, len);
  std::memset(out, 0, sizeof *out);
  out->node_tag = ZO_NODE_VALUE;
  switch (parsed.kind) {
    case zo_values::kInteger:
      out->type = ZO_VALUE_BIGINT;
      out->data.big = zo_values::make_big_signed(parsed.integer);
      return true;
    case zo_values::kDecimal:
      out->type = ZO_VALUE_NUMERIC;
      out->data.numeric = parsed.numeric;
      return true;
    case zo_values::kFloating:
      out->type = ZO_VALUE_DOUBLE;
      out->data.real = parsed.real;
      return true;
    default:
      return false;
  }
}

// A string against a value of another kind; the string is the left side.
int compare_string_with(const sql_value *s, const sql_value *other) {
  size_t len = 0;
  const char *chars = zo_values::string_chars(s, &len);
  sql_value read;
  Kind k = kind_of(other->type);
  if (k == kNumber && parse_number(chars, len, &read)) return compare_numbers(&read, other);
  if (k == kDateTime && parse_date_time(chars, len, &read)) return compare_date_times(&read, other);
  char text[1024];
  if (k == kInterval)
    interval_as_text(other, text, sizeof text, 0);
  else
    value_as_text_ex(other, text, sizeof text, "", "", "", "", "", "", "", "", 0);
  return compare_padded(reinterpret_cast<const unsigned char *>(chars), len,
                        reinterpret_cast<const unsigned char *>(text), std::strlen(text), ' ');
}

}  // namespace

ZO_BEGIN_DECLS

int compare_values(const sql_value *a, const sql_value *b) {
  bool an = is_null(a), bn = is_null(b);
  if (an || bn) return an && bn ? 0 : an ? -1 : 1;
  auto anything = [](int32_t t) { return t == ZO_VALUE_EMPTY || t == ZO_VALUE_NULL_LITERAL; };
  if (anything(a->type) || anything(b->type)) return 0;
  Kind ka = kind_of(a->type), kb = kind_of(b->type);
  if (ka == kb) {
    switch (ka) {
      case kNumber:
        return compare_numbers(a, b);
      case kString: {
        size_t la = 0, lb = 0;
        const char *x = zo_values::string_chars(a, &la), *y = zo_values::string_chars(b, &lb);
        return compare_padded(reinterpret_cast<const unsigned char *>(x), la,
                              reinterpret_cast<const unsigned char *>(y), lb, ' ');
      }
      case kBinary:
        return compare_padded(a->data.bytes, binary_held(a), b->data.bytes, binary_held(b), 0);
      case kDateTime:
        return compare_date_times(a, b);
      case kInterval:
        return compare_intervals(a, b);
      default:
        return order(a->type, b->type);
    }
  }
  if (ka == kString) return compare_string_with(a, b);
  if (kb == kString) return -compare_string_with(b, a);
  return order(a->type, b->type);
}

int compare_dm(const void *a, const void *b) {
  sql_value x, y;
  bool ok_a = zo_values::dm_view(a, &x), ok_b = zo_values::dm_view(b, &y);
  // A malformed stored form sorts after every well-formed one.
  if (!ok_a || !ok_b) return ok_a == ok_b ? 0 : ok_a ? -1 : 1;
  return compare_values(&x, &y);
}

ZO_END_DECLS
