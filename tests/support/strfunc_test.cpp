// tests/support/strfunc_test.cpp — caller-buffer copies, appends, comparison, duplication and
// the re-entrant tokenizer.
//
// Buffers are canary-filled and one byte larger than the size passed in, so any write past
// the size shows up as a changed canary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zo_memsys.h"

namespace {

// Pins the results of the C string helpers through small tables of calls. One copy table runs
// through three copy functions, so the variants with a 16-bit length, a 32-bit length and 16-bit
// units must agree. Copies and appends return 1 when the text did not fit, yet still report the
// full length, so a caller can learn the room it needs. The tokenizer keeps its state in a cursor
// owned by the caller: the first call passes the text, later calls pass null.
constexpr char kCanary = '#';

// The result is only equal (0) or different (1): "abc" against "abcd" gives 1 in both directions,
// so it cannot serve for sorting. Null equals null but not the empty string.
TEST(Strings, CompareIgnoresCaseAndOrdersNothing) {
  struct Case {
    const char *a;
    const char *b;
    int result;
  } cases[] = {
      {"Abc", "aBC", 0},     {"abc", "abcd", 1}, {"abcd", "abc", 1}, {"", "", 0},
      {nullptr, nullptr, 0}, {nullptr, "", 1},   {"", nullptr, 1},   {"abc", "abd", 1},
      {"a[", "A{", 1},      // '[' and '{' are not each other's case
      {"\xc4", "\xe4", 1},  // only ASCII letters fold
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(none)") << " / " << (c.b ? c.b : "(none)"));
    EXPECT_EQ(string_compare(c.a, c.b), c.result);
  }
}

struct CopyCase {
  const char *text;
  int size;
  std::string stored;  // what the buffer holds afterwards; unchecked when size <= 0
  int full_length;
  int result;
};

// The terminator counts against the size: "hello" needs 6, and size 5 stores "hell" with result 1.
// An empty text still fails at size 0, because its terminator has no place. Null counts as an
// empty text.
const CopyCase kCopyCases[] = {
    {"hello", 3, "he", 5, 1}, {"hello", 6, "hello", 5, 0}, {"hello", 5, "hell", 5, 1},
    {"hello", 1, "", 5, 1},   {"hello", 0, "", 5, 1},      {"hello", -4, "", 5, 1},
    {"", 1, "", 0, 0},        {"", 0, "", 0, 1},           {nullptr, 4, "", 0, 0},
};

TEST(Strings, CopiesFollowTheBufferRules) {
  for (auto &c : kCopyCases) {
    SCOPED_TRACE(testing::Message() << (c.text ? c.text : "(none)") << " into " << c.size);
    // A negative size becomes 0 here; converted directly to size_t, -4 would ask the vectors for a
    // huge block.
    size_t room = c.size > 0 ? size_t(c.size) : 0;

    std::vector<char> narrow(room + 1, kCanary);
    // Starting at -1 shows that a length of 0 was really written.
    int16_t len16 = -1;
    EXPECT_EQ(copy_str_buffer(narrow.data(), c.size, &len16, c.text), c.result);
    EXPECT_EQ(len16, c.full_length);

    std::vector<char> narrow_l(room + 1, kCanary);
    int32_t len32 = -1;
    EXPECT_EQ(copy_str_bufferl(narrow_l.data(), c.size, &len32, c.text), c.result);
    EXPECT_EQ(len32, c.full_length);

    // The size counts 16-bit units, not bytes: "hello" must fit in size 6.
    std::vector<uint16_t> wide(room + 1, uint16_t(kCanary));
    int32_t wlen = -1;
    EXPECT_EQ(copy_nstr_bufferl(wide.data(), c.size, &wlen, c.text), c.result);
    EXPECT_EQ(wlen, c.full_length);

    EXPECT_EQ(narrow[room], kCanary);
    EXPECT_EQ(narrow_l[room], kCanary);
    EXPECT_EQ(wide[room], uint16_t(kCanary));
    // Nothing terminates a buffer without room, so the string checks below would read past it.
    if (room == 0) {
      EXPECT_EQ(narrow[0], kCanary) << "a buffer of size 0 is never written";
      continue;
    }
    EXPECT_EQ(std::string(narrow.data()), c.stored);
    EXPECT_EQ(std::string(narrow_l.data()), c.stored);
    std::string widened;
    for (size_t i = 0; wide[i]; i++) widened.push_back(char(wide[i]));
    EXPECT_EQ(widened, c.stored);
  }

  // A length query without any buffer, the way a diagnostics caller asks for it.
  int16_t len16 = 0;
  EXPECT_EQ(copy_str_buffer(nullptr, 0, &len16, "message"), 1);
  EXPECT_EQ(len16, 7);
  // A null buffer is not written even with a positive size, and the length pointer is optional.
  EXPECT_EQ(copy_str_buffer(nullptr, 10, nullptr, "message"), 1);
}

TEST(Strings, WideCopyWidensEveryByteWithoutSignExtension) {
  uint16_t wide[4];
  int32_t n = 0;
  EXPECT_EQ(copy_nstr_bufferl(wide, 4, &n, "a\xe9z"), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(wide[0], 'a');
  // Widened through a signed char, this byte would become 0xffe9.
  EXPECT_EQ(wide[1], 0xe9);
  EXPECT_EQ(wide[2], 'z');
  EXPECT_EQ(wide[3], 0);
}

TEST(Strings, LongTextsSaturateSixteenBitLengths) {
  std::string big(70000, 'x');
  char buffer[8];
  int16_t len16 = 0;
  EXPECT_EQ(copy_str_buffer(buffer, sizeof buffer, &len16, big.c_str()), 1);
  // The length is clamped, not cut to 16 bits, which would turn 70000 into 4464.
  EXPECT_EQ(len16, INT16_MAX);
  EXPECT_EQ(std::string(buffer), "xxxxxxx");

  int32_t len32 = 0;
  EXPECT_EQ(copy_str_bufferl(buffer, sizeof buffer, &len32, big.c_str()), 1);
  EXPECT_EQ(len32, 70000);

  // Appending keeps counting up to the bound and stays there.
  char cat[16] = "";
  int16_t so_far = 0;
  EXPECT_EQ(cat_str_buffer(cat, sizeof cat, &so_far, big.c_str()), 1);
  EXPECT_EQ(so_far, INT16_MAX);
  EXPECT_EQ(cat_str_buffer(cat, sizeof cat, &so_far, "more"), 1);
  EXPECT_EQ(so_far, INT16_MAX);
  // 32000 + 1000 exceeds 32767, so the sum must clamp instead of wrapping to a negative length.
  so_far = 32000;
  cat_str_buffer(cat, sizeof cat, &so_far, std::string(1000, 'y').c_str());
  EXPECT_EQ(so_far, INT16_MAX);
}

// The terminator in the buffer decides where the text goes, and the caller's count only feeds the
// reported length. "ab" in size 4 has room for one more character, giving "abc", while the length
// still becomes 2 + 2 = 4 with result 1.
TEST(Strings, AppendsAtTheEndOfTheTextAlreadyThere) {
  struct Case {
    const char *start;
    int size;
    const char *text;
    std::string stored;
    int16_t length_in;
    int16_t length_out;
    int result;
  } cases[] = {
      {"ab", 8, "cd", "abcd", 2, 4, 0},
      {"ab", 5, "cd", "abcd", 2, 4, 0},
      {"ab", 4, "cd", "abc", 2, 4, 1},
      {"", 3, "hello", "he", 0, 5, 1},
      {"abc", 4, "d", "abc", 3, 4, 1},
      {"ab", 8, nullptr, "ab", 2, 2, 0},
      // The length so far is the caller's count, not recomputed from the buffer.
      {"ab", 8, "cd", "abcd", 10, 12, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.start << " + " << (c.text ? c.text : "(none)") << " in " << c.size);
    std::vector<char> buffer(size_t(c.size) + 1, kCanary);
    // The terminator is copied too, since the append finds the end of the text by it.
    std::memcpy(buffer.data(), c.start, std::strlen(c.start) + 1);
    int16_t length = c.length_in;
    EXPECT_EQ(cat_str_buffer(buffer.data(), c.size, &length, c.text), c.result);
    EXPECT_EQ(std::string(buffer.data()), c.stored);
    EXPECT_EQ(length, c.length_out);
    EXPECT_EQ(buffer[size_t(c.size)], kCanary);
  }
}

TEST(Strings, AppendNeverWritesOutsideTheBuffer) {
  // A buffer without a terminator inside its size is full: it is terminated, never read or
  // written past its end.
  char full[5] = {'a', 'b', 'c', 'd', 'e'};
  int16_t length = 5;
  // The last byte inside the size becomes the terminator, which costs the 'd'; the length still
  // grows by 3.
  EXPECT_EQ(cat_str_buffer(full, 4, &length, "xyz"), 1);
  EXPECT_EQ(std::string(full), "abc");
  EXPECT_EQ(full[4], 'e');
  EXPECT_EQ(length, 8);

  // Size 0 or less: nothing is touched, the length still grows.
  char none[1] = {kCanary};
  for (int size : {0, -1}) {
    length = 1;
    EXPECT_EQ(cat_str_buffer(none, size, &length, "xyz"), 1);
    EXPECT_EQ(none[0], kCanary);
    EXPECT_EQ(length, 4);
  }
  EXPECT_EQ(cat_str_buffer(nullptr, 10, nullptr, "xyz"), 1);
}

TEST(Strings, DuplicateCopiesIntoThePool) {
  ZoMemHandle *pool = zo_mem_alloc_handle(nullptr);
  char source[] = "text";
  char *copy = string_duplicate(source, pool);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  source[0] = 'n';
  EXPECT_STREQ(copy, "text");
  // The block holds the four characters and the terminator.
  EXPECT_EQ(zo_mem_length(copy), 5u);
  // A null source yields an allocated empty string, not null.
  char *empty = string_duplicate(nullptr, pool);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  zo_mem_release_handle(pool);
}

// Collects the tokens from a writable copy, because the tokenizer takes a non-const text and the
// tables hold literals.
std::vector<std::string> tokens(const char *text, const char *delimiters) {
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  std::vector<std::string> out;
  char *cursor = nullptr;
  for (char *t = safe_strtok(copy.data(), delimiters, &cursor); t;
       t = safe_strtok(nullptr, delimiters, &cursor))
    out.push_back(t);
  EXPECT_EQ(safe_strtok(nullptr, delimiters, &cursor), nullptr) << "the end stays the end";
  return out;
}

// Runs of delimiters count as one and those at either end are skipped, so no token is empty. With
// no delimiters the whole text is one token.
TEST(Strings, TokenizerSplitsOnAnyDelimiter) {
  using V = std::vector<std::string>;
  struct Case {
    const char *text;
    const char *delimiters;
    V expected;
  } cases[] = {
      {" a  b ", " ", V{"a", "b"}},
      {"10.0.0.1 192.168.", " ", V{"10.0.0.1", "192.168."}},
      {"a,b;;c", ",;", V{"a", "b", "c"}},
      {"", " ", V{}},
      {"   ", " ", V{}},
      {"abc", " ", V{"abc"}},
      {"abc", "", V{"abc"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    EXPECT_EQ(tokens(c.text, c.delimiters), c.expected);
  }
}

// The two walks are interleaved, so a position held inside the tokenizer would be overwritten by
// the second text.
TEST(Strings, TokenizersDoNotShareState) {
  char first[] = "a b";
  char second[] = "x,y";
  char *c1 = nullptr, *c2 = nullptr;
  EXPECT_STREQ(safe_strtok(first, " ", &c1), "a");
  EXPECT_STREQ(safe_strtok(second, ",", &c2), "x");
  EXPECT_STREQ(safe_strtok(nullptr, " ", &c1), "b");
  EXPECT_STREQ(safe_strtok(nullptr, ",", &c2), "y");
  EXPECT_EQ(safe_strtok(nullptr, " ", &c1), nullptr);

  char *unset = nullptr;
  EXPECT_EQ(safe_strtok(nullptr, " ", &unset), nullptr) << "no text and no cursor";
  // Without a cursor there is nowhere to keep the position, so even a given text yields no token.
  EXPECT_EQ(safe_strtok(first, " ", nullptr), nullptr);
}

}  // namespace
