// tests/support/functions_test.cpp — the scalar function library: look-up in the function
// tables, the string, numeric, date and system functions as tables of calls and results, their
// errors, long-value arguments, and a sample checked against SQLite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "evalenv_fixture.h"
#include "zo_functions.h"
#include "zo_interval.h"
#include "zo_longbuf.h"

namespace {

// One argument of a call, written as text: "'abc'" a string, "7" an integer, "2.5" a double,
// "NULL", "d2001-12-31" a date, "t22:00:00" a time, "s2000-01-01 12:00:00.5" a timestamp,
// "ym+1-6" a year-month interval (years-months), "dt+1 02:00:00" a day-time interval,
// "b-5" a bigint.
class Functions : public ::testing::Test, public EvalFixture {
 public:
  // Zeroed, so there is no database, no attributes and no long-value operations until a test sets
  // them.
  eval_connection connection{};

  void SetUp() override {
    // The current date and time are derived from reference_time in the local zone. Without a fixed
    // zone, CURTIME and the tests that give a bare time today's date would vary from machine to
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // The base fixture leaves this pointer null. The connection is a member, so it lives as long
    // as the statement that points at it.
    statement.connection = &connection;
    // 2001-02-03 04:05:06 UTC
    statement.reference_time = 981173106;
  }

  sql_value *make(int32_t type) {
    // No extra character space is requested, so this suits types held inside the value itself. The
    // pool owns the memory, and the tests do not free single values.
    sql_value *v = NewValue(pool, 0);
    EXPECT_NE(v, nullptr);
    v->type = type;
    return v;
  }

  sql_value *text(const std::string &chars) {
    // The extra byte holds the terminator, which length leaves out: 'ab  ' takes five bytes and
    // has length 4. Trailing spaces are kept, since many cases depend on them.
    sql_value *v = NewValue(pool, chars.size() + 1);
    v->type = ZO_VALUE_STRING;
    std::memcpy(v->data.chars, chars.c_str(), chars.size() + 1);
    v->length = static_cast<int32_t>(chars.size());
    return v;
  }

  sql_value *value(const std::string &spec) {
    // A NULL is built as an integer whatever the function expects in that place, so functions must
    // look at the null flag before the type.
    if (spec == "NULL") {
      sql_value *v = make(ZO_VALUE_INTEGER);
      v->null_flag = ZO_VALUE_NULL;
      return v;
    }
    // Tested before the letter prefixes, so the characters inside the quotes are never taken for a
    // type. The quotes are simply cut off at both ends, and there are no escapes.
    if (spec[0] == '\'') return text(spec.substr(1, spec.size() - 2));
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    // The two-letter prefixes must be tested before the single letters, since dt would otherwise
    // be read as a date.
    if (spec.rfind("ym", 0) == 0) {
      sql_value *v = make(ZO_VALUE_YEAR_MONTH);
      // Skips the prefix and the sign, which is kept separately as a flag: ym-1-6 becomes a
      // negative interval with the positive fields 1 year and 6 months.
      std::sscanf(spec.c_str() + 3, "%d-%d", &a, &b);
      v->data.interval.interval_type = SQL_IS_YEAR_TO_MONTH;
      v->data.interval.interval_sign = spec[2] == '-' ? SQL_TRUE : SQL_FALSE;
      v->data.interval.intval.year_month = {static_cast<SQLUINTEGER>(a),
                                            static_cast<SQLUINTEGER>(b)};
      return v;
    }
    if (spec.rfind("dt", 0) == 0) {
      sql_value *v = make(ZO_VALUE_DAY_TIME);
      std::sscanf(spec.c_str() + 3, "%d %d:%d:%d", &a, &b, &c, &d);
      v->data.interval.interval_type = SQL_IS_DAY_TO_SECOND;
      // The sign has to be taken from the text and not from the numbers, since dt-0 00:01:30 is
      // negative although its day field is 0.
      v->data.interval.interval_sign = spec[2] == '-' ? SQL_TRUE : SQL_FALSE;
      v->data.interval.intval.day_second = {
          static_cast<SQLUINTEGER>(a), static_cast<SQLUINTEGER>(b), static_cast<SQLUINTEGER>(c),
          static_cast<SQLUINTEGER>(d), 0};
      return v;
    }
    if (spec[0] == 'd') {
      sql_value *v = make(ZO_VALUE_DATE);
      std::sscanf(spec.c_str() + 1, "%d-%d-%d", &a, &b, &c);
      v->data.date = {static_cast<SQLSMALLINT>(a), static_cast<SQLUSMALLINT>(b),
                      static_cast<SQLUSMALLINT>(c)};
      return v;
    }
    if (spec[0] == 't') {
      sql_value *v = make(ZO_VALUE_TIME);
      std::sscanf(spec.c_str() + 1, "%d:%d:%d", &a, &b, &c);
      v->data.time = {static_cast<SQLUSMALLINT>(a), static_cast<SQLUSMALLINT>(b),
                      static_cast<SQLUSMALLINT>(c)};
      return v;
    }
    if (spec[0] == 's') {
      sql_value *v = make(ZO_VALUE_TIMESTAMP);
      unsigned fraction = 0;
      // The digits after the point are stored as a plain number of billionths, so .5 means 5
      // nanoseconds and not half a second. Fields left out of the text stay 0.
      std::sscanf(spec.c_str() + 1, "%d-%d-%d %d:%d:%d.%u", &a, &b, &c, &d, &e, &f, &fraction);
      v->data.timestamp = {static_cast<SQLSMALLINT>(a),
                           static_cast<SQLUSMALLINT>(b),
                           static_cast<SQLUSMALLINT>(c),
                           static_cast<SQLUSMALLINT>(d),
                           static_cast<SQLUSMALLINT>(e),
                           static_cast<SQLUSMALLINT>(f),
                           fraction};
      return v;
    }
    if (spec[0] == 'b') {
      sql_value *v = make(ZO_VALUE_BIGINT);
      auto n = static_cast<uint64_t>(std::strtoll(spec.c_str() + 1, nullptr, 10));
      // The value is split into an unsigned low half and a signed high half: -5 becomes 4294967291
      // and -1. Shifting the unsigned form avoids depending on how a negative number is shifted.
      v->data.big = {static_cast<uint32_t>(n), static_cast<int32_t>(n >> 32)};
      return v;
    }
    // Only a decimal point marks a double, so a large value has to be written as 1.0e300.
    // Timestamps may contain a point too, which is why they are handled further up.
    if (spec.find('.') != std::string::npos) {
      sql_value *v = make(ZO_VALUE_DOUBLE);
      v->data.real = std::strtod(spec.c_str(), nullptr);
      return v;
    }
    sql_value *v = make(ZO_VALUE_INTEGER);
    v->data.integer = static_cast<int32_t>(std::strtol(spec.c_str(), nullptr, 10));
    return v;
  }

  // The result as text: 'chars', a number, NULL, a date form, "absent", or "error STATE".
  static std::string describe(const sql_value *r) {
    // A null pointer means that the function gave no result at all, which the tests keep apart
    // from a value that is SQL NULL.
    if (!r) return "absent";
    // Checked before the type, because the data of a NULL value means nothing.
    if (r->null_flag == ZO_VALUE_NULL) return "NULL";
    char out[96];
    switch (r->type) {
      case ZO_VALUE_INTEGER: return std::to_string(r->data.integer);
      case ZO_VALUE_BIGINT:
        // The high half goes through an unsigned 32-bit type so that its sign does not spread
        // before the shift. The big prefix makes a test fail when the amount is right but the
        // integer type is not.
        return "big " + std::to_string(static_cast<int64_t>(
                            static_cast<uint64_t>(static_cast<uint32_t>(r->data.big.high)) << 32 |
                            r->data.big.low));
      // A whole double prints without a point, so 1024 from POWER looks the same as an integer
      // 1024, and the expected text does not tell these two types apart.
      case ZO_VALUE_DOUBLE: std::snprintf(out, sizeof out, "%.10g", r->data.real); return out;
      case ZO_VALUE_STRING:
        // Uses the stored length and not the terminator, so a result with a wrong length shows up
        // as wrong text.
        return "'" + std::string(r->data.chars, static_cast<size_t>(r->length)) + "'";
      case ZO_VALUE_DATE:
        std::snprintf(out, sizeof out, "%04d-%02u-%02u", r->data.date.year, r->data.date.month,
                      r->data.date.day);
        return out;
      case ZO_VALUE_TIME:
        std::snprintf(out, sizeof out, "%02u:%02u:%02u", r->data.time.hour, r->data.time.minute,
                      r->data.time.second);
        return out;
      case ZO_VALUE_TIMESTAMP: {
        const TIMESTAMP_STRUCT &t = r->data.timestamp;
        std::snprintf(out, sizeof out, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, t.fraction);
        return out;
      }
      default: return "type " + std::to_string(r->type);
    }
  }

  // Calls `name` (ODBC table) through execute_function; `result_type` is TIMESTAMPADD's.
  std::string call(const char *name, const std::vector<std::string> &specs,
                   int32_t result_type = SQL_TYPE_TIMESTAMP) {
    int32_t id = sql92_get_function_id(name, 0);
    const function_info *row = sql92_get_function_info(id);
    EXPECT_NE(row, nullptr) << name;
    // A function that returns a value cannot use ASSERT, so an unknown name is reported above and
    // ends here before the row is followed.
    if (!row) return "unknown";
    // The table row is shared by the other tests, so the result type goes into a copy. It travels
    // in the last slot of argument_kinds, which the tables leave at zero for a function with fewer
    // arguments.
    function_info descriptor = *row;
    descriptor.argument_kinds[ZO_FUNCTION_ARGS_MAX - 1] = static_cast<uint32_t>(result_type);
    std::vector<sql_value *> args;
    for (const auto &s : specs) args.push_back(value(s));
    return invoke(&descriptor, args);
  }

  std::string invoke(const function_info *descriptor, std::vector<sql_value *> &args,
                     intptr_t word1 = 0) {
    // Volatile, so that the assignment made inside the lambda really reaches memory around setjmp.
    // It is read only after a normal return.
    sql_value *volatile result = nullptr;
    // Plain copies taken before the recovery point is set. The lambda then owns nothing with a
    // destructor, which a longjmp would skip.
    sql_value **argv = args.data();
    int32_t count = static_cast<int32_t>(args.size());
    if (unwinds(&env,
                [&] { result = execute_function(descriptor, &env, count, argv, word1, 0); })) {
      // Every error of the function library leaves through its one exit.
      EXPECT_EQ(last_origin(), "ODBC3.0") << last_state();
      // Records pile up in the header from call to call, so the state has to come from the newest
      // one.
      return "error " + last_state();
    }
    return describe(result);
  }

  std::string last_message() const {
    // Guards against an empty header as well as a record without a message, so a test gets an
    // empty string and not a null pointer.
    return errors->last && errors->last->message ? errors->last->message : "";
  }
};

struct Case {
  const char *function;
  std::vector<std::string> arguments;
  const char *result;
};

// Carries on after a mismatch, and the trace names the function and its arguments, so one run
// shows each failing row. The calls share one pool and one header.
void run_cases(Functions *f, const std::vector<Case> &cases) {
  for (const auto &c : cases) {
    std::string args;
    for (const auto &a : c.arguments) args += a + " ";
    SCOPED_TRACE(std::string(c.function) + " " + args);
    EXPECT_EQ(f->call(c.function, c.arguments), c.result);
  }
}

TEST(FunctionTables, AreSortedAndEveryRowIsFoundByItsName) {
  struct Table {
    const function_info *rows;
    int count;
    int flag;
  } tables[] = {{functions, ZO_FUNCTION_COUNT, 0}, {scalar_functions, ZO_SCALAR_FUNCTION_COUNT, 1}};
  for (const auto &t : tables) {
    for (int i = 0; i < t.count; ++i) {
      SCOPED_TRACE(t.rows[i].name);
      if (i > 0) {
        // The comparison is strict, so it rules out duplicate names as well as a wrong order.
        EXPECT_LT(compare_function(t.rows[i - 1].name, t.rows[i].name), 0);
      }
      EXPECT_EQ(sql92_get_function_id(t.rows[i].name, t.flag), t.rows[i].id);
      // Starts below zero so that a look-up that never sets it fails. The other output is passed
      // as null, so the function has to accept a caller who wants just one bound.
      int32_t most = -1;
      EXPECT_EQ(sql92_get_function_arg_range(t.rows[i].id, nullptr, &most), 0);
      EXPECT_GE(most, 0);
      // Unused argument slots must be zero. Functions::call writes a result type into the last
      // slot of its own copy, and a leftover value in the table would go unnoticed there.
      for (int k = t.rows[i].argument_count; k < ZO_FUNCTION_ARGS_MAX; ++k)
        EXPECT_EQ(t.rows[i].argument_kinds[k], 0u);
    }
  }
}

// Names match in either case but must match completely, so LOG and LOG10 stay apart and A finds
// nothing. The flag picks the table: upper has identifier -8 in the scalar table, and -99, the
// answer for an unknown name, in the other.
TEST(FunctionTables, LookUpByNameAndIdentifier) {
  struct {
    const char *name;
    int flag;
    int32_t id;
  } ids[] = {{"substring", 0, 60}, {"upper", 1, -8}, {"upper", 0, -99},     {"Log10", 0, 35},
             {"LOG", 0, 34},       {"CHAR", 0, 8},   {"char_length", 0, 9}, {"", 0, -99},
             {"ZZZ", 0, -99},      {"A", 0, -99}};
  for (const auto &c : ids) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sql92_get_function_id(c.name, c.flag), c.id);
  }
  EXPECT_EQ(sql92_get_function_id(nullptr, 0), -99);

  // Synonyms share an identifier, so going back from an identifier yields one fixed name: 60 gives
  // SUBSTR even for a caller who looked up SUBSTRING. Negative identifiers belong to the scalar
  // table.
  struct {
    int32_t id;
    const char *name;
  } names[] = {{9, "CHARACTER_LENGTH"}, {14, "CURDATE"}, {15, "CURRENT_TIME"},
               {60, "SUBSTR"},          {-8, "UPPER"},   {-1, "CHARACTER_LENGTH"}};
  for (const auto &c : names) {
    SCOPED_TRACE(c.id);
    ASSERT_NE(sql92_get_function_name(c.id), nullptr);
    EXPECT_STREQ(sql92_get_function_name(c.id), c.name);
    EXPECT_STREQ(sql92_get_function_info(c.id)->name, c.name);
  }
  EXPECT_EQ(sql92_get_function_name(69), nullptr);
  EXPECT_EQ(sql92_get_function_info(-5), nullptr);

  struct {
    int32_t id;
    int rc;
    int32_t fewest, most;
  } ranges[] = {{33, 0, 2, 3}, {15, 0, 0, 1}, {60, 0, 2, 3}, {-4, 0, 2, 3},
                {-8, 0, 1, 1}, {62, 0, 3, 3}, {14, 0, 0, 0}, {-5, -1, 7, 7}};
  for (const auto &c : ranges) {
    SCOPED_TRACE(c.id);
    // Preset to 7 so that the last row can show that a failed look-up leaves both outputs alone.
    int32_t fewest = 7, most = 7;
    EXPECT_EQ(sql92_get_function_arg_range(c.id, &fewest, &most), c.rc);
    EXPECT_EQ(fewest, c.fewest);
    EXPECT_EQ(most, c.most);
  }
}

// Functions differ in how they treat trailing spaces. SUBSTRING, RIGHT, REPEAT and CONCAT drop
// them first, so 'a ' and 'b ' join to 'ab', while LEFT and CHAR_LENGTH keep them. LOCATE searches
// for 'b ' with its space and finds nothing in 'abc', whereas POSITION drops the space and answers
// 2.
TEST_F(Functions, StringFunctions) {
  // Several rows use extreme numbers. CHAR keeps the low byte, so 321 - 256 = 65 gives 'A', and
  // ASCII treats the byte as signed, so 233 gives -23. INSERT brings its start and count into
  // range before using them. Repeating 4 characters 1073741825 times needs 4294967300, which would
  // wrap to 4 in 32 bits, so it must be refused with HY001, while repeating blanks trims to
  // nothing and succeeds.
  run_cases(this, {
                      {"SUBSTRING", {"'abc'", "3", "1"}, "'c'"},
                      {"SUBSTRING", {"'abc'", "4"}, "''"},
                      {"SUBSTRING", {"'abc'", "0", "2"}, "''"},
                      {"SUBSTRING", {"'abc  '", "2"}, "'bc'"},
                      {"SUBSTRING", {"'abc'", "1", "0"}, "''"},
                      {"SUBSTRING", {"'abc'", "2", "-1"}, "''"},
                      {"SUBSTRING", {"'abc'", "2", "99"}, "'bc'"},
                      {"SUBSTRING", {"'abc'", "1", "NULL"}, "NULL"},
                      {"SUBSTRING", {"'abc'", "NULL", "1"}, "''"},
                      {"SUBSTR", {"NULL", "1", "1"}, "NULL"},
                      {"INSERT", {"'abcdefg'", "3", "2", "'XY'"}, "'abXYefg'"},
                      {"INSERT", {"'abcdefg'", "1", "2", "'XY'"}, "'XYcdefg'"},
                      {"INSERT", {"'abc'", "9", "1", "'XY'"}, "'abcXY'"},
                      {"INSERT", {"'abc'", "2", "2147483647", "'X'"}, "'aX'"},
                      {"INSERT", {"'abc'", "-2147483648", "1", "'X'"}, "'Xbc'"},
                      {"INSERT", {"'abc'", "2", "-5", "'X'"}, "'aXbc'"},
                      {"INSERT", {"'abc'", "2", "1", "NULL"}, "NULL"},
                      {"LOCATE", {"'b '", "'abc'"}, "0"},
                      {"LOCATE", {"'a'", "'banana'", "3"}, "4"},
                      {"LOCATE", {"'a'", "'banana'", "NULL"}, "2"},
                      {"LOCATE", {"'a'", "'banana'", "-4"}, "2"},
                      {"LOCATE", {"'a'", "'banana'", "99"}, "0"},
                      {"LOCATE", {"'an'", "'banana'", "5"}, "0"},
                      {"POSITION", {"'b '", "'abc'"}, "2"},
                      {"POSITION", {"'  '", "'abc'"}, "1"},
                      {"POSITION", {"'x'", "'abc'"}, "0"},
                      {"LENGTH", {"'ab  '"}, "2"},
                      {"CHAR_LENGTH", {"'ab  '"}, "4"},
                      {"OCTET_LENGTH", {"''"}, "0"},
                      {"BIT_LENGTH", {"'ab'"}, "16"},
                      {"ASCII", {"'A'"}, "65"},
                      {"ASCII", {"''"}, "0"},
                      {"ASCII", {"'\xe9'"}, "-23"},
                      {"CHAR", {"321"}, "'A'"},
                      {"CONCAT", {"'a '", "'b '"}, "'ab'"},
                      {"CONCAT", {"'a'", "NULL"}, "NULL"},
                      // Numbers join as their shortest text, plain where that is shorter.
                      {"CONCAT", {"'x'", "100.0"}, "'x100'"},
                      {"CONCAT", {"'x'", "-250.0"}, "'x-250'"},
                      {"CONCAT", {"1.0e300", "'x'"}, "'1e+300x'"},
                      {"LEFT", {"'ab  '", "3"}, "'ab '"},
                      {"LEFT", {"'ab'", "-1"}, "''"},
                      {"RIGHT", {"'ab  '", "1"}, "'b'"},
                      {"RIGHT", {"'ab'", "9"}, "'ab'"},
                      {"RIGHT", {"'ab'", "-3"}, "''"},
                      {"LTRIM", {"'  a b '"}, "'a b '"},
                      {"RTRIM", {"'  a b  '"}, "'  a b'"},
                      {"LCASE", {"'AbC'"}, "'abc'"},
                      {"UCASE", {"'AbC'"}, "'ABC'"},
                      {"REPEAT", {"'ab'", "3"}, "'ababab'"},
                      {"REPEAT", {"'ab '", "2"}, "'abab'"},
                      {"REPEAT", {"'ab'", "0"}, "''"},
                      {"REPEAT", {"'ab'", "-7"}, "''"},
                      {"REPEAT", {"'abcd'", "1073741825"}, "error HY001"},
                      {"REPEAT", {"'  '", "2147483647"}, "''"},
                      {"REPLACE", {"'banana'", "'an'", "'AN'"}, "'bANANa'"},
                      {"REPLACE", {"'aaaa'", "'aa'", "'b'"}, "'bb'"},
                      {"REPLACE", {"'abc '", "'c '", "'xyz '"}, "'abxyz'"},
                      {"REPLACE", {"'abc'", "'  '", "'x'"}, "'abc'"},
                      {"REPLACE", {"'abc'", "'b'", "''"}, "'ac'"},
                      {"SPACE", {"3"}, "'   '"},
                      {"SPACE", {"-2"}, "''"},
                      {"SOUNDEX", {"'Robert'"}, "'R163'"},
                      {"SOUNDEX", {"'Pfister'"}, "'P123'"},
                      {"SOUNDEX", {"'a'"}, "'A000'"},
                      {"SOUNDEX", {"'1abc'"}, "NULL"},
                      {"DIFFERENCE", {"'Robert'", "'Rupert'"}, "0"},
                      {"DIFFERENCE", {"'1a'", "'Robert'"}, "27000"},
                      {"DIFFERENCE", {"'1a'", "'2b'"}, "0"},
                      {"DIFFERENCE", {"'Robert'", "'Tymczak'"}, "2357"},
                  });
}

// The smallest integer of either width has no positive counterpart, so ABS must report 22003. MOD
// by -1 has to be 0 even for -2147483648, where the plain C++ remainder is undefined. NULL
// operands give NULL, while text given to ABS yields no result at all.
TEST_F(Functions, NumericFunctions) {
  // ROUND takes halves upwards, so 2.5 gives 3 and -2.5 gives -2, while TRUNCATE cuts towards
  // zero. A negative second argument works to the left of the point: 1250 at -2 becomes 1300.
  // FLOOR moves to a bigint when 32 bits are too few and reports 22003 when 64 bits are too few as
  // well. PI has just five decimals, and DEGREES and RADIANS agree with that short value.
  run_cases(this, {
                      {"ABS", {"-5"}, "5"},
                      {"ABS", {"-2147483648"}, "error 22003"},
                      {"ABS", {"-2147483647"}, "2147483647"},
                      {"ABS", {"b-5"}, "big 5"},
                      {"ABS", {"b-9223372036854775807"}, "big 9223372036854775807"},
                      {"ABS", {"b-9223372036854775808"}, "error 22003"},
                      {"ABS", {"-2.5"}, "2.5"},
                      {"ABS", {"NULL"}, "NULL"},
                      {"ABS", {"'x'"}, "absent"},
                      {"MOD", {"-7", "3"}, "-1"},
                      {"MOD", {"7", "-1"}, "0"},
                      {"MOD", {"-2147483648", "-1"}, "0"},
                      {"MOD", {"7", "0"}, "error 22012"},
                      {"MOD", {"NULL", "3"}, "NULL"},
                      {"MOD", {"3", "NULL"}, "NULL"},
                      {"ROUND", {"2.5", "0"}, "3"},
                      {"ROUND", {"-2.6", "0"}, "-3"},
                      {"ROUND", {"-2.5", "0"}, "-2"},
                      {"ROUND", {"1.2345", "2"}, "1.23"},
                      {"ROUND", {"1250.0", "-2"}, "1300"},
                      {"TRUNCATE", {"-2.6", "0"}, "-2"},
                      {"TRUNCATE", {"1.239", "2"}, "1.23"},
                      {"PI", {}, "3.14159"},
                      {"DEGREES", {"3.14159"}, "180"},
                      {"RADIANS", {"180.0"}, "3.14159"},
                      {"CEILING", {"2.1"}, "3"},
                      {"CEILING", {"-2.1"}, "-2"},
                      {"FLOOR", {"-2.1"}, "-3"},
                      {"FLOOR", {"5000000000.5"}, "big 5000000000"},
                      {"FLOOR", {"1.0e300"}, "error 22003"},
                      {"SIGN", {"-0.5"}, "-1"},
                      {"SIGN", {"0"}, "0"},
                      {"SIGN", {"7"}, "1"},
                      {"POWER", {"2.0", "10"}, "1024"},
                      {"SQRT", {"16.0"}, "4"},
                      {"SQRT", {"-1.0"}, "error HY000"},
                      {"LOG", {"0.0"}, "error HY000"},
                      {"LOG10", {"1000.0"}, "3"},
                      {"ACOS", {"1.0"}, "0"},
                      {"ASIN", {"1.5"}, "error HY000"},
                      {"ACOS", {"-1.5"}, "error HY000"},
                      {"COT", {"0.0"}, "error HY000"},
                      {"ATAN2", {"1.0", "1.0"}, "0.7853981634"},
                      {"EXP", {"0.0"}, "1"},
                  });
  // Called again so that the newest record belongs to SQRT. After the table the newest one comes
  // from COT.
  EXPECT_EQ(call("SQRT", {"-1.0"}), "error HY000");
  EXPECT_NE(last_message().find("DOMAIN error"), std::string::npos);
}

TEST_F(Functions, RandWithASeedRepeatsItsSequence) {
  std::string first = call("RAND", {"42"});
  // A call without an argument continues the sequence that the seed began. Seeding with 42 again
  // must therefore repeat both numbers, in the same order.
  std::string next = call("RAND", {});
  EXPECT_EQ(call("RAND", {"42"}), first);
  EXPECT_EQ(call("RAND", {}), next);
  EXPECT_EQ(call("RAND", {"NULL"}), "NULL");
  EXPECT_GE(std::strtod(first.c_str(), nullptr), 0.0);
}

// Weeks begin on Sunday and the week containing 1 January is number 1. As 1 January 2000 was a
// Saturday, the next day already opens week 2. In 1752 the calendar jumps from 2 to 14 September,
// so that leap year has 366 - 11 = 355 days. The rows without arguments show the fixed reference
// time of the fixture.
TEST_F(Functions, DateAndTimeParts) {
  // The first argument of EXTRACT picks the field, from 0 for the year to 5 for the second. An
  // interval is converted whole into the unit asked for: 1 year 6 months is 18 months, 1 day 2
  // hours is 26 hours, and minus 1 minute 30 seconds is -90. For 100000 days the seconds come to
  // 8640000000, which needs a bigint. A date has no hour, so HOUR gives no result for it, while
  // EXTRACT answers 0.
  run_cases(this, {
                      {"QUARTER", {"d2001-12-31"}, "4"},
                      {"MONTHNAME", {"d2001-12-31"}, "'December'"},
                      {"MONTHNAME", {"d2001-13-01"}, "NULL"},
                      {"WEEK", {"d2001-01-01"}, "1"},
                      {"WEEK", {"d2000-01-02"}, "2"},
                      {"WEEK", {"d2001-12-31"}, "53"},
                      {"DAYOFWEEK", {"d2000-01-02"}, "1"},
                      {"DAYNAME", {"d2000-01-02"}, "'Sunday'"},
                      {"DAYNAME", {"s1752-09-14 10:00:00"}, "'Thursday'"},
                      {"DAYOFYEAR", {"d2000-12-31"}, "366"},
                      {"DAYOFYEAR", {"d1752-12-31"}, "355"},
                      {"YEAR", {"s1999-07-08 01:02:03"}, "1999"},
                      {"MONTH", {"d1999-07-08"}, "7"},
                      {"DAYOFMONTH", {"d1999-07-08"}, "8"},
                      {"YEAR", {"NULL"}, "NULL"},
                      {"YEAR", {"t10:00:00"}, "absent"},
                      {"HOUR", {"t22:10:05"}, "22"},
                      {"MINUTE", {"s2000-01-01 22:10:05"}, "10"},
                      {"SECOND", {"t22:10:05"}, "5"},
                      {"HOUR", {"d2000-01-01"}, "absent"},
                      {"CURDATE", {}, "2001-02-03"},
                      {"CURTIME", {}, "04:05:06"},
                      {"NOW", {}, "2001-02-03 04:05:06.000000000"},
                      {"CURRENT_TIMESTAMP", {"3"}, "2001-02-03 04:05:06.000000000"},
                      {"EXTRACT", {"1", "ym+1-6"}, "18"},
                      {"EXTRACT", {"0", "ym-1-6"}, "-1"},
                      {"EXTRACT", {"3", "dt+1 02:00:00"}, "26"},
                      {"EXTRACT", {"5", "dt-0 00:01:30"}, "-90"},
                      {"EXTRACT", {"2", "dt+100000 00:00:00"}, "100000"},
                      {"EXTRACT", {"5", "dt+100000 00:00:00"}, "big 8640000000"},
                      {"EXTRACT", {"2", "ym+1-6"}, "error HY000"},
                      {"EXTRACT", {"0", "dt+1 00:00:00"}, "error HY000"},
                      {"EXTRACT", {"0", "NULL"}, "NULL"},
                      {"EXTRACT", {"0", "s2003-04-05 06:07:08"}, "2003"},
                      {"EXTRACT", {"5", "s2003-04-05 06:07:08"}, "8"},
                      {"EXTRACT", {"3", "d2003-04-05"}, "0"},
                      {"EXTRACT", {"4", "t06:07:08"}, "7"},
                      {"EXTRACT", {"1", "'x'"}, "0"},
                  });
  // The state is the same for the four fields, so the message is what shows that the right field
  // was named.
  struct {
    int field;
    const char *message;
  } refused[] = {{2, "Cannot extract DAY from INTERVAL YEAR/MONTH"},
                 {3, "Cannot extract HOUR from INTERVAL YEAR/MONTH"},
                 {4, "Cannot extract MINUTE from INTERVAL YEAR/MONTH"},
                 {5, "Cannot extract SECOND from INTERVAL YEAR/MONTH"}};
  for (const auto &c : refused) {
    EXPECT_EQ(call("EXTRACT", {std::to_string(c.field), "ym+1-6"}), "error HY000");
    EXPECT_NE(last_message().find(c.message), std::string::npos) << last_message();
  }
  // The opposite mismatch: a month cannot be taken from a day-time interval, because months have
  // no fixed number of days.
  EXPECT_EQ(call("EXTRACT", {"1", "dt+1 00:00:00"}), "error HY000");
  EXPECT_NE(last_message().find("Cannot extract YEAR/MONTH from INTERVAL DAY"), std::string::npos);
  EXPECT_EQ(last_origin(), "ODBC3.0");
}

// Month steps keep the day but stop at the end of a shorter month, so 31 January plus one month is
// 28 February, or the 29th in a leap year. Five quarters back are 15 months, from May 2000 to
// February 1999. Results outside the years 1 to 9999 give 22008. Keywords are case-sensitive, and
// an unknown one leaves the value unchanged.
TEST_F(Functions, TimestampAdd) {
  struct {
    const char *keyword;
    const char *count;
    const char *from;
    // The type of the result, chosen separately from the type of the operand. A bare time turned
    // into a timestamp takes the date of the reference time, so 23:30 plus one hour lands on 4
    // February 2001. A time result wraps within the day: 22 + 25 = 47 hours gives 23:00.
    int32_t type;
    const char *result;
  } cases[] = {
      {"SQL_TSI_MONTH", "12", "d2000-01-15", SQL_TYPE_DATE, "2001-01-15"},
      {"SQL_TSI_MONTH", "11", "d2000-01-15", SQL_TYPE_DATE, "2000-12-15"},
      {"SQL_TSI_MONTH", "1", "d2001-01-31", SQL_TYPE_DATE, "2001-02-28"},
      {"SQL_TSI_MONTH", "1", "d2000-01-31", SQL_TYPE_DATE, "2000-02-29"},
      {"SQL_TSI_MONTH", "-1", "d2000-03-31", SQL_TYPE_DATE, "2000-02-29"},
      {"SQL_TSI_QUARTER", "-5", "d2000-05-15", SQL_TYPE_DATE, "1999-02-15"},
      {"SQL_TSI_YEAR", "1", "s2000-02-29 10:00:00.5", SQL_TYPE_TIMESTAMP,
       "2001-02-28 10:00:00.000000005"},
      {"SQL_TSI_DAY", "1", "d1752-09-02", SQL_TYPE_DATE, "1752-09-14"},
      {"SQL_TSI_WEEK", "-1", "d2000-03-06", SQL_TYPE_DATE, "2000-02-28"},
      {"SQL_TSI_DAY", "1", "d2000-12-31", SQL_TYPE_TIMESTAMP, "2001-01-01 00:00:00.000000000"},
      {"SQL_TSI_HOUR", "25", "t22:00:00", SQL_TYPE_TIME, "23:00:00"},
      {"SQL_TSI_SECOND", "-1", "t00:00:00", SQL_TYPE_TIME, "23:59:59"},
      {"SQL_TSI_FRAC_SECOND", "-1", "s2000-01-01 00:00:00", SQL_TYPE_TIMESTAMP,
       "1999-12-31 23:59:59.999999999"},
      {"SQL_TSI_FRAC_SECOND", "-1", "t00:00:00", SQL_TYPE_TIME, "23:59:59"},
      {"SQL_TSI_FRAC_SECOND", "1500000000", "s2000-01-01 00:00:00", SQL_TYPE_TIMESTAMP,
       "2000-01-01 00:00:01.500000000"},
      {"SQL_TSI_MINUTE", "-90", "s2000-01-01 00:30:00", SQL_TYPE_TIMESTAMP,
       "1999-12-31 23:00:00.000000000"},
      {"SQL_TSI_HOUR", "1", "t23:30:00", SQL_TYPE_TIMESTAMP, "2001-02-04 00:30:00.000000000"},
      {"SQL_TSI_SECOND", "2147483647", "d2000-01-01", SQL_TYPE_TIMESTAMP,
       "2068-01-19 03:14:07.000000000"},
      {"SQL_TSI_DAY", "2147483647", "d2000-01-01", SQL_TYPE_TIMESTAMP, "error 22008"},
      {"SQL_TSI_YEAR", "8000", "d2000-01-01", SQL_TYPE_DATE, "error 22008"},
      {"SQL_TSI_YEAR", "-2000", "d2000-01-01", SQL_TYPE_DATE, "error 22008"},
      {"sql_tsi_year", "1", "d2000-01-01", SQL_TYPE_DATE, "2000-01-01"},
      {"SQL_TSI_CENTURY", "1", "s2000-01-01 01:02:03", SQL_TYPE_TIMESTAMP,
       "2000-01-01 01:02:03.000000000"},
      {"SQL_TSI_DAY", "NULL", "d2000-01-01", SQL_TYPE_DATE, "NULL"},
      {"SQL_TSI_DAY", "1", "NULL", SQL_TYPE_DATE, "NULL"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.count + " " + c.from);
    // The keyword is wrapped in quotes so that value() builds a string from it. The result type
    // goes along as the extra argument of call().
    EXPECT_EQ(call("TIMESTAMPADD", {std::string("'") + c.keyword + "'", c.count, c.from}, c.type),
              c.result);
  }
}

// Counts from the first moment to the second and cuts towards zero in both directions, so 23 hours
// are 0 days either way. A month is complete only when the day and the time of day are reached,
// but the last day of a short month completes it: 31 January to 28 February is 1, and 30 January
// to 27 February is 0.
TEST_F(Functions, TimestampDiffCountsInIntegersAndCalendarMonths) {
  // A bare time is placed on the reference date, so from 10:00 to the following midnight makes 14
  // hours. The period from January 2000 to the end of December 2001 holds 23 complete months,
  // hence 7 quarters. Three seconds in nanoseconds exceed 32 bits and come back as a bigint, while
  // nearly ten thousand years exceed 64 bits and give 22003. An unknown unit counts 0.
  run_cases(
      this,
      {
          {"TIMESTAMPDIFF",
           {"'SQL_TSI_SECOND'", "s2000-01-01 00:00:00", "s2000-01-01 00:00:01"},
           "1"},
          {"TIMESTAMPDIFF",
           {"'SQL_TSI_FRAC_SECOND'", "s2000-01-01 00:00:00", "s2000-01-01 00:00:01"},
           "1000000000"},
          {"TIMESTAMPDIFF",
           {"'SQL_TSI_FRAC_SECOND'", "s2000-01-01 00:00:00", "s2000-01-01 00:00:03"},
           "big 3000000000"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_FRAC_SECOND'", "d0001-01-01", "d9999-12-31"}, "error 22003"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_DAY'", "s2000-01-01 12:00:00", "s2000-01-02 11:00:00"}, "0"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_DAY'", "s2000-01-02 11:00:00", "s2000-01-01 12:00:00"}, "0"},
          {"TIMESTAMPDIFF",
           {"'SQL_TSI_HOUR'", "s2000-01-02 11:00:00", "s2000-01-01 12:00:00"},
           "-23"},
          {"TIMESTAMPDIFF",
           {"'SQL_TSI_MINUTE'", "s2000-01-01 00:00:59", "s2000-01-01 00:01:58"},
           "0"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_WEEK'", "d2000-01-01", "d2000-01-15"}, "2"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_WEEK'", "d2000-01-15", "d2000-01-02"}, "-1"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_DAY'", "d1752-09-02", "d1752-09-14"}, "1"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_MONTH'", "d2001-01-31", "d2001-02-28"}, "1"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_MONTH'", "d2001-01-30", "d2001-02-28"}, "1"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_MONTH'", "d2001-01-30", "d2001-02-27"}, "0"},
          {"TIMESTAMPDIFF",
           {"'SQL_TSI_MONTH'", "s2001-01-15 10:00:00", "s2001-03-15 09:59:59"},
           "1"},
          {"TIMESTAMPDIFF",
           {"'SQL_TSI_MONTH'", "s2001-01-15 10:00:00", "s2001-03-15 10:00:00"},
           "2"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_MONTH'", "d2001-03-15", "d2001-01-16"}, "-1"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_QUARTER'", "d2000-01-01", "d2001-12-31"}, "7"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_YEAR'", "d2000-02-29", "d2001-02-28"}, "1"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_YEAR'", "d2001-03-01", "d2000-03-02"}, "0"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_YEAR'", "d2011-03-01", "d2000-03-02"}, "-10"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_DAY'", "t10:00:00", "d2001-02-04"}, "0"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_HOUR'", "t10:00:00", "d2001-02-04"}, "14"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_ERA'", "d2000-01-01", "d2001-01-01"}, "0"},
          {"TIMESTAMPDIFF", {"'SQL_TSI_DAY'", "NULL", "d2001-01-01"}, "NULL"},
      });
}

TEST_F(Functions, SystemFunctions) {
  // Asked before the connection has a database or attributes, when both functions must give NULL
  // and not fail.
  EXPECT_EQ(call("DATABASE", {}), "NULL");
  EXPECT_EQ(call("USER", {}), "NULL");
  ZoConnString attributes;
  init_con_str(&attributes);
  const char text[] = "DSN=x;UID=alice;PWD=secret";
  // The length leaves out the terminator that sizeof counts.
  ASSERT_EQ(parse_connection_string(&attributes, pool, text, sizeof text - 1, 0), 0);
  connection.database = "sales";
  // The connection keeps just a pointer to this local, which therefore has to outlive the calls
  // that follow.
  connection.attributes = &attributes;
  EXPECT_EQ(call("DATABASE", {}), "'sales'");
  EXPECT_EQ(call("USER", {}), "'alice'");
  // CONVERT is listed in the table, but calling it this way yields no result.
  EXPECT_EQ(call("CONVERT", {"1", "2"}), "absent");
}

// Stands in for the evaluator that IFNULL calls through env. It changes the value in place, so
// evaluating the same operand twice with word1 set would restore the sign and show up as a wrong
// result.
sql_value *evaluate_spec(void *expression, eval_env *env, intptr_t word1, intptr_t word2) {
  // The expression is a value to hand back, or NULL for one that gives no result; word1 is
  // recorded by turning a non-NULL integer into its negation.
  auto *v = static_cast<sql_value *>(expression);
  if (v && word1 != 0 && v->null_flag != ZO_VALUE_NULL) v->data.integer = -v->data.integer;
  (void)env;
  (void)word2;
  return v;
}

// IFNULL takes expressions and evaluates them itself. The row with 5 and word1 = 1 gives -5, so
// word1 reaches the first operand. The row with NULL, 7 and word1 = 1 gives 7 and not -7, so it
// does not reach the second. A first operand without a result ends the call with no result, and
// the second does not replace it.
TEST_F(Functions, IfNullEvaluatesItsOwnOperands) {
  env.evaluate = evaluate_spec;
  const function_info *ifnull = sql92_get_function_info(ZO_FUNCTION_IFNULL);
  struct {
    const char *first;
    const char *second;
    intptr_t word1;
    const char *result;
  } cases[] = {{"5", "7", 0, "5"},    {"NULL", "7", 0, "7"},       {"5", "7", 1, "-5"},
               {"NULL", "7", 1, "7"}, {"NULL", "NULL", 0, "NULL"}, {"absent", "7", 0, "absent"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    // Built anew for each row, because evaluate_spec may negate the value it is given.
    std::vector<sql_value *> args = {std::string(c.first) == "absent" ? nullptr : value(c.first),
                                     value(c.second)};
    sql_value *result = nullptr;
    // Calls func_ifnull directly and not through execute_function, with the descriptor as the last
    // argument. None of the rows should reach the recovery point.
    if (!unwinds(&env, [&] { result = func_ifnull(&env, 2, args.data(), c.word1, 0, ifnull); }))
      EXPECT_EQ(describe(result), c.result);
    else ADD_FAILURE() << "unwound";
  }
}

// Too few arguments, too many, or a null pointer among them all give 07001. A nonzero word1 makes
// UCASE give no result, without an error.
TEST_F(Functions, ExecuteFunctionChecksItsCall) {
  const function_info *ucase = sql92_get_function_info(65);
  std::vector<sql_value *> one = {value("'ab'")}, none, two = {value("'a'"), value("'b'")};
  EXPECT_EQ(invoke(ucase, one), "'AB'");
  EXPECT_EQ(invoke(ucase, one, 1), "absent");
  EXPECT_EQ(invoke(ucase, none), "error 07001");
  EXPECT_EQ(invoke(ucase, two), "error 07001");
  std::vector<sql_value *> missing = {nullptr};
  EXPECT_EQ(invoke(ucase, missing), "error 07001");
  // Changes a copy so that the table keeps its implementation. The missing function pointer must
  // be noticed before the call, and it is reported through env.status, not by unwinding.
  function_info empty = *ucase;
  empty.implementation = nullptr;
  EXPECT_EQ(invoke(&empty, one), "absent");
  EXPECT_EQ(env.status, -1);
}

// The same value goes first to RIGHT, which ignores trailing spaces, and then to LEFT, which keeps
// them. Had RIGHT shortened its argument in place, LEFT would return 'ab' without the space, and
// the length would no longer be 4.
TEST_F(Functions, TrimmingLeavesASharedArgumentAlone) {
  sql_value *c = text("ab  ");
  const function_info *right = sql92_get_function_info(51), *left = sql92_get_function_info(31);
  std::vector<sql_value *> r_args = {c, value("1")}, l_args = {c, value("3")};
  EXPECT_EQ(invoke(right, r_args), "'b'");
  EXPECT_EQ(invoke(left, l_args), "'ab '");
  EXPECT_EQ(c->length, 4);
  EXPECT_STREQ(c->data.chars, "ab  ");
}

// The buffer is filled in either case, and the return value tells whether the code is valid: text
// that does not start with a letter gives 1. Lower case counts as upper case, and other characters
// such as the hyphen are passed over. In pfister the f keeps its own 1 although p belongs to the
// same group, giving P123.
TEST(Soundex, CodesAndTheirAbsence) {
  struct {
    const char *text;
    int rc;
    const char *code;
  } cases[] = {{"Robert", 0, "R163"}, {"Rupert", 0, "R163"}, {"pfister", 0, "P123"},
               {"Lee", 0, "L000"},    {"1abc", 1, "1000"},   {"", 1, "0000"},
               {"A-b", 0, "A100"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Five bytes hold the four characters and the terminator. The filler makes a code that was not
    // written out completely visible.
    char out[5] = "xxxx";
    EXPECT_EQ(soundex(c.text, out), c.rc);
    EXPECT_STREQ(out, c.code);
  }
}

// Long character values read through the connection's operations on a real long buffer.
class LongArguments : public Functions {
 protected:
  // Points to the buffer of the latest long_text call. The pool owns it, so there is nothing to
  // free here.
  ZoLongBuffer *buffer = nullptr;
  // Has the signature of the connection's extract operation, so it can take its place and make
  // each read fail.
  static int failing_extract(ZoLongBuffer *, void *, int64_t, int64_t *, int) { return -1; }

  sql_value *long_text(const std::string &chars) {
    buffer = allocate_long_buffer(pool, 0, 0, nullptr, SQL_LONGVARCHAR);
    EXPECT_NE(buffer, nullptr);
    // Also called with no characters at all, which must succeed so that an empty long value can be
    // tested.
    EXPECT_EQ(append_to_long_buffer(buffer, chars.data(), static_cast<int64_t>(chars.size())), 0);
    sql_value *v = make(ZO_VALUE_LONG_CHAR);
    // The value holds no characters of its own, just this pointer, so functions must fetch the
    // text before they can work on it.
    v->long_buffer = buffer;
    return v;
  }
  void SetUp() override {
    // The base set-up has to run as well, since it links the statement to the connection whose
    // operations are set below.
    Functions::SetUp();
    // The function library reaches a long value through these two pointers, so a test can replace
    // either one without touching the buffer.
    connection.rewind = rewind_long_buffer;
    connection.extract = extract_from_long_buffer;
  }
};

TEST_F(LongArguments, AreReadWhole) {
  // Long enough to show a read that stops after the first piece. The marker at offset 4000 is
  // position 4001 for SQL, and the two spaces bring the total to 5002, which CHAR_LENGTH counts
  // and LENGTH reduces to 5000.
  std::string chars(5000, 'x');
  chars.replace(4000, 3, "abc");
  chars += "  ";
  struct {
    int32_t id;
    std::vector<std::string> rest;
    std::string result;
  } cases[] = {
      {9, {}, "5002"},    {32, {}, "5000"},        {2, {}, "120"}, {60, {"4001", "3"}, "'abc'"},
      {51, {"1"}, "'x'"}, {33, {"'abc'"}, "4001"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    // Each row gets a buffer of its own, so no read position left by one function can affect the
    // next.
    std::vector<sql_value *> args = {long_text(chars)};
    for (const auto &r : c.rest) args.push_back(value(r));
    // LOCATE takes the text to look for first, so the long value has to move to second place.
    if (c.id == 33) std::swap(args[0], args[1]);
    EXPECT_EQ(invoke(sql92_get_function_info(c.id), args), c.result);
  }
  // An empty long value must behave like an empty string, for which ASCII gives 0.
  std::vector<sql_value *> one = {long_text("")};
  EXPECT_EQ(invoke(sql92_get_function_info(2), one), "0");
  one = {long_text("q")};
  EXPECT_EQ(invoke(sql92_get_function_info(65), one), "'Q'");
}

TEST_F(LongArguments, AFailedExtractIsAnError) {
  connection.extract = failing_extract;
  std::vector<sql_value *> args = {long_text("abc")};
  EXPECT_EQ(invoke(sql92_get_function_info(32), args), "error HY000");
  EXPECT_NE(last_message().find("Extract from LONG VARCHAR error"), std::string::npos);
  // With no rewind operation the function must report the same state and not call through a null
  // pointer.
  connection.rewind = nullptr;
  EXPECT_EQ(invoke(sql92_get_function_info(32), args), "error HY000");
}

// The same calls computed by SQLite, where its function means the same thing. Deliberate
// differences, not sampled here: LENGTH drops trailing spaces (SQLite counts them, so CHAR_LENGTH
// is compared with its length); ROUND rounds halves up (-2.5 gives -2, SQLite gives -3); PI is
// 3.14159; SUBSTRING trims its operand; DAYOFWEEK counts from 1 (SQLite's %w from 0).
TEST_F(Functions, AgreeWithSQLite) {
  struct {
    const char *function;
    std::vector<std::string> arguments;
    // The results are compared as text, so the square root and the logarithm are printed with
    // %.10g, the format that describe() uses for doubles.
    const char *sql;
  } cases[] = {
      {"UCASE", {"'Hello World'"}, "upper('Hello World')"},
      {"LCASE", {"'Hello World'"}, "lower('Hello World')"},
      {"CHAR_LENGTH", {"'ab  '"}, "length('ab  ')"},
      {"REPLACE", {"'banana'", "'an'", "'o'"}, "replace('banana','an','o')"},
      {"SUBSTRING", {"'abcdef'", "2", "3"}, "substr('abcdef',2,3)"},
      {"LTRIM", {"'  ab '"}, "ltrim('  ab ',' ')"},
      {"ABS", {"-17"}, "abs(-17)"},
      {"ABS", {"-2.25"}, "abs(-2.25)"},
      {"ROUND", {"1.2345", "2"}, "round(1.2345,2)"},
      {"SIGN", {"-3.5"}, "sign(-3.5)"},
      {"MOD", {"-7", "3"}, "-7 % 3"},
      {"SQRT", {"2.0"}, "printf('%.10g', sqrt(2.0))"},
      {"LOG10", {"200.0"}, "printf('%.10g', log10(200.0))"},
      {"DAYOFYEAR", {"d2001-12-31"}, "cast(strftime('%j','2001-12-31') as integer)"},
      {"DAYOFYEAR", {"d2000-03-01"}, "cast(strftime('%j','2000-03-01') as integer)"},
      {"DAYOFWEEK", {"d2024-02-29"}, "cast(strftime('%w','2024-02-29') as integer) + 1"},
      {"MONTH", {"d1999-07-08"}, "cast(strftime('%m','1999-07-08') as integer)"},
      {"TIMESTAMPDIFF",
       {"'SQL_TSI_SECOND'", "s2000-01-01 00:00:00", "s2000-03-01 10:20:30"},
       "cast(strftime('%s','2000-03-01 10:20:30') - strftime('%s','2000-01-01') as integer)"},
      {"TIMESTAMPADD",
       {"'SQL_TSI_DAY'", "400", "s2000-01-01 00:00:00"},
       "strftime('%Y-%m-%d %H:%M:%S.000000000', '2000-01-01', '+400 days')"},
  };
  // The statements run in one process and print one line each, so line i of the output belongs to
  // case i. A statement with several rows or a line break in its result would shift the lines
  // after it.
  std::string script;
  for (const auto &c : cases) script += std::string("select ") + c.sql + ";\n";
  // The script stands inside double quotes for the shell, so the SQL must not contain double
  // quotes, dollar signs, backquotes or backslashes. Passing it as an argument of printf '%s'
  // keeps its percent signs literal. Error text joins the output, so it appears among the lines
  // compared below.
  std::string command = "printf '%s' \"" + script + "\" | sqlite3 -batch 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  // The status is that of sqlite3, the last command in the pipe, so the test also fails where that
  // program is not installed.
  ASSERT_EQ(pclose(pipe), 0);
  // Must stop the test on a mismatch, because the loop below uses the line number as an index into
  // cases.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].sql);
    std::string ours = call(cases[i].function, cases[i].arguments);
    // SQLite prints text without quotes, so the ones added by describe() are removed before the
    // comparison.
    if (ours.size() >= 2 && ours.front() == '\'') ours = ours.substr(1, ours.size() - 2);
    std::string theirs = lines[i];
    // SQLite prints whole doubles with ".0".
    if (theirs.size() > 2 && theirs.compare(theirs.size() - 2, 2, ".0") == 0)
      theirs.resize(theirs.size() - 2);
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
