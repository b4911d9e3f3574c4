// tests/support/bigint_test.cpp — 64-bit integers of the SQL value library, checked against
// 128-bit machine arithmetic: wrap-around of +, - and *, division through doubles, text forms,
// saturating conversions, and bigint_operation with its errors raised to the evaluator.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "evalenv_fixture.h"
#include "zo_sqlvalue.h"

namespace {

// The split runs on the unsigned form, where shifting and narrowing are defined for negative input
// too. For -1 both halves come out as all ones: low is 0xFFFFFFFF and high is -1.
bigint big(int64_t v) {
  bigint b;
  b.low = static_cast<uint32_t>(static_cast<uint64_t>(v));
  b.high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  return b;
}

// Inverse of big: high supplies the top 32 bits, low is widened without sign extension, and the
// shift binds before the or. High -2 with low 0xFFFFFFFF gives -4294967297.
int64_t val(bigint b) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(b.high)) << 32 | b.low);
}

// Keeps the low 64 bits of a 128-bit result, which is the value modulo 2^64: INT64_MAX + 1 comes
// out as INT64_MIN.
int64_t wrap(__int128 v) { return static_cast<int64_t>(static_cast<uint64_t>(v)); }

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined. The tests differ at the two ends: 2^63 does not fit in int64_t, while -2^63 does and
// goes through the cast. NaN is caught first since it would fail both comparisons and reach the
// cast.
int64_t saturated_trunc(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 0x1p63) return INT64_MAX;
  if (d < -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Operands of every magnitude, both signs, and the edges.
struct Operands {
  // The fixed seed gives each Operands object the same sequence, so a failing pair comes back on
  // the next run.
  std::mt19937_64 rng{20240611};
  int64_t next() {
    switch (rng() % 8) {
      case 0: return INT64_MIN;
      case 1: return INT64_MAX;
      // Yields -2 to 2, so zero divisors and the pair INT64_MIN and -1 turn up often.
      case 2: return static_cast<int64_t>(rng() % 5) - 2;
      default: {
        // A random shift of 0 to 63 bits spreads the operands over short and long numbers;
        // unshifted bits would nearly all be close to full width. The negation is done on the
        // unsigned value, where it wraps instead of overflowing.
        uint64_t bits = rng() >> (rng() % 64);
        return rng() % 2 ? static_cast<int64_t>(bits) : static_cast<int64_t>(0 - bits);
      }
    }
  }
};

std::string printed(int64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, v);
  return text;
}

TEST(Bigint, CasesOfTheContract) {
  EXPECT_EQ(val(bigintadd(big(INT64_MAX), big(1))), INT64_MIN);
  // Leading text is skipped up to the sign, and reading stops at the first character after the
  // digits.
  EXPECT_EQ(val(string_to_bigint("abc-12x")), -12);
  EXPECT_EQ(val(string_to_bigint("+7")), 7);
  EXPECT_EQ(val(string_to_bigint("no digits")), 0);
  EXPECT_EQ(val(string_to_bigint(nullptr)), 0);
  // Both numbers have the low word 0xFFFFFFFF; only the high words, -1 and -2, tell them apart.
  EXPECT_EQ(bigintcmp(big(-1), big(-4294967297LL)), 1);
  // The quotient -3.5 is cut toward zero, unlike bigintdivint, which rounds down.
  EXPECT_EQ(val(bigintdiv(big(-7), big(2))), -3);
  EXPECT_EQ(val(bigintdiv(big(5), big(0))), 0);
  // 2^62 + 1 is not a double: the quotient comes out of double precision.
  int64_t p = (int64_t{1} << 62) + 1;
  EXPECT_EQ(val(bigintdiv(big(p), big(1))), int64_t{1} << 62);
  // Only the low 32 bits survive: the leading 1 of 0x123456789 sits in the high word and is
  // dropped.
  EXPECT_EQ(biginttoint(big(0x123456789LL)), 0x23456789);
  EXPECT_EQ(val(inttobigint(-5)), -5);
  EXPECT_EQ(val(bigintmultint(big(-3), 10)), -30);
  EXPECT_EQ(val(bigintmultint(big(7), -1)), -7);
  // The double operand is truncated before the operation, so this is 7 * 2 and not 20.3 cut to 20.
  EXPECT_EQ(val(bigintmultdbl(big(7), 2.9)), 14);
  EXPECT_EQ(val(bigintdivdbl(big(9), 2.9)), 4);
  EXPECT_EQ(val(bigintdivdbl(big(9), 0.5)), 0);  // 0.5 truncates to a zero divisor
}

TEST(Bigint, ConversionsFromDoublesSaturate) {
  // The limits are tried from both sides: -2^63 is itself a valid result, while 2^63 is one past
  // the largest and must saturate. The last literal, 2^53 + 1, has no double of its own and is
  // already rounded to 2^53 before the call.
  struct Case {
    double d;
    int64_t want;
  } cases[] = {
      {2.7, 2},
      {-2.7, -2},
      {0.0, 0},
      {std::nan(""), 0},
      {1e19, INT64_MAX},
      {-1e19, INT64_MIN},
      {-0x1p63, INT64_MIN},
      {0x1p63, INT64_MAX},
      {HUGE_VAL, INT64_MAX},
      {-HUGE_VAL, INT64_MIN},
      {9007199254740993.0, 9007199254740992},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(val(dbltobigint(c.d)), c.want);
  }
}

TEST(Bigint, ArithmeticMatchesWideIntegersModulo2To64) {
  Operands ops;
  for (int i = 0; i < 5000; i++) {
    int64_t a = ops.next(), b = ops.next();
    SCOPED_TRACE(printed(a) + " " + printed(b));
    // 128 bits hold each exact result: the largest product, INT64_MIN squared, is 2^126. The
    // expected value is therefore reduced once, in wrap.
    __int128 x = a, y = b;
    ASSERT_EQ(val(bigintadd(big(a), big(b))), wrap(x + y));
    ASSERT_EQ(val(bigintsub(big(a), big(b))), wrap(x - y));
    ASSERT_EQ(val(bigintmul(big(a), big(b))), wrap(x * y));
    ASSERT_EQ(bigintcmp(big(a), big(b)), a < b ? -1 : a > b ? 1 : 0);
    // The expected quotient is formed in doubles, as the library's is, so both lose the same low
    // bits. INT64_MIN / -1 gives 2^63, which saturates to INT64_MAX, and a zero divisor is set to
    // answer 0 before any division.
    int64_t q = b == 0 ? 0 : saturated_trunc(static_cast<double>(a) / static_cast<double>(b));
    ASSERT_EQ(val(bigintdiv(big(a), big(b))), q);
    // Takes the low 32 bits of b, so INT64_MIN becomes 0 and INT64_MAX becomes -1.
    int32_t n = static_cast<int32_t>(b);
    ASSERT_EQ(val(bigintmultint(big(a), n)), wrap(x * n));
    ASSERT_EQ(val(bigintaddint(big(a), n)), wrap(x + n));
    ASSERT_EQ(biginttodbl(big(a)), static_cast<double>(a));
  }
}

TEST(Bigint, TextFormsMatchPrintfAndWrapOnReading) {
  Operands ops;
  // The digits have a generator of their own, so changing how they are drawn leaves the sequence
  // of operands as it was.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; i++) {
    int64_t a = ops.next();
    char text[ZO_BIGINT_TEXT_MAX];
    ASSERT_EQ(std::string(bigint_to_string(big(a), text, sizeof text)), printed(a));
    ASSERT_EQ(val(string_to_bigint(text)), a);
    // Texts of up to 30 digits read with wrap-around.
    std::string digits;
    // Thirty digits stay below 10^30, well under 2^128, so this sum is exact and its low 64 bits
    // are the wrapped value the library has to produce.
    unsigned __int128 wide = 0;
    int count = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < count; k++) {
      int d = static_cast<int>(rng() % 10);
      digits += static_cast<char>('0' + d);
      wide = wide * 10 + static_cast<unsigned>(d);
    }
    uint64_t low = static_cast<uint64_t>(wide);
    // The minus counts although a letter precedes it, and the y ends the number so the 9 is not
    // read. Negating the unsigned low half gives the wrapped negative value.
    ASSERT_EQ(val(string_to_bigint(("x-" + digits + "y9").c_str())), static_cast<int64_t>(0 - low));
    ASSERT_EQ(val(string_to_bigint(digits.c_str())), static_cast<int64_t>(low));
  }
  // Six bytes hold five characters and the terminator, so the text is cut after "-1234".
  char small[6];
  EXPECT_STREQ(bigint_to_string(big(-1234567), small, sizeof small), "-1234");
}

TEST(Bigint, FloorDivisionAndRemainderByPositiveDivisors) {
  Operands ops;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; i++) {
    int64_t a = ops.next();
    // Every third divisor is 256, for the bit-pattern checks below; the others run from 1 to
    // INT32_MAX.
    int32_t d = i % 3 == 0 ? 256 : static_cast<int32_t>(1 + rng() % INT32_MAX);
    // C++ division truncates toward zero, so a negative remainder is moved up by one divisor to
    // get floor division: -7 by 3 gives q = -2, r = -1, corrected to q = -3, r = 2.
    __int128 q = a / d, r = a % d;
    if (r < 0) {
      r += d;
      q -= 1;
    }
    ASSERT_EQ(val(bigintmodint(big(a), d, nullptr)), static_cast<int64_t>(r));
    ASSERT_EQ(val(bigintdivint(big(a), d, nullptr)), static_cast<int64_t>(q));
    // For a power of two, floor division and remainder equal a shift and a mask: -1 gives
    // remainder 255 and quotient -1.
    if (d == 256) {
      ASSERT_EQ(val(bigintmodint(big(a), 256, nullptr)), a & 0xFF);
      ASSERT_EQ(val(bigintdivint(big(a), 256, nullptr)), a >> 8);
    }
  }
  // With no environment to raise to, a zero or negative divisor simply answers 0.
  EXPECT_EQ(val(bigintmodint(big(77), 0, nullptr)), 0);
  EXPECT_EQ(val(bigintdivint(big(77), -3, nullptr)), 0);
}

TEST(Bigint, BadDivisorRaisesInsteadOfEndingTheProcess) {
  EvalFixture f;
  // The same bad divisor as above, now with an environment: the call leaves through the recovery
  // point, and status, SQLSTATE and return code must all be set on the way.
  EXPECT_TRUE(unwinds(&f.env, [&] { bigintmodint(big(5), 0, &f.env); }));
  EXPECT_EQ(f.env.status, -1);
  EXPECT_EQ(f.last_state(), "HY000");
  EXPECT_EQ(f.errors->return_code, -1);
}

// The empty initialiser zeroes the whole record, including null_flag, so the makers below only set
// the data that belongs to their type.
sql_value typed(int32_t type) {
  sql_value x = {};
  x.node_tag = ZO_NODE_VALUE;
  x.type = type;
  return x;
}

sql_value make_int(int32_t v) {
  sql_value x = typed(ZO_VALUE_INTEGER);
  x.data.integer = v;
  return x;
}

sql_value make_big(int64_t v) {
  sql_value x = typed(ZO_VALUE_BIGINT);
  x.data.big = big(v);
  return x;
}

sql_value make_double(double d) {
  sql_value x = typed(ZO_VALUE_DOUBLE);
  x.data.real = d;
  return x;
}

TEST(BigintOperation, ComputesInTheCommonType) {
  sql_value result = {};
  // An integer operand is widened to bigint, and the sum wraps silently instead of raising an
  // overflow.
  sql_value a = make_big(INT64_MAX), one = make_int(1);
  ASSERT_EQ(bigint_operation(&a, &one, &result, nullptr, ZO_OP_ADD), 0);
  EXPECT_EQ(result.type, ZO_VALUE_BIGINT);
  EXPECT_EQ(val(result.data.big), INT64_MIN);

  // A double operand makes the whole operation double, so 0.5 keeps its fraction here, whereas
  // bigintdivdbl would truncate it to a zero divisor.
  sql_value ten = make_big(10), half = make_double(0.5);
  ASSERT_EQ(bigint_operation(&ten, &half, &result, nullptr, ZO_OP_DIVIDE), 0);
  EXPECT_EQ(result.type, ZO_VALUE_DOUBLE);
  EXPECT_EQ(result.data.real, 20.0);

  sql_value seven = make_big(-7), two = make_int(2);
  ASSERT_EQ(bigint_operation(&seven, &two, &result, nullptr, ZO_OP_DIVIDE), 0);
  EXPECT_EQ(val(result.data.big), -3);

  // The operands reach past 32 bits on purpose: 0 and 2^32 have equal low words, so a comparison
  // that ignored the high word would call them equal.
  struct Case {
    int op;
    int64_t a, b;
    int want;
  } cases[] = {
      {ZO_OP_LESS, -5, 3, 1},
      {ZO_OP_GREATER, -5, 3, 0},
      {ZO_OP_GREATER_EQUAL, 3, 3, 1},
      {ZO_OP_LESS_EQUAL, 4, 3, 0},
      {ZO_OP_EQUAL, 1LL << 40, 1LL << 40, 1},
      {ZO_OP_NOT_EQUAL, 1LL << 40, (1LL << 40) + 1, 1},
      {ZO_OP_EQUAL, 0, 1LL << 32, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.op);
    sql_value x = make_big(c.a), y = make_big(c.b);
    ASSERT_EQ(bigint_operation(&x, &y, &result, nullptr, c.op), 0);
    EXPECT_EQ(result.type, ZO_VALUE_INTEGER);
    EXPECT_EQ(get_trivalue_from_value(&result), c.want);
  }

  // The result record may be an operand.
  sql_value acc = make_big(6);
  sql_value seven2 = make_int(7);
  ASSERT_EQ(bigint_operation(&acc, &seven2, &acc, nullptr, ZO_OP_MULTIPLY), 0);
  EXPECT_EQ(val(acc.data.big), 42);

  sql_value untouched = make_int(99);
  // An operation code the function does not accept answers -1 and leaves the result record as it
  // was.
  EXPECT_EQ(bigint_operation(&ten, &two, &untouched, nullptr, 3), -1);
  EXPECT_EQ(untouched.data.integer, 99);
}

TEST(BigintOperation, NullOperandsGiveNullOrUnknown) {
  sql_value result = {};
  sql_value five = make_big(5), null_big = make_big(0);
  null_big.null_flag = ZO_VALUE_NULL;
  for (int op : {ZO_OP_ADD, ZO_OP_SUBTRACT, ZO_OP_MULTIPLY, ZO_OP_DIVIDE}) {
    SCOPED_TRACE(op);
    ASSERT_EQ(bigint_operation(&null_big, &five, &result, nullptr, op), 0);
    EXPECT_EQ(result.null_flag, ZO_VALUE_NULL);
    // Cleared so that the second call has to set the flag itself; otherwise the NULL left by the
    // first would satisfy the check.
    result.null_flag = 0;
    ASSERT_EQ(bigint_operation(&five, &null_big, &result, nullptr, op), 0);
    EXPECT_EQ(result.null_flag, ZO_VALUE_NULL);
  }
  // Two NULLs are not equal to each other: the comparison succeeds but its truth value is unknown.
  ASSERT_EQ(bigint_operation(&null_big, &null_big, &result, nullptr, ZO_OP_EQUAL), 0);
  EXPECT_EQ(get_trivalue_from_value(&result), ZO_UNKNOWN);
}

TEST(BigintOperation, DivisionByZeroUnwindsToTheRecoveryPoint) {
  EvalFixture f;
  sql_value ten = make_big(10), zero = make_int(0);
  sql_value *result = NewValue(f.pool, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(
      unwinds(&f.env, [&] { bigint_operation(&ten, &zero, result, &f.env, ZO_OP_DIVIDE); }));
  EXPECT_EQ(f.env.status, -1);
  EXPECT_EQ(f.errors->return_code, -1);
  // Exactly one record: the error must not be posted a second time while unwinding.
  ASSERT_EQ(f.errors->record_count, 1);
  EXPECT_EQ(f.last_state(), "22012");
  EXPECT_EQ(f.last_origin(), "ODBC3.0");
  EXPECT_NE(std::strstr(f.errors->last->message, "Division by zero"), nullptr);

  // Without a context the result is NULL and the call answers -1.
  sql_value plain = {};
  EXPECT_EQ(bigint_operation(&ten, &zero, &plain, nullptr, ZO_OP_DIVIDE), -1);
  EXPECT_EQ(plain.null_flag, ZO_VALUE_NULL);
}

}  // namespace
