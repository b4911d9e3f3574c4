// support/valuecmp.cpp — the ordering of values and of their stored forms.
//
// The ordering is one total order, so that any sort of mixed values is well defined: values
// rank first by a fixed order of type families (no value, numbers, character strings, binary
// data, dates and times, intervals, anything else), then within their family. Numbers of any
// type order by their exact value (a double against an exact number is compared digit for digit,
// never through a rounding conversion), with NaN after every other number; strings compare
// space-padded, binary data zero-padded; dates and timestamps field by field, times of day after
// them; intervals year-month before day-time, then by their signed total. A string never reads
// as a number or a date here: '10' against 9 is a question of families, not of digits, since a
// string that ordered by its digits among numbers and by its characters among strings would
// make the order cycle (9 < '10' < '2001-02-01' < 9).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sqlvalue_internal.h"
#include "zo_sqlvalue.h"

namespace {

// Type families in the order they rank.
enum Family { kNoValue, kNumber, kString, kBinary, kDateTime, kInterval, kOther };

bool is_null(const sql_value *v) { return !v || v->null_flag == ZO_VALUE_NULL; }

Family family_of(const sql_value *v) {
  if (is_null(v)) return kNoValue;
  switch (v->type) {
    case ZO_VALUE_EMPTY:
    case ZO_VALUE_NULL_LITERAL: return kNoValue;
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT:
    case ZO_VALUE_BIGINT:
    case ZO_VALUE_DOUBLE:
    case ZO_VALUE_NUMERIC: return kNumber;
    case ZO_VALUE_STRING: return kString;
    case ZO_VALUE_BINARY: return kBinary;
    case ZO_VALUE_DATE:
    case ZO_VALUE_TIME:
    case ZO_VALUE_TIMESTAMP: return kDateTime;
    case ZO_VALUE_YEAR_MONTH:
    case ZO_VALUE_DAY_TIME: return kInterval;
    default: return kOther;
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

// Two doubles; NaN equals NaN and follows every other number.
int compare_reals(double a, double b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : na ? 1 : -1;
  return order(a, b);
}

// Every digit of a finite double's magnitude: a double is a binary fraction, whose decimal
// expansion ends within 1074 places.
constexpr int kDoublePlaces = 1074;
constexpr size_t kDoubleText = 309 + 2 + kDoublePlaces + 8;

// A double against an exact number (integer, bit, bigint or numeric), exactly.
int compare_real_with_exact(double d, const sql_value *x) {
  if (std::isnan(d)) return 1;
  if (std::isinf(d)) return d > 0 ? 1 : -1;
  if (x->type != ZO_VALUE_NUMERIC) {
    int64_t v = zo_values::big_value(get_bigint_from_value(x));
    if (d >= 0x1p63) return 1;
    if (d < -0x1p63) return -1;
    // Both the whole part and the rest of a double are doubles themselves: no rounding here.
    auto whole = static_cast<int64_t>(d);
    if (whole != v) return whole < v ? -1 : 1;
    double rest = d - static_cast<double>(whole);
    return rest > 0 ? 1 : rest < 0 ? -1 : 0;
  }
  const SQL_NUMERIC_STRUCT &n = x->data.numeric;
  int sign_n = numeric_is_zero(&n) ? (n.sign == 0 ? -1 : 1) : 0;
  int sign_d = d > 0 ? 1 : d < 0 ? -1 : 0;
  if (sign_d != sign_n) return sign_d < sign_n ? -1 : 1;
  if (sign_d == 0) return 0;
  char digits_d[kDoubleText], digits_n[256];
  std::snprintf(digits_d, sizeof digits_d, "%.*f", kDoublePlaces, std::fabs(d));
  numeric_to_string(&n, digits_n, sizeof digits_n, nullptr);
  int c = numeric_string_compare(digits_d, digits_n[0] == '-' ? digits_n + 1 : digits_n);
  return sign_d > 0 ? c : -c;
}

int compare_numbers(const sql_value *a, const sql_value *b) {
  bool ra = a->type == ZO_VALUE_DOUBLE, rb = b->type == ZO_VALUE_DOUBLE;
  if (ra && rb) return compare_reals(a->data.real, b->data.real);
  if (ra) return compare_real_with_exact(a->data.real, b);
  if (rb) return -compare_real_with_exact(b->data.real, a);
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

}  // namespace

ZO_BEGIN_DECLS

int compare_values(const sql_value *a, const sql_value *b) {
  Family fa = family_of(a), fb = family_of(b);
  if (fa != fb) return order(fa, fb);
  switch (fa) {
    case kNoValue: return 0;
    case kNumber: return compare_numbers(a, b);
    case kString: {
      size_t la = 0, lb = 0;
      const char *x = zo_values::string_chars(a, &la), *y = zo_values::string_chars(b, &lb);
      return compare_padded(reinterpret_cast<const unsigned char *>(x), la,
                            reinterpret_cast<const unsigned char *>(y), lb, ' ');
    }
    case kBinary:
      return compare_padded(a->data.bytes, binary_held(a), b->data.bytes, binary_held(b), 0);
    case kDateTime: return compare_date_times(a, b);
    case kInterval: return compare_intervals(a, b);
    default: return order(a->type, b->type);
  }
}

int compare_dm(const void *a, const void *b) {
  sql_value x, y;
  bool ok_a = zo_values::dm_view(a, &x), ok_b = zo_values::dm_view(b, &y);
  // A malformed stored form sorts after every well-formed one.
  if (!ok_a || !ok_b) return ok_a == ok_b ? 0 : ok_a ? -1 : 1;
  return compare_values(&x, &y);
}

ZO_END_DECLS
