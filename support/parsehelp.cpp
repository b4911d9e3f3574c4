// support/parsehelp.cpp — literal values from the tokens of SQL text.
//
// A parser hands over one token (or the numbers it has already split out of an interval
// literal) and gets a value record of its pool, or nothing when the token does not read whole.
// Every token is read to its end: a stray character, a number too large for its field or a
// fraction with nowhere to go makes the token unacceptable rather than quietly lost.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zo_sqltext.h"

namespace {

// Passes on a null from NewValue, so a caller that only fills a field can test the result once and
// return it as it is.
sql_value *new_value(ZoMemHandle *pool, int32_t type) {
  sql_value *v = NewValue(pool, 0);
  if (v) v->type = type;
  return v;
}

// Empty text is refused too, so MakeNumeric, where one of the two parts may be missing, has to
// test for emptiness before it asks here.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// ---- Character, bit and binary strings ----

// The characters between the quotes, as they are: the parser has already undone the doubled
// quotes of the SQL text, so a pair that is still there stands for two quotes.
sql_value *character_string(const char *token, ZoMemHandle *pool) {
  std::string_view t(token);
  // A token of one lone apostrophe is taken as the empty string; without this the size test below
  // would refuse it.
  if (t == "'") t = "''";
  // The size test comes first because a shorter token would make the size() - 2 below wrap round
  // to a huge count.
  if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return nullptr;
  std::string_view body = t.substr(1, t.size() - 2);
  // Leaves room for the terminator within 32 bits; the length stored below does not count that
  // terminator.
  if (body.size() >= static_cast<size_t>(INT32_MAX)) return nullptr;
  sql_value *v = NewValue(pool, body.size() + 1);
  if (!v) return nullptr;
  v->type = ZO_VALUE_STRING;
  std::memcpy(v->data.chars, body.data(), body.size());
  v->data.chars[body.size()] = '\0';
  v->length = static_cast<int32_t>(body.size());
  return v;
}

sql_value *bit_string(const char *token, ZoMemHandle *pool) {
  std::string_view t(token);
  // Exactly one binary digit is taken: b'1' gives 1, while B'10' and B'' are refused by their
  // size.
  if (t.size() != 4 || (t[0] != 'B' && t[0] != 'b') || t[1] != '\'' || t[3] != '\'') return nullptr;
  if (t[2] != '0' && t[2] != '1') return nullptr;
  sql_value *v = new_value(pool, ZO_VALUE_BIT);
  if (v) v->data.integer = t[2] - '0';
  return v;
}

// The cast matters where char is signed: a byte above 127 would reach isxdigit as a negative
// number, for which its behaviour is undefined.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// X'...' or 0x...; an odd count of digits reads as if a "0" led them.
sql_value *binary_string(const char *token, ZoMemHandle *pool) {
  std::string_view t(token);
  std::string_view digits;
  // Three characters are the least, as in X'' with no digits. With only two, the opening
  // apostrophe would also pass as the closing one and size() - 3 would wrap.
  if (t.size() >= 3 && (t[0] == 'X' || t[0] == 'x') && t[1] == '\'' && t.back() == '\'')
    digits = t.substr(2, t.size() - 3);
  else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) digits = t.substr(2);
  else return nullptr;
  for (char c : digits)
    if (!is_hex(c)) return nullptr;
  // Rounds up, so three digits need two bytes.
  size_t bytes = (digits.size() + 1) / 2;
  if (bytes > static_cast<size_t>(INT32_MAX)) return nullptr;
  sql_value *v = new_value(pool, ZO_VALUE_BINARY);
  if (!v) return nullptr;
  // With no digits there is no block to allocate: the value is a binary of length 0 and its bytes
  // pointer is left as NewValue made it.
  if (bytes > 0) {
    auto *data = static_cast<unsigned char *>(zo_mem_alloc(pool, bytes));
    if (!data) {
      // The caller gets only a null and could not release the record itself, so it goes back to
      // the pool here.
      release_value(pool, v);
      return nullptr;
    }
    size_t at = 0;
    // Holds the first digit of a pair until its partner arrives; -1 means no digit is waiting.
    // With an odd count it starts at 0, so ABC gives 0x0A from the assumed zero and A, then 0xBC.
    int high = -1;
    if (digits.size() % 2 == 1) high = 0;
    for (char c : digits) {
      if (high < 0) {
        high = tohex(c);
      } else {
        data[at++] = static_cast<unsigned char>(high * 16 + tohex(c));
        high = -1;
      }
    }
    v->data.bytes = data;
  }
  v->length = v->data_length = static_cast<int32_t>(bytes);
  return v;
}

// ---- Dates and times ----

struct Scanner {
  // A view into the caller's token, which must stay in place while the scanner is in use. Each
  // step removes what it has read from the front.
  std::string_view rest;
  // Once false it stays false, so the reading steps can run one after another unchecked and the
  // result is tested once, in close_quoted.
  bool ok = true;

  void spaces() {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  void expect(char c) {
    if (rest.empty() || rest.front() != c) ok = false;
    else rest.remove_prefix(1);
  }
  // Reads a run of digits no greater than the limit; no digits at all is a failure, and leading
  // zeros are accepted.
  unsigned number(unsigned limit) {
    unsigned n = 0;
    size_t used = 0;
    while (used < rest.size() && rest[used] >= '0' && rest[used] <= '9') {
      n = n * 10 + static_cast<unsigned>(rest[used] - '0');
      // Testing after each digit keeps n from overflowing however long the run is: with a limit of
      // 65535, n is at most 655359 before it is refused.
      if (n > limit) ok = false;
      if (!ok) return 0;
      ++used;
    }
    if (used == 0) ok = false;
    rest.remove_prefix(used);
    return n;
  }
  // Fraction digits after a ".", as billionths; more than nine digits do not fit.
  unsigned fraction() {
    // A missing fraction is not an error and counts as zero; a point with no digit after it is
    // refused further down.
    if (rest.empty() || rest.front() != '.') return 0;
    rest.remove_prefix(1);
    unsigned f = 0;
    int digits = 0;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
      // The tenth digit fails even when it is a zero, because the digits are counted and not their
      // value.
      if (++digits > 9) {
        ok = false;
        return 0;
      }
      f = f * 10 + static_cast<unsigned>(rest.front() - '0');
      rest.remove_prefix(1);
    }
    if (digits == 0) ok = false;
    // Pads on the right to nine places: .25 is read as 25 with two digits, then multiplied by ten
    // seven times to give 250000000.
    for (; digits < 9 && digits > 0; ++digits) f *= 10;
    return f;
  }
};

// The text after the first apostrophe, up to the closing one.
bool open_quoted(const char *token, Scanner *s) {
  // Whatever stands before the first apostrophe is not looked at; the kind of literal comes from
  // the caller, not from the token.
  const char *quote = std::strchr(token, '\'');
  if (!quote) return false;
  s->rest = quote + 1;
  s->spaces();
  return true;
}

// Allows blanks before the closing apostrophe and reports the failure of any earlier step as well
// as its own, so it has to be the last call on the scanner.
bool close_quoted(Scanner *s) {
  s->spaces();
  s->expect('\'');
  return s->ok;
}

// The limits keep the casts in read_date and read_time from cutting a number: the year field is a
// signed 16-bit integer, the others are unsigned. They are widths, not calendar ranges.
constexpr unsigned kYearMax = 32767, kFieldMax = 65535;

// Has no result of its own: after a failed step the fields hold zeros or partial data, so they may
// be used only once close_quoted has returned true.
void read_date(Scanner *s, DATE_STRUCT *d) {
  d->year = static_cast<SQLSMALLINT>(s->number(kYearMax));
  s->expect('-');
  d->month = static_cast<SQLUSMALLINT>(s->number(kFieldMax));
  s->expect('-');
  d->day = static_cast<SQLUSMALLINT>(s->number(kFieldMax));
}

void read_time(Scanner *s, TIME_STRUCT *t) {
  t->hour = static_cast<SQLUSMALLINT>(s->number(kFieldMax));
  s->expect(':');
  t->minute = static_cast<SQLUSMALLINT>(s->number(kFieldMax));
  s->expect(':');
  t->second = static_cast<SQLUSMALLINT>(s->number(kFieldMax));
}

// Reads the date part, the time part or both into local structures, according to the kind, and
// creates the record only after the whole text has been accepted. A failure while reading
// therefore has nothing to release.
sql_value *date_time(int32_t kind, const char *token, ZoMemHandle *pool) {
  Scanner s;
  if (!open_quoted(token, &s)) return nullptr;
  DATE_STRUCT date{};
  TIME_STRUCT time{};
  unsigned fraction = 0;
  if (kind != ZO_LITERAL_TIME) read_date(&s, &date);
  if (kind == ZO_LITERAL_TIMESTAMP) {
    // At least one blank must separate the date from the time, and further blanks are skipped; a
    // letter in that place fails the token.
    if (s.rest.empty() || s.rest.front() != ' ') s.ok = false;
    s.spaces();
  }
  if (kind != ZO_LITERAL_DATE) {
    read_time(&s, &time);
    fraction = s.fraction();
    // A time value has no fraction field: only a zero fraction can be taken.
    if (kind == ZO_LITERAL_TIME && fraction != 0) return nullptr;
  }
  if (!close_quoted(&s)) return nullptr;
  int32_t type = kind == ZO_LITERAL_DATE   ? ZO_VALUE_DATE
                 : kind == ZO_LITERAL_TIME ? ZO_VALUE_TIME
                                           : ZO_VALUE_TIMESTAMP;
  sql_value *v = new_value(pool, type);
  if (!v) return nullptr;
  if (type == ZO_VALUE_DATE) {
    v->data.date = date;
  } else if (type == ZO_VALUE_TIME) {
    v->data.time = time;
  } else {
    // The timestamp is one flat structure, so both halves are copied field by field; its fraction
    // counts billionths of a second, the unit Scanner::fraction returns.
    TIMESTAMP_STRUCT &ts = v->data.timestamp;
    ts.year = date.year;
    ts.month = date.month;
    ts.day = date.day;
    ts.hour = time.hour;
    ts.minute = time.minute;
    ts.second = time.second;
    ts.fraction = fraction;
  }
  return v;
}

// ---- Numbers ----

sql_value *double_value(const char *text, ZoMemHandle *pool) {
  errno = 0;
  char *end = nullptr;
  double d = std::strtod(text, &end);
  // Refuses text with no number, text with anything after the number, and results that are not
  // finite: strtod itself accepts "inf" and "nan", and returns infinity for something like 1e999.
  if (end == text || *end != '\0' || !std::isfinite(d)) return nullptr;
  sql_value *v = new_value(pool, ZO_VALUE_DOUBLE);
  if (v) v->data.real = d;
  return v;
}

// An exact numeric of `digits` at `scale`; where it does not fit 128 bits or the scale range,
// the double of `text` (the same number with its point) stands in for it.
sql_value *exact_value(const char *digits, const char *text, size_t total, int32_t scale,
                       ZoMemHandle *pool) {
  // The precision field of SQL_NUMERIC_STRUCT is one unsigned byte, so a larger total is held at
  // 255 to survive the cast below.
  int32_t precision = total > 255 ? 255 : static_cast<int32_t>(total);
  SQL_NUMERIC_STRUCT number{};
  // The conversion is tried before a record exists, so falling back costs nothing. Callers must be
  // ready for a value of type ZO_VALUE_DOUBLE from a long literal.
  if (string_to_numeric(digits, &number, precision, scale) != 0) return double_value(text, pool);
  sql_value *v = new_value(pool, ZO_VALUE_NUMERIC);
  if (!v) return nullptr;
  number.precision = static_cast<SQLCHAR>(precision);
  number.scale = static_cast<SQLSCHAR>(scale);
  v->data.numeric = number;
  v->precision = precision;
  v->scale = scale;
  return v;
}

// "int", "int.frac" and "frac" joined in a pool block: both texts the numeric needs.
sql_value *numeric_literal(std::string_view whole, std::string_view frac, ZoMemHandle *pool) {
  size_t i = whole.size(), f = frac.size();
  // The digits need i + f + 1 bytes and the text with its point i + f + 2. For 12 and 5 these are
  // "125" and "12.5", 4 + 5 = 9 bytes, which is 2 * 3 + 3.
  auto *buffer = static_cast<char *>(zo_mem_alloc(pool, 2 * (i + f) + 3));
  if (!buffer) return nullptr;
  char *digits = buffer;
  std::memcpy(digits, whole.data(), i);
  std::memcpy(digits + i, frac.data(), f);
  digits[i + f] = '\0';
  char *text = buffer + i + f + 1;
  std::memcpy(text, whole.data(), i);
  text[i] = '.';
  std::memcpy(text + i + 1, frac.data(), f);
  text[i + 1 + f] = '\0';
  sql_value *v = nullptr;
  // The digit counts choose the type. With both parts present, up to six digits on each side give
  // a double and more on either side an exact numeric: 1234567.5 goes to exact_value with the
  // digits 12345675, a total of 10 and scale 1.
  if (i > 0 && f > 0) {
    v = i > 6 || f > 6 ? exact_value(digits, text, i + f + 2, static_cast<int32_t>(f), pool)
                       : double_value(text, pool);
  } else if (i > 0) {
    if (i > 6) {
      // Without a fraction the scale is 0 and the digits are already the text of the number, so
      // they serve as both arguments.
      v = exact_value(digits, digits, i, 0, pool);
    } else if ((v = new_value(pool, ZO_VALUE_INTEGER))) {
      // At most six digits get here, so the largest number is 999999 and atoi cannot overflow.
      v->data.integer = std::atoi(digits);
    }
  } else {
    // A fraction alone follows the same limit of six digits: .1234567 becomes a numeric of scale
    // 7, while .5 becomes a double.
    v = f > 6 ? exact_value(digits, text, f + 3, static_cast<int32_t>(f), pool)
              : double_value(text, pool);
  }
  // The results hold numbers and not pointers into the buffer, so it can be freed before the value
  // is returned.
  zo_mem_free(pool, buffer);
  return v;
}

// ---- Intervals ----

int32_t single_field_code(const zo_interval_field *f, sql_value *v) {
  // A precision of 0 means none was given and leaves the default that MakeInterval stored. The
  // field number returned for a plain field is used directly as the interval code, so the two
  // numberings have to agree. Fields other than year and month keep the day-time type the record
  // was created with.
  if (f->leading_precision != 0) v->leading_precision = f->leading_precision;
  switch (f->field) {
    case ZO_IFIELD_YEAR:
    case ZO_IFIELD_MONTH: v->type = ZO_VALUE_YEAR_MONTH; return f->field;
    case ZO_IFIELD_DAY:
    case ZO_IFIELD_HOUR:
    case ZO_IFIELD_MINUTE:
    case ZO_IFIELD_SECOND: return f->field;
    case ZO_IFIELD_SECOND_PRECISION:
      if (f->precision) {
        // For a seconds field with two numbers, the first limits the digits of the whole seconds
        // and the second those of the fraction.
        if (f->precision->precision != 0) v->leading_precision = f->precision->precision;
        if (f->precision->scale != 0) v->fraction_precision = f->precision->scale;
      }
      return SQL_IS_SECOND;
    default: return 0;
  }
}

// Interval codes by start field (rows) and end field (columns YEAR .. SECOND); 0: no interval.
constexpr int32_t kRangeCodes[6][6] = {
    {SQL_IS_YEAR, SQL_IS_YEAR_TO_MONTH, 0, 0, 0, 0},
    {0, SQL_IS_MONTH, 0, 0, 0, 0},
    {0, 0, SQL_IS_DAY, SQL_IS_DAY_TO_HOUR, SQL_IS_DAY_TO_MINUTE, SQL_IS_DAY_TO_SECOND},
    {0, 0, 0, SQL_IS_HOUR, SQL_IS_HOUR_TO_MINUTE, SQL_IS_HOUR_TO_SECOND},
    {0, 0, 0, 0, SQL_IS_MINUTE, SQL_IS_MINUTE_TO_SECOND},
    {0, 0, 0, 0, 0, 0},
};

int32_t range_code(const zo_interval_field *start, const zo_interval_field *end, sql_value *v) {
  int32_t from = start->field, to = end->field;
  // An end SECOND carries only the fractional precision, in either form of the field.
  if (to == ZO_IFIELD_SECOND_PRECISION) {
    // Here the first number of the pair is the fractional precision, unlike in single_field_code,
    // where it is the leading one: DAY TO SECOND(3) sets fraction_precision to 3.
    if (end->precision && end->precision->precision != 0)
      v->fraction_precision = end->precision->precision;
    to = ZO_IFIELD_SECOND;
  } else if (to == ZO_IFIELD_SECOND && end->leading_precision != 0) {
    v->fraction_precision = end->leading_precision;
  }
  // Must come before the table lookup, because both fields become array indexes.
  if (from < ZO_IFIELD_YEAR || from > ZO_IFIELD_SECOND || to < ZO_IFIELD_YEAR ||
      to > ZO_IFIELD_SECOND)
    return 0;
  if (start->leading_precision != 0) v->leading_precision = start->leading_precision;
  // Fields count from 1 and the table from 0, so HOUR to SECOND reads row 3, column 5. A range
  // that runs backwards, such as MINUTE to DAY, finds a 0, and MakeInterval then refuses it.
  int32_t code = kRangeCodes[from - 1][to - 1];
  if (code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH)
    v->type = ZO_VALUE_YEAR_MONTH;
  return code;
}

bool take(int32_t number, SQLUINTEGER *field) {
  // The cast would turn -1 into 4294967295. The sign of an interval is kept apart in
  // interval_sign, so its fields are not negative.
  if (number < 0) return false;
  *field = static_cast<SQLUINTEGER>(number);
  return true;
}

// Whole seconds and the fraction in billionths of a seconds value.
bool take_seconds(const sql_value *s, SQL_DAY_SECOND_STRUCT *ds) {
  double seconds = get_double_from_value(s);
  // The upper bound is 2 to the power 32, the first value that no longer fits the 32-bit seconds
  // field; converting a double out of range would be undefined.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 4294967296.0) return false;
  double whole = std::trunc(seconds);
  ds->second = static_cast<SQLUINTEGER>(whole);
  // Rounding up one digit beyond the billionths absorbs binary error before the cast cuts that
  // digit off. 2.3 - 2 is slightly below 0.3, and cutting it directly would give 299999999; here
  // it becomes 3000000000 tenths and then 300000000. A fraction so close to 1 that it reaches
  // 1000000000 is not carried into the seconds; check_interval refuses it.
  double tenths_of_billionths = std::ceil((seconds - whole) * 1e10);
  ds->fraction = static_cast<SQLUINTEGER>(tenths_of_billionths / 10);
  return true;
}

}  // namespace

ZO_BEGIN_DECLS

int tohex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The same result as for '0', so a caller that must tell them apart checks the character first,
  // as binary_string does.
  return 0;
}

// The kinds in the first switch stand for something evaluated later and need no text, so they are
// handled before the test for a missing token.
sql_value *MakeLiteral(int32_t kind, const char *token, ZoMemHandle *pool) {
  switch (kind) {
    case ZO_LITERAL_USER: return new_value(pool, ZO_VALUE_USER);
    case ZO_LITERAL_CURRENT_TIMESTAMP: return new_value(pool, ZO_VALUE_CURRENT_TIMESTAMP);
    case ZO_LITERAL_CURRENT_TIME: return new_value(pool, ZO_VALUE_CURRENT_TIME);
    case ZO_LITERAL_CURRENT_DATE: return new_value(pool, ZO_VALUE_CURRENT_DATE);
    default: break;
  }
  if (!token) return nullptr;
  switch (kind) {
    case ZO_LITERAL_CHAR: return character_string(token, pool);
    case ZO_LITERAL_BIT: return bit_string(token, pool);
    case ZO_LITERAL_BINARY: return binary_string(token, pool);
    case ZO_LITERAL_DATE:
    case ZO_LITERAL_TIME:
    case ZO_LITERAL_TIMESTAMP: return date_time(kind, token, pool);
    default: return nullptr;
  }
}

// Only the two current-time kinds can carry a precision; any other kind gives null. The token is
// ignored, and the record keeps the node's pointer as given, without looking into it.
sql_value *MakeLiteralWithPrec(int32_t kind, const char *, void *precision_node,
                               ZoMemHandle *pool) {
  int32_t type = kind == ZO_LITERAL_CURRENT_TIMESTAMP ? ZO_VALUE_CURRENT_TIMESTAMP
                 : kind == ZO_LITERAL_CURRENT_TIME    ? ZO_VALUE_CURRENT_TIME
                                                      : 0;
  if (type == 0) return nullptr;
  sql_value *v = new_value(pool, type);
  if (v) v->precision_node = precision_node;
  return v;
}

// A null part counts as empty, and one part may be empty but not both. Signs and exponents are
// refused, since each part may hold digits only.
sql_value *MakeNumeric(const char *integer_digits, const char *fraction_digits, ZoMemHandle *pool) {
  std::string_view whole = integer_digits ? integer_digits : "";
  std::string_view frac = fraction_digits ? fraction_digits : "";
  if (whole.empty() && frac.empty()) return nullptr;
  if ((!whole.empty() && !all_digits(whole)) || (!frac.empty() && !all_digits(frac)))
    return nullptr;
  return numeric_literal(whole, frac, pool);
}

// Despite the name the value is an integer only up to six digits; longer text comes back as a
// numeric, or as a double if it does not fit one.
sql_value *MakeInteger(const char *digits, ZoMemHandle *pool) {
  if (!digits || !all_digits(digits)) return nullptr;
  return MakeNumeric(digits, nullptr, pool);
}

sql_value *MakeFloat(const char *text, ZoMemHandle *pool) {
  if (!text) return nullptr;
  return double_value(text, pool);
}

sql_value *MakeNull(ZoMemHandle *pool) { return new_value(pool, ZO_VALUE_NULL_LITERAL); }

int64_t ConvertToInteger(const char *text) {
  if (!text) return 0;
  // Reads the leading number and ignores what follows, so "12abc" gives 12; text without a number
  // gives 0, the same as null, and a number out of range is held at the nearest limit.
  return std::strtoll(text, nullptr, 10);
}

// Builds the record in a fixed order: defaults, then the interval code from the qualifier, then
// the fields from the parts, then the two checks. Each step relies on what the one before it
// stored in the record.
sql_value *MakeInterval(int sign, const zo_interval_parts *parts,
                        const zo_interval_qualifier *qualifier, ZoMemHandle *pool) {
  if (!parts || !qualifier) return nullptr;
  sql_value *v = new_value(pool, ZO_VALUE_DAY_TIME);
  if (!v) return nullptr;
  // The defaults go in first because the qualifier functions overwrite them only where a precision
  // was given.
  v->leading_precision = 2;
  v->fraction_precision = 6;
  int32_t code = 0;
  if (qualifier->single) code = single_field_code(qualifier->single, v);
  else if (qualifier->start && qualifier->end)
    code = range_code(qualifier->start, qualifier->end, v);
  // extract_interval and both checks choose their fields by this code, so it has to be stored
  // before they run.
  v->data.interval.interval_type = static_cast<SQLINTERVAL>(code);
  v->data.interval.interval_sign = sign == '-' ? SQL_TRUE : SQL_FALSE;
  // The tests stop at the first failure, so the checks do not run on fields that extract_interval
  // could not fill.
  if (code == 0 || !extract_interval(parts, v) || !check_interval(v) ||
      !check_interval_precision(v)) {
    release_value(pool, v);
    return nullptr;
  }
  return v;
}

// Writes straight into the record and may have set some fields before it fails, so after a null
// the interval's contents must not be used.
sql_value *extract_interval(const zo_interval_parts *parts, sql_value *interval) {
  if (!parts || !interval) return nullptr;
  SQL_INTERVAL_STRUCT &iv = interval->data.interval;
  // The two structures share storage in a union; the interval code decides which of them is valid.
  SQL_YEAR_MONTH_STRUCT &ym = iv.intval.year_month;
  SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
  int32_t n = parts->count;
  // A seconds value is present only when its pointer is set, and it is not included in count. A
  // day part is likewise kept apart from first and second.
  bool s = parts->seconds != nullptr, d = parts->day_part != 0;
  int code = iv.interval_type;
  if (parts->year_month && code != SQL_IS_YEAR_TO_MONTH && code != SQL_IS_MONTH) return nullptr;
  if (d && code != SQL_IS_DAY_TO_HOUR && code != SQL_IS_DAY_TO_MINUTE &&
      code != SQL_IS_DAY_TO_SECOND)
    return nullptr;
  bool one = n == 1 && !s, two = n == 2 && !s;
  bool ok = false;
  switch (code) {
    case SQL_IS_YEAR: ok = one && take(parts->first, &ym.year); break;
    case SQL_IS_MONTH: ok = one && take(parts->first, &ym.month); break;
    case SQL_IS_DAY: ok = one && take(parts->first, &ds.day); break;
    case SQL_IS_HOUR: ok = one && take(parts->first, &ds.hour); break;
    case SQL_IS_MINUTE: ok = one && take(parts->first, &ds.minute); break;
    case SQL_IS_SECOND:
      // Plain whole seconds arrive as the first number; a seconds value comes alone, with a count
      // of 0.
      ok =
          one ? take(parts->first, &ds.second) : (n == 0 && s && take_seconds(parts->seconds, &ds));
      break;
    case SQL_IS_YEAR_TO_MONTH:
      // A single number is accepted for a range and fills its leading field; the same holds for
      // the other ranges below.
      ok = (one && take(parts->first, &ym.year)) ||
           (two && parts->year_month && take(parts->first, &ym.year) &&
            take(parts->second, &ym.month));
      break;
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_DAY_TO_MINUTE:
    case SQL_IS_DAY_TO_SECOND:
      // Without a day part a lone number is the day; with one it is the hour. For '3 4:05:06.5' as
      // DAY TO SECOND the day is 3, the two numbers are hour 4 and minute 5, and the seconds value
      // gives 6 and 500000000 billionths.
      if (one && !d) ok = take(parts->first, &ds.day);
      else if (one) ok = take(parts->day, &ds.day) && take(parts->first, &ds.hour);
      else if (code != SQL_IS_DAY_TO_HOUR && n == 2 && d && (!s || code == SQL_IS_DAY_TO_SECOND))
        ok = take(parts->day, &ds.day) && take(parts->first, &ds.hour) &&
             take(parts->second, &ds.minute) && (!s || take_seconds(parts->seconds, &ds));
      break;
    case SQL_IS_HOUR_TO_MINUTE:
      ok = (one && take(parts->first, &ds.hour)) ||
           (two && take(parts->first, &ds.hour) && take(parts->second, &ds.minute));
      break;
    case SQL_IS_HOUR_TO_SECOND:
      ok = (one && take(parts->first, &ds.hour)) ||
           (n == 2 && take(parts->first, &ds.hour) && take(parts->second, &ds.minute) &&
            (!s || take_seconds(parts->seconds, &ds)));
      break;
    case SQL_IS_MINUTE_TO_SECOND:
      // Minutes and seconds arrive either as two numbers or, when there is a seconds value, as one
      // number beside it.
      ok = (one && take(parts->first, &ds.minute)) ||
           (two && take(parts->first, &ds.minute) && take(parts->second, &ds.second)) ||
           (n == 1 && s && take(parts->first, &ds.minute) && take_seconds(parts->seconds, &ds));
      break;
    default: break;
  }
  return ok ? interval : nullptr;
}

// Returns 1 for a valid interval. The leading field has no range here, only the digit limit in
// check_interval_precision: 36 is fine for HOUR but not as the hours of DAY TO HOUR.
int check_interval(const sql_value *interval) {
  if (!interval) return 0;
  const SQL_INTERVAL_STRUCT &iv = interval->data.interval;
  const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
  // The fields after the leading one, by interval code: each within its range.
  bool hour = false, minute = false, second = false, fraction = false;
  switch (iv.interval_type) {
    case SQL_IS_YEAR:
    case SQL_IS_MONTH: return 1;
    case SQL_IS_YEAR_TO_MONTH: return iv.intval.year_month.month <= 11;
    case SQL_IS_DAY:
    case SQL_IS_HOUR:
    case SQL_IS_MINUTE: return 1;
    case SQL_IS_SECOND: fraction = true; break;
    case SQL_IS_DAY_TO_HOUR: hour = true; break;
    case SQL_IS_DAY_TO_MINUTE: hour = minute = true; break;
    case SQL_IS_DAY_TO_SECOND: hour = minute = second = fraction = true; break;
    case SQL_IS_HOUR_TO_MINUTE: minute = true; break;
    case SQL_IS_HOUR_TO_SECOND: minute = second = fraction = true; break;
    case SQL_IS_MINUTE_TO_SECOND: second = fraction = true; break;
    default: return 0;
  }
  if (hour && ds.hour > 23) return 0;
  if (minute && ds.minute > 59) return 0;
  if (second && ds.second > 59) return 0;
  if (fraction && ds.fraction > 999999999u) return 0;
  return 1;
}

int check_interval_precision(const sql_value *interval) {
  if (!interval) return 0;
  const SQL_INTERVAL_STRUCT &iv = interval->data.interval;
  const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
  uint32_t leading = 0;
  bool seconds = false;
  // Picks the leading field, whose digits are limited, and notes whether the code ends in seconds,
  // so that the fraction is measured too.
  switch (iv.interval_type) {
    case SQL_IS_YEAR:
    case SQL_IS_YEAR_TO_MONTH: leading = iv.intval.year_month.year; break;
    case SQL_IS_MONTH: leading = iv.intval.year_month.month; break;
    case SQL_IS_DAY:
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_DAY_TO_MINUTE: leading = ds.day; break;
    case SQL_IS_DAY_TO_SECOND:
      leading = ds.day;
      seconds = true;
      break;
    case SQL_IS_HOUR:
    case SQL_IS_HOUR_TO_MINUTE: leading = ds.hour; break;
    case SQL_IS_HOUR_TO_SECOND:
      leading = ds.hour;
      seconds = true;
      break;
    case SQL_IS_MINUTE: leading = ds.minute; break;
    case SQL_IS_MINUTE_TO_SECOND:
      leading = ds.minute;
      seconds = true;
      break;
    case SQL_IS_SECOND:
      leading = ds.second;
      seconds = true;
      break;
    // An unknown code has no field to measure and passes; check_interval, which MakeInterval calls
    // first, is what refuses it.
    default: return 1;
  }
  // With the default of 2, an interval of 100 days is refused and needs a qualifier such as
  // DAY(3).
  if (get_prec_len(leading) > interval->leading_precision) return 0;
  // With the default of 6, a fraction of 123456700 is refused because its last non-zero digit is
  // in the seventh place.
  if (seconds && get_sec_prec_len(ds.fraction) > interval->fraction_precision) return 0;
  return 1;
}

int get_prec_len(uint32_t n) {
  // Starts at 1 so that zero counts as one digit; 365 is divided twice and gives 3.
  int digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// The fraction as nine digits with leading zeros: the place of its last non-zero digit.
int get_sec_prec_len(uint32_t fraction) {
  // Zero has no last non-zero digit, and the loop below would not stop on it.
  if (fraction == 0) return 0;
  // A fraction beyond nine digits cannot fit any precision.
  if (fraction > 999999999u) return 10;
  // Each trailing zero moves the place one to the left: 500000000 has eight of them and gives 1,
  // while 5 has none and gives 9.
  int place = 9;
  for (; fraction % 10 == 0; fraction /= 10) --place;
  return place;
}

ZO_END_DECLS
