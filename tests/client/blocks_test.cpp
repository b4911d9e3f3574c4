// tests/client/blocks_test.cpp — the client's decoders of column-info and row blocks, fed
// blocks laid out byte by byte as the server writes them: rows continued across calls, long
// values joined from their pieces, wide characters, and damaged blocks refused without a read
// past their end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../client/blocks.h"

namespace {

using namespace std::string_literals;
using zosql::ColumnDesc;
using zosql::Row;
using zosql::RowAssembler;
using Bytes = std::vector<uint8_t>;

void put_word(Bytes &b, uint32_t v) {
  uint8_t w[4];
  zo::put_le32(std::span<uint8_t, 4>(w), v);
  b.insert(b.end(), w, w + 4);
}
void put_text(Bytes &b, std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }
Bytes words(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) put_word(b, v);
  return b;
}

// A column-info entry: the six end offsets, then the items.
Bytes info_entry(const std::vector<std::string> &items) {
  Bytes b;
  uint32_t end = 0;
  for (const std::string &i : items) put_word(b, end += static_cast<uint32_t>(i.size()));
  for (const std::string &i : items) put_text(b, i);
  return b;
}

// One row entry: the end offsets given, then the value bytes.
Bytes row_entry(std::initializer_list<uint32_t> ends, std::string_view values) {
  Bytes b = words(ends);
  put_text(b, values);
  return b;
}

// A reply of tav_getNewBlock built from its entries; `closing` adds the final 0 word that a
// reply ending at a row boundary carries.
struct Reply {
  int16_t read_column = 0;
  Bytes positions, data, nulls;
};
Reply reply(int16_t read_column, const std::vector<Bytes> &entries, Bytes nulls) {
  Reply r;
  r.read_column = read_column;
  for (const Bytes &e : entries) {
    r.data.insert(r.data.end(), e.begin(), e.end());
    put_word(r.positions, static_cast<uint32_t>(r.data.size()));
  }
  if (read_column == 0) put_word(r.positions, 0);
  r.nulls = std::move(nulls);
  return r;
}

std::vector<ColumnDesc> columns_of(std::initializer_list<int32_t> types) {
  std::vector<ColumnDesc> out;
  for (int32_t t : types) {
    ColumnDesc d;
    d.sql_type = t;
    out.push_back(d);
  }
  return out;
}

bool feed(RowAssembler &a, const Reply &r, std::vector<Row> *rows, std::string *error) {
  return a.feed(r.read_column, r.positions, r.data, r.nulls, rows, error);
}

TEST(ColumnInfo, DecodesEntriesAndRefusesDamagedOnes) {
  Bytes data = info_entry({"ID", "ID", "10", "4", "0", "0"});
  Bytes second = info_entry({"name", "Name label", "-1", "93", "3", "1"});
  const size_t first_end = data.size();
  data.insert(data.end(), second.begin(), second.end());
  Bytes positions =
      words({static_cast<uint32_t>(first_end), static_cast<uint32_t>(data.size()), 0});

  std::vector<ColumnDesc> got;
  std::string error;
  ASSERT_TRUE(zosql::decode_column_block(positions, data, 2, &got, &error)) << error;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "ID");
  EXPECT_EQ(got[0].size, 10);
  EXPECT_EQ(got[0].sql_type, 4);
  EXPECT_EQ(got[0].nullable, 0);
  EXPECT_EQ(got[1].label, "Name label");
  EXPECT_EQ(got[1].size, -1);
  EXPECT_EQ(got[1].sql_type, 93);
  EXPECT_EQ(got[1].digits, 3);

  struct Case {
    const char *what;
    Bytes positions, data;
    size_t expected;
  } cases[] = {
      {"fewer positions than columns", words({static_cast<uint32_t>(first_end)}), data, 2},
      {"position past the block", words({static_cast<uint32_t>(data.size() + 1)}), data, 1},
      {"entry shorter than its table", words({10}), data, 1},
      {"item offset past the entry", words({30}),
       [] {
         Bytes b = words({2, 4, 6, 7, 8, 900});
         put_text(b, "IDID1040");
         return b;
       }(),
       1},
      {"offsets running backwards", words({32}),
       [] {
         Bytes b = words({2, 1, 6, 7, 8, 8});
         put_text(b, "IDID1040");
         return b;
       }(),
       1},
      {"size that is no number",
       words({static_cast<uint32_t>(info_entry({"a", "a", "1x", "4", "0", "0"}).size())}),
       info_entry({"a", "a", "1x", "4", "0", "0"}), 1},
      {"no columns at all", words({0}), data, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ColumnDesc> out;
    std::string why;
    EXPECT_FALSE(zosql::decode_column_block(c.positions, c.data, c.expected, &out, &why));
    EXPECT_FALSE(why.empty());
  }
}

// readColumn 0 alone ends the result: a block that stopped before the next row says "row
// complete" (one past the last column), and the next call, with that nextColumn, carries the
// following rows behind N + 1 zero flags.
TEST(RowBlocks, OnlyReadColumnZeroEndsTheResult) {
  for (bool empty_last : {false, true}) {
    SCOPED_TRACE(empty_last ? "the last reply is empty" : "the last reply carries a row");
    RowAssembler a(columns_of({12, 4}), 0);
    std::vector<Row> rows;
    std::string error;
    // "ab" and NULL, then "xyz" and 42; the block stops before the third row.
    Reply r = reply(3, {row_entry({2, 2}, "ab"), row_entry({3, 5}, "xyz42")}, {0, 1, 0, 0});
    ASSERT_TRUE(feed(a, r, &rows, &error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "ab");
    EXPECT_FALSE(rows[0][1].has_value());
    EXPECT_EQ(rows[1][0], "xyz");
    EXPECT_EQ(rows[1][1], "42");
    EXPECT_FALSE(a.done);
    EXPECT_EQ(a.next_column, 3);
    EXPECT_EQ(a.tail_column, 0);
    const Reply last =
        empty_last ? reply(0, {}, {0, 0, 0}) : reply(0, {row_entry({1, 1}, "z")}, {0, 0, 0, 0, 1});
    ASSERT_TRUE(feed(a, last, &rows, &error)) << error;
    EXPECT_TRUE(a.done);
    ASSERT_EQ(rows.size(), empty_last ? 2u : 3u);
    if (!empty_last) {
      EXPECT_EQ(rows[2][0], "z");
      EXPECT_FALSE(rows[2][1].has_value());
    }
  }
}

TEST(RowBlocks, LongValuesAreJoinedFromTheirPieces) {
  const std::string long_text(300, 'x');
  struct Case {
    const char *what;
    int32_t type;  // SQL type of column 1 (column 2 is an integer)
    int16_t unicode;
    std::string first;  // the 256 bytes of the first piece, terminator included
    std::string rest;   // what the continuation call brings
    uint32_t total;     // the value's length as the driver reported it
    std::string expected;
  } cases[] = {
      {"character value", 12, 0, std::string(255, 'x') + '\0', std::string(45, 'x'), 300,
       long_text},
      {"binary value keeps every byte", -3, 0, std::string(256, 'b'), std::string(10, 'b'), 266,
       std::string(266, 'b')},
      {"wide value read as wide characters", 12, 2,
       [] {
         std::string s;
         for (int i = 0; i < 127; i++) s += "y\0"s;
         return s + "\0\0"s;
       }(),
       "y\0z\0"s, 258, std::string(127, 'y') + "yz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RowAssembler a(columns_of({c.type, 4}), c.unicode);
    std::vector<Row> rows;
    std::string error;
    // The first call ends inside column 1: its end offset is the whole value's length.
    ASSERT_TRUE(feed(a, reply(1, {row_entry({c.total, 0}, c.first)}, {0}), &rows, &error)) << error;
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(a.next_column, 1);
    // The continuation: one zero flag per column before it, then the flags of this call.
    const uint32_t rest = static_cast<uint32_t>(c.rest.size());
    // With unicode flag 2 every text column travels as wide characters, the integer too.
    const std::string seven = c.unicode == 2 ? "7\0"s : "7"s;
    const uint32_t both = rest + static_cast<uint32_t>(seven.size());
    ASSERT_TRUE(
        feed(a, reply(0, {row_entry({rest, both}, c.rest + seven)}, {0, 0, 0}), &rows, &error))
        << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.expected);
    EXPECT_EQ(rows[0][1], "7");
  }
}

TEST(RowBlocks, ALongLastColumnAndAFullBlockContinueTheirRow) {
  // Column 2 of 2 is long: readColumn is one past the last column; the rest of the value comes
  // through the getter, piece by piece, before the next block call fetches the next row.
  RowAssembler a(columns_of({4, 12}), 0);
  std::vector<Row> rows;
  std::string error;
  const std::string piece = std::string(255, 'q') + '\0';
  ASSERT_TRUE(feed(a, reply(3, {row_entry({1, 1 + 400}, "1" + piece)}, {0, 0}), &rows, &error))
      << error;
  EXPECT_EQ(a.next_column, 3);
  EXPECT_EQ(a.tail_column, 2);
  EXPECT_EQ(a.tail_type(), zosql::C_CHAR);
  EXPECT_FALSE(feed(a, reply(0, {}, {0, 0, 0}), &rows, &error)) << "the rest must be read first";
  std::vector<std::pair<int16_t, std::string>> pieces = {{1, std::string(100, 'q')},
                                                         {0, std::string(45, 'q')}};
  size_t made = 0;
  auto getter = [&](int16_t type, int16_t column, std::string *out) {
    EXPECT_EQ(type, zosql::C_CHAR);
    EXPECT_EQ(column, 2);
    *out = pieces[made].second;
    return pieces[made++].first;
  };
  ASSERT_TRUE(zosql::read_tail(a, getter, &rows, &error)) << error;
  EXPECT_EQ(made, 2u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[0][1], std::string(400, 'q'));
  ASSERT_TRUE(feed(a, reply(0, {}, {0, 0, 0}), &rows, &error)) << error;
  EXPECT_TRUE(a.done);

  // A getter that fails, or brings nothing while more remains, is an error.
  for (int16_t bad : {-1, 1}) {
    RowAssembler t(columns_of({4, 12}), 0);
    rows.clear();
    ASSERT_TRUE(feed(t, reply(3, {row_entry({1, 1 + 400}, "1" + piece)}, {0, 0}), &rows, &error))
        << error;
    error.clear();
    EXPECT_FALSE(zosql::read_tail(
        t, [&](int16_t, int16_t, std::string *) { return bad; }, &rows, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(rows.empty());
  }

  // A block that filled up after a complete value: the value is whole, the continuation brings
  // no further bytes of it and repeats its null flag; a NULL stays NULL.
  RowAssembler b(columns_of({4, 12, 12}), 0);
  rows.clear();
  ASSERT_TRUE(feed(b, reply(2, {row_entry({1, 1, 0}, "5")}, {0, 1}), &rows, &error)) << error;
  ASSERT_TRUE(feed(b, reply(0, {row_entry({0, 0, 2}, "ok")}, {0, 0, 1, 0}), &rows, &error))
      << error;
  EXPECT_TRUE(b.done);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "5");
  EXPECT_FALSE(rows[0][1].has_value());
  EXPECT_EQ(rows[0][2], "ok");
}

TEST(RowBlocks, DamagedRepliesAreRefused) {
  const Bytes good_entry = row_entry({2, 2}, "ab");
  struct Case {
    const char *what;
    Reply r;
    bool continuing;  // a row is pending from an earlier reply
  } cases[] = {
      {"no start positions", Reply{0, {}, {}, {}}, false},
      {"positions not whole words", Reply{0, Bytes{1, 0, 0}, good_entry, {0, 1}}, false},
      {"closing word missing", Reply{0, words({10}), good_entry, {0, 1}}, false},
      {"entry past the block", Reply{0, words({11, 0}), good_entry, {0, 1}}, false},
      {"entry shorter than its table", Reply{0, words({6, 0}), good_entry, {0, 1}}, false},
      {"value offset past the entry", Reply{0, words({10, 0}), row_entry({2, 900}, "ab"), {0, 0}},
       false},
      {"offsets running backwards", Reply{0, words({10, 0}), row_entry({2, 1}, "ab"), {0, 0}},
       false},
      {"too few null flags", Reply{0, words({10, 0}), good_entry, {0}}, false},
      {"readColumn beyond the row", Reply{4, words({10}), good_entry, {0, 1}}, false},
      {"continuation of no row", Reply{0, words({10, 0}), good_entry, {0, 0, 1}}, true},
      {"partial reply without its row", Reply{1, Bytes{}, {}, {}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RowAssembler a(columns_of({12, 12}), 0);
    if (c.continuing) a.next_column = 1;  // as if a row had been cut, but none was begun
    std::vector<Row> rows;
    std::string error;
    EXPECT_FALSE(feed(a, c.r, &rows, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(rows.empty());
  }
}

TEST(WideText, Utf16BecomesUtf8) {
  struct Case {
    std::string utf16;
    std::string utf8;
  } cases[] = {
      {"A\0"s, "A"},
      {"\xe9\0"s, "\xc3\xa9"},                    // é
      {"\xac\x20"s, "\xe2\x82\xac"},              // €
      {"\x3d\xd8\x00\xde"s, "\xf0\x9f\x98\x80"},  // U+1F600, a surrogate pair
      {"\x3d\xd8"
       "A\0"s,
       "\xef\xbf\xbd"
       "A"},           // an unpaired high surrogate
      {"A\0B"s, "A"},  // an odd last byte is no character
  };
  for (const Case &c : cases) EXPECT_EQ(zosql::utf16le_to_utf8(c.utf16), c.utf8);
}

}  // namespace
