/* zo_functions.h — the scalar function library of the SQL value library: the function tables,
 * look-up by name and identifier, the call of one function on evaluated values, and the date and
 * time arithmetic and day numbers the date functions rest on.
 *
 * An evaluator parses a call, finds its row with sql92_get_function_id / sql92_get_function_info,
 * builds a call descriptor that begins like that row and calls execute_function. Every result is
 * a new value record of the evaluation's pool (env->pool); working copies come from the same pool
 * and are freed before a function returns. Errors go through the error exit: a diagnostic record
 * on the statement's header, status -1, and a longjmp to env->recovery. No function throws.
 *
 * Integer results that do not fit 32 bits (TIMESTAMPDIFF, CEILING, FLOOR, EXTRACT) come as a
 * bigint value (type 12); beyond 64 bits, or from a NaN, they raise "22003". Character results
 * are bounded to INT32_MAX characters; a longer one raises "HY001". Fractions of seconds are
 * billionths everywhere. */
#ifndef ZO_FUNCTIONS_H
#define ZO_FUNCTIONS_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "zo_export.h"
#include "zo_sqlvalue.h"

ZO_BEGIN_DECLS

/* Kind bits of arguments and results. */
enum {
  ZO_KIND_CHAR = 0x1,
  ZO_KIND_INTEGER = 0x2,
  ZO_KIND_CHAR_OPERAND = 0x4, /* CHAR's result, POSITION's operands */
  ZO_KIND_NUMERIC = 0x8,
  ZO_KIND_DATE = 0x10,
  ZO_KIND_TIME = 0x20,
  ZO_KIND_TIMESTAMP = 0x40,
  ZO_KIND_INTERVAL = 0x80,
  ZO_KIND_KEYWORD = 0x100,
  ZO_KIND_ANY = 0x200, /* as a result kind: the type of the argument */
  ZO_KIND_OPTIONAL = 0x800
};

enum {
  ZO_FUNCTION_ARGS_MAX = 11,
  ZO_FUNCTION_UNKNOWN = -99,
  ZO_FUNCTION_IFNULL = 28,
  ZO_FUNCTION_COUNT = 73,      /* rows of `functions` */
  ZO_SCALAR_FUNCTION_COUNT = 8 /* rows of `scalar_functions` */
};

/* EXTRACT's field numbers, carried by its first argument as an integer value. */
enum {
  ZO_FIELD_YEAR = 0,
  ZO_FIELD_MONTH = 1,
  ZO_FIELD_DAY = 2,
  ZO_FIELD_HOUR = 3,
  ZO_FIELD_MINUTE = 4,
  ZO_FIELD_SECOND = 5
};

/* Calendars of the day-number conversions. */
enum { ZO_CALENDAR_SWITCH_1752 = -1, ZO_CALENDAR_GREGORIAN = 0, ZO_CALENDAR_JULIAN = 1 };

typedef struct function_info function_info;

/* The body of one function. `arguments` holds `argument_count` evaluated values, except for
 * IFNULL, whose two entries are the evaluator's expressions (evaluated with env->evaluate), and
 * the keyword arguments (EXTRACT: an integer value naming the field; TIMESTAMPADD and
 * TIMESTAMPDIFF: a character value with the SQL_TSI_ keyword). An optional argument that the
 * call leaves out is simply not counted. `call` is the caller's descriptor: TIMESTAMPADD reads
 * the SQL type of its result from its last argument-kind slot (91 date, 92 time, else
 * timestamp). */
typedef sql_value *(*function_impl)(eval_env *env, int32_t argument_count, sql_value **arguments,
                                    intptr_t word1, intptr_t word2, const function_info *call);

struct function_info {
  const char *name;       /* upper case */
  int32_t id;             /* two names of one function share it */
  int32_t argument_count; /* the most arguments */
  function_impl implementation;
  uint32_t result_kind;
  uint32_t argument_kinds[ZO_FUNCTION_ARGS_MAX]; /* slots beyond the count are 0 */
};

/* The ODBC scalar functions and the SQL-92 forms, each sorted by compare_function.
 * The bare names are the ones evaluators written against this library link to, so they are
 * kept even though `functions` is a common word: a program that has a global of that name
 * cannot include this header (or link this library) without renaming its own. Inside a
 * function, a local of that name merely hides the table. */
ZO_EXPORT extern const function_info functions[ZO_FUNCTION_COUNT];
ZO_EXPORT extern const function_info scalar_functions[ZO_SCALAR_FUNCTION_COUNT];

/* Case-insensitive order of two names; a name that is a prefix of another sorts first. */
ZO_EXPORT int compare_function(const char *a, const char *b);
/* The identifier of `name` in the ODBC table (flag 0) or the SQL-92 table (any other flag);
 * ZO_FUNCTION_UNKNOWN when neither has it. */
ZO_EXPORT int32_t sql92_get_function_id(const char *name, int sql92);
/* The first row with `id`, the ODBC table searched first; NULL when none has it. */
ZO_EXPORT const char *sql92_get_function_name(int32_t id);
ZO_EXPORT const function_info *sql92_get_function_info(int32_t id);
/* Fewest and most arguments of `id`: the most is the row's count, the fewest the kinds within
 * that count without ZO_KIND_OPTIONAL. The ODBC table is searched first, then the SQL-92 table.
 * 0, or -1 for an unknown identifier (the outputs untouched). */
ZO_EXPORT int sql92_get_function_arg_range(int32_t id, int32_t *fewest, int32_t *most);

/* Calls call->implementation. When word1 is non-zero and the function is not IFNULL, the result
 * is NULL and nothing is called. A call with no implementation gives NULL; an argument count
 * outside the descriptor's range, or a missing argument, raises "07001". */
ZO_EXPORT sql_value *execute_function(const function_info *call, eval_env *env,
                                      int32_t argument_count, sql_value **arguments, intptr_t word1,
                                      intptr_t word2);

/* The error exit of the functions: "ODBC3.0" records with `state` and `text`. */
ZO_EXPORT __attribute__((noreturn)) void exec_distinct_error(eval_env *env, const char *state,
                                                             const char *text);

/* The four-character code of `text` and its terminator in `out`; 0, or 1 when the text has no
 * code (its first character is not a letter; out then holds the first character and "000"). */
ZO_EXPORT int soundex(const char *text, char out[5]);

#define ZO_DECLARE_FUNCTION(name)                                                         \
  ZO_EXPORT sql_value *name(eval_env *env, int32_t argument_count, sql_value **arguments, \
                            intptr_t word1, intptr_t word2, const function_info *call)
ZO_DECLARE_FUNCTION(func_abs);
ZO_DECLARE_FUNCTION(func_acos);
ZO_DECLARE_FUNCTION(func_ascii);
ZO_DECLARE_FUNCTION(func_asin);
ZO_DECLARE_FUNCTION(func_atan);
ZO_DECLARE_FUNCTION(func_atan2);
ZO_DECLARE_FUNCTION(func_bit_length);
ZO_DECLARE_FUNCTION(func_ceiling);
ZO_DECLARE_FUNCTION(func_char);
ZO_DECLARE_FUNCTION(func_char_length);
ZO_DECLARE_FUNCTION(func_concat);
ZO_DECLARE_FUNCTION(func_convert);
ZO_DECLARE_FUNCTION(func_cos);
ZO_DECLARE_FUNCTION(func_cot);
ZO_DECLARE_FUNCTION(func_curdate);
ZO_DECLARE_FUNCTION(func_curtime);
ZO_DECLARE_FUNCTION(func_curtstamp);
ZO_DECLARE_FUNCTION(func_database);
ZO_DECLARE_FUNCTION(func_dayname);
ZO_DECLARE_FUNCTION(func_dayofmonth);
ZO_DECLARE_FUNCTION(func_dayofweek);
ZO_DECLARE_FUNCTION(func_dayofyear);
ZO_DECLARE_FUNCTION(func_degrees);
ZO_DECLARE_FUNCTION(func_difference);
ZO_DECLARE_FUNCTION(func_exp);
ZO_DECLARE_FUNCTION(func_extract);
ZO_DECLARE_FUNCTION(func_floor);
ZO_DECLARE_FUNCTION(func_hour);
ZO_DECLARE_FUNCTION(func_ifnull);
ZO_DECLARE_FUNCTION(func_insert);
ZO_DECLARE_FUNCTION(func_lcase);
ZO_DECLARE_FUNCTION(func_left);
ZO_DECLARE_FUNCTION(func_length);
ZO_DECLARE_FUNCTION(func_locate);
ZO_DECLARE_FUNCTION(func_log);
ZO_DECLARE_FUNCTION(func_log10);
ZO_DECLARE_FUNCTION(func_ltrim);
ZO_DECLARE_FUNCTION(func_minute);
ZO_DECLARE_FUNCTION(func_mod);
ZO_DECLARE_FUNCTION(func_month);
ZO_DECLARE_FUNCTION(func_monthname);
ZO_DECLARE_FUNCTION(func_now);
ZO_DECLARE_FUNCTION(func_pi);
ZO_DECLARE_FUNCTION(func_position);
ZO_DECLARE_FUNCTION(func_power);
ZO_DECLARE_FUNCTION(func_quarter);
ZO_DECLARE_FUNCTION(func_radians);
ZO_DECLARE_FUNCTION(func_rand);
ZO_DECLARE_FUNCTION(func_repeat);
ZO_DECLARE_FUNCTION(func_replace);
ZO_DECLARE_FUNCTION(func_right);
ZO_DECLARE_FUNCTION(func_round);
ZO_DECLARE_FUNCTION(func_rtrim);
ZO_DECLARE_FUNCTION(func_second);
ZO_DECLARE_FUNCTION(func_sign);
ZO_DECLARE_FUNCTION(func_sin);
ZO_DECLARE_FUNCTION(func_soundex);
ZO_DECLARE_FUNCTION(func_space);
ZO_DECLARE_FUNCTION(func_sqrt);
ZO_DECLARE_FUNCTION(func_substring);
ZO_DECLARE_FUNCTION(func_tan);
ZO_DECLARE_FUNCTION(func_timestampadd);
ZO_DECLARE_FUNCTION(func_timestampdiff);
ZO_DECLARE_FUNCTION(func_truncate);
ZO_DECLARE_FUNCTION(func_ucase);
ZO_DECLARE_FUNCTION(func_user);
ZO_DECLARE_FUNCTION(func_week);
ZO_DECLARE_FUNCTION(func_year);
#undef ZO_DECLARE_FUNCTION

/* ---- Date and time arithmetic ----
 * Sources and targets are value records of type date (7), time (8) or timestamp (9); target and
 * source may be the same record. Amounts are 64-bit; fractions are billionths and carry into the
 * seconds by floor division, so a negative fraction borrows. Adding months keeps the day of the
 * month unless the new month is shorter: then the day becomes its last day. A NULL source gives
 * a NULL target. The answer is 0, or -1 when the year of the result would leave 1 to 9999, or the
 * source is of another type (the target untouched). The target keeps its identity (tag, owner,
 * holders, inline room, long buffer) and takes the source's type, lengths, precisions and data. */

/* A date source moves by the carried days and the months; a time source takes the time fields
 * (carried days dropped); a timestamp source all fields. A source year of 0 or less keeps its
 * date as it was. */
ZO_EXPORT int timestamp_add(sql_value *target, const sql_value *source, int64_t months,
                            int64_t seconds, int64_t fraction);
/* The time of the source (00:00:00 for a date) moved round the clock. A time target receives
 * the three fields; any other target receives them as its timestamp's time with fraction 0. */
ZO_EXPORT int time_add(sql_value *target, const sql_value *source, int64_t seconds,
                       int64_t fraction);
/* The date of a date or timestamp source moved by days, then months (a time source has year 0
 * and stays). A date target receives the date; a time source clears the target's date fields;
 * any other target becomes that date at 00:00:00, fraction 0. */
ZO_EXPORT int date_add(sql_value *target, const sql_value *source, int64_t months, int64_t days);
/* Carries the fraction, seconds, minutes and hours into days, then moves the date by those days
 * and `extra_days` (calendar switching in 1752). 0, or -1 when the year would leave 1 to 9999
 * (the timestamp untouched). */
ZO_EXPORT int normalise_timestamp(TIMESTAMP_STRUCT *timestamp, int64_t extra_days);

/* ---- Day numbers ----
 * Julian Day Numbers (day 0 is 1 January 4713 BC in the Julian calendar). Years count without a
 * year 0: -1 is the year before 1, and a year 0 given in is read as -1. Calendar -1 is Julian
 * before 3 September 1752 (day 2361222 and later Gregorian), 0 always Gregorian, any positive
 * value always Julian. Months outside 1 to 12 carry into the year; days count on linearly. */
ZO_EXPORT int64_t ymd_to_jdnl(int32_t year, int32_t month, int32_t day, int calendar);
ZO_EXPORT void jdnl_to_ymd(int64_t day_number, int32_t *year, int32_t *month, int32_t *day,
                           int calendar);
/* 0 Sunday to 6 Saturday. */
ZO_EXPORT int32_t jdnl_to_dow(int64_t day_number);

/* ---- Date comparison ---- negative, zero or positive as a is earlier, equal or later. */
ZO_EXPORT int date_compare(const DATE_STRUCT *a, const DATE_STRUCT *b);
ZO_EXPORT int time_compare(const TIME_STRUCT *a, const TIME_STRUCT *b);
ZO_EXPORT int timestamp_compare(const TIMESTAMP_STRUCT *a, const TIMESTAMP_STRUCT *b);

/* The local date now, read from the clock at the call. */
ZO_EXPORT int32_t current_year(void);
ZO_EXPORT int32_t current_month(void); /* 1 to 12 */
ZO_EXPORT int32_t current_day(void);

ZO_END_DECLS

#endif
