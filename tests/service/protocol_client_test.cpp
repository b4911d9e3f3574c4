// tests/service/protocol_client_test.cpp — an importing-side client written from the protocol's
// description of the result calls alone, with a decoder of its own (not zotav-sql's), against a
// running `zotavserver standalone` on SQLite and on PostgreSQL, with and without read-ahead
// asked for: 3000 rows of varied widths with NULLs and 300-character values ending blocks in
// the middle and as the last column; 300 and 1000 columns; a block-wise read followed by a
// row-wise read and by a getter; capacities that change between calls; a million rows whose
// count and values are compared with a direct ODBC read.
//
// The client's loops are the protocol's: the column descriptions go on with nextColumn +
// readColumn until the reply that reports the column count; the row blocks go on with
// nextColumn = readColumn while readColumn is not 0; a long last column (readColumn one past
// the last column) is read on with jdbc_getDataXL.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "odbc_fixture.h"
#include "rpc_client.h"
#include "sanitized.h"
#include "test_server.h"
#include "zorpc.hpp"

namespace {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Bytes = std::vector<uint8_t>;

constexpr int32_t VALUE_BUFFER = 256;  // the server's value buffer; a full one was cut

uint32_t word(const Bytes &b, size_t at) {
  return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 |
                                  uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
                            : 0xFFFFFFFFu;
}

struct Backend {
  const char *name;
  const char *connection;
};
const Backend SQLITE{"sqlite", "DSN=zt_pc_sqlite"};
const Backend POSTGRES{"postgres", "DSN=zt_pc_pg;UID=zotav;PWD=zotav-pg-pass"};

// A checksum of every value of a result in order (FNV-1a over each value's bytes, with a mark
// for NULL and one after each value), so that two ways of reading are compared value by value
// without holding the rows.
struct Checksum {
  uint64_t h = 14695981039346656037ull;
  void byte(uint8_t b) { h = (h ^ b) * 1099511628211ull; }
  void add(const Value &v) {
    if (v) {
      for (char ch : *v) byte(uint8_t(ch));
    } else {
      byte(0xFF);
    }
    byte(0);
  }
};

// The rows of `sql` on `stmt`, one SQLGetData per value as text, into `sum`; the row count, or
// -1 when a call fails.
long read_all(SQLHSTMT stmt, const std::string &sql, size_t columns, Checksum *sum) {
  std::string query = sql;
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(query.data()), SQL_NTS)))
    return -1;
  long rows = 0;
  char buffer[512];
  for (SQLRETURN rc; (rc = SQLFetch(stmt)) != SQL_NO_DATA; rows++) {
    if (!SQL_SUCCEEDED(rc)) return -1;
    for (size_t c = 1; c <= columns; c++) {
      SQLLEN indicator = 0;
      if (!SQL_SUCCEEDED(
              SQLGetData(stmt, SQLUSMALLINT(c), SQL_C_CHAR, buffer, sizeof buffer, &indicator)))
        return -1;
      if (indicator == SQL_NULL_DATA) sum->add(Value{});
      else sum->add(std::string(buffer, size_t(std::clamp<SQLLEN>(indicator, 0, 511))));
    }
  }
  return rows;
}

// The same read on a connection of its own, straight through the driver manager.
long direct_read(const std::string &connection, const std::string &sql, size_t columns,
                 Checksum *sum) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  long rows = -1;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string text = connection;
  if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(text.data()),
                                     SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
      rows = read_all(stmt, sql, columns, sum);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return rows;
}

struct Setup {
  Backend backend;
  bool read_ahead;  // the client asks for it
};

// One conversation: the calls of the protocol, each checked.
struct Client {
  RpcHandle *h = nullptr;
  int32_t tav = 0, stmt = 0;

  ~Client() { zotest::end_conversation(&h); }

  bool open(uint16_t port, const Backend &b, bool read_ahead) {
    if (!zotest::open_conversation(&h, port, {.extensions = read_ahead ? "readahead" : nullptr}))
      return false;
    std::vector<zorpc::Arg> got;
    if (call("JdbcAllocHandle", {zorpc::in16(0), zorpc::out32()}, &got) != 0) return false;
    tav = int32_t(got[1].number);
    const int16_t rc = call("jdbc_getConnection",
                            {zorpc::in32(tav), zorpc::text(b.connection), zorpc::out_block(1024)});
    if (rc != 0 && rc != 1) return false;
    if (call("jdbc_createStatementX", {zorpc::in32(tav), zorpc::out32()}, &got) != 0) return false;
    stmt = int32_t(got[1].number);
    return true;
  }

  int16_t call(const char *name, std::vector<zorpc::Arg> args,
               std::vector<zorpc::Arg> *out = nullptr) {
    if (!zotest::call_returning(h, name, args)) {
      ADD_FAILURE() << name << ": the RPC failed";
      return -999;
    }
    const auto rc = int16_t(args.back().number);
    if (out) *out = std::move(args);
    return rc;
  }

  std::string warnings() { return zotest::session_warnings(*this, tav); }

  int16_t exec(const std::string &sql) {
    return call("jdbc_executeQueryX", {zorpc::in32(stmt), zorpc::text(sql)});
  }

  // The column names, described as the protocol says: a block that ends early counts its
  // entries in readColumn, the last one reports the column count.
  std::vector<std::string> describe() {
    std::vector<zorpc::Arg> got;
    EXPECT_EQ(call("jdbc_getColumnCount", {zorpc::in32(stmt), zorpc::out16()}, &got), 0);
    const auto count = int16_t(got[1].number);
    std::vector<std::string> names;
    for (int16_t next = 1; next <= count && !::testing::Test::HasFailure();) {
      EXPECT_EQ(call("tav_getColumnInfoArray",
                     {zorpc::in32(stmt), zorpc::in16(next), zorpc::out16(),
                      zorpc::out_block(4 * count), zorpc::out_block(4000)},
                     &got),
                0);
      const auto read = int16_t(got[2].number);
      const int entries = read == count ? count - next + 1 : read;
      EXPECT_GT(entries, 0);
      EXPECT_LE(next + entries - 1, count);
      if (entries <= 0) break;
      const Bytes &positions = got[3].bytes, &data = got[4].bytes;
      uint32_t begin = 0;
      for (int e = 0; e < entries; e++) {
        const uint32_t end = word(positions, 4 * size_t(e));
        EXPECT_LE(end, data.size());
        if (end > data.size() || begin + 24 > end) return names;
        const uint32_t name_end = word(data, begin);
        names.emplace_back(reinterpret_cast<const char *>(data.data()) + begin + 24, name_end);
        begin = end;
      }
      next = int16_t(next + entries);
    }
    EXPECT_EQ(names.size(), size_t(count));
    return names;
  }
};

// The protocol's row-block loop with its own decoding of the replies.
struct BlockReader {
  Client &c;
  size_t columns;
  int32_t positions_capacity = 4096, data_capacity = 4096, flags_capacity = 4096;
  int16_t next = 0;  // nextColumn of the next call: readColumn of the last reply
  Row current;
  bool ended = false;
  bool read_a_rest = false;  // the last step read a long last column on with the getter
  int calls = 0;

  BlockReader(Client &client, size_t n) : c(client), columns(n), current(n) {
    data_capacity = std::max<int32_t>(4096, int32_t(4 * n + 2048));
    flags_capacity = int32_t(2 * n + 2048);
  }

  // One tav_getNewBlock call; complete rows go to `rows`. The call's result.
  int16_t step(std::vector<Row> *rows) {
    std::vector<zorpc::Arg> got;
    const int16_t rc = c.call("tav_getNewBlock",
                              {zorpc::in32(c.stmt), zorpc::in16(next), zorpc::out16(),
                               zorpc::out_block(positions_capacity),
                               zorpc::out_block(data_capacity), zorpc::out_block(flags_capacity)},
                              &got);
    calls++;
    read_a_rest = false;
    if (rc != 0) return rc;
    take(int16_t(got[2].number), got[3].bytes, got[4].bytes, got[5].bytes, rows);
    return rc;
  }

  void take(int16_t read, const Bytes &positions, const Bytes &data, const Bytes &flags,
            std::vector<Row> *rows) {
    const size_t n = columns;
    const size_t words = positions.size() / 4;
    ASSERT_EQ(positions.size() % 4, 0u);
    ASSERT_GE(words, 1u);
    ASSERT_LE(size_t(read), n + 1);
    if (read == 0) {
      EXPECT_EQ(word(positions, 4 * (words - 1)), 0u) << "the closing word";
    }
    const size_t entries = read == 0 ? words - 1 : words;
    if (read != 0) {
      ASSERT_GT(entries, 0u) << "a block that stops carries a row";
    }
    // The flags of a call that goes on at column k stand from index k on.
    size_t flag = size_t(next);
    for (size_t i = 0; i < flag && i < flags.size(); i++)
      EXPECT_EQ(flags[i], 0) << "leading flag " << i;
    uint32_t begin = 0;
    for (size_t e = 0; e < entries; e++) {
      const uint32_t end = word(positions, 4 * e);
      ASSERT_LE(end, data.size());
      ASSERT_GE(end, begin + 4 * n);
      const uint32_t base = begin + uint32_t(4 * n);
      const size_t stored = end - base;
      const bool continued = e == 0 && next >= 1 && size_t(next) <= n;
      const bool stops_here = read != 0 && e + 1 == entries;
      const size_t first = continued ? size_t(next) : 1;
      const size_t last = stops_here ? std::min<size_t>(size_t(read), n) : n;
      if (!continued) current.assign(n, Value{});
      for (size_t col = first; col <= last; col++) {
        ASSERT_LT(flag, flags.size());
        const bool null = flags[flag++] == 1;
        const size_t from = col == first ? 0 : word(data, begin + 4 * (col - 2));
        const size_t to = std::min<size_t>(word(data, begin + 4 * (col - 1)), stored);
        ASSERT_LE(from, to);
        Value &v = current[col - 1];
        if (null) {
          v.reset();
          continue;
        }
        std::string piece(reinterpret_cast<const char *>(data.data()) + base + from, to - from);
        // The value that stops a call and filled the value buffer was cut: 255 characters and
        // the NUL travelled.
        const bool cut = stops_here && col == last && piece.size() == size_t(VALUE_BUFFER);
        if (cut) piece.pop_back();
        if (continued && col == first && v) *v += piece;
        else v = piece;
        if (cut && size_t(read) == n + 1) read_rest(col);
      }
      if (!stops_here || size_t(read) == n + 1) rows->push_back(current);
      begin = end;
    }
    EXPECT_EQ(flag, flags.size());
    next = read;
    ended = read == 0;
  }

  // The rest of a long last column, with the getter, until it reports the end.
  void read_rest(size_t column) {
    read_a_rest = true;
    for (int piece = 0; piece < 10000; piece++) {
      std::vector<zorpc::Arg> got;
      const int16_t rc = c.call("jdbc_getDataXL",
                                {zorpc::in32(c.stmt), zorpc::in16(1), zorpc::in16(int16_t(column)),
                                 zorpc::out_block(100), zorpc::out32()},
                                &got);
      ASSERT_TRUE(rc == 0 || rc == 1) << rc << c.warnings();
      *current[column - 1] += std::string(got[3].bytes.begin(), got[3].bytes.end());
      if (rc == 0) return;
    }
    FAIL() << "a value without end";
  }

  // Reads to the end of the data.
  std::vector<Row> all(std::vector<Row> rows = {}) {
    while (!ended && calls < 100000 && !::testing::Test::HasFatalFailure()) {
      const int16_t rc = step(&rows);
      EXPECT_EQ(rc, 0) << c.warnings();
      if (rc != 0) break;
    }
    return rows;
  }
};

// The account the sessions of the test server become.
constexpr char RUN_AS[] = "zotavtest";

class ProtocolClient : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    const std::string odbc = server.path("odbc"), data = server.path("data");
    mkdir(odbc.c_str(), 0755);
    mkdir(data.c_str(), 0755);
    // Without logons the sessions run as an unprivileged account, which must reach the data
    // source files and own the database's folder.
    const struct passwd *account = getpwnam(RUN_AS);
    if (geteuid() == 0 && account != nullptr) {
      chmod(server.dir().c_str(), 0755);
      ASSERT_EQ(chown(data.c_str(), account->pw_uid, account->pw_gid), 0);
    }
    zotest::write_odbc_files(
        odbc, {zotest::sqlite_source("zt_pc_sqlite", data + "/pc.db", "Timeout=2000\n"),
               zotest::pg_source("zt_pc_pg")});
    zotest::ServerOptions options;
    // Logons off: the rows are the subject here, the logon has tests of its own.
    options.settings = {{"Flags", "5"}, {"AllowList", "127.0.0.1"}};
    if (account != nullptr) options.settings["RunAs"] = RUN_AS;
    options.env = zotest::odbc_env(odbc);
    ASSERT_TRUE(server.start(options));
    ASSERT_TRUE(server.wait_listening());
    table = "zt_pc_" + std::to_string(getpid()) + "_" + GetParam().backend.name +
            (GetParam().read_ahead ? "_ra" : "");
  }
  void TearDown() override {
    Client c;
    if (server.running() && c.open(server.port(), GetParam().backend, false))
      c.exec("DROP TABLE " + table);
  }

  void open(Client &c) {
    if (!c.open(server.port(), GetParam().backend, GetParam().read_ahead))
      GTEST_SKIP() << GetParam().backend.name << " cannot be reached";
  }

  // 3000 rows: id, a text of 0 to 59 characters (NULL in every 11th row), a text that is 300
  // characters long in every 13th row, and a last column that is NULL in every 5th row and
  // 300 characters long in every 17th.
  std::vector<Row> fill(Client &c, int count = 3000) {
    EXPECT_EQ(c.exec("CREATE TABLE " + table +
                     " (id INTEGER, a VARCHAR(400), b VARCHAR(400), z VARCHAR(400))"),
              0)
        << c.warnings();
    std::vector<Row> expected;
    std::string values;
    auto text = [](int length, int seed) {
      std::string s(size_t(length), ' ');
      for (int i = 0; i < length; i++) s[size_t(i)] = char('a' + (seed + i) % 26);
      return s;
    };
    auto sql = [](const Value &v) { return v ? "'" + *v + "'" : std::string("NULL"); };
    for (int i = 1; i <= count; i++) {
      const Value a = i % 11 == 0 ? Value{} : Value{text(i * 7 % 60, i)};
      const Value b = Value{i % 13 == 0 ? text(300, i) : text(i % 9, i + 1)};
      const Value z =
          i % 5 == 0 ? Value{} : Value{i % 17 == 0 ? text(300, i + 2) : "z" + std::to_string(i)};
      expected.push_back({std::to_string(i), a, b, z});
      values += (values.empty() ? "(" : ",(") + std::to_string(i) + "," + sql(a) + "," + sql(b) +
                "," + sql(z) + ")";
      if (i % 200 == 0 || i == count) {
        EXPECT_EQ(c.exec("INSERT INTO " + table + " VALUES " + values), 0) << c.warnings();
        values.clear();
      }
    }
    return expected;
  }

  std::string select() const { return "SELECT id, a, b, z FROM " + table + " ORDER BY id"; }

  zotest::TestServer server;
  std::string table;
};

TEST_P(ProtocolClient, ThreeThousandRowsOfVariedWidthsArriveWhole) {
  Client c;
  open(c);
  const std::vector<Row> expected = fill(c);
  // Blocks that fill their 2000 bytes, and blocks that stop before a row because the start
  // positions have room for ten rows only (each such block ends with the row complete).
  for (int32_t positions : {4096, 44}) {
    SCOPED_TRACE(positions);
    ASSERT_EQ(c.exec(select()), 0) << c.warnings();
    EXPECT_EQ(c.describe(), (std::vector<std::string>{"id", "a", "b", "z"}));
    BlockReader reader(c, 4);
    reader.positions_capacity = positions;
    const std::vector<Row> rows = reader.all();
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); i++) ASSERT_EQ(rows[i], expected[i]) << "row " << i + 1;
    EXPECT_GT(reader.calls, 100);
  }
}

// 300 and 1000 columns: every name is described, every value of the row arrives.
TEST_P(ProtocolClient, WideResultsAreDescribedAndReadWhole) {
  Client c;
  open(c);
  for (int width : {300, 1000}) {
    SCOPED_TRACE(width);
    std::string sql = "SELECT ";
    std::vector<std::string> names;
    Row expected;
    for (int i = 1; i <= width; i++) {
      sql += (i > 1 ? ", '" : "'") + std::string(size_t(i % 7), 'w') + std::to_string(i) +
             "' AS col_" + std::to_string(i);
      names.push_back("col_" + std::to_string(i));
      expected.push_back(std::string(size_t(i % 7), 'w') + std::to_string(i));
    }
    ASSERT_EQ(c.exec(sql), 0) << c.warnings();
    EXPECT_EQ(c.describe(), names);
    BlockReader reader(c, size_t(width));
    const std::vector<Row> rows = reader.all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], expected);
  }
}

// After block calls a client may read on row by row and with the getters: the next row is
// the one after the last row the blocks delivered, and block calls then go on after it. A
// client that asked for read-ahead has that refused while a block is held (its choice), and
// loses nothing.
TEST_P(ProtocolClient, BlockWiseThenRowWiseThenAGetter) {
  Client c;
  open(c);
  const std::vector<Row> expected = fill(c, 600);
  ASSERT_EQ(c.exec(select()), 0) << c.warnings();
  c.describe();
  BlockReader reader(c, 4);
  // Room for ten rows' start positions and the closing word: blocks stop before the 11th row.
  reader.positions_capacity = 44;
  std::vector<Row> rows;
  // Blocks until one ends before a row that might not fit (readColumn one past the last
  // column, no long value read on after it).
  while (rows.size() < 40 || reader.next != 5 || reader.read_a_rest) {
    ASSERT_EQ(reader.step(&rows), 0) << c.warnings();
    ASSERT_FALSE(reader.ended);
  }
  const size_t delivered = rows.size();
  std::vector<zorpc::Arg> got;
  const int16_t next_rc = c.call("jdbc_nextX", {zorpc::in32(c.stmt), zorpc::out16()}, &got);
  if (GetParam().read_ahead) {
    EXPECT_EQ(next_rc, -1);
    const std::string why = c.warnings();
    EXPECT_NE(why.find("read ahead"), std::string::npos) << why;
    rows = reader.all(rows);
    EXPECT_EQ(rows, expected);
    return;
  }
  ASSERT_EQ(next_rc, 0) << c.warnings();
  Row row;
  for (int16_t column = 1; column <= 4; column++) {
    ASSERT_EQ(c.call("jdbc_getStringX",
                     {zorpc::in16(column), zorpc::in32(c.stmt), zorpc::out_block(1000)}, &got),
              0)
        << c.warnings();
    std::vector<zorpc::Arg> null_flag;
    ASSERT_EQ(c.call("jdbc_wasNull", {zorpc::in32(c.stmt), zorpc::out16()}, &null_flag), 0);
    row.push_back(null_flag[1].number == 0 ? Value{} : Value{std::string(zorpc::as_text(got[2]))});
  }
  EXPECT_EQ(row, expected[delivered]);
  // Block calls go on with a new row after the one read row-wise.
  reader.next = 0;
  std::vector<Row> rest = reader.all();
  ASSERT_EQ(rest.size(), expected.size() - delivered - 1);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + long(delivered) + 1));
}

// Capacities that change between block calls: every row arrives once. Only for a client that
// asked for read-ahead, a capacity too small for the block read ahead is refused ("Buffer too
// small", HY090) and the call after it, with room again, goes on.
TEST_P(ProtocolClient, CapacitiesChangeBetweenCalls) {
  Client c;
  open(c);
  const std::vector<Row> expected = fill(c, 800);
  ASSERT_EQ(c.exec(select()), 0) << c.warnings();
  c.describe();
  BlockReader reader(c, 4);
  std::vector<Row> rows;
  const int32_t positions[] = {4096, 4096, 4096, 40, 4096, 8, 4096, 1200, 12, 4096};
  const int32_t datas[] = {4096, 4096, 1500, 4096, 4096, 4096, 600, 4096, 4096, 4096};
  int refusals = 0;
  for (int turn = 0; !reader.ended && turn < 5000; turn++) {
    reader.positions_capacity = positions[turn % 10];
    reader.data_capacity = datas[turn % 10];
    const int16_t rc = reader.step(&rows);
    if (rc == -1) {
      const std::string why = c.warnings();
      EXPECT_NE(why.find("Buffer too small"), std::string::npos) << why;
      refusals++;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.warnings();
  }
  EXPECT_TRUE(reader.ended);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); i++) ASSERT_EQ(rows[i], expected[i]) << "row " << i + 1;
  // A capacity of 8 start-position bytes holds one row and the closing word: only a client
  // whose next block was read ahead with more room is refused.
  if (!GetParam().read_ahead) {
    EXPECT_EQ(refusals, 0);
  }
}

// The benchmark's million rows (with a NULL in every seventh row), read with the protocol's
// loop by a client that asks for read-ahead and by one that does not: the row count and a
// checksum of every value agree with a direct ODBC read of the same rows. The table is made
// and read directly once per database, for both clients.
class MillionRows : public ProtocolClient {};

// A million rows take about 38,000 block calls, more than a signed 16-bit counter holds. The
// address sanitizer's build, whose allocations each unwind the stack (which makes the client's
// decoding of a million rows take many minutes), reads 20,000 rows: its subject is memory.
constexpr long MILLION_ROWS = ADDRESS_SANITIZED ? 20000 : 1000000;

TEST_P(MillionRows, AgreeWithADirectRead) {
  constexpr long ROWS = MILLION_ROWS;
  Client c;
  open(c);
  const bool sqlite = std::string(GetParam().backend.name) == SQLITE.name;
  const std::string n = std::to_string(ROWS);
  const std::string columns =
      "i AS id, i * 7 AS n, 'name-' || i AS t1, "
      "CASE WHEN i % 7 = 0 THEN NULL ELSE 'x' || (i % 100) END AS t2, ";
  ASSERT_EQ(c.exec(sqlite ? "CREATE TABLE " + table +
                                " AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                                "c WHERE i < " +
                                n + ") SELECT " + columns +
                                "datetime(1700000000 + i, 'unixepoch') AS ts FROM c"
                          : "CREATE TABLE " + table + " AS SELECT " + columns +
                                "timestamp '2024-01-01' + i * interval '1 second' AS ts FROM "
                                "generate_series(1, " +
                                n + ") AS i"),
            0)
      << c.warnings();
  const std::string sql = "SELECT id, n, t1, t2, ts FROM " + table + " ORDER BY id";
  const std::string direct =
      sqlite
          ? std::string("DRIVER=") + zotest::SQLITE_DRIVER + ";Database=" + server.path("data") +
                "/pc.db;Timeout=2000"
          : std::string("DRIVER=") + zotest::PG_DRIVER +
                ";Servername=127.0.0.1;Port=5432;Database=zotav_test;UID=zotav;PWD=zotav-pg-pass";
  Checksum expected;
  ASSERT_EQ(direct_read(direct, sql, 5, &expected), ROWS);

  for (bool read_ahead : {false, true}) {
    SCOPED_TRACE(read_ahead ? "read-ahead asked for" : "no read-ahead");
    Client client;
    ASSERT_TRUE(client.open(server.port(), GetParam().backend, read_ahead));
    ASSERT_EQ(client.exec(sql), 0) << client.warnings();
    EXPECT_EQ(client.describe(), (std::vector<std::string>{"id", "n", "t1", "t2", "ts"}));
    BlockReader reader(client, 5);
    Checksum got;
    long rows = 0;
    std::vector<Row> block;
    while (!reader.ended && reader.calls <= ROWS && !HasFatalFailure()) {
      block.clear();
      ASSERT_EQ(reader.step(&block), 0) << client.warnings();
      for (const Row &row : block)
        for (const Value &v : row) got.add(v);
      rows += long(block.size());
    }
    EXPECT_EQ(rows, ROWS);
    EXPECT_EQ(got.h, expected.h) << "the values differ from a direct read";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, MillionRows,
                         ::testing::Values(Setup{SQLITE, false}, Setup{POSTGRES, false}),
                         [](const ::testing::TestParamInfo<Setup> &info) {
                           return std::string(info.param.backend.name);
                         });

INSTANTIATE_TEST_SUITE_P(Backends, ProtocolClient,
                         ::testing::Values(Setup{SQLITE, false}, Setup{SQLITE, true},
                                           Setup{POSTGRES, false}, Setup{POSTGRES, true}),
                         [](const ::testing::TestParamInfo<Setup> &info) {
                           return std::string(info.param.backend.name) +
                                  (info.param.read_ahead ? "_readahead" : "_plain");
                         });

}  // namespace
