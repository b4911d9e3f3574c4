/* zo_sqlvalue.h — the value record of the SQL value library, its conversions, exact numerics and
 * 64-bit integers, and the evaluator's error context.
 *
 * Every value of an expression is one `sql_value` record taken from a memory pool. A record is
 * held once when created (reference count 0); duplicate_value_ex shares it, release_value drops
 * one hold and frees the record with what it owns on the last one. Out-of-line character or
 * binary data and long buffers hanging off a record are blocks of a pool: release_value frees
 * them with zo_mem_free, so a caller never points a record at memory of its own.
 *
 * Errors that an evaluator must see (division by zero, numeric overflow, an operand that is not
 * a number) are posted on the diagnostic header of the `eval_env`'s statement context; then the
 * library sets the status word to -1 and longjmps to the recovery point that the caller set with
 * setjmp(env->recovery). Nothing the library allocates between that setjmp and the longjmp is
 * outside the caller's pool, so releasing the pool releases everything. Locals of the caller
 * that change between setjmp and the error must be volatile, as setjmp requires.
 *
 * Text forms take a capacity and are always cut there and terminated. No function throws. */
#ifndef ZO_SQLVALUE_H
#define ZO_SQLVALUE_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <sql.h>
#include <sqlext.h>

#include "zo_diag.h"
#include "zo_export.h"
#include "zo_longbuf.h"
#include "zo_memsys.h"

ZO_BEGIN_DECLS

/* ---- Big integers ---- */

/* A 64-bit two's complement integer: the low word, then the high word. */
typedef struct bigint {
  uint32_t low;
  int32_t high;
} bigint;

/* ---- Value records ---- */

enum {
  ZO_NODE_VALUE = 154,        /* node tag of every value record */
  ZO_NODE_VALUE_INLINE = 166, /* cache index of records with up to ZO_VALUE_INLINE_ROOM bytes */
  ZO_VALUE_INLINE_ROOM = 128
};

/* Type codes. */
enum {
  ZO_VALUE_INTEGER = 1,
  ZO_VALUE_DOUBLE = 2,
  ZO_VALUE_STRING = 3, /* data.chars, zero-terminated, `length` characters */
  ZO_VALUE_BIT = 4,    /* data.integer, 0 or 1; read like an integer */
  ZO_VALUE_BINARY = 5, /* data.bytes; `length` buffer bytes, `data_length` held */
  ZO_VALUE_EMPTY = 6,  /* no data; equal to anything in comparisons, prints as "" */
  ZO_VALUE_DATE = 7,
  ZO_VALUE_TIME = 8,
  ZO_VALUE_TIMESTAMP = 9,
  ZO_VALUE_NUMERIC = 10,
  ZO_VALUE_NULL_LITERAL = 11, /* typeless NULL literal; no data */
  ZO_VALUE_BIGINT = 12,
  ZO_VALUE_YEAR_MONTH = 13,
  ZO_VALUE_DAY_TIME = 14,
  ZO_VALUE_LONG_CHAR = 29,   /* long_buffer */
  ZO_VALUE_LONG_BINARY = 30, /* long_buffer */
  ZO_VALUE_UNKNOWN_SQL_TYPE = -9999
};

enum { ZO_VALUE_NULL = -1 }; /* null_flag of a NULL value */

/* Truth values. */
enum { ZO_FALSE = 0, ZO_TRUE = 1, ZO_UNKNOWN = 2 };

typedef union sql_value_data {
  int32_t integer;
  double real;
  char *chars;
  unsigned char *bytes;
  DATE_STRUCT date;
  TIME_STRUCT time;
  TIMESTAMP_STRUCT timestamp;
  SQL_NUMERIC_STRUCT numeric;
  bigint big;
  SQL_INTERVAL_STRUCT interval;
  unsigned char raw[28];
} sql_value_data;

typedef struct sql_value {
  int32_t node_tag;    /* ZO_NODE_VALUE */
  int32_t type;        /* ZO_VALUE_... */
  int32_t length;      /* characters of a string, buffer bytes of a binary value */
  int32_t data_length; /* bytes held by a binary value */
  int32_t copy_flag;   /* non-zero: duplication copies instead of sharing */
  union {
    int32_t precision;    /* of an exact-numeric literal */
    void *precision_node; /* of a CURRENT TIME / CURRENT TIMESTAMP literal */
  };
  int32_t scale;              /* of an exact-numeric literal */
  int32_t leading_precision;  /* intervals; 2 by default */
  int32_t fraction_precision; /* intervals; 6 by default */
  int32_t null_flag;          /* ZO_VALUE_NULL or 0 */
  ZoLongBuffer *long_buffer;  /* types 29 and 30 */
  int32_t reference_count;    /* additional holders */
  ZoMemHandle *owner;         /* the pool the record came from */
  intptr_t reserved[4];       /* not used by this library */
  int32_t inline_flag;        /* 1: the data lie directly behind the record */
  sql_value_data data;
} sql_value;

/* A zero-filled record of `pool`. With data_length > 0 the record has that many bytes of room
 * directly behind it (data.bytes points there, inline_flag 1). NULL without memory. */
ZO_EXPORT sql_value *NewValue(ZoMemHandle *pool, size_t data_length);

ZO_EXPORT void release_value(ZoMemHandle *pool, sql_value *value);
/* A copy in `pool` (reference count 0, copy flag clear); a NULL record for an absent source;
 * NULL without memory. */
ZO_EXPORT sql_value *duplicate_value(ZoMemHandle *pool, const sql_value *value);
/* The same record with one more holder when it belongs to `pool` and its copy flag is clear,
 * otherwise duplicate_value. A shared record shares its long buffer too. */
ZO_EXPORT sql_value *duplicate_value_ex(ZoMemHandle *pool, sql_value *value);

/* Accessors. A NULL value gives 0, 0.0, a zero bigint or "". Out-of-range conversions saturate
 * (a double beyond the int32 range gives INT32_MIN or INT32_MAX; NaN gives 0); a bigint read as
 * an int keeps its low 32 bits. */
ZO_EXPORT int32_t get_int_from_value(const sql_value *value);
ZO_EXPORT double get_double_from_value(const sql_value *value);
ZO_EXPORT bigint get_bigint_from_value(const sql_value *value);
ZO_EXPORT const char *get_string_from_value(const sql_value *value);
ZO_EXPORT int get_trivalue_from_value(const sql_value *value);
ZO_EXPORT int set_trivalue_in_value(sql_value *value, int truth);
/* 0; -2 when a numeric target cannot hold the double (the target becomes NULL). */
ZO_EXPORT int set_value_to_double(sql_value *value, double number);
/* Copies the value (type, lengths, precisions, null flag, data) of `interval` into `value`;
 * the record's identity (tag, owner, holders, inline room, long buffer) stays its own. */
ZO_EXPORT void set_value_to_interval(sql_value *value, const sql_value *interval);
/* The interval in its smallest field (the sign is not applied); the fraction in billionths
 * for types with seconds, else 0. */
ZO_EXPORT int64_t get_long_from_interval(const sql_value *value, int64_t *fraction);

/* Orders two values: negative, zero or positive. The order is total (transitive, and
 * compare_values(a, b) is always -compare_values(b, a)), so any sort of mixed values is well
 * defined. Values rank first by their family, in this fixed order: no value (NULL, and the
 * types 6 and 11, which carry none), numbers (1, 4, 12, 2, 10), character strings (3), binary
 * data (5), dates and times (7, 8, 9), intervals (13, 14), anything else (by type code). Within
 * a family: numbers by their exact value whatever their types (NaN after every other number);
 * strings space-padded, binary values zero-padded; dates and timestamps field by field, a date
 * equal to its midnight, times of day after them; year-month before day-time intervals, then by
 * signed total. A string is never read as a number or a date here: the operators
 * (numeric_operation and the like) do that. */
ZO_EXPORT int compare_values(const sql_value *a, const sql_value *b);
/* The same ordering on two stored forms. */
ZO_EXPORT int compare_dm(const void *a, const void *b);

/* SQL text of a value, cut to `capacity` bytes with its terminator. Returns `buffer`, or the
 * constant "NULL" for a NULL value (the buffer untouched). Doubles print in the shortest form
 * that reads back to the same double; binary values as X'..' with two hex digits a byte. */
ZO_EXPORT const char *value_as_text(const sql_value *value, char *buffer, size_t capacity);
ZO_EXPORT char *value_as_text_ex(const sql_value *value, char *buffer, size_t capacity,
                                 const char *date_prefix, const char *date_suffix,
                                 const char *time_prefix, const char *time_suffix,
                                 const char *timestamp_prefix, const char *timestamp_suffix,
                                 const char *binary_prefix, const char *binary_suffix,
                                 int timestamp_flag);
ZO_EXPORT char *interval_as_text(const sql_value *value, char *buffer, size_t capacity,
                                 int with_keyword);

/* Stored form: length word (-1 for NULL), second length word (a binary value's data length),
 * type word, then the data; words in this machine's byte order. Long values (29, 30) store no
 * data. value_to_dm writes the whole stored form, whose size the value alone determines
 * (value_dm_size tells it beforehand), and returns the bytes written, or -1 for an absent value
 * or output. value_to_dm_bounded does the same within `capacity` bytes and returns -1 when the
 * stored form does not fit (nothing is written then). dm_to_value reads into a record of the
 * same type: 0, or -1 for a type or length that does not match the record, or when a string
 * needs room that the record's pool cannot give. get_length_from_dm gives the data bytes the
 * stored form holds for `value`'s type. */
ZO_EXPORT int64_t value_to_dm(void *out, const sql_value *value);
ZO_EXPORT int64_t value_to_dm_bounded(void *out, size_t capacity, const sql_value *value);
ZO_EXPORT int64_t value_dm_size(const sql_value *value);
ZO_EXPORT int dm_to_value(const void *in, sql_value *value);
ZO_EXPORT int64_t get_length_from_dm(const void *in, const sql_value *value);

ZO_EXPORT int32_t sql_to_value_type(int32_t sql_type);
ZO_EXPORT int32_t get_buffer_length(int32_t length, int32_t sql_type);
ZO_EXPORT int32_t get_dm_length(int32_t sql_type, int32_t length);

/* ---- The evaluator's error context ---- */

/* The connection the evaluation runs on. */
typedef struct eval_connection {
  const char *database;           /* current database, or NULL */
  const ZoConnString *attributes; /* read with get_attribute_value */
  int (*rewind)(ZoLongBuffer *buffer);
  int (*extract)(ZoLongBuffer *buffer, void *destination, int64_t room, int64_t *length,
                 int binary);
} eval_connection;

typedef struct eval_statement {
  eval_connection *connection;
  ZoDiagHeader *errors;  /* receives the error records; may be NULL */
  time_t reference_time; /* the instant every function of one evaluation sees */
} eval_statement;

typedef struct eval_env eval_env;
typedef sql_value *(*eval_fn)(void *expression, eval_env *env, intptr_t word1, intptr_t word2);

struct eval_env {
  jmp_buf recovery;          /* set by the caller with setjmp */
  int32_t status;            /* -1 after an error */
  eval_statement *statement; /* may be NULL: errors then only unwind */
  ZoMemHandle *pool;         /* results and working copies */
  eval_fn evaluate;
};

/* The error exit: posts an error record (origin ODBC, the given subclass origin and state) on
 * the statement's diagnostic header, sets its return code and the status word to -1 and
 * longjmps to env->recovery. `env` must not be NULL. */
ZO_EXPORT __attribute__((noreturn)) void eval_raise(eval_env *env, const char *subclass_origin,
                                                    const char *sqlstate, const char *message);

/* The per-thread current environment, for the calls whose arguments carry none (interval
 * arithmetic, whose fourth argument is not read, and the SQL text printer): their errors
 * unwind through it when one is set, and otherwise come back as results. Returns the
 * environment that was current before; set it back (or NULL) before `env` goes out of scope. */
ZO_EXPORT eval_env *eval_set_current_env(eval_env *env);
ZO_EXPORT eval_env *eval_current_env(void);

/* ---- Exact numerics ---- */

/* The decimal text of 2^128 - 1, the largest magnitude, and the zero (sign 1). */
ZO_EXPORT extern const char max_num[];
ZO_EXPORT extern const SQL_NUMERIC_STRUCT numeric_zero;

/* Operation codes of numeric_operation and bigint_operation. */
enum {
  ZO_OP_ADD = 1,
  ZO_OP_SUBTRACT = 2,
  ZO_OP_MULTIPLY = 4,
  ZO_OP_DIVIDE = 5,
  ZO_OP_LESS = 7,
  ZO_OP_GREATER = 8,
  ZO_OP_GREATER_EQUAL = 9,
  ZO_OP_LESS_EQUAL = 10,
  ZO_OP_EQUAL = 11,
  ZO_OP_NOT_EQUAL = 12
};

/* Conversions answer 0 on success, -2 when the magnitude would exceed 2^128 - 1 or the scale
 * would leave -128..127, -1 for a text that is not a decimal number ([blanks][sign]digits[.digits]
 * [blanks]); the output is untouched unless the answer is 0. A zero always has sign 1. */
/* Every digit after the "." raises `scale` by one: "12.34" at scale 0 and "1234" at scale 2 both
 * give magnitude 1234, scale 2. The text is not changed. */
ZO_EXPORT int string_to_numeric(const char *text, SQL_NUMERIC_STRUCT *out, int precision,
                                int scale);
/* The text cut (never rounded) or padded to exactly `scale` fraction digits; -1 for a negative
 * scale. */
ZO_EXPORT int create_numeric(const char *text, SQL_NUMERIC_STRUCT *out, int precision, int scale);
/* 0, or 1 when the text was cut to fit `size` bytes; `*length` (when given) gets the full
 * length. */
ZO_EXPORT int numeric_to_string(const SQL_NUMERIC_STRUCT *number, char *buffer, int32_t size,
                                int32_t *length);
/* The integer itself at `scale` (5 at scale 2 is magnitude 500); a negative scale truncates
 * toward zero. */
ZO_EXPORT int int_to_numeric(int32_t value, SQL_NUMERIC_STRUCT *out, int precision, int scale);
ZO_EXPORT int int_to_numeric_noscale(int32_t value, SQL_NUMERIC_STRUCT *out, int precision);
ZO_EXPORT int bigint_to_numeric(bigint value, SQL_NUMERIC_STRUCT *out, int precision, int scale);
ZO_EXPORT int bigint_to_numeric_noscale(bigint value, SQL_NUMERIC_STRUCT *out, int precision);
/* Rounded to `scale` as "%.0f" rounds; 1 when the scale is negative and the double is not a
 * whole multiple of 10^-scale; -2 for NaN, infinities and magnitudes of 2^128 or more. */
ZO_EXPORT int double_to_numeric(double number, SQL_NUMERIC_STRUCT *out, int precision, int scale);
/* Truncating toward zero; values beyond the target range saturate. */
ZO_EXPORT void numeric_to_int(const SQL_NUMERIC_STRUCT *number, int32_t *out);
ZO_EXPORT void numeric_to_bigint(const SQL_NUMERIC_STRUCT *number, bigint *out);
/* The nearest double. */
ZO_EXPORT void numeric_to_double(const SQL_NUMERIC_STRUCT *number, double *out);
/* Beware the sense: 1 when the magnitude is NOT zero, 0 when it is. */
ZO_EXPORT int numeric_is_zero(const SQL_NUMERIC_STRUCT *number);
/* Compares two non-negative decimal texts (digits with an optional fraction): -1, 0 or 1. */
ZO_EXPORT int numeric_string_compare(const char *a, const char *b);

/* Arithmetic into the first operand: 0, or -2 on overflow (the first operand untouched). The sum
 * has the larger scale and a's precision; the product the sum of the scales and precision 0. */
ZO_EXPORT int add_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b);
ZO_EXPORT int subtract_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b);
ZO_EXPORT int mult_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b);
/* Quotient of the doubles, rounded to a's scale. With `env`, a zero divisor raises "22012" and
 * an unrepresentable quotient "22003". Without: a zero divisor makes a zero and answers -1; an
 * unrepresentable quotient answers -2. */
ZO_EXPORT int div_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b, eval_env *env);
/* -1, 0 or 1; any two zeros are equal. */
ZO_EXPORT int numeric_compare(const SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b);

/* A binary operator on two values, at least one of them a numeric (numeric_operation) or a
 * bigint (bigint_operation). A NULL operand gives a NULL result (UNKNOWN for comparisons). An
 * operand of type double makes the whole operation double; strings are read as numbers (an
 * integer text as a bigint, a decimal text as a numeric); integers and bits as bigints or
 * numerics of scale 0. Arithmetic stores a numeric, bigint or double in `result`, comparisons a
 * truth value (set_trivalue_in_value). bigint +, - and * wrap modulo 2^64; divisions are carried
 * out in double precision. Errors with `env` raise through eval_raise: "22012" division by zero,
 * "22003" a numeric or double result out of range, "22018" a string that is not a number,
 * "HY000" an operand of a type that is no number. Without `env` the result becomes NULL and the
 * answer is -1. The answer is 0 after an operation and -1 for an unknown code (result untouched).
 */
ZO_EXPORT int numeric_operation(const sql_value *left, const sql_value *right, sql_value *result,
                                eval_env *env, int operation);
ZO_EXPORT int bigint_operation(const sql_value *left, const sql_value *right, sql_value *result,
                               eval_env *env, int operation);

/* ---- bigint operations (wrap-around modulo 2^64 unless stated) ---- */

ZO_EXPORT bigint inttobigint(int32_t value);
ZO_EXPORT int32_t biginttoint(bigint value); /* the low word */
ZO_EXPORT double biginttodbl(bigint value);  /* the nearest double */
/* Truncated toward zero; saturates beyond the 64-bit range; NaN gives 0. */
ZO_EXPORT bigint dbltobigint(double value);
/* Skips everything before the first digit (remembering a "-" among it), reads digits up to the
 * first non-digit with wrap-around; 0 for NULL or a text without digits. */
ZO_EXPORT bigint string_to_bigint(const char *text);
enum { ZO_BIGINT_TEXT_MAX = 21 }; /* "-9223372036854775808" and its terminator */
/* The decimal text, cut to `capacity`; returns `buffer`. */
ZO_EXPORT char *bigint_to_string(bigint value, char *buffer, size_t capacity);
ZO_EXPORT int bigintcmp(bigint a, bigint b);
ZO_EXPORT bigint bigintadd(bigint a, bigint b);
ZO_EXPORT bigint bigintsub(bigint a, bigint b);
ZO_EXPORT bigint bigintmul(bigint a, bigint b);
/* The quotient of the nearest doubles truncated toward zero (saturating); 0 for a zero divisor. */
ZO_EXPORT bigint bigintdiv(bigint a, bigint b);
ZO_EXPORT bigint bigintaddint(bigint a, int32_t n);
ZO_EXPORT bigint bigintmultint(bigint a, int32_t n);
ZO_EXPORT bigint bigintmultdbl(bigint a, double d); /* d truncated first */
ZO_EXPORT bigint bigintdivdbl(bigint a, double d);  /* d truncated first, then bigintdiv */
/* Floor remainder (0 .. divisor-1) and floor quotient for a positive divisor: by 256 the low
 * byte and the arithmetic shift right by 8. A divisor of 0 or less raises "HY000" with `env`
 * and gives 0 without. */
ZO_EXPORT bigint bigintmodint(bigint a, int32_t divisor, eval_env *env);
ZO_EXPORT bigint bigintdivint(bigint a, int32_t divisor, eval_env *env);

ZO_END_DECLS

#endif
