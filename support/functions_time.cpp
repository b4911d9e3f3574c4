// support/functions_time.cpp — the date, time and system functions of the scalar function
// library: the current date and time, the parts of dates and times, EXTRACT, TIMESTAMPADD and
// TIMESTAMPDIFF, DATABASE, USER, IFNULL and CONVERT.
//
// "Now" is the reference time of the statement, converted with the local-time conversion, so
// every function of one evaluation sees the same instant. Differences of instants are counted
// in integers (billionths of a second in 128 bits), months by the calendar.
#include <cstring>
#include <ctime>

#include "functions_shared.h"
#include "zo_interval.h"

using namespace zo_functions;

namespace {

using i128 = __int128;
constexpr i128 kBillion = 1000000000;
// The length of a day in billionths of a second, the unit of instant and of the spans in
// TIMESTAMPDIFF. The divisions there are done in 128 bits because this constant is.
constexpr i128 kDayNanos = 86400 * kBillion;

// Indexed by jdnl_to_dow, which makes Sunday 0; DAYOFWEEK adds 1 to the same number.
const char *const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char *const kMonthNames[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

struct tm reference_time(eval_env *env) {
  // Without a statement the clock is read on each call, so the functions of one evaluation share
  // an instant only when a statement supplies it.
  time_t t = env->statement ? env->statement->reference_time : time(nullptr);
  struct tm parts {};
  // localtime_r writes into the caller's own struct, where localtime would use a buffer shared
  // between threads.
  localtime_r(&t, &parts);
  return parts;
}

DATE_STRUCT reference_date(eval_env *env) {
  struct tm parts = reference_time(env);
  DATE_STRUCT d;
  // struct tm counts years from 1900 and months from 0, so both are shifted to calendar numbers.
  d.year = static_cast<SQLSMALLINT>(parts.tm_year + 1900);
  d.month = static_cast<SQLUSMALLINT>(parts.tm_mon + 1);
  d.day = static_cast<SQLUSMALLINT>(parts.tm_mday);
  return d;
}

// The date of a date or timestamp value.
bool date_of(const sql_value *v, DATE_STRUCT *d) {
  if (v->type == ZO_VALUE_DATE) {
    *d = v->data.date;
    return true;
  }
  if (v->type == ZO_VALUE_TIMESTAMP) {
    d->year = v->data.timestamp.year;
    d->month = v->data.timestamp.month;
    d->day = v->data.timestamp.day;
    return true;
  }
  // On failure *d is left as it was; func_extract relies on that by zeroing its structs first.
  return false;
}

// The time of a time or timestamp value.
bool time_of(const sql_value *v, TIME_STRUCT *t) {
  if (v->type == ZO_VALUE_TIME) {
    *t = v->data.time;
    return true;
  }
  if (v->type == ZO_VALUE_TIMESTAMP) {
    t->hour = v->data.timestamp.hour;
    t->minute = v->data.timestamp.minute;
    t->second = v->data.timestamp.second;
    return true;
  }
  // A date does not count as having a time here, although timestamp_of and start_from give it
  // midnight.
  return false;
}

// A date value as a timestamp at midnight, a time value on the reference date.
bool timestamp_of(eval_env *env, const sql_value *v, TIMESTAMP_STRUCT *ts) {
  *ts = TIMESTAMP_STRUCT{};
  DATE_STRUCT d{};
  TIME_STRUCT t{};
  switch (v->type) {
    // The timestamp is copied whole, which also keeps its fraction; the other two cases leave the
    // fraction at zero.
    case ZO_VALUE_TIMESTAMP: *ts = v->data.timestamp; return true;
    case ZO_VALUE_DATE: date_of(v, &d); break;
    case ZO_VALUE_TIME:
      // A time has no day of its own, so it takes the statement's date. Two times of one statement
      // therefore land on the same day and can be subtracted.
      d = reference_date(env);
      time_of(v, &t);
      ts->hour = t.hour;
      ts->minute = t.minute;
      ts->second = t.second;
      break;
    default: return false;
  }
  ts->year = d.year;
  ts->month = d.month;
  ts->day = d.day;
  return true;
}

// Turns a date into a running day count, so that subtracting two counts gives days. The callers
// all go through here and so use the same calendar setting; mixing settings would shift
// differences between dates.
int64_t day_number(const DATE_STRUCT &d) {
  return ymd_to_jdnl(d.year, d.month, d.day, ZO_CALENDAR_SWITCH_1752);
}

// A function of the date of its one argument. A value that is no date gives no result.
template <typename Body>
sql_value *on_date(eval_env *env, int32_t count, sql_value **arguments, int32_t type, Body body) {
  const sql_value *v = argument(count, arguments, 0);
  if (is_null(v)) return null_result(env, type);
  DATE_STRUCT d;
  if (!date_of(v, &d)) return nullptr;
  return body(d);
}

// The counterpart of on_date for hours, minutes and seconds, with an integer result. A value
// without a time, a plain date included, gives no result at all, which is different from NULL.
template <typename Body>
sql_value *on_time(eval_env *env, int32_t count, sql_value **arguments, Body body) {
  const sql_value *v = argument(count, arguments, 0);
  if (is_null(v)) return null_result(env, ZO_VALUE_INTEGER);
  TIME_STRUCT t;
  if (!time_of(v, &t)) return nullptr;
  return int_result(env, body(t));
}

// Copies the name into the evaluation's pool, so the result does not point into the static tables
// or the connection's attributes.
sql_value *name_result(eval_env *env, const char *name) {
  return copy_result(env, name, static_cast<int64_t>(std::strlen(name)), kNoMemory);
}

// The interval keywords of TIMESTAMPADD and TIMESTAMPDIFF.
enum Unit { kBadUnit, kFraction, kSecond, kMinute, kHour, kDay, kWeek, kMonth, kQuarter, kYear };

Unit unit_of(eval_env *env, const sql_value *keyword) {
  static const struct {
    const char *name;
    Unit unit;
  } units[] = {{"SQL_TSI_FRAC_SECOND", kFraction},
               {"SQL_TSI_SECOND", kSecond},
               {"SQL_TSI_MINUTE", kMinute},
               {"SQL_TSI_HOUR", kHour},
               {"SQL_TSI_DAY", kDay},
               {"SQL_TSI_WEEK", kWeek},
               {"SQL_TSI_MONTH", kMonth},
               {"SQL_TSI_QUARTER", kQuarter},
               {"SQL_TSI_YEAR", kYear}};
  // A NULL keyword and an unknown one end the same way; the caller decides what kBadUnit means.
  // TIMESTAMPADD returns its starting value and TIMESTAMPDIFF returns 0.
  if (is_null(keyword)) return kBadUnit;
  Text t = read_text(env, keyword);
  Unit found = kBadUnit;
  // The match is exact: case matters and trailing spaces are not trimmed. Comparing lengths first
  // keeps memcmp inside both strings.
  for (const auto &u : units)
    if (static_cast<int64_t>(std::strlen(u.name)) == t.length &&
        std::memcmp(u.name, t.chars, static_cast<size_t>(t.length)) == 0)
      found = u.unit;
  drop_text(env, &t);
  return found;
}

// Step one of TIMESTAMPADD: a new value of the result's SQL type made from v.
sql_value *start_from(eval_env *env, const sql_value *v, int32_t sql_type) {
  sql_value *r;
  // A timestamp loses its time here, and a time value becomes the statement's date.
  if (sql_type == SQL_TYPE_DATE) {
    DATE_STRUCT d;
    if (!date_of(v, &d)) {
      if (v->type != ZO_VALUE_TIME) return nullptr;
      d = reference_date(env);
    }
    if ((r = new_result(env, ZO_VALUE_DATE))) r->data.date = d;
    return r;
  }
  if (sql_type == SQL_TYPE_TIME) {
    // Starts at midnight, so a date value, which time_of refuses, becomes 00:00:00. Other types
    // without a time give no result.
    TIME_STRUCT t{};
    if (!time_of(v, &t) && v->type != ZO_VALUE_DATE) return nullptr;
    if ((r = new_result(env, ZO_VALUE_TIME))) r->data.time = t;
    return r;
  }
  TIMESTAMP_STRUCT ts;
  if (!timestamp_of(env, v, &ts)) return nullptr;
  if ((r = new_result(env, ZO_VALUE_TIMESTAMP))) r->data.timestamp = ts;
  return r;
}

// Whole calendar months from a to b (a <= b): b's month less a's, one less when a moved on by
// that many months (its day kept within the month) would pass b.
int64_t whole_months(const TIMESTAMP_STRUCT &a, const TIMESTAMP_STRUCT &b) {
  // Counts months across years first and ignores the days. In a common year, 31 January to 28
  // February gives 1, and moving a on by a month also lands on 28 February, so it stays 1. Up to
  // 27 February the moved date is later than b, and the count drops to 0.
  int64_t months = (int64_t{b.year} * 12 + b.month) - (int64_t{a.year} * 12 + a.month);
  sql_value moved{};
  moved.type = ZO_VALUE_TIMESTAMP;
  moved.data.timestamp = a;
  // The comparison counts only if the addition succeeded; when it fails, the plain calendar
  // difference stands.
  if (timestamp_add(&moved, &moved, months, 0, 0) == 0 &&
      timestamp_compare(&moved.data.timestamp, &b) > 0)
    --months;
  return months;
}

// Puts a timestamp on one scale of billionths of a second, so two can be subtracted exactly. It
// needs 128 bits: a present-day day number of about 2.46 million times the nanoseconds of a day is
// near 2.1e20, beyond the 9.2e18 of a 64-bit integer.
i128 instant(const TIMESTAMP_STRUCT &t) {
  DATE_STRUCT d{t.year, t.month, t.day};
  return i128{day_number(d)} * kDayNanos +
         (i128{t.hour} * 3600 + i128{t.minute} * 60 + t.second) * kBillion + t.fraction;
}

}  // namespace

ZO_BEGIN_DECLS

sql_value *func_curdate(ZO_FUNCTION_PARAMS) {
  sql_value *r = new_result(env, ZO_VALUE_DATE);
  if (r) r->data.date = reference_date(env);
  return r;
}

// Reads the same reference time as CURDATE and NOW, so a long statement does not see the time
// advance.
sql_value *func_curtime(ZO_FUNCTION_PARAMS) {
  sql_value *r = new_result(env, ZO_VALUE_TIME);
  if (!r) return nullptr;
  struct tm parts = reference_time(env);
  r->data.time.hour = static_cast<SQLUSMALLINT>(parts.tm_hour);
  r->data.time.minute = static_cast<SQLUSMALLINT>(parts.tm_min);
  r->data.time.second = static_cast<SQLUSMALLINT>(parts.tm_sec);
  return r;
}

sql_value *func_now(ZO_FUNCTION_PARAMS) {
  sql_value *r = new_result(env, ZO_VALUE_TIMESTAMP);
  if (!r) return nullptr;
  struct tm parts = reference_time(env);
  TIMESTAMP_STRUCT &t = r->data.timestamp;
  t.year = static_cast<SQLSMALLINT>(parts.tm_year + 1900);
  t.month = static_cast<SQLUSMALLINT>(parts.tm_mon + 1);
  t.day = static_cast<SQLUSMALLINT>(parts.tm_mday);
  t.hour = static_cast<SQLUSMALLINT>(parts.tm_hour);
  t.minute = static_cast<SQLUSMALLINT>(parts.tm_min);
  t.second = static_cast<SQLUSMALLINT>(parts.tm_sec);
  // The reference time is in whole seconds, so there is no fraction to report.
  t.fraction = 0;
  return r;
}

sql_value *func_curtstamp(ZO_FUNCTION_PARAMS) {
  return func_now(env, argument_count, arguments, word1, word2, call);
}

sql_value *func_year(ZO_FUNCTION_PARAMS) {
  return on_date(env, argument_count, arguments, ZO_VALUE_INTEGER,
                 [&](const DATE_STRUCT &d) { return int_result(env, d.year); });
}
sql_value *func_month(ZO_FUNCTION_PARAMS) {
  return on_date(env, argument_count, arguments, ZO_VALUE_INTEGER,
                 [&](const DATE_STRUCT &d) { return int_result(env, d.month); });
}
sql_value *func_dayofmonth(ZO_FUNCTION_PARAMS) {
  return on_date(env, argument_count, arguments, ZO_VALUE_INTEGER,
                 [&](const DATE_STRUCT &d) { return int_result(env, d.day); });
}
sql_value *func_quarter(ZO_FUNCTION_PARAMS) {
  // Months 1 to 3 give 1 and so on; December gives 11 / 3 + 1 = 4.
  return on_date(env, argument_count, arguments, ZO_VALUE_INTEGER,
                 [&](const DATE_STRUCT &d) { return int_result(env, (d.month - 1) / 3 + 1); });
}
sql_value *func_dayofweek(ZO_FUNCTION_PARAMS) {
  return on_date(env, argument_count, arguments, ZO_VALUE_INTEGER, [&](const DATE_STRUCT &d) {
    // Sunday is 1 and Saturday 7.
    return int_result(env, jdnl_to_dow(day_number(d)) + 1);
  });
}
sql_value *func_dayname(ZO_FUNCTION_PARAMS) {
  return on_date(env, argument_count, arguments, ZO_VALUE_STRING, [&](const DATE_STRUCT &d) {
    return name_result(env, kDayNames[jdnl_to_dow(day_number(d))]);
  });
}
sql_value *func_dayofyear(ZO_FUNCTION_PARAMS) {
  return on_date(env, argument_count, arguments, ZO_VALUE_INTEGER, [&](const DATE_STRUCT &d) {
    DATE_STRUCT first{d.year, 1, 1};
    // The difference from 1 January is 0 on that day, hence the 1 added: 1 February gives 31 + 1 =
    // 32.
    return int_result(env, day_number(d) - day_number(first) + 1);
  });
}
sql_value *func_week(ZO_FUNCTION_PARAMS) {
  return on_date(env, argument_count, arguments, ZO_VALUE_INTEGER, [&](const DATE_STRUCT &d) {
    DATE_STRUCT first{d.year, 1, 1};
    int64_t jan1 = day_number(first);
    // Weeks start on Sunday, and week 1 is the one holding 1 January, however short. Adding the
    // weekday of 1 January lines the count up with Sundays. If that day is a Wednesday (3), 4
    // January gives (3 + 3) / 7 + 1 = 1 and 5 January, a Sunday, gives 7 / 7 + 1 = 2. These are
    // not ISO week numbers.
    return int_result(env, (jdnl_to_dow(jan1) + (day_number(d) - jan1)) / 7 + 1);
  });
}
sql_value *func_monthname(ZO_FUNCTION_PARAMS) {
  return on_date(env, argument_count, arguments, ZO_VALUE_STRING, [&](const DATE_STRUCT &d) {
    // Keeps a month outside 1 to 12 from indexing past the table; the answer is then NULL.
    if (d.month < 1 || d.month > 12) return null_result(env, ZO_VALUE_STRING);
    return name_result(env, kMonthNames[d.month - 1]);
  });
}

// Works on times and timestamps through on_time, as MINUTE and SECOND do.
sql_value *func_hour(ZO_FUNCTION_PARAMS) {
  return on_time(env, argument_count, arguments, [](const TIME_STRUCT &t) { return t.hour; });
}
sql_value *func_minute(ZO_FUNCTION_PARAMS) {
  return on_time(env, argument_count, arguments, [](const TIME_STRUCT &t) { return t.minute; });
}
sql_value *func_second(ZO_FUNCTION_PARAMS) {
  return on_time(env, argument_count, arguments, [](const TIME_STRUCT &t) { return t.second; });
}

sql_value *func_extract(ZO_FUNCTION_PARAMS) {
  const sql_value *f = argument(argument_count, arguments, 0);
  const sql_value *v = argument(argument_count, arguments, 1);
  if (is_null(f) || is_null(v)) return null_result(env, ZO_VALUE_INTEGER);
  int32_t field = get_int_from_value(f);
  i128 result = 0;
  switch (v->type) {
    case ZO_VALUE_DATE:
    case ZO_VALUE_TIME:
    case ZO_VALUE_TIMESTAMP: {
      DATE_STRUCT d{};
      TIME_STRUCT t{};
      bool has_date = date_of(v, &d), has_time = time_of(v, &t);
      // The order of this array is the numbering of the fields: 0 to 2 are the date parts and 3 to
      // 5 the time parts. A field the value does not have, such as the hour of a date, leaves the
      // result at 0.
      const int64_t parts[6] = {d.year, d.month, d.day, t.hour, t.minute, t.second};
      if (field >= 0 && field < 6 && (field < 3 ? has_date : has_time)) result = parts[field];
      break;
    }
    case ZO_VALUE_YEAR_MONTH: {
      static const char *const refused[6] = {nullptr,
                                             nullptr,
                                             "Cannot extract DAY from INTERVAL YEAR/MONTH",
                                             "Cannot extract HOUR from INTERVAL YEAR/MONTH",
                                             "Cannot extract MINUTE from INTERVAL YEAR/MONTH",
                                             "Cannot extract SECOND from INTERVAL YEAR/MONTH"};
      // The interval comes as one number of months. YEAR gives its whole years and MONTH the
      // entire number, not the remainder after the years: 27 months give 2 and 27.
      int64_t months = get_base_value(&v->data.interval, nullptr);
      if (field >= 2 && field < 6) exec_distinct_error(env, "HY000", refused[field]);
      if (field == ZO_FIELD_YEAR) result = months / 12;
      if (field == ZO_FIELD_MONTH) result = months;
      break;
    }
    case ZO_VALUE_DAY_TIME: {
      // Seconds per field, in the same numbering as above. The zeros for year and month are never
      // divisors, because those fields raise the error below and the division requires a field
      // from 2 to 5.
      static const int64_t units[6] = {0, 0, 86400, 3600, 60, 1};
      int64_t seconds = get_base_value(&v->data.interval, nullptr);
      if (field == ZO_FIELD_YEAR || field == ZO_FIELD_MONTH)
        exec_distinct_error(env, "HY000", "Cannot extract YEAR/MONTH from INTERVAL DAY");
      // Gives the whole interval in the chosen unit, not the remainder after larger units: 93600
      // seconds, one day and two hours, give an hour of 26. The division cuts toward zero for
      // negative intervals.
      if (field >= 2 && field < 6) result = seconds / units[field];
      break;
    }
    default: break;
  }
  return int_result(env, result);
}

sql_value *func_timestampadd(ZO_FUNCTION_PARAMS) {
  const sql_value *n = argument(argument_count, arguments, 1);
  const sql_value *v = argument(argument_count, arguments, 2);
  if (is_null(n) || is_null(v)) return null_result(env, ZO_VALUE_TIMESTAMP);
  // The last slot of argument_kinds carries the SQL type the result should have, not the kind of
  // an argument. Without a call record the result is a timestamp.
  int32_t sql_type = call ? static_cast<int32_t>(call->argument_kinds[ZO_FUNCTION_ARGS_MAX - 1])
                          : SQL_TYPE_TIMESTAMP;
  Unit unit = unit_of(env, argument(argument_count, arguments, 0));
  sql_value *r = start_from(env, v, sql_type);
  if (!r) return nullptr;
  // Widened to 64 bits before the multiplications below, so a large count of weeks or years cannot
  // overflow.
  int64_t count = get_int_from_value(n);
  bool time_result = r->type == ZO_VALUE_TIME, date_result = r->type == ZO_VALUE_DATE;
  int64_t seconds = 0, days = 0, months = 0, fraction = 0;
  switch (unit) {
    case kFraction: fraction = count; break;
    case kSecond: seconds = count; break;
    case kMinute: seconds = 60 * count; break;
    case kHour: seconds = 3600 * count; break;
    case kDay: days = count; break;
    case kWeek: days = 7 * count; break;
    case kMonth: months = count; break;
    case kQuarter: months = 3 * count; break;
    case kYear: months = 12 * count; break;
    // An unknown keyword adds nothing: the value comes back converted to the result's type but
    // otherwise unchanged.
    case kBadUnit: return r;
  }
  int rc;
  // A time or date uses its own adder when the unit fits it; the other cases go to timestamp_add,
  // which takes no days, so they are folded into seconds: 2 weeks are 14 days, or 1209600 seconds.
  // Months stay separate because their length varies. In all three calls r is both source and
  // target.
  if (time_result && months == 0 && days == 0) rc = time_add(r, r, seconds, fraction);
  else if (date_result && seconds == 0 && fraction == 0) rc = date_add(r, r, months, days);
  else rc = timestamp_add(r, r, months, seconds + 86400 * days, fraction);
  if (rc != 0) exec_distinct_error(env, "22008", "Datetime field overflow");
  return r;
}

sql_value *func_timestampdiff(ZO_FUNCTION_PARAMS) {
  const sql_value *a = argument(argument_count, arguments, 1);
  const sql_value *b = argument(argument_count, arguments, 2);
  if (is_null(a) || is_null(b)) return null_result(env, ZO_VALUE_INTEGER);
  TIMESTAMP_STRUCT x, y;
  if (!timestamp_of(env, a, &x) || !timestamp_of(env, b, &y)) return nullptr;
  Unit unit = unit_of(env, argument(argument_count, arguments, 0));
  // Second value minus first, so the result is negative when the second is earlier.
  i128 span = instant(y) - instant(x);
  switch (unit) {
    // As a 64-bit result this reaches about 292 years either way; a longer span raises the "22003"
    // error in int_result.
    case kFraction: return int_result(env, span);
    case kSecond: return int_result(env, span / kBillion);
    // Division cuts toward zero in both directions: 90 seconds are 1 minute and -90 seconds are
    // -1.
    case kMinute: return int_result(env, span / (60 * kBillion));
    case kHour: return int_result(env, span / (3600 * kBillion));
    // Counts full 24-hour spans, not midnights passed: 23:00 to 01:00 the next day is 0 days.
    case kDay: return int_result(env, span / kDayNanos);
    case kWeek: return int_result(env, span / (7 * kDayNanos));
    case kMonth:
    case kQuarter:
    case kYear: {
      // whole_months needs the earlier value first, so a negative span swaps the two and negates
      // the count.
      int64_t months = span < 0 ? -whole_months(y, x) : whole_months(x, y);
      // Quarters and years are cut from whole months, so 7 months are 2 quarters and 0 years.
      int64_t per = unit == kMonth ? 1 : unit == kQuarter ? 3 : 12;
      return int_result(env, months / per);
    }
    case kBadUnit: break;
  }
  return int_result(env, 0);
}

sql_value *func_database(ZO_FUNCTION_PARAMS) {
  eval_connection *c = env->statement ? env->statement->connection : nullptr;
  // Evaluation can run without a statement or connection, and a connection may have no database
  // name; each case gives NULL, not an error.
  if (!c || !c->database) return null_result(env, ZO_VALUE_STRING);
  return copy_result(env, c->database, static_cast<int64_t>(std::strlen(c->database)),
                     kNoMemoryPlov);
}

sql_value *func_user(ZO_FUNCTION_PARAMS) {
  eval_connection *c = env->statement ? env->statement->connection : nullptr;
  // The user name is the connection's UID attribute; without a connection or its attributes the
  // lookup is skipped and the answer is NULL.
  const char *uid = c && c->attributes ? get_attribute_value(c->attributes, "UID") : nullptr;
  if (!uid) return null_result(env, ZO_VALUE_STRING);
  return name_result(env, uid);
}

sql_value *func_ifnull(ZO_FUNCTION_PARAMS) {
  if (!env->evaluate || !arguments || argument_count < 2) return nullptr;
  // Evaluates its arguments itself through env->evaluate, so the second one is evaluated only when
  // the first turns out to be NULL.
  sql_value *first = env->evaluate(arguments[0], env, word1, word2);
  // A null pointer means there was no result, which is not the same as a NULL value, so it is
  // passed on without trying the second argument.
  if (!first || !is_null(first)) return first;
  return env->evaluate(arguments[1], env, 0, 0);
}

sql_value *func_convert(ZO_FUNCTION_PARAMS) { return nullptr; }

ZO_END_DECLS
