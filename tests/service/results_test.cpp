// tests/service/results_test.cpp — result description against real SQLite and PostgreSQL
// results: the column-info block decoded entry by entry, its splitting over calls and
// capacities, single columns, attributes, the full description and the column count.
#include "results_fixture.h"

namespace {

using rtest::BothBackends;
using rtest::OutBlock;
using rtest::Result;

// Reads a 32-bit word stored low byte first. The bytes go through uint8_t because a char of 0x80
// or more could be sign-extended and spoil the higher bits. The offset is not checked, so the
// caller must know that four bytes stand there.
uint32_t le32(const std::string &b, size_t at) {
  auto p = reinterpret_cast<const uint8_t *>(b.data()) + at;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of le32, used to spell out expected blocks: 33 becomes the bytes 21 00 00 00 in hex.
// The braces select the initializer-list constructor, so zero bytes stay part of the string.
std::string word_bytes(uint32_t v) {
  return std::string{char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24)};
}

// One decoded column entry, its members in the order in which the texts stand in the block.
// Numbers stay decimal text, as they travel, so tests compare them with strings such as "91".
struct Entry {
  std::string name, label, size, type, digits, nullable;
  bool operator==(const Entry &) const = default;
};

[[maybe_unused]] std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << e.name << "|" << e.label << "|" << e.size << "|" << e.type << "|" << e.digits << "|"
            << e.nullable;
}

// An entry is six 32-bit end offsets (24 bytes) followed by six texts without separators. Offsets
// count from the end of those 24 bytes, and each text starts where the one before it ends. With
// the ends 2, 4, 6, 7, 8, 9 the size is bytes 4 to 6 and the type is byte 6.
Entry decode_entry(const std::string &block, size_t begin) {
  std::string items[6];
  size_t from = 0;
  for (int i = 0; i < 6; i++) {
    size_t end = le32(block, begin + 4 * i);
    items[i] = block.substr(begin + 24 + from, end - from);
    from = end;
  }
  return Entry{items[0], items[1], items[2], items[3], items[4], items[5]};
}

// What one call returned, with both blocks already cut to the lengths the call reported.
struct InfoCall {
  int16_t rc;
  int16_t read_column;
  std::string positions, data;
};

// The length members of the out blocks work both ways: they carry the capacity into the call and
// the used length out of it, which is why text() is taken only afterwards.
InfoCall info(int32_t hStmt, int16_t next, int32_t sp = 2000, int32_t tb = 4000) {
  OutBlock p(sp), d(tb);
  // Zeroed, so read_column is 0 even when a refused call does not write it.
  InfoCall c{};
  c.rc =
      tav_getColumnInfoArray(hStmt, next, &c.read_column, &p.length, p.data(), &d.length, d.data());
  c.positions = p.text();
  c.data = d.text();
  return c;
}

// Every column's entry, as a client collects them: a block that ends early counts its entries
// in readColumn and the client goes on with nextColumn + readColumn; the block that reaches the
// last column reports the column count.
std::vector<Entry> describe_all(int32_t hStmt, int columns, int32_t sp, int32_t tb,
                                int *calls = nullptr) {
  std::vector<Entry> entries;
  int16_t next = 1;
  // The guard ends the loop should a wrong read_column keep next from reaching the end.
  for (int guard = 0; guard < 1000 && next <= columns; guard++) {
    InfoCall c = info(hStmt, next, sp, tb);
    if (calls) ++*calls;
    EXPECT_EQ(c.rc, 0);
    if (c.rc != 0) break;
    EXPECT_LE(c.data.size(), 4000u);
    // read_column has two meanings. With 300 columns and next 101, a value of 100 means that
    // columns 101 to 200 came and next becomes 201; the following call then answers 300, the
    // column count, and its block holds 300 - 201 + 1 = 100 entries.
    const bool last = c.read_column == columns;
    const int in_block = last ? columns - next + 1 : c.read_column;
    EXPECT_GT(in_block, 0);
    if (in_block <= 0) break;
    for (int i = 0; i < in_block; i++) {
      // Each position word is the end of an entry, so entry i begins at word i - 1 and the first
      // one at 0.
      size_t begin = i == 0 ? 0 : le32(c.positions, 4 * (i - 1));
      entries.push_back(decode_entry(c.data, begin));
    }
    // The last entry must end exactly where the data ends, leaving no stray bytes behind it.
    EXPECT_EQ(le32(c.positions, 4 * (in_block - 1)), c.data.size());
    // A block that ends early must leave at least one column over, and one zero word follows the
    // end positions of its entries.
    if (!last) {
      EXPECT_LT(next + in_block, columns + 1) << "an early end before the last column";
      EXPECT_EQ(c.positions.size(), 4u * (in_block + 1));
      EXPECT_EQ(le32(c.positions, 4 * in_block), 0u);
    }
    next = static_cast<int16_t>(next + in_block);
  }
  return entries;
}

class Description : public BothBackends {};

// The entry of a not-nullable integer column ID has the offsets 2, 4, 6, 7, 8, 9.
TEST_P(Description, EntryOfOneColumnHasItsExactBytes) {
  db->table("ident", "ID integer NOT NULL");
  Result r(*db, "SELECT ID FROM ident");
  InfoCall c = info(r.hStmt, 1);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.read_column, 1);
  // PostgreSQL folds an unquoted identifier to lower case, while SQLite keeps it as written.
  const std::string expected_name = GetParam().postgres ? "id" : "ID";
  // On SQLite the size is taken from the block itself, so there the comparison checks its place
  // and length but not its value.
  const std::string size = GetParam().postgres ? "10" : decode_entry(c.data, 0).size;
  // SQLite describes every result column as nullable; PostgreSQL knows the constraint.
  const std::string nullable = GetParam().postgres ? "0" : "1";
  // The "40" is two items: type 4 (SQL_INTEGER) and 0 decimal digits.
  const std::string items = expected_name + expected_name + size + "40" + nullable;
  std::string offsets;
  uint32_t ends[6] = {2,
                      4,
                      uint32_t(4 + size.size()),
                      uint32_t(5 + size.size()),
                      uint32_t(6 + size.size()),
                      uint32_t(7 + size.size())};
  for (uint32_t e : ends) offsets += word_bytes(e);
  EXPECT_EQ(c.data, offsets + items);
  // On PostgreSQL the entry takes 24 + 9 = 33 bytes. There is only this one word and no closing
  // zero, because the block reaches the last column.
  EXPECT_EQ(c.positions, word_bytes(static_cast<uint32_t>(c.data.size())));
}

// A wide result is described over several calls, each block within 4000 bytes, continuation
// blocks that end early included, and every column arrives with its name; tight capacities
// only make more calls.
TEST_P(Description, ManyColumnsAreDescribedOverSeveralCalls) {
  // The tightest pair leaves room for one entry per call: 8 bytes of positions are its end and the
  // closing zero. On PostgreSQL the longest entry, c1000 with size 10, needs 24 + 5 + 5 + 2 + 3 =
  // 39 of the 40 data bytes.
  struct Caps {
    int32_t sp, tb;
  } caps[] = {{4000, 4000}, {800, 4000}, {12, 4000}, {2000, 200}, {8, 40}};
  for (int width : {300, 1000}) {
    std::string select;
    for (int i = 1; i <= width; i++)
      select += (i > 1 ? ", " : "") + std::to_string(i) + " AS c" + std::to_string(i);
    for (auto &cap : caps) {
      SCOPED_TRACE(testing::Message() << width << " columns, " << cap.sp << "/" << cap.tb);
      Result r(*db, "SELECT " + select);
      int calls = 0;
      std::vector<Entry> entries = describe_all(r.hStmt, width, cap.sp, cap.tb, &calls);
      ASSERT_EQ(entries.size(), size_t(width));
      for (int i = 0; i < width; i++) {
        EXPECT_EQ(entries[size_t(i)].name, "c" + std::to_string(i + 1));
        EXPECT_EQ(entries[size_t(i)].label, "c" + std::to_string(i + 1));
      }
      // Holds for the largest capacities too: an entry takes at least 24 bytes of offsets and 4 of
      // name and label, so 4000 bytes hold at most 142 entries and 300 columns need three calls.
      EXPECT_GE(calls, 3);
    }
  }
  std::string columns, select;
  for (int i = 1; i <= 200; i++) {
    columns += (i > 1 ? ", c" : "c") + std::to_string(i) + " integer";
    select += (i > 1 ? ", c" : "c") + std::to_string(i);
  }
  db->table("wide", columns);
  // The first block of the full capacities: it ends early, its start positions one word
  // longer than its entries; the last block's positions cover every column.
  Result r(*db, "SELECT " + select + " FROM wide");
  InfoCall first = info(r.hStmt, 1);
  ASSERT_EQ(first.rc, 0);
  ASSERT_LT(first.read_column, 200);
  EXPECT_EQ(first.positions.size(), 4u * (first.read_column + 1));
  EXPECT_LE(first.data.size(), 4000u);
  // The lower bound catches a block that stops while it still has plenty of room.
  EXPECT_GT(first.data.size(), 4000u - 594u);
  int16_t next = static_cast<int16_t>(1 + first.read_column);
  InfoCall rest = info(r.hStmt, next);
  // Until the last block, read_column is the number of entries just received and moves next
  // forward; the value 200 marks the block that reaches the end.
  for (int guard = 0; rest.read_column != 200 && guard < 10; guard++) {
    next = static_cast<int16_t>(next + rest.read_column);
    rest = info(r.hStmt, next);
  }
  EXPECT_EQ(rest.read_column, 200);
  EXPECT_EQ(rest.positions.size(), 800u);
}

// Dates, times and timestamps travel with their ODBC 3 codes; sizes are cut to 16 bits.
TEST(DescriptionTypes, DateTimeCodesAndSixteenBitSizes) {
  // Runs on PostgreSQL alone, the second entry of BACKENDS, and so is a plain TEST outside the
  // parameterized suite.
  rtest::Backend db(rtest::BACKENDS[1]);
  Result r(db,
           "SELECT current_date, localtime, localtimestamp, CAST('x' AS varchar(70000)), "
           "CAST(1.5 AS numeric(12,3))");
  std::vector<Entry> entries = describe_all(r.hStmt, 5, 2000, 4000);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].type, "91");
  EXPECT_EQ(entries[1].type, "92");
  EXPECT_EQ(entries[2].type, "93");
  // 70000 - 65536 = 4464.
  EXPECT_EQ(entries[3].size, "4464");
  // The single-column call cuts the size to 16 bits the same way.
  OutBlock name(200), label(300);
  int16_t size = 0, type = 0, scale = 0, nullable = 0;
  EXPECT_EQ(tav_getColumnInfo(r.hStmt, 4, &name.length, name.data(), &label.length, label.data(),
                              &size, &type, &scale, &nullable),
            0);
  EXPECT_EQ(size, 4464);
  EXPECT_EQ(entries[4].size, "12");
  EXPECT_EQ(entries[4].digits, "3");
  EXPECT_EQ(entries[4].nullable, "1");
}

// Catalog results replace the driver's names below the limit of their list.
TEST_P(Description, NameOverrideReplacesNamesAndLabels) {
  db->table("ov", "a integer, b integer, c integer");
  Result r(*db, "SELECT a, b, c FROM ov");
  // Static, because the statement record keeps a pointer to this array and not the names
  // themselves.
  static const char *const names[] = {"FIRST", "SECOND", "THIRD"};
  r.statement->name_override = names;
  // The limit is exclusive and compared with column numbers from 1: columns 1 and 2 are renamed,
  // while column 3 keeps the driver's name although the list has a third one.
  r.statement->name_override_limit = 3;
  std::vector<Entry> entries = describe_all(r.hStmt, 3, 2000, 4000);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "FIRST");
  EXPECT_EQ(entries[0].label, "FIRST");
  EXPECT_EQ(entries[1].name, "SECOND");
  EXPECT_EQ(entries[2].name, "c");
}

TEST_P(Description, RefusesBadColumnsHandlesAndBlocksTooSmall) {
  db->table("pair", "a integer, b integer");
  // The row is needed by the DELETE below: an ODBC 3 driver may answer SQL_NO_DATA when no row is
  // affected, which the constructor of Result counts as a failure.
  db->exec("INSERT INTO pair VALUES (1, 2)");
  Result r(*db, "SELECT a, b FROM pair");
  // Valid start columns here are 1 and 2. A data block of 20 bytes cannot hold even the 24 bytes
  // of offsets, and 4 bytes of positions lack room for the closing zero after column 1. The
  // session handle is a live handle of the wrong kind.
  struct Case {
    int32_t handle;
    int16_t next;
    int32_t sp, tb;
    int16_t rc;
    const char *state;
  } cases[] = {
      {r.hStmt, 0, 2000, 4000, SQL_ERROR, "07009"},
      {r.hStmt, 3, 2000, 4000, SQL_ERROR, "07009"},
      {r.hStmt, -4, 2000, 4000, SQL_ERROR, "07009"},
      {r.hStmt, 1, 2000, 0, SQL_ERROR, "HY090"},
      {r.hStmt, 1, 2000, 20, SQL_ERROR, "HY090"},
      {r.hStmt, 1, 0, 4000, SQL_ERROR, "HY090"},
      {r.hStmt, 1, 4, 4000, SQL_ERROR, "HY090"},
      {r.hTav, 1, 2000, 4000, SQL_INVALID_HANDLE, nullptr},
      {0x08050000, 1, 2000, 4000, SQL_INVALID_HANDLE, nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.next << "/" << c.sp << "/" << c.tb);
    // The cases share one session, so a state left by an earlier case would satisfy has_state for
    // a later one.
    clear_warnings(r.session);
    InfoCall call = info(c.handle, c.next, c.sp, c.tb);
    EXPECT_EQ(call.rc, c.rc);
    EXPECT_EQ(call.read_column, 0);
    EXPECT_EQ(call.positions.size() + call.data.size(), 0u);
    if (c.state) {
      EXPECT_TRUE(r.has_state(c.state));
    }
  }
  // A statement without a result has no columns to describe.
  Result none(*db, "DELETE FROM pair");
  InfoCall c = info(none.hStmt, 1);
  EXPECT_EQ(c.read_column, 0);
  EXPECT_EQ(c.data.size(), 0u);
  // Starts at a wrong value, so that the 0 below must have been written by the call.
  int16_t count = 5;
  EXPECT_EQ(jdbc_getColumnCount(none.hStmt, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(jdbc_getColumnCount(r.hStmt, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(jdbc_getColumnCount(r.hTav, &count), SQL_INVALID_HANDLE);
}

// One column at a time: texts cut to the capacity, the label a zero-filled field of 100
// bytes, and numbers in 16 bits.
TEST_P(Description, SingleColumnFitsItsCapacities) {
  db->table("single", "long_column_name varchar(25) NOT NULL, n integer");
  Result r(*db, "SELECT long_column_name, n FROM single");
  // The name gives up one byte of its capacity, so 5 bytes carry "long" and 1 byte carries
  // nothing. The label reports the whole field, which is the smaller of its capacity and 100.
  struct Case {
    int32_t name_capacity, label_capacity;
    std::string name;
    int32_t label_length;
  } cases[] = {
      {200, 300, "long_column_name", 100}, {5, 50, "long", 50}, {0, 0, "", 0}, {1, 1, "", 1}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name_capacity);
    OutBlock name(c.name_capacity), label(c.label_capacity);
    int16_t size = 0, type = 0, scale = 0, nullable = 0;
    EXPECT_EQ(tav_getColumnInfo(r.hStmt, 1, &name.length, name.data(), &label.length, label.data(),
                                &size, &type, &scale, &nullable),
              0);
    // An out block of capacity 0 has a null data pointer, which must not reach the string
    // constructor.
    EXPECT_EQ(std::string(name.data() ? name.data() : "", static_cast<size_t>(name.length)),
              c.name);
    EXPECT_EQ(label.length, c.label_length);
    if (c.label_capacity >= 100) {
      // The name has 16 characters, so 84 zero bytes fill the field.
      EXPECT_EQ(label.text(), "long_column_name" + std::string(100 - 16, '\0'));
    }
    EXPECT_EQ(size, 25);
    EXPECT_EQ(type, SQL_VARCHAR);
    if (GetParam().postgres) {
      EXPECT_EQ(nullable, SQL_NO_NULLS);
    }
  }
  for (int16_t column : {0, 3, -1}) {
    OutBlock name(200), label(300);
    int16_t size = 0, type = 0, scale = 0, nullable = 0;
    EXPECT_EQ(tav_getColumnInfo(r.hStmt, column, &name.length, name.data(), &label.length,
                                label.data(), &size, &type, &scale, &nullable),
              SQL_ERROR);
    EXPECT_EQ(name.length + label.length, 0);
    EXPECT_TRUE(r.has_state("07009"));
  }
}

TEST_P(Description, ColumnAttributesAsNumbersAndTexts) {
  db->table("attrs", "a varchar(12), b integer NOT NULL");
  Result r(*db, "SELECT a, b FROM attrs");
  int32_t value = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(Jsql_col_attribute_int(r.hStmt, 2, SQL_DESC_NULLABLE, &value)));
  EXPECT_EQ(value, SQL_NO_NULLS);
  EXPECT_TRUE(SQL_SUCCEEDED(Jsql_col_attribute_int(r.hStmt, 1, SQL_DESC_LENGTH, &value)));
  EXPECT_EQ(value, 12);
  // The label "a" needs two bytes with its terminator. Capacities 1 and 0 therefore give an empty
  // text and a truncation warning, which is checked as 01004 after the loop.
  struct Case {
    int32_t capacity;
    std::string text;
    int16_t rc;
  } cases[] = {
      {300, "a", SQL_SUCCESS}, {1, "", SQL_SUCCESS_WITH_INFO}, {0, "", SQL_SUCCESS_WITH_INFO}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.capacity);
    OutBlock v(c.capacity);
    EXPECT_EQ(Jsql_col_attribute_string(r.hStmt, 1, SQL_DESC_LABEL, &v.length, v.data()), c.rc);
    EXPECT_EQ(std::string(v.data() ? v.data() : "", static_cast<size_t>(v.length)), c.text);
  }
  EXPECT_TRUE(r.has_state("01004"));
  OutBlock v(300);
  EXPECT_EQ(Jsql_col_attribute_string(r.hStmt, -1, SQL_DESC_LABEL, &v.length, v.data()), SQL_ERROR);
  // 70000 does not fit ODBC's 16-bit column number, and 9 fits but lies past the two columns.
  EXPECT_EQ(Jsql_col_attribute_int(r.hStmt, 70000, SQL_DESC_LENGTH, &value), SQL_ERROR);
  EXPECT_EQ(Jsql_col_attribute_int(r.hStmt, 9, SQL_DESC_LENGTH, &value), SQL_ERROR);
  EXPECT_FALSE(r.states().empty());
  EXPECT_EQ(Jsql_col_attribute_int(r.hTav, 1, SQL_DESC_LENGTH, &value), SQL_INVALID_HANDLE);
}

TEST_P(Description, FullDescriptionOfEveryColumn) {
  db->table("described", "id integer NOT NULL, name varchar(30), amount numeric(9,2)");
  // Gives the DELETE at the end a row to remove, so that it reports success and not SQL_NO_DATA.
  db->exec("INSERT INTO described VALUES (1, 'x', 2.5)");
  Result r(*db, "SELECT id, name, amount FROM described");
  uint16_t count = 0;
  std::vector<ColumnDescription> columns;
  // Takes the statement record itself, not its handle, and fills a vector owned by the caller.
  EXPECT_TRUE(SQL_SUCCEEDED(GetColDescriptions(r.statement, &count, columns)));
  ASSERT_EQ(count, 3);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "id");
  EXPECT_EQ(columns[0].number, 1);
  EXPECT_EQ(columns[0].sql_type, SQL_INTEGER);
  if (GetParam().postgres) {
    EXPECT_EQ(columns[0].nullable, SQL_NO_NULLS);
  }
  EXPECT_EQ(columns[1].name, "name");
  EXPECT_EQ(columns[1].label, "name");
  EXPECT_EQ(columns[1].size, 30u);
  EXPECT_EQ(columns[1].display_size, 30);
  EXPECT_EQ(columns[2].number, 3);
  for (auto &c : columns) EXPECT_EQ(c.described, 1);

  Result none(*db, "DELETE FROM described");
  // count and columns still hold the three columns from above, so this also shows that the call
  // clears what it is given.
  EXPECT_EQ(GetColDescriptions(none.statement, &count, columns), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(columns.empty());
}

// Runs each TEST_P of the suite once per backend, with the backend's name as the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Backends, Description, testing::ValuesIn(rtest::BACKENDS),
                         rtest::backend_name);

}  // namespace
