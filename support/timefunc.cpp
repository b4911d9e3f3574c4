// support/timefunc.cpp — date and time arithmetic on value records, and the ordering of dates,
// times and timestamps.
//
// Every amount is carried in 128-bit arithmetic and normalised with floor division, so negative
// amounts borrow (one billionth before midnight is 23:59:59.999999999 of the day before) and no
// sum can wrap. Dates move through the day number with the calendar switch of 1752; a result
// whose year would leave 1 to 9999 is refused and leaves the target as it was.
#include <cstdint>
#include <ctime>

#include "functions_shared.h"
#include "zo_interval.h"

namespace {

using i128 = __int128;

constexpr i128 kBillion = 1000000000;
constexpr int64_t kYearMin = 1;
constexpr int64_t kYearMax = 9999;
// Moving a date by more days than this leaves the years 1 to 9999 whatever it started from.
constexpr i128 kDaySpan = 3652425;

using zo_functions::floor_div;
using zo_functions::floor_mod;

struct Moment {
  int64_t year, month, day, hour, minute, second, fraction;
};

// Reads the fields a source of type date, time or timestamp has; the others are 0.
bool read_moment(const sql_value *v, Moment *m) {
  *m = Moment{0, 0, 0, 0, 0, 0, 0};
  switch (v->type) {
    case ZO_VALUE_DATE:
      m->year = v->data.date.year;
      m->month = v->data.date.month;
      m->day = v->data.date.day;
      return true;
    case ZO_VALUE_TIME:
      m->hour = v->data.time.hour;
      m->minute = v->data.time.minute;
      m->second = v->data.time.second;
      return true;
    case ZO_VALUE_TIMESTAMP: {
      const TIMESTAMP_STRUCT &t = v->data.timestamp;
      *m = Moment{t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction};
      return true;
    }
    default: return false;
  }
}

bool leap_year(int64_t year) {
  // The Julian rule until the switch of 1752, the Gregorian from then on.
  if (year < 1752) return year % 4 == 0;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t days_in_month(int64_t year, int64_t month) {
  static const int8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && leap_year(year)) return 29;
  return month >= 1 && month <= 12 ? days[month - 1] : 31;
}

// Carries fraction and seconds into the clock fields; returns the whole days carried.
i128 carry_clock(Moment *m, i128 seconds, i128 fraction) {
  i128 f = i128{m->fraction} + fraction;
  i128 s = i128{m->second} + seconds + floor_div(f, kBillion);
  m->fraction = static_cast<int64_t>(floor_mod(f, kBillion));
  i128 mi = i128{m->minute} + floor_div(s, 60);
  m->second = static_cast<int64_t>(floor_mod(s, 60));
  i128 h = i128{m->hour} + floor_div(mi, 60);
  m->minute = static_cast<int64_t>(floor_mod(mi, 60));
  m->hour = static_cast<int64_t>(floor_mod(h, 24));
  return floor_div(h, 24);
}

// Moves the date by days, then by months, keeping the day within the new month.
bool move_date(Moment *m, i128 days, i128 months) {
  if (days > kDaySpan || days < -kDaySpan || months > kDaySpan || months < -kDaySpan) return false;
  if (days != 0) {
    int64_t n = ymd_to_jdnl(static_cast<int32_t>(m->year), static_cast<int32_t>(m->month),
                            static_cast<int32_t>(m->day), ZO_CALENDAR_SWITCH_1752);
    int32_t y = 0, mo = 0, d = 0;
    jdnl_to_ymd(n + static_cast<int64_t>(days), &y, &mo, &d, ZO_CALENDAR_SWITCH_1752);
    m->year = y;
    m->month = mo;
    m->day = d;
  }
  if (months != 0) {
    i128 total = i128{m->year} * 12 + (m->month - 1) + months;
    m->year = static_cast<int64_t>(floor_div(total, 12));
    m->month = static_cast<int64_t>(floor_mod(total, 12)) + 1;
    int64_t last = days_in_month(m->year, m->month);
    if (m->day > last) m->day = last;
  }
  return m->year >= kYearMin && m->year <= kYearMax;
}

void put_date(DATE_STRUCT *d, const Moment &m) {
  d->year = static_cast<SQLSMALLINT>(m.year);
  d->month = static_cast<SQLUSMALLINT>(m.month);
  d->day = static_cast<SQLUSMALLINT>(m.day);
}
void put_time(TIME_STRUCT *t, const Moment &m) {
  t->hour = static_cast<SQLUSMALLINT>(m.hour);
  t->minute = static_cast<SQLUSMALLINT>(m.minute);
  t->second = static_cast<SQLUSMALLINT>(m.second);
}
void put_timestamp(TIMESTAMP_STRUCT *t, const Moment &m) {
  t->year = static_cast<SQLSMALLINT>(m.year);
  t->month = static_cast<SQLUSMALLINT>(m.month);
  t->day = static_cast<SQLUSMALLINT>(m.day);
  t->hour = static_cast<SQLUSMALLINT>(m.hour);
  t->minute = static_cast<SQLUSMALLINT>(m.minute);
  t->second = static_cast<SQLUSMALLINT>(m.second);
  t->fraction = static_cast<SQLUINTEGER>(m.fraction);
}

// The source's content without the target's identity (tag, owner, holders, inline room).
void copy_content(sql_value *target, const sql_value *source) {
  if (target == source) return;
  target->type = source->type;
  target->length = source->length;
  target->data_length = source->data_length;
  target->precision = source->precision;
  target->scale = source->scale;
  target->leading_precision = source->leading_precision;
  target->fraction_precision = source->fraction_precision;
  target->null_flag = source->null_flag;
  target->data = source->data;
}

// 1: a NULL source made the target NULL; -1: nothing to do; 0: go on.
int null_source(sql_value *target, const sql_value *source) {
  if (!target || !source) return -1;
  if (source->null_flag != ZO_VALUE_NULL) return 0;
  target->null_flag = ZO_VALUE_NULL;
  return 1;
}

int add_to_timestamp(sql_value *target, const sql_value *source, int64_t months, int64_t seconds,
                     int64_t fraction, bool convert) {
  if (int n = null_source(target, source); n != 0) return n < 0 ? -1 : 0;
  Moment m;
  if (!read_moment(source, &m)) return -1;
  i128 days = carry_clock(&m, seconds, fraction);
  // A time has year 0 and keeps no date, so its carried days are dropped.
  if (m.year > 0 && !move_date(&m, days, months)) return -1;
  if (!convert) {
    copy_content(target, source);
    target->type = ZO_VALUE_TIMESTAMP;
    target->null_flag = 0;
    put_timestamp(&target->data.timestamp, m);
    return 0;
  }
  copy_content(target, source);
  switch (source->type) {
    case ZO_VALUE_DATE: put_date(&target->data.date, m); break;
    case ZO_VALUE_TIME: put_time(&target->data.time, m); break;
    default: put_timestamp(&target->data.timestamp, m); break;
  }
  return 0;
}

template <typename T>
int order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

struct tm local_now() {
  time_t now = time(nullptr);
  struct tm parts {};
  localtime_r(&now, &parts);
  return parts;
}

}  // namespace

ZO_BEGIN_DECLS

int timestamp_add(sql_value *target, const sql_value *source, int64_t months, int64_t seconds,
                  int64_t fraction) {
  return add_to_timestamp(target, source, months, seconds, fraction, true);
}

int timestamp_add_noconvert(sql_value *target, const sql_value *source, int64_t months,
                            int64_t seconds, int64_t fraction) {
  return add_to_timestamp(target, source, months, seconds, fraction, false);
}

int time_add(sql_value *target, const sql_value *source, int64_t seconds, int64_t fraction) {
  if (int n = null_source(target, source); n != 0) return n < 0 ? -1 : 0;
  Moment m;
  if (!read_moment(source, &m)) return -1;
  carry_clock(&m, seconds, fraction);
  target->null_flag = 0;
  if (target->type == ZO_VALUE_TIME) {
    put_time(&target->data.time, m);
  } else {
    TIMESTAMP_STRUCT &t = target->data.timestamp;
    t.hour = static_cast<SQLUSMALLINT>(m.hour);
    t.minute = static_cast<SQLUSMALLINT>(m.minute);
    t.second = static_cast<SQLUSMALLINT>(m.second);
    t.fraction = 0;
  }
  return 0;
}

int date_add(sql_value *target, const sql_value *source, int64_t months, int64_t days) {
  if (int n = null_source(target, source); n != 0) return n < 0 ? -1 : 0;
  Moment m;
  if (!read_moment(source, &m)) return -1;
  bool time_source = source->type == ZO_VALUE_TIME;
  if (!time_source && m.year > 0 && !move_date(&m, days, months)) return -1;
  m.hour = m.minute = m.second = m.fraction = 0;
  target->null_flag = 0;
  if (target->type == ZO_VALUE_DATE) {
    put_date(&target->data.date, m);
  } else if (time_source) {
    if (target->type == ZO_VALUE_TIMESTAMP) {
      target->data.timestamp.year = 0;
      target->data.timestamp.month = 0;
      target->data.timestamp.day = 0;
    }
  } else {
    target->type = ZO_VALUE_TIMESTAMP;
    put_timestamp(&target->data.timestamp, m);
  }
  return 0;
}

int normalise_timestamp(TIMESTAMP_STRUCT *timestamp, int64_t extra_days) {
  if (!timestamp) return -1;
  Moment m{timestamp->year,   timestamp->month,  timestamp->day,     timestamp->hour,
           timestamp->minute, timestamp->second, timestamp->fraction};
  i128 days = carry_clock(&m, 0, 0) + extra_days;
  if (!move_date(&m, days, 0)) return -1;
  put_timestamp(timestamp, m);
  return 0;
}

int date_compare(const DATE_STRUCT *a, const DATE_STRUCT *b) {
  if (a->year != b->year) return order(a->year, b->year);
  if (a->month != b->month) return order(a->month, b->month);
  return order(a->day, b->day);
}

int time_compare(const TIME_STRUCT *a, const TIME_STRUCT *b) {
  if (a->hour != b->hour) return order(a->hour, b->hour);
  if (a->minute != b->minute) return order(a->minute, b->minute);
  return order(a->second, b->second);
}

int timestamp_compare(const TIMESTAMP_STRUCT *a, const TIMESTAMP_STRUCT *b) {
  const int64_t x[7] = {a->year, a->month, a->day, a->hour, a->minute, a->second, a->fraction};
  const int64_t y[7] = {b->year, b->month, b->day, b->hour, b->minute, b->second, b->fraction};
  for (int i = 0; i < 7; ++i)
    if (x[i] != y[i]) return order(x[i], y[i]);
  return 0;
}

int32_t current_year(void) { return local_now().tm_year + 1900; }
int32_t current_month(void) { return local_now().tm_mon + 1; }
int32_t current_day(void) { return local_now().tm_mday; }

ZO_END_DECLS
