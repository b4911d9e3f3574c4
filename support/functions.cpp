// support/functions.cpp — the function tables of the scalar function library, their look-up,
// the call of one function, and the helpers every implementation shares: results from the
// evaluation's pool, arguments read as texts (long values included), and the error exit.
//
// The implementations live in functions_text.cpp (string functions), functions_math.cpp
// (numeric functions) and functions_time.cpp (date, time and system functions). An error longjmps
// to the evaluator's recovery point, so no frame here holds an object with a destructor.
#include <cctype>
#include <cstring>

#include "functions_shared.h"

namespace {

// The kinds are flags joined with OR, so one argument can list several, as D | TS does. OPT is an
// extra mark on top of a kind, and fewest_arguments tests it on its own.
constexpr uint32_t C = ZO_KIND_CHAR, I = ZO_KIND_INTEGER, S = ZO_KIND_CHAR_OPERAND,
                   N = ZO_KIND_NUMERIC, D = ZO_KIND_DATE, T = ZO_KIND_TIME, TS = ZO_KIND_TIMESTAMP,
                   K = ZO_KIND_KEYWORD, ANY = ZO_KIND_ANY, OPT = ZO_KIND_OPTIONAL;

}  // namespace

// Rows must stay sorted by name in the order of compare_function, because find_by_name searches by
// halves; a misplaced row may not be found. Names that share an id are aliases, and the first of
// them answers look-ups by id: 15 finds CURRENT_TIME with its optional argument, not CURTIME,
// which takes none.
ZO_BEGIN_DECLS

const function_info functions[ZO_FUNCTION_COUNT] = {
    {"ABS", 0, 1, func_abs, ANY | N, {N}},
    {"ACOS", 1, 1, func_acos, N, {N}},
    {"ASCII", 2, 1, func_ascii, I, {C}},
    {"ASIN", 3, 1, func_asin, N, {N}},
    {"ATAN", 4, 1, func_atan, N, {N}},
    {"ATAN2", 5, 2, func_atan2, N, {N, N}},
    {"BIT_LENGTH", 6, 1, func_bit_length, I, {C}},
    {"CEILING", 7, 1, func_ceiling, I, {N}},
    {"CHAR", 8, 1, func_char, S, {I}},
    {"CHARACTER_LENGTH", 9, 1, func_char_length, I, {C}},
    {"CHAR_LENGTH", 9, 1, func_char_length, I, {C}},
    {"CONCAT", 10, 2, func_concat, C, {C, C}},
    {"CONVERT", 11, 2, func_convert, ANY, {ANY, ANY}},
    {"COS", 12, 1, func_cos, N, {N}},
    {"COT", 13, 1, func_cot, N, {N}},
    {"CURDATE", 14, 0, func_curdate, D, {}},
    {"CURRENT_DATE", 14, 0, func_curdate, D, {}},
    {"CURRENT_TIME", 15, 1, func_curtime, T, {OPT | I}},
    {"CURRENT_TIMESTAMP", 16, 1, func_curtstamp, TS, {OPT | I}},
    {"CURTIME", 15, 0, func_curtime, T, {}},
    {"DATABASE", 17, 0, func_database, C, {}},
    {"DAYNAME", 18, 1, func_dayname, C, {D | TS}},
    {"DAYOFMONTH", 19, 1, func_dayofmonth, I, {D | TS}},
    {"DAYOFWEEK", 20, 1, func_dayofweek, I, {D | TS}},
    {"DAYOFYEAR", 21, 1, func_dayofyear, I, {D | TS}},
    {"DEGREES", 22, 1, func_degrees, N, {N}},
    {"DIFFERENCE", 23, 2, func_difference, I, {C, C}},
    {"EXP", 24, 1, func_exp, N, {N}},
    {"EXTRACT", 25, 2, func_extract, I, {K, D | T | TS | ZO_KIND_INTERVAL}},
    {"FLOOR", 26, 1, func_floor, I, {N}},
    {"HOUR", 27, 1, func_hour, I, {T | TS}},
    {"IFNULL", ZO_FUNCTION_IFNULL, 2, func_ifnull, ANY, {ANY, ANY}},
    {"INSERT", 29, 4, func_insert, C, {C, I, I, C}},
    {"LCASE", 30, 1, func_lcase, C, {C}},
    {"LEFT", 31, 2, func_left, C, {C, I}},
    {"LENGTH", 32, 1, func_length, I, {C}},
    {"LOCATE", 33, 3, func_locate, I, {C, C, OPT | I}},
    {"LOG", 34, 1, func_log, N, {N}},
    {"LOG10", 35, 1, func_log10, N, {N}},
    {"LTRIM", 36, 1, func_ltrim, C, {C}},
    {"MINUTE", 37, 1, func_minute, I, {T | TS}},
    {"MOD", 38, 2, func_mod, I, {I, I}},
    {"MONTH", 39, 1, func_month, I, {D | TS}},
    {"MONTHNAME", 40, 1, func_monthname, C, {D | TS}},
    {"NOW", 41, 0, func_now, TS, {}},
    {"OCTET_LENGTH", 42, 1, func_char_length, I, {C}},
    {"PI", 43, 0, func_pi, N, {}},
    {"POSITION", 44, 2, func_position, I, {S, S}},
    {"POWER", 45, 2, func_power, N, {N, I}},
    {"QUARTER", 46, 1, func_quarter, I, {D | TS}},
    {"RADIANS", 47, 1, func_radians, N, {N}},
    {"RAND", 48, 1, func_rand, N, {OPT | I}},
    {"REPEAT", 49, 2, func_repeat, C, {C, I}},
    {"REPLACE", 50, 3, func_replace, C, {C, C, C}},
    {"RIGHT", 51, 2, func_right, C, {C, I}},
    {"ROUND", 52, 2, func_round, N, {N, I}},
    {"RTRIM", 53, 1, func_rtrim, C, {C}},
    {"SECOND", 54, 1, func_second, I, {T | TS}},
    {"SIGN", 55, 1, func_sign, I, {N}},
    {"SIN", 56, 1, func_sin, N, {N}},
    {"SOUNDEX", 57, 1, func_soundex, C, {C}},
    {"SPACE", 58, 1, func_space, C, {I}},
    {"SQRT", 59, 1, func_sqrt, N, {N}},
    {"SUBSTR", 60, 3, func_substring, C, {C, I, OPT | I}},
    {"SUBSTRING", 60, 3, func_substring, C, {C, I, OPT | I}},
    {"TAN", 61, 1, func_tan, N, {N}},
    {"TIMESTAMPADD", 62, 3, func_timestampadd, TS, {K, I | N, D | T | TS}},
    {"TIMESTAMPDIFF", 63, 3, func_timestampdiff, I, {K, D | T | TS, D | T | TS}},
    {"TRUNCATE", 64, 2, func_truncate, N, {N, I}},
    {"UCASE", 65, 1, func_ucase, C, {C}},
    {"USER", 66, 0, func_user, C, {}},
    {"WEEK", 67, 1, func_week, I, {D | TS}},
    {"YEAR", 68, 1, func_year, I, {D | TS}},
};

// Sorted by name like the table above. The ids are negative while the literal ids above start at
// 0, so those never clash and sql92_get_function_info can search both tables with one id.
const function_info scalar_functions[ZO_SCALAR_FUNCTION_COUNT] = {
    {"BIT_LENGTH", -6, 1, func_bit_length, I, {C}},
    {"CHARACTER_LENGTH", -1, 1, func_char_length, I, {C}},
    {"CHAR_LENGTH", -1, 1, func_char_length, I, {C}},
    {"LOWER", -7, 1, func_lcase, C, {C}},
    {"OCTET_LENGTH", -2, 1, func_char_length, I, {C}},
    {"POSITION", -3, 2, func_position, I, {S, S}},
    {"SUBSTRING", -4, 3, func_substring, C, {C, I, OPT | I}},
    {"UPPER", -8, 1, func_ucase, C, {C}},
};

// Folds to upper case, and the tables depend on that direction: '_' sorts after 'A', which puts
// CHARACTER_LENGTH before CHAR_LENGTH. Folding to lower case would reverse the two. A name that is
// the start of another sorts first, as LOG before LOG10.
int compare_function(const char *a, const char *b) {
  for (;; ++a, ++b) {
    // The cast is needed because toupper is undefined for negative values other than EOF, which a
    // plain char above 127 can become.
    int x = std::toupper(static_cast<unsigned char>(*a));
    int y = std::toupper(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -1 : 1;
    // Reached only when both characters are equal, so a zero here means both names ended together.
    if (x == 0) return 0;
  }
}

ZO_END_DECLS

namespace {

const function_info *find_by_name(const function_info *table, int count, const char *name) {
  // The bounds are signed because `high` becomes -1 when the name sorts before the first row, and
  // that ends the loop.
  int low = 0, high = count - 1;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    int c = compare_function(name, table[mid].name);
    if (c == 0) return &table[mid];
    if (c < 0) high = mid - 1;
    else low = mid + 1;
  }
  return nullptr;
}

// Goes through the rows one by one, since neither table is ordered by id. The first match wins,
// which decides between aliases.
const function_info *find_by_id(const function_info *table, int count, int32_t id) {
  for (int i = 0; i < count; ++i)
    if (table[i].id == id) return &table[i];
  return nullptr;
}

// Counts the arguments not marked optional: LOCATE needs 2 of its 3, CURRENT_TIME none of its 1.
// The count is clamped first so that the loop stays within ZO_FUNCTION_ARGS_MAX kinds.
int32_t fewest_arguments(const function_info *row) {
  int32_t most = row->argument_count;
  if (most < 0) most = 0;
  if (most > ZO_FUNCTION_ARGS_MAX) most = ZO_FUNCTION_ARGS_MAX;
  int32_t fewest = 0;
  for (int32_t i = 0; i < most; ++i)
    if ((row->argument_kinds[i] & ZO_KIND_OPTIONAL) == 0) ++fewest;
  return fewest;
}

}  // namespace

ZO_BEGIN_DECLS

int32_t sql92_get_function_id(const char *name, int sql92) {
  if (!name) return ZO_FUNCTION_UNKNOWN;
  // Only the chosen table is searched, with no fallback to the other: UPPER is known only when
  // `sql92` is set, UCASE only when it is not.
  const function_info *row = sql92 ? find_by_name(scalar_functions, ZO_SCALAR_FUNCTION_COUNT, name)
                                   : find_by_name(functions, ZO_FUNCTION_COUNT, name);
  return row ? row->id : ZO_FUNCTION_UNKNOWN;
}

const function_info *sql92_get_function_info(int32_t id) {
  const function_info *row = find_by_id(functions, ZO_FUNCTION_COUNT, id);
  return row ? row : find_by_id(scalar_functions, ZO_SCALAR_FUNCTION_COUNT, id);
}

// For a shared id this is the first row's name, so SUBSTRING looked up by name in the main table
// comes back from its id 60 as SUBSTR.
const char *sql92_get_function_name(int32_t id) {
  const function_info *row = sql92_get_function_info(id);
  return row ? row->name : nullptr;
}

// Either output pointer may be null. For an unknown id the answer is -1 and neither output is
// written.
int sql92_get_function_arg_range(int32_t id, int32_t *fewest, int32_t *most) {
  const function_info *row = sql92_get_function_info(id);
  if (!row) return -1;
  if (fewest) *fewest = fewest_arguments(row);
  if (most) *most = row->argument_count;
  return 0;
}

// Fails in two ways: an unusable call returns nullptr, while a wrong or missing argument raises
// 07001 through `env`, which therefore needs a live recovery point. The table row is passed on as
// well, so an implementation serving several rows can tell which one was called.
sql_value *execute_function(const function_info *call, eval_env *env, int32_t argument_count,
                            sql_value **arguments, intptr_t word1, intptr_t word2) {
  if (!call || !env || !call->implementation) return nullptr;
  // A non-zero `word1` is accepted for IFNULL alone; `word2` is passed through unchecked.
  if (word1 != 0 && call->id != ZO_FUNCTION_IFNULL) return nullptr;
  if (argument_count < fewest_arguments(call) || argument_count > call->argument_count ||
      argument_count > ZO_FUNCTION_ARGS_MAX)
    exec_distinct_error(env, "07001", "Wrong number of arguments to a scalar function");
  // `arguments` may be null when the count is 0, as for PI, because the loop then never looks at
  // it.
  for (int32_t i = 0; i < argument_count; ++i)
    if (!arguments || !arguments[i])
      exec_distinct_error(env, "07001", "Missing argument of a scalar function");
  return call->implementation(env, argument_count, arguments, word1, word2, call);
}

// Does not return, because eval_raise jumps away. Code after a call to it relies on this and has
// no return of its own.
void exec_distinct_error(eval_env *env, const char *state, const char *text) {
  eval_raise(env, "ODBC3.0", state, text);
}

ZO_END_DECLS

namespace zo_functions {

// An optional argument that was left out gives nullptr, which is_null counts as NULL. An
// implementation that must tell the two apart has to check the count or the pointer.
const sql_value *argument(int32_t count, sql_value **arguments, int index) {
  if (!arguments || index < 0 || index >= count) return nullptr;
  return arguments[index];
}

bool is_null(const sql_value *v) {
  return !v || v->null_flag == ZO_VALUE_NULL || v->type == ZO_VALUE_NULL_LITERAL;
}

// The value comes from the evaluation's pool. A failed allocation is not raised here but returned
// as nullptr, so the helpers below test the record before writing to it.
sql_value *new_result(eval_env *env, int32_t type) {
  sql_value *r = NewValue(env->pool, 0);
  if (r) r->type = type;
  return r;
}

sql_value *null_result(eval_env *env, int32_t type) {
  sql_value *r = new_result(env, type);
  if (r) r->null_flag = ZO_VALUE_NULL;
  return r;
}

// Takes 128 bits so that a caller can pass a result wider than 64 bits and leave the range check
// to this function. 2147483647 becomes an INTEGER, 2147483648 a BIGINT, and 2^63 raises 22003.
sql_value *int_result(eval_env *env, __int128 number) {
  if (number >= INT32_MIN && number <= INT32_MAX) {
    sql_value *r = new_result(env, ZO_VALUE_INTEGER);
    if (r) r->data.integer = static_cast<int32_t>(number);
    return r;
  }
  if (number < INT64_MIN || number > INT64_MAX)
    exec_distinct_error(env, "22003", "Numeric value out of range");
  sql_value *r = new_result(env, ZO_VALUE_BIGINT);
  if (r) r->data.big = zo_values::make_big_signed(static_cast<int64_t>(number));
  return r;
}

sql_value *double_result(eval_env *env, double number) {
  sql_value *r = new_result(env, ZO_VALUE_DOUBLE);
  if (r) r->data.real = number;
  return r;
}

// Makes a string value whose characters the caller fills in through `room`, exactly `length`
// bytes; the terminator is already in place. When nullptr is returned `room` has not been set, so
// the result must be tested first. A negative length gives an empty string.
sql_value *text_result(eval_env *env, int64_t length, const char *message, char **room) {
  sql_value *r = new_result(env, ZO_VALUE_STRING);
  if (!r) return nullptr;
  if (length < 0) length = 0;
  // Checked before allocating and before the length is narrowed to 32 bits below, so kTextMax must
  // itself fit in an int32_t.
  if (length > kTextMax) exec_distinct_error(env, "HY001", message);
  char *chars = static_cast<char *>(zo_mem_alloc(env->pool, static_cast<size_t>(length) + 1));
  if (!chars) exec_distinct_error(env, "HY001", message);
  chars[length] = '\0';
  r->data.chars = chars;
  r->length = static_cast<int32_t>(length);
  *room = chars;
  return r;
}

sql_value *copy_result(eval_env *env, const char *chars, int64_t length, const char *message) {
  char *room = nullptr;
  sql_value *r = text_result(env, length, message, &room);
  // `room` is valid only if `r` is. With a length of 0 or less nothing is read, so `chars` may
  // then be null.
  if (r && length > 0) std::memcpy(room, chars, static_cast<size_t>(length));
  return r;
}

namespace {

[[noreturn]] void extract_error(eval_env *env) {
  exec_distinct_error(env, "HY000", "Extract from LONG VARCHAR error");
}

// Reads a long character value whole into a pool copy.
Text read_long(eval_env *env, const sql_value *v) {
  eval_connection *c = env->statement ? env->statement->connection : nullptr;
  if (!c || !c->rewind || !c->extract || !v->long_buffer) extract_error(env);
  // Starts again from the first character, so an earlier partial read of the same buffer does not
  // shorten the text.
  if (c->rewind(v->long_buffer) != 0) extract_error(env);
  // A probe with room for one character and its terminator learns the total length before anything
  // is allocated. For "hello" it brings 'h', a total of 5 and return code 1, which is handled as
  // more data waiting.
  char first[2] = {0, 0};
  int64_t total = 0;
  int rc = c->extract(v->long_buffer, first, sizeof first, &total, 0);
  if (rc != 0 && rc != 1) extract_error(env);
  if (total < 0) total = 0;  // a NULL buffer reads as empty
  // With code 0 the whole value fitted the probe, so no more than one character can have arrived,
  // whatever the total says.
  if (rc == 0 && total > 1) total = 1;
  if (total > kTextMax) exec_distinct_error(env, "HY001", "Memory allocation error");
  char *copy = static_cast<char *>(zo_mem_alloc(env->pool, static_cast<size_t>(total) + 1));
  if (!copy) exec_distinct_error(env, "HY001", "Memory allocation error");
  // The probe has already consumed the first character, so it is kept here and the second read
  // goes behind it. An empty value just stores the probe's zero byte.
  int64_t got = total > 0 ? 1 : 0;
  copy[0] = first[0];
  if (rc == 1 && total > 1) {
    // The room behind the first character holds the rest and the terminator.
    int64_t rest = 0;
    // The copy has total + 1 bytes, which leaves `total` behind the first one. For "hello" that is
    // 5: "ello" and the terminator.
    int rc2 = c->extract(v->long_buffer, copy + 1, total, &rest, 0);
    if (rc2 != 0 && rc2 != 1) extract_error(env);
    // If data is still left over, the room was filled, which means total - 1 characters. The clamp
    // also keeps `got` from exceeding `total`, and so the terminator inside the copy.
    if (rc2 == 1 || rest > total - 1) rest = total - 1;
    got += rest < 0 ? 0 : rest;
  }
  copy[got] = '\0';
  return Text{copy, got, copy};
}

}  // namespace

// `v` must not be null, and its NULL flag is not looked at, so callers test is_null first. Strings
// and binary values come back as views that last only as long as the value's own data; for the
// rest `copy` is set and drop_text gives the memory back.
Text read_text(eval_env *env, const sql_value *v) {
  if (v->type == ZO_VALUE_STRING) {
    size_t len = 0;
    const char *chars = zo_values::string_chars(v, &len);
    // A missing character pointer becomes an empty text, so callers can use `chars` without
    // testing it.
    return Text{chars ? chars : "", chars ? static_cast<int64_t>(len) : 0, nullptr};
  }
  if (v->type == ZO_VALUE_LONG_CHAR) return read_long(env, v);
  if (v->type == ZO_VALUE_BINARY || v->type == ZO_VALUE_LONG_BINARY) {
    // Takes the smaller of the two lengths: 3 bytes held of a length of 10 gives 3. The view need
    // not end in a zero byte, so readers must go by `length`. LONG_BINARY reads as empty.
    int64_t held = v->data_length < v->length ? v->data_length : v->length;
    if (v->type == ZO_VALUE_LONG_BINARY || !v->data.bytes || held < 0) held = 0;
    const char *bytes = held ? reinterpret_cast<const char *>(v->data.bytes) : "";
    return Text{bytes, held, nullptr};
  }
  // Any other value is used as its SQL text.
  char *copy = static_cast<char *>(zo_mem_alloc(env->pool, kOtherTextRoom));
  if (!copy) exec_distinct_error(env, "HY001", "Memory allocation error");
  const char *text = value_as_text(v, copy, kOtherTextRoom);
  // value_as_text may answer with a pointer outside the buffer, so the text is brought into the
  // copy, cut to kOtherTextRoom - 1 characters if longer. `chars` and `copy` then name the same
  // memory.
  if (text != copy) std::snprintf(copy, kOtherTextRoom, "%s", text);
  return Text{copy, static_cast<int64_t>(std::strlen(copy)), copy};
}

// Does nothing for a view. Clearing `copy` keeps a second call from freeing again, but `chars`
// still points at the released memory and must not be read afterwards.
void drop_text(eval_env *env, Text *text) {
  if (text->copy) zo_mem_free(env->pool, text->copy);
  text->copy = nullptr;
}

// Counts without changing the text: "ab  " has length 4 and gives 2, and a text of blanks alone
// gives 0. Only the space character is dropped, not tabs or line ends.
int64_t trimmed_length(const Text &text) {
  int64_t n = text.length;
  while (n > 0 && text.chars[n - 1] == ' ') --n;
  return n;
}

}  // namespace zo_functions
