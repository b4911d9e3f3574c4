// support/evalint.cpp — interval arithmetic: totals and fields of intervals, sums and
// differences, intervals added to dates and times, and the ordering of intervals.
//
// An interval's amount is one signed number: months for the year-month codes, billionths of a
// second for the day-time codes, so the sign of minus half a second is never lost and a
// fraction borrows from the seconds. Sums are formed in 128 bits and refused when the leading
// field outgrows its precision, so nothing wraps. A year-month interval never meets a day-time
// interval: months and seconds have no common unit.
#include <cstdint>

#include "sqlvalue_internal.h"
#include "zo_functions.h"
#include "zo_interval.h"

namespace {

using i128 = __int128;
// Typed as 128 bits so that products with it are formed in that width; a 64-bit count of seconds
// times a billion would not fit in 64 bits.
constexpr i128 kBillion = 1000000000;

enum Kind { kNoKind = 0, kYearMonth, kDayTime };

// Fields of a code: year 0, month 1 for the year-month codes; day 0, hour 1, minute 2,
// second 3 for the day-time codes.
struct CodeShape {
  // When this is kNoKind, `lead` and `trail` are mere fillers and must not be used to choose a
  // unit or a field.
  Kind kind;
  int lead;
  int trail;
};

CodeShape shape_of(int32_t code) {
  switch (code) {
    case SQL_IS_YEAR: return {kYearMonth, 0, 0};
    case SQL_IS_MONTH: return {kYearMonth, 1, 1};
    case SQL_IS_YEAR_TO_MONTH: return {kYearMonth, 0, 1};
    case SQL_IS_DAY: return {kDayTime, 0, 0};
    case SQL_IS_HOUR: return {kDayTime, 1, 1};
    case SQL_IS_MINUTE: return {kDayTime, 2, 2};
    case SQL_IS_SECOND: return {kDayTime, 3, 3};
    case SQL_IS_DAY_TO_HOUR: return {kDayTime, 0, 1};
    case SQL_IS_DAY_TO_MINUTE: return {kDayTime, 0, 2};
    case SQL_IS_DAY_TO_SECOND: return {kDayTime, 0, 3};
    case SQL_IS_HOUR_TO_MINUTE: return {kDayTime, 1, 2};
    case SQL_IS_HOUR_TO_SECOND: return {kDayTime, 1, 3};
    case SQL_IS_MINUTE_TO_SECOND: return {kDayTime, 2, 3};
    default: return {kNoKind, 0, 0};
  }
}

// The day-time code that runs from field `lead` to field `trail`.
int32_t day_time_code(int lead, int trail) {
  // The zeros stand where the last field would come before the first. promote_type passes the
  // smaller lead and the larger trail, so it does not reach them.
  static const int32_t codes[4][4] = {
      {SQL_IS_DAY, SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_SECOND},
      {0, SQL_IS_HOUR, SQL_IS_HOUR_TO_MINUTE, SQL_IS_HOUR_TO_SECOND},
      {0, 0, SQL_IS_MINUTE, SQL_IS_MINUTE_TO_SECOND},
      {0, 0, 0, SQL_IS_SECOND}};
  return codes[lead][trail];
}

const int64_t kYearMonthUnits[2] = {12, 1};
// In seconds, while the year-month units above are in months; day-time amounts are divided by
// kBillion before these units apply.
const int64_t kDayTimeUnits[4] = {86400, 3600, 60, 1};

int64_t unit_of(const CodeShape &s, int field) {
  return s.kind == kYearMonth ? kYearMonthUnits[field] : kDayTimeUnits[field];
}

// Returns a pointer into `iv`, used both to read and to write. The fraction of a second has no
// slot here and is handled apart.
uint32_t *field_slot(SQL_INTERVAL_STRUCT *iv, Kind kind, int field) {
  if (kind == kYearMonth)
    return field == 0 ? &iv->intval.year_month.year : &iv->intval.year_month.month;
  uint32_t *slots[4] = {&iv->intval.day_second.day, &iv->intval.day_second.hour,
                        &iv->intval.day_second.minute, &iv->intval.day_second.second};
  return slots[field];
}

// Signed amount of an interval: months, or billionths of a second.
i128 amount_of(const sql_value *v) { return zo_values::interval_total(&v->data.interval); }

// Spreads a signed amount (months, or billionths) over the fields of `iv`'s code.
bool spread(i128 amount, SQL_INTERVAL_STRUCT *iv) {
  CodeShape s = shape_of(iv->interval_type);
  if (s.kind == kNoKind) return false;
  bool negative = amount < 0;
  // Works on the magnitude and keeps the sign aside, so no field has to hold a negative remainder.
  // In 128 bits even the lowest 64-bit value can be negated.
  i128 n = negative ? -amount : amount;
  i128 t = s.kind == kDayTime ? n / kBillion : n;
  i128 fraction = s.kind == kDayTime ? n % kBillion : 0;
  uint32_t fields[4] = {0, 0, 0, 0};
  for (int f = s.lead; f <= s.trail; ++f) {
    // The leading field takes the whole total and each later one what the field before it leaves.
    // For 5400 seconds as hour to minute: 5400 / 3600 = 1, then (5400 % 3600) / 60 = 30. What is
    // smaller than the last field is dropped, so 90 seconds as minutes gives 1.
    i128 value = f == s.lead ? t / unit_of(s, f) : (t % unit_of(s, f - 1)) / unit_of(s, f);
    // Only the leading field can grow this large, as the later ones are remainders.
    if (value > UINT32_MAX) return false;
    fields[f] = static_cast<uint32_t>(value);
  }
  // Built apart and assigned at the end, so `iv` is unchanged when a field does not fit; fields
  // outside the code stay zero.
  SQL_INTERVAL_STRUCT out{};
  out.interval_type = iv->interval_type;
  out.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  for (int f = s.lead; f <= s.trail; ++f) *field_slot(&out, s.kind, f) = fields[f];
  if (s.trail == 3 && s.kind == kDayTime)
    out.intval.day_second.fraction = static_cast<uint32_t>(fraction);
  *iv = out;
  return true;
}

// Zero or a negative precision counts as 2 digits. Ten is enough for any field, because the
// largest 32-bit value has ten digits.
int32_t leading_limit(int32_t precision) {
  if (precision <= 0) return 2;
  return precision > 10 ? 10 : precision;
}

// Call it after spread has succeeded, which rules out unknown codes. Precision 2 gives a limit of
// 100, so a leading field of 99 passes and 100 does not.
bool fits_precision(const SQL_INTERVAL_STRUCT *iv, int32_t precision) {
  CodeShape s = shape_of(iv->interval_type);
  // field_slot needs an interval it may write to, so the constant one is copied.
  SQL_INTERVAL_STRUCT copy = *iv;
  uint64_t lead = *field_slot(&copy, s.kind, s.lead);
  uint64_t limit = 1;
  for (int32_t i = 0; i < leading_limit(precision); ++i) limit *= 10;
  return lead < limit;
}

// States beginning with "2", such as 22015, are reported under the ISO origin and others, such as
// HY000, under ODBC. The result becomes null even when there is no environment to raise the error
// in.
int fail(eval_env *env, sql_value *result, const char *state, const char *text) {
  if (env) {
    const char *origin = state[0] == '2' ? "ISO 9075" : "ODBC3.0";
    eval_raise(env, origin, state, text);
  }
  result->null_flag = ZO_VALUE_NULL;
  return -1;
}

bool is_interval(const sql_value *v) {
  return v->type == ZO_VALUE_YEAR_MONTH || v->type == ZO_VALUE_DAY_TIME;
}

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

// result = a +/- b for two intervals of one kind.
int combine_intervals(const sql_value *a, const sql_value *b, sql_value *result, eval_env *env,
                      int sign) {
  if (a->type != b->type)
    return fail(env, result, "HY000", "A year-month interval cannot meet a day-time interval");
  // The result's code covers the fields of both operands: day with hour to minute gives day to
  // minute.
  int32_t code = promote_type(a->data.interval.interval_type, b->data.interval.interval_type);
  if (code == 0) return fail(env, result, "HY000", "Unknown interval type");
  SQL_INTERVAL_STRUCT iv{};
  iv.interval_type = static_cast<SQLINTERVAL>(code);
  int32_t precision = larger(a->leading_precision, b->leading_precision);
  // spread has to run first, since it fills the fields fits_precision reads. At precision 2, 99
  // days plus 1 day spreads without trouble but fails the second test with 22015.
  if (!spread(amount_of(a) + sign * amount_of(b), &iv) || !fits_precision(&iv, precision))
    return fail(env, result, "22015", "Interval field overflow");
  result->type = a->type;
  result->null_flag = 0;
  result->leading_precision = precision;
  if (a->type == ZO_VALUE_DAY_TIME)
    result->fraction_precision = larger(a->fraction_precision, b->fraction_precision);
  result->data.interval = iv;
  return 0;
}

// result = a date, time or timestamp moved by +/- the interval b.
int move_by_interval(const sql_value *a, const sql_value *b, sql_value *result, eval_env *env,
                     int sign) {
  i128 amount = sign * amount_of(b);
  int rc;
  if (b->type == ZO_VALUE_YEAR_MONTH) {
    rc = timestamp_add(result, a, static_cast<int64_t>(amount), 0, 0);
  } else {
    // Division and remainder both round toward zero, so the two parts share a sign: minus 1.5
    // seconds goes in as -1 and -500000000.
    rc = timestamp_add(result, a, 0, static_cast<int64_t>(amount / kBillion),
                       static_cast<int64_t>(amount % kBillion));
  }
  if (rc != 0) return fail(env, result, "22008", "Datetime field overflow");
  return 0;
}

// result = the interval b +/- the number a in units of b's last field.
int number_with_interval(const sql_value *a, const sql_value *b, sql_value *result, eval_env *env,
                         int sign) {
  CodeShape s = shape_of(b->data.interval.interval_type);
  if (s.kind == kNoKind) return fail(env, result, "HY000", "Unknown interval type");
  // The last field sets the unit: with a day to hour interval the number 5 means 5 hours, 18000
  // seconds, which is then scaled to billionths.
  i128 unit = unit_of(s, s.trail);
  if (s.kind == kDayTime) unit *= kBillion;
  SQL_INTERVAL_STRUCT iv{};
  iv.interval_type = b->data.interval.interval_type;
  // The number is widened before the multiplication, so the product is formed in 128 bits.
  i128 amount = amount_of(b) + sign * (i128{get_int_from_value(a)} * unit);
  if (!spread(amount, &iv) || !fits_precision(&iv, b->leading_precision))
    return fail(env, result, "22015", "Interval field overflow");
  result->type = b->type;
  result->null_flag = 0;
  result->leading_precision = b->leading_precision;
  result->fraction_precision = b->fraction_precision;
  result->data.interval = iv;
  return 0;
}

}  // namespace

ZO_BEGIN_DECLS

int64_t get_base_value(const SQL_INTERVAL_STRUCT *interval, int64_t *fraction) {
  // Without a day-time code the amount is returned whole and the fraction is 0. For day-time codes
  // the seconds and the fraction carry the same sign, and `fraction` may be null if the caller
  // does not want it.
  CodeShape s = shape_of(interval->interval_type);
  i128 amount = zo_values::interval_total(interval);
  if (s.kind != kDayTime) {
    if (fraction) *fraction = 0;
    return static_cast<int64_t>(amount);
  }
  if (fraction) *fraction = static_cast<int64_t>(amount % kBillion);
  return static_cast<int64_t>(amount / kBillion);
}

// Gives months for YEAR (12) and MONTH (1) and seconds for the day-time fields, such as 86400 for
// DAY. A code that spans several fields has no single unit and gives 0, as does an unknown one.
int64_t get_multiplier(int32_t code) {
  CodeShape s = shape_of(code);
  if (s.kind == kNoKind || s.lead != s.trail) return 0;
  return unit_of(s, s.lead);
}

// The caller must set interval_type beforehand, as it decides how the total is read and spread.
// Total and fraction are added, so 2 and -500000000 make 1.5 seconds; year-month codes ignore the
// fraction. A failure leaves the interval as it was, and leading precision is not checked here.
int normalise_interval(int64_t total, int64_t fraction, SQL_INTERVAL_STRUCT *interval) {
  if (!interval) return -1;
  CodeShape s = shape_of(interval->interval_type);
  i128 amount = s.kind == kDayTime ? i128{total} * kBillion + fraction : i128{total};
  return spread(amount, interval) ? 0 : -1;
}

int32_t promote_type(int32_t a, int32_t b) {
  CodeShape sa = shape_of(a), sb = shape_of(b);
  if (sa.kind == kNoKind || sb.kind == kNoKind) return 0;
  switch (a) {
    case SQL_IS_YEAR: return b == SQL_IS_YEAR ? SQL_IS_YEAR : SQL_IS_YEAR_TO_MONTH;
    case SQL_IS_MONTH: return b == SQL_IS_MONTH ? SQL_IS_MONTH : SQL_IS_YEAR_TO_MONTH;
    case SQL_IS_YEAR_TO_MONTH: return SQL_IS_YEAR_TO_MONTH;
    case SQL_IS_DAY_TO_SECOND: return SQL_IS_DAY_TO_SECOND;
    default: break;
  }
  // The year-month codes have all returned above, so `a` is a day-time code here and a year-month
  // `b` has no common type with it.
  if (sb.kind != kDayTime) return 0;
  // Takes the earlier first field and the later last field: minute (2 to 2) with day to hour (0 to
  // 1) gives 0 to 2, day to minute.
  return day_time_code(sa.lead < sb.lead ? sa.lead : sb.lead,
                       sa.trail > sb.trail ? sa.trail : sb.trail);
}

int interval_operation(const sql_value *left, const sql_value *right, sql_value *result, void *,
                       int operation) {
  eval_env *env = eval_current_env();
  if (!result) return -1;
  if (operation != ZO_INTERVAL_ADD && operation != ZO_INTERVAL_SUBTRACT) return -1;
  if (!left || !right) return fail(env, result, "HY000", "Missing operand of interval arithmetic");
  // A null operand is no error: the call succeeds with a null result, typed after the interval
  // operand if there is one. This comes before the operand type checks, so a null never raises
  // their errors.
  if (left->null_flag == ZO_VALUE_NULL || right->null_flag == ZO_VALUE_NULL) {
    result->type = is_interval(left) ? left->type : is_interval(right) ? right->type : left->type;
    result->null_flag = ZO_VALUE_NULL;
    return 0;
  }
  int sign = operation == ZO_INTERVAL_ADD ? 1 : -1;
  // The interval has to stand on the right; the left operand then selects the routine, so a date
  // plus an interval is accepted and an interval plus a date is not.
  if (!is_interval(right))
    return fail(env, result, "HY000", "Operand of interval arithmetic is not an interval");
  switch (left->type) {
    case ZO_VALUE_YEAR_MONTH:
    case ZO_VALUE_DAY_TIME: return combine_intervals(left, right, result, env, sign);
    case ZO_VALUE_DATE:
    case ZO_VALUE_TIME:
    case ZO_VALUE_TIMESTAMP: return move_by_interval(left, right, result, env, sign);
    // Any other left type is read as a whole number through get_int_from_value.
    default: return number_with_interval(left, right, result, env, sign);
  }
}

// Year-month intervals sort before all others, which gives a fixed order where no common unit
// exists. Within a kind the totals decide, so 90 minutes equals 1 hour 30 minutes although the
// codes differ.
int interval_compare(const SQL_INTERVAL_STRUCT *a, const SQL_INTERVAL_STRUCT *b) {
  Kind ka = shape_of(a->interval_type).kind, kb = shape_of(b->interval_type).kind;
  bool ya = ka == kYearMonth, yb = kb == kYearMonth;
  if (ya != yb) return ya ? -1 : 1;
  i128 x = zo_values::interval_total(a), y = zo_values::interval_total(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A null pointer and a null value count alike: two of them are equal, and one sorts before any
// interval.
int compare_interval(const sql_value *a, const sql_value *b) {
  bool na = !a || a->null_flag == ZO_VALUE_NULL, nb = !b || b->null_flag == ZO_VALUE_NULL;
  if (na || nb) return na == nb ? 0 : na ? -1 : 1;
  return interval_compare(&a->data.interval, &b->data.interval);
}

ZO_END_DECLS
