// tests/support/calendar_test.cpp — day numbers in both calendars and across the switch of
// 1752, days of the week, the date and time arithmetic on value records, and the ordering of
// dates, times and timestamps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zo_functions.h"
#include "zo_interval.h"
#include "zo_memsys.h"
#include "zo_sqlvalue.h"

namespace {

// Some rows meet on purpose. The first Julian day and its Gregorian name, 24 November -4714, both
// give 0. 4 October 1582 Julian and 15 October 1582 Gregorian give 2299160 and 2299161, so the two
// calendars share one unbroken count. The last two rows fix that a month or day outside its range
// is carried over, not refused.
TEST(DayNumbers, KnownDates) {
  struct {
    int32_t year, month, day;
    int calendar;
    int64_t jdn;
  } cases[] = {
      {2000, 1, 1, ZO_CALENDAR_SWITCH_1752, 2451545},
      {1970, 1, 1, ZO_CALENDAR_GREGORIAN, 2440588},
      {1858, 11, 17, ZO_CALENDAR_SWITCH_1752, 2400001},  // the modified Julian day's origin
      {-4713, 1, 1, ZO_CALENDAR_JULIAN, 0},
      {-4714, 11, 24, ZO_CALENDAR_GREGORIAN, 0},
      {1582, 10, 15, ZO_CALENDAR_GREGORIAN, 2299161},
      {1582, 10, 4, ZO_CALENDAR_JULIAN, 2299160},
      {1752, 9, 2, ZO_CALENDAR_SWITCH_1752, 2361221},
      {1752, 9, 14, ZO_CALENDAR_SWITCH_1752, 2361222},
      {1, 1, 1, ZO_CALENDAR_JULIAN, 1721424},
      {-1, 12, 31, ZO_CALENDAR_JULIAN, 1721423},
      {2000, 13, 1, ZO_CALENDAR_GREGORIAN, 2451911},  // month 13 is January of 2001
      {2000, 3, 0, ZO_CALENDAR_GREGORIAN, 2451604},   // day 0 is the last of February
  };
  for (const auto &c : cases) {
    // All rows share one expectation, so the trace is what tells a failing date from the others.
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day) + " calendar " + std::to_string(c.calendar));
    EXPECT_EQ(ymd_to_jdnl(c.year, c.month, c.day, c.calendar), c.jdn);
  }
}

TEST(DayNumbers, RoundTripInBothCalendars) {
  for (int calendar : {ZO_CALENDAR_GREGORIAN, ZO_CALENDAR_JULIAN, ZO_CALENDAR_SWITCH_1752}) {
    SCOPED_TRACE(calendar);
    // The range starts below zero to cover days before the origin. The step of 17 shares no factor
    // with the leap cycles of 1461 and 146097 days, so the samples drift through each cycle
    // instead of meeting the same dates again.
    for (int64_t n = -3000000; n <= 6000000; n += 17) {
      int32_t y = 0, m = 0, d = 0;
      jdnl_to_ymd(n, &y, &m, &d, calendar);
      // The year before 1 is -1, so a year of 0 can only come from a wrong conversion. The
      // assertions are fatal, as a broken conversion would otherwise report hundreds of thousands
      // of failures.
      ASSERT_NE(y, 0) << n;
      ASSERT_GE(m, 1);
      ASSERT_LE(m, 12);
      ASSERT_GE(d, 1);
      ASSERT_LE(d, 31);
      ASSERT_EQ(ymd_to_jdnl(y, m, d, calendar), n) << y << "-" << m << "-" << d;
    }
  }
}

TEST(DayNumbers, ConsecutiveDaysAreConsecutiveDates) {
  // Walking day by day through several centuries, both calendars included, the dates step by one
  // day each time; in the switching calendar 2 September 1752 is followed by 14 September.
  int32_t y0 = 0, m0 = 0, d0 = 0;
  // This seeds the previous date, which is why the loop starts one day later.
  jdnl_to_ymd(2300000, &y0, &m0, &d0, ZO_CALENDAR_SWITCH_1752);
  for (int64_t n = 2300001; n < 2500000; ++n) {
    int32_t y = 0, m = 0, d = 0;
    jdnl_to_ymd(n, &y, &m, &d, ZO_CALENDAR_SWITCH_1752);
    bool next_day = y == y0 && m == m0 && d == d0 + 1;
    bool next_month = y == y0 && m == m0 + 1 && d == 1;
    bool next_year = y == y0 + 1 && m == 1 && d == 1 && m0 == 12 && d0 == 31;
    // The jump is tied to the single day number 2361222, so a gap of twelve in the day of the
    // month is accepted there and at no other place in the walk.
    bool switch_1752 = n == 2361222 && y == 1752 && m == 9 && d == 14 && d0 == 2;
    ASSERT_TRUE(next_day || next_month || next_year || switch_1752)
        << n << ": " << y0 << "-" << m0 << "-" << d0 << " then " << y << "-" << m << "-" << d;
    // The date just checked becomes the one the next day is measured against.
    y0 = y;
    m0 = m;
    d0 = d;
  }
}

TEST(DayNumbers, YearsHaveNoYearZero) {
  int32_t y = 0, m = 0, d = 0;
  // 1 January of year 1 is day 1721424, and the day before it must land in year -1.
  jdnl_to_ymd(ymd_to_jdnl(1, 1, 1, ZO_CALENDAR_JULIAN) - 1, &y, &m, &d, ZO_CALENDAR_JULIAN);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 31);
  // A year of 0 passed in is taken as -1 and does not fail.
  EXPECT_EQ(ymd_to_jdnl(0, 6, 1, ZO_CALENDAR_JULIAN), ymd_to_jdnl(-1, 6, 1, ZO_CALENDAR_JULIAN));
  // Extreme day numbers are held in range and give a year that fits.
  jdnl_to_ymd(INT64_MAX, &y, &m, &d, ZO_CALENDAR_GREGORIAN);
  // The years stay near the limits of 32 bits and keep their sign, which a plain cut from 64 bits
  // would not ensure.
  EXPECT_GT(y, 2000000000);
  jdnl_to_ymd(INT64_MIN, &y, &m, &d, ZO_CALENDAR_GREGORIAN);
  EXPECT_LT(y, -2000000000);
}

// Sunday is 0 and Saturday 6. The week runs on through the switch: 2 September 1752 is a Wednesday
// (3) and 14 September a Thursday (4).
TEST(DayNumbers, DayOfWeek) {
  struct {
    int32_t year, month, day;
    int32_t dow;
  } cases[] = {{2000, 1, 1, 6},  {1970, 1, 1, 4}, {1752, 9, 2, 3}, {1752, 9, 14, 4},
               {2024, 2, 29, 4}, {1900, 1, 1, 1}, {2001, 9, 9, 0}, {-4713, 1, 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
    EXPECT_EQ(jdnl_to_dow(ymd_to_jdnl(c.year, c.month, c.day, ZO_CALENDAR_SWITCH_1752)), c.dow);
  }
  // Day 0 is a Monday (1), so -1 is a Sunday and -2 a Saturday. The remainder of a negative number
  // is negative in C++, so these two need a correction that later days do not.
  EXPECT_EQ(jdnl_to_dow(-1), 0);
  EXPECT_EQ(jdnl_to_dow(-2), 6);
}

// The framework builds a new fixture for each test, so every test has its own pool. The tests take
// records from it and never release them one by one.
class DateArithmetic : public ::testing::Test {
 protected:
  ZoMemHandle *pool = zo_mem_alloc_handle(nullptr);
  ~DateArithmetic() override { zo_mem_release_handle(pool); }

  // Builds a record of the given type from text. Fields the text does not name stay zero.
  sql_value *moment(int32_t type, const char *text) {
    sql_value *v = NewValue(pool, 0);
    v->type = type;
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    unsigned fraction = 0;
    // The text of a time has no date part, so its three numbers go straight into the hour, minute
    // and second variables.
    if (type == ZO_VALUE_TIME) {
      std::sscanf(text, "%d:%d:%d", &d, &e, &f);
      v->data.time = {static_cast<SQLUSMALLINT>(d), static_cast<SQLUSMALLINT>(e),
                      static_cast<SQLUSMALLINT>(f)};
      return v;
    }
    // The fraction is read as a whole number of nanoseconds, not as decimal places: ".4" gives 4,
    // and half a second must be written ".500000000".
    std::sscanf(text, "%d-%d-%d %d:%d:%d.%u", &a, &b, &c, &d, &e, &f, &fraction);
    if (type == ZO_VALUE_DATE)
      v->data.date = {static_cast<SQLSMALLINT>(a), static_cast<SQLUSMALLINT>(b),
                      static_cast<SQLUSMALLINT>(c)};
    else
      v->data.timestamp = {static_cast<SQLSMALLINT>(a),
                           static_cast<SQLUSMALLINT>(b),
                           static_cast<SQLUSMALLINT>(c),
                           static_cast<SQLUSMALLINT>(d),
                           static_cast<SQLUSMALLINT>(e),
                           static_cast<SQLUSMALLINT>(f),
                           fraction};
    return v;
  }

  // Gives one canonical spelling for each type, so that a single string comparison checks every
  // field. The fraction always has nine digits.
  static std::string text(const sql_value *v) {
    char out[64];
    // The flag is tested before the type because a null record keeps its type, and its data must
    // not be printed as a value.
    if (v->null_flag == ZO_VALUE_NULL) return "NULL";
    switch (v->type) {
      case ZO_VALUE_DATE:
        std::snprintf(out, sizeof out, "%d-%02u-%02u", v->data.date.year, v->data.date.month,
                      v->data.date.day);
        break;
      case ZO_VALUE_TIME:
        std::snprintf(out, sizeof out, "%02u:%02u:%02u", v->data.time.hour, v->data.time.minute,
                      v->data.time.second);
        break;
      default: {
        const TIMESTAMP_STRUCT &t = v->data.timestamp;
        std::snprintf(out, sizeof out, "%d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, t.fraction);
      }
    }
    return out;
  }
};

// Months are held to the end of a shorter month: 31 January plus one gives 29 February. The
// fraction may exceed a second either way, so -2500000000 moves midnight back to 23:59:57.5. In a
// date, 86400 + 3600 seconds count as one day and the spare hour is lost. A time wraps at midnight
// and ignores months. With year 0 the date stays put and only the time moves.
TEST_F(DateArithmetic, TimestampAdd) {
  struct {
    int32_t type;
    const char *from;
    int64_t months, seconds, fraction;
    int rc;
    const char *result;
  } cases[] = {
      {ZO_VALUE_TIMESTAMP, "2000-01-31 23:59:59.999999999", 1, 0, 1, 0,
       "2000-03-01 00:00:00.000000000"},
      {ZO_VALUE_TIMESTAMP, "2000-03-01 00:00:00.0", 0, 0, -1, 0, "2000-02-29 23:59:59.999999999"},
      {ZO_VALUE_TIMESTAMP, "2000-03-01 00:00:00.0", 0, 0, -2500000000, 0,
       "2000-02-29 23:59:57.500000000"},
      {ZO_VALUE_TIMESTAMP, "2000-01-31 10:00:00.0", 1, 0, 0, 0, "2000-02-29 10:00:00.000000000"},
      {ZO_VALUE_TIMESTAMP, "2000-01-01 00:00:00.0", -1, -86400, 0, 0,
       "1999-11-30 00:00:00.000000000"},
      {ZO_VALUE_TIMESTAMP, "1752-09-02 12:00:00.0", 0, 86400, 0, 0,
       "1752-09-14 12:00:00.000000000"},
      {ZO_VALUE_TIMESTAMP, "2000-01-01 00:00:00.0", 0, 100000LL * 86400 * 365, 0, -1,
       "2000-01-01 00:00:00.000000000"},
      {ZO_VALUE_TIMESTAMP, "2000-01-01 00:00:00.0", INT64_MAX, 0, 0, -1,
       "2000-01-01 00:00:00.000000000"},
      {ZO_VALUE_TIMESTAMP, "0-01-01 10:00:00.0", 5, 3600, 0, 0, "0-01-01 11:00:00.000000000"},
      {ZO_VALUE_DATE, "2000-02-29", 12, 86400 + 3600, 0, 0, "2001-03-01"},
      {ZO_VALUE_DATE, "9999-12-31", 0, 86400, 0, -1, "9999-12-31"},
      {ZO_VALUE_TIME, "23:00:00", 0, 7200, 0, 0, "01:00:00"},
      {ZO_VALUE_TIME, "00:00:00", 120, -1, 0, 0, "23:59:59"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.from);
    sql_value *v = moment(c.type, c.from);
    // The record is both target and source, so the result must not depend on fields already
    // overwritten. The rows that return -1 also show that a refused addition leaves the record as
    // it was.
    EXPECT_EQ(timestamp_add(v, v, c.months, c.seconds, c.fraction), c.rc);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(text(v), c.result);
  }
}

// The target takes its type and value from the source, but its owner and reference count describe
// its own storage and must survive the addition.
TEST_F(DateArithmetic, TargetsKeepTheirIdentity) {
  sql_value *source = moment(ZO_VALUE_DATE, "2000-01-31");
  sql_value *target = moment(ZO_VALUE_TIME, "10:00:00");
  ZoMemHandle *owner = target->owner;
  target->reference_count = 2;
  ASSERT_EQ(timestamp_add(target, source, 1, 0, 0), 0);
  EXPECT_EQ(target->type, ZO_VALUE_DATE);
  EXPECT_EQ(text(target), "2000-02-29");
  EXPECT_EQ(target->owner, owner);
  EXPECT_EQ(target->reference_count, 2);
  EXPECT_EQ(text(source), "2000-01-31");

  // Here the date becomes a timestamp so that the 90 seconds show, where timestamp_add above kept
  // it a date.
  ASSERT_EQ(timestamp_add_noconvert(target, source, 0, 90, 0), 0);
  EXPECT_EQ(target->type, ZO_VALUE_TIMESTAMP);
  EXPECT_EQ(text(target), "2000-01-31 00:01:30.000000000");

  // A null source is no error: the call returns 0 and passes the null on. A source that is neither
  // date nor time, or a missing target, returns -1.
  sql_value *null_source = moment(ZO_VALUE_DATE, "2000-01-01");
  null_source->null_flag = ZO_VALUE_NULL;
  EXPECT_EQ(timestamp_add(target, null_source, 1, 0, 0), 0);
  EXPECT_EQ(target->null_flag, ZO_VALUE_NULL);
  sql_value *number = NewValue(pool, 0);
  number->type = ZO_VALUE_INTEGER;
  EXPECT_EQ(timestamp_add(target, number, 1, 0, 0), -1);
  EXPECT_EQ(timestamp_add(nullptr, source, 1, 0, 0), -1);
}

TEST_F(DateArithmetic, TimeAddAndDateAdd) {
  sql_value *t = moment(ZO_VALUE_TIME, "22:30:00");
  // 22:30 plus 5400 seconds is exactly 24:00, which wraps to 00:00:00.
  EXPECT_EQ(time_add(t, t, 5400, 0), 0);
  EXPECT_EQ(text(t), "00:00:00");
  // One nanosecond before midnight is 23:59:59.999999999, and a time record has no room for the
  // fraction.
  EXPECT_EQ(time_add(t, t, 0, -1), 0);
  EXPECT_EQ(text(t), "23:59:59");
  sql_value *ts = moment(ZO_VALUE_TIMESTAMP, "2000-05-06 01:02:03.4");
  // The target keeps its own date and takes only the time. 23:59:59 plus two seconds wraps without
  // moving the date on, and the old fraction is cleared.
  EXPECT_EQ(time_add(ts, t, 2, 0), 0);
  EXPECT_EQ(text(ts), "2000-05-06 00:00:01.000000000");
  sql_value *d = moment(ZO_VALUE_DATE, "2000-05-06");
  // A date has no time of day, so the sum starts from midnight.
  EXPECT_EQ(time_add(t, d, 61, 0), 0);
  EXPECT_EQ(text(t), "00:01:01");

  // Days are added before months: 6 May plus 30 days is 5 June, and a month later is 5 July. The
  // other order would give 6 July.
  EXPECT_EQ(date_add(d, d, 1, 30), 0);
  EXPECT_EQ(text(d), "2000-07-05");
  // A timestamp target loses its old time of day and gets midnight, as the source is a plain date.
  EXPECT_EQ(date_add(ts, d, -5, 0), 0);
  EXPECT_EQ(text(ts), "2000-02-05 00:00:00.000000000");
  // Ten thousand years back is out of range, so the call fails and the date stays.
  EXPECT_EQ(date_add(d, d, 0, -3652500), -1);
  EXPECT_EQ(text(d), "2000-07-05");
  // A time has no date to add to. The call still succeeds, and the result is a date of zeros with
  // neither months nor days applied.
  EXPECT_EQ(date_add(d, t, 3, 3), 0);
  EXPECT_EQ(text(d), "0-00-00");
}

// Each field carries into the next, and extra is a number of days. In the second row 47 hours and
// 120 minutes make 49 hours, so 31 December moves on two days to 01:00 on 2 January. The last row
// would reach year 10000, so it fails and keeps its hour of 24.
TEST_F(DateArithmetic, NormaliseTimestamp) {
  struct {
    TIMESTAMP_STRUCT in;
    int64_t extra;
    int rc;
    const char *result;
  } cases[] = {
      {{2000, 2, 28, 23, 59, 59, 1999999999}, 0, 0, "2000-02-29 00:00:00.999999999"},
      {{1999, 12, 31, 47, 120, 0, 0}, 0, 0, "2000-01-02 01:00:00.000000000"},
      {{1752, 9, 2, 0, 0, 0, 0}, 1, 0, "1752-09-14 00:00:00.000000000"},
      {{2000, 3, 1, 0, 0, 0, 0}, -1, 0, "2000-02-29 00:00:00.000000000"},
      {{9999, 12, 31, 24, 0, 0, 0}, 0, -1, "9999-12-31 24:00:00.000000000"},
  };
  for (const auto &c : cases) {
    // The timestamp sits in a full record only so that text() can print it.
    sql_value v{};
    v.type = ZO_VALUE_TIMESTAMP;
    v.data.timestamp = c.in;
    EXPECT_EQ(normalise_timestamp(&v.data.timestamp, c.extra), c.rc);
    EXPECT_EQ(text(&v), c.result);
  }
}

TEST(DateComparison, OrdersByEachFieldInTurn) {
  // The day of a is larger than that of b, yet a comes first because the month is compared before
  // the day.
  DATE_STRUCT a{2001, 1, 31}, b{2001, 2, 1}, c{1999, 12, 31};
  EXPECT_LT(date_compare(&a, &b), 0);
  EXPECT_GT(date_compare(&b, &a), 0);
  EXPECT_GT(date_compare(&a, &c), 0);
  EXPECT_EQ(date_compare(&a, &a), 0);
  TIME_STRUCT t1{10, 59, 59}, t2{11, 0, 0};
  EXPECT_LT(time_compare(&t1, &t2), 0);
  EXPECT_EQ(time_compare(&t2, &t2), 0);
  // The fraction 4000000000 does not fit a signed 32-bit number, so a comparison by signed
  // difference would give the wrong order.
  TIMESTAMP_STRUCT s1{2001, 1, 1, 0, 0, 0, 0}, s2{2001, 1, 1, 0, 0, 0, 4000000000u};
  EXPECT_LT(timestamp_compare(&s1, &s2), 0);
  EXPECT_GT(timestamp_compare(&s2, &s1), 0);
  // All fields after the year are larger than in s1, and the earlier year still decides.
  TIMESTAMP_STRUCT s3{2000, 12, 31, 23, 59, 59, 999999999};
  EXPECT_LT(timestamp_compare(&s3, &s1), 0);
}

TEST(CurrentDate, MatchesTheClock) {
  time_t now = time(nullptr);
  struct tm parts {};
  // The expected values are in local time, so the three functions must use the local time zone and
  // not UTC.
  localtime_r(&now, &parts);
  int32_t year = current_year(), month = current_month(), day = current_day();
  // Around midnight the clock may move on between the two readings.
  if (day != parts.tm_mday) GTEST_SKIP() << "the day changed while reading";
  EXPECT_EQ(year, parts.tm_year + 1900);
  EXPECT_EQ(month, parts.tm_mon + 1);
}

}  // namespace
