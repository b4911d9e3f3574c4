/* zo_interval.h — interval arithmetic of the SQL value library: totals and fields of intervals,
 * sums and differences of intervals, intervals added to dates, times and timestamps, and the
 * ordering of intervals.
 *
 * An interval is a value record of type 13 (year-month) or 14 (day-time) holding a
 * SQL_INTERVAL_STRUCT. Its total is signed and 64-bit: months for the year-month codes, seconds
 * for the day-time codes, with a fraction of billionths beside it that carries the same sign as
 * the total (minus one and a half seconds is -1 and -500000000). Errors go through the
 * evaluator's error exit (zo_sqlvalue.h). No function throws. */
#ifndef ZO_INTERVAL_H
#define ZO_INTERVAL_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "zo_export.h"
#include "zo_sqlvalue.h"

ZO_BEGIN_DECLS

enum { ZO_INTERVAL_ADD = 1, ZO_INTERVAL_SUBTRACT = 2 };

/* The signed total of the interval over the fields of its code; `fraction` (when given) gets the
 * signed fraction of a code with seconds, else 0. 0 for an unknown code. */
ZO_EXPORT int64_t get_base_value(const SQL_INTERVAL_STRUCT *interval, int64_t *fraction);
/* Units of the single-field codes in months or seconds: YEAR 12, MONTH 1, DAY 86400, HOUR 3600,
 * MINUTE 60, SECOND 1; 0 for the combined codes. */
ZO_EXPORT int64_t get_multiplier(int32_t code);

/* Spreads total + fraction / 10^9 over the fields of the interval's code (its other fields
 * become 0). The sign is taken from the whole amount, fraction included: negative makes the
 * interval negative, anything else positive. 0, or -1 when a field would not fit 32 bits or
 * the code is unknown (the interval untouched). */
ZO_EXPORT int normalise_interval(int64_t total, int64_t fraction, SQL_INTERVAL_STRUCT *interval);

/* The code of a sum or difference of two interval codes; 0 for a day-time code other than
 * DAY TO SECOND with a year-month code on its right, or for an unknown code. */
ZO_EXPORT int32_t promote_type(int32_t a, int32_t b);

/* result = left + right (ZO_INTERVAL_ADD) or left - right (ZO_INTERVAL_SUBTRACT), by left's type:
 * - two intervals of one kind: an interval of the promoted code, leading precision (and for
 *   day-time the fractional precision) the larger of the two;
 * - a date, time or timestamp and an interval: timestamp_add by the interval's total;
 * - a number and an interval: an interval like the right one whose total is the right one's
 *   plus (op 1) or minus (op 2) the number in units of the right one's last field.
 * A NULL operand gives a NULL result. The fourth argument is never read: a caller may pass
 * anything there. Errors raise through the thread's current environment (eval_set_current_env)
 * when one is set: "HY000" for a year-month with a day-time interval, or an operand that is no
 * interval where one is needed; "22015" when the leading field exceeds the leading precision;
 * "22008" when a date leaves the years 1 to 9999. Without a current environment the result
 * becomes NULL and the answer is -1. The answer is 0 after an operation; an unknown operation
 * code leaves the result alone and answers -1. */
ZO_EXPORT int interval_operation(const sql_value *left, const sql_value *right, sql_value *result,
                                 void *unused, int operation);

/* -1, 0 or 1 by the signed totals with their fractions. A year-month interval orders before a
 * day-time interval. */
ZO_EXPORT int interval_compare(const SQL_INTERVAL_STRUCT *a, const SQL_INTERVAL_STRUCT *b);
/* The same for two interval values; NULL first. */
ZO_EXPORT int compare_interval(const sql_value *a, const sql_value *b);

/* timestamp_add whose target always becomes a timestamp (type 9) with all fields and the
 * fraction. */
ZO_EXPORT int timestamp_add_noconvert(sql_value *target, const sql_value *source, int64_t months,
                                      int64_t seconds, int64_t fraction);

ZO_END_DECLS

#endif
