// support/functions_text.cpp — the string functions of the scalar function library.
//
// Operands are read as bounded texts and never written: trimming shortens a working length.
// Every size and position is 64-bit and clamped to the text, so no count from a caller can
// make a result pass its allocation or a read pass its operand.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "functions_shared.h"

using namespace zo_functions;

namespace {

// One code per letter, indexed by the letter's distance from 'A'; soundex_of skips letters whose
// code is '0'.
const char kSoundexCodes[] = "01230120022455012623010202";

// Expects low <= high. Callers use it to bring a count or position from an argument inside the
// text before doing pointer arithmetic with it.
int64_t clamp(int64_t v, int64_t low, int64_t high) { return v < low ? low : v > high ? high : v; }

// The first position at or after `from` where `pattern` occurs in `text`, or -1.
int64_t find(const char *text, int64_t length, int64_t from, const char *pattern,
             int64_t pattern_length) {
  // The bound is tested before the comparison, so memcmp stays inside the text. An empty pattern
  // matches at once at `from` if that is within the text or just at its end; a caller that steps
  // forward by the pattern's length must therefore exclude it, as func_replace does.
  for (int64_t i = from; i + pattern_length <= length; ++i)
    if (std::memcmp(text + i, pattern, static_cast<size_t>(pattern_length)) == 0) return i;
  return -1;
}

// Soundex of a bounded text; 0, or 1 when its first character is not a letter.
int soundex_of(const char *text, int64_t length, char out[5]) {
  // Fills the code with zeros and its terminator first, so short names are already padded and the
  // early returns leave a terminated string.
  std::memcpy(out, "0000", 5);
  if (length <= 0) return 1;
  // The character goes through unsigned char because toupper is undefined for negative values
  // other than EOF.
  int first = std::toupper(static_cast<unsigned char>(text[0]));
  out[0] = static_cast<char>(first);
  if (first < 'A' || first > 'Z') return 1;
  int written = 1;
  for (int64_t i = 1; i < length && written < 4; ++i) {
    int c = std::toupper(static_cast<unsigned char>(text[i]));
    if (c < 'A' || c > 'Z') continue;
    char digit = kSoundexCodes[c - 'A'];
    // A digit is compared with the last one written, and skipped letters do not reset that, so
    // repeats collapse even across a vowel: "TATAT" gives T300. The first comparison is against
    // the leading letter, which never equals a digit. "Robert" gives R163.
    if (digit == '0' || digit == out[written - 1]) continue;
    out[written++] = digit;
  }
  return 0;
}

// A unary string function: NULL in, NULL out; otherwise body(text).
template <typename Body>
sql_value *on_text(eval_env *env, int32_t count, sql_value **arguments, int32_t null_type,
                   Body body) {
  const sql_value *s = argument(count, arguments, 0);
  if (is_null(s)) return null_result(env, null_type);
  Text t = read_text(env, s);
  // The body has to copy what it needs into its result, because the text's pool copy is given back
  // straight after.
  sql_value *r = body(t);
  drop_text(env, &t);
  return r;
}

// Builds a result of the same length by passing each byte through map, as an unsigned char because
// the ctype functions require it. The mapping is byte by byte, so a multibyte character is not
// treated as a unit.
sql_value *mapped(eval_env *env, int32_t count, sql_value **arguments, int (*map)(int)) {
  return on_text(env, count, arguments, ZO_VALUE_STRING, [&](const Text &t) {
    char *room = nullptr;
    sql_value *r = text_result(env, t.length, kNoMemory, &room);
    if (r)
      for (int64_t i = 0; i < t.length; ++i)
        room[i] = static_cast<char>(map(static_cast<unsigned char>(t.chars[i])));
    return r;
  });
}

// LOCATE and POSITION: the 1-based position of the first argument in the second at or after
// `from`, 0 when it is not there or `from` lies beyond the text.
sql_value *position_of(eval_env *env, int32_t count, sql_value **arguments, int64_t from,
                       bool trim_pattern) {
  const sql_value *p = argument(count, arguments, 0);
  const sql_value *s = argument(count, arguments, 1);
  if (is_null(p) || is_null(s)) return null_result(env, ZO_VALUE_INTEGER);
  Text pattern = read_text(env, p), text = read_text(env, s);
  // Only the pattern's trailing spaces can be dropped here; the searched text keeps its own.
  int64_t length = trim_pattern ? trimmed_length(pattern) : pattern.length;
  int64_t at =
      from - 1 > text.length ? -1 : find(text.chars, text.length, from - 1, pattern.chars, length);
  drop_text(env, &text);
  drop_text(env, &pattern);
  // The -1 of a failed search turns into 0 and a 0-based offset into a 1-based position. An empty
  // pattern is found where the search starts, so it returns `from` itself while that is at most
  // one past the text's end.
  return int_result(env, at + 1);
}

}  // namespace

ZO_BEGIN_DECLS

int soundex(const char *text, char out[5]) {
  return soundex_of(text ? text : "", text ? static_cast<int64_t>(std::strlen(text)) : 0, out);
}

sql_value *func_ascii(ZO_FUNCTION_PARAMS) {
  return on_text(env, argument_count, arguments, ZO_VALUE_INTEGER, [&](const Text &t) {
    // The byte is read as signed, so characters above 127 give negative numbers: 0xE9 gives -23.
    // An empty text gives 0.
    return int_result(env, t.length > 0 ? static_cast<int8_t>(t.chars[0]) : 0);
  });
}

sql_value *func_bit_length(ZO_FUNCTION_PARAMS) {
  // Counts trailing spaces, as CHAR_LENGTH does. The longest text has about 17 billion bits, which
  // int_result returns as a bigint.
  return on_text(env, argument_count, arguments, ZO_VALUE_INTEGER,
                 [&](const Text &t) { return int_result(env, __int128{t.length} * 8); });
}

sql_value *func_char_length(ZO_FUNCTION_PARAMS) {
  return on_text(env, argument_count, arguments, ZO_VALUE_INTEGER,
                 [&](const Text &t) { return int_result(env, t.length); });
}

// Unlike CHAR_LENGTH, this leaves trailing spaces out: 'ab  ' has length 2 here and 4 there.
sql_value *func_length(ZO_FUNCTION_PARAMS) {
  return on_text(env, argument_count, arguments, ZO_VALUE_INTEGER,
                 [&](const Text &t) { return int_result(env, trimmed_length(t)); });
}

sql_value *func_char(ZO_FUNCTION_PARAMS) {
  const sql_value *n = argument(argument_count, arguments, 0);
  if (is_null(n)) return null_result(env, ZO_VALUE_STRING);
  // Keeps the low eight bits, so codes wrap instead of failing: 321 gives 65, the letter 'A'.
  char code = static_cast<char>(get_int_from_value(n) & 0xFF);
  return copy_result(env, &code, 1, kNoMemoryPlov);
}

sql_value *func_concat(ZO_FUNCTION_PARAMS) {
  const sql_value *a = argument(argument_count, arguments, 0);
  const sql_value *b = argument(argument_count, arguments, 1);
  if (is_null(a) || is_null(b)) return null_result(env, ZO_VALUE_STRING);
  Text x = read_text(env, a), y = read_text(env, b);
  // Both operands lose their trailing spaces before they are joined, so 'ab ' and 'c ' give 'abc'.
  // The sum is 64-bit and text_result refuses it if it exceeds the longest text.
  int64_t lx = trimmed_length(x), ly = trimmed_length(y);
  char *room = nullptr;
  sql_value *r = text_result(env, lx + ly, kNoMemoryPlov, &room);
  if (r) {
    std::memcpy(room, x.chars, static_cast<size_t>(lx));
    std::memcpy(room + lx, y.chars, static_cast<size_t>(ly));
  }
  drop_text(env, &y);
  drop_text(env, &x);
  return r;
}

sql_value *func_lcase(ZO_FUNCTION_PARAMS) {
  return mapped(env, argument_count, arguments, std::tolower);
}

sql_value *func_ucase(ZO_FUNCTION_PARAMS) {
  return mapped(env, argument_count, arguments, std::toupper);
}

sql_value *func_left(ZO_FUNCTION_PARAMS) {
  const sql_value *s = argument(argument_count, arguments, 0);
  const sql_value *n = argument(argument_count, arguments, 1);
  if (is_null(s) || is_null(n)) return null_result(env, ZO_VALUE_STRING);
  Text t = read_text(env, s);
  // Counts from the untrimmed text, so trailing spaces can be part of the result. A negative count
  // gives an empty string and a large one the whole text.
  sql_value *r = copy_result(env, t.chars, clamp(get_int_from_value(n), 0, t.length), kNoMemory);
  drop_text(env, &t);
  return r;
}

sql_value *func_right(ZO_FUNCTION_PARAMS) {
  const sql_value *s = argument(argument_count, arguments, 0);
  const sql_value *n = argument(argument_count, arguments, 1);
  if (is_null(s) || is_null(n)) return null_result(env, ZO_VALUE_STRING);
  Text t = read_text(env, s);
  // Trailing spaces are dropped before counting back from the end, otherwise they would use up the
  // count: 'abc  ' with 2 gives 'bc'.
  int64_t length = trimmed_length(t);
  int64_t take = clamp(get_int_from_value(n), 0, length);
  sql_value *r = copy_result(env, t.chars + (length - take), take, kNoMemory);
  drop_text(env, &t);
  return r;
}

sql_value *func_ltrim(ZO_FUNCTION_PARAMS) {
  return on_text(env, argument_count, arguments, ZO_VALUE_STRING, [&](const Text &t) {
    int64_t skip = 0;
    while (skip < t.length && t.chars[skip] == ' ') ++skip;
    // A text made up of spaces leaves skip equal to the length, and the result is an empty string,
    // not NULL.
    return copy_result(env, t.chars + skip, t.length - skip, kNoMemory);
  });
}

sql_value *func_rtrim(ZO_FUNCTION_PARAMS) {
  return on_text(env, argument_count, arguments, ZO_VALUE_STRING, [&](const Text &t) {
    return copy_result(env, t.chars, trimmed_length(t), kNoMemory);
  });
}

sql_value *func_locate(ZO_FUNCTION_PARAMS) {
  const sql_value *start = argument(argument_count, arguments, 2);
  // A missing or NULL start means 1, so a NULL third argument does not make the result NULL as the
  // first two do.
  int64_t from = is_null(start) ? 1 : get_int_from_value(start);
  return position_of(env, argument_count, arguments, from < 1 ? 1 : from, false);
}

// Differs from LOCATE in having no start argument and in ignoring the pattern's trailing spaces.
sql_value *func_position(ZO_FUNCTION_PARAMS) {
  return position_of(env, argument_count, arguments, 1, true);
}

sql_value *func_repeat(ZO_FUNCTION_PARAMS) {
  const sql_value *s = argument(argument_count, arguments, 0);
  const sql_value *n = argument(argument_count, arguments, 1);
  if (is_null(s) || is_null(n)) return null_result(env, ZO_VALUE_STRING);
  Text t = read_text(env, s);
  int64_t length = trimmed_length(t);
  int64_t times = get_int_from_value(n);
  // An empty text is treated as zero repetitions, which spares the loop up to two billion empty
  // copies; a negative count gives an empty string.
  if (times < 0 || length == 0) times = 0;
  // Dividing the limit tests the size without multiplying first. With 1000000 repetitions the
  // quotient is 2147, so a text of 2148 characters is refused. The test for times > 0 also keeps
  // the division from dividing by zero.
  if (times > 0 && length > kTextMax / times) exec_distinct_error(env, "HY001", kNoMemory);
  char *room = nullptr;
  sql_value *r = text_result(env, length * times, kNoMemory, &room);
  for (int64_t i = 0; r && i < times; ++i)
    std::memcpy(room + i * length, t.chars, static_cast<size_t>(length));
  drop_text(env, &t);
  return r;
}

sql_value *func_replace(ZO_FUNCTION_PARAMS) {
  const sql_value *s = argument(argument_count, arguments, 0);
  const sql_value *f = argument(argument_count, arguments, 1);
  const sql_value *w = argument(argument_count, arguments, 2);
  if (is_null(s) || is_null(f) || is_null(w)) return null_result(env, ZO_VALUE_STRING);
  Text text = read_text(env, s), from = read_text(env, f), to = read_text(env, w);
  int64_t ls = trimmed_length(text), lf = trimmed_length(from), lt = trimmed_length(to);
  // An empty search text occurs nowhere: the text comes back trimmed.
  int64_t hits = 0;
  // First pass: counts the matches so the result can be allocated once at its exact size. Each
  // search resumes after the previous match, so matches do not overlap: 'aa' occurs once in 'aaa'.
  for (int64_t at = lf ? find(text.chars, ls, 0, from.chars, lf) : -1; at >= 0;
       at = find(text.chars, ls, at + lf, from.chars, lf))
    ++hits;
  // Each match swaps lf characters for lt. Replacing 'X' by 'yy' in 'aXbX' gives 4 + 2 * (2 - 1) =
  // 6. The matches lie side by side within the text, so a shorter replacement cannot make the size
  // negative.
  __int128 size = __int128{ls} + __int128{hits} * (lt - lf);
  if (size > kTextMax) exec_distinct_error(env, "HY001", kNoMemory);
  char *room = nullptr;
  sql_value *r = text_result(env, static_cast<int64_t>(size), kNoMemory, &room);
  if (r) {
    int64_t in = 0, out = 0;
    // Second pass: must find exactly the matches counted above, since the room was sized from
    // them. It searches the source and not the output, so inserted text is never matched again.
    for (int64_t at = lf ? find(text.chars, ls, 0, from.chars, lf) : -1; at >= 0;
         at = find(text.chars, ls, at + lf, from.chars, lf)) {
      std::memcpy(room + out, text.chars + in, static_cast<size_t>(at - in));
      out += at - in;
      std::memcpy(room + out, to.chars, static_cast<size_t>(lt));
      out += lt;
      in = at + lf;
    }
    // Copies what follows the last match, or the whole trimmed text when there was none.
    std::memcpy(room + out, text.chars + in, static_cast<size_t>(ls - in));
  }
  drop_text(env, &to);
  drop_text(env, &from);
  drop_text(env, &text);
  return r;
}

sql_value *func_insert(ZO_FUNCTION_PARAMS) {
  const sql_value *s = argument(argument_count, arguments, 0);
  const sql_value *p = argument(argument_count, arguments, 1);
  const sql_value *n = argument(argument_count, arguments, 2);
  const sql_value *w = argument(argument_count, arguments, 3);
  if (is_null(s) || is_null(p) || is_null(n) || is_null(w))
    return null_result(env, ZO_VALUE_STRING);
  Text text = read_text(env, s), with = read_text(env, w);
  int64_t ls = trimmed_length(text), lw = trimmed_length(with);
  // A start below 1 counts as 1 and a negative length as 0; both stay within the text.
  int64_t head = clamp(int64_t{get_int_from_value(p)} - 1, 0, ls);
  // The part from head to tail is what gets replaced. For 'abcdef' with start 3, length 2 and
  // 'XY', head is 2 and tail 4, giving 'ab' + 'XY' + 'ef'. A start past the end puts both at the
  // text's end, so the new text is appended.
  int64_t tail = clamp(head + clamp(get_int_from_value(n), 0, INT32_MAX), head, ls);
  char *room = nullptr;
  sql_value *r = text_result(env, head + lw + (ls - tail), kNoMemory, &room);
  if (r) {
    std::memcpy(room, text.chars, static_cast<size_t>(head));
    std::memcpy(room + head, with.chars, static_cast<size_t>(lw));
    std::memcpy(room + head + lw, text.chars + tail, static_cast<size_t>(ls - tail));
  }
  drop_text(env, &with);
  drop_text(env, &text);
  return r;
}

sql_value *func_space(ZO_FUNCTION_PARAMS) {
  const sql_value *n = argument(argument_count, arguments, 0);
  if (is_null(n)) return null_result(env, ZO_VALUE_STRING);
  // A negative count gives an empty string, not an error.
  int64_t count = clamp(get_int_from_value(n), 0, INT32_MAX);
  char *room = nullptr;
  sql_value *r = text_result(env, count, kNoMemory, &room);
  if (r) std::memset(room, ' ', static_cast<size_t>(count));
  return r;
}

sql_value *func_substring(ZO_FUNCTION_PARAMS) {
  const sql_value *s = argument(argument_count, arguments, 0);
  const sql_value *p = argument(argument_count, arguments, 1);
  const sql_value *n = argument(argument_count, arguments, 2);
  // Whether to run to the end depends on the number of arguments, not on a NULL length: a length
  // that is given but NULL makes the result NULL.
  bool to_end = argument_count < 3;
  if (is_null(s) || (!to_end && is_null(n))) return null_result(env, ZO_VALUE_STRING);
  Text t = read_text(env, s);
  int64_t length = trimmed_length(t);
  // A NULL start becomes 0, which fails the range test below and gives an empty string, as does a
  // start below 1 or past the trimmed text.
  int64_t start = is_null(p) ? 0 : get_int_from_value(p);
  int64_t take = 0;
  if (start >= 1 && start <= length) {
    // Counts the characters from start to the end, start included. 'hello' with start 2 has 4
    // left, so a length of 3 takes 'ell' and a length of 9 takes 'ello'.
    int64_t rest = length - start + 1;
    take = to_end ? rest : clamp(get_int_from_value(n), 0, rest);
  }
  sql_value *r = copy_result(env, take ? t.chars + start - 1 : "", take, kNoMemory);
  drop_text(env, &t);
  return r;
}

sql_value *func_soundex(ZO_FUNCTION_PARAMS) {
  return on_text(env, argument_count, arguments, ZO_VALUE_STRING, [&](const Text &t) {
    char code[5];
    // A text that is empty or does not start with a letter has no code, and the answer is NULL.
    if (soundex_of(t.chars, t.length, code) != 0) return null_result(env, ZO_VALUE_STRING);
    return copy_result(env, code, 4, kNoMemory);
  });
}

sql_value *func_difference(ZO_FUNCTION_PARAMS) {
  const sql_value *a = argument(argument_count, arguments, 0);
  const sql_value *b = argument(argument_count, arguments, 1);
  if (is_null(a) || is_null(b)) return null_result(env, ZO_VALUE_INTEGER);
  Text x = read_text(env, a), y = read_text(env, b);
  char cx[5], cy[5];
  int nx = soundex_of(x.chars, x.length, cx), ny = soundex_of(y.chars, y.length, cy);
  drop_text(env, &y);
  drop_text(env, &x);
  // Without two codes there is nothing to subtract: two texts without a code count as equal, and
  // one alone gives 27000. That lies above what two codes can produce, since 25 letters apart plus
  // a three-digit difference stays below 26000.
  if (nx != 0 || ny != 0) return int_result(env, nx != 0 && ny != 0 ? 0 : 27000);
  int letters = cx[0] - cy[0];
  int digits = std::atoi(cx + 1) - std::atoi(cy + 1);
  // Zero means the codes are equal, and larger numbers mean further apart. S530 against B100 is 17
  // letters and 430, giving 17430.
  return int_result(env,
                    (letters < 0 ? -letters : letters) * 1000 + (digits < 0 ? -digits : digits));
}

ZO_END_DECLS
