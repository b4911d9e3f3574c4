/* tests/support/c_interface_test.c — the SQL value library used the way an outside C program
 * uses it: compiled as C, linked against the built libzosupp, every call made with the arguments
 * the library documents, every documented name looked up among the library's exported symbols.
 * The checks cover the stored form of values, interval arithmetic with a caller's own fourth
 * argument, the function tables and construct printers, the text of doubles, the printer's
 * refusal of infinities, character literals, the subclass origins and result types of the
 * scalar functions, and the ordering of values of every kind, tested on random triples. */
#include <dlfcn.h>
#include <math.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zo_diag.h"
#include "zo_functions.h"
#include "zo_interval.h"
#include "zo_memsys.h"
#include "zo_sqltext.h"
#include "zo_sqlvalue.h"

/* Counted across all the checks; main turns it into the exit status. */
static int failures;

/* A failed check is counted and reported, and the run goes on. The do-while makes the macro one
   statement, so it can be the whole body of an unbraced for loop. The message arguments are
   evaluated only on failure, which lets callers pass expressions such as dlerror() there. */
#define CHECK(condition, ...)                                         \
  do {                                                                \
    if (!(condition)) {                                               \
      ++failures;                                                     \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                   \
      fputc('\n', stderr);                                            \
    }                                                                 \
  } while (0)

/* ---- An evaluation: its pool, its diagnostic header and its environment ---- */

static ZoMemHandle *pool;
/* Errors raised through env arrive here by way of statement.errors, which main sets once. All the
   checks share this header, so one that looks at its records calls fresh_env first. */
static ZoDiagHeader *errors;
static eval_statement statement;
static eval_env env;

/* Has to run before setjmp, not after: the memset also wipes env.recovery. It needs errors and
   pool to exist already, and leaves statement as main set it up. */
static void fresh_env(void) {
  ClearErrorHeader(errors);
  memset(&env, 0, sizeof env);
  env.statement = &statement;
  env.pool = pool;
}

/* Answers an empty string when there is no record or no state, so the result can go straight to
   strcmp or a %s. */
static const char *last_state(void) {
  return errors->last && errors->last->sqlstate ? errors->last->sqlstate : "";
}

/* The subclass origin of the newest record, read back as an ODBC caller reads it. */
static const char *last_origin(char *buffer, SQLSMALLINT size) {
  /* The buffer is emptied first so that a call that delivers nothing leaves a readable string. The
     record number is the current count, which selects the newest record. */
  SQLSMALLINT length = 0;
  buffer[0] = '\0';
  GetDiagField(SQL_HANDLE_STMT, errors, (SQLSMALLINT)errors->record_count, SQL_DIAG_SUBCLASS_ORIGIN,
               buffer, size, &length);
  return buffer;
}

/* ---- Values ---- */

static sql_value *value_of(int32_t type) {
  /* No extra data room is asked for, so this suits types whose data fits in the record itself;
     strings and binaries call NewValue with a size. Values belong to the pool and are not released
     one by one. */
  sql_value *v = NewValue(pool, 0);
  if (!v) {
    fprintf(stderr, "no memory\n");
    /* Status 2 sets a failed set-up apart from failed checks, which end with 1. */
    exit(2);
  }
  v->type = type;
  return v;
}

static sql_value *integer_value(int32_t n) {
  sql_value *v = value_of(ZO_VALUE_INTEGER);
  v->data.integer = n;
  return v;
}

static sql_value *double_value(double d) {
  sql_value *v = value_of(ZO_VALUE_DOUBLE);
  v->data.real = d;
  return v;
}

static sql_value *bigint_value(int64_t n) {
  sql_value *v = value_of(ZO_VALUE_BIGINT);
  /* Goes through the unsigned form so the shift is defined for negative n: -5000000000 splits into
     high -2 and low 3589934592. */
  uint64_t bits = (uint64_t)n;
  v->data.big.low = (uint32_t)bits;
  v->data.big.high = (int32_t)(uint32_t)(bits >> 32);
  return v;
}

static sql_value *numeric_value(const char *text) {
  sql_value *v = value_of(ZO_VALUE_NUMERIC);
  if (string_to_numeric(text, &v->data.numeric, 38, 0) != 0) {
    fprintf(stderr, "not a numeric: %s\n", text);
    exit(2);
  }
  /* The value carries its own precision and scale beside those inside the numeric, so what the
     parser worked out is copied to keep the two in step. */
  v->precision = v->data.numeric.precision;
  v->scale = v->data.numeric.scale;
  return v;
}

static sql_value *string_value(const char *text) {
  /* Room is taken for the terminator and it is copied too, but length counts the characters alone. */
  size_t n = strlen(text);
  sql_value *v = NewValue(pool, n + 1);
  if (!v) exit(2);
  v->type = ZO_VALUE_STRING;
  memcpy(v->data.chars, text, n + 1);
  v->length = (int32_t)n;
  return v;
}

static sql_value *binary_value(const unsigned char *bytes, int32_t n) {
  /* The extra byte keeps the request above zero for an empty value. When n is 0 nothing is copied,
     so the bytes argument is not read. */
  sql_value *v = NewValue(pool, (size_t)n + 1);
  if (!v) exit(2);
  v->type = ZO_VALUE_BINARY;
  if (n) memcpy(v->data.bytes, bytes, (size_t)n);
  v->length = n;
  v->data_length = n;
  return v;
}

/* Only the flag makes the value NULL; the type stays, and the data is left unset. */
static sql_value *null_value(int32_t type) {
  sql_value *v = value_of(type);
  v->null_flag = ZO_VALUE_NULL;
  return v;
}

static sql_value *date_value(int year, int month, int day) {
  sql_value *v = value_of(ZO_VALUE_DATE);
  v->data.date.year = (SQLSMALLINT)year;
  v->data.date.month = (SQLUSMALLINT)month;
  v->data.date.day = (SQLUSMALLINT)day;
  return v;
}

/* The fields are stored as given, without a range check or normalising, so a caller can build 0
   years 12 months, or fill the year field under a months-only code. The sign is kept apart and the
   fields are magnitudes. */
static sql_value *year_month(SQLINTERVAL code, int negative, unsigned years, unsigned months) {
  sql_value *v = value_of(ZO_VALUE_YEAR_MONTH);
  v->data.interval.interval_type = code;
  v->data.interval.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  v->data.interval.intval.year_month.year = years;
  v->data.interval.intval.year_month.month = months;
  v->leading_precision = 2;
  return v;
}

/* As in year_month, nothing is normalised: random_interval passes up to 89 seconds through here.
   The code does not limit which fields are filled either. */
static sql_value *day_time(SQLINTERVAL code, int negative, unsigned days, unsigned hours,
                           unsigned minutes, unsigned seconds, unsigned fraction) {
  sql_value *v = value_of(ZO_VALUE_DAY_TIME);
  v->data.interval.interval_type = code;
  v->data.interval.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  v->data.interval.intval.day_second.day = days;
  v->data.interval.intval.day_second.hour = hours;
  v->data.interval.intval.day_second.minute = minutes;
  v->data.interval.intval.day_second.second = seconds;
  v->data.interval.intval.day_second.fraction = fraction;
  v->leading_precision = 2;
  v->fraction_precision = 6;
  return v;
}

/* Brings any comparison result to -1, 0 or 1, so that two answers can be compared or added
   whatever size the library returns. */
static int sign_of(int c) { return (c > 0) - (c < 0); }

/* ---- Printed text, collected from the printer's pieces ---- */

typedef struct Collected {
  char text[4096];
  size_t used;
} Collected;

/* Appends one piece and keeps the text terminated. A piece that does not fit is cut: with 4090
   bytes used, ten more characters are trimmed to five, leaving the last byte for the terminator.
   It returns 0 even then, so printing goes on. */
static int collect(const char *piece, void *user) {
  Collected *out = user;
  size_t n = strlen(piece);
  if (out->used + n >= sizeof out->text) n = sizeof out->text - 1 - out->used;
  memcpy(out->text + out->used, piece, n);
  out->used += n;
  out->text[out->used] = '\0';
  return 0;
}

typedef void (*construct_printer)(const void *node, zo_sql_print_fn callback,
                                  const zo_print_state *state);

/* Each call starts the text afresh, so one Collected serves many calls. The returned pointer is
   out's own text and changes with the next call on the same out; comparing two printings takes two
   of them. */
static const char *printed_by(construct_printer printer, const void *node, Collected *out) {
  /* The first member is the pointer the printer hands back to collect as its user argument. */
  zo_print_state state = {out, ZO_PRINT_PLAIN};
  out->used = 0;
  out->text[0] = '\0';
  printer(node, collect, &state);
  return out->text;
}

/* ---- Every name the library documents is one of its exported C symbols ---- */

typedef struct Named {
  const char *name;
  const void *address;
} Named;

/* Taking the address links the name as the header declares it; dlsym then finds it among the
 * library's own dynamic symbols by its bare name, so it has C linkage and default visibility. */
#define NAMED(name) \
  { #name, (const void *)&name }

/* A newly documented name only needs a row here, since exported_names takes the count from the
   array. Two of the rows, functions and scalar_functions, are data tables and not functions;
   taking their address works the same way. */
static const Named documented[] = {
    NAMED(ClearErrorHeader),
    NAMED(ConvertToInteger),
    NAMED(CreateErrorHeader),
    NAMED(FreeErrorHeader),
    NAMED(GetDiagField),
    NAMED(GetDiagRec),
    NAMED(MakeDynamic),
    NAMED(MakeFloat),
    NAMED(MakeInteger),
    NAMED(MakeInterval),
    NAMED(MakeLiteral),
    NAMED(MakeLiteralWithPrec),
    NAMED(MakeNull),
    NAMED(MakeNumeric),
    NAMED(NewValue),
    NAMED(PostDalError),
    NAMED(PostError),
    NAMED(SetErrorCount),
    NAMED(SetReturnCode),
    NAMED(SetupErrorHeader),
    NAMED(add_numeric),
    NAMED(allocate_long_buffer),
    NAMED(append_pair),
    NAMED(append_to_long_buffer),
    NAMED(bigint_operation),
    NAMED(bigint_to_numeric),
    NAMED(bigint_to_numeric_noscale),
    NAMED(bigint_to_string),
    NAMED(bigintadd),
    NAMED(bigintaddint),
    NAMED(bigintcmp),
    NAMED(bigintdiv),
    NAMED(bigintdivdbl),
    NAMED(bigintdivint),
    NAMED(bigintmodint),
    NAMED(bigintmul),
    NAMED(bigintmultdbl),
    NAMED(bigintmultint),
    NAMED(bigintsub),
    NAMED(biginttodbl),
    NAMED(biginttoint),
    NAMED(can_connect_async),
    NAMED(can_statement_async),
    NAMED(change_connection_string),
    NAMED(check_interval),
    NAMED(check_interval_precision),
    NAMED(check_timeout),
    NAMED(clone_long_buffer),
    NAMED(compare_dm),
    NAMED(compare_function),
    NAMED(compare_interval),
    NAMED(compare_values),
    NAMED(copy_str_buffer),
    NAMED(create_numeric),
    NAMED(current_day),
    NAMED(current_month),
    NAMED(current_year),
    NAMED(date_add),
    NAMED(date_compare),
    NAMED(dbltobigint),
    NAMED(delete_connection_string),
    NAMED(div_numeric),
    NAMED(dm_to_value),
    NAMED(double_to_numeric),
    NAMED(duplicate_value),
    NAMED(duplicate_value_ex),
    NAMED(emit),
    NAMED(exec_distinct_error),
    NAMED(execute_function),
    NAMED(extract_from_long_buffer),
    NAMED(extract_from_long_nbuffer),
    NAMED(extract_interval),
    NAMED(file_close),
    NAMED(file_dup),
    NAMED(file_read),
    NAMED(file_seek),
    NAMED(file_write),
    NAMED(func_abs),
    NAMED(func_acos),
    NAMED(func_ascii),
    NAMED(func_asin),
    NAMED(func_atan),
    NAMED(func_atan2),
    NAMED(func_bit_length),
    NAMED(func_ceiling),
    NAMED(func_char),
    NAMED(func_char_length),
    NAMED(func_concat),
    NAMED(func_convert),
    NAMED(func_cos),
    NAMED(func_cot),
    NAMED(func_curdate),
    NAMED(func_curtime),
    NAMED(func_curtstamp),
    NAMED(func_database),
    NAMED(func_dayname),
    NAMED(func_dayofmonth),
    NAMED(func_dayofweek),
    NAMED(func_dayofyear),
    NAMED(func_degrees),
    NAMED(func_difference),
    NAMED(func_exp),
    NAMED(func_extract),
    NAMED(func_floor),
    NAMED(func_hour),
    NAMED(func_ifnull),
    NAMED(func_insert),
    NAMED(func_lcase),
    NAMED(func_left),
    NAMED(func_length),
    NAMED(func_locate),
    NAMED(func_log),
    NAMED(func_log10),
    NAMED(func_ltrim),
    NAMED(func_minute),
    NAMED(func_mod),
    NAMED(func_month),
    NAMED(func_monthname),
    NAMED(func_now),
    NAMED(func_pi),
    NAMED(func_position),
    NAMED(func_power),
    NAMED(func_quarter),
    NAMED(func_radians),
    NAMED(func_rand),
    NAMED(func_repeat),
    NAMED(func_replace),
    NAMED(func_right),
    NAMED(func_round),
    NAMED(func_rtrim),
    NAMED(func_second),
    NAMED(func_sign),
    NAMED(func_sin),
    NAMED(func_soundex),
    NAMED(func_space),
    NAMED(func_sqrt),
    NAMED(func_substring),
    NAMED(func_tan),
    NAMED(func_timestampadd),
    NAMED(func_timestampdiff),
    NAMED(func_truncate),
    NAMED(func_ucase),
    NAMED(func_user),
    NAMED(func_week),
    NAMED(func_year),
    NAMED(function_string),
    NAMED(functions),
    NAMED(generate_connection_string),
    NAMED(generate_connection_string_ex),
    NAMED(generate_cursor_name),
    NAMED(get_attribute_value),
    NAMED(get_base_value),
    NAMED(get_bigint_from_value),
    NAMED(get_buffer_length),
    NAMED(get_cursor_name),
    NAMED(get_default),
    NAMED(get_dm_length),
    NAMED(get_double_from_value),
    NAMED(get_int_from_value),
    NAMED(get_length_from_dm),
    NAMED(get_long_from_interval),
    NAMED(get_multiplier),
    NAMED(get_oper_text),
    NAMED(get_prec_len),
    NAMED(get_sec_prec_len),
    NAMED(get_stmt_by_cursor),
    NAMED(get_string_from_value),
    NAMED(get_trivalue_from_value),
    NAMED(init_con_str),
    NAMED(insert_cursor_name),
    NAMED(int_to_numeric),
    NAMED(int_to_numeric_noscale),
    NAMED(interval_as_text),
    NAMED(interval_compare),
    NAMED(interval_operation),
    NAMED(inttobigint),
    NAMED(jdnl_to_dow),
    NAMED(jdnl_to_ymd),
    NAMED(long_buffer_length),
    NAMED(max_num),
    NAMED(merge_connection_string),
    NAMED(modify_connection_string),
    NAMED(mult_numeric),
    NAMED(mutex_entry),
    NAMED(mutex_exit),
    NAMED(newNode),
    NAMED(normalise_interval),
    NAMED(normalise_timestamp),
    NAMED(numeric_compare),
    NAMED(numeric_is_zero),
    NAMED(numeric_operation),
    NAMED(numeric_string_compare),
    NAMED(numeric_to_bigint),
    NAMED(numeric_to_double),
    NAMED(numeric_to_int),
    NAMED(numeric_to_string),
    NAMED(numeric_zero),
    NAMED(odbc_thread_create),
    NAMED(odbc_thread_init),
    NAMED(open_buffer),
    NAMED(parse_connection_string),
    NAMED(print_data_type),
    NAMED(print_expression),
    NAMED(print_parse_tree),
    NAMED(print_scalar_function),
    NAMED(print_select_prolog),
    NAMED(print_table_name),
    NAMED(print_value),
    NAMED(promote_type),
    NAMED(release_value),
    NAMED(remove_cursor_name),
    NAMED(replace_connection_string),
    NAMED(rewind_long_buffer),
    NAMED(scalar_functions),
    NAMED(set_trivalue_in_value),
    NAMED(set_value_to_double),
    NAMED(set_value_to_interval),
    NAMED(soundex),
    NAMED(sql92_get_function_arg_range),
    NAMED(sql92_get_function_id),
    NAMED(sql92_get_function_info),
    NAMED(sql92_get_function_name),
    NAMED(sql92_print_expression),
    NAMED(sql92_print_expression_ex),
    NAMED(sql92_print_parse_tree),
    NAMED(sql_to_value_type),
    NAMED(string_to_bigint),
    NAMED(string_to_numeric),
    NAMED(subtract_numeric),
    NAMED(thread_cleanup),
    NAMED(thread_clear_semaphore),
    NAMED(thread_close_semaphore),
    NAMED(thread_term),
    NAMED(thread_wait_on_semaphore),
    NAMED(time_add),
    NAMED(time_compare),
    NAMED(timestamp_add),
    NAMED(timestamp_add_noconvert),
    NAMED(timestamp_compare),
    NAMED(tohex),
    NAMED(value_as_text),
    NAMED(value_as_text_ex),
    NAMED(value_to_dm),
    NAMED(ymd_to_jdnl),
    NAMED(zo_mem_alloc_ex),
};

static void exported_names(void) {
  /* RTLD_NOLOAD yields a handle only if the library is already in the process, so the look-ups
     test the copy this program was linked with and cannot load a second one. */
  void *library = dlopen("libzosupp.so.1", RTLD_NOW | RTLD_NOLOAD);
  CHECK(library != NULL, "libzosupp is not loaded: %s", dlerror());
  /* Without a handle the look-ups below would no longer be confined to this library's symbols, so
     nothing more is checked. */
  if (!library) return;
  for (size_t i = 0; i < sizeof documented / sizeof documented[0]; ++i) {
    CHECK(documented[i].address != NULL, "%s", documented[i].name);
    CHECK(dlsym(library, documented[i].name) != NULL, "%s is not exported", documented[i].name);
  }
  /* Gives back the reference dlopen added; the library stays loaded because the program itself is
     linked to it. */
  dlclose(library);
}

/* ---- The stored form: value_to_dm (out, value) ---- */

static void stored_forms(void) {
  /* The 0xEE filling shows which bytes a call has touched. The words are read out with memcpy
     because a byte array promises no alignment for int32_t. */
  unsigned char stored[64], before[64];
  int32_t word;

  sql_value *text = string_value("abc");
  memset(stored, 0xEE, sizeof stored);
  /* Three 4-byte words (length, second length, type) followed by the three characters without a
     terminator: 12 + 3 = 15. */
  CHECK(value_dm_size(text) == 15, "%lld", (long long)value_dm_size(text));
  CHECK(value_to_dm(stored, text) == 15, "string stored form");
  memcpy(&word, stored, 4);
  CHECK(word == 3, "length word %d", word);
  memcpy(&word, stored + 4, 4);
  CHECK(word == 0, "second length %d", word);
  memcpy(&word, stored + 8, 4);
  CHECK(word == ZO_VALUE_STRING, "type word %d", word);
  CHECK(memcmp(stored + 12, "abc", 3) == 0, "characters");
  /* Index 15 is the first byte after the form and must still hold the filling; a stored terminator
     would show up here. */
  CHECK(stored[15] == 0xEE, "the stored form wrote past its own length");

  sql_value *back = value_of(ZO_VALUE_STRING);
  CHECK(dm_to_value(stored, back) == 0, "reading back");
  CHECK(compare_values(back, text) == 0 && back->length == 3, "read back '%s'",
        get_string_from_value(back));

  /* The same 12 bytes of header with 4 bytes of data; a double below adds 8 and gives 20. */
  CHECK(value_to_dm(stored, integer_value(-7)) == 16, "integer stored form");
  memcpy(&word, stored + 12, 4);
  CHECK(word == -7, "integer data %d", word);
  CHECK(value_to_dm(stored, double_value(2.5)) == 20, "double stored form");
  /* A NULL is stored as the header alone, marked by a length word of -1, which keeps it distinct
     from an empty string of length 0. */
  CHECK(value_to_dm(stored, null_value(ZO_VALUE_STRING)) == 12, "NULL stored form");
  memcpy(&word, stored, 4);
  CHECK(word == -1, "NULL length word %d", word);

  /* The bounded form writes nothing when the stored form does not fit. */
  memset(stored, 0xEE, sizeof stored);
  memcpy(before, stored, sizeof stored);
  /* One byte short of the 15 needed. The whole buffer is compared with its copy, so even a partly
     written header would be noticed. */
  CHECK(value_to_dm_bounded(stored, 14, text) == -1, "a stored form cut short");
  CHECK(memcmp(stored, before, sizeof stored) == 0, "the refused form wrote bytes");
  CHECK(value_to_dm_bounded(stored, 15, text) == 15, "an exact fit");
}

/* ---- Interval arithmetic: interval_operation (left, right, result, unread, operation) ---- */

static void interval_arithmetic(void) {
  /* A caller's own record where the fourth argument goes: it is never read. */
  struct {
    int32_t kind;
    char junk[60];
  } callers_record;
  /* Filling each byte with 0x5A makes kind read as 0x5A5A5A5A, which is what the check after the
     calls looks for. */
  memset(&callers_record, 0x5A, sizeof callers_record);

  sql_value *r = value_of(0);
  /* Operation 1 adds: 1 year 6 months is 18 months, plus 7 is 25, which is 2 years 1 month. The
     months operand is brought to the wider year-to-month form. */
  int rc = interval_operation(year_month(SQL_IS_YEAR_TO_MONTH, 0, 1, 6),
                              year_month(SQL_IS_MONTH, 0, 0, 7), r, &callers_record, 1);
  CHECK(rc == 0 && r->type == ZO_VALUE_YEAR_MONTH, "rc %d type %d", rc, r->type);
  CHECK(r->data.interval.interval_type == SQL_IS_YEAR_TO_MONTH &&
            r->data.interval.intval.year_month.year == 2 &&
            r->data.interval.intval.year_month.month == 1,
        "1-6 + 7 months gave %u-%u", r->data.interval.intval.year_month.year,
        r->data.interval.intval.year_month.month);

  r = value_of(0);
  /* Operation 2 subtracts: 24 hours less 25 is minus 1 hour. The minus goes into interval_sign
     while the fields stay positive, and the result spans both operands' fields, day to hour. */
  rc = interval_operation(day_time(SQL_IS_DAY, 0, 1, 0, 0, 0, 0),
                          day_time(SQL_IS_HOUR, 0, 0, 25, 0, 0, 0), r, &callers_record, 2);
  CHECK(rc == 0 && r->data.interval.interval_type == SQL_IS_DAY_TO_HOUR &&
            r->data.interval.interval_sign == SQL_TRUE &&
            r->data.interval.intval.day_second.day == 0 &&
            r->data.interval.intval.day_second.hour == 1,
        "1 day - 25 hours");

  /* An error without a current environment: a NULL result, and nothing reaches the record. */
  fresh_env();
  /* Day-time and year-month intervals cannot be added, since a month has no fixed number of days.
     The header was just emptied, so a count of 0 afterwards shows that nothing was posted. */
  r = value_of(0);
  rc = interval_operation(day_time(SQL_IS_DAY, 0, 1, 0, 0, 0, 0), year_month(SQL_IS_MONTH, 0, 0, 1),
                          r, &callers_record, 1);
  CHECK(rc == -1 && r->null_flag == ZO_VALUE_NULL, "rc %d", rc);
  CHECK(errors->record_count == 0, "a record was posted without an environment");
  CHECK(callers_record.kind == 0x5A5A5A5A, "the caller's record was written");

  /* With a current environment the same error unwinds to its recovery point. */
  volatile int unwound = 0;
  /* Taken before setjmp and not changed after it, so previous still holds its value when control
     comes back through the jump. */
  eval_env *previous = eval_set_current_env(&env);
  if (setjmp(env.recovery) == 0)
    interval_operation(day_time(SQL_IS_DAY, 0, 1, 0, 0, 0, 0), year_month(SQL_IS_MONTH, 0, 0, 1),
                       value_of(0), &callers_record, 1);
  else unwound = 1;
  /* Reached on both paths. If env stayed current, a later error would jump to a recovery point in
     a function that has already returned. */
  eval_set_current_env(previous);
  CHECK(unwound && env.status == -1 && strcmp(last_state(), "HY000") == 0, "state %s",
        last_state());
}

/* ---- The function tables and the construct printers under their documented names ---- */

static void function_tables(void) {
  /* The row counts are written out here, in the loops below and in the range test for MOD, so
     adding a function means changing each of them. */
  CHECK(sizeof functions / sizeof functions[0] == 73, "%zu rows",
        sizeof functions / sizeof functions[0]);
  CHECK(sizeof scalar_functions / sizeof scalar_functions[0] == 8, "%zu rows",
        sizeof scalar_functions / sizeof scalar_functions[0]);
  CHECK(strcmp(functions[0].name, "ABS") == 0 && functions[0].id == 0, "%s", functions[0].name);
  /* The id is not the row's index: the last of the 73 rows, index 72, carries id 68. */
  CHECK(strcmp(functions[72].name, "YEAR") == 0 && functions[72].id == 68, "%s",
        functions[72].name);
  CHECK(strcmp(scalar_functions[7].name, "UPPER") == 0 && scalar_functions[7].id == -8, "%s",
        scalar_functions[7].name);
  /* Each name must sort strictly before the next by compare_function, which also rules out
     duplicate names. */
  for (int i = 1; i < 73; ++i)
    CHECK(compare_function(functions[i - 1].name, functions[i].name) < 0, "%s before %s",
          functions[i - 1].name, functions[i].name);
  for (int i = 1; i < 8; ++i)
    CHECK(compare_function(scalar_functions[i - 1].name, scalar_functions[i].name) < 0,
          "%s before %s", scalar_functions[i - 1].name, scalar_functions[i].name);
  /* The names match whatever their case. The second argument selects the set: with 1, "upper"
     gives -8, the id that row 7 of scalar_functions carries. */
  CHECK(sql92_get_function_id("substring", 0) == 60, "SUBSTRING");
  CHECK(sql92_get_function_id("upper", 1) == -8, "UPPER");
  /* The look-up answers rows of the exported table itself. */
  const function_info *mod = sql92_get_function_info(38);
  /* The range is tested before the name is read, so a pointer from outside the table fails the
     check without being followed. */
  CHECK(mod >= functions && mod < functions + 73 && strcmp(mod->name, "MOD") == 0, "MOD's row");
}

/* The text is copied into the pool, so the node does not depend on the caller's string. */
static zo_identifier *identifier(const char *text) {
  zo_identifier *n = newNode(sizeof *n, ZO_NODE_IDENTIFIER, pool);
  n->text = string_duplicate(text, pool);
  return n;
}

static void construct_printers(void) {
  Collected one, other;

  /* The nodes built from here on are shared: column serves in the sum and in the function call,
     table in the FROM list, and sum as the WHERE condition. A change to one of them alters several
     expected texts. */
  zo_table_name *table = newNode(sizeof *table, ZO_NODE_TABLE_NAME, pool);
  table->schema = identifier("s");
  table->table = identifier("t");
  CHECK(strcmp(printed_by(print_table_name, table, &one), "s.t") == 0, "[%s]", one.text);

  zo_column_reference *column = newNode(sizeof *column, ZO_NODE_COLUMN_REFERENCE, pool);
  column->column = identifier("a");
  zo_expression *sum = newNode(sizeof *sum, ZO_NODE_EXPRESSION, pool);
  sum->kind = ZO_EXPR_OPERATOR;
  sum->oper = ZO_OPER_PLUS;
  sum->left = column;
  sum->right = integer_value(1);
  /* The spacing is part of the expected text. The integer prints as "1 " with its own trailing
     blank, which accounts for one of the two spaces before the parenthesis. */
  CHECK(strcmp(printed_by(print_expression, sum, &one), "( a + 1  )") == 0, "[%s]", one.text);
  CHECK(strcmp(printed_by(print_value, sum->right, &one), "1 ") == 0, "[%s]", one.text);

  zo_data_type *type = newNode(sizeof *type, ZO_NODE_DATA_TYPE, pool);
  type->sql_type = SQL_INTEGER;
  CHECK(strcmp(printed_by(print_data_type, type, &one), " INTEGER ") == 0, "[%s]", one.text);

  zo_list_node *arguments = newNode(sizeof *arguments, ZO_NODE_LIST, pool);
  /* Appending to NULL starts a new list, here with a single item. */
  arguments->items = ListAppend(column, NULL, pool);
  zo_scalar_function *call = newNode(sizeof *call, ZO_NODE_SCALAR_FUNCTION, pool);
  /* The id is looked up by name, so this check does not depend on how the table is numbered. */
  call->id = sql92_get_function_id("LCASE", 0);
  call->arguments = arguments;
  CHECK(strcmp(printed_by(print_scalar_function, call, &one), " LCASE( a ) ") == 0, "[%s]",
        one.text);

  zo_list_node *from = newNode(sizeof *from, ZO_NODE_LIST, pool);
  from->items = ListAppend(table, NULL, pool);
  zo_select_body *body = newNode(sizeof *body, ZO_NODE_SELECT_BODY, pool);
  body->from = from;
  body->where = sum;
  printed_by(print_select_prolog, body, &one);
  /* Only the parts are looked for here, so the layout of the prolog can change without breaking
     this check. */
  CHECK(strstr(one.text, "SELECT") != NULL && strstr(one.text, "s.t") != NULL &&
            strstr(one.text, "( a + 1  )") != NULL,
        "[%s]", one.text);

  /* Each printer prints its construct as print_parse_tree does, and a node of another
   * construct by that node's own tag. */
  const struct {
    /* The last three pairs are mismatched on purpose, such as print_value given a table name: the
       printer must go by the node's tag and not by its own name. */
    construct_printer printer;
    const void *node;
  } cases[] = {
      {print_table_name, table}, {print_expression, sum},       {print_value, sum->right},
      {print_data_type, type},   {print_scalar_function, call}, {print_select_prolog, body},
      {print_value, table},      {print_data_type, sum},        {print_table_name, call},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    printed_by(cases[i].printer, cases[i].node, &one);
    printed_by(print_parse_tree, cases[i].node, &other);
    CHECK(strcmp(one.text, other.text) == 0, "case %zu: [%s] vs [%s]", i, one.text, other.text);
  }
}

/* ---- Doubles as text: the shortest that reads back, plain where that is shorter ---- */

/* The fewest significant digits with which "%.*g" reads back to d. */
static size_t shortest_g_length(double d) {
  /* Tries 1 to 17 digits and stops at the first text that reads back; 17 are enough for any finite
     double. The result is an upper limit, not the exact length wanted: 100.0 gives "1e+02" with
     one digit, five characters where the plain "100" takes three. */
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, d);
    if (strtod(text, NULL) == d) break;
  }
  return strlen(text);
}

/* A double from random bits; finite only. */
static uint64_t random_state = 0x9E3779B97F4A7C15u;
/* A xorshift step returning 64 raw bits; it does not produce a double, and callers filter or
   reduce the bits themselves. The state must not become zero, since zero would only yield zero
   again. The fixed start makes each run draw the same values. */
static uint64_t next_random(void) {
  random_state ^= random_state << 13;
  random_state ^= random_state >> 7;
  random_state ^= random_state << 17;
  return random_state;
}

static void double_texts(void) {
  /* The pairs show where the two forms change over: 1e22 is shorter with an exponent, while 0.001
     is as long as "1e-03" and the plain form wins the tie. */
  const struct {
    double d;
    const char *text;
  } cases[] = {
      {100.0, "100"},   {180.0, "180"},           {-250.0, "-250"},
      {0.1, "0.1"},     {1e300, "1e+300"},        {2.5, "2.5"},
      {2.0, "2"},       {1.5e-10, "1.5e-10"},     {1e22, "1e+22"},
      {0.001, "0.001"}, {123456.75, "123456.75"},
  };
  char buffer[64];
  Collected printed;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    sql_value *v = double_value(cases[i].d);
    value_as_text(v, buffer, sizeof buffer);
    CHECK(strcmp(buffer, cases[i].text) == 0, "%.17g gave %s", cases[i].d, buffer);
    printed_by(print_value, v, &printed);
    /* The match is exact, so a printed double has no blank after it, although the integer 1 prints
       with one in construct_printers. */
    CHECK(strcmp(printed.text, cases[i].text) == 0, "printed %.17g as %s", cases[i].d,
          printed.text);
  }
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = next_random();
    double d;
    /* Copying the bytes reads the bits as a double without breaking the aliasing rules. */
    memcpy(&d, &bits, sizeof d);
    /* Infinities and NaN are left to non_finite_doubles; a NaN would also fail the read-back test,
       as it does not equal itself. */
    if (!isfinite(d)) continue;
    value_as_text(double_value(d), buffer, sizeof buffer);
    CHECK(strtod(buffer, NULL) == d, "%s does not read back as %.17g", buffer, d);
    /* At most as long, not equally long, because a plain form may be shorter than any %g text
       measured. */
    CHECK(strlen(buffer) <= shortest_g_length(d), "%s is longer than needed for %.17g", buffer, d);
  }

  /* A string function sees a number as that text. */
  fresh_env();
  sql_value *arguments[2] = {string_value("x"), double_value(100.0)};
  const function_info *concat = sql92_get_function_info(sql92_get_function_id("CONCAT", 0));
  /* Stays NULL if the call unwinds, and the check then prints "nothing". Being volatile, it has a
     defined value after a jump back to setjmp. */
  sql_value *volatile joined = NULL;
  if (setjmp(env.recovery) == 0) joined = execute_function(concat, &env, 2, arguments, 0, 0);
  CHECK(joined && strcmp(get_string_from_value(joined), "x100") == 0, "CONCAT gave %s",
        joined ? get_string_from_value(joined) : "nothing");
}

/* ---- The printer refuses an infinite or NaN double ---- */

static void non_finite_doubles(void) {
  const double specials[] = {HUGE_VAL, -HUGE_VAL, NAN};
  for (size_t i = 0; i < sizeof specials / sizeof specials[0]; ++i) {
    zo_column_reference *x = newNode(sizeof *x, ZO_NODE_COLUMN_REFERENCE, pool);
    x->column = identifier("x");
    zo_expression *less = newNode(sizeof *less, ZO_NODE_EXPRESSION, pool);
    less->kind = ZO_EXPR_OPERATOR;
    less->oper = ZO_OPER_LESS;
    less->left = x;
    /* The bad value sits on the right, so the printer has already sent the left side and the
       operator by the time it meets it. */
    less->right = double_value(specials[i]);

    static Collected out;
    /* Reset by hand because sql92_print_expression takes the callback and its user pointer
       directly and does not go through printed_by. */
    out.used = 0;
    out.text[0] = '\0';
    fresh_env();
    volatile int unwound = 0;
    eval_env *previous = eval_set_current_env(&env);
    if (setjmp(env.recovery) == 0) sql92_print_expression(less, collect, &out);
    else unwound = 1;
    eval_set_current_env(previous);
    CHECK(unwound && strcmp(last_state(), "22003") == 0, "%g: state %s", specials[i], last_state());
    /* The pieces already sent stay with the caller: the text stops just before the number, so
       output is incomplete whenever the printer unwinds. */
    CHECK(strcmp(out.text, "( x < ") == 0, "%g: printed [%s]", specials[i], out.text);

    /* Second pass with env no longer current: the call returns normally, and the text may not
       stand in for the number with NULL, inf or nan. Setting used to 0 makes collect write over
       the earlier text. */
    out.used = 0;
    sql92_print_expression(less, collect, &out);
    CHECK(strstr(out.text, "NULL") == NULL && strstr(out.text, "inf") == NULL &&
              strstr(out.text, "nan") == NULL,
          "%g: printed [%s] without an environment", specials[i], out.text);
  }
}

/* ---- Character literals keep what the parser handed over ---- */

static void character_literals(void) {
  /* The outer quotes are removed, but a doubled quote inside stays doubled: four quotes leave two.
     A lone quote gives an empty string and is not taken for both an opening and a closing one. */
  const struct {
    const char *token, *value;
  } cases[] = {
      {"'it''s'", "it''s"},
      {"'abc'", "abc"},
      {"'", ""},
      {"''''", "''"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    sql_value *v = MakeLiteral(3, cases[i].token, pool);
    CHECK(v && v->type == ZO_VALUE_STRING && strcmp(v->data.chars, cases[i].value) == 0 &&
              v->length == (int32_t)strlen(cases[i].value),
          "%s gave %s", cases[i].token, v ? v->data.chars : "nothing");
  }
}

/* ---- Scalar functions: their error exit and their result types ---- */

typedef struct Outcome {
  sql_value *result;
  int unwound;
  /* Copied out, not pointed to, because the next call_function clears the header these texts come
     from. Eight bytes hold a five-character SQLSTATE with its terminator. */
  char state[8];
  char origin[32];
} Outcome;

/* Runs one function from a clean environment and reports either its result or the error it raised.
   After an error result is NULL; after a normal return state and origin are empty strings from the
   memset. */
static Outcome call_function(const char *name, int32_t count, sql_value **arguments) {
  Outcome outcome;
  memset(&outcome, 0, sizeof outcome);
  fresh_env();
  const function_info *row = sql92_get_function_info(sql92_get_function_id(name, 0));
  /* Set before setjmp and volatile, as is unwound, so both are well defined whichever way control
     comes back. */
  sql_value *volatile result = NULL;
  volatile int unwound = 0;
  if (setjmp(env.recovery) == 0) result = execute_function(row, &env, count, arguments, 0, 0);
  else unwound = 1;
  outcome.result = result;
  outcome.unwound = unwound;
  if (unwound) {
    snprintf(outcome.state, sizeof outcome.state, "%s", last_state());
    last_origin(outcome.origin, sizeof outcome.origin);
  }
  return outcome;
}

static void scalar_functions_errors(void) {
  sql_value *mod_args[2] = {integer_value(7), integer_value(0)};
  Outcome o = call_function("MOD", 2, mod_args);
  CHECK(o.unwound && strcmp(o.state, "22012") == 0 && strcmp(o.origin, "ODBC3.0") == 0,
        "MOD(7, 0): %s %s", o.state, o.origin);

  /* The magnitude of INT32_MIN is 2147483648, one more than an int32_t holds, so ABS has to raise
     a range error; INT32_MIN + 1 in the table below is the lowest argument that succeeds. */
  sql_value *lowest[1] = {integer_value(INT32_MIN)};
  o = call_function("ABS", 1, lowest);
  CHECK(o.unwound && strcmp(o.state, "22003") == 0 && strcmp(o.origin, "ODBC3.0") == 0,
        "ABS(-2147483648): %s %s", o.state, o.origin);

  const struct {
    sql_value *argument;
    int32_t type;
    /* Compared with ==, which is sound here because each expected value, 12.25 and 5000000000
       included, has an exact double. */
    double value;
  } cases[] = {
      {integer_value(-7), ZO_VALUE_INTEGER, 7},
      {integer_value(INT32_MIN + 1), ZO_VALUE_INTEGER, 2147483647},
      {double_value(-2.5), ZO_VALUE_DOUBLE, 2.5},
      {bigint_value(-5000000000), ZO_VALUE_BIGINT, 5000000000.0},
      {numeric_value("-12.25"), ZO_VALUE_NUMERIC, 12.25},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    sql_value *arguments[1] = {cases[i].argument};
    o = call_function("ABS", 1, arguments);
    /* The tests go in order: the type and value are read only once the call is known to have
       returned a result. */
    CHECK(!o.unwound && o.result && o.result->type == cases[i].type &&
              get_double_from_value(o.result) == cases[i].value,
          "ABS case %zu: type %d", i, o.result ? o.result->type : -1);
  }
}

/* ---- compare_values: one total order over values of every kind ---- */

static uint64_t pick(uint64_t n) { return next_random() % n; }

/* The values crowd together across types so that inexact comparison shows. 2^53 and 2^53 + 1 both
   occur as bigints, and 2^53 also as a double: comparing through doubles would make that double
   equal to both, though the two bigints differ, and the order would no longer be transitive. */
static sql_value *random_number(void) {
  static const char *const numerics[] = {"-1.5", "2",      "9007199254740993",
                                         "0.1",  "-0.001", "9.50",
                                         "10",   "0",      "123456789012345678901234567.5"};
  /* Both zeros, both infinities and NaN are included, because a total order must give each of them
     a place; ordinary comparison finds NaN neither less than, equal to nor greater than anything. */
  static const double doubles[] = {9.5,       -1.5, 2.0,    0.1,   9007199254740992.0,
                                   10.0,      -0.0, 0.0,    1e300, HUGE_VAL,
                                   -HUGE_VAL, NAN,  -0.001, 2.5};
  switch (pick(5)) {
    case 0: return integer_value((int32_t)pick(21) - 10);
    case 1: {
      static const int64_t bigs[] = {9007199254740993, 9007199254740992, 10, -2,
                                     INT64_MIN,        INT64_MAX};
      return bigint_value(bigs[pick(sizeof bigs / sizeof bigs[0])]);
    }
    case 2: return double_value(doubles[pick(sizeof doubles / sizeof doubles[0])]);
    case 3: return numeric_value(numerics[pick(sizeof numerics / sizeof numerics[0])]);
    default: {
      sql_value *bit = value_of(ZO_VALUE_BIT);
      /* A bit value is held in the integer member, as 0 or 1. */
      bit->data.integer = (int32_t)pick(2);
      return bit;
    }
  }
}

/* Half the strings look like numbers, dates or blanks, where reading a string differently for each
   partner would upset the order. The rest are up to three characters from a small alphabet, so
   equal strings and shared prefixes are common. */
static sql_value *random_text(void) {
  static const char *const looks_like[] = {"10", "9", "2001-02-01", "9.5", "", " ", "abc"};
  if (pick(2)) return string_value(looks_like[pick(sizeof looks_like / sizeof looks_like[0])]);
  static const char alphabet[] = "09 -a";
  char text[4];
  size_t n = pick(4);
  /* One less than the array's size leaves out the terminator, so no string gets a NUL in its
     middle. With n at most 3, text has room for its own. */
  for (size_t i = 0; i < n; ++i) text[i] = alphabet[pick(sizeof alphabet - 1)];
  text[n] = '\0';
  return string_value(text);
}

static sql_value *random_binary(void) {
  /* A zero byte is among the choices so that a comparison stopping at the first NUL would be
     noticed; lengths run from 0 to 3. */
  static const unsigned char bytes[] = {0, 1, 0x41};
  unsigned char data[3];
  int32_t n = (int32_t)pick(4);
  for (int32_t i = 0; i < n; ++i) data[i] = bytes[pick(3)];
  return binary_value(data, n);
}

/* The fields take only two values each, so equal dates are frequent and timestamps often fall on
   the same day as a date value, which tests the order across the three types. */
static sql_value *random_date_time(void) {
  sql_value *v;
  switch (pick(3)) {
    case 0: return date_value(2001, 1 + (int)pick(2), 1 + (int)pick(2));
    case 1:
      v = value_of(ZO_VALUE_TIME);
      v->data.time.hour = (SQLUSMALLINT)pick(2);
      v->data.time.minute = (SQLUSMALLINT)pick(2);
      return v;
    default:
      v = value_of(ZO_VALUE_TIMESTAMP);
      v->data.timestamp.year = 2001;
      v->data.timestamp.month = (SQLUSMALLINT)(1 + pick(2));
      v->data.timestamp.day = (SQLUSMALLINT)(1 + pick(2));
      v->data.timestamp.hour = (SQLUSMALLINT)pick(2);
      v->data.timestamp.fraction = (SQLUINTEGER)pick(2);
      return v;
  }
}

static sql_value *random_interval(void) {
  /* Twelve months with no years, or 89 seconds with no minutes, are valid picks here, so
     compare_values also meets intervals that are not normalised. The sign is drawn apart from the
     fields, so a negative zero interval can occur. */
  if (pick(2))
    return year_month(pick(2) ? SQL_IS_YEAR_TO_MONTH : SQL_IS_MONTH, (int)pick(2),
                      (unsigned)pick(2), (unsigned)pick(13));
  return day_time(pick(2) ? SQL_IS_DAY_TO_SECOND : SQL_IS_SECOND, (int)pick(2), (unsigned)pick(2),
                  (unsigned)pick(2), 0, (unsigned)pick(90), (unsigned)(pick(2) * 500000000u));
}

static sql_value *random_value(void) {
  static const int32_t no_data[] = {ZO_VALUE_INTEGER, ZO_VALUE_STRING, ZO_VALUE_DATE};
  /* Numbers take two of the nine cases since they come in the most types; the other cases cover
     typed NULLs, values without data, text, binary, dates and intervals. */
  switch (pick(9)) {
    case 0: return null_value(no_data[pick(3)]);
    case 1: return value_of(pick(2) ? ZO_VALUE_EMPTY : ZO_VALUE_NULL_LITERAL);
    case 2:
    case 3: return random_number();
    case 4: return random_text();
    case 5: return random_binary();
    case 6: return random_date_time();
    case 7: return random_interval();
    default: return value_of(pick(2) ? ZO_VALUE_LONG_CHAR : 77);
  }
}

static void describe(const sql_value *v, char *out, size_t room) {
  char text[256];
  /* The pointer value_as_text returns is what gets printed, not the local buffer directly, so it
     makes no difference which of the two holds the text. */
  const char *shown = value_as_text(v, text, sizeof text);
  snprintf(out, room, "type %d %s", v->type, shown);
}

static void total_order(void) {
  /* The cycle a per-pair reading of strings made: 9 < '10' < '2001-02-01' < 9. */
  sql_value *nine = integer_value(9), *ten = string_value("10"), *day = string_value("2001-02-01");
  CHECK(compare_values(nine, ten) < 0 && compare_values(ten, day) < 0 &&
            compare_values(nine, day) < 0,
        "9, '10', '2001-02-01'");

  /* Enumerators are constant expressions, which the size of a static array must be in C. The 400
     values give 160000 ordered pairs, all tried; of the 64 million triples 300000 are sampled. */
  enum { kValues = 400, kTriples = 300000 };
  static sql_value *values[kValues];
  for (int i = 0; i < kValues; ++i) values[i] = random_value();
  char a_text[300], b_text[300], c_text[300];
  /* Shared by both loops, and raised only on a mismatch: the first ten are reported and counted as
     failures, and later ones are passed over so that one broken rule does not flood the output. */
  int reported = 0;
  for (int i = 0; i < kValues; ++i)
    for (int j = 0; j < kValues; ++j) {
      int ab = sign_of(compare_values(values[i], values[j]));
      int ba = sign_of(compare_values(values[j], values[i]));
      /* Swapping the arguments must reverse the sign. Since i and j may be the same, this also
         requires each value to equal itself: there ab and ba are the same number, and only 0 is
         its own negative. */
      if (ab != -ba && reported++ < 10) {
        describe(values[i], a_text, sizeof a_text);
        describe(values[j], b_text, sizeof b_text);
        CHECK(ab == -ba, "[%s] vs [%s]: %d and %d", a_text, b_text, ab, ba);
      }
    }
  for (int n = 0; n < kTriples; ++n) {
    sql_value *a = values[pick(kValues)], *b = values[pick(kValues)], *c = values[pick(kValues)];
    int ab = sign_of(compare_values(a, b)), bc = sign_of(compare_values(b, c));
    int ac = sign_of(compare_values(a, c));
    /* Only triples that happen to be in ascending order say something about transitivity; the rest
       are skipped, so fewer than kTriples are tested. */
    if (ab > 0 || bc > 0) continue;
    /* a <= b <= c: then a <= c, and a = c only when both steps are equalities. */
    int expected = ab + bc == 0 ? 0 : -1;
    if (ac != expected && reported++ < 10) {
      describe(a, a_text, sizeof a_text);
      describe(b, b_text, sizeof b_text);
      describe(c, c_text, sizeof c_text);
      CHECK(ac == expected, "[%s] %s [%s] %s [%s] but a vs c is %d", a_text, ab ? "<" : "=", b_text,
            bc ? "<" : "=", c_text, ac);
    }
  }
}

int main(void) {
  /* The order matters: the header is made from the pool, statement points to the header, and
     fresh_env uses all three. */
  pool = zo_mem_alloc_handle(NULL);
  errors = CreateErrorHeader(pool, NULL);
  statement.errors = errors;
  fresh_env();

  exported_names();
  stored_forms();
  interval_arithmetic();
  function_tables();
  construct_printers();
  /* This check and total_order draw from the same random_state, so changing the number of draws
     here, or the order of the two calls, changes the values total_order tests. */
  double_texts();
  non_finite_doubles();
  character_literals();
  scalar_functions_errors();
  total_order();

  /* Releases the values and nodes the checks left in the pool, so it has to come after the last of
     them; the lines below use only the failure count. */
  zo_mem_release_handle(pool);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
