// tests/support/literals_test.cpp — literal values from SQL tokens: each constructor with tokens
// it takes and tokens it refuses, interval literals with their qualifiers, and literals that the
// SQL text printer writes and the constructors read back to the same value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zo_memsys.h"
#include "zo_sqltext.h"

// Case tables leave the fields a refused case does not need at zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The printer delivers its text in pieces, so each one is appended to the string passed as user.
int collect(const char *text, void *user) {
  *static_cast<std::string *>(user) += text;
  return 0;
}

std::string printed(const sql_value *v) {
  std::string text;
  sql92_print_expression(v, collect, &text);
  return text;
}

// The nodes and values a test builds come from this pool and stay valid until the fixture is
// destroyed, after the test body and its case tables are gone.
class Literals : public ::testing::Test {
 protected:
  ZoMemHandle *pool = zo_mem_alloc_handle(nullptr);
  ~Literals() override { zo_mem_release_handle(pool); }

  // A leading precision of 0 means that none was written, and two digits then apply: 100 days are
  // refused with field(3) and accepted with field(3, 3).
  zo_interval_field *field(int32_t code, int32_t leading = 0, int32_t precision = 0,
                           int32_t fraction = 0) {
    auto *f = static_cast<zo_interval_field *>(
        newNode(sizeof(zo_interval_field), ZO_NODE_INTERVAL_FIELD, pool));
    f->field = code;
    f->leading_precision = leading;
    // Only this field code gets a precision node. For the others the last two arguments have no
    // effect.
    if (code == ZO_IFIELD_SECOND_PRECISION) {
      f->precision = static_cast<zo_precision_scale *>(
          newNode(sizeof(zo_precision_scale), ZO_NODE_PRECISION_SCALE, pool));
      f->precision->precision = precision;
      f->precision->scale = fraction;
    }
    return f;
  }
  zo_interval_qualifier *qualifier(zo_interval_field *start, zo_interval_field *end = nullptr) {
    auto *q = static_cast<zo_interval_qualifier *>(
        newNode(sizeof(zo_interval_qualifier), ZO_NODE_INTERVAL_QUALIFIER, pool));
    // A range sets start and end, while a lone field goes into single; the two forms are never
    // filled in together.
    if (end) {
      q->start = start;
      q->end = end;
    } else {
      q->single = start;
    }
    return q;
  }
  // Builds the value that carries the seconds of an interval literal, where a decimal part such as
  // 30.25 is possible.
  sql_value *seconds(double s) {
    sql_value *v = NewValue(pool, 0);
    v->type = ZO_VALUE_DOUBLE;
    v->data.real = s;
    return v;
  }
};

TEST_F(Literals, CharacterBitAndBinaryStrings) {
  struct Text {
    const char *token;
    const char *value;
  } strings[] = {
      {"'abc'", "abc"},
      {"'", ""},
      {"''", ""},
      {"'50%'", "50%"},
      // The parser hands over a token whose doubled quotes it has already undone: a pair still
      // in the token stands for two quotes, and the token's own quotes are the outer ones.
      {"'O'Brien'", "O'Brien"},
      {"'O''Brien'", "O''Brien"},
      {"''''", "''"},
  };
  for (const Text &c : strings) {
    SCOPED_TRACE(c.token);
    sql_value *v = MakeLiteral(ZO_LITERAL_CHAR, c.token, pool);
    // Later checks read through the pointer, so a null must end the test here.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, ZO_VALUE_STRING);
    EXPECT_STREQ(v->data.chars, c.value);
    // The length counts the characters between the outer quotes, without the terminator.
    EXPECT_EQ(v->length, static_cast<int32_t>(std::strlen(c.value)));
  }
  // A literal past the inline room keeps its terminator inside its own room.
  std::string long_token = "'" + std::string(ZO_VALUE_INLINE_ROOM, 'z') + "'";
  sql_value *v = MakeLiteral(ZO_LITERAL_CHAR, long_token.c_str(), pool);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->data.chars), std::string(ZO_VALUE_INLINE_ROOM, 'z'));

  // The value -1 marks a token that must be refused. Exactly one digit, 0 or 1, has to stand
  // between two quotes, with the prefix in either case.
  struct Bit {
    const char *token;
    int value;
  } bits[] = {
      {"B'0'", 0}, {"B'1'", 1}, {"b'1'", 1}, {"B'2'", -1}, {"B'10'", -1}, {"B''", -1}, {"B'1", -1},
  };
  for (const Bit &c : bits) {
    SCOPED_TRACE(c.token);
    sql_value *b = MakeLiteral(ZO_LITERAL_BIT, c.token, pool);
    if (c.value < 0) {
      EXPECT_EQ(b, nullptr);
      continue;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, ZO_VALUE_BIT);
    EXPECT_EQ(b->data.integer, c.value);
  }

  // An odd number of digits is filled up at the front, so X'0A1' becomes the bytes 00 and A1.
  // Expected bytes with a zero in them need the explicit length, since a plain string constant
  // would end there.
  struct Binary {
    const char *token;
    std::string bytes;
    bool ok;
  } binaries[] = {
      {"X'0A1'", std::string("\x00\xA1", 2), true},
      {"X'FF'", "\xFF", true},
      {"x'aBcD'", "\xAB\xCD", true},
      {"0x0102", "\x01\x02", true},
      {"X''", "", true},
      {"X'0G'", "", false},
      {"X'12", "", false},
      {"Y'12'", "", false},
  };
  for (const Binary &c : binaries) {
    SCOPED_TRACE(c.token);
    sql_value *b = MakeLiteral(ZO_LITERAL_BINARY, c.token, pool);
    if (!c.ok) {
      EXPECT_EQ(b, nullptr);
      continue;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, ZO_VALUE_BINARY);
    // The next checks read length bytes, so a wrong length must stop the test before they run.
    ASSERT_EQ(b->length, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(b->data_length, b->length);
    // An empty binary literal is valid, but it has no bytes to build a string from.
    if (b->length) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data.bytes), b->length), c.bytes);
    }
  }
  EXPECT_EQ(MakeLiteral(ZO_LITERAL_CHAR, nullptr, pool), nullptr);
  // A kind that the constructor does not know is refused like a malformed token.
  EXPECT_EQ(MakeLiteral(99, "'x'", pool), nullptr);
  EXPECT_EQ(tohex('f'), 15);
  EXPECT_EQ(tohex('A'), 10);
  EXPECT_EQ(tohex('7'), 7);
  // A character that is no hex digit gives 0, the same as '0'. The result alone cannot show a bad
  // digit, so X'0G' has to be refused by a separate check.
  EXPECT_EQ(tohex('g'), 0);
}

TEST_F(Literals, DatesTimesAndTimestamps) {
  // The columns a, b and c hold year, month and day. A fraction is read as a decimal and scaled to
  // billionths, so ".5" becomes 500000000, and a tenth digit is refused. A time literal may carry
  // a fraction only if it is zero. Between date and time one or more blanks are required.
  struct Case {
    int32_t kind;
    const char *token;
    bool ok;
    int a, b, c, h, m, s;
    unsigned fraction;
  } cases[] = {
      {ZO_LITERAL_DATE, "{d '2001-02-03'}", true, 2001, 2, 3, 0, 0, 0, 0},
      {ZO_LITERAL_DATE, "DATE '1999-12-31'", true, 1999, 12, 31, 0, 0, 0, 0},
      {ZO_LITERAL_DATE, "{d '2001-02'}", false},
      {ZO_LITERAL_DATE, "{d '2001/02/03'}", false},
      {ZO_LITERAL_DATE, "{d 2001-02-03}", false},
      {ZO_LITERAL_DATE, "{d '99999-01-01'}", false},
      {ZO_LITERAL_TIME, "{t '10:20:30'}", true, 0, 0, 0, 10, 20, 30, 0},
      {ZO_LITERAL_TIME, "{t '10:20'}", false},
      {ZO_LITERAL_TIME, "{t '10:20:30.5'}", false},
      {ZO_LITERAL_TIME, "{t '10:20:30.000'}", true, 0, 0, 0, 10, 20, 30, 0},
      {ZO_LITERAL_TIMESTAMP, "{ts '2001-01-01 10:00:00'}", true, 2001, 1, 1, 10, 0, 0, 0},
      {ZO_LITERAL_TIMESTAMP, "{ts '2001-01-01   10:00:00.5'}", true, 2001, 1, 1, 10, 0, 0,
       500000000},
      {ZO_LITERAL_TIMESTAMP, "{ts '2001-01-01 10:00:00.123456789'}", true, 2001, 1, 1, 10, 0, 0,
       123456789},
      {ZO_LITERAL_TIMESTAMP, "{ts '2001-01-01 10:00:00.1234567891'}", false},
      {ZO_LITERAL_TIMESTAMP, "{ts '2001-01-0110:00:00'}", false},
      {ZO_LITERAL_TIMESTAMP, "{ts '2001-01-01'}", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.token);
    sql_value *v = MakeLiteral(c.kind, c.token, pool);
    if (!c.ok) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    // Only the members that belong to the kind are compared, because date, time and timestamp are
    // read from different members of data.
    if (c.kind == ZO_LITERAL_DATE) {
      EXPECT_EQ(v->type, ZO_VALUE_DATE);
      EXPECT_EQ(v->data.date.year, c.a);
      EXPECT_EQ(v->data.date.month, c.b);
      EXPECT_EQ(v->data.date.day, c.c);
    } else if (c.kind == ZO_LITERAL_TIME) {
      EXPECT_EQ(v->type, ZO_VALUE_TIME);
      EXPECT_EQ(v->data.time.hour, c.h);
      EXPECT_EQ(v->data.time.minute, c.m);
      EXPECT_EQ(v->data.time.second, c.s);
    } else {
      const TIMESTAMP_STRUCT &ts = v->data.timestamp;
      EXPECT_EQ(v->type, ZO_VALUE_TIMESTAMP);
      EXPECT_EQ(ts.year, c.a);
      EXPECT_EQ(ts.month, c.b);
      EXPECT_EQ(ts.day, c.c);
      EXPECT_EQ(ts.hour, c.h);
      EXPECT_EQ(ts.minute, c.m);
      EXPECT_EQ(ts.second, c.s);
      EXPECT_EQ(ts.fraction, c.fraction);
    }
  }
}

TEST_F(Literals, SpecialValuesNullAndParameterMarkers) {
  struct Special {
    int32_t kind;
    int32_t type;
  } specials[] = {
      {ZO_LITERAL_USER, ZO_VALUE_USER},
      {ZO_LITERAL_CURRENT_DATE, ZO_VALUE_CURRENT_DATE},
      {ZO_LITERAL_CURRENT_TIME, ZO_VALUE_CURRENT_TIME},
      {ZO_LITERAL_CURRENT_TIMESTAMP, ZO_VALUE_CURRENT_TIMESTAMP},
  };
  for (const Special &s : specials) {
    // These literals stand for values found out later, so they need no token and only the type is
    // set.
    sql_value *v = MakeLiteral(s.kind, nullptr, pool);
    ASSERT_NE(v, nullptr) << s.kind;
    EXPECT_EQ(v->type, s.type);
  }
  int precision = 3;
  // The token is not looked at when a precision is passed along.
  sql_value *stamp = MakeLiteralWithPrec(ZO_LITERAL_CURRENT_TIMESTAMP, "ignored", &precision, pool);
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->type, ZO_VALUE_CURRENT_TIMESTAMP);
  // The value stores the very pointer it was given instead of a copy, so the precision must live
  // as long as the value does.
  EXPECT_EQ(stamp->precision_node, &precision);
  sql_value *time = MakeLiteralWithPrec(ZO_LITERAL_CURRENT_TIME, nullptr, &precision, pool);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->type, ZO_VALUE_CURRENT_TIME);
  // Only the current time and timestamp are shown taking a precision; a date kind is refused.
  EXPECT_EQ(MakeLiteralWithPrec(ZO_LITERAL_DATE, nullptr, &precision, pool), nullptr);

  sql_value *null = MakeNull(pool);
  ASSERT_NE(null, nullptr);
  // The NULL literal has a value type of its own, so this check looks at the type and not at a
  // null flag.
  EXPECT_EQ(null->type, ZO_VALUE_NULL_LITERAL);
  zo_parameter_marker *marker = MakeDynamic(4, pool);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->tag, ZO_NODE_PARAMETER_MARKER);
  EXPECT_EQ(marker->number, 4);
}

TEST_F(Literals, Numbers) {
  // NONE marks digit texts that must be refused; the other three are the value types a number can
  // get.
  enum Kind { INT, DBL, EXACT, NONE };
  // The type follows the number of digits. Six whole digits still give an integer, seven give an
  // exact number, and forty are too many for that and become a double. With a fraction, 123.45 is
  // a double while 1234567.8 stays exact. A missing part is null, and at least one part must hold
  // digits.
  struct Case {
    const char *whole;
    const char *frac;
    Kind kind;
    double number;
    int precision, scale;
  } cases[] = {
      {"123", "45", DBL, 123.45},
      {"1234567", "8", EXACT, 1234567.8, 10, 1},
      {nullptr, "5", DBL, 0.5},
      {nullptr, "1234567", EXACT, 0.1234567, 10, 7},
      {"123456", nullptr, INT, 123456},
      {"1234567", nullptr, EXACT, 1234567, 7, 0},
      {"1234567890123456789012345678901234567890", nullptr, DBL, 1.2345678901234568e39},
      {"12a", nullptr, NONE},
      {nullptr, nullptr, NONE},
      {"", "", NONE},
      {"1", "-2", NONE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.whole ? c.whole : "-") + "." + (c.frac ? c.frac : "-"));
    sql_value *v = MakeNumeric(c.whole, c.frac, pool);
    if (c.kind == NONE) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.kind == INT   ? ZO_VALUE_INTEGER
                       : c.kind == DBL ? ZO_VALUE_DOUBLE
                                       : ZO_VALUE_NUMERIC);
    // Reading each value back as a double lets one check serve all three types, with a tolerance
    // for rounding.
    EXPECT_DOUBLE_EQ(get_double_from_value(v), c.number);
    if (c.kind == EXACT) {
      EXPECT_EQ(v->precision, c.precision);
      // The scale is kept both in the value and inside its numeric data, and the two must agree.
      EXPECT_EQ(v->scale, c.scale);
      EXPECT_EQ(v->data.numeric.scale, c.scale);
    }
  }
  sql_value *small = MakeInteger("123456", pool);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->type, ZO_VALUE_INTEGER);
  sql_value *large = MakeInteger("1234567", pool);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->type, ZO_VALUE_NUMERIC);
  // The whole text must be digits; even a trailing blank is refused.
  EXPECT_EQ(MakeInteger("12 ", pool), nullptr);

  sql_value *f = MakeFloat("1.5e3", pool);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type, ZO_VALUE_DOUBLE);
  EXPECT_EQ(f->data.real, 1500.0);
  // A number beyond the range of a double is refused instead of turning into infinity.
  EXPECT_EQ(MakeFloat("1e999", pool), nullptr);
  EXPECT_EQ(MakeFloat("1.5x", pool), nullptr);
  EXPECT_EQ(ConvertToInteger("123"), 123);
  EXPECT_EQ(ConvertToInteger("-9"), -9);
  // Too large a number is held at the 64-bit maximum and does not wrap round. Null text counts as
  // 0.
  EXPECT_EQ(ConvertToInteger("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(ConvertToInteger(nullptr), 0);
}

TEST_F(Literals, IntervalsWithTheirQualifiers) {
  // Refused rows cover each limit. Fields after the first must stay in range, so 24 hours fail
  // even beside 0 days. The leading field must fit its precision, seven decimals of a second are
  // too many, and seconds given to HOUR TO MINUTE have no place. A qualifier must run from a
  // larger field to a smaller one.
  struct Case {
    const char *name;
    zo_interval_qualifier *q;
    zo_interval_parts parts;
    int code;                // 0: refused
    SQLUINTEGER a, b, c, d;  // year/month or day, hour, minute, second
    SQLUINTEGER fraction;
  } cases[] = {
      {"'1-6' YEAR TO MONTH",
       qualifier(field(1), field(2)),
       {0, 0, 1, 6, nullptr, 2, 0, 1},
       SQL_IS_YEAR_TO_MONTH,
       1,
       6},
      {"'1-13' YEAR TO MONTH", qualifier(field(1), field(2)), {0, 0, 1, 13, nullptr, 2, 0, 1}, 0},
      {"'5 23' DAY TO HOUR",
       qualifier(field(3), field(4)),
       {0, 5, 23, 0, nullptr, 1, 1, 0},
       SQL_IS_DAY_TO_HOUR,
       5,
       23},
      {"'5 24' DAY TO HOUR", qualifier(field(3), field(4)), {0, 5, 24, 0, nullptr, 1, 1, 0}, 0},
      {"'0 24' DAY TO HOUR", qualifier(field(3), field(4)), {0, 0, 24, 0, nullptr, 1, 1, 0}, 0},
      {"'1 10:20:75' DAY TO SECOND",
       qualifier(field(3), field(6)),
       {0, 1, 10, 20, seconds(75), 2, 1, 0},
       0},
      {"'1 10:20:30.25' DAY TO SECOND",
       qualifier(field(3), field(6)),
       {0, 1, 10, 20, seconds(30.25), 2, 1, 0},
       SQL_IS_DAY_TO_SECOND,
       1,
       10,
       20,
       30,
       250000000},
      {"'100' DAY", qualifier(field(3)), {0, 0, 100, 0, nullptr, 1, 0, 0}, 0},
      {"'100' DAY(3)", qualifier(field(3, 3)), {0, 0, 100, 0, nullptr, 1, 0, 0}, SQL_IS_DAY, 100},
      {"'12.5' SECOND",
       qualifier(field(7)),
       {0, 0, 0, 0, seconds(12.5), 0, 0, 0},
       SQL_IS_SECOND,
       0,
       0,
       0,
       12,
       500000000},
      {"'123' SECOND", qualifier(field(7)), {0, 0, 123, 0, nullptr, 1, 0, 0}, 0},
      {"'123' SECOND(3)",
       qualifier(field(7, 0, 3)),
       {0, 0, 123, 0, nullptr, 1, 0, 0},
       SQL_IS_SECOND,
       0,
       0,
       0,
       123},
      {"'1.1234567' SECOND", qualifier(field(7)), {0, 0, 0, 0, seconds(1.1234567), 0, 0, 0}, 0},
      {"'10:61' HOUR TO MINUTE",
       qualifier(field(4), field(5)),
       {0, 0, 10, 61, nullptr, 2, 0, 0},
       0},
      {"'10:20:30' HOUR TO MINUTE",
       qualifier(field(4), field(5)),
       {0, 0, 10, 20, seconds(30), 2, 0, 0},
       0},
      {"'3:59' MINUTE TO SECOND",
       qualifier(field(5), field(6)),
       {0, 0, 3, 59, nullptr, 2, 0, 0},
       SQL_IS_MINUTE_TO_SECOND,
       0,
       0,
       3,
       59},
      {"'3:60' MINUTE TO SECOND",
       qualifier(field(5), field(6)),
       {0, 0, 3, 60, nullptr, 2, 0, 0},
       0},
      {"'1-2' DAY TO HOUR", qualifier(field(3), field(4)), {0, 0, 1, 2, nullptr, 2, 0, 1}, 0},
      {"MONTH TO YEAR", qualifier(field(2), field(1)), {0, 0, 1, 0, nullptr, 1, 0, 0}, 0},
      {"SECOND TO SECOND", qualifier(field(6), field(6)), {0, 0, 1, 0, nullptr, 1, 0, 0}, 0},
      {"'-1' DAY", qualifier(field(3)), {0, 0, -1, 0, nullptr, 1, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The sign is an argument of its own, so the accepted rows must all come out negative, while a
    // negative number inside the parts is refused.
    sql_value *v = MakeInterval('-', &c.parts, c.q, pool);
    if (c.code == 0) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    const SQL_INTERVAL_STRUCT &iv = v->data.interval;
    EXPECT_EQ(iv.interval_type, c.code);
    EXPECT_EQ(iv.interval_sign, SQL_TRUE);
    // The two families share storage in the interval, so the expected code decides which members
    // may be read. The same columns a and b mean year and month here, but day and hour below.
    if (c.code == SQL_IS_YEAR_TO_MONTH) {
      EXPECT_EQ(v->type, ZO_VALUE_YEAR_MONTH);
      EXPECT_EQ(iv.intval.year_month.year, c.a);
      EXPECT_EQ(iv.intval.year_month.month, c.b);
    } else {
      EXPECT_EQ(v->type, ZO_VALUE_DAY_TIME);
      EXPECT_EQ(iv.intval.day_second.day, c.a);
      EXPECT_EQ(iv.intval.day_second.hour, c.b);
      EXPECT_EQ(iv.intval.day_second.minute, c.c);
      EXPECT_EQ(iv.intval.day_second.second, c.d);
      EXPECT_EQ(iv.intval.day_second.fraction, c.fraction);
    }
  }
  // A qualifier without any parts makes no interval.
  EXPECT_EQ(MakeInterval('+', nullptr, qualifier(field(3)), pool), nullptr);

  struct Digits {
    uint32_t n;
    int digits;
  } lengths[] = {{0, 1}, {9, 1}, {10, 2}, {999, 3}, {1000, 4}, {4294967295u, 10}};
  // This counts decimal digits, and 0 still has one. The largest 32-bit number checks the upper
  // end with ten.
  for (const Digits &d : lengths) EXPECT_EQ(get_prec_len(d.n), d.digits) << d.n;
  struct Fraction {
    uint32_t f;
    int digits;
  } fractions[] = {{0, 0}, {500000000, 1}, {123456789, 9}, {120000, 5}, {1000000000, 10}};
  // Trailing zeros of the nine-digit fraction do not count, but leading ones do: 120000 is
  // .000120000, which needs five digits as .00012. A fraction of 0 needs none.
  for (const Fraction &f : fractions) EXPECT_EQ(get_sec_prec_len(f.f), f.digits) << f.f;
}

TEST_F(Literals, PrintedLiteralsReadBackToTheSameValue) {
  // What a parser does to a character literal of SQL text before handing it over: the doubled
  // quotes between the outer ones become single.
  auto parsed_token = [](std::string text) {
    // Text that does not begin with a quote is passed through unchanged.
    if (text.size() < 2 || text.front() != '\'') return text;
    std::string inner = text.substr(1, text.size() - 2), out = "'";
    for (size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      // The second quote of a pair is skipped, so 'it''s' becomes 'it's'. Pairs are taken from
      // left to right, and four quotes in a row become two.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out + "'";
  };
  struct Case {
    int32_t kind;
    const char *token;
  } tokens[] = {
      {ZO_LITERAL_CHAR, "'it's 100%'"},
      {ZO_LITERAL_CHAR, "'two '' quotes'"},
      {ZO_LITERAL_CHAR, "''"},
      {ZO_LITERAL_BIT, "B'1'"},
      {ZO_LITERAL_BIT, "B'0'"},
      {ZO_LITERAL_BINARY, "X'00A1FF'"},
      {ZO_LITERAL_DATE, "{d '2001-02-03'}"},
      {ZO_LITERAL_TIME, "{t '23:59:58'}"},
      {ZO_LITERAL_TIMESTAMP, "{ts '2001-02-03 04:05:06.000789'}"},
  };
  for (const Case &c : tokens) {
    SCOPED_TRACE(c.token);
    sql_value *first = MakeLiteral(c.kind, c.token, pool);
    ASSERT_NE(first, nullptr);
    std::string text = printed(first);
    // The printer ends some literals with a blank that belongs to no token.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Only character literals go through this step; the other kinds are read back just as they
    // were printed.
    if (c.kind == ZO_LITERAL_CHAR) text = parsed_token(text);
    sql_value *again = MakeLiteral(c.kind, text.c_str(), pool);
    ASSERT_NE(again, nullptr) << text;
    EXPECT_EQ(again->type, first->type);
    // The text may differ from the original token as long as type and value agree, so the values
    // are compared and not the strings.
    EXPECT_EQ(compare_values(first, again), 0) << text;
    if (c.kind == ZO_LITERAL_TIMESTAMP) {
      // The fraction is compared on its own, so a digit lost in printing shows here whatever
      // compare_values makes of it.
      EXPECT_EQ(again->data.timestamp.fraction, first->data.timestamp.fraction);
    }
  }

  // Numbers read back through the digit texts a parser would split at the point.
  struct Number {
    const char *whole;
    const char *frac;
  } numbers[] = {
      {"123", "45"}, {"98765432", "123"}, {"42", nullptr}, {"12345678901", nullptr}, {nullptr, "5"},
  };
  for (const Number &n : numbers) {
    sql_value *first = MakeNumeric(n.whole, n.frac, pool);
    ASSERT_NE(first, nullptr);
    std::string text = printed(first);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    SCOPED_TRACE(text);
    // Without a point the position is npos, so the first substr takes the whole text and the
    // fraction stays empty.
    size_t point = text.find('.');
    std::string whole = text.substr(0, point),
                frac = point == std::string::npos ? "" : text.substr(point + 1);
    // A number written without a whole part may print with a 0 before the point. That 0 is turned
    // back into null, so .5 is read again from the same parts. An empty fraction also becomes
    // null, because for MakeNumeric a missing part is null.
    sql_value *again = MakeNumeric(
        whole.empty() || whole == "0" ? (n.whole ? whole.c_str() : nullptr) : whole.c_str(),
        frac.empty() ? nullptr : frac.c_str(), pool);
    ASSERT_NE(again, nullptr);
    // Only the value has to survive the round trip; the type is not compared here.
    EXPECT_EQ(compare_values(first, again), 0);
  }
}

}  // namespace
