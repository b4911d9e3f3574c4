// tests/support/numeric_test.cpp — exact numerics checked against 128-bit machine arithmetic:
// text conversions, integer and double conversions, addition, subtraction, multiplication with
// overflow reported, comparison, division through doubles, and numeric_operation with its
// errors raised to the evaluator's recovery point.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "evalenv_fixture.h"
#include "zo_sqlvalue.h"

namespace {

using u128 = unsigned __int128;

// The largest magnitude the sixteen bytes of `val` can hold, 2^128 - 1, and so the edge that the
// overflow cases step over.
const u128 kMax = ~u128{0};

// Fills the struct by hand, so operands do not depend on the conversions under test and odd states
// such as a negative zero can be built. `val` runs from the least significant byte up: 1234 is
// 0x04D2, which puts 0xD2 in val[0] and 0x04 in val[1]. A `sign` of 1 means zero or positive, 0
// means negative.
SQL_NUMERIC_STRUCT num(bool negative, u128 mag, int scale, int precision = 0) {
  SQL_NUMERIC_STRUCT n = {};
  n.precision = static_cast<SQLCHAR>(precision);
  n.scale = static_cast<SQLSCHAR>(scale);
  n.sign = negative ? 0 : 1;
  for (int i = 0; i < 16; i++) n.val[i] = static_cast<SQLCHAR>(mag >> (8 * i));
  return n;
}

// The inverse of the byte loop in num(). It starts at the most significant byte, val[15], and
// ignores sign and scale.
u128 mag(const SQL_NUMERIC_STRUCT &n) {
  u128 m = 0;
  for (int i = 15; i >= 0; i--) m = m << 8 | n.val[i];
  return m;
}

// Standard streams and std::to_string have no 128-bit overload, hence the hand-made conversion.
// The loop tests at its end so that zero still gives "0".
std::string digits(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v);
  return s;
}

// Gives 1 for zero or a negative n. The result is exact up to n = 38; 10^39 would wrap around 128
// bits.
u128 pow10(int n) {
  u128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The text the contract prints: the point before the last `scale` digits, trailing zeros of
// the fraction dropped.
std::string expected_text(bool negative, u128 m, int scale) {
  // Traced for 5 at scale 3: p is 1000, the fraction "5" is padded to "005", and the text is
  // "0.005". For 1200 at scale 2 the fraction "00" is dropped whole, point included, leaving "12".
  std::string body;
  if (scale <= 0) {
    body = digits(m);
    // A zero gets no padding: 0 at scale -2 is "0", not "000".
    if (m) body += std::string(static_cast<size_t>(-scale), '0');
  } else {
    u128 p = pow10(scale);
    std::string fraction = digits(m % p);
    // Restores the leading zeros that the remainder lost; without them 1.05 would come out as 1.5.
    fraction.insert(0, static_cast<size_t>(scale) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    body = digits(m / p) + (fraction.empty() ? "" : "." + fraction);
  }
  // The sign is printed as given, even before a zero, so callers decide whether "-0" is wanted.
  return (negative ? "-" : "") + body;
}

// Uses EXPECT rather than ASSERT because gtest's fatal checks can only return from a void
// function. The buffer has room for 39 digits plus the zeros or fraction digits of any scale that
// fits in a signed byte.
std::string text_of(const SQL_NUMERIC_STRUCT &n) {
  char text[256];
  int32_t length = 0;
  EXPECT_EQ(numeric_to_string(&n, text, sizeof text, &length), 0);
  EXPECT_EQ(static_cast<size_t>(length), std::strlen(text));
  return text;
}

// Random magnitudes of every bit length up to `bits`.
struct Magnitudes {
  // Seeded with a constant by each test, so the generator repeats the same sequence on every run.
  // It is public because some tests draw raw 64-bit values from it.
  std::mt19937_64 rng;
  explicit Magnitudes(uint64_t seed) : rng(seed) {}
  // Picks the bit length first, evenly from 1 to `bits`, then masks. Plain 128-bit draws would
  // nearly all be huge, and small values or sums that fit would hardly ever be tried.
  u128 next(int bits = 128) {
    u128 m = static_cast<u128>(rng()) << 64 | rng();
    int keep = 1 + static_cast<int>(rng() % static_cast<uint64_t>(bits));
    // The full width is handled apart because shifting a 128-bit value by 128 is undefined.
    return keep >= 128 ? m : m & ((u128{1} << keep) - 1);
  }
  bool coin() { return rng() % 2; }
  // The range includes `most` itself: scale(8) gives 0 to 8.
  int scale(int most) { return static_cast<int>(rng() % static_cast<uint64_t>(most + 1)); }
};

TEST(NumericText, CasesOfTheContract) {
  SQL_NUMERIC_STRUCT a, b;
  char t1[] = "12.34", t2[] = "1234";
  ASSERT_EQ(string_to_numeric(t1, &a, 10, 0), 0);
  ASSERT_EQ(string_to_numeric(t2, &b, 10, 2), 0);
  // Two routes to the same number: a point in the text sets the scale itself, while text without
  // one is taken as digits already at the scale passed in.
  EXPECT_EQ(mag(a), 1234u);
  EXPECT_EQ(a.scale, 2);
  // Compares whole structs, so precision, sign and the unused high bytes of `val` must agree too.
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  EXPECT_STREQ(t1, "12.34");  // the text is left as it was

  // create_numeric brings the value to the scale asked for by cutting, not rounding: 12.3456 at
  // scale 2 is 1234, where rounding would give 1235. In the other direction it pads, so .5 at
  // scale 3 is 500.
  ASSERT_EQ(create_numeric("12.3456", &a, 10, 2), 0);
  EXPECT_EQ(mag(a), 1234u);
  ASSERT_EQ(create_numeric("-.5", &a, 10, 3), 0);
  EXPECT_EQ(expected_text(true, 500, 3), text_of(a));
  EXPECT_EQ(create_numeric("1.5", &a, 10, -1), -1);

  ASSERT_EQ(string_to_numeric(max_num, &a, 39, 0), 0);
  EXPECT_EQ(mag(a), kMax);
  SQL_NUMERIC_STRUCT before = a;
  // This is 2^128, one more than `max_num` and just as many digits long, so counting digits cannot
  // detect the overflow. The failed call must leave the destination as it was.
  EXPECT_EQ(string_to_numeric("340282366920938463463374607431768211456", &a, 39, 0), -2);
  EXPECT_EQ(0, std::memcmp(&a, &before, sizeof a));

  // Surrounding blanks, a plus sign and leading zeros are accepted; an exponent, a second point,
  // trailing letters or a missing digit are not.
  struct Bad {
    const char *text;
    int rc;
  } bad[] = {
      {"", -1}, {"-", -1}, {"1.2.3", -1}, {"12abc", -1}, {"1e5", -1}, {" 12 ", 0}, {"+0012", 0},
  };
  for (const Bad &c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(string_to_numeric(c.text, &a, 0, 0), c.rc);
  }

  struct Print {
    bool negative;
    u128 m;
    int scale;
    const char *text;
  } prints[] = {
      {false, 12345, 2, "123.45"}, {false, 5, 3, "0.005"},    {false, 1200, 2, "12"},
      {false, 12, -2, "1200"},     {true, 0, 0, "-0"},        {false, 0, 4, "0"},
      {true, 7, 1, "-0.7"},        {false, kMax, 0, max_num},
  };
  for (const Print &c : prints) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_of(num(c.negative, c.m, c.scale)), c.text);
  }

  // ODBC-style hand-back: full length reported, text cut to the buffer.
  SQL_NUMERIC_STRUCT n = num(false, 12345, 2);
  // Room for three characters and the terminator. "123.45" needs six, so the call returns 1 for a
  // cut text and still reports 6.
  char small[4];
  int32_t length = 0;
  EXPECT_EQ(numeric_to_string(&n, small, sizeof small, &length), 1);
  EXPECT_STREQ(small, "123");
  EXPECT_EQ(length, 6);
  // A null buffer of size 0 is a plain length query and also returns 1.
  EXPECT_EQ(numeric_to_string(&n, nullptr, 0, &length), 1);
}

TEST(NumericText, RandomValuesPrintAndReadBack) {
  Magnitudes r(1);
  for (int i = 0; i < 3000; i++) {
    bool negative = r.coin();
    u128 m = r.next();
    // Scales run from -5 to 25, so both appended zeros and long fractions occur.
    int scale = r.scale(30) - 5;
    SQL_NUMERIC_STRUCT n = num(negative, m, scale);
    std::string want = expected_text(negative && m != 0, m, scale);
    if (m == 0 && negative) want = "-0";
    SCOPED_TRACE(want);
    ASSERT_EQ(text_of(n), want);
    if (scale < 0) continue;  // trailing zeros of a negative scale read back as digits
    SQL_NUMERIC_STRUCT back;
    ASSERT_EQ(string_to_numeric(want.c_str(), &back, 0, 0), 0);
    // Compared by value, since printing drops trailing zeros: 1200 at scale 2 prints as "12" and
    // reads back as 12 at scale 0.
    ASSERT_EQ(numeric_compare(&back, &n), 0);
    // The exact text of the magnitude reads back at the original scale.
    std::string raw = (negative ? "-" : "") + digits(m);
    ASSERT_EQ(string_to_numeric(raw.c_str(), &back, 0, scale), 0);
    ASSERT_EQ(mag(back), m);
    ASSERT_EQ(back.scale, scale);
    // Reading "-0" gives sign 1: the parser does not keep a negative zero, although printing one
    // shows its sign.
    ASSERT_EQ(back.sign, negative && m ? 0 : 1);
  }
}

TEST(NumericConversions, IntegersAreExactAndOverflowIsReported) {
  Magnitudes r(2);
  for (int i = 0; i < 3000; i++) {
    int64_t v = static_cast<int64_t>(r.rng());
    // A shift of 0 to 63 bits spreads the values over all sizes, negative ones included.
    v >>= r.rng() % 64;
    int scale = r.scale(25) - 5;
    bigint b;
    // A `bigint` is a 64-bit two's complement value in halves, the low one unsigned and the high
    // one carrying the sign.
    b.low = static_cast<uint32_t>(static_cast<uint64_t>(v));
    b.high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    // Widens before negating, because the magnitude of INT64_MIN, 2^63, does not fit in int64_t.
    u128 m = v < 0 ? 0 - static_cast<u128>(static_cast<__int128>(v)) : static_cast<u128>(v);
    bool overflow = false;
    // The model for the scale: a positive one multiplies the magnitude and may overflow, a
    // negative one divides and drops the remainder. -1234 at scale -2 is stored as 12 and prints
    // as -1200.
    if (scale > 0) {
      overflow = __builtin_mul_overflow(m, pow10(scale), &m);
    } else {
      m /= pow10(-scale);
    }
    // The 77 is a marker: a failed conversion must leave it, and every other byte, in place.
    SQL_NUMERIC_STRUCT n = num(false, 77, 0), before = n;
    int rc = bigint_to_numeric(b, &n, 18, scale);
    SCOPED_TRACE(std::to_string(v) + " scale " + std::to_string(scale));
    if (overflow) {
      ASSERT_EQ(rc, -2);
      ASSERT_EQ(0, std::memcmp(&n, &before, sizeof n));
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(mag(n), m);
    // A value that truncates to nothing, such as -3 at scale -1, must come out as a positive zero.
    ASSERT_EQ(n.sign, v < 0 && m ? 0 : 1);
    ASSERT_EQ(n.scale, scale);
    ASSERT_EQ(n.precision, 18);
    // Only at scale 0 is the magnitude neither multiplied nor cut, so both halves must return
    // exactly.
    if (scale == 0) {
      bigint back;
      numeric_to_bigint(&n, &back);
      ASSERT_EQ(back.low, b.low);
      ASSERT_EQ(back.high, b.high);
    }
  }
  SQL_NUMERIC_STRUCT n;
  ASSERT_EQ(int_to_numeric(5, &n, 3, 2), 0);
  EXPECT_EQ(mag(n), 500u);
  ASSERT_EQ(int_to_numeric(-1234, &n, 3, -2), 0);
  EXPECT_EQ(text_of(n), "-1200");
  ASSERT_EQ(int_to_numeric_noscale(INT32_MIN, &n, 10), 0);
  EXPECT_EQ(text_of(n), "-2147483648");
}

TEST(NumericConversions, ToIntegersTruncateAndSaturate) {
  // Fractions are cut toward zero for both signs, 12.9 to 12 and -12.9 to -12. Values out of range
  // stop at the nearest limit of the target type instead of wrapping.
  struct Case {
    bool negative;
    u128 m;
    int scale;
    int32_t i;
    int64_t b;
  } cases[] = {
      {false, 129, 1, 12, 12},
      {true, 129, 1, -12, -12},
      {true, 5, 1, 0, 0},
      {false, 3000000000u, 0, INT32_MAX, 3000000000LL},
      {true, 3000000000u, 0, INT32_MIN, -3000000000LL},
      {false, kMax, 0, INT32_MAX, INT64_MAX},
      {true, kMax, 0, INT32_MIN, INT64_MIN},
      {false, 7, -3, 7000, 7000},
  };
  for (const Case &c : cases) {
    SQL_NUMERIC_STRUCT n = num(c.negative, c.m, c.scale);
    SCOPED_TRACE(text_of(n));
    int32_t i = 0;
    bigint b;
    numeric_to_int(&n, &i);
    numeric_to_bigint(&n, &b);
    EXPECT_EQ(i, c.i);
    // Joins the halves in unsigned arithmetic, so a negative high half is neither shifted as a
    // signed value nor sign-extended over the result.
    EXPECT_EQ(
        static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(b.high)) << 32 | b.low),
        c.b);
  }
  SQL_NUMERIC_STRUCT n = num(false, 3, 1);
  double d = 0;
  numeric_to_double(&n, &d);
  // Exact equality on purpose: dividing 3 by 10 gives the double nearest 0.3, while multiplying 3
  // by 0.1 gives a neighbouring one.
  EXPECT_EQ(d, 0.3);
  n = num(false, kMax, 0);
  numeric_to_double(&n, &d);
  // A double has 53 significant bits, so 2^128 - 1 rounds up to 2^128.
  EXPECT_EQ(d, 0x1p128);
  // The return value reads like a comparison result: 0 for a zero, 1 for anything else.
  EXPECT_EQ(numeric_is_zero(&numeric_zero), 0);
  EXPECT_EQ(numeric_is_zero(&n), 1);
}

TEST(NumericConversions, DoublesRoundToTheScale) {
  // Ties go to the even neighbour, 2.5 to 2 and 3.5 to 4. With a negative scale, 1200 at -2 is
  // exactly 12, but 1250 would be 12.5 and returns 1 without storing anything. 1e38 fits at scale
  // 0 but not at scale 1, where it needs 10^39.
  struct Case {
    double d;
    int scale;
    int rc;
    const char *text;
  } cases[] = {
      {1.0 / 3, 2, 0, "0.33"},
      {2.5, 0, 0, "2"},
      {3.5, 0, 0, "4"},
      {-0.004, 2, 0, "0"},
      {1200.0, -2, 0, "1200"},
      {1250.0, -2, 1, nullptr},
      {0x1p127, 0, 0, "170141183460469231731687303715884105728"},
      {3.5e38, 0, -2, nullptr},
      {1e308, 0, -2, nullptr},
      {1e38, 1, -2, nullptr},
      {std::nan(""), 0, -2, nullptr},
      {HUGE_VAL, 0, -2, nullptr},
      {-HUGE_VAL, 2, -2, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.d);
    SQL_NUMERIC_STRUCT n = num(false, 99, 0), before = n;
    ASSERT_EQ(double_to_numeric(c.d, &n, 9, c.scale), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(text_of(n), c.text);
      // Holds for the whole table because no successful case has a negative result; -0.004 rounds
      // to a plain zero. A new negative case would need its own expected sign.
      EXPECT_EQ(n.sign, 1u) << "a zero or positive result has sign 1";
    } else {
      EXPECT_EQ(0, std::memcmp(&n, &before, sizeof n));
    }
  }
}

// The exact sum of two signed values at a common scale, or false on overflow.
bool oracle_add(bool na, u128 a, int sa, bool nb, u128 b, int sb, bool *neg, u128 *m, int *s) {
  *s = sa > sb ? sa : sb;
  // Brings both magnitudes to the larger scale; the operand already there is multiplied by 1. For
  // 1.5 + 2.25, 15 becomes 150 and the sum is 375 at scale 2. Overflow here counts even if a
  // subtraction would have made the final result fit.
  if (__builtin_mul_overflow(a, pow10(*s - sa), &a)) return false;
  if (__builtin_mul_overflow(b, pow10(*s - sb), &b)) return false;
  // With unlike signs the smaller magnitude is taken from the larger, which cannot overflow. Equal
  // magnitudes leave `neg` at the first operand's sign, so callers test `neg && m` to treat a zero
  // as positive.
  if (na == nb) {
    *neg = na;
    return !__builtin_add_overflow(a, b, m);
  }
  *neg = a >= b ? na : nb;
  *m = a >= b ? a - b : b - a;
  return true;
}

TEST(NumericArithmetic, CasesOfTheContract) {
  SQL_NUMERIC_STRUCT a = num(false, 15, 1, 7), b = num(false, 225, 2);
  ASSERT_EQ(add_numeric(&a, &b), 0);
  EXPECT_EQ(text_of(a), "3.75");
  EXPECT_EQ(a.scale, 2);
  // The result is stored in the first operand, which takes the larger scale but keeps its own
  // precision.
  EXPECT_EQ(a.precision, 7);

  a = num(false, 1, 0);
  b = num(false, 3, 0);
  ASSERT_EQ(subtract_numeric(&a, &b), 0);
  EXPECT_EQ(text_of(a), "-2");

  // (-5) - (-5) is a zero that equals zero.
  a = num(true, 5, 0);
  b = num(true, 5, 0);
  ASSERT_EQ(subtract_numeric(&a, &b), 0);
  EXPECT_EQ(a.sign, 1);
  EXPECT_EQ(numeric_compare(&a, &numeric_zero), 0);
  a = num(true, 5, 0);
  b = num(false, 5, 0);
  ASSERT_EQ(add_numeric(&a, &b), 0);
  EXPECT_EQ(text_of(a), "0");

  a = num(false, 12, 2, 5);
  b = num(false, 34, 2, 5);
  ASSERT_EQ(mult_numeric(&a, &b), 0);
  EXPECT_EQ(a.scale, 4);
  // Unlike addition, multiplication resets the precision to 0. The scales add up: 0.12 x 0.34 is
  // 408 at scale 4.
  EXPECT_EQ(a.precision, 0);
  EXPECT_EQ(mag(a), 408u);

  // 4 x 10^37 + 0.1 needs 4 x 10^38 at scale 1, beyond 16 bytes; 2^127 + 2^127 is 2^128.
  SQL_NUMERIC_STRUCT big = num(false, 4 * pow10(37), 0), before = big;
  b = num(false, 1, 1);
  EXPECT_EQ(add_numeric(&big, &b), -2);
  EXPECT_EQ(0, std::memcmp(&big, &before, sizeof big));
  big = num(false, u128{1} << 127, 0);
  // Both arguments are the same object, so this also covers an operand that is read and written at
  // once.
  EXPECT_EQ(add_numeric(&big, &big), -2);
  big = num(false, u128{1} << 64, 0);
  EXPECT_EQ(mult_numeric(&big, &big), -2);
  big = num(false, 1, 100);
  b = num(false, 1, 100);
  EXPECT_EQ(mult_numeric(&big, &b), -2) << "a scale of 200 does not fit its byte";
}

TEST(NumericArithmetic, RandomOperandsMatchWideIntegers) {
  Magnitudes r(3);
  for (int i = 0; i < 4000; i++) {
    bool na = r.coin(), nb = r.coin();
    u128 a = r.next(), b = r.next();
    int sa = r.scale(8), sb = r.scale(8);
    // Only the first operand has a precision, so the check for 12 below shows that the sum did not
    // take it from the second.
    SQL_NUMERIC_STRUCT x = num(na, a, sa, 12), y = num(nb, b, sb);
    SCOPED_TRACE(text_of(x) + " " + text_of(y));

    bool neg = false;
    u128 m = 0;
    int s = 0;
    SQL_NUMERIC_STRUCT sum = x;
    bool fits = oracle_add(na, a, sa, nb, b, sb, &neg, &m, &s);
    ASSERT_EQ(add_numeric(&sum, &y), fits ? 0 : -2);
    if (fits) {
      ASSERT_EQ(mag(sum), m);
      ASSERT_EQ(sum.scale, s);
      ASSERT_EQ(sum.sign, neg && m ? 0 : 1);
      ASSERT_EQ(sum.precision, 12);
    } else {
      ASSERT_EQ(0, std::memcmp(&sum, &x, sizeof x));
    }

    SQL_NUMERIC_STRUCT difference = x;
    // Subtraction is modelled as addition with the second sign flipped.
    fits = oracle_add(na, a, sa, !nb, b, sb, &neg, &m, &s);
    ASSERT_EQ(subtract_numeric(&difference, &y), fits ? 0 : -2);
    if (fits) {
      ASSERT_EQ(mag(difference), m);
      ASSERT_EQ(difference.sign, neg && m ? 0 : 1);
    }

    SQL_NUMERIC_STRUCT product = x;
    // The scales add up to 16 at most here, so only the magnitude can overflow.
    fits = !__builtin_mul_overflow(a, b, &m);
    ASSERT_EQ(mult_numeric(&product, &y), fits ? 0 : -2);
    if (fits) {
      ASSERT_EQ(mag(product), m);
      ASSERT_EQ(product.scale, sa + sb);
      ASSERT_EQ(product.sign, na != nb && m ? 0 : 1);
    }
  }
}

TEST(NumericCompare, RandomOperandsOrderByValue) {
  Magnitudes r(4);
  for (int i = 0; i < 4000; i++) {
    bool na = r.coin(), nb = r.coin();
    // 90 bits leave room for the factor of up to 10^10 applied below: the product stays under
    // 2^124 and fits a signed __int128. Regular zeros and equal scales are mixed in because random
    // draws would seldom give them.
    u128 a = i % 10 == 0 ? 0 : r.next(90), b = i % 7 == 0 ? 0 : r.next(90);
    int sa = r.scale(10), sb = i % 3 == 0 ? sa : r.scale(10);
    // Multiplies b by the scale difference so that both operands mean the same number: 15 at scale
    // 1 is paired with 1500 at scale 3. If sb is not larger, b becomes an exact copy of a.
    if (i % 5 == 0) {  // the same value at another scale
      nb = na;
      b = a * pow10(sb > sa ? sb - sa : 0);
      sb = sb > sa ? sb : sa;
    }
    int s = sa > sb ? sa : sb;
    __int128 x = static_cast<__int128>(a * pow10(s - sa)),
             y = static_cast<__int128>(b * pow10(s - sb));
    // Negating 0 gives 0, so the model expects a negative zero to equal a positive one.
    if (na) x = -x;
    if (nb) y = -y;
    SQL_NUMERIC_STRUCT p = num(na, a, sa), q = num(nb, b, sb);
    SCOPED_TRACE(text_of(p) + " " + text_of(q));
    ASSERT_EQ(numeric_compare(&p, &q), x < y ? -1 : x > y ? 1 : 0);
    ASSERT_EQ(numeric_compare(&q, &p), x < y ? 1 : x > y ? -1 : 0);
  }
  struct Texts {
    const char *a, *b;
    int want;
  } texts[] = {
      {"12.5", "12.50", 0}, {"9", "10", -1},      {"0.001", "0.01", -1},
      {"007", "7.0", 0},    {"100", "99.999", 1},
  };
  for (const Texts &c : texts) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    // Texts compare as numbers, not as characters: "9" comes before "10", and extra zeros on
    // either side change nothing.
    EXPECT_EQ(numeric_string_compare(c.a, c.b), c.want);
    EXPECT_EQ(numeric_string_compare(c.b, c.a), -c.want);
  }
}

TEST(NumericDivision, QuotientOfDoublesRoundedToTheDividendsScale) {
  Magnitudes r(5);
  for (int i = 0; i < 3000; i++) {
    bool na = r.coin(), nb = r.coin();
    // Magnitudes of up to 53 bits convert to double without rounding, so the model starts from
    // exact operands.
    u128 a = r.next(53), b = r.next(53);
    int sa = r.scale(6), sb = r.scale(6);
    SQL_NUMERIC_STRUCT x = num(na, a, sa, 20), y = num(nb, b, sb);
    SCOPED_TRACE(text_of(x) + " / " + text_of(y));
    double da = static_cast<double>(a) / std::pow(10.0, sa),
           db = static_cast<double>(b) / std::pow(10.0, sb);
    if (na) da = -da;
    if (nb) db = -db;
    // The expected quotient follows from this order of steps: scale both operands down, divide,
    // scale up, round. The exact comparison below is sensitive to it, as another order may round
    // differently in the last bit.
    double scaled = da / db * std::pow(10.0, sa);
    double rounded = std::nearbyint(scaled);
    SQL_NUMERIC_STRUCT q = x;
    int rc = div_numeric(&q, &y, nullptr);
    if (b == 0) {
      ASSERT_EQ(rc, -1);
      // Without an evaluator environment a zero divisor returns -1 and leaves a zero quotient.
      ASSERT_EQ(mag(q), 0u);
      continue;
    }
    if (std::fabs(rounded) >= 0x1p128) {
      ASSERT_EQ(rc, -2);
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(static_cast<double>(mag(q)), std::fabs(rounded));
    ASSERT_EQ(q.scale, sa);
    ASSERT_EQ(q.precision, 20);
    // A small negative quotient can round to -0.0, which is not below 0, so the expected sign is
    // 1.
    ASSERT_EQ(q.sign, rounded < 0 ? 0 : 1);
  }
  SQL_NUMERIC_STRUCT one = num(false, 100, 2), three = num(false, 3, 0);
  ASSERT_EQ(div_numeric(&one, &three, nullptr), 0);
  EXPECT_EQ(text_of(one), "0.33");
  SQL_NUMERIC_STRUCT seven = num(false, 7, 0), zero = num(false, 0, 3);
  EXPECT_EQ(div_numeric(&seven, &zero, nullptr), -1);
  EXPECT_EQ(mag(seven), 0u);
}

TEST(NumericDivision, ErrorsUnwindToTheRecoveryPoint) {
  struct Case {
    SQL_NUMERIC_STRUCT a, b;
    const char *state;
  } cases[] = {
      {num(false, 1, 0), num(false, 0, 0), "22012"},
      {num(false, pow10(38), 0), num(false, 1, 1), "22003"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    EvalFixture f;
    // A copy, so that the dividend can be compared with its original value after the unwind. With
    // an environment it is kept, whereas the call without one sets it to zero on a zero divisor.
    SQL_NUMERIC_STRUCT a = c.a;
    EXPECT_TRUE(unwinds(&f.env, [&] { div_numeric(&a, &c.b, &f.env); }));
    EXPECT_EQ(f.env.status, -1);
    EXPECT_EQ(f.errors->return_code, -1);
    EXPECT_EQ(f.last_state(), c.state);
    EXPECT_EQ(f.last_origin(), "ISO 9075");
    EXPECT_EQ(0, std::memcmp(&a, &c.a, sizeof a)) << "the dividend keeps its value";
  }
}

sql_value numeric_value(const char *text) {
  sql_value v = {};
  v.node_tag = ZO_NODE_VALUE;
  v.type = ZO_VALUE_NUMERIC;
  EXPECT_EQ(string_to_numeric(text, &v.data.numeric, 10, 0), 0);
  return v;
}

// For a type other than double or integer `d` is ignored and the data stays zeroed; the date
// operand below is made that way.
sql_value typed(int32_t type, double d) {
  sql_value v = {};
  v.node_tag = ZO_NODE_VALUE;
  v.type = type;
  if (type == ZO_VALUE_DOUBLE) v.data.real = d;
  if (type == ZO_VALUE_INTEGER) v.data.integer = static_cast<int32_t>(d);
  return v;
}

// Stores the pointer, not a copy, so the array must outlive the value. The length leaves out the
// terminator.
sql_value text_value(char *text) {
  sql_value v = {};
  v.node_tag = ZO_NODE_VALUE;
  v.type = ZO_VALUE_STRING;
  v.data.chars = text;
  v.length = static_cast<int32_t>(std::strlen(text));
  return v;
}

std::string result_text(const sql_value &v) {
  char text[128];
  return value_as_text(&v, text, sizeof text);
}

TEST(NumericOperation, MixedOperandsMeetInACommonType) {
  sql_value result = {};
  sql_value a = numeric_value("1.5"), b = numeric_value("2.25");
  ASSERT_EQ(numeric_operation(&a, &b, &result, nullptr, ZO_OP_ADD), 0);
  EXPECT_EQ(result.type, ZO_VALUE_NUMERIC);
  EXPECT_EQ(result_text(result), "3.75");

  // 7 / 2.0 is 3.5, which at the dividend's scale of 0 rounds to the even 4. The scale of the
  // divisor plays no part.
  sql_value seven = typed(ZO_VALUE_INTEGER, 7), two = numeric_value("2.0");
  ASSERT_EQ(numeric_operation(&seven, &two, &result, nullptr, ZO_OP_DIVIDE), 0);
  EXPECT_EQ(result_text(result), "4") << "an integer dividend keeps scale 0";
  ASSERT_EQ(numeric_operation(&two, &seven, &result, nullptr, ZO_OP_SUBTRACT), 0);
  EXPECT_EQ(result_text(result), "-5");

  // A double operand makes the operation double: 1.5 is below 1.54.
  sql_value d = typed(ZO_VALUE_DOUBLE, 1.54);
  ASSERT_EQ(numeric_operation(&a, &d, &result, nullptr, ZO_OP_LESS), 0);
  EXPECT_EQ(get_trivalue_from_value(&result), ZO_TRUE);
  ASSERT_EQ(numeric_operation(&a, &d, &result, nullptr, ZO_OP_ADD), 0);
  EXPECT_EQ(result.type, ZO_VALUE_DOUBLE);
  EXPECT_DOUBLE_EQ(result.data.real, 3.04);

  char text[] = "2.5";
  sql_value s = text_value(text);
  ASSERT_EQ(numeric_operation(&s, &a, &result, nullptr, ZO_OP_MULTIPLY), 0);
  EXPECT_EQ(result_text(result), "3.75");

  // Subtracts equal negatives written at different scales, then feeds the result into a
  // comparison: the zero it gives must equal an ordinary 0.
  sql_value m5 = numeric_value("-5"), m5b = numeric_value("-5.00");
  ASSERT_EQ(numeric_operation(&m5, &m5b, &result, nullptr, ZO_OP_SUBTRACT), 0);
  sql_value zero = numeric_value("0");
  sql_value truth = {};
  ASSERT_EQ(numeric_operation(&result, &zero, &truth, nullptr, ZO_OP_EQUAL), 0);
  EXPECT_EQ(get_trivalue_from_value(&truth), ZO_TRUE);

  // A null on either side makes the sum null, and a comparison involving nulls is unknown, even
  // null against null.
  sql_value null_num = numeric_value("1");
  null_num.null_flag = ZO_VALUE_NULL;
  ASSERT_EQ(numeric_operation(&null_num, &seven, &result, nullptr, ZO_OP_ADD), 0);
  EXPECT_EQ(result.null_flag, ZO_VALUE_NULL);
  ASSERT_EQ(numeric_operation(&seven, &null_num, &result, nullptr, ZO_OP_ADD), 0);
  EXPECT_EQ(result.null_flag, ZO_VALUE_NULL);
  ASSERT_EQ(numeric_operation(&null_num, &null_num, &result, nullptr, ZO_OP_EQUAL), 0);
  EXPECT_EQ(get_trivalue_from_value(&result), ZO_UNKNOWN);
}

TEST(NumericOperation, ErrorsAreRaisedWithAContextAndNullWithout) {
  char bad_text[] = "12 apples";
  // `right_type` picks the right operand in the switch below. The overflows are 4 x 10^37 + 0.1,
  // which needs 4 x 10^38 at scale 1, then 2^127 + 2^127 and 2^64 x 2^64, both 2^128.
  struct Case {
    const char *left;
    int right_type;
    const char *state;
    int op;
  } cases[] = {
      {"40000000000000000000000000000000000000", 0, "22003", ZO_OP_ADD},
      {"170141183460469231731687303715884105728", 1, "22003", ZO_OP_ADD},
      {"18446744073709551616", 2, "22003", ZO_OP_MULTIPLY},
      {"5", 3, "22012", ZO_OP_DIVIDE},
      {"5", 4, "22018", ZO_OP_ADD},
      {"5", 5, "HY000", ZO_OP_ADD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    sql_value left = numeric_value(c.left), right = {};
    switch (c.right_type) {
      case 0: right = numeric_value("0.1"); break;
      case 1: right = left; break;
      case 2: right = left; break;
      case 3: right = numeric_value("0.000"); break;
      case 4: right = text_value(bad_text); break;
      default: right = typed(ZO_VALUE_DATE, 0);
    }
    EvalFixture f;
    sql_value *result = NewValue(f.pool, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(unwinds(&f.env, [&] { numeric_operation(&left, &right, result, &f.env, c.op); }));
    EXPECT_EQ(f.env.status, -1);
    EXPECT_EQ(f.last_state(), c.state);
    // Exactly one record: the error must not be reported again on its way out.
    EXPECT_EQ(f.errors->record_count, 1);

    // The same operands without an environment: nothing unwinds, and the caller learns of the
    // error from -1 and a null result.
    sql_value plain = {};
    EXPECT_EQ(numeric_operation(&left, &right, &plain, nullptr, c.op), -1);
    EXPECT_EQ(plain.null_flag, ZO_VALUE_NULL);
  }
}

}  // namespace
