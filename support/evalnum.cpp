// support/evalnum.cpp — binary operators of an evaluator on numeric and bigint values, and the
// error exit to the evaluator's recovery point.
//
// Both entry points read their operands into plain local records first (so the result record
// may be one of the operands), then pick the common type: any double makes the operation
// double, else any exact numeric makes it numeric, else it runs on 64-bit integers. Errors go
// through eval_raise, which longjmps to the caller: no frame of this file holds anything that
// needs cleaning up, and nothing is allocated here.
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "sqlvalue_internal.h"
#include "zo_diag.h"
#include "zo_sqlvalue.h"

namespace {

using zo_values::big_value;
using zo_values::make_big_signed;

// kNull has two uses: it marks a NULL operand, and in `declared` it marks a type that has no
// numeric kind of its own.
enum Kind { kNull, kBig, kNum, kReal, kBadText, kBadType };

struct Operand {
  Kind kind;
  Kind declared;  // the kind of the value's type, also for a NULL value
  int64_t big;
  SQL_NUMERIC_STRUCT num;
  double real;
  // Stays 0 for the other kinds, because as_numeric reads it only when it has to convert an
  // integer.
  int precision;  // of an integer operand turned into a numeric
};

Kind kind_of_type(int32_t type) {
  switch (type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT:
    case ZO_VALUE_BIGINT: return kBig;
    case ZO_VALUE_DOUBLE: return kReal;
    case ZO_VALUE_NUMERIC: return kNum;
    default: return kNull;
  }
}

Operand read_operand(const sql_value *v) {
  Operand op = {};
  // Set before the NULL test, so a NULL of a known type still takes part in choosing the result
  // type.
  op.declared = v ? kind_of_type(v->type) : kNull;
  if (!v || v->null_flag == ZO_VALUE_NULL || v->type == ZO_VALUE_NULL_LITERAL) {
    op.kind = kNull;
    return op;
  }
  switch (v->type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT:
      op.kind = kBig;
      op.big = v->data.integer;
      op.precision = 15;
      return op;
    case ZO_VALUE_BIGINT:
      op.kind = kBig;
      op.big = big_value(v->data.big);
      // A signed 64-bit value has at most 19 digits, so a precision of 20 holds any of them.
      op.precision = 20;
      return op;
    case ZO_VALUE_DOUBLE:
      op.kind = kReal;
      op.real = v->data.real;
      return op;
    case ZO_VALUE_NUMERIC:
      op.kind = kNum;
      op.num = v->data.numeric;
      return op;
    case ZO_VALUE_STRING: {
      size_t len = 0;
      const char *chars = zo_values::string_chars(v, &len);
      zo_values::ParsedNumber parsed = zo_values::parse_number_text(chars, len);
      switch (parsed.kind) {
        case zo_values::kInteger:
          op.kind = kBig;
          op.big = parsed.integer;
          op.precision = 20;
          break;
        case zo_values::kDecimal:
          op.kind = kNum;
          op.num = parsed.numeric;
          break;
        case zo_values::kFloating:
          op.kind = kReal;
          op.real = parsed.real;
          break;
        default: op.kind = kBadText;
      }
      // kind_of_type knows no numeric kind for strings, so the parsed text decides instead. Text
      // read as a decimal makes the operation numeric, just as a NUMERIC operand would.
      op.declared = op.kind;
      return op;
    }
    default: op.kind = kBadType; return op;
  }
}

// Expects kReal, kBig or kNum; run_operation has turned the other kinds away by then. Integers
// beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double as_double(const Operand &op) {
  if (op.kind == kReal) return op.real;
  if (op.kind == kBig) return static_cast<double>(op.big);
  double d = 0;
  numeric_to_double(&op.num, &d);
  return d;
}

// Must not be given a kReal operand, whose `big` is 0 and would be converted in place of its real
// value. run_operation keeps to this by sending any pair with a double to real_operation first.
SQL_NUMERIC_STRUCT as_numeric(const Operand &op) {
  if (op.kind == kNum) return op.num;
  SQL_NUMERIC_STRUCT n;
  bigint_to_numeric(make_big_signed(op.big), &n, op.precision, 0);  // scale 0 always fits
  return n;
}

// Relies on the comparison codes being contiguous from ZO_OP_LESS to ZO_OP_NOT_EQUAL. A code
// inserted between them would count as a comparison.
bool is_comparison(int op) { return op >= ZO_OP_LESS && op <= ZO_OP_NOT_EQUAL; }

bool is_operation(int op) {
  return op == ZO_OP_ADD || op == ZO_OP_SUBTRACT || op == ZO_OP_MULTIPLY || op == ZO_OP_DIVIDE ||
         is_comparison(op);
}

// `order` is negative, zero or positive as the left operand is below, equal to or above the right
// one. For example, order -1 with ZO_OP_LESS_EQUAL gives 1. The default case answers for "not
// equal", so callers check is_comparison first.
int truth_of(int op, int order) {
  switch (op) {
    case ZO_OP_LESS: return order < 0;
    case ZO_OP_GREATER: return order > 0;
    case ZO_OP_GREATER_EQUAL: return order >= 0;
    case ZO_OP_LESS_EQUAL: return order <= 0;
    case ZO_OP_EQUAL: return order == 0;
    default: return order != 0;
  }
}

// Makes `result` a value of `type` with no data yet; the record's identity stays.
void become(sql_value *result, int32_t type) {
  result->type = type;
  result->null_flag = 0;
  result->length = 0;
  result->data_length = 0;
  result->precision = 0;
  result->scale = 0;
  std::memset(&result->data, 0, sizeof result->data);
}

// The flag is set after become, which clears it. The NULL keeps its type, so a later operation can
// still read a declared kind from it.
void become_null(sql_value *result, int32_t type) {
  become(result, type);
  result->null_flag = ZO_VALUE_NULL;
}

// kNull and the two bad kinds have no say here: a NULL literal with a numeric gives NUMERIC, and
// two NULL literals give `integer_type`.
int32_t result_type(Kind a, Kind b, int32_t integer_type) {
  if (a == kReal || b == kReal) return ZO_VALUE_DOUBLE;
  if (a == kNum || b == kNum) return ZO_VALUE_NUMERIC;
  return integer_type;
}

// Raises with a context; without one the result is NULL and the operation answers -1.
int fail(eval_env *env, sql_value *result, int32_t type, const char *origin, const char *state,
         const char *message) {
  // With an environment this call does not return, so `result` keeps its old contents. The lines
  // below run only when `env` is null.
  if (env) eval_raise(env, origin, state, message);
  become_null(result, type);
  return -1;
}

int real_operation(double x, double y, sql_value *result, eval_env *env, int op,
                   const char *zero_origin) {
  if (is_comparison(op)) {
    set_trivalue_in_value(result, truth_of(op, x < y ? -1 : x > y ? 1 : 0));
    return 0;
  }
  double r;
  // Tested before dividing, because a floating division by zero gives an infinity or NaN and would
  // be reported below as 22003 instead of 22012. Negative zero also compares equal to 0.0.
  if (op == ZO_OP_DIVIDE && y == 0.0)
    return fail(env, result, ZO_VALUE_DOUBLE, zero_origin, "22012", "Division by zero");
  switch (op) {
    case ZO_OP_ADD: r = x + y; break;
    case ZO_OP_SUBTRACT: r = x - y; break;
    case ZO_OP_MULTIPLY: r = x * y; break;
    default: r = x / y; break;
  }
  // Catches overflow after the fact: 1e308 * 10 yields infinity, which is raised as out of range
  // rather than stored.
  if (!std::isfinite(r))
    return fail(env, result, ZO_VALUE_DOUBLE, "ISO 9075", "22003", "Numeric value out of range");
  become(result, ZO_VALUE_DOUBLE);
  result->data.real = r;
  return 0;
}

// Precision and scale are copied to the record as well as inside the numeric, since become has
// just reset the record's own two fields.
int numeric_result(const SQL_NUMERIC_STRUCT *n, sql_value *result) {
  become(result, ZO_VALUE_NUMERIC);
  result->data.numeric = *n;
  result->precision = n->precision;
  result->scale = n->scale;
  return 0;
}

// Brings both operands to numeric, an integer getting scale 0, and then compares or calculates.
// There is no `zero_origin` parameter: division by zero is raised here under "ISO 9075" for both
// entry points.
int exact_operation(const Operand &left, const Operand &right, sql_value *result, eval_env *env,
                    int op) {
  SQL_NUMERIC_STRUCT l = as_numeric(left), r = as_numeric(right);
  if (is_comparison(op)) {
    set_trivalue_in_value(result, truth_of(op, numeric_compare(&l, &r)));
    return 0;
  }
  SQL_NUMERIC_STRUCT out;
  int rc;
  switch (op) {
    case ZO_OP_ADD:
      // The helpers work in place on their first argument. Addition and multiplication may start
      // from the right operand because order does not matter; subtraction and division must start
      // from the left, so 7 - 2 begins with `out` at 7.
      out = r;
      rc = add_numeric(&out, &l);
      break;
    case ZO_OP_MULTIPLY:
      out = r;
      rc = mult_numeric(&out, &l);
      break;
    case ZO_OP_SUBTRACT:
      out = l;
      rc = subtract_numeric(&out, &r);
      break;
    default:
      out = l;
      rc = div_numeric(&out, &r, env);
      break;
  }
  // -1 is the code reported as division by zero, so it has to be tested before the general
  // non-zero check, which would turn it into 22003.
  if (rc == -1) return fail(env, result, ZO_VALUE_NUMERIC, "ISO 9075", "22012", "Division by zero");
  if (rc != 0)
    return fail(env, result, ZO_VALUE_NUMERIC, "ISO 9075", "22003", "Numeric value out of range");
  return numeric_result(&out, result);
}

// Comparisons and the zero test use the plain 64-bit values; only the arithmetic goes through the
// bigint helpers. The result is BIGINT even when both operands were INTEGER.
int integer_operation(int64_t x, int64_t y, sql_value *result, eval_env *env, int op,
                      const char *zero_origin) {
  if (is_comparison(op)) {
    set_trivalue_in_value(result, truth_of(op, x < y ? -1 : x > y ? 1 : 0));
    return 0;
  }
  bigint a = make_big_signed(x), b = make_big_signed(y), r;
  switch (op) {
    case ZO_OP_ADD: r = bigintadd(a, b); break;
    case ZO_OP_SUBTRACT: r = bigintsub(a, b); break;
    case ZO_OP_MULTIPLY: r = bigintmul(a, b); break;
    default:
      if (y == 0)
        return fail(env, result, ZO_VALUE_BIGINT, zero_origin, "22012", "Division by zero");
      r = bigintdiv(a, b);
  }
  become(result, ZO_VALUE_BIGINT);
  result->data.big = r;
  return 0;
}

int run_operation(const sql_value *left, const sql_value *right, sql_value *result, eval_env *env,
                  int op, const char *zero_origin) {
  // An unknown operation code answers -1 without raising, even with an environment, and leaves
  // `result` untouched.
  if (!result || !is_operation(op)) return -1;
  Operand l = read_operand(left), r = read_operand(right);
  // Uses the declared kinds, so a NULL of type NUMERIC plus the bigint 5 gives a NULL of type
  // NUMERIC, not BIGINT.
  int32_t type = result_type(l.declared, r.declared, ZO_VALUE_BIGINT);
  // NULL is tested before the bad kinds, so NULL + 'abc' is NULL and not a conversion error. A
  // NULL operand counts as success: comparisons answer unknown, arithmetic a typed NULL.
  if (l.kind == kNull || r.kind == kNull) {
    if (is_comparison(op)) set_trivalue_in_value(result, ZO_UNKNOWN);
    else become_null(result, type);
    return 0;
  }
  if (l.kind == kBadText || r.kind == kBadText)
    return fail(env, result, type, "ISO 9075", "22018",
                "Invalid character value for cast specification");
  if (l.kind == kBadType || r.kind == kBadType)
    return fail(env, result, type, "ODBC3.0", "HY000", "Operand of arithmetic is not a number");
  // From here on both kinds are kBig, kNum or kReal, which the conversion helpers depend on. The
  // double test must come before the numeric one.
  if (l.kind == kReal || r.kind == kReal)
    return real_operation(as_double(l), as_double(r), result, env, op, zero_origin);
  if (l.kind == kNum || r.kind == kNum) return exact_operation(l, r, result, env, op);
  return integer_operation(l.big, r.big, result, env, op, zero_origin);
}

// The environment whose recovery point the calls without an environment argument unwind to:
// one per thread, so evaluations on different threads never reach each other's frames.
thread_local eval_env *current_env = nullptr;

}  // namespace

ZO_BEGIN_DECLS

eval_env *eval_set_current_env(eval_env *env) {
  // The old environment is handed back so that a nested evaluation can put it in place again when
  // it ends.
  eval_env *previous = current_env;
  current_env = env;
  return previous;
}

eval_env *eval_current_env(void) { return current_env; }

// Does not return. `env` must not be null, and its `recovery` must have been filled by a setjmp
// whose frame is still active. The diagnostic is posted only if the statement has an error header,
// but the status is set in either case.
void eval_raise(eval_env *env, const char *subclass_origin, const char *sqlstate,
                const char *message) {
  ZoDiagHeader *header = env->statement ? env->statement->errors : nullptr;
  if (header) {
    SetReturnCode(header, -1);
    // The message goes in as an argument of "%s", so a percent sign in it is printed as it stands.
    PostError(header, ZO_DIAG_ORIGIN_ODBC, 0, nullptr, 0, 0, subclass_origin, sqlstate, "%s",
              message);
  }
  env->status = -1;
  std::longjmp(env->recovery, 1);
}

// The operand types choose the arithmetic, not the entry point: two bigints are calculated as
// bigints here too. The two entry points differ only in the origin reported when a double or
// integer division meets zero.
int numeric_operation(const sql_value *left, const sql_value *right, sql_value *result,
                      eval_env *env, int operation) {
  return run_operation(left, right, result, env, operation, "ISO 9075");
}

int bigint_operation(const sql_value *left, const sql_value *right, sql_value *result,
                     eval_env *env, int operation) {
  return run_operation(left, right, result, env, operation, "ODBC3.0");
}

ZO_END_DECLS
