// tests/service/rows_test.cpp — row transfer against real SQLite and PostgreSQL results: row
// blocks decoded by a decoder of their own and compared with what was inserted, continued rows
// and long values, the older block functions, the chunked getters, row counts and closing.
#include <algorithm>
#include <functional>
#include <optional>

#include "results_fixture.h"

namespace {

using rtest::BothBackends;
using rtest::OutBlock;
using rtest::Result;
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

uint32_t le32(const std::string &b, size_t at) {
  auto p = reinterpret_cast<const uint8_t *>(b.data()) + at;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct BlockCall {
  int16_t rc;
  int16_t read_column;
  std::string positions, data, nulls;
};

BlockCall new_block(int32_t hStmt, int16_t next, int32_t sp = 400, int32_t tb = 4000,
                    int32_t wn = 400) {
  OutBlock p(sp), d(tb), n(wn);
  BlockCall c{};
  c.rc = tav_getNewBlock(hStmt, next, &c.read_column, &p.length, p.data(), &d.length, d.data(),
                         &n.length, n.data());
  c.positions = p.text();
  c.data = d.text();
  c.nulls = n.text();
  return c;
}

// What a client does with the row blocks: calls while readColumn is not 0, each time with the
// last readColumn, continuing a row that ended early and reading the rest of a long last
// column (readColumn one past the last column) with the chunked getter.
// `chunk_valid` gives the bytes a cut value carries of the 256 it sends (255 for narrow
// characters, 254 for wide ones, 256 for bytes).
std::vector<Row> read_all(int32_t hStmt, int columns, std::function<int(int)> chunk_valid,
                          int32_t sp = 400, int32_t tb = 4000, int32_t wn = 400,
                          size_t *calls = nullptr) {
  std::vector<Row> rows;
  Row current(static_cast<size_t>(columns));
  int16_t next = 0;
  for (int guard = 0; guard < 100000; guard++) {
    BlockCall c = new_block(hStmt, next, sp, tb, wn);
    if (calls) ++*calls;
    EXPECT_EQ(c.rc, 0);
    if (c.rc != 0) break;
    EXPECT_LE(c.data.size(), static_cast<size_t>(tb));
    const size_t words = c.positions.size() / 4;
    const size_t entries = c.read_column ? words : words - 1;
    if (!c.read_column) {
      EXPECT_EQ(le32(c.positions, 4 * (words - 1)), 0u);
    }
    size_t flag = next > 0 ? static_cast<size_t>(next) : 0;
    for (size_t i = 0; i < static_cast<size_t>(next) && i < c.nulls.size(); i++)
      EXPECT_EQ(c.nulls[i], 0);
    for (size_t e = 0; e < entries; e++) {
      const size_t begin = e == 0 ? 0 : le32(c.positions, 4 * (e - 1));
      const size_t end_of_entry = le32(c.positions, 4 * e);
      const size_t base = begin + 4 * static_cast<size_t>(columns);
      const bool partial = c.read_column && e == entries - 1;
      // A call after a long last column (next one above the count) starts with a new row.
      const int first = e == 0 && next > 0 && next <= columns ? next : 1;
      const int last = partial ? std::min<int>(c.read_column, columns) : columns;
      for (int col = first; col <= last; col++) {
        const size_t start = col == 1 ? 0 : le32(c.data, begin + 4 * (col - 2));
        const size_t end = le32(c.data, begin + 4 * (col - 1));
        size_t there = end_of_entry - base - std::min(start, end_of_entry - base);
        size_t take = std::min(end - start, there);
        if (partial && col == last && there == 256 && end - start >= 256) take = chunk_valid(col);
        std::string piece = c.data.substr(base + start, take);
        EXPECT_LT(flag, c.nulls.size());
        const bool null = flag < c.nulls.size() && c.nulls[flag] == 1;
        flag++;
        auto &v = current[static_cast<size_t>(col - 1)];
        if (null) v.reset();
        else v = v.value_or("") + piece;
      }
      if (!partial) {
        rows.push_back(current);
        current.assign(static_cast<size_t>(columns), std::nullopt);
      }
    }
    EXPECT_EQ(flag, c.nulls.size());
    if (c.read_column == columns + 1) {
      // A long last column: its rest comes through the chunked getter.
      for (;;) {
        OutBlock v(1000);
        int32_t available = 0;
        int16_t rc = jdbc_getDataXLOK(hStmt, SQL_C_CHAR, static_cast<int16_t>(columns), 1000,
                                      &v.length, v.data(), &available);
        EXPECT_EQ(rc, 0);
        if (v.length == 0) break;
        auto &val = current[static_cast<size_t>(columns - 1)];
        val = val.value_or("") + v.text();
      }
      rows.push_back(current);
      current.assign(static_cast<size_t>(columns), std::nullopt);
    }
    if (!c.read_column) break;
    EXPECT_GT(entries, 0u) << "a block that stops must carry a row";
    next = c.read_column;
  }
  return rows;
}

int narrow(int) { return 255; }

std::string repeat_text(size_t n, char seed = 'a') {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(seed + i % 26);
  return s;
}

class RowBlocks : public BothBackends {};

// Rows of several types arrive intact: each value decoded from the blocks equals the text
// form of what was inserted.
TEST_P(RowBlocks, TypedRowsDecodeToTheInsertedValues) {
  const bool pg = GetParam().postgres;
  db->table("typed", pg ? "i integer, b bigint, d numeric(10,2), t varchar(40), ts timestamp, "
                          "bin bytea, f double precision"
                        : "i integer, b bigint, d numeric(10,2), t varchar(40), ts timestamp, "
                          "bin blob, f double precision");
  struct Case {
    const char *insert;
    Row expected;
  } cases[] = {
      {"42, 9000000000, 12.50, 'hello', '2024-02-29 13:45:10', %BIN%, 0.5",
       {"42", "9000000000", pg ? "12.50" : "12.5", "hello", "2024-02-29 13:45:10",
        std::string("\x01\x00\xff", 3), "0.5"}},
      {"-7, -1, -0.01, '', '1999-12-31 23:59:59', NULL, NULL",
       {"-7", "-1", "-0.01", "", "1999-12-31 23:59:59", std::nullopt, std::nullopt}},
      {"NULL, NULL, NULL, NULL, NULL, NULL, NULL",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt}},
  };
  for (auto &c : cases) {
    std::string values = c.insert;
    auto at = values.find("%BIN%");
    if (at != std::string::npos) values.replace(at, 5, pg ? "'\\x0100ff'::bytea" : "X'0100FF'");
    db->exec("INSERT INTO typed VALUES (" + values + ")");
  }
  Result r(*db, "SELECT i, b, d, t, ts, bin, f FROM typed ORDER BY i DESC");
  std::vector<Row> rows = read_all(r.hStmt, 7, narrow);
  ASSERT_EQ(rows.size(), std::size(cases));
  // ORDER BY i DESC puts NULL first on PostgreSQL and last on SQLite.
  std::vector<Row> expected;
  for (auto &c : cases) expected.push_back(c.expected);
  if (pg) std::rotate(expected.begin(), expected.end() - 1, expected.end());
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i], expected[i]);
  }
}

// The exact bytes of a small block, and of an empty result.
TEST_P(RowBlocks, SmallBlockAndEmptyResultHaveTheirExactLayout) {
  db->table("pair", "a varchar(10), b varchar(10)");
  db->exec("INSERT INTO pair VALUES ('ab', NULL)");
  {
    Result r(*db, "SELECT a, b FROM pair");
    BlockCall c = new_block(r.hStmt, 0);
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.read_column, 0);
    EXPECT_EQ(c.data, std::string("\x02\0\0\0\x02\0\0\0ab", 10));
    EXPECT_EQ(c.positions, std::string("\x0a\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(c.nulls, std::string("\0\x01", 2));
  }
  Result r(*db, "SELECT a, b FROM pair WHERE a = 'none'");
  BlockCall c = new_block(r.hStmt, 0);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.read_column, 0);
  EXPECT_EQ(c.data, "");
  EXPECT_EQ(c.positions, std::string(4, '\0'));
  EXPECT_EQ(c.nulls, "");
}

// A 300-character value ends the block after 256 bytes; the next call delivers the rest and
// the second column, its flags standing behind one zero byte.
TEST_P(RowBlocks, LongValueIsContinuedInTheNextCall) {
  db->table("longv", "a varchar(400), b varchar(10)");
  const std::string text = repeat_text(300);
  db->exec("INSERT INTO longv VALUES ('" + text + "', 'tail')");
  Result r(*db, "SELECT a, b FROM longv");
  BlockCall first = new_block(r.hStmt, 0);
  EXPECT_EQ(first.rc, 0);
  EXPECT_EQ(first.read_column, 1);
  ASSERT_EQ(first.data.size(), 8u + 256u);
  EXPECT_EQ(le32(first.data, 0), 300u);
  EXPECT_EQ(first.data.substr(8, 255), text.substr(0, 255));
  EXPECT_EQ(first.positions, std::string("\x08\x01\0\0", 4));
  EXPECT_EQ(first.nulls, std::string(1, '\0'));

  BlockCall second = new_block(r.hStmt, 1);
  EXPECT_EQ(second.rc, 0);
  EXPECT_EQ(second.read_column, 0);
  EXPECT_EQ(le32(second.data, 0), 45u);
  EXPECT_EQ(le32(second.data, 4), 49u);
  EXPECT_EQ(second.data.substr(8), text.substr(255) + "tail");
  EXPECT_EQ(second.nulls, std::string(3, '\0'));
}

// Values of every length around the buffer's size arrive whole, in the middle and as the
// last column, including a value of exactly 256 characters.
TEST_P(RowBlocks, ValuesAroundTheBufferSizeArriveWhole) {
  db->table("edges", "n integer, a varchar(2000), b varchar(2000)");
  const size_t lengths[] = {0, 1, 254, 255, 256, 257, 511, 512, 513, 1500};
  for (size_t n : lengths)
    db->exec("INSERT INTO edges VALUES (" + std::to_string(n) + ", '" + repeat_text(n) + "', '" +
             repeat_text(n, 'A') + "')");
  Result r(*db, "SELECT n, a, b FROM edges ORDER BY n");
  std::vector<Row> rows = read_all(r.hStmt, 3, narrow);
  ASSERT_EQ(rows.size(), std::size(lengths));
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(lengths[i]);
    EXPECT_EQ(rows[i][0], std::to_string(lengths[i]));
    EXPECT_EQ(rows[i][1], repeat_text(lengths[i]));
    EXPECT_EQ(rows[i][2], repeat_text(lengths[i], 'A'));
  }
}

// Many rows and wide rows fill blocks; whatever the capacities, every row arrives, no block
// passes 2000 bytes, and capacities too small for a row are refused before anything is read.
TEST_P(RowBlocks, BlocksFillAndContinueWithinEveryCapacity) {
  db->table("many", "n integer, a varchar(300), b varchar(300), c varchar(300), d varchar(300)");
  db->exec("BEGIN");
  for (int i = 0; i < 300; i++)
    db->exec("INSERT INTO many VALUES (" + std::to_string(i) + ", '" + repeat_text(i % 290) +
             "', '" + repeat_text(200) + "', NULL, '" + repeat_text(i % 7) + "')");
  db->exec("COMMIT");
  struct Caps {
    int32_t sp, tb, wn;
  } caps[] = {{400, 4000, 400}, {400, 2000, 400}, {8, 4000, 400}, {400, 4000, 11}, {12, 300, 11}};
  for (auto &cap : caps) {
    SCOPED_TRACE(testing::Message() << cap.sp << "/" << cap.tb << "/" << cap.wn);
    Result r(*db, "SELECT n, a, b, c, d FROM many ORDER BY n");
    size_t calls = 0;
    std::vector<Row> rows = read_all(r.hStmt, 5, narrow, cap.sp, cap.tb, cap.wn, &calls);
    ASSERT_EQ(rows.size(), 300u);
    for (int i = 0; i < 300; i += 37) {
      EXPECT_EQ(rows[i][0], std::to_string(i));
      EXPECT_EQ(rows[i][1], repeat_text(static_cast<size_t>(i % 290)));
      EXPECT_EQ(rows[i][2], repeat_text(200));
      EXPECT_EQ(rows[i][3], std::nullopt);
      EXPECT_EQ(rows[i][4], repeat_text(static_cast<size_t>(i % 7)));
    }
    EXPECT_GT(calls, 300u * 200 / 2000);
  }
  struct Small {
    int32_t sp, tb, wn;
    // The flags a call needs at most: after a complete row its N + 1 leading zeros and the next
    // row's N flags.
  } small[] = {{0, 4000, 400}, {4, 4000, 400}, {400, 0, 400}, {400, 275, 400}, {400, 4000, 10}};
  for (auto &cap : small) {
    SCOPED_TRACE(testing::Message() << cap.sp << "/" << cap.tb << "/" << cap.wn);
    Result r(*db, "SELECT n, a, b, c, d FROM many ORDER BY n");
    BlockCall c = new_block(r.hStmt, 0, cap.sp, cap.tb, cap.wn);
    EXPECT_EQ(c.rc, SQL_ERROR);
    EXPECT_TRUE(r.has_state("HY090"));
    EXPECT_EQ(c.data.size() + c.positions.size() + c.nulls.size(), 0u);
    // Nothing was fetched: the first row is still the first.
    std::vector<Row> rows = read_all(r.hStmt, 5, narrow);
    ASSERT_EQ(rows.size(), 300u);
    EXPECT_EQ(rows[0][0], "0");
  }
}

// Column numbers outside the row and handles that name no statement are refused.
TEST_P(RowBlocks, BadColumnsAndHandlesAreRefused) {
  db->table("two", "a integer, b integer");
  db->exec("INSERT INTO two VALUES (1, 2)");
  Result r(*db, "SELECT a, b FROM two");
  for (int16_t next : {-1, 4, 30000}) {
    SCOPED_TRACE(next);
    BlockCall c = new_block(r.hStmt, next);
    EXPECT_EQ(c.rc, SQL_ERROR);
    EXPECT_TRUE(r.has_state("07009"));
    EXPECT_EQ(c.data.size() + c.positions.size() + c.nulls.size(), 0u);
  }
  for (int32_t handle : {0, r.hTav, 0x08050000, r.hStmt + 1000}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(new_block(handle, 0).rc, SQL_INVALID_HANDLE);
    int16_t a = 0, b = 0;
    OutBlock v(10);
    int32_t avail = 0;
    EXPECT_EQ(jdbc_getDataXLOK(handle, 1, 1, 10, &v.length, v.data(), &avail), SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc_getStringX(1, handle, &v.length, v.data()), SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc_nextX(handle, &a), SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc_wasNull(handle, &b), SQL_INVALID_HANDLE);
    EXPECT_EQ(jdbc_closeResultSetX(handle), SQL_INVALID_HANDLE);
    int32_t count = 0;
    EXPECT_EQ(Jsql_row_count(handle, &count), SQL_INVALID_HANDLE);
  }
  int16_t flag = 0;
  EXPECT_EQ(jdbc_nextX(r.hStmt, &flag), 0);
  for (int16_t column : {0, -1, 3}) {
    SCOPED_TRACE(column);
    OutBlock v(10);
    int32_t avail = 0;
    EXPECT_EQ(jdbc_getStringXL(r.hStmt, column, &v.length, v.data(), &avail), SQL_ERROR);
    EXPECT_EQ(v.length, 0);
    EXPECT_TRUE(r.has_state("07009"));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, RowBlocks, testing::ValuesIn(rtest::BACKENDS),
                         rtest::backend_name);

// ---------------------------------------------------------------------------------------------
// Wide characters

std::string direct_bytes(rtest::Backend &db, const std::string &sql, SQLSMALLINT c_type) {
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &stmt);
  SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
  SQLFetch(stmt);
  char buffer[512] = {};
  SQLLEN indicator = 0;
  SQLGetData(stmt, 1, c_type, buffer, sizeof buffer, &indicator);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return std::string(buffer, static_cast<size_t>(std::max<SQLLEN>(indicator, 0)));
}

std::string utf16le(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// With flag 0 a wide column arrives as narrow characters, with 1 as the driver's raw bytes,
// and with 2 a narrow column arrives as wide characters.
TEST(WideCharacters, UnicodeFlagsChooseTheFormOfTexts) {
  rtest::Backend db(rtest::WIDE_POSTGRES);
  // The text is spelled in escapes, so that the SQL itself stays ASCII.
  const std::string sql = "SELECT CAST(U&'gr\\00FC\\00DF \\20AC' AS varchar(20))";
  SQLLEN type = 0;
  {
    Result r(db, sql);
    SQLColAttribute(r.statement->stmt, 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type);
  }
  ASSERT_EQ(type, SQL_WVARCHAR) << "the Unicode driver describes texts as wide";
  struct Case {
    int16_t flag;
    std::string expected;
  } cases[] = {
      {0, direct_bytes(db, sql, SQL_C_CHAR)},
      {1, direct_bytes(db, sql, SQL_C_BINARY)},
      {2, direct_bytes(db, sql, SQL_C_BINARY)},
  };
  EXPECT_EQ(cases[0].expected, "gr\xc3\xbc\xc3\x9f \xe2\x82\xac");
  for (auto &c : cases) {
    SCOPED_TRACE(c.flag);
    Result r(db, sql, c.flag);
    BlockCall b = new_block(r.hStmt, 0);
    EXPECT_EQ(b.rc, 0) << testing::PrintToString(r.states());
    ASSERT_GE(b.data.size(), 4u);
    EXPECT_EQ(b.data.substr(4), c.expected);
  }
  // A narrow column (SQLite's texts) with flag 2 travels as UTF-16.
  rtest::Backend lite(rtest::BACKENDS[0]);
  Result r(lite, "SELECT 'plain'", 2);
  BlockCall b = new_block(r.hStmt, 0);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.data.substr(4), utf16le(u"plain"));
  // And a long one is continued without losing a character.
  const std::string text = repeat_text(300);
  Result longer(lite, "SELECT '" + text + "'", 2);
  std::vector<Row> rows = read_all(longer.hStmt, 1, [](int) { return 254; });
  ASSERT_EQ(rows.size(), 1u);
  std::u16string wide(text.begin(), text.end());
  EXPECT_EQ(rows[0][0], utf16le(wide));
}

// ---------------------------------------------------------------------------------------------
// The older block functions

class OlderBlocks : public BothBackends {
 protected:
  void SetUp() override {
    BothBackends::SetUp();
    db->table("old", "n integer, t varchar(600)");
    db->exec("INSERT INTO old VALUES (1, 'one')");
    db->exec("INSERT INTO old VALUES (2, NULL)");
    db->exec("INSERT INTO old VALUES (3, '" + repeat_text(255) + "')");
    db->exec("INSERT INTO old VALUES (4, '" + repeat_text(400) + "')");
  }
};

TEST_P(OlderBlocks, FirstGenerationBlockCarriesValuesBackToBack) {
  Result r(*db, "SELECT n, t FROM old ORDER BY n");
  OutBlock p(200), d(850), n(200);
  int16_t read_column = 0, rows = 0;
  int16_t rc = tav_getBlock(r.hStmt, 0, &read_column, &rows, &p.length, p.data(), &d.length,
                            d.data(), &n.length, n.data());
  EXPECT_EQ(rc, 0);
  // Rows 1 to 3 fit; the 400-character value of row 4 is cut and continues.
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(read_column, 3);  // the last column, plus one
  ASSERT_EQ(p.length, 2 * 8);
  const std::string data = d.text();
  EXPECT_EQ(data.substr(0, 5), "1one2");
  EXPECT_EQ(p.half(0), 1);
  EXPECT_EQ(p.half(2), 4);
  EXPECT_EQ(p.half(4), 5);
  EXPECT_EQ(p.half(6), 5);  // NULL
  EXPECT_EQ(p.half(10), 261);
  EXPECT_EQ(data.substr(6, 255), repeat_text(255));
  EXPECT_EQ(p.half(12), 262);
  EXPECT_EQ(p.half(14), 262 + 257);  // cut: one past the 256 bytes sent
  EXPECT_EQ(d.length, 262 + 256);
  EXPECT_EQ(n.text(), std::string("\0\0\0\x01\0\0\0\0\0", 9));
}

// A result of NULLs alone never fills the data block; positions and flags still stay inside
// theirs.
TEST_P(OlderBlocks, FirstGenerationBlockOfNullsStaysInsideItsBlocks) {
  Result r(*db, "SELECT NULL, NULL FROM old a, old b, old c, old d");
  OutBlock p(50), d(600), n(30);
  int16_t read_column = 0, rows = 0;
  int total = 0;
  int calls = 0;
  // Every block stops before a row that might not fit: "row complete", never the end of the
  // data, which only the call that finds no further row reports.
  do {
    p.length = 50, d.length = 600, n.length = 30;
    int16_t rc = tav_getBlock(r.hStmt, read_column, &read_column, &rows, &p.length, p.data(),
                              &d.length, d.data(), &n.length, n.data());
    ASSERT_EQ(rc, 0);
    EXPECT_LE(p.length, 50);
    EXPECT_LE(n.length, 30);
    EXPECT_EQ(n.length, 2 * rows + 1);
    EXPECT_TRUE(read_column == 0 || read_column == 3) << read_column;
    if (read_column != 0) {
      EXPECT_GT(rows, 0);
    }
    total += rows;
  } while (read_column != 0 && ++calls < 300);
  EXPECT_EQ(total, 256);
}

TEST_P(OlderBlocks, CharacterBlockFetchesStoreRowEntries) {
  Result r(*db, "SELECT n, t FROM old ORDER BY n");
  OutBlock p(100), d(5000);
  int16_t rows = 0;
  // fetchSize 1 brings two rows.
  EXPECT_EQ(jdbc_blockFetch(r.hStmt, 1, &rows, &p.length, p.data(), &d.length, d.data()), 0);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(d.text(), std::string("\x01\0\0\0\x04\0\0\0"
                                  "1one"
                                  "\x01\0\0\0\x01\0\0\0"
                                  "2",
                                  21));
  EXPECT_EQ(p.text(), std::string("\x0c\0\0\0\x15\0\0\0", 8));
  // The cut 400-character value: the call returns 0, and the driver's truncation warning is
  // there to read.
  p.length = 100, d.length = 5000;
  EXPECT_EQ(jdbc_blockFetch(r.hStmt, 5, &rows, &p.length, p.data(), &d.length, d.data()), 0);
  EXPECT_EQ(rows, 2);
  EXPECT_TRUE(r.has_state("01004"));
  EXPECT_EQ(d.text().substr(d.length - 255), repeat_text(255));

  Result one(*db, "SELECT n, t FROM old WHERE n >= 3 ORDER BY n");
  OutBlock b(1100);
  EXPECT_EQ(jdbc_blockFetch1(one.hStmt, &b.length, b.data()), 0);
  EXPECT_EQ(b.text(), std::string("\x01\0\0\0\x00\x01\0\0", 8) + "3" + repeat_text(255));
  b.length = 1100;
  clear_warnings(one.session);
  EXPECT_EQ(jdbc_blockFetch1(one.hStmt, &b.length, b.data()), 0);
  EXPECT_EQ(b.text(), std::string("\x01\0\0\0\x01\0\0\0", 8) + "4");
  EXPECT_TRUE(one.has_state("01004"));
  b.length = 1100;
  EXPECT_EQ(jdbc_blockFetch1(one.hStmt, &b.length, b.data()), SQL_ERROR);
  EXPECT_EQ(b.length, 0);
  // Too small for the worst row: refused before fetching.
  Result small(*db, "SELECT n, t FROM old");
  OutBlock tiny(20);
  EXPECT_EQ(jdbc_blockFetch1(small.hStmt, &tiny.length, tiny.data()), SQL_ERROR);
  EXPECT_TRUE(small.has_state("HY090"));
}

TEST_P(OlderBlocks, BoundFetchBindsAfterABlockCallDescribedTheResult) {
  Result r(*db, "SELECT n, t FROM old ORDER BY n");
  // A 300-byte block holds rows 1 and 2 and ends full in row 3.
  BlockCall first = new_block(r.hStmt, 0, 400, 300, 400);
  ASSERT_EQ(first.rc, 0);
  OutBlock p(100), d(20000);
  int16_t rows = 0;
  int16_t rc = jdbc_blockFetchBC(r.hStmt, 10, &rows, &p.length, p.data(), &d.length, d.data());
  // The value of row 4 is cut to its bound buffer: 0 all the same, with the warning to read.
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(r.has_state("01004"));
  ASSERT_GE(rows, 1);
  const std::string data = d.text();
  // The last row: n 4 and its value cut to the bound buffer.
  const uint32_t begin = rows > 1 ? p.word(4 * (rows - 2)) : 0;
  EXPECT_EQ(data.substr(begin + 8, 1), "4");
  const uint32_t end = le32(data, begin + 4);
  EXPECT_GT(end, 1u);
  EXPECT_EQ(data.substr(begin + 9, end - 1), repeat_text(end - 1));
  EXPECT_EQ(p.word(4 * (rows - 1)), begin + 8 + end + 4);
  EXPECT_EQ(static_cast<uint32_t>(d.length), begin + 8 + end + 4);
}

TEST(BoundFetch, AlignsBufferSizes) {
  struct Case {
    SQLLEN size;
    int32_t buffer;
  } cases[] = {{0, 4},     {4, 8},     {10, 12},    {11, 12}, {252, 256},
               {253, 256}, {254, 256}, {1000, 256}, {-1, 0},  {-3, -2}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(ALIGNBUF(c.size), c.buffer);
  }
  EXPECT_EQ(map_bind_ctype(SQL_TYPE_TIMESTAMP), SQL_TIMESTAMP);
  EXPECT_EQ(map_bind_sqltype(SQL_TYPE_DATE), SQL_DATE);
  EXPECT_EQ(map_bind_ctype(SQL_C_CHAR), SQL_C_CHAR);
}

INSTANTIATE_TEST_SUITE_P(Backends, OlderBlocks, testing::ValuesIn(rtest::BACKENDS),
                         rtest::backend_name);

// ---------------------------------------------------------------------------------------------
// Single values

class Getters : public BothBackends {
 protected:
  void SetUp() override {
    BothBackends::SetUp();
    db->table("vals", "n integer, t varchar(300), big text");
    db->exec("INSERT INTO vals VALUES (NULL, NULL, NULL)");
    db->exec("INSERT INTO vals VALUES (7, '" + repeat_text(250) + "', NULL)");
  }
};

TEST_P(Getters, NullsAndTextsThroughEveryGetter) {
  Result r(*db, "SELECT n, t FROM vals ORDER BY n");
  int16_t flag = 0;
  // ORDER BY puts NULL first on SQLite, last on PostgreSQL.
  const bool null_first = !GetParam().postgres;
  auto check_null_row = [&] {
    OutBlock v(50);
    int32_t avail = 9;
    EXPECT_EQ(jdbc_getStringXL(r.hStmt, 1, &v.length, v.data(), &avail), 0);
    EXPECT_EQ(v.length, -1);
    EXPECT_EQ(avail, -1);
    int16_t not_null = 9;
    EXPECT_EQ(jdbc_wasNull(r.hStmt, &not_null), 0);
    EXPECT_EQ(not_null, 0);
    v.length = 50;
    EXPECT_EQ(jdbc_getDataXL(r.hStmt, SQL_C_CHAR, 2, &v.length, v.data(), &avail), 0);
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(avail, 0);
  };
  auto check_value_row = [&] {
    OutBlock v(10);
    EXPECT_EQ(jdbc_getStringX(1, r.hStmt, &v.length, v.data()), 0);
    EXPECT_EQ(v.text(), "7");
    int16_t not_null = 9;
    jdbc_wasNull(r.hStmt, &not_null);
    EXPECT_EQ(not_null, 1);
    // Chunks of a 250-character text through a 100-byte block.
    std::string whole;
    std::vector<int32_t> lengths, availables;
    for (int i = 0; i < 4; i++) {
      OutBlock c(100);
      int32_t avail = 0;
      int16_t rc = jdbc_getStringXL(r.hStmt, 2, &c.length, c.data(), &avail);
      EXPECT_TRUE(rc == 0 || rc == 1);
      lengths.push_back(c.length);
      availables.push_back(avail);
      whole += c.text();
    }
    EXPECT_EQ(lengths, (std::vector<int32_t>{99, 99, 52, 0}));
    EXPECT_EQ(availables, (std::vector<int32_t>{250, 151, 52, 0}));
    EXPECT_EQ(whole, repeat_text(250));
  };
  ASSERT_EQ(jdbc_nextX(r.hStmt, &flag), 0);
  null_first ? check_null_row() : check_value_row();
  ASSERT_EQ(jdbc_nextX(r.hStmt, &flag), 0);
  null_first ? check_value_row() : check_null_row();
  EXPECT_EQ(jdbc_nextX(r.hStmt, &flag), SQL_NO_DATA);
  EXPECT_EQ(flag, SQL_NO_DATA);
}

TEST_P(Getters, ChunksOfAtMostTheChunkSize) {
  Result r(*db, "SELECT t FROM vals WHERE n = 7");
  int16_t flag = 0;
  ASSERT_EQ(jdbc_nextX(r.hStmt, &flag), 0);
  std::vector<int32_t> lengths, availables;
  std::string whole;
  for (int i = 0; i < 4; i++) {
    OutBlock c(1000);
    int32_t avail = 0;
    EXPECT_EQ(jdbc_getDataXLOK(r.hStmt, SQL_C_CHAR, 1, 100, &c.length, c.data(), &avail), 0);
    lengths.push_back(c.length);
    availables.push_back(avail);
    whole += c.text();
  }
  EXPECT_EQ(lengths, (std::vector<int32_t>{100, 100, 50, 0}));
  EXPECT_EQ(availables, (std::vector<int32_t>{250, 150, 50, 0}));
  EXPECT_EQ(whole, repeat_text(250));
}

TEST_P(Getters, ChunkSizeIsBoundedByTheBlock) {
  Result r(*db, "SELECT t FROM vals WHERE n = 7");
  int16_t flag = 0;
  ASSERT_EQ(jdbc_nextX(r.hStmt, &flag), 0);
  struct Case {
    int32_t chunk, capacity;
    int16_t rc;
    int32_t length;
  } cases[] = {{0, 100, SQL_ERROR, 0}, {-5, 100, SQL_ERROR, 0}, {100, 0, SQL_ERROR, 0},
               {100000, 7, 0, 7},      {3, 100, 0, 3},          {1, 1, 0, 1}};
  std::string whole;
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunk << "/" << c.capacity);
    OutBlock v(c.capacity);
    int32_t avail = 0;
    EXPECT_EQ(jdbc_getDataXLOK(r.hStmt, SQL_C_CHAR, 1, c.chunk, &v.length, v.data(), &avail), c.rc);
    EXPECT_EQ(v.length, c.length);
    if (c.rc == SQL_ERROR) {
      EXPECT_TRUE(r.has_state("HY090"));
    }
    whole += v.text();
  }
  EXPECT_EQ(whole, repeat_text(250).substr(0, 11));
}

TEST_P(Getters, MegabyteTextReadInChunks) {
  std::string big = repeat_text(1 << 20);
  db->exec("UPDATE vals SET big = '" + big + "' WHERE n = 7");
  Result r(*db, "SELECT big FROM vals WHERE n = 7");
  int16_t flag = 0;
  ASSERT_EQ(jdbc_nextX(r.hStmt, &flag), 0);
  std::string whole;
  int32_t expected_available = 1 << 20;
  for (int calls = 0; calls < 200; calls++) {
    OutBlock c(40000);
    int32_t avail = 0;
    ASSERT_EQ(jdbc_getDataXLOK(r.hStmt, SQL_C_CHAR, 1, 32768, &c.length, c.data(), &avail), 0);
    if (c.length == 0) break;
    EXPECT_EQ(avail, expected_available);
    expected_available -= c.length;
    EXPECT_LE(c.length, 32768);
    whole += c.text();
  }
  EXPECT_EQ(whole.size(), big.size());
  EXPECT_TRUE(whole == big);
}

TEST_P(Getters, RowCountsAndClosingTheResult) {
  int32_t count = 0;
  {
    Result update(*db, "UPDATE vals SET t = 'x' WHERE n = 7");
    EXPECT_EQ(Jsql_row_count(update.hStmt, &count), 0);
    EXPECT_EQ(count, 1);
  }
  Result query(*db, "SELECT n FROM vals WHERE n = 12345");
  EXPECT_EQ(Jsql_row_count(query.hStmt, &count), 0);
  EXPECT_EQ(count, -1);
  BlockCall c = new_block(query.hStmt, 0);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(query.statement->columns.column_count, 1);
  EXPECT_EQ(jdbc_closeResultSetX(query.hStmt), 0);
  EXPECT_EQ(query.statement->columns.column_count, -1);
  // The cursor is closed: the next fetch fails and says why.
  int16_t flag = 0;
  EXPECT_EQ(jdbc_nextX(query.hStmt, &flag), SQL_ERROR);
  EXPECT_FALSE(query.states().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, Getters, testing::ValuesIn(rtest::BACKENDS),
                         rtest::backend_name);

TEST(Getters, BinaryGetterNamesNoStatement) {
  OutBlock v(10);
  EXPECT_EQ(jdbc_getBinary(1, &v.length, v.data()), SQL_ERROR);
  EXPECT_EQ(v.length, 0);
}

}  // namespace
