// support/jdn_l.cpp — Julian Day Numbers of dates in the Julian and Gregorian calendars.
//
// The conversions are the integer formulas of Fliegel and Van Flandern, written with floor
// division so that they hold for every year, also far before 4713 BC where the truncating
// divisions of the original formulas go wrong. Years are read and written without a year 0.
#include <cstdint>

#include "functions_shared.h"

namespace {

using zo_functions::floor_div;

// The day the Gregorian calendar took over (14 September 1752) and the last Julian date.
constexpr int64_t kFirstGregorianDay = 2361222;
constexpr int64_t kLastJulianDate = 17520903;
// Day numbers are held to about two billion years either way, so that every year fits 32 bits
// and no product below overflows.
constexpr int64_t kDayNumberLimit = 780000000000;

// Astronomical year (1 BC is 0) from a year without a year 0.
int64_t astronomical(int64_t year) { return year < 0 ? year + 1 : year == 0 ? 0 : year; }
int32_t historical(int64_t year) { return static_cast<int32_t>(year <= 0 ? year - 1 : year); }

bool uses_julian(int32_t year, int32_t month, int32_t day, int calendar) {
  if (calendar > 0) return true;
  if (calendar == 0) return false;
  return int64_t{year} * 10000 + int64_t{month} * 100 + day < kLastJulianDate;
}

// Day number from an astronomical year, a month in 1..12 and any day.
int64_t day_number(int64_t year, int64_t month, int64_t day, bool julian) {
  int64_t a = floor_div(14 - month, 12);
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  int64_t n = day + floor_div(153 * m + 2, 5) + 365 * y + floor_div(y, 4);
  if (julian) return n - 32083;
  return n - floor_div(y, 100) + floor_div(y, 400) - 32045;
}

}  // namespace

ZO_BEGIN_DECLS

int64_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int calendar) {
  bool julian = uses_julian(year, month, day, calendar);
  int64_t y = astronomical(year);
  int64_t m = int64_t{month} - 1;
  y += floor_div(m, 12);
  m = m - 12 * floor_div(m, 12) + 1;
  return day_number(y, m, day, julian);
}

void jdnl_to_ymd(int64_t day_number, int32_t *year, int32_t *month, int32_t *day, int calendar) {
  if (day_number > kDayNumberLimit) day_number = kDayNumberLimit;
  if (day_number < -kDayNumberLimit) day_number = -kDayNumberLimit;
  bool julian = calendar > 0 || (calendar < 0 && day_number < kFirstGregorianDay);
  int64_t b = 0, c;
  if (julian) {
    c = day_number + 32082;
  } else {
    int64_t a = day_number + 32044;
    b = floor_div(4 * a + 3, 146097);
    c = a - floor_div(146097 * b, 4);
  }
  int64_t d = floor_div(4 * c + 3, 1461);
  int64_t e = c - floor_div(1461 * d, 4);
  int64_t m = floor_div(5 * e + 2, 153);
  int64_t dd = e - floor_div(153 * m + 2, 5) + 1;
  int64_t mm = m + 3 - 12 * floor_div(m, 10);
  int64_t yy = 100 * b + d - 4800 + floor_div(m, 10);
  if (year) *year = historical(yy);
  if (month) *month = static_cast<int32_t>(mm);
  if (day) *day = static_cast<int32_t>(dd);
}

int32_t jdnl_to_dow(int64_t day_number) {
  int64_t n = day_number + 1;
  return static_cast<int32_t>(n - 7 * floor_div(n, 7));
}

ZO_END_DECLS
