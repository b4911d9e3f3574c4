// tests/support/interval_test.cpp — interval arithmetic: totals and their spreading over the
// fields, the promoted codes, sums and differences of intervals, intervals with dates and
// numbers, the refusals, and the ordering of intervals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "evalenv_fixture.h"
#include "zo_interval.h"

namespace {

// One row ties an interval code to the spelling used in the case tables. parse goes from the text
// to a filled struct and describe goes back, and both rely on fields to know how many consecutive
// members to visit from first_field on.
struct CodeName {
  int32_t code;
  const char *name;
  int fields;  // how many fields the code has
  bool seconds;
};
// Fields count every member between the first and the last one named, so DAY TO MINUTE has three:
// day, hour and minute. A code left out of this table cannot be parsed, and describe shows it only
// as a number.
const CodeName kCodes[] = {
    {SQL_IS_YEAR, "YEAR", 1, false},
    {SQL_IS_MONTH, "MONTH", 1, false},
    {SQL_IS_DAY, "DAY", 1, false},
    {SQL_IS_HOUR, "HOUR", 1, false},
    {SQL_IS_MINUTE, "MINUTE", 1, false},
    {SQL_IS_SECOND, "SECOND", 1, true},
    {SQL_IS_YEAR_TO_MONTH, "YEAR TO MONTH", 2, false},
    {SQL_IS_DAY_TO_HOUR, "DAY TO HOUR", 2, false},
    {SQL_IS_DAY_TO_MINUTE, "DAY TO MINUTE", 3, false},
    {SQL_IS_DAY_TO_SECOND, "DAY TO SECOND", 4, true},
    {SQL_IS_HOUR_TO_MINUTE, "HOUR TO MINUTE", 2, false},
    {SQL_IS_HOUR_TO_SECOND, "HOUR TO SECOND", 3, true},
    {SQL_IS_MINUTE_TO_SECOND, "MINUTE TO SECOND", 2, true},
};

// The match must be exact, including the blanks inside a name. The pointer refers to the static
// table, so callers may keep it.
const CodeName *code_named(const std::string &name) {
  for (const auto &c : kCodes)
    if (name == c.name) return &c;
  return nullptr;
}
// A null answer is a normal outcome here: a result that no operation filled in still has code 0,
// and describe prints that as "code 0".
const CodeName *code_of(int32_t code) {
  for (const auto &c : kCodes)
    if (code == c.code) return &c;
  return nullptr;
}

// The fields of an interval from its first field on, in the struct's order.
SQLUINTEGER *first_field(SQL_INTERVAL_STRUCT *iv) {
  // The returned pointer leads into *iv itself, and callers index it like an array. That works
  // because day, hour, minute and second are neighbouring members of the same type, as are year
  // and month. For HOUR TO SECOND, index 0 is the hour and index 2 the second.
  switch (iv->interval_type) {
    case SQL_IS_YEAR:
    case SQL_IS_YEAR_TO_MONTH: return &iv->intval.year_month.year;
    case SQL_IS_MONTH: return &iv->intval.year_month.month;
    case SQL_IS_HOUR:
    case SQL_IS_HOUR_TO_MINUTE:
    case SQL_IS_HOUR_TO_SECOND: return &iv->intval.day_second.hour;
    case SQL_IS_MINUTE:
    case SQL_IS_MINUTE_TO_SECOND: return &iv->intval.day_second.minute;
    case SQL_IS_SECOND: return &iv->intval.day_second.second;
    // This takes the codes that begin with the day. An unknown code would also land here, which is
    // why describe and parse look the code up before they call.
    default: return &iv->intval.day_second.day;
  }
}

// "DAY TO HOUR -0:1", "SECOND +1.300000000": the code, the sign, the fields, the fraction.
std::string describe(const SQL_INTERVAL_STRUCT &in) {
  // first_field hands out a writable pointer, so a copy is needed to read the fields of a const
  // argument.
  SQL_INTERVAL_STRUCT iv = in;
  const CodeName *c = code_of(iv.interval_type);
  if (!c) return "code " + std::to_string(iv.interval_type);
  std::string out = std::string(c->name) + " " + (iv.interval_sign == SQL_TRUE ? "-" : "+");
  SQLUINTEGER *f = first_field(&iv);
  // The colon goes in front of each field but the first, so a single-field interval gets none.
  // Fields are printed without padding, as in "DAY TO SECOND +1:0:0:0".
  for (int i = 0; i < c->fields; ++i) out += (i ? ":" : "") + std::to_string(f[i]);
  if (c->seconds) {
    char fraction[16];
    // The fraction counts billionths of a second, so the zero padding to nine digits matters: 5
    // must print as ".000000005" and not as ".5".
    std::snprintf(fraction, sizeof fraction, ".%09u", iv.intval.day_second.fraction);
    out += fraction;
  }
  return out;
}

SQL_INTERVAL_STRUCT parse(const std::string &spec) {
  // The names contain neither sign, so the first one found ends the name, and the single blank
  // before it is cut off. In "DAY TO HOUR -0:1" the sign is at 12 and the name is the first 11
  // characters. A spec must therefore have a sign, even a plus.
  size_t sign_at = spec.find_first_of("+-");
  SQL_INTERVAL_STRUCT iv{};
  const CodeName *c = code_named(spec.substr(0, sign_at - 1));
  // ASSERT_NE cannot be used in a function that returns a value, so the check is followed by an
  // explicit return of a zeroed interval.
  EXPECT_NE(c, nullptr) << spec;
  if (!c) return iv;
  iv.interval_type = static_cast<SQLINTERVAL>(c->code);
  iv.interval_sign = spec[sign_at] == '-' ? SQL_TRUE : SQL_FALSE;
  SQLUINTEGER *f = first_field(&iv);
  const char *p = spec.c_str() + sign_at + 1;
  for (int i = 0; i < c->fields; ++i) {
    char *end = nullptr;
    f[i] = static_cast<SQLUINTEGER>(std::strtoul(p, &end, 10));
    // strtoul stops at the first character that is not a digit. A colon is stepped over, while a
    // point or the end of the text stays in place for the fraction check after the loop.
    p = *end == ':' ? end + 1 : end;
  }
  // The digits after the point are read as a plain count of billionths, not as a decimal fraction.
  // Half a second must be written ".500000000"; ".5" means five billionths, which the base value
  // cases make use of.
  if (*p == '.')
    iv.intval.day_second.fraction = static_cast<SQLUINTEGER>(std::strtoul(p + 1, nullptr, 10));
  return iv;
}

// Builds operands in the pool and reduces each outcome of interval_operation to a string, so that
// a case can be one row of text.
class Intervals : public ::testing::Test, public EvalFixture {
 protected:
  // The default leading precision of 2 lets the first field hold at most 99, which the overflow
  // cases depend on. Tests with larger counts must pass their own precision.
  sql_value *interval(const std::string &text, int32_t precision = 2) {
    sql_value *v = NewValue(pool, 0);
    v->data.interval = parse(text);
    // The value type has to agree with the family of the interval code: the three codes made of
    // years and months give one type, and the rest give the other.
    v->type = v->data.interval.interval_type == SQL_IS_YEAR ||
                      v->data.interval.interval_type == SQL_IS_MONTH ||
                      v->data.interval.interval_type == SQL_IS_YEAR_TO_MONTH
                  ? ZO_VALUE_YEAR_MONTH
                  : ZO_VALUE_DAY_TIME;
    v->leading_precision = precision;
    v->fraction_precision = 6;
    return v;
  }
  sql_value *timestamp(TIMESTAMP_STRUCT t) {
    sql_value *v = NewValue(pool, 0);
    v->type = ZO_VALUE_TIMESTAMP;
    v->data.timestamp = t;
    return v;
  }
  sql_value *integer(int32_t n) {
    sql_value *v = NewValue(pool, 0);
    v->type = ZO_VALUE_INTEGER;
    v->data.integer = n;
    return v;
  }

  // The result of the operation as text, or "error STATE".
  std::string operate(const sql_value *a, const sql_value *b, int op) {
    // A fresh result for each call keeps the type, data or null flag of an earlier operation from
    // passing as this one's answer.
    sql_value *r = NewValue(pool, 0);
    // With a current environment a failure unwinds and leaves an error state behind. Without one
    // the operation returns -1 and marks the result NULL, so the error cases need this call.
    eval_env *previous = eval_set_current_env(&env);
    bool unwound = unwinds(&env, [&] { interval_operation(a, b, r, nullptr, op); });
    // The earlier environment is put back on the error path too, before anything returns. Tests
    // that call interval_operation directly depend on not inheriting this one.
    eval_set_current_env(previous);
    if (unwound) return "error " + last_state();
    // The null flag is looked at before the type, because the data of a null result says nothing.
    if (r->null_flag == ZO_VALUE_NULL) return "NULL";
    if (r->type == ZO_VALUE_TIMESTAMP) {
      char out[48];
      const TIMESTAMP_STRUCT &t = r->data.timestamp;
      std::snprintf(out, sizeof out, "%d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.fraction);
      return out;
    }
    // Whatever is neither null nor a timestamp is read as an interval. A date result would be
    // misread here, so the date test checks its fields directly.
    return describe(r->data.interval);
  }
};

// Op 1 adds and op 2 subtracts; op 3 is neither and leaves the result at code 0 without an error.
// One day less 25 hours is 86400 - 90000 = -3600 seconds, which the common code DAY TO HOUR shows
// as -0:1. Adding 1 to 99 days needs three digits where two are allowed, hence 22015. Mixing the
// year-month and day-time families gives HY000.
TEST_F(Intervals, SumsAndDifferences) {
  struct {
    const char *left;
    int op;
    const char *right;
    const char *result;
  } cases[] = {
      {"YEAR TO MONTH +1:6", 1, "MONTH +7", "YEAR TO MONTH +2:1"},
      {"DAY +1", 2, "HOUR +25", "DAY TO HOUR -0:1"},
      {"SECOND +0.700000000", 1, "SECOND +0.600000000", "SECOND +1.300000000"},
      {"SECOND +0.200000000", 2, "SECOND +0.700000000", "SECOND -0.500000000"},
      {"SECOND -1.500000000", 1, "SECOND +0.200000000", "SECOND -1.300000000"},
      {"SECOND -0.500000000", 2, "SECOND -0.500000000", "SECOND +0.000000000"},
      {"YEAR +1", 1, "YEAR +2", "YEAR +3"},
      {"YEAR +1", 2, "MONTH +13", "YEAR TO MONTH -0:1"},
      {"MONTH +5", 1, "MONTH +9", "MONTH +14"},
      {"DAY TO HOUR +1:2", 1, "DAY TO MINUTE +0:0:30", "DAY TO MINUTE +1:2:30"},
      {"HOUR TO MINUTE +1:30", 1, "SECOND +45.000000000", "HOUR TO SECOND +1:30:45.000000000"},
      {"MINUTE +90", 1, "MINUTE +5", "MINUTE +95"},
      {"DAY TO SECOND +0:23:59:59.500000000", 1, "SECOND +0.500000000",
       "DAY TO SECOND +1:0:0:0.000000000"},
      {"DAY +99", 1, "DAY +1", "error 22015"},
      {"DAY +1", 1, "MONTH +1", "error HY000"},
      {"YEAR +1", 1, "DAY +1", "error HY000"},
      {"DAY TO SECOND +1:0:0:0", 1, "YEAR +1", "error HY000"},
      {"DAY +1", 3, "DAY +1", "code 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.left) + (c.op == 1 ? " + " : " - ") + c.right);
    EXPECT_EQ(operate(interval(c.left), interval(c.right), c.op), c.result);
  }
}

// 25000 days are 2,160,000,000 seconds, just past the largest signed 32-bit number, so a total
// kept in 32 bits would come out wrong.
TEST_F(Intervals, TotalsAreSixtyFourBitAndBoundedByThePrecision) {
  sql_value *days = interval("DAY +25000", 5);
  EXPECT_EQ(operate(days, interval("HOUR +1"), 1), "DAY TO HOUR +25000:1");
  // The sum of 100000 days has six digits against a precision of five.
  EXPECT_EQ(operate(days, interval("DAY +75000", 5), 1), "error 22015");
  // Here the ten digits of 8000000000 fit the precision, but the number does not fit the 32-bit
  // field, so that limit needs its own check.
  EXPECT_EQ(operate(interval("DAY +4000000000", 10), interval("DAY +4000000000", 10), 1),
            "error 22015");
  // Without a current environment the result becomes NULL instead; the fourth argument is a
  // caller's word that is never read, whatever it points at.
  sql_value *r = NewValue(pool, 0);
  // The count is taken after the operate calls above, whose errors may add records of their own.
  // The direct calls below must leave it as it is.
  int32_t records = errors->record_count;
  unsigned char callers_own[8];
  std::memset(callers_own, 0xA5, sizeof callers_own);
  EXPECT_EQ(interval_operation(interval("DAY +99"), interval("DAY +1"), r, callers_own, 1), -1);
  EXPECT_EQ(r->null_flag, ZO_VALUE_NULL);
  // The same result value is used again, so it is already NULL here; the return value is what
  // shows this second refusal.
  EXPECT_EQ(interval_operation(interval("DAY +1"), interval("MONTH +1"), r, callers_own, 1), -1);
  EXPECT_EQ(errors->record_count, records);
}

// Moving by months keeps the day where it can and otherwise takes the last day of the month:
// January 31 plus a month is February 29 in 2000 and February 28 in 2001. Moving by seconds
// carries through all fields, so 90 minutes before 00:30 is 23:00 on the day before.
TEST_F(Intervals, MoveDatesAndTimes) {
  sql_value *ts = timestamp({2000, 1, 31, 0, 30, 0, 0});
  EXPECT_EQ(operate(ts, interval("MONTH +1"), 1), "2000-02-29 00:30:00.000000000");
  EXPECT_EQ(operate(ts, interval("MINUTE +90"), 2), "2000-01-30 23:00:00.000000000");
  // Adding a negative interval has to borrow from the whole seconds: 00:30:00 less half a second
  // is 00:29:59.5.
  EXPECT_EQ(operate(ts, interval("SECOND -0.500000000"), 1), "2000-01-31 00:29:59.500000000");
  EXPECT_EQ(operate(ts, interval("YEAR TO MONTH +1:1"), 2), "1998-12-31 00:30:00.000000000");
  // The year would be 11999, past four digits, and that is refused as a datetime overflow with
  // 22008 rather than the interval state 22015.
  EXPECT_EQ(operate(ts, interval("YEAR +9999"), 1), "error 22008");
  sql_value *d = NewValue(pool, 0);
  d->type = ZO_VALUE_DATE;
  d->data.date = {2001, 1, 31};
  sql_value *r = NewValue(pool, 0);
  // This stops the test on failure, as the fields read below would mean nothing.
  ASSERT_EQ(interval_operation(d, interval("MONTH +1"), r, nullptr, 1), 0);
  EXPECT_EQ(r->type, ZO_VALUE_DATE);
  EXPECT_EQ(r->data.date.month, 2);
  EXPECT_EQ(r->data.date.day, 28);
  // A bare number has no unit to move a timestamp by, so it is refused.
  EXPECT_EQ(operate(ts, integer(3), 1), "error HY000");
}

// The number takes the unit of the interval's last field: 90 with HOUR TO MINUTE 1:0 is 60 + 90 =
// 150 minutes, or 2:30. In a difference the number is taken from the interval although it stands
// on the left, so 2 with DAY +3 gives +1 and 5 gives -2.
TEST_F(Intervals, NumbersCountInTheLastField) {
  EXPECT_EQ(operate(integer(2), interval("DAY +3"), 1), "DAY +5");
  EXPECT_EQ(operate(integer(2), interval("YEAR +1"), 1), "YEAR +3");
  EXPECT_EQ(operate(integer(2), interval("DAY +3"), 2), "DAY +1");
  EXPECT_EQ(operate(integer(5), interval("DAY +3"), 2), "DAY -2");
  EXPECT_EQ(operate(integer(90), interval("HOUR TO MINUTE +1:0"), 1), "HOUR TO MINUTE +2:30");
  EXPECT_EQ(operate(integer(150), interval("DAY +1"), 1), "error 22015");
}

TEST_F(Intervals, NullOperandsGiveNull) {
  sql_value *n = interval("DAY +1");
  // The interval data stays valid, so only the flag can make the result null. It must do so on
  // either side and next to a plain number.
  n->null_flag = ZO_VALUE_NULL;
  EXPECT_EQ(operate(n, interval("DAY +1"), 1), "NULL");
  EXPECT_EQ(operate(interval("DAY +1"), n, 2), "NULL");
  EXPECT_EQ(operate(integer(1), n, 1), "NULL");
}

// Totals are months for the year-month codes and seconds for the others, with the fraction in
// billionths. 90061 is 86400 + 3600 + 60 + 1 and spreads to 1:1:1:1. Total and fraction may differ
// in sign: -1 second and +500000000 make -0.5. What is smaller than the last field is dropped, so
// 25 months as YEAR give 2.
TEST(IntervalTotals, SpreadOverTheFieldsWithTheSignOfTheWhole) {
  struct {
    int32_t code;
    int64_t total, fraction;
    int rc;
    const char *result;
  } cases[] = {
      {SQL_IS_YEAR_TO_MONTH, 25, 0, 0, "YEAR TO MONTH +2:1"},
      {SQL_IS_YEAR_TO_MONTH, -25, 0, 0, "YEAR TO MONTH -2:1"},
      {SQL_IS_YEAR, 25, 0, 0, "YEAR +2"},
      {SQL_IS_MONTH, -25, 0, 0, "MONTH -25"},
      {SQL_IS_DAY_TO_SECOND, 90061, 5, 0, "DAY TO SECOND +1:1:1:1.000000005"},
      {SQL_IS_DAY_TO_SECOND, -90061, -5, 0, "DAY TO SECOND -1:1:1:1.000000005"},
      {SQL_IS_SECOND, 0, -500000000, 0, "SECOND -0.500000000"},
      {SQL_IS_SECOND, -1, 500000000, 0, "SECOND -0.500000000"},
      {SQL_IS_SECOND, 1, -1500000000, 0, "SECOND -0.500000000"},
      {SQL_IS_SECOND, 0, 2500000000, 0, "SECOND +2.500000000"},
      {SQL_IS_HOUR_TO_MINUTE, 5430, 0, 0, "HOUR TO MINUTE +1:30"},
      {SQL_IS_MINUTE_TO_SECOND, -3599, 0, 0, "MINUTE TO SECOND -59:59.000000000"},
      {SQL_IS_DAY, 86400LL * 5000000000LL, 0, -1, "DAY +7"},
      {0, 1, 0, -1, "code 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.result);
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(c.code);
    iv.interval_sign = SQL_TRUE;  // a stale sign is never kept
    // An overflowing total must leave the struct untouched, so that row starts from a known
    // interval and expects it back. The row with code 0 keeps its zeroed struct, since it has no
    // name to parse.
    if (c.rc != 0 && c.code) iv = parse("DAY +7");
    EXPECT_EQ(normalise_interval(c.total, c.fraction, &iv), c.rc);
    EXPECT_EQ(describe(iv), c.result);
  }
}

TEST(IntervalTotals, BaseValuesAndUnits) {
  struct {
    const char *spec;
    int64_t total, fraction;
  } cases[] = {{"YEAR TO MONTH -1:6", -18, 0},
               {"DAY TO SECOND +1:2:3:4.5", 93784, 5},
               {"SECOND -1.500000000", -1, -500000000},
               {"HOUR +4294967295", 4294967295LL * 3600, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.spec);
    SQL_INTERVAL_STRUCT iv = parse(c.spec);
    // The odd starting value shows whether the fraction is written even for a year-month interval,
    // where it must become 0.
    int64_t fraction = 77;
    EXPECT_EQ(get_base_value(&iv, &fraction), c.total);
    EXPECT_EQ(fraction, c.fraction);
  }
  // A unit is given in months or seconds, depending on the family. Codes with several fields have
  // no single unit and answer 0, as does an unknown code.
  const int64_t units[][2] = {
      {SQL_IS_YEAR, 12},       {SQL_IS_MONTH, 1},         {SQL_IS_DAY, 86400},
      {SQL_IS_HOUR, 3600},     {SQL_IS_MINUTE, 60},       {SQL_IS_SECOND, 1},
      {SQL_IS_DAY_TO_HOUR, 0}, {SQL_IS_YEAR_TO_MONTH, 0}, {99, 0}};
  for (const auto &u : units) EXPECT_EQ(get_multiplier(static_cast<int32_t>(u[0])), u[1]) << u[0];
}

TEST(IntervalCodes, Promotion) {
  // The common code reaches from the larger leading field to the smaller last field of the two:
  // HOUR TO MINUTE with SECOND becomes HOUR TO SECOND. Codes from different families, or an
  // unknown code, have nothing in common and give 0.
  struct {
    int32_t a, b, result;
  } cases[] = {
      {SQL_IS_YEAR, SQL_IS_YEAR, SQL_IS_YEAR},
      {SQL_IS_YEAR, SQL_IS_MONTH, SQL_IS_YEAR_TO_MONTH},
      {SQL_IS_MONTH, SQL_IS_MONTH, SQL_IS_MONTH},
      {SQL_IS_MONTH, SQL_IS_YEAR, SQL_IS_YEAR_TO_MONTH},
      {SQL_IS_YEAR_TO_MONTH, SQL_IS_MONTH, SQL_IS_YEAR_TO_MONTH},
      {SQL_IS_DAY_TO_SECOND, SQL_IS_HOUR, SQL_IS_DAY_TO_SECOND},
      {SQL_IS_DAY, SQL_IS_HOUR, SQL_IS_DAY_TO_HOUR},
      {SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_MINUTE},
      {SQL_IS_HOUR_TO_MINUTE, SQL_IS_SECOND, SQL_IS_HOUR_TO_SECOND},
      {SQL_IS_MINUTE, SQL_IS_MINUTE, SQL_IS_MINUTE},
      {SQL_IS_SECOND, SQL_IS_DAY, SQL_IS_DAY_TO_SECOND},
      {SQL_IS_MINUTE_TO_SECOND, SQL_IS_HOUR, SQL_IS_HOUR_TO_SECOND},
      {SQL_IS_DAY, SQL_IS_YEAR, 0},
      {SQL_IS_HOUR_TO_MINUTE, SQL_IS_YEAR_TO_MONTH, 0},
      {99, SQL_IS_DAY, 0},
      {SQL_IS_DAY, 0, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(promote_type(c.a, c.b), c.result) << c.a << " " << c.b;
}

// Intervals are compared by total and not field by field, so one hour equals sixty minutes and
// minus zero equals zero. Across families the totals are not compared: 100 years are 1200 months,
// yet they sort before a single second.
TEST(IntervalOrder, BySignedTotalWithFraction) {
  struct {
    const char *a, *b;
    int order;
  } cases[] = {
      {"HOUR +1", "MINUTE +60", 0},
      {"DAY +1", "HOUR +2", 1},
      {"SECOND -1.500000000", "SECOND -1.200000000", -1},
      {"SECOND -0.500000000", "SECOND +0.000000000", -1},
      {"SECOND +0.000000000", "SECOND -0.000000000", 0},
      {"DAY TO SECOND +1:0:0:0.000000001", "DAY +1", 1},
      {"YEAR +1", "MONTH +12", 0},
      {"YEAR -1", "MONTH +1", -1},
      {"YEAR +100", "SECOND +1.0", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    SQL_INTERVAL_STRUCT a = parse(c.a), b = parse(c.b);
    EXPECT_EQ(interval_compare(&a, &b), c.order);
    // Swapping the operands must flip the sign, since a sort that uses this order needs both
    // answers to agree.
    EXPECT_EQ(interval_compare(&b, &a), -c.order);
  }
  sql_value x{}, y{};
  x.type = y.type = ZO_VALUE_DAY_TIME;
  x.data.interval = parse("DAY +1");
  y.data.interval = parse("DAY +2");
  EXPECT_EQ(compare_interval(&x, &y), -1);
  // y holds the larger interval, so the answer turning from -1 to 1 can only come from the flag: a
  // null sorts below any value. A missing operand, in contrast, compares as 0.
  y.null_flag = ZO_VALUE_NULL;
  EXPECT_EQ(compare_interval(&x, &y), 1);
  EXPECT_EQ(compare_interval(nullptr, &y), 0);
}

}  // namespace
