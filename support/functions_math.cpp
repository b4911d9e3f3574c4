// support/functions_math.cpp — the numeric functions of the scalar function library.
//
// Numbers are read as doubles or 32-bit integers through the value accessors. The functions of
// one double share one body, with the domain each one checks; π is the library's five-decimal
// 3.14159, as DEGREES, RADIANS and PI have always used it.
#include <cmath>
#include <cstdlib>

#include "functions_shared.h"

using namespace zo_functions;

namespace {

// Both angle conversions and PI share this value, so DEGREES of PI gives 180 to within rounding. A
// longer π here would change the results of all three functions.
constexpr double kPi = 3.14159;

// The domain test for functions that take whatever double they are given, NaN and infinities
// included; it lets unary call its domain pointer without a null check.
bool always(double) { return true; }

// A function of one double; a value outside the domain raises "DOMAIN error".
sql_value *unary(eval_env *env, int32_t count, sql_value **arguments, double (*fn)(double),
                 bool (*domain)(double)) {
  const sql_value *x = argument(count, arguments, 0);
  if (is_null(x)) return null_result(env, ZO_VALUE_DOUBLE);
  double v = get_double_from_value(x);
  // The error exit does not return here, so fn never sees a value its domain test refused.
  if (!domain(v)) exec_distinct_error(env, "HY000", "DOMAIN error");
  return double_result(env, fn(v));
}

// CEILING and FLOOR: a whole number as an integer result.
sql_value *whole(eval_env *env, int32_t count, sql_value **arguments, double (*fn)(double)) {
  const sql_value *x = argument(count, arguments, 0);
  if (is_null(x)) return null_result(env, ZO_VALUE_INTEGER);
  double v = fn(get_double_from_value(x));
  // The bounds are -2^63 and 2^63. The lower one fits in 64 bits and the upper one does not, hence
  // >= on one side and < on the other. Writing the test as a negation also sends NaN to the error,
  // because NaN fails both comparisons; the cast below would be undefined for such values.
  if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18))
    exec_distinct_error(env, "22003", "Numeric value out of range");
  // The result is an integer value, or a bigint once the number needs more than 32 bits, so
  // CEILING and FLOOR of 3000000000.5 both come back as bigints.
  return int_result(env, static_cast<int64_t>(v));
}

// A function of a double and an integer.
sql_value *binary(eval_env *env, int32_t count, sql_value **arguments,
                  double (*fn)(double, int32_t)) {
  const sql_value *x = argument(count, arguments, 0);
  const sql_value *n = argument(count, arguments, 1);
  if (is_null(x) || is_null(n)) return null_result(env, ZO_VALUE_DOUBLE);
  return double_result(env, fn(get_double_from_value(x), get_int_from_value(n)));
}

double power(double x, int32_t n) { return std::pow(x, n); }
// Shifts n decimals to the left of the point, adds a half and takes the floor, so halves go toward
// plus infinity: 2.5 with n = 0 gives 3, while -2.5 gives floor(-2.0) = -2. A negative n rounds
// left of the point: 1234 with n = -2 becomes floor(12.34 + 0.5) = 12, then about 1200.
double round_to(double x, int32_t n) {
  double scale = std::pow(10.0, n);
  return std::floor(x * scale + 0.5) / scale;
}
// Cuts toward zero, whatever the sign: -2.57 with n = 1 becomes -25.7, then -25, then about -2.5.
double truncate_to(double x, int32_t n) {
  return std::trunc(x * std::pow(10.0, n)) * std::pow(10.0, -n);
}
// Divides by the tangent, so it relies on func_cot's domain test to keep a zero tangent out.
double cotangent(double x) { return 1.0 / std::tan(x); }
double degrees(double x) { return x * 180.0 / kPi; }
double radians(double x) { return x * kPi / 180.0; }

}  // namespace

ZO_BEGIN_DECLS

sql_value *func_abs(ZO_FUNCTION_PARAMS) {
  const sql_value *x = argument(argument_count, arguments, 0);
  // An absent argument has no type to give a result, so it yields no result at all, whereas a NULL
  // argument yields a NULL of its own type.
  if (!x) return nullptr;
  if (is_null(x)) return null_result(env, x->type);
  switch (x->type) {
    // The result keeps the argument's type, so the one integer without a positive twin is out
    // of range rather than a bigint.
    case ZO_VALUE_INTEGER: {
      int32_t v = x->data.integer;
      if (v == INT32_MIN) exec_distinct_error(env, "22003", "Numeric value out of range");
      sql_value *r = new_result(env, ZO_VALUE_INTEGER);
      if (r) r->data.integer = v < 0 ? -v : v;
      return r;
    }
    case ZO_VALUE_DOUBLE:
      return double_result(env, x->data.real < 0.0 ? -x->data.real : x->data.real);
    case ZO_VALUE_NUMERIC: {
      sql_value *r = new_result(env, ZO_VALUE_NUMERIC);
      if (!r) return nullptr;
      r->data.numeric = x->data.numeric;
      // The sign is held apart from the magnitude and 1 marks a positive number, so setting it is
      // enough; precision and scale are copied because they belong to the record and not to the
      // numeric itself.
      r->data.numeric.sign = 1;
      r->precision = x->precision;
      r->scale = x->scale;
      return r;
    }
    case ZO_VALUE_BIGINT: {
      int64_t v = zo_values::big_value(x->data.big);
      // Same limit as for integers, one size up: negating the smallest 64-bit value would
      // overflow.
      if (v == INT64_MIN) exec_distinct_error(env, "22003", "Numeric value out of range");
      sql_value *r = new_result(env, ZO_VALUE_BIGINT);
      if (r) r->data.big = zo_values::make_big_signed(v < 0 ? -v : v);
      return r;
    }
    default: return nullptr;
  }
}

sql_value *func_acos(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::acos,
               [](double v) { return v >= -1.0 && v <= 1.0; });
}
sql_value *func_asin(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::asin,
               [](double v) { return v >= -1.0 && v <= 1.0; });
}
sql_value *func_atan(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::atan, always);
}
sql_value *func_cos(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::cos, always);
}
sql_value *func_sin(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::sin, always);
}
sql_value *func_tan(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::tan, always);
}
sql_value *func_exp(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::exp, always);
}
// The domain test computes the tangent itself, so 0 raises the error instead of dividing by zero.
sql_value *func_cot(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, cotangent,
               [](double v) { return std::tan(v) != 0.0; });
}
// Zero is refused along with negative numbers, since its logarithm would be minus infinity;
// func_log10 has the same domain.
sql_value *func_log(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::log, [](double v) { return v > 0.0; });
}
sql_value *func_log10(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::log10, [](double v) { return v > 0.0; });
}
sql_value *func_sqrt(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, std::sqrt, [](double v) { return v >= 0.0; });
}
sql_value *func_degrees(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, degrees, always);
}
sql_value *func_radians(ZO_FUNCTION_PARAMS) {
  return unary(env, argument_count, arguments, radians, always);
}

// The first argument is the y coordinate and the second the x, as in std::atan2, so the signs of
// both choose the quadrant: 1 and -1 give about 2.356. There is no domain test here.
sql_value *func_atan2(ZO_FUNCTION_PARAMS) {
  const sql_value *a = argument(argument_count, arguments, 0);
  const sql_value *b = argument(argument_count, arguments, 1);
  if (is_null(a) || is_null(b)) return null_result(env, ZO_VALUE_DOUBLE);
  return double_result(env, std::atan2(get_double_from_value(a), get_double_from_value(b)));
}

sql_value *func_ceiling(ZO_FUNCTION_PARAMS) {
  return whole(env, argument_count, arguments, std::ceil);
}
sql_value *func_floor(ZO_FUNCTION_PARAMS) {
  return whole(env, argument_count, arguments, std::floor);
}

sql_value *func_pi(ZO_FUNCTION_PARAMS) { return double_result(env, kPi); }

sql_value *func_mod(ZO_FUNCTION_PARAMS) {
  const sql_value *a = argument(argument_count, arguments, 0);
  const sql_value *b = argument(argument_count, arguments, 1);
  if (is_null(a) || is_null(b)) return null_result(env, ZO_VALUE_INTEGER);
  int32_t x = get_int_from_value(a), y = get_int_from_value(b);
  if (y == 0) exec_distinct_error(env, "22012", "Division by zero");
  // A divisor of -1 leaves no remainder, and answering 0 directly avoids INT32_MIN % -1, whose
  // quotient overflows. Otherwise the result takes the sign of the dividend: -7 and 3 give -1.
  return int_result(env, y == -1 ? 0 : x % y);
}

sql_value *func_power(ZO_FUNCTION_PARAMS) { return binary(env, argument_count, arguments, power); }
sql_value *func_round(ZO_FUNCTION_PARAMS) {
  return binary(env, argument_count, arguments, round_to);
}
sql_value *func_truncate(ZO_FUNCTION_PARAMS) {
  return binary(env, argument_count, arguments, truncate_to);
}

sql_value *func_rand(ZO_FUNCTION_PARAMS) {
  const sql_value *seed = argument(argument_count, arguments, 0);
  // The count is tested before the value because is_null treats an absent argument as NULL;
  // without this test a call with no seed would return NULL instead of a number.
  if (argument_count >= 1) {
    if (is_null(seed)) return null_result(env, ZO_VALUE_DOUBLE);
    // Seeding restarts the C library's generator, whose state belongs to the whole process, so
    // later calls without a seed continue from here.
    std::srand(static_cast<unsigned>(get_int_from_value(seed)));
  }
  return double_result(env, static_cast<double>(std::rand()));
}

sql_value *func_sign(ZO_FUNCTION_PARAMS) {
  const sql_value *x = argument(argument_count, arguments, 0);
  if (is_null(x)) return null_result(env, ZO_VALUE_INTEGER);
  double v = get_double_from_value(x);
  // NaN fails both comparisons and comes out as 0.
  return int_result(env, v > 0.0 ? 1 : v < 0.0 ? -1 : 0);
}

ZO_END_DECLS
