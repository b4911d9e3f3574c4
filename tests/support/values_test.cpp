// tests/support/values_test.cpp — value records: creation in a pool, sharing and copying,
// accessors, the SQL-type mapping, ordering, SQL text forms and the stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "evalenv_fixture.h"
#include "zo_longbuf.h"
#include "zo_memsys.h"
#include "zo_sqlvalue.h"

namespace {

// Builds tagged SQL values in a pool and checks how they are shared, converted, compared, printed
// and stored. The fixture's builders get a record from NewValue, then set the type tag together
// with the union member that belongs to it; the two must agree, because the tag tells how the data
// is read. Most records are left to the pool, which the destructor releases. The stored-form tests
// write a value to bytes, read it back and judge the copy by comparison and text. The last test
// works outside the fixture and checks that evaluation can go on after an error has unwound it.
class Values : public ::testing::Test {
 protected:
  // The test framework constructs a new fixture for each test, so no records pass from one test to
  // another.
  ZoMemHandle *pool = zo_mem_alloc_handle(nullptr);
  // This runs even when an ASSERT leaves a test early, so tests need not free what they built.
  ~Values() override { zo_mem_release_handle(pool); }

  // The record has no room for data of its own, so a string or binary value made here still needs
  // its pointer set. The check is an EXPECT because ASSERT may only be used in functions returning
  // void.
  sql_value *make(int32_t type) {
    sql_value *v = NewValue(pool, 0);
    EXPECT_NE(v, nullptr);
    v->type = type;
    return v;
  }
  sql_value *integer(int32_t i) {
    sql_value *v = make(ZO_VALUE_INTEGER);
    v->data.integer = i;
    return v;
  }
  sql_value *real(double d) {
    sql_value *v = make(ZO_VALUE_DOUBLE);
    v->data.real = d;
    return v;
  }
  // Splits the number into an unsigned low and a signed high half, going through unsigned types so
  // that the shift works on plain bits. 0x100000005 gives low 5 and high 1; -1 gives low
  // 0xFFFFFFFF and high -1.
  sql_value *big(int64_t b) {
    sql_value *v = make(ZO_VALUE_BIGINT);
    v->data.big.low = static_cast<uint32_t>(static_cast<uint64_t>(b));
    v->data.big.high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(b) >> 32));
    return v;
  }
  // The digits in the text fix the scale: "1.25" keeps two decimals, which later decides how a
  // double is stored into it.
  sql_value *numeric(const char *text) {
    sql_value *v = make(ZO_VALUE_NUMERIC);
    EXPECT_EQ(string_to_numeric(text, &v->data.numeric, 10, 0), 0);
    return v;
  }
  // Asks for the terminator's byte as well, so even "" gets inline room and a valid data.chars.
  // The length leaves the terminator out.
  sql_value *text(const char *chars) {
    size_t n = std::strlen(chars);
    sql_value *v = NewValue(pool, n + 1);
    v->type = ZO_VALUE_STRING;
    std::memcpy(v->data.chars, chars, n + 1);
    v->length = static_cast<int32_t>(n);
    return v;
  }
  // Binary data in a pool block of exactly its length, outside the record.
  sql_value *binary(std::vector<unsigned char> bytes) {
    sql_value *v = make(ZO_VALUE_BINARY);
    v->data.bytes = static_cast<unsigned char *>(zo_mem_alloc(pool, bytes.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(v->data.bytes, bytes.data(), bytes.size());
    v->length = v->data_length = static_cast<int32_t>(bytes.size());
    return v;
  }
  // Brace initialisation rejects narrowing from int, hence the casts. Nothing checks the ranges,
  // so odd dates such as the year -44 can be built.
  sql_value *date(int y, int m, int d) {
    sql_value *v = make(ZO_VALUE_DATE);
    v->data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                    static_cast<SQLUSMALLINT>(d)};
    return v;
  }
  sql_value *time_of_day(int h, int m, int s) {
    sql_value *v = make(ZO_VALUE_TIME);
    v->data.time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m),
                    static_cast<SQLUSMALLINT>(s)};
    return v;
  }
  // The fraction counts billionths of a second: 7 prints as .000000007 and 500000000 as .5.
  sql_value *timestamp(int y, int mo, int d, int h, int mi, int s, unsigned f = 0) {
    sql_value *v = make(ZO_VALUE_TIMESTAMP);
    v->data.timestamp = {static_cast<SQLSMALLINT>(y),
                         static_cast<SQLUSMALLINT>(mo),
                         static_cast<SQLUSMALLINT>(d),
                         static_cast<SQLUSMALLINT>(h),
                         static_cast<SQLUSMALLINT>(mi),
                         static_cast<SQLUSMALLINT>(s),
                         f};
    return v;
  }
  // Fields: year, month for year-month codes; day, hour, minute, second, fraction otherwise.
  sql_value *interval(int code, bool negative, std::vector<unsigned> fields, int lead = 2,
                      int frac = 6) {
    // This one choice sets both the value type and the union member filled below, so the two
    // cannot disagree.
    bool ym = code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH;
    sql_value *v = make(ym ? ZO_VALUE_YEAR_MONTH : ZO_VALUE_DAY_TIME);
    SQL_INTERVAL_STRUCT &iv = v->data.interval;
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    // The sign is kept apart from the fields, which hold magnitudes only.
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    // Padding to five lets callers name just the leading fields; the reads of fields[0] to
    // fields[4] depend on it.
    fields.resize(5, 0);
    if (ym) {
      iv.intval.year_month.year = fields[0];
      iv.intval.year_month.month = fields[1];
    } else {
      iv.intval.day_second = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    }
    // The defaults 2 and 6 are the precisions that an interval literal leaves unprinted.
    v->leading_precision = lead;
    v->fraction_precision = frac;
    return v;
  }
  // Only the flag makes the value NULL; the type tag stays, so NULLs of different types can be
  // compared.
  sql_value *null_of(int32_t type) {
    sql_value *v = make(type);
    v->null_flag = ZO_VALUE_NULL;
    return v;
  }
};

// The text is copied into the returned string before the local buffer goes away. A small capacity
// is used to test how text is cut.
std::string as_text(const sql_value *v, size_t capacity = 512) {
  std::vector<char> buffer(capacity + 1, '#');
  return value_as_text(v, buffer.data(), capacity);
}

// Small requests are raised to ZO_VALUE_INLINE_ROOM, so 1 and 127 bytes give equal blocks, while
// 128 and 5000 get exactly what they ask for. A request for 0 yields the bare record with
// inline_flag 0.
TEST_F(Values, NewValueSizesComeFromTheRecord) {
  struct Case {
    size_t data;
    size_t block;
    int inline_flag;
  } cases[] = {
      {0, sizeof(sql_value), 0},
      {1, sizeof(sql_value) + ZO_VALUE_INLINE_ROOM, 1},
      {127, sizeof(sql_value) + ZO_VALUE_INLINE_ROOM, 1},
      {128, sizeof(sql_value) + 128, 1},
      {5000, sizeof(sql_value) + 5000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data);
    sql_value *v = NewValue(pool, c.data);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(zo_mem_length(v), c.block);
    EXPECT_EQ(v->node_tag, ZO_NODE_VALUE);
    EXPECT_EQ(v->owner, pool);
    EXPECT_EQ(v->reference_count, 0);
    EXPECT_EQ(v->inline_flag, c.inline_flag);
    if (c.data) {
      // Inline data begins directly behind the record, in the same block.
      EXPECT_EQ(v->data.bytes, reinterpret_cast<unsigned char *>(v + 1));
      std::memset(v->data.bytes, 'x', c.data);  // the whole room is the record's
    }
  }
  // Adding the record size to this request would wrap around to a small number, so it must be
  // refused instead of yielding a block that is too short.
  EXPECT_EQ(NewValue(pool, SIZE_MAX - 8), nullptr);
}

// A count of 0 means one holder, so a record shared twice needs three releases. Here the count
// goes 0, 1, 2, then back to 1 and 0, and the third release frees it.
TEST_F(Values, SharingCountsHoldersAndCopyingIsIndependent) {
  sql_value *s = text("it's");
  sql_value *shared = duplicate_value_ex(pool, s);
  EXPECT_EQ(shared, s);
  EXPECT_EQ(s->reference_count, 1);
  sql_value *again = duplicate_value_ex(pool, s);
  EXPECT_EQ(again, s);
  EXPECT_EQ(s->reference_count, 2);
  release_value(pool, s);
  EXPECT_EQ(s->reference_count, 1);
  EXPECT_STREQ(get_string_from_value(s), "it's");

  ZoMemHandle *other = zo_mem_alloc_handle(nullptr);
  // A record is shared only within its own pool. For another pool it is copied, since the two
  // pools can be released at different times.
  sql_value *copy = duplicate_value_ex(other, s);
  ASSERT_NE(copy, s);
  EXPECT_EQ(copy->owner, other);
  EXPECT_EQ(copy->reference_count, 0);
  EXPECT_EQ(copy->inline_flag, 1);
  EXPECT_NE(copy->data.chars, s->data.chars);
  EXPECT_STREQ(copy->data.chars, "it's");
  release_value(pool, s);
  release_value(pool, s);  // the last hold frees the record
  EXPECT_STREQ(copy->data.chars, "it's");
  release_value(other, copy);
  zo_mem_release_handle(other);

  sql_value *flagged = integer(4);
  // This flag forces a real copy even within the same pool, and the copy does not inherit it.
  flagged->copy_flag = 1;
  sql_value *copied = duplicate_value_ex(pool, flagged);
  EXPECT_NE(copied, flagged);
  EXPECT_EQ(copied->copy_flag, 0);
  EXPECT_EQ(copied->data.integer, 4);

  // A binary buffer is copied within its length (the source block holds exactly 2 bytes).
  sql_value *b = binary({0x0A, 0x05});
  sql_value *bc = duplicate_value(pool, b);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->length, 2);
  EXPECT_EQ(0, std::memcmp(bc->data.bytes, "\x0A\x05", 2));
  EXPECT_EQ(compare_values(b, bc), 0);
  release_value(pool, b);  // frees the out-of-line bytes too
  // Reading after the source is gone shows that the copy owns its bytes.
  EXPECT_EQ(bc->data.bytes[1], 0x05);

  // Duplicating a null pointer gives a NULL value, so the caller still gets a record.
  sql_value *none = duplicate_value(pool, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->null_flag, ZO_VALUE_NULL);
}

TEST_F(Values, LongValuesCopyTheirBuffer) {
  ZoLongBuffer *buffer = allocate_long_buffer(pool, 0, 0, nullptr, SQL_LONGVARCHAR);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(append_to_long_buffer(buffer, "hello", 5), 0);
  sql_value *v = make(ZO_VALUE_LONG_CHAR);
  v->long_buffer = buffer;
  sql_value *copy = duplicate_value(pool, v);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->long_buffer, nullptr);
  EXPECT_NE(copy->long_buffer, v->long_buffer);
  // The original goes first, so the text read below can only come from the copy's own buffer.
  release_value(pool, v);
  char out[16] = {};
  int64_t length = 0;
  // The read position must be at the start before extraction, whatever position the copy was left
  // with.
  ASSERT_EQ(rewind_long_buffer(copy->long_buffer), 0);
  EXPECT_EQ(extract_from_long_buffer(copy->long_buffer, out, sizeof out, &length, 0), 0);
  EXPECT_STREQ(out, "hello");
  release_value(pool, copy);
}

// Fractions are cut toward zero, and text is read as far as it forms a number: "  -3.5e2" is -350
// as a double but -3 as an integer. A double too large for an int saturates, whereas a bigint
// keeps its low 32 bits, so 0x100000005 reads as 5. NULLs and dates read as zero, and types other
// than strings give an empty string.
TEST_F(Values, AccessorsReadEveryTypeAsAnother) {
  struct Case {
    sql_value *v;
    int32_t i;
    double d;
    int64_t b;
    const char *s;
  } cases[] = {
      {integer(-7), -7, -7.0, -7, ""},
      {real(-2.7), -2, -2.7, -2, ""},
      {real(1e12), INT32_MAX, 1e12, 1000000000000LL, ""},
      {real(std::nan("")), 0, std::nan(""), 0, ""},
      {text("12abc"), 12, 12.0, 12, "12abc"},
      {text("  -3.5e2"), -3, -350.0, -3, "  -3.5e2"},
      {numeric("-123.45"), -123, -123.45, -123, ""},
      {big(0x100000005LL), 5, 4294967301.0, 0x100000005LL, ""},
      {null_of(ZO_VALUE_INTEGER), 0, 0.0, 0, ""},
      {null_of(ZO_VALUE_STRING), 0, 0.0, 0, ""},
      {date(2020, 1, 2), 0, 0.0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(as_text(c.v));
    EXPECT_EQ(get_int_from_value(c.v), c.i);
    // NaN is unequal to itself, so it needs its own check.
    if (std::isnan(c.d)) EXPECT_TRUE(std::isnan(get_double_from_value(c.v)));
    else EXPECT_DOUBLE_EQ(get_double_from_value(c.v), c.d);
    // The halves are joined as unsigned numbers, because a negative high half should not be
    // shifted left.
    bigint b = get_bigint_from_value(c.v);
    EXPECT_EQ(
        static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(b.high)) << 32 | b.low),
        c.b);
    EXPECT_STREQ(get_string_from_value(c.v), c.s);
  }
}

TEST_F(Values, TruthValuesAndStores) {
  sql_value *v = text("x");
  // Storing a truth value turns the string record into an integer one.
  EXPECT_EQ(set_trivalue_in_value(v, ZO_TRUE), ZO_TRUE);
  EXPECT_EQ(v->type, ZO_VALUE_INTEGER);
  EXPECT_EQ(get_trivalue_from_value(v), ZO_TRUE);
  set_trivalue_in_value(v, ZO_UNKNOWN);
  // Unknown has no number of its own; it is held as NULL.
  EXPECT_EQ(v->null_flag, ZO_VALUE_NULL);
  EXPECT_EQ(get_trivalue_from_value(v), ZO_UNKNOWN);
  // This store must also clear the NULL flag left by the previous one, or the value would still
  // read as unknown. A number that is no truth value reads as false.
  set_trivalue_in_value(v, 7);
  EXPECT_EQ(get_trivalue_from_value(v), ZO_FALSE);

  struct Case {
    sql_value *v;
    double d;
    int rc;
    std::string text;
  } cases[] = {
      {integer(0), -2.9, 0, "-2"},
      {real(0), 0.125, 0, "0.125"},
      {big(0), 1e30, 0, "9223372036854775807"},
      {numeric("1.25"), 3.14159, 0, "3.14"},  // at the numeric's own scale
      {numeric("1.25"), 1e300, -2, "NULL"},
      {date(2001, 2, 3), 1.0, 0, "{d'2001-02-03'}"},
  };
  // The target keeps its type and the double is fitted to it: -2.9 becomes -2 in an integer, and
  // 1e30 stops at the largest bigint. A numeric that cannot hold the number returns -2 and becomes
  // NULL. A date is left unchanged, yet the call returns 0.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(set_value_to_double(c.v, c.d), c.rc);
    EXPECT_EQ(as_text(c.v), c.text);
  }

  sql_value *target = integer(1);
  sql_value *iv = interval(SQL_IS_DAY_TO_HOUR, false, {3, 4}, 5);
  // Type and precision come from the interval, while the record must keep its owner, which its
  // later release depends on.
  set_value_to_interval(target, iv);
  EXPECT_EQ(target->type, ZO_VALUE_DAY_TIME);
  EXPECT_EQ(target->leading_precision, 5);
  EXPECT_EQ(target->owner, pool);
  EXPECT_EQ(compare_values(target, iv), 0);
}

// Fields are folded into the last one the code names: one day, one hour and one minute give 1440 +
// 60 + 1 = 1501 minutes. Each interval here is negative and still gives a positive total, so a
// caller has to apply the sign itself. The 4000000000 days show that the total is wider than 32
// bits.
TEST_F(Values, IntervalsInTheirSmallestField) {
  struct Case {
    int code;
    std::vector<unsigned> fields;
    int64_t total, fraction;
  } cases[] = {
      {SQL_IS_YEAR, {3}, 3, 0},
      {SQL_IS_YEAR_TO_MONTH, {1, 2}, 14, 0},
      {SQL_IS_DAY_TO_HOUR, {2, 5}, 53, 0},
      {SQL_IS_DAY_TO_MINUTE, {1, 1, 1}, 1501, 0},
      {SQL_IS_DAY_TO_SECOND, {1, 0, 0, 5, 250}, 86405, 250},
      {SQL_IS_HOUR_TO_SECOND, {0, 1, 2, 3, 9}, 3723, 9},
      {SQL_IS_MINUTE_TO_SECOND, {0, 0, 2, 30, 1}, 150, 1},
      {SQL_IS_SECOND, {0, 0, 0, 90, 5}, 90, 5},
      {SQL_IS_HOUR_TO_MINUTE, {0, 2, 3}, 123, 0},
      {SQL_IS_DAY, {4000000000u}, 4000000000LL, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    // Starting at -1 proves that codes without seconds also set the fraction to 0.
    int64_t fraction = -1;
    EXPECT_EQ(get_long_from_interval(interval(c.code, true, c.fields), &fraction), c.total);
    EXPECT_EQ(fraction, c.fraction);
  }
}

// The expected tags are plain numbers, so renumbering the constants fails here. That matters
// because the tag is also written into the stored form. Codes without a mapping give -9999.
TEST_F(Values, SqlTypesMapToValueTypes) {
  struct Case {
    int32_t sql, value;
  } cases[] = {
      {SQL_VARCHAR, 3},
      {SQL_CHAR, 3},
      {SQL_BIGINT, 12},
      {SQL_INTERVAL_YEAR_TO_MONTH, 13},
      {SQL_INTERVAL_DAY_TO_HOUR, 14},
      {SQL_INTERVAL_DAY, 14},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 14},
      {SQL_INTERVAL_YEAR, 13},
      {SQL_INTERVAL_MONTH, 13},
      {SQL_DECIMAL, 10},
      {SQL_BIT, 1},
      {SQL_TINYINT, 1},
      {SQL_REAL, 2},
      {SQL_DATE, 7},
      {SQL_TYPE_TIME, 8},
      {SQL_TIMESTAMP, 9},
      {SQL_VARBINARY, 5},
      {SQL_LONGVARCHAR, 29},
      {SQL_LONGVARBINARY, 30},
      {114, -9999},
      {0, -9999},
      {-8, -9999},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(sql_to_value_type(c.sql), c.value);
  }
  // The buffer length is the size in the caller's C type and the other is the stored size. They
  // part where a small type is stored in a wider one: SMALLINT takes 2 against 4, BIT 1 against 4
  // and REAL 4 against 8. Long types give 0 for both, whatever length is passed.
  struct Size {
    int32_t type, length, buffer, dm;
  } sizes[] = {
      {SQL_VARCHAR, 40, 40, 40},
      {SQL_NUMERIC, 0, 19, 19},
      {SQL_INTEGER, 0, 4, 4},
      {SQL_SMALLINT, 0, 2, 4},
      {SQL_BIGINT, 0, 8, 8},
      {SQL_TYPE_DATE, 0, 6, 6},
      {SQL_TYPE_TIMESTAMP, 0, 16, 16},
      {SQL_INTERVAL_DAY_TO_SECOND, 0, 28, 28},
      {SQL_BIT, 0, 1, 4},
      {SQL_LONGVARCHAR, 9, 0, 0},
      {SQL_REAL, 0, 4, 8},
  };
  for (const Size &c : sizes) {
    SCOPED_TRACE(c.type);
    // The two functions take type and length in opposite order, and as both are integers a swap
    // would still compile.
    EXPECT_EQ(get_buffer_length(c.length, c.type), c.buffer);
    EXPECT_EQ(get_dm_length(c.type, c.length), c.dm);
  }
}

// Shorter text is compared as if padded with blanks, so "ab" equals "ab " but ranks above
// "ab\x01", whose last byte is less than a blank. Binary is padded with zero bytes in the same
// way. NULLs rank lowest and equal each other whatever their type, NaN ranks above every other
// number, and a date equals a timestamp at its midnight.
TEST_F(Values, ComparisonsOrderValuesOneWay) {
  struct Case {
    sql_value *a, *b;
    int sign;
  } cases[] = {
      {null_of(ZO_VALUE_INTEGER), integer(5), -1},
      {null_of(ZO_VALUE_STRING), null_of(ZO_VALUE_DATE), 0},
      {integer(2147483647), integer(-1), 1},
      {big(1), big(1 + (int64_t{1} << 32)), -1},
      {text("ab"), text("ab "), 0},
      {text("ab"), text("abc"), -1},
      {text("ab\x01"), text("ab"), -1},
      // Families rank before values: numbers, strings, binary, dates and times, intervals.
      {integer(9), text("10"), -1},
      {integer(90), text("10"), -1},
      {text("9.5"), numeric("9.50"), 1},
      {binary({0x41}), text("A"), 1},
      {binary({0}), date(1, 1, 1), -1},
      {interval(SQL_IS_SECOND, true, {0, 0, 0, 1}), timestamp(9999, 12, 31, 23, 59, 59), 1},
      {numeric("1.5"), real(1.54), -1},
      {numeric("12.5"), numeric("12.50"), 0},
      {numeric("-0.001"), integer(0), -1},
      {big(1 << 30), real(1073741824.0), 0},
      // A double against an exact number is compared exactly, not through a rounding.
      {real(9007199254740992.0), big(9007199254740993), -1},
      {real(9007199254740992.0), big(9007199254740992), 0},
      {numeric("0.1"), real(0.1), -1},
      {numeric("0.5"), real(0.5), 0},
      {numeric("-0.5"), real(-0.25), -1},
      {real(-2.5), integer(-3), 1},
      {real(-2.5), integer(-2), -1},
      {real(1e300), numeric("99999999999999999999999999999999999999"), 1},
      {real(std::nan("")), real(HUGE_VAL), 1},
      {real(std::nan("")), big(INT64_MAX), 1},
      {real(std::nan("")), real(std::nan("")), 0},
      {real(-HUGE_VAL), big(INT64_MIN), -1},
      {binary({1, 2}), binary({1, 2, 0, 0}), 0},
      {binary({1, 2}), binary({1, 2, 0, 1}), -1},
      {date(2020, 1, 2), date(2020, 1, 10), -1},
      {date(2020, 1, 2), timestamp(2020, 1, 2, 0, 0, 0), 0},
      {timestamp(2020, 1, 2, 3, 4, 5, 6), timestamp(2020, 1, 2, 3, 4, 5, 7), -1},
      {time_of_day(1, 2, 3), time_of_day(1, 2, 4), -1},
      {text("2020-01-02"), date(2020, 1, 2), -1},
      {text("2020-01-03"), date(2020, 1, 2), -1},
      {time_of_day(0, 0, 0), timestamp(9999, 1, 1, 0, 0, 0), 1},
      {interval(SQL_IS_DAY, false, {1}), interval(SQL_IS_HOUR, false, {0, 2}), 1},
      {interval(SQL_IS_SECOND, true, {0, 0, 0, 1, 500000000}),
       interval(SQL_IS_SECOND, true, {0, 0, 0, 1, 200000000}), -1},
      {interval(SQL_IS_SECOND, true, {0, 0, 0, 0, 500000000}), interval(SQL_IS_SECOND, false, {}),
       -1},
      {interval(SQL_IS_YEAR, false, {1}), interval(SQL_IS_MONTH, false, {0, 13}), -1},
      // Values that carry none rank with NULL.
      {make(ZO_VALUE_EMPTY), integer(3), -1},
      {make(ZO_VALUE_NULL_LITERAL), null_of(ZO_VALUE_DATE), 0},
  };
  // Some pairs aim at one step each. Bigints 1 and 1 + 2^32 share their low half, so the high half
  // must decide. Numeric 0.1 is below double 0.1, whose nearest binary value lies slightly above a
  // tenth. Minus half a second has zero whole seconds, so its sign must still count.
  for (const Case &c : cases) {
    SCOPED_TRACE(as_text(c.a) + " vs " + as_text(c.b));
    int ab = compare_values(c.a, c.b), ba = compare_values(c.b, c.a);
    // Only the sign is checked; the size of a non-zero result carries no meaning.
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign);
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign);
  }
}

TEST_F(Values, ComparisonIsATotalOrderAcrossAllKinds) {
  std::vector<sql_value *> all = {
      integer(9),
      integer(-3),
      text("10"),
      text("abc"),
      text("2020-01-02"),
      real(9.5),
      numeric("9.25"),
      big(10),
      binary({0x41}),
      date(2020, 1, 2),
      time_of_day(1, 2, 3),
      timestamp(2020, 1, 2, 3, 4, 5),
      interval(SQL_IS_DAY, false, {2}),
      interval(SQL_IS_YEAR, false, {1}),
      null_of(ZO_VALUE_INTEGER),
      make(ZO_VALUE_NULL_LITERAL),
      make(ZO_VALUE_EMPTY),
      text("9"),
      text("9 "),
      real(10.0),
      numeric("10.000"),
      real(std::nan("")),
      big(9007199254740993),
      real(9007199254740992.0),
      numeric("9007199254740992.5"),
      timestamp(2020, 1, 2, 0, 0, 0),
      binary({0x41, 0}),
  };
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (sql_value *a : all)
    for (sql_value *b : all) {
      int ab = sign(compare_values(a, b));
      {
        // The inner braces end this trace before the next loop, whose failures carry a trace with
        // all three values.
        SCOPED_TRACE(as_text(a) + " vs " + as_text(b));
        EXPECT_EQ(ab, -sign(compare_values(b, a)));
      }
      // 27 records make 19683 triples, so each value added to the list makes this loop noticeably
      // longer.
      for (sql_value *c : all) {
        int bc = sign(compare_values(b, c)), ac = sign(compare_values(a, c));
        // a <= b <= c gives a <= c, strictly when either step is strict; a = b = c gives a = c.
        if (ab <= 0 && bc <= 0) {
          SCOPED_TRACE(as_text(a) + " <= " + as_text(b) + " <= " + as_text(c));
          // Both signs are zero or negative here, so their sum is 0 only when both steps are ties.
          EXPECT_EQ(ac, ab + bc == 0 ? 0 : -1);
        }
      }
    }
}

// Doubles print with as few digits as read back to the same number, and very large or small ones
// switch to an exponent: 0.001 stays plain while 0.0001 becomes 1e-04. Quotes inside a string are
// doubled, and trailing zeros of a fraction are dropped. The NULL literal keeps a blank on either
// side, unlike a NULL value.
TEST_F(Values, TextForms) {
  sql_value *quoted = text("it's");
  struct Case {
    sql_value *v;
    const char *text;
  } cases[] = {
      {integer(-42), "-42"},
      {real(2.5), "2.5"},
      {real(2.0), "2"},
      {real(1.5e-10), "1.5e-10"},
      {real(0.1), "0.1"},
      {real(100.0), "100"},
      {real(180.0), "180"},
      {real(-250.0), "-250"},
      {real(1e300), "1e+300"},
      {real(123456789012345680.0), "123456789012345680"},
      {real(1e22), "1e+22"},
      {real(0.001), "0.001"},
      {real(0.0001), "1e-04"},
      {real(-0.0), "-0"},
      {quoted, "'it''s'"},
      {binary({0x0A, 0x05}), "X'0A05'"},
      {binary({0xA5}), "X'A5'"},
      {date(2001, 2, 3), "{d'2001-02-03'}"},
      {time_of_day(4, 5, 6), "{t'04:05:06'}"},
      {timestamp(2001, 2, 3, 4, 5, 6, 7), "{ts'2001-02-03 04:05:06.000000007'}"},
      {timestamp(2001, 2, 3, 4, 5, 6, 500000000), "{ts'2001-02-03 04:05:06.5'}"},
      {timestamp(2001, 2, 3, 4, 5, 6, 0), "{ts'2001-02-03 04:05:06'}"},
      {numeric("-0.005"), "-0.005"},
      {big(INT64_MIN), "-9223372036854775808"},
      {make(ZO_VALUE_NULL_LITERAL), " NULL "},
      {interval(SQL_IS_YEAR_TO_MONTH, false, {1, 2}), "{INTERVAL '1-02' YEAR TO MONTH}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(as_text(c.v), c.text);
  }
  // A NULL needs no buffer, so callers must use the returned pointer and not assume the text is in
  // their buffer.
  EXPECT_STREQ(value_as_text(null_of(ZO_VALUE_STRING), nullptr, 0), "NULL");
  // Cut to the room, always terminated.
  EXPECT_EQ(as_text(quoted, 4), "'it");
  // Room for 5 means four characters and the terminator, so the second byte and the closing quote
  // are lost.
  EXPECT_EQ(as_text(binary({1, 2, 3}), 5), "X'01");
  EXPECT_EQ(as_text(big(-1234567), 4), "-12");

  // The fixed seed repeats the same numbers on each run. Random bit patterns reach the whole
  // exponent range, which evenly spread random values would hardly do.
  std::mt19937_64 rng(9);
  for (int i = 0; i < 2000; i++) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Infinities and NaN are left out; NaN would fail the equality below even if it were read
    // back.
    if (!std::isfinite(d)) continue;
    sql_value *v = real(d);
    std::string t = as_text(v);
    ASSERT_EQ(std::strtod(t.c_str(), nullptr), d) << t;
    // Releasing inside the loop keeps the pool from growing by a record per round.
    release_value(pool, v);
  }
}

// With flag 1 a timestamp shrinks to the part that is set: a zero time gives the date frame, a
// zero date the time frame, and both zero give NULL. A true midnight therefore prints as a date
// alone. Empty binary prints as '' without the 0x prefix.
TEST_F(Values, FramedTextForms) {
  auto framed = [](const sql_value *v, int flag) {
    char buffer[128];
    return std::string(value_as_text_ex(v, buffer, sizeof buffer, "<d", "d>", "<t", "t>", "<ts",
                                        "ts>", "0x", "", flag));
  };
  struct Case {
    sql_value *v;
    int flag;
    const char *text;
  } cases[] = {
      {date(2001, 2, 3), 0, "<d2001-02-03d>"},
      {time_of_day(4, 5, 6), 0, "<t04:05:06t>"},
      {timestamp(2001, 2, 3, 4, 5, 6), 0, "<ts2001-02-03 04:05:06ts>"},
      {timestamp(0, 0, 0, 0, 0, 0), 1, "NULL"},
      {timestamp(2001, 2, 3, 0, 0, 0), 1, "<d2001-02-03d>"},
      {timestamp(0, 0, 0, 4, 5, 6), 1, "<t04:05:06t>"},
      {timestamp(0, 0, 0, 0, 0, 0), 0, "<ts0000-00-00 00:00:00ts>"},
      {binary({0xDE, 0x01}), 0, "0xDE01"},
      {binary({}), 0, "''"},
      {null_of(ZO_VALUE_DATE), 0, "NULL"},
      {integer(5), 0, "5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(framed(c.v, c.flag), c.text);
  }
}

// The leading field is printed as it is and later ones get two digits, as in '3 04'. The minus
// sign stands before the quotes in the full literal and directly before the digits in the bare
// form. A changed precision is shown, and SECOND alone shows both, as (3,6). The fraction is not
// cut to its precision: 250000 billionths print as .00025 even at precision 3.
TEST_F(Values, IntervalLiterals) {
  auto with = [](const sql_value *v, int keyword) {
    char buffer[128];
    return std::string(interval_as_text(v, buffer, sizeof buffer, keyword));
  };
  struct Case {
    sql_value *v;
    const char *keyword, *bare;
  } cases[] = {
      {interval(SQL_IS_YEAR_TO_MONTH, false, {1, 2}), "INTERVAL '1-02' YEAR TO MONTH", "1-02"},
      {interval(SQL_IS_DAY_TO_HOUR, false, {3, 4}), "INTERVAL '3 04' DAY TO HOUR", "3 04"},
      {interval(SQL_IS_SECOND, true, {0, 0, 0, 90}, 3), "INTERVAL -'90' SECOND(3,6)", "-90"},
      {interval(SQL_IS_SECOND, false, {0, 0, 0, 5, 500000000}), "INTERVAL '5.5' SECOND", "5.5"},
      {interval(SQL_IS_DAY_TO_SECOND, false, {100, 1, 2, 3, 250000}, 3, 3),
       "INTERVAL '100 01:02:03.00025' DAY(3) TO SECOND(3)", "100 01:02:03.00025"},
      {interval(SQL_IS_HOUR_TO_MINUTE, false, {0, 7, 5}), "INTERVAL '7:05' HOUR TO MINUTE", "7:05"},
      {interval(SQL_IS_MINUTE_TO_SECOND, false, {0, 0, 1, 2}, 0, 0),
       "INTERVAL '1:02' MINUTE TO SECOND", "1:02"},
      {interval(SQL_IS_MONTH, false, {0, 14}, 4), "INTERVAL '14' MONTH(4)", "14"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(with(c.v, 1), c.keyword);
    EXPECT_EQ(with(c.v, 0), c.bare);
  }
}

// The stored form is a 12-byte header followed by the data. The data length stands at offset 0 and
// the type tag at offset 8, so the total is 12 plus the length.
TEST_F(Values, StoredFormRoundTripsForEveryType) {
  sql_value *num = numeric("-12345678901234567890.125");
  std::vector<sql_value *> all = {
      integer(-5),
      real(-0.1),
      text("a 'quoted' text"),
      text(""),
      binary({0, 1, 0xFF}),
      date(-44, 3, 15),
      time_of_day(23, 59, 58),
      timestamp(2024, 2, 29, 12, 30, 45, 123456789),
      num,
      big(INT64_MIN + 1),
      interval(SQL_IS_YEAR_TO_MONTH, true, {7, 11}),
      interval(SQL_IS_DAY_TO_SECOND, false, {9, 8, 7, 6, 5}),
      make(ZO_VALUE_EMPTY),
      make(ZO_VALUE_NULL_LITERAL),
  };
  // No builder covers this type; its value sits in the integer member.
  sql_value *bit = make(ZO_VALUE_BIT);
  bit->data.integer = 1;
  all.push_back(bit);
  for (sql_value *v : all) {
    SCOPED_TRACE(as_text(v));
    unsigned char stored[256];
    int64_t n = value_to_dm_bounded(stored, sizeof stored, v);
    ASSERT_GE(n, 12);
    int32_t length, type;
    // The header fields are copied out, since a byte array need not be aligned for an int32_t.
    std::memcpy(&length, stored, 4);
    std::memcpy(&type, stored + 8, 4);
    EXPECT_EQ(type, v->type);
    EXPECT_EQ(n, 12 + length);
    // One byte too few is refused. The steps below read this buffer again, so the refused call
    // must not spoil what the first one wrote.
    EXPECT_EQ(value_to_dm_bounded(stored, static_cast<size_t>(n) - 1, v), -1)
        << "too small a buffer";
    // The unbounded form writes exactly the size the value announces, the same bytes.
    EXPECT_EQ(value_dm_size(v), n);
    unsigned char unbounded[256];
    ASSERT_EQ(value_to_dm(unbounded, v), n);
    EXPECT_EQ(std::memcmp(unbounded, stored, static_cast<size_t>(n)), 0);

    sql_value *back = make(v->type);  // no room of its own: a string gets it from the pool
    ASSERT_EQ(dm_to_value(stored, back), 0);
    EXPECT_EQ(get_length_from_dm(stored, back), length);
    EXPECT_EQ(compare_values(back, v), 0);
    // The text is checked too, because comparison alone treats an empty value and a NULL literal,
    // or "ab" and "ab ", as equal.
    EXPECT_EQ(as_text(back), as_text(v));
    EXPECT_EQ(compare_dm(stored, stored), 0);
    if (v->type == ZO_VALUE_BINARY) {
      EXPECT_EQ(back->data_length, v->data_length);
      // Three is the length of the only binary value in the list.
      EXPECT_EQ(0, std::memcmp(back->data.bytes, v->data.bytes, 3));
    }
    if (v->type == ZO_VALUE_TIMESTAMP) {
      EXPECT_EQ(back->data.timestamp.fraction, 123456789u);
    }
    if (v->type == ZO_VALUE_NUMERIC) {
      // Comparing bytes also catches a changed scale, which ordering would miss: 12.5 and 12.50
      // compare as equal.
      EXPECT_EQ(0, std::memcmp(&back->data.numeric, &v->data.numeric, sizeof v->data.numeric));
    }
  }

  // A NULL string stores only its header and makes any target NULL.
  unsigned char stored[64];
  ASSERT_EQ(value_to_dm_bounded(stored, sizeof stored, null_of(ZO_VALUE_STRING)), 12);
  int32_t length;
  std::memcpy(&length, stored, 4);
  // A length of -1 marks NULL, so here the total stays 12 and is not 12 plus the length.
  EXPECT_EQ(length, -1);
  sql_value *target = integer(3);
  // The target is an integer while the stored type is string: a NULL is accepted across types,
  // unlike the "abc" below.
  ASSERT_EQ(dm_to_value(stored, target), 0);
  EXPECT_EQ(target->null_flag, ZO_VALUE_NULL);
  EXPECT_EQ(get_length_from_dm(stored, target), 0);

  // A stored form is read only into a record of its type.
  ASSERT_GT(value_to_dm_bounded(stored, sizeof stored, text("abc")), 0);
  EXPECT_EQ(dm_to_value(stored, integer(1)), -1);
}

// The comparison works on the stored bytes alone and should agree with that of the records. 2^40
// against 7 needs the high half of the bigint, since its low half is 0. A NULL string ranks below
// an empty one, so the length -1 must not be taken for 0.
TEST_F(Values, StoredFormsCompareWithinTheirLength) {
  struct Case {
    sql_value *a, *b;
    int sign;
  } cases[] = {
      {text("ab"), text("abc"), -1},    {text("ab"), text("ab  "), 0},
      {integer(3), integer(-4), 1},     {numeric("1.50"), numeric("1.5"), 0},
      {binary({1}), binary({1, 0}), 0}, {null_of(ZO_VALUE_STRING), text(""), -1},
      {big(1LL << 40), integer(7), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(as_text(c.a) + " vs " + as_text(c.b));
    // Neither array is initialised, so reading past a stored length would pick up leftover bytes.
    unsigned char x[64], y[64];
    ASSERT_GT(value_to_dm_bounded(x, sizeof x, c.a), 0);
    ASSERT_GT(value_to_dm_bounded(y, sizeof y, c.b), 0);
    int ab = compare_dm(x, y), ba = compare_dm(y, x);
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign);
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign);
  }
}

TEST(ValuesRecovery, UnwindingLeavesThePoolToReleaseEverything) {
  EvalFixture f;
  sql_value *left = NewValue(f.pool, 0), *right = NewValue(f.pool, 0);
  sql_value *result = NewValue(f.pool, 0);
  left->type = ZO_VALUE_NUMERIC;
  ASSERT_EQ(string_to_numeric("7.5", &left->data.numeric, 5, 0), 0);
  // The divisor gets a type but no value; the error below relies on a new record starting at zero.
  right->type = ZO_VALUE_INTEGER;
  // Declared volatile so that its value can still be relied on if control leaves the lambda by a
  // non-local jump.
  volatile int reached_after = 0;
  bool unwound = unwinds(&f.env, [&] {
    numeric_operation(left, right, result, &f.env, ZO_OP_DIVIDE);
    reached_after = 1;
  });
  EXPECT_TRUE(unwound);
  // Still 0, so control left from inside the division and did not return to the lambda.
  EXPECT_EQ(reached_after, 0);
  EXPECT_EQ(f.env.status, -1);
  ASSERT_EQ(f.errors->record_count, 1);
  // An SQLSTATE has five characters, plus the terminator.
  char state[6], message[ZO_DIAG_MESSAGE_MAX];
  SQLINTEGER native = -1;
  SQLSMALLINT length = 0;
  ASSERT_EQ(GetDiagRec(f.errors, 1, state, &native, message, sizeof message, &length), SQL_SUCCESS);
  EXPECT_STREQ(state, "22012");
  EXPECT_NE(std::strstr(message, "Division by zero"), nullptr);
  EXPECT_EQ(f.last_origin(), "ISO 9075");
  // The evaluator goes on with the same context after the error.
  right->data.integer = 2;
  // The failed call left -1 here, so the status is reset before the context is used again.
  f.env.status = 0;
  EXPECT_FALSE(
      unwinds(&f.env, [&] { numeric_operation(left, right, result, &f.env, ZO_OP_DIVIDE); }));
  char text[32];
  // 7.5 / 2 is 3.75, kept to one decimal place and rounded up. The result record from the failed
  // division is used again.
  EXPECT_STREQ(value_as_text(result, text, sizeof text), "3.8");
}

}  // namespace
