// support/numeric.cpp — exact numerics: SQL_NUMERIC_STRUCT conversions, arithmetic and ordering.
//
// A magnitude is 16 bytes, least significant first, and every step here works on those bytes
// (multiply or divide by a small number with carry, add and subtract with carry), so no step
// depends on a wider machine integer. A result that does not fit 16 bytes, or a scale that
// leaves the signed byte, is reported (-2) and the target keeps its old value; a zero always
// carries sign 1, so no zero ranks below another.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sqlvalue_internal.h"
#include "zo_sqlvalue.h"

namespace {

// Converts SQL_NUMERIC_STRUCT values to and from text, integers and doubles, and adds, subtracts,
// multiplies, divides and orders them. The mag_ helpers do the byte arithmetic; split_decimal
// finds the parts of a decimal text, accumulate turns its digits into a magnitude, and store
// writes the result with its sign. Fallible steps run on local copies, and the target is written
// only after they succeed. Conversions out of a numeric go through its printed text. Division goes
// through doubles, so it keeps only their precision.
constexpr int kBytes = SQL_MAX_NUMERIC_LEN;
// Sign, "0.", 127 zeros, 39 digits, or 39 digits and 128 zeros, and a terminator.
constexpr size_t kTextRoom = 200;

using Magnitude = unsigned char[kBytes];

bool scale_fits(long scale) { return scale >= SCHAR_MIN && scale <= SCHAR_MAX; }

SQLCHAR precision_byte(int precision) {
  return static_cast<SQLCHAR>(precision < 0 ? 0 : precision > 255 ? 255 : precision);
}

// magnitude = magnitude * factor + add; false when the result needs more than 16 bytes.
bool mag_mul_add(unsigned char *mag, unsigned factor, unsigned add) {
  // The addend enters as the first carry. With a low byte of 200, factor 10 and add 5, v is 2005:
  // 213 stays and 7 moves to the next byte. On failure the magnitude already holds the wrapped
  // result, so callers pass a scratch copy.
  unsigned carry = add;
  for (int i = 0; i < kBytes; i++) {
    unsigned v = mag[i] * factor + carry;
    mag[i] = static_cast<unsigned char>(v & 0xFF);
    carry = v >> 8;
  }
  return carry == 0;
}

// magnitude /= divisor; returns the remainder.
unsigned mag_div(unsigned char *mag, unsigned divisor) {
  unsigned rest = 0;
  for (int i = kBytes - 1; i >= 0; i--) {
    // The remainder stays below the divisor, so each partial quotient fits one byte.
    unsigned v = rest << 8 | mag[i];
    mag[i] = static_cast<unsigned char>(v / divisor);
    rest = v % divisor;
  }
  return rest;
}

bool mag_zero(const unsigned char *mag) {
  for (int i = 0; i < kBytes; i++)
    if (mag[i]) return false;
  return true;
}

int mag_cmp(const unsigned char *a, const unsigned char *b) {
  for (int i = kBytes - 1; i >= 0; i--)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// a += b; false on a carry out of the last byte.
bool mag_add(unsigned char *a, const unsigned char *b) {
  unsigned carry = 0;
  for (int i = 0; i < kBytes; i++) {
    unsigned v = a[i] + b[i] + carry;
    a[i] = static_cast<unsigned char>(v & 0xFF);
    carry = v >> 8;
  }
  return carry == 0;
}

// a -= b, with a >= b.
void mag_sub(unsigned char *a, const unsigned char *b) {
  int borrow = 0;
  for (int i = 0; i < kBytes; i++) {
    // A negative difference borrows 256 from the next byte. For 256 - 1 the low byte gives 255 and
    // a borrow, and the next gives 1 - 0 - 1 = 0. If a were smaller, the last borrow would be
    // lost.
    int v = a[i] - b[i] - borrow;
    borrow = v < 0;
    a[i] = static_cast<unsigned char>(v + (borrow ? 256 : 0));
  }
}

// A zero with sign 0 counts as non-negative, so a struct filled in by a caller need not follow
// store's sign rule.
bool is_negative(const SQL_NUMERIC_STRUCT *n) { return n->sign == 0 && !mag_zero(n->val); }

// The decimal digits of the magnitude, most significant first, terminated; returns the count.
size_t mag_digits(const unsigned char *mag, char *out) {
  // mag_div overwrites its input, so the digits are taken from a copy, lowest first. The loop body
  // runs once even for zero, which yields "0". Sixteen bytes need at most 39 digits, so 48
  // characters are enough.
  Magnitude work;
  std::memcpy(work, mag, kBytes);
  char reversed[48];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + mag_div(work, 10));
  } while (!mag_zero(work));
  for (size_t i = 0; i < n; i++) out[i] = reversed[n - 1 - i];
  out[n] = '\0';
  return n;
}

// The unsigned text of a numeric in the form numeric_to_string prints it.
size_t magnitude_text(const SQL_NUMERIC_STRUCT *n, char *out) {
  char digits[48];
  size_t count = mag_digits(n->val, digits);
  size_t len = 0;
  int scale = n->scale;
  if (mag_zero(n->val) || scale == 0) {
    std::memcpy(out, digits, count + 1);
    return count;
  }
  if (scale < 0) {
    std::memcpy(out, digits, count);
    len = count;
    for (int i = 0; i < -scale; i++) out[len++] = '0';
    out[len] = '\0';
    return len;
  }
  // Puts the point s digits from the right: 12345 with scale 2 gives 123.45, while 5 with scale 3
  // is padded to 0.005.
  size_t s = static_cast<size_t>(scale);
  if (count > s) {
    std::memcpy(out, digits, count - s);
    len = count - s;
    out[len++] = '.';
    std::memcpy(out + len, digits + count - s, s);
    len += s;
  } else {
    out[len++] = '0';
    out[len++] = '.';
    for (size_t i = 0; i < s - count; i++) out[len++] = '0';
    std::memcpy(out + len, digits, count);
    len += count;
  }
  while (out[len - 1] == '0') len--;
  // The point stops the loop above, so zeros of the whole part survive: 1500 with scale 2 goes
  // from 15.00 to "15." and here to 15.
  if (out[len - 1] == '.') len--;
  out[len] = '\0';
  return len;
}

// The signed text.
size_t numeric_text(const SQL_NUMERIC_STRUCT *n, char *out) {
  if (n->sign == 0) {
    out[0] = '-';
    return 1 + magnitude_text(n, out + 1);
  }
  return magnitude_text(n, out);
}

struct DecimalParts {
  bool negative;
  const char *whole;
  size_t whole_len;
  const char *fraction;
  size_t fraction_len;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// [blanks][sign]digits[.digits][blanks], at least one digit, nothing else.
bool split_decimal(const char *text, size_t len, DecimalParts *parts) {
  size_t i = 0;
  while (i < len && is_blank(text[i])) i++;
  parts->negative = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) parts->negative = text[i++] == '-';
  parts->whole = text + i;
  while (i < len && is_digit(text[i])) i++;
  parts->whole_len = static_cast<size_t>(text + i - parts->whole);
  parts->fraction = text + i;
  parts->fraction_len = 0;
  if (i < len && text[i] == '.') {
    parts->fraction = text + ++i;
    while (i < len && is_digit(text[i])) i++;
    parts->fraction_len = static_cast<size_t>(text + i - parts->fraction);
  }
  while (i < len && is_blank(text[i])) i++;
  // Either side of the point may be empty, but not both: "5." and ".5" pass, a lone point or sign
  // does not. Leftover characters, such as an exponent, fail too.
  return i == len && parts->whole_len + parts->fraction_len > 0;
}

bool accumulate(unsigned char *mag, const char *digits, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (!mag_mul_add(mag, 10, static_cast<unsigned>(digits[i] - '0'))) return false;
  return true;
}

// The scale is narrowed without a test, so callers make sure beforehand that it fits. A negative
// zero, such as one read from -0.00, gets sign 1.
void store(SQL_NUMERIC_STRUCT *out, const unsigned char *mag, bool negative, int precision,
           int scale) {
  out->precision = precision_byte(precision);
  out->scale = static_cast<SQLSCHAR>(scale);
  std::memcpy(out->val, mag, kBytes);
  out->sign = negative && !mag_zero(mag) ? 0 : 1;
}

size_t text_length(const char *text) { return text ? std::strlen(text) : 0; }

// Converts a finite double brought to `scale`; exact_multiple asks for answer 1 when a negative
// scale would need rounding.
int scaled_double_to_numeric(double number, SQL_NUMERIC_STRUCT *out, int precision, int scale,
                             bool exact_multiple) {
  if (!std::isfinite(number) || !scale_fits(scale)) return -2;
  // Shifts the point until the wanted digits are whole: 1.25 with scale 2 becomes 125, 1250 with
  // scale -2 becomes 12.5. The shift can overflow, hence the second finite test.
  double x = scale >= 0 ? number * std::pow(10.0, scale) : number / std::pow(10.0, -scale);
  if (!std::isfinite(x)) return -2;
  if (scale < 0 && exact_multiple && x != std::trunc(x)) return 1;
  // The limit is 2 to the 128th, the first value 16 bytes cannot hold. Below it there are at most
  // 39 digits, which fit the 42 characters with a sign and a terminator.
  if (std::fabs(x) >= 340282366920938463463374607431768211456.0) return -2;
  char text[42];
  std::snprintf(text, sizeof text, "%.0f", x);
  DecimalParts parts;
  if (!split_decimal(text, std::strlen(text), &parts)) return -2;
  Magnitude mag = {};
  if (!accumulate(mag, parts.whole, parts.whole_len)) return -2;
  store(out, mag, parts.negative, precision, scale);
  return 0;
}

// Reads the leading integer of the printed value, saturating at the 64-bit range.
long long numeric_leading_integer(const SQL_NUMERIC_STRUCT *number) {
  char text[kTextRoom];
  numeric_text(number, text);
  errno = 0;
  return std::strtoll(text, nullptr, 10);
}

}  // namespace

namespace zo_values {

void numeric_from_u64(SQL_NUMERIC_STRUCT *out, uint64_t magnitude) {
  std::memset(out->val, 0, kBytes);
  for (int i = 0; i < 8; i++) out->val[i] = static_cast<unsigned char>(magnitude >> (8 * i));
}

bool numeric_magnitude_zero(const SQL_NUMERIC_STRUCT *number) { return mag_zero(number->val); }

int round_double_to_numeric(double number, SQL_NUMERIC_STRUCT *out, int precision, int scale) {
  return scaled_double_to_numeric(number, out, precision, scale, false);
}

// Tries an integer, then a decimal, then a double: 42 is an integer, 1.50 a decimal with digits
// 150, precision 3 and scale 2, and 1e3 a double, as split_decimal refuses exponents. Whole
// numbers outside the 64-bit range become decimals while they fit 16 bytes.
ParsedNumber parse_number_text(const char *text, size_t len) {
  ParsedNumber result = {};
  DecimalParts parts;
  if (split_decimal(text, len, &parts)) {
    Magnitude mag = {};
    bool fits = accumulate(mag, parts.whole, parts.whole_len) &&
                accumulate(mag, parts.fraction, parts.fraction_len) && parts.fraction_len <= 127;
    if (fits && parts.fraction_len == 0) {
      SQL_NUMERIC_STRUCT whole;
      store(&whole, mag, parts.negative, 0, 0);
      uint64_t low = 0;
      for (int i = 7; i >= 0; i--) low = low << 8 | whole.val[i];
      bool small = true;
      for (int i = 8; i < kBytes; i++) small = small && whole.val[i] == 0;
      // A negative number may reach 2 to the 63rd, one more than a positive one, so the smallest
      // 64-bit value still counts as an integer. The unsigned negation below avoids signed
      // overflow for it.
      uint64_t limit = parts.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
      if (small && low <= limit) {
        result.kind = kInteger;
        result.integer = parts.negative ? static_cast<int64_t>(0 - low) : static_cast<int64_t>(low);
        return result;
      }
    }
    if (fits) {
      size_t digits = parts.whole_len + parts.fraction_len;
      store(&result.numeric, mag, parts.negative, digits > 255 ? 255 : static_cast<int>(digits),
            static_cast<int>(parts.fraction_len));
      result.kind = kDecimal;
      return result;
    }
  }
  // Exponent forms and decimals too long for 16 bytes are read as doubles.
  char copy[128];
  if (len == 0 || len >= sizeof copy) return result;
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  char *end = nullptr;
  errno = 0;
  double d = std::strtod(copy, &end);
  while (end && is_blank(*end)) end++;
  // strtod also reads words such as inf and nan, which the finite test turns away. ERANGE drops
  // values that overflowed or underflowed.
  if (end == copy || !end || *end || !std::isfinite(d) || errno == ERANGE) return result;
  result.kind = kFloating;
  result.real = d;
  return result;
}

}  // namespace zo_values

ZO_BEGIN_DECLS

const char max_num[] = "340282366920938463463374607431768211455";
const SQL_NUMERIC_STRUCT numeric_zero = {0, 0, 1, {0}};

// The text's own decimals are added to the scale passed in: 12.34 with scale 0 is stored as 1234
// with scale 2. Null counts as empty text and gives -1, as malformed text does.
int string_to_numeric(const char *text, SQL_NUMERIC_STRUCT *out, int precision, int scale) {
  DecimalParts parts;
  if (!split_decimal(text ? text : "", text_length(text), &parts)) return -1;
  long new_scale = static_cast<long>(scale) + static_cast<long>(parts.fraction_len);
  if (parts.fraction_len > 255 || !scale_fits(new_scale)) return -2;
  Magnitude mag = {};
  if (!accumulate(mag, parts.whole, parts.whole_len) ||
      !accumulate(mag, parts.fraction, parts.fraction_len))
    return -2;
  store(out, mag, parts.negative, precision, static_cast<int>(new_scale));
  return 0;
}

// Unlike string_to_numeric, this gives exactly the scale asked for. Extra decimals are cut, not
// rounded, and missing ones filled with zeros: at scale 2, 1.239 is stored as 123 and 1.2 as 120.
int create_numeric(const char *text, SQL_NUMERIC_STRUCT *out, int precision, int scale) {
  if (scale < 0) return -1;
  if (!scale_fits(scale)) return -2;
  DecimalParts parts;
  if (!split_decimal(text ? text : "", text_length(text), &parts)) return -1;
  size_t kept = parts.fraction_len < static_cast<size_t>(scale) ? parts.fraction_len
                                                                : static_cast<size_t>(scale);
  Magnitude mag = {};
  if (!accumulate(mag, parts.whole, parts.whole_len) || !accumulate(mag, parts.fraction, kept))
    return -2;
  for (size_t i = kept; i < static_cast<size_t>(scale); i++)
    if (!mag_mul_add(mag, 10, 0)) return -2;
  store(out, mag, parts.negative, precision, scale);
  return 0;
}

int numeric_to_string(const SQL_NUMERIC_STRUCT *number, char *buffer, int32_t size,
                      int32_t *length) {
  char text[kTextRoom];
  size_t len = numeric_text(number, text);
  // The full length is reported before any cut, so a caller with no buffer or a short one learns
  // what it needs.
  if (length) *length = static_cast<int32_t>(len);
  if (size <= 0 || !buffer) return 1;
  return zo_values::copy_cut(buffer, static_cast<size_t>(size), text, len) ? 1 : 0;
}

int bigint_to_numeric(bigint value, SQL_NUMERIC_STRUCT *out, int precision, int scale) {
  if (!scale_fits(scale)) return -2;
  int64_t v = zo_values::big_value(value);
  uint64_t bits = zo_values::big_bits(value);
  SQL_NUMERIC_STRUCT work;
  // Negating the unsigned bits gives the magnitude even for the smallest 64-bit value, which has
  // no positive signed counterpart.
  zo_values::numeric_from_u64(&work, v < 0 ? 0 - bits : bits);
  for (int i = 0; i < scale; i++)
    if (!mag_mul_add(work.val, 10, 0)) return -2;
  // A negative scale drops the remainders, so 1250 with scale -2 keeps 12 and reads back as 1200.
  for (int i = 0; i < -scale; i++) mag_div(work.val, 10);
  store(out, work.val, v < 0, precision, scale);
  return 0;
}

int bigint_to_numeric_noscale(bigint value, SQL_NUMERIC_STRUCT *out, int precision) {
  return bigint_to_numeric(value, out, precision, 0);
}

int int_to_numeric(int32_t value, SQL_NUMERIC_STRUCT *out, int precision, int scale) {
  return bigint_to_numeric(inttobigint(value), out, precision, scale);
}

int int_to_numeric_noscale(int32_t value, SQL_NUMERIC_STRUCT *out, int precision) {
  return int_to_numeric(value, out, precision, 0);
}

int double_to_numeric(double number, SQL_NUMERIC_STRUCT *out, int precision, int scale) {
  return scaled_double_to_numeric(number, out, precision, scale, true);
}

// The fraction is cut toward zero and the value limited twice, to 64 bits on reading and then to
// 32, so 3000000000 gives 2147483647.
void numeric_to_int(const SQL_NUMERIC_STRUCT *number, int32_t *out) {
  long long v = numeric_leading_integer(number);
  *out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

void numeric_to_bigint(const SQL_NUMERIC_STRUCT *number, bigint *out) {
  *out = zo_values::make_big_signed(numeric_leading_integer(number));
}

void numeric_to_double(const SQL_NUMERIC_STRUCT *number, double *out) {
  char text[kTextRoom];
  numeric_text(number, text);
  *out = std::strtod(text, nullptr);
}

// The answer is 0 for a zero magnitude and 1 otherwise; sign and scale play no part.
int numeric_is_zero(const SQL_NUMERIC_STRUCT *number) { return mag_zero(number->val) ? 0 : 1; }

// Takes unsigned texts. Once leading zeros are skipped, the longer whole part is the larger, so
// 9.5 is below 10. Equal widths compare as characters, and a shorter fraction is padded with
// zeros, so 1.5 equals 1.50.
int numeric_string_compare(const char *a, const char *b) {
  while (*a == '0' && is_digit(a[1])) a++;
  while (*b == '0' && is_digit(b[1])) b++;
  size_t wa = std::strcspn(a, "."), wb = std::strcspn(b, ".");
  if (wa != wb) return wa < wb ? -1 : 1;
  int c = std::strncmp(a, b, wa);
  if (c) return c < 0 ? -1 : 1;
  const char *fa = a[wa] == '.' ? a + wa + 1 : a + wa;
  const char *fb = b[wb] == '.' ? b + wb + 1 : b + wb;
  while (*fa || *fb) {
    char x = *fa ? *fa++ : '0';
    char y = *fb ? *fb++ : '0';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int numeric_compare(const SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b) {
  bool na = is_negative(a), nb = is_negative(b);
  if (na != nb) return na ? -1 : 1;
  int c;
  // With equal scales the bytes decide directly. Otherwise the printed forms are compared, as
  // scaling one side up could overflow 16 bytes.
  if (a->scale == b->scale) {
    c = mag_cmp(a->val, b->val);
  } else {
    char ta[kTextRoom], tb[kTextRoom];
    magnitude_text(a, ta);
    magnitude_text(b, tb);
    c = numeric_string_compare(ta, tb);
  }
  return na ? -c : c;
}

int add_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b) {
  // Copies keep a unchanged on failure and let a and b be the same struct.
  SQL_NUMERIC_STRUCT x = *a, y = *b;
  SQL_NUMERIC_STRUCT *lower = x.scale < y.scale ? &x : &y;
  // Both sides are brought to the larger scale: for 1.5 + 0.25, 15 at scale 1 becomes 150 and the
  // sum is 175 at scale 2. This step alone can overflow and return -2.
  int target = x.scale < y.scale ? y.scale : x.scale;
  for (int s = lower->scale; s < target; s++)
    if (!mag_mul_add(lower->val, 10, 0)) return -2;
  bool nx = is_negative(&x), ny = is_negative(&y), negative;
  if (nx == ny) {
    if (!mag_add(x.val, y.val)) return -2;
    negative = nx;
  } else if (mag_cmp(x.val, y.val) >= 0) {
    // With unlike signs the smaller magnitude is taken from the larger, as mag_sub requires, and
    // the larger one's sign wins: 1.5 + -2.0 is 20 - 15 = 5, negative, so -0.5.
    mag_sub(x.val, y.val);
    negative = nx;
  } else {
    mag_sub(y.val, x.val);
    std::memcpy(x.val, y.val, kBytes);
    negative = ny;
  }
  store(a, x.val, negative, a->precision, target);
  return 0;
}

int subtract_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b) {
  SQL_NUMERIC_STRUCT negated = *b;
  negated.sign = is_negative(b) ? 1 : 0;
  return add_numeric(a, &negated);
}

int mult_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b) {
  long scale = static_cast<long>(a->scale) + b->scale;
  if (!scale_fits(scale)) return -2;
  // Long multiplication into 32 one-byte slots, so overflow is judged on the whole product. Each v
  // is at most 255 + 255 * 255 + 255 = 65535. For 1.5 * 0.25 the result is 15 * 25 = 375 at scale
  // 3.
  unsigned product[2 * kBytes] = {};
  for (int i = 0; i < kBytes; i++) {
    if (!a->val[i]) continue;
    unsigned carry = 0;
    for (int j = 0; j < kBytes; j++) {
      unsigned v = product[i + j] + a->val[i] * b->val[j] + carry;
      product[i + j] = v & 0xFF;
      carry = v >> 8;
    }
    // A row's last carry moves on above its top byte. It dies out inside the array, because two
    // 16-byte factors never need more than 32 bytes.
    for (int k = i + kBytes; carry; k++) {
      unsigned v = product[k] + carry;
      product[k] = v & 0xFF;
      carry = v >> 8;
    }
  }
  for (int k = kBytes; k < 2 * kBytes; k++)
    if (product[k]) return -2;
  Magnitude mag;
  for (int k = 0; k < kBytes; k++) mag[k] = static_cast<unsigned char>(product[k]);
  // Both signs are read before store overwrites a, so a value can be multiplied by itself in
  // place. The product's precision is set to 0.
  store(a, mag, is_negative(a) != is_negative(b), 0, static_cast<int>(scale));
  return 0;
}

// Rounds the quotient to a's own scale: 10.00 / 4 is stored as 250 at scale 2. A zero divisor sets
// a to zero and returns -1, while -2 leaves a as it was. With a null env only the return code
// tells of the failure.
int div_numeric(SQL_NUMERIC_STRUCT *a, const SQL_NUMERIC_STRUCT *b, eval_env *env) {
  if (mag_zero(b->val)) {
    if (env) eval_raise(env, "ISO 9075", "22012", "Division by zero");
    Magnitude zero = {};
    store(a, zero, false, a->precision, a->scale);
    return -1;
  }
  double x, y;
  numeric_to_double(a, &x);
  numeric_to_double(b, &y);
  SQL_NUMERIC_STRUCT quotient;
  if (scaled_double_to_numeric(x / y, &quotient, a->precision, a->scale, false) != 0) {
    if (env) eval_raise(env, "ISO 9075", "22003", "Numeric value out of range");
    return -2;
  }
  *a = quotient;
  return 0;
}

ZO_END_DECLS
