// support/evalbig.cpp — 64-bit integers of the SQL value library.
//
// A `bigint` crosses the C interface as two 32-bit words; inside it is an unsigned 64-bit word,
// so addition, subtraction and multiplication wrap modulo 2^64 by construction. Division goes
// through doubles, the way evaluators using this library have always divided. Conversions from
// doubles saturate instead of invoking undefined behaviour.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sqlvalue_internal.h"
#include "zo_sqlvalue.h"

using zo_values::big_bits;
using zo_values::big_value;
using zo_values::make_big;
using zo_values::make_big_signed;

ZO_BEGIN_DECLS

bigint inttobigint(int32_t value) { return make_big_signed(value); }

int32_t biginttoint(bigint value) { return static_cast<int32_t>(value.low); }

double biginttodbl(bigint value) { return static_cast<double>(big_value(value)); }

bigint dbltobigint(double value) {
  if (std::isnan(value)) return make_big(0);
  // 2^63 is exact as a double; every double below it and at least -2^63 truncates in range.
  if (value >= 9223372036854775808.0) return make_big_signed(INT64_MAX);
  if (value < -9223372036854775808.0) return make_big_signed(INT64_MIN);
  return make_big_signed(static_cast<int64_t>(value));
}

bigint string_to_bigint(const char *text) {
  if (!text) return make_big(0);
  bool negative = false;
  while (*text && (*text < '0' || *text > '9')) {
    if (*text == '-') negative = true;
    text++;
  }
  uint64_t sum = 0;
  for (; *text >= '0' && *text <= '9'; text++) sum = sum * 10 + static_cast<uint64_t>(*text - '0');
  return make_big(negative ? 0 - sum : sum);
}

char *bigint_to_string(bigint value, char *buffer, size_t capacity) {
  char digits[ZO_BIGINT_TEXT_MAX];
  size_t at = sizeof digits;
  int64_t v = big_value(value);
  // The magnitude in unsigned arithmetic also covers -2^63.
  uint64_t magnitude = v < 0 ? 0 - big_bits(value) : big_bits(value);
  digits[--at] = '\0';
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (v < 0) digits[--at] = '-';
  zo_values::copy_cut(buffer, capacity, digits + at, sizeof digits - 1 - at);
  return buffer;
}

int bigintcmp(bigint a, bigint b) {
  int64_t x = big_value(a), y = big_value(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

bigint bigintadd(bigint a, bigint b) { return make_big(big_bits(a) + big_bits(b)); }

bigint bigintsub(bigint a, bigint b) { return make_big(big_bits(a) - big_bits(b)); }

bigint bigintmul(bigint a, bigint b) { return make_big(big_bits(a) * big_bits(b)); }

bigint bigintdiv(bigint a, bigint b) {
  if (big_bits(b) == 0) return make_big(0);
  return dbltobigint(biginttodbl(a) / biginttodbl(b));
}

bigint bigintaddint(bigint a, int32_t n) {
  return make_big(big_bits(a) + static_cast<uint64_t>(static_cast<int64_t>(n)));
}

bigint bigintmultint(bigint a, int32_t n) {
  return make_big(big_bits(a) * static_cast<uint64_t>(static_cast<int64_t>(n)));
}

bigint bigintmultdbl(bigint a, double d) { return bigintmul(a, dbltobigint(d)); }

bigint bigintdivdbl(bigint a, double d) { return bigintdiv(a, dbltobigint(d)); }

static bool bad_divisor(int32_t divisor, eval_env *env) {
  if (divisor > 0) return false;
  if (env) eval_raise(env, "ODBC3.0", "HY000", "Invalid divisor in integer division");
  return true;
}

bigint bigintmodint(bigint a, int32_t divisor, eval_env *env) {
  if (bad_divisor(divisor, env)) return make_big(0);
  int64_t r = big_value(a) % divisor;
  if (r < 0) r += divisor;
  return make_big_signed(r);
}

bigint bigintdivint(bigint a, int32_t divisor, eval_env *env) {
  if (bad_divisor(divisor, env)) return make_big(0);
  int64_t v = big_value(a);
  int64_t q = v / divisor;
  if (v % divisor < 0) q -= 1;
  return make_big_signed(q);
}

ZO_END_DECLS
