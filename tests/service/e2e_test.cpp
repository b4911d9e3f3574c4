// tests/service/e2e_test.cpp — the road of one query through a running `zotavserver
// standalone`, called from the importing side of libzorpc, on SQLite and on PostgreSQL: a
// session, the version check, a logon with the real test account, a connect, a statement, a
// query, its column descriptions, its rows block by block, and the closes. Also: a client that
// vanishes in the middle of a transaction leaves none open behind it; non-ASCII text under each
// unicode flag; a result too wide for one column-info block.
//
// The server runs in its own directory with logons on and system data sources of its own
// (ODBCSYSINI/ODBCINI); the SQLite database belongs to the test account, which the child
// becomes at the logon. Rows are decoded with the client's own block decoder.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../client/blocks.h"
#include "odbc_fixture.h"
#include "rpc_client.h"
#include "test_server.h"
#include "zorpc.hpp"

namespace {

constexpr char ACCOUNT[] = "zotavtest";
constexpr char PASSWORD[] = "Zt-test-pass1";

struct Backend {
  const char *name;
  const char *connection;  // the connection string of jdbc_getConnection
};
const Backend SQLITE{"sqlite", "DSN=zt_e2e_sqlite"};
const Backend POSTGRES{"postgres", "DSN=zt_e2e_pg;UID=zotav;PWD=zotav-pg-pass"};

// One conversation of the importing side, made step by step as a client makes it.
struct Client {
  RpcHandle *h = nullptr;
  int32_t tav = 0;
  int32_t stmt = 0;
  int16_t unicode = 0;
  int description_calls = 0;  // tav_getColumnInfoArray calls of the last read_result

  ~Client() { end(); }
  void end() { zotest::end_conversation(&h); }

  // `extensions`: the opt-in features asked for (negotiation parameter 9), or none.
  bool open(uint16_t port, const char *extensions = nullptr) {
    return zotest::open_conversation(&h, port, {.extensions = extensions});
  }

  // Calls `name` (its return value is added here) and gives that value; a failed RPC fails
  // the test and gives -999.
  int16_t call(const char *name, std::vector<zorpc::Arg> args,
               std::vector<zorpc::Arg> *out = nullptr) {
    if (!zotest::call_returning(h, name, args)) {
      const char *text = nullptr;
      RPCReportError(h, &text);
      ADD_FAILURE() << name << ": " << (text ? text : "?");
      return -999;
    }
    int16_t rc = static_cast<int16_t>(args.back().number);
    if (out) *out = std::move(args);
    return rc;
  }

  std::string warnings() { return zotest::session_warnings(*this, tav); }

  // The road up to a statement: session, version, logon, connect, statement.
  void start(const Backend &b, int16_t unicode_flag = 0) {
    unicode = unicode_flag;
    std::vector<zorpc::Arg> got;
    ASSERT_EQ(call("JdbcAllocHandle", {zorpc::in16(unicode), zorpc::out32()}, &got), 0);
    tav = static_cast<int32_t>(got[1].number);
    ASSERT_NE(tav, 0);
    ASSERT_EQ(
        call("tav_checkVersion", {zorpc::in32(tav), zorpc::text("1.3.2"), zorpc::out16()}, &got),
        0);
    EXPECT_EQ(got[2].number, 0) << "the version is the server's";
    ASSERT_EQ(call("s_wauthenticate", {zorpc::text(ACCOUNT), zorpc::text(PASSWORD)}), 0)
        << warnings();
    int16_t rc = call("jdbc_getConnection",
                      {zorpc::in32(tav), zorpc::text(b.connection), zorpc::out_block(1024)}, &got);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc << " " << warnings();
    ASSERT_EQ(call("jdbc_createStatementX", {zorpc::in32(tav), zorpc::out32()}, &got), 0)
        << warnings();
    stmt = static_cast<int32_t>(got[1].number);
    ASSERT_NE(stmt, 0);
  }

  int16_t exec(const std::string &sql) {
    return call("jdbc_executeQueryX", {zorpc::in32(stmt), zorpc::text(sql)});
  }

  // Describes the current result into *columns.
  void describe(std::vector<zosql::ColumnDesc> *columns) {
    std::vector<zorpc::Arg> got;
    ASSERT_EQ(call("jdbc_getColumnCount", {zorpc::in32(stmt), zorpc::out16()}, &got), 0);
    const int16_t count = static_cast<int16_t>(got[1].number);
    ASSERT_GT(count, 0);
    description_calls = 0;
    for (int16_t next = 1; next <= count; description_calls++) {
      ASSERT_EQ(call("tav_getColumnInfoArray",
                     {zorpc::in32(stmt), zorpc::in16(next), zorpc::out16(),
                      zorpc::out_block(4 * count), zorpc::out_block(4000)},
                     &got),
                0);
      const size_t entries =
          zosql::column_entries(next, static_cast<int16_t>(got[2].number), count);
      ASSERT_GT(entries, 0u) << "readColumn " << got[2].number << " after nextColumn " << next;
      std::string error;
      ASSERT_TRUE(zosql::decode_column_block(got[3].bytes, got[4].bytes, entries, columns, &error))
          << error;
      next = static_cast<int16_t>(next + static_cast<int16_t>(entries));
    }
  }

  // Makes block calls until the result ends, or `limit` calls when that is not negative, and
  // appends the rows they complete; *block_calls counts the calls.
  void read_blocks(zosql::RowAssembler &rows_of, std::vector<zosql::Row> *rows, int limit,
                   int *block_calls) {
    std::vector<zorpc::Arg> got;
    // Room for one row of the widest results, as zotav-sql asks.
    const int32_t room =
        std::max<int32_t>(4096, 4 * static_cast<int32_t>(rows_of.columns()) + 2048);
    for (int made = 0; !rows_of.done && made != limit; made++) {
      ASSERT_LT(++*block_calls, 100000);
      ASSERT_EQ(call("tav_getNewBlock",
                     {zorpc::in32(stmt), zorpc::in16(rows_of.next_column), zorpc::out16(),
                      zorpc::out_block(room), zorpc::out_block(room), zorpc::out_block(room)},
                     &got),
                0)
          << warnings();
      std::string error;
      ASSERT_TRUE(rows_of.feed(static_cast<int16_t>(got[2].number), got[3].bytes, got[4].bytes,
                               got[5].bytes, rows, &error))
          << error;
      ASSERT_TRUE(zosql::read_tail(
          rows_of,
          [&](int16_t type, int16_t column, std::string *piece) {
            return tail_chunk(type, column, piece);
          },
          rows, &error))
          << error;
    }
  }

  // Reads the rest of the result with tav_getBulkBlocks, each request asking for `window`
  // blocks of `data` bytes, and appends the rows; gives the last reply's return_value (0 once
  // the result has ended). *requests and *replies count what it took.
  int16_t read_bulk(zosql::RowAssembler &rows_of, std::vector<zosql::Row> *rows, int16_t window,
                    int32_t data, int *requests, int *replies, int request_limit = -1) {
    const zosql::BulkCapacities room = zosql::bulk_capacities(data, rows_of.columns());
    for (int made = 0; !rows_of.done && made != request_limit; made++) {
      std::vector<zorpc::Arg> got = {zorpc::in32(stmt),
                                     zorpc::in16(rows_of.next_column),
                                     zorpc::in16(window),
                                     zorpc::out16(),
                                     zorpc::out_block(room.positions),
                                     zorpc::out_block(room.data),
                                     zorpc::out_block(room.nulls),
                                     zorpc::out16(),
                                     zorpc::out16()};
      ++*requests;
      int in_request = 0;
      for (bool more = true; more;) {
        if (zorpc::transfer(h, "tav_getBulkBlocks", got, in_request == 0) != 0) {
          const char *text = nullptr;
          RPCReportError(h, &text);
          ADD_FAILURE() << "tav_getBulkBlocks: " << (text ? text : "?");
          return -999;
        }
        ++*replies;
        EXPECT_LE(++in_request, window);
        more = got[7].number != 0;
        const int16_t rc = static_cast<int16_t>(got[8].number);
        if (rc != 0) {
          EXPECT_FALSE(more) << "a block that did not end for room alone ends the stream";
        }
        // A failed fetch still brings the rows before it; a failed call brings none.
        const bool failed = rc != 0 && rc != 1;
        std::string error;
        if ((!failed || !got[4].bytes.empty()) &&
            !rows_of.feed(static_cast<int16_t>(got[3].number), got[4].bytes, got[5].bytes,
                          got[6].bytes, rows, &error)) {
          ADD_FAILURE() << error;
          return -999;
        }
        if (failed) return rc;
        EXPECT_TRUE(!more || rows_of.tail_column == 0)
            << "the stream stops at a value that was cut";
        EXPECT_TRUE(zosql::read_tail(
            rows_of,
            [&](int16_t type, int16_t column, std::string *piece) {
              return tail_chunk(type, column, piece);
            },
            rows, &error))
            << error;
      }
    }
    return 0;
  }

  // One jdbc_getDataXL piece of a long last column's rest.
  int16_t tail_chunk(int16_t type, int16_t column, std::string *piece) {
    std::vector<zorpc::Arg> got;
    const int16_t rc = call("jdbc_getDataXL",
                            {zorpc::in32(stmt), zorpc::in16(type), zorpc::in16(column),
                             zorpc::out_block(1000), zorpc::out32()},
                            &got);
    if (rc == 0 || rc == 1) piece->assign(got[3].bytes.begin(), got[3].bytes.end());
    return rc;
  }

  // Describes the current result and reads every row of it.
  void read_result(std::vector<zosql::ColumnDesc> *columns, std::vector<zosql::Row> *rows,
                   int *block_calls) {
    describe(columns);
    if (::testing::Test::HasFatalFailure()) return;
    zosql::RowAssembler rows_of(*columns, unicode);
    *block_calls = 0;
    read_blocks(rows_of, rows, -1, block_calls);
  }

  void finish() {
    EXPECT_EQ(call("jdbc_closeStatementX", {zorpc::in32(stmt)}), 0);
    EXPECT_EQ(call("jdbc_close", {zorpc::in32(tav)}), 0);
  }
};

// A server with logons on and both data sources.
class Road : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const struct passwd *account = getpwnam(ACCOUNT);
    if (geteuid() != 0 || account == nullptr)
      GTEST_SKIP() << "needs root and the test account (scripts/test-env.sh)";
    const std::string odbc = server.path("odbc"), data = server.path("data");
    mkdir(odbc.c_str(), 0755);
    mkdir(data.c_str(), 0755);
    chmod(server.dir().c_str(), 0755);
    // System data sources: the drivers read them whatever account the child has become.
    // The stepping source reads the same database row by row as it is fetched, so that an error
    // of a row's expression reaches a fetch in the middle of the result.
    zotest::write_odbc_files(
        odbc,
        {zotest::sqlite_source("zt_e2e_sqlite", data + "/e2e.db", "Timeout=500\n"),
         zotest::sqlite_source("zt_e2e_sqlite_step", data + "/e2e.db", "Timeout=500\nStepAPI=1\n"),
         zotest::pg_source("zt_e2e_pg")});
    ASSERT_EQ(chown(data.c_str(), account->pw_uid, account->pw_gid), 0);
    zotest::ServerOptions options;
    options.settings = {{"Flags", "4"}};
    options.env = zotest::odbc_env(odbc);
    ASSERT_TRUE(server.start(options));
    ASSERT_TRUE(server.wait_listening());
    table = "zt_e2e_" + std::to_string(getpid()) + "_" + GetParam().name;
  }
  void TearDown() override {
    if (!server.running()) return;
    Client c;
    if (c.open(server.port())) {
      c.start(GetParam());
      c.exec("DROP TABLE " + table);
      c.finish();
    }
  }

  // Skips when this backend cannot be reached at all (PostgreSQL not started).
  bool reachable(Client &c, const char *extensions = nullptr) {
    if (!c.open(server.port(), extensions)) return false;
    c.start(GetParam());
    return !::testing::Test::HasFatalFailure();
  }

  zotest::TestServer server;
  std::string table;
};

TEST_P(Road, OneQueryFromSessionToClose) {
  Client c;
  ASSERT_TRUE(reachable(c));
  ASSERT_EQ(c.exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(400), note VARCHAR(20))"),
            0)
      << c.warnings();
  // Enough rows for several blocks, a NULL in every third row and one value longer than the
  // server's value buffer.
  std::vector<zosql::Row> expected;
  for (int i = 1; i <= 150; i++) {
    std::string name = i == 77 ? std::string(300, 'L') : "name-" + std::to_string(i);
    zosql::Value note = i % 3 == 0 ? zosql::Value{} : zosql::Value{"n" + std::to_string(i)};
    const std::string note_sql = note ? "'" + *note + "'" : "NULL";
    ASSERT_EQ(c.exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", '" + name +
                     "', " + note_sql + ")"),
              0)
        << c.warnings();
    expected.push_back({std::to_string(i), name, note});
  }
  ASSERT_EQ(c.exec("SELECT id, name, note FROM " + table + " ORDER BY id"), 0) << c.warnings();
  std::vector<zosql::ColumnDesc> columns;
  std::vector<zosql::Row> rows;
  int blocks = 0;
  c.read_result(&columns, &rows, &blocks);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "id");
  EXPECT_EQ(columns[1].name, "name");
  EXPECT_EQ(columns[2].name, "note");
  EXPECT_EQ(rows, expected);
  EXPECT_GT(blocks, 2) << "150 rows do not fit one block";
  c.finish();
}

TEST_P(Road, AClientThatVanishesMidTransactionLeavesNoneOpen) {
  {
    Client setup;
    ASSERT_TRUE(reachable(setup));
    ASSERT_EQ(setup.exec("CREATE TABLE " + table + " (id INTEGER)"), 0) << setup.warnings();
    setup.finish();
  }
  // The vanishing client is a process of its own: it opens a transaction, writes a row, says
  // so through the pipe and waits to be killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    Client c;
    bool ok = c.open(server.port());
    if (ok) c.start(GetParam());
    ok = ok && !::testing::Test::HasFailure() && c.exec("BEGIN") == 0 &&
         c.exec("INSERT INTO " + table + " VALUES (1)") == 0;
    char byte = ok ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, 'y') << "the client could not open its transaction";

  // A second session sees the first one's hold while it lasts, and nothing once it is gone.
  Client second;
  ASSERT_TRUE(reachable(second));
  auto probe = [&](const std::string &sql) {
    std::vector<zosql::ColumnDesc> columns;
    std::vector<zosql::Row> rows;
    int blocks = 0;
    if (second.exec(sql) != 0) return std::string("failed");
    second.read_result(&columns, &rows, &blocks);
    return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] ? *rows[0][0] : std::string("?");
  };
  const bool postgres = std::string(GetParam().name) == "postgres";
  // PostgreSQL shows the open transaction's lock on the table; SQLite's write lock refuses a
  // second writer until it ends.
  auto transaction_open = [&] {
    if (postgres)
      return probe(
                 "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                 "c.relname = '" +
                 table + "'") != "0";
    return second.exec("INSERT INTO " + table + " VALUES (2)") != 0;
  };
  EXPECT_TRUE(transaction_open()) << "the check sees an open transaction";
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(zotest::eventually(15000, [&] { return !transaction_open(); }))
      << "the transaction of the vanished client is still open";
  EXPECT_EQ(probe("SELECT count(*) FROM " + table + " WHERE id = 1"), "0")
      << "the vanished client's row was rolled back";
  second.finish();
}

TEST_P(Road, NonAsciiTextUnderEachUnicodeFlag) {
  {
    Client setup;
    ASSERT_TRUE(reachable(setup));
    ASSERT_EQ(setup.exec("CREATE TABLE " + table + " (w VARCHAR(40))"), 0) << setup.warnings();
    ASSERT_EQ(setup.exec("INSERT INTO " + table + " VALUES ('Zo\xc3\xab \xe2\x82\xac')"), 0)
        << setup.warnings();
    setup.finish();
  }
  for (int16_t flag : {0, 1, 2}) {
    SCOPED_TRACE(flag);
    Client c;
    ASSERT_TRUE(c.open(server.port()));
    c.start(GetParam(), flag);
    ASSERT_EQ(c.exec("SELECT w FROM " + table), 0) << c.warnings();
    std::vector<zosql::ColumnDesc> columns;
    std::vector<zosql::Row> rows;
    int blocks = 0;
    c.read_result(&columns, &rows, &blocks);
    ASSERT_EQ(rows.size(), 1u);
    // Flag 2 carries the text as wide characters, which the decoder turns back into UTF-8;
    // both drivers describe the column as narrow to the server, so flags 0 and 1 carry it as
    // the driver's narrow characters.
    EXPECT_EQ(rows[0][0], "Zo\xc3\xab \xe2\x82\xac");
    c.finish();
  }
}

TEST_P(Road, TwoHundredColumnsOverSeveralDescriptionCalls) {
  Client c;
  ASSERT_TRUE(reachable(c));
  std::string sql = "SELECT ";
  zosql::Row expected;
  for (int i = 1; i <= 200; i++) {
    sql += (i > 1 ? ", " : "") + std::to_string(i * 3) + " AS column_number_" + std::to_string(i);
    expected.push_back(std::to_string(i * 3));
  }
  ASSERT_EQ(c.exec(sql), 0) << c.warnings();
  std::vector<zosql::ColumnDesc> columns;
  std::vector<zosql::Row> rows;
  int blocks = 0;
  c.read_result(&columns, &rows, &blocks);
  ASSERT_EQ(columns.size(), 200u);
  EXPECT_GT(c.description_calls, 1) << "200 descriptions do not fit one 4000-byte block";
  for (size_t i = 0; i < columns.size(); i++)
    EXPECT_EQ(columns[i].name, "column_number_" + std::to_string(i + 1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], expected);
  c.finish();
}

// ---- Row blocks read ahead -------------------------------------------------------------------

// Fills `table` with `count` rows of varied widths and gives them as a client reads them: texts
// of 1 to 53 bytes, NULL notes, and from row 300 on a 300-character text now and then (a value
// longer than the server's value buffer ends its block). The first rows are all short, so the
// first blocks stop only for room and the rows after them are read ahead.
std::vector<zosql::Row> fill_varied_table(Client &c, const std::string &table, int count) {
  std::vector<zosql::Row> expected;
  EXPECT_EQ(c.exec("CREATE TABLE " + table + " (id INTEGER, body VARCHAR(400), note VARCHAR(20))"),
            0)
      << c.warnings();
  std::string values;
  for (int i = 1; i <= count; i++) {
    const std::string body = i > 300 && i % 37 == 0
                                 ? std::string(300, char('a' + i % 26))
                                 : std::string(size_t(i % 50), 'x') + std::to_string(i);
    const zosql::Value note = i % 5 == 0 ? zosql::Value{} : zosql::Value{"n" + std::to_string(i)};
    expected.push_back({std::to_string(i), body, note});
    values +=
        (values.empty() ? "" : ",") + ("(" + std::to_string(i) + ", '" + body + "', " +
                                       (note ? "'" + *note + "'" : std::string("NULL")) + ")");
    if (i % 100 == 0 || i == count) {
      EXPECT_EQ(c.exec("INSERT INTO " + table + " VALUES " + values), 0) << c.warnings();
      values.clear();
    }
  }
  return expected;
}

TEST_P(Road, RowsReadAheadArriveWholeAndInOrder) {
  Client c;
  ASSERT_TRUE(reachable(c, "readahead"));
  const std::vector<zosql::Row> expected = fill_varied_table(c, table, 700);
  const std::string query = "SELECT id, body, note FROM " + table + " ORDER BY id";
  std::vector<zosql::ColumnDesc> columns;

  // A result left after a few blocks, while its next block is held, and executed again: the
  // new result starts at its first row.
  ASSERT_EQ(c.exec(query), 0) << c.warnings();
  c.describe(&columns);
  std::vector<zosql::Row> first_rows;
  int blocks = 0;
  {
    zosql::RowAssembler rows_of(columns, 0);
    c.read_blocks(rows_of, &first_rows, 3, &blocks);
    ASSERT_FALSE(rows_of.done);
  }
  ASSERT_EQ(c.exec(query), 0) << c.warnings();
  std::vector<zosql::Row> rows;
  columns.clear();
  c.read_result(&columns, &rows, &blocks);
  EXPECT_EQ(rows, expected);
  EXPECT_GT(blocks, 20);
  EXPECT_EQ(c.warnings(), "");

  // Closing the cursor while a block is held, then reading the next execution whole.
  ASSERT_EQ(c.exec(query), 0) << c.warnings();
  {
    zosql::RowAssembler rows_of(columns, 0);
    std::vector<zosql::Row> some;
    c.read_blocks(rows_of, &some, 3, &blocks);
    EXPECT_EQ(std::vector<zosql::Row>(expected.begin(), expected.begin() + long(some.size())),
              some);
  }
  EXPECT_EQ(c.call("jdbc_closeResultSetX", {zorpc::in32(c.stmt)}), 0) << c.warnings();
  ASSERT_EQ(c.exec(query), 0) << c.warnings();
  rows.clear();
  columns.clear();
  c.read_result(&columns, &rows, &blocks);
  EXPECT_EQ(rows, expected);
  c.finish();
}

// For a client that asked for read-ahead, a call that reads a result's cursor another way
// while its next block is held would skip the rows held: it is refused, and the block calls
// then go on without losing a row.
TEST_P(Road, OtherReadersOfAResultReadAheadAreRefusedAndLoseNothing) {
  Client c;
  ASSERT_TRUE(reachable(c, "readahead"));
  const std::vector<zosql::Row> expected = fill_varied_table(c, table, 400);
  struct Reader {
    const char *name;
    std::vector<zorpc::Arg> (*args)(int32_t stmt, int16_t next_column);
  };
  const Reader readers[] = {
      {"jdbc_nextX",
       [](int32_t s, int16_t) {
         return std::vector<zorpc::Arg>{zorpc::in32(s), zorpc::out16()};
       }},
      {"jdbc_getStringX",
       [](int32_t s, int16_t) {
         return std::vector<zorpc::Arg>{zorpc::in16(1), zorpc::in32(s), zorpc::out_block(300)};
       }},
      {"jdbc_getDataXLOK",
       [](int32_t s, int16_t) {
         return std::vector<zorpc::Arg>{zorpc::in32(s),   zorpc::in16(1),        zorpc::in16(2),
                                        zorpc::in32(100), zorpc::out_block(300), zorpc::out32()};
       }},
      {"jdbc_blockFetch",
       [](int32_t s, int16_t) {
         return std::vector<zorpc::Arg>{zorpc::in32(s), zorpc::in16(5), zorpc::out16(),
                                        zorpc::out_block(4096), zorpc::out_block(4096)};
       }},
      {"sql_ExtendedFetch",
       [](int32_t s, int16_t) {
         return std::vector<zorpc::Arg>{zorpc::in32(s), zorpc::in16(1), zorpc::in32(0)};
       }},
      // A block call that does not go on where the last one stopped.
      {"tav_getNewBlock",
       [](int32_t s, int16_t next) {
         return std::vector<zorpc::Arg>{zorpc::in32(s),         zorpc::in16(next == 0 ? 2 : 0),
                                        zorpc::out16(),         zorpc::out_block(4096),
                                        zorpc::out_block(4096), zorpc::out_block(4096)};
       }},
  };
  for (const Reader &reader : readers) {
    SCOPED_TRACE(reader.name);
    ASSERT_EQ(c.exec("SELECT id, body, note FROM " + table + " ORDER BY id"), 0) << c.warnings();
    std::vector<zosql::ColumnDesc> columns;
    c.describe(&columns);
    zosql::RowAssembler rows_of(columns, 0);
    std::vector<zosql::Row> rows;
    int blocks = 0;
    c.read_blocks(rows_of, &rows, 3, &blocks);
    ASSERT_FALSE(rows_of.done);
    EXPECT_EQ(c.call(reader.name, reader.args(c.stmt, rows_of.next_column)), -1);
    const std::string warnings = c.warnings();
    EXPECT_NE(warnings.find("read ahead"), std::string::npos) << warnings;
    c.read_blocks(rows_of, &rows, -1, &blocks);
    EXPECT_EQ(rows, expected);
  }
  c.finish();
}

// A client that did not ask for read-ahead sees every sequence of calls answered exactly as
// with read-ahead switched off: after block calls, a row-wise read, a getter, a block call
// that goes on at another column, and smaller capacities, each followed by the rest of the
// result read the way the protocol describes.
TEST_P(Road, ReadAheadIsInvisibleToAClientThatDidNotAskForIt) {
  {
    Client setup;
    ASSERT_TRUE(reachable(setup));
    fill_varied_table(setup, table, 400);
    setup.finish();
  }
  auto block_args = [](int32_t stmt, int16_t next, int32_t positions) {
    return std::vector<zorpc::Arg>{zorpc::in32(stmt),      zorpc::in16(next),
                                   zorpc::out16(),         zorpc::out_block(positions),
                                   zorpc::out_block(4096), zorpc::out_block(4096)};
  };
  struct Step {
    const char *name;
    // The call made after three block calls, given the nextColumn the protocol asks for now.
    std::vector<zorpc::Arg> (*args)(int32_t stmt, int16_t next);
  };
  const Step steps[] = {
      {"jdbc_nextX",
       [](int32_t st, int16_t) {
         return std::vector<zorpc::Arg>{zorpc::in32(st), zorpc::out16()};
       }},
      {"jdbc_getStringX",
       [](int32_t st, int16_t) {
         return std::vector<zorpc::Arg>{zorpc::in16(1), zorpc::in32(st), zorpc::out_block(300)};
       }},
      {"jdbc_getDataXL",
       [](int32_t st, int16_t) {
         return std::vector<zorpc::Arg>{zorpc::in32(st), zorpc::in16(1), zorpc::in16(2),
                                        zorpc::out_block(300), zorpc::out32()};
       }},
      {"tav_getNewBlock",  // goes on at another column than the one asked for
       [](int32_t st, int16_t next) {
         return std::vector<zorpc::Arg>{zorpc::in32(st),        zorpc::in16(next == 1 ? 2 : 1),
                                        zorpc::out16(),         zorpc::out_block(4096),
                                        zorpc::out_block(4096), zorpc::out_block(4096)};
       }},
      {"tav_getNewBlock",  // a smaller start-positions capacity
       [](int32_t st, int16_t next) {
         return std::vector<zorpc::Arg>{zorpc::in32(st),        zorpc::in16(next),
                                        zorpc::out16(),         zorpc::out_block(12),
                                        zorpc::out_block(4096), zorpc::out_block(4096)};
       }},
  };
  auto entry = [](Client &c, const char *name, int16_t rc, const std::vector<zorpc::Arg> &got) {
    std::string e = std::string(name) + " " + std::to_string(rc);
    for (size_t i = 0; i + 1 < got.size(); i++)
      e += zorpc::is_block(got[i].kind)
               ? " [" + std::string(got[i].bytes.begin(), got[i].bytes.end()) + "]"
               : " " + std::to_string(got[i].number);
    return e + " {" + c.warnings() + "}";
  };
  auto transcript = [&](const char *read_ahead) {
    server.write_settings({{"Flags", "4"}, {"BlockReadAhead", read_ahead}});
    std::vector<std::string> lines;
    Client c;
    EXPECT_TRUE(reachable(c));
    for (const Step &step : steps) {
      EXPECT_EQ(c.exec("SELECT id, body, note FROM " + table + " ORDER BY id"), 0) << c.warnings();
      std::vector<zosql::ColumnDesc> columns;
      c.describe(&columns);
      int16_t next = 0;
      std::vector<zorpc::Arg> got;
      for (int made = 0; made < 3; made++) {
        const int16_t rc = c.call("tav_getNewBlock", block_args(c.stmt, next, 4096), &got);
        lines.push_back(entry(c, "tav_getNewBlock", rc, got));
        next = static_cast<int16_t>(got[2].number);
      }
      // The step twice: a refusal that repeats would show.
      for (int twice = 0; twice < 2; twice++) {
        const int16_t rc = c.call(step.name, step.args(c.stmt, next), &got);
        lines.push_back(entry(c, step.name, rc, got));
      }
      // The rest, as the protocol reads it: on while readColumn is not 0.
      for (int made = 0; made < 1000; made++) {
        const int16_t rc = c.call("tav_getNewBlock", block_args(c.stmt, next, 4096), &got);
        lines.push_back(entry(c, "tav_getNewBlock", rc, got));
        next = static_cast<int16_t>(got[2].number);
        if (rc != 0 || next == 0) break;
      }
    }
    c.finish();
    return lines;
  };
  const std::vector<std::string> with = transcript("Y");
  const std::vector<std::string> without = transcript("N");
  ASSERT_EQ(with.size(), without.size());
  for (size_t i = 0; i < with.size(); i++) EXPECT_EQ(with[i], without[i]) << "reply " << i;
  for (const std::string &line : without)
    EXPECT_EQ(line.find("read ahead"), std::string::npos) << line;
}

// A block that ends at a long value leaves the cursor at that value and holds nothing after
// it, so the value's rest is read with a getter even while rows have been read ahead before.
TEST_P(Road, ALongValueAfterReadAheadIsReadOnWithTheGetter) {
  Client c;
  ASSERT_TRUE(reachable(c, "readahead"));
  const std::vector<zosql::Row> expected = fill_varied_table(c, table, 400);
  ASSERT_EQ(c.exec("SELECT id, body, note FROM " + table + " ORDER BY id"), 0) << c.warnings();
  std::vector<zosql::ColumnDesc> columns;
  c.describe(&columns);
  zosql::RowAssembler rows_of(columns, 0);
  std::vector<zosql::Row> rows;
  int blocks = 0;
  // Row 333 carries the first long value: read blocks until a call ends inside it.
  while (!rows_of.done &&
         !(rows_of.in_row && rows_of.pending[0] == std::optional<std::string>("333"))) {
    c.read_blocks(rows_of, &rows, 1, &blocks);
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_FALSE(rows_of.done);
  ASSERT_EQ(rows.size(), 332u);
  EXPECT_EQ(rows, std::vector<zosql::Row>(expected.begin(), expected.begin() + 332));
  const std::string body = *expected[332][1];
  std::vector<zorpc::Arg> got;
  ASSERT_EQ(c.call("jdbc_getDataXLOK",
                   {zorpc::in32(c.stmt), zorpc::in16(1), zorpc::in16(2), zorpc::in32(200),
                    zorpc::out_block(300), zorpc::out32()},
                   &got),
            0)
      << c.warnings();
  EXPECT_EQ(std::string(zorpc::as_text(got[4])), body.substr(255));
  c.finish();
}

// Two results read block-wise in turns: the block held for one is never dropped to read ahead
// for the other.
TEST_P(Road, TwoResultsReadInTurnsBothArriveWhole) {
  Client c;
  ASSERT_TRUE(reachable(c, "readahead"));
  const std::vector<zosql::Row> expected = fill_varied_table(c, table, 400);
  std::vector<zorpc::Arg> got;
  ASSERT_EQ(c.call("jdbc_createStatementX", {zorpc::in32(c.tav), zorpc::out32()}, &got), 0)
      << c.warnings();
  const int32_t statements[2] = {c.stmt, static_cast<int32_t>(got[1].number)};
  std::vector<zosql::ColumnDesc> columns[2];
  std::vector<std::unique_ptr<zosql::RowAssembler>> readers;
  std::vector<zosql::Row> rows[2];
  int blocks = 0;
  for (int i = 0; i < 2; i++) {
    c.stmt = statements[i];
    ASSERT_EQ(c.exec("SELECT id, body, note FROM " + table + " ORDER BY id"), 0) << c.warnings();
    c.describe(&columns[i]);
    readers.push_back(std::make_unique<zosql::RowAssembler>(columns[i], 0));
  }
  // Three blocks of one, three of the other, and so on, until both have ended.
  while (!readers[0]->done || !readers[1]->done) {
    for (int i = 0; i < 2; i++) {
      c.stmt = statements[i];
      c.read_blocks(*readers[static_cast<size_t>(i)], &rows[i], 3, &blocks);
      ASSERT_FALSE(HasFatalFailure());
    }
  }
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(rows[1], expected);
  EXPECT_EQ(c.call("jdbc_closeStatementX", {zorpc::in32(statements[1])}), 0);
  c.stmt = statements[0];
  c.finish();
}

// On a new statement of SQLite's stepping source, a query of `table` (fill_varied_table) that
// fails at row 150, described into *columns.
// On PostgreSQL the rows come through a server-side cursor, 40 at a time, so that row 150
// fails in the middle of the result ("division by zero").
void execute_failing_at_150(Client &c, const std::string &table,
                            std::vector<zosql::ColumnDesc> *columns, bool pg = false) {
  std::vector<zorpc::Arg> got;
  const char *source = pg ? "DSN=zt_e2e_pg;UID=zotav;PWD=zotav-pg-pass;UseDeclareFetch=1;Fetch=40"
                          : "DSN=zt_e2e_sqlite_step";
  const int16_t connected = c.call(
      "jdbc_getConnection", {zorpc::in32(c.tav), zorpc::text(source), zorpc::out_block(1024)});
  EXPECT_TRUE(connected == 0 || connected == 1) << c.warnings();
  EXPECT_EQ(c.call("jdbc_createStatementX", {zorpc::in32(c.tav), zorpc::out32()}, &got), 0);
  c.stmt = static_cast<int32_t>(got[1].number);
  const std::string failing = pg ? "CAST(10 / (id - 150) AS VARCHAR)" : "abs(-9223372036854775808)";
  EXPECT_EQ(c.exec("SELECT id, CASE WHEN id = 150 THEN " + failing + " ELSE body END, note FROM " +
                   table),
            0)
      << c.warnings();
  c.describe(columns);
}

// A result that fails part-way: SQLite, stepping through the rows as they are fetched, raises
// "integer overflow" at row 150. With and without read-ahead every block call gives the same
// result, the same rows and the same warnings, and the failure shows with the call that reads
// that row, never earlier.
TEST_P(Road, AFailurePartWayArrivesWithTheCallThatReadsIt) {
  if (std::string(GetParam().name) != "sqlite")
    GTEST_SKIP() << "needs SQLite's stepping data source";
  {
    Client setup;
    ASSERT_TRUE(reachable(setup));
    fill_varied_table(setup, table, 400);
    setup.finish();
  }
  auto read_until_failure = [&](const char *read_ahead) {
    server.write_settings({{"Flags", "4"}, {"BlockReadAhead", read_ahead}});
    std::vector<std::string> calls;
    Client c;
    EXPECT_TRUE(reachable(c, "readahead"));
    c.stmt = 0;
    std::vector<zorpc::Arg> got;
    std::vector<zosql::ColumnDesc> columns;
    execute_failing_at_150(c, table, &columns);
    zosql::RowAssembler rows_of(columns, 0);
    for (int made = 0; made < 200 && !rows_of.done; made++) {
      const int16_t rc =
          c.call("tav_getNewBlock",
                 {zorpc::in32(c.stmt), zorpc::in16(rows_of.next_column), zorpc::out16(),
                  zorpc::out_block(4096), zorpc::out_block(4096), zorpc::out_block(4096)},
                 &got);
      std::vector<zosql::Row> rows;
      std::string error;
      if (rc == 0 || !got[3].bytes.empty()) {
        EXPECT_TRUE(rows_of.feed(static_cast<int16_t>(got[2].number), got[3].bytes, got[4].bytes,
                                 got[5].bytes, &rows, &error))
            << error;
      }
      std::string entry = std::to_string(rc) + " next " + std::to_string(got[2].number) + " rows";
      for (const zosql::Row &row : rows) entry += " " + row[0].value_or("-");
      calls.push_back(entry + " warnings " + c.warnings());
      if (rc != 0) break;
    }
    return calls;
  };
  const std::vector<std::string> ahead = read_until_failure("Y");
  const std::vector<std::string> plain = read_until_failure("N");
  EXPECT_EQ(ahead, plain);
  ASSERT_GT(plain.size(), 3u) << "the failure comes after several blocks";
  EXPECT_NE(plain.back().find("overflow"), std::string::npos) << plain.back();
  for (size_t i = 0; i + 1 < plain.size(); i++)
    EXPECT_EQ(plain[i].substr(plain[i].size() - 9), "warnings ") << plain[i];
}

// With BlockReadAhead=N a result may be read block-wise and then row-wise, as before, even by
// a client that asked for read-ahead.
TEST_P(Road, ReadAheadSwitchedOffLeavesOtherReadersAsTheyWere) {
  {
    Client setup;
    ASSERT_TRUE(reachable(setup));
    fill_varied_table(setup, table, 200);
    setup.finish();
  }
  server.write_settings({{"Flags", "4"}, {"BlockReadAhead", "N"}});
  Client c;
  ASSERT_TRUE(reachable(c, "readahead"));
  ASSERT_EQ(c.exec("SELECT id, body, note FROM " + table + " ORDER BY id"), 0) << c.warnings();
  std::vector<zosql::ColumnDesc> columns;
  c.describe(&columns);
  zosql::RowAssembler rows_of(columns, 0);
  std::vector<zosql::Row> rows;
  int blocks = 0;
  c.read_blocks(rows_of, &rows, 3, &blocks);
  ASSERT_FALSE(rows_of.done);
  std::vector<zorpc::Arg> got;
  EXPECT_EQ(c.call("jdbc_nextX", {zorpc::in32(c.stmt), zorpc::out16()}, &got), 0) << c.warnings();
  c.finish();
}

// ---- Bulk fetch ------------------------------------------------------------------------------

// Rows of every shape arrive through tav_getBulkBlocks exactly as through tav_getNewBlock,
// whatever the window and the block size: NULLs, values longer than the value buffer in the
// middle of a row and as its last column, 1000 columns, wide characters (as characters and as
// their bytes), numbers, dates and times, an empty result. The bulk reads fetch a rowset at a
// time where the driver allows it, the block calls a row at a time.
TEST_P(Road, BulkBlocksCarryExactlyTheRowsOfTheBlockCalls) {
  {
    Client setup;
    ASSERT_TRUE(reachable(setup));
    fill_varied_table(setup, table, 700);
    ASSERT_EQ(setup.exec("CREATE TABLE " + table + "_w (id INTEGER, w VARCHAR(40))"), 0)
        << setup.warnings();
    ASSERT_EQ(
        setup.exec("INSERT INTO " + table +
                   "_w VALUES (1, 'Zo\xc3\xab \xe2\x82\xac'), (2, NULL), (3, '\xe6\x97\xa5')"),
        0)
        << setup.warnings();
    setup.finish();
  }
  std::string thousand = "SELECT id";
  for (int i = 1; i < 1000; i++)
    thousand += ", id + " + std::to_string(i) + " AS c" + std::to_string(i);
  thousand += " FROM " + table + " WHERE id <= 40 ORDER BY id";
  const bool pg = std::string(GetParam().name) == "postgres";
  const std::string numbers =
      std::string(
          "SELECT id, id * 0.25 AS q, id - 1000000000000 AS big, CAST(id AS REAL) / 7 AS r, ") +
      (pg ? "DATE '2024-02-27' + id AS d, TIMESTAMP '2024-02-27 23:59:58.5' + id * INTERVAL '1 "
            "second' AS ts"
          : "date('2024-02-27', '+' || id || ' days') AS d, datetime('2024-02-27 23:59:58', '+' || "
            "id || ' seconds') AS ts") +
      " FROM " + table + " ORDER BY id";
  struct Shape {
    const char *what;
    std::string query;
    int16_t unicode;
  } shapes[] = {
      {"NULLs and long values inside rows", "SELECT id, body, note FROM " + table + " ORDER BY id",
       0},
      {"a long value as the last column", "SELECT id, note, body FROM " + table + " ORDER BY id",
       0},
      {"1000 columns", thousand, 0},
      {"wide characters", "SELECT id, w FROM " + table + "_w ORDER BY id", 2},
      {"wide characters as their bytes", "SELECT id, w FROM " + table + "_w ORDER BY id", 1},
      {"numbers, dates and times", numbers, 0},
      {"an empty result", "SELECT id, body FROM " + table + " WHERE id < 0", 0},
  };
  struct Stream {
    int16_t window;
    int32_t data;
  } streams[] = {{1, 4096}, {3, 8192}, {64, 1 << 20}};
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.what);
    Client c;
    ASSERT_TRUE(c.open(server.port(), "bulkfetch"));
    c.start(GetParam(), shape.unicode);
    ASSERT_EQ(c.exec(shape.query), 0) << c.warnings();
    std::vector<zosql::ColumnDesc> columns;
    std::vector<zosql::Row> expected;
    int blocks = 0;
    c.read_result(&columns, &expected, &blocks);
    for (const Stream &stream : streams) {
      SCOPED_TRACE(stream.data);
      ASSERT_EQ(c.exec(shape.query), 0) << c.warnings();
      zosql::RowAssembler rows_of(columns, shape.unicode);
      std::vector<zosql::Row> rows;
      int requests = 0, replies = 0;
      EXPECT_EQ(c.read_bulk(rows_of, &rows, stream.window, stream.data, &requests, &replies), 0)
          << c.warnings();
      EXPECT_TRUE(rows_of.done);
      EXPECT_EQ(rows, expected);
      if (stream.window > 1 && blocks > 20 && stream.data < 10000) {
        EXPECT_GT(replies, requests) << "small blocks stream several to a request";
      }
      if (stream.data == 1 << 20 && std::string(shape.what).find("long") == std::string::npos) {
        EXPECT_EQ(replies, 1) << "a large block holds the whole result";
      }
    }
    EXPECT_EQ(c.warnings(), "");
    c.finish();
  }
}

// A failure at row 150 of SQLite's stepping source, or of PostgreSQL's rows read through a
// server-side cursor: the bulk blocks bring every row the block calls bring before it and then
// the failure, with the same result and warnings (the block of the failing fetch carries the
// rows before it), whether the bulk reads fetch one row or a rowset at a time.
TEST_P(Road, ABulkStreamThatFailsPartWayEndsAsTheBlockCallsDo) {
  const bool pg = std::string(GetParam().name) == "postgres";
  {
    Client setup;
    ASSERT_TRUE(reachable(setup));
    fill_varied_table(setup, table, 400);
    setup.finish();
  }
  auto read_until_failure = [&](bool bulk, std::vector<zosql::Row> *rows) {
    Client c;
    EXPECT_TRUE(c.open(server.port(), "bulkfetch"));
    c.start(GetParam());
    std::vector<zorpc::Arg> got;
    std::vector<zosql::ColumnDesc> columns;
    execute_failing_at_150(c, table, &columns, pg);
    zosql::RowAssembler rows_of(columns, 0);
    int16_t rc = 0;
    for (int made = 0; made < 400 && !rows_of.done && rc == 0; made++) {
      if (bulk) {
        int requests = 0, replies = 0;
        rc = c.read_bulk(rows_of, rows, 4, 4096, &requests, &replies, 1);
        continue;
      }
      rc = c.call("tav_getNewBlock",
                  {zorpc::in32(c.stmt), zorpc::in16(rows_of.next_column), zorpc::out16(),
                   zorpc::out_block(4096), zorpc::out_block(4096), zorpc::out_block(4096)},
                  &got);
      std::string error;
      if (rc == 0 || !got[3].bytes.empty()) {
        EXPECT_TRUE(rows_of.feed(static_cast<int16_t>(got[2].number), got[3].bytes, got[4].bytes,
                                 got[5].bytes, rows, &error))
            << error;
      }
    }
    return std::to_string(rc) + " " + c.warnings();
  };
  std::vector<zosql::Row> plain_rows, bulk_rows;
  const std::string plain = read_until_failure(false, &plain_rows);
  const std::string bulk = read_until_failure(true, &bulk_rows);
  EXPECT_EQ(bulk, plain);
  EXPECT_NE(plain.find(pg ? "division by zero" : "overflow"), std::string::npos) << plain;
  // SQLite fails the fetch of row 150 itself; psqlODBC the fetch of the 40 rows that hold it.
  EXPECT_EQ(plain_rows.size(), pg ? 120u : 149u);
  EXPECT_EQ(bulk_rows, plain_rows);
}

// A result left between two requests, closed, and executed again is read whole; a client that
// leaves in the middle of a stream ends only its own session.
TEST_P(Road, ABulkStreamLeftMidwayCostsNothingElse) {
  Client c;
  ASSERT_TRUE(reachable(c, "bulkfetch"));
  const std::vector<zosql::Row> expected = fill_varied_table(c, table, 700);
  const std::string query = "SELECT id, body, note FROM " + table + " ORDER BY id";
  std::vector<zosql::ColumnDesc> columns;
  ASSERT_EQ(c.exec(query), 0) << c.warnings();
  c.describe(&columns);
  {
    zosql::RowAssembler rows_of(columns, 0);
    std::vector<zosql::Row> some;
    int requests = 0, replies = 0;
    EXPECT_EQ(c.read_bulk(rows_of, &some, 2, 4096, &requests, &replies, 1), 0);
    ASSERT_FALSE(rows_of.done);
    EXPECT_EQ(std::vector<zosql::Row>(expected.begin(), expected.begin() + long(some.size())),
              some);
  }
  EXPECT_EQ(c.call("jdbc_closeResultSetX", {zorpc::in32(c.stmt)}), 0) << c.warnings();
  ASSERT_EQ(c.exec(query), 0) << c.warnings();
  {
    zosql::RowAssembler rows_of(columns, 0);
    std::vector<zosql::Row> rows;
    int requests = 0, replies = 0;
    EXPECT_EQ(c.read_bulk(rows_of, &rows, 256, 4096, &requests, &replies), 0);
    EXPECT_EQ(rows, expected);
  }

  // A client process that asks for a long stream and exits without reading it.
  const size_t before = server.children().size();
  pid_t leaver = fork();
  if (leaver == 0) {
    Client gone;
    if (!gone.open(server.port(), "bulkfetch")) _exit(2);
    gone.start(GetParam());
    if (gone.exec(query) != 0) _exit(3);
    std::vector<zorpc::Arg> got = {
        zorpc::in32(gone.stmt), zorpc::in16(0),         zorpc::in16(256),
        zorpc::out16(),         zorpc::out_block(4096), zorpc::out_block(4096),
        zorpc::out_block(4096), zorpc::out16(),         zorpc::out16()};
    if (zorpc::call(gone.h, "tav_getBulkBlocks", got) != 0) _exit(4);
    _exit(got[7].number == 1 ? 0 : 5);  // the stream runs: more blocks are on their way
  }
  int status = 0;
  ASSERT_EQ(waitpid(leaver, &status, 0), leaver);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(zotest::eventually(10000, [&] { return server.children().size() == before; }))
      << "the session of the client that left ends";
  EXPECT_TRUE(server.running());
  ASSERT_EQ(c.exec("SELECT COUNT(*) FROM " + table), 0) << c.warnings();
  c.finish();
}

// Requests a client may get wrong: each gets one reply that ends the request (more = 0) with
// the block call's own refusal, or a window bounded to 1 – 256, and the conversation goes on.
TEST_P(Road, BulkRequestsOutOfBoundsAreRefusedOrBounded) {
  Client c;
  ASSERT_TRUE(reachable(c, "bulkfetch"));
  const std::vector<zosql::Row> expected = fill_varied_table(c, table, 300);
  struct Case {
    const char *what;
    int32_t statement;  // 0: the client's own
    int16_t next_column, window;
    int32_t data;
    int16_t result;  // of the first reply
    int replies;     // that the one request brings
    bool says_why;   // a warning explains the result (a handle that names nothing touches nothing)
  } cases[] = {
      {"no such statement", 999999, 0, 4, 8192, -2, 1, false},
      {"a column past the result", 0, 9, 4, 8192, -1, 1, true},
      {"no data capacity", 0, 0, 4, 0, -1, 1, true},
      {"a window of 0", 0, 0, 0, 4096, 0, 1, false},
      {"a negative window", 0, 0, -7, 4096, 0, 1, false},
      {"a window past the bound", 0, 0, 32767, 300, 0, 256,
       false},  // a row a block: more than 256 blocks
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(c.exec("SELECT id, body, note FROM " + table + " ORDER BY id"), 0) << c.warnings();
    std::vector<zosql::ColumnDesc> columns;
    c.describe(&columns);
    std::vector<zorpc::Arg> got = {zorpc::in32(k.statement ? k.statement : c.stmt),
                                   zorpc::in16(k.next_column),
                                   zorpc::in16(k.window),
                                   zorpc::out16(),
                                   zorpc::out_block(4096),
                                   zorpc::out_block(k.data),
                                   zorpc::out_block(4096),
                                   zorpc::out16(),
                                   zorpc::out16()};
    int replies = 0;
    int16_t first = 0;
    for (bool more = true; more;) {
      ASSERT_EQ(zorpc::transfer(c.h, "tav_getBulkBlocks", got, replies == 0), 0);
      if (replies++ == 0) first = static_cast<int16_t>(got[8].number);
      more = got[7].number != 0;
      ASSERT_LE(replies, k.replies);
    }
    EXPECT_EQ(replies, k.replies);
    EXPECT_EQ(first, k.result);
    // A refusal says why, as the block call's does; a bounded window refuses nothing.
    EXPECT_EQ(c.warnings().empty(), !k.says_why);
  }
  // The conversation is whole: the next result arrives in full.
  ASSERT_EQ(c.exec("SELECT id, body, note FROM " + table + " ORDER BY id"), 0) << c.warnings();
  std::vector<zosql::ColumnDesc> columns;
  c.describe(&columns);
  zosql::RowAssembler rows_of(columns, 0);
  std::vector<zosql::Row> rows;
  int requests = 0, replies = 0;
  EXPECT_EQ(c.read_bulk(rows_of, &rows, 8, 8192, &requests, &replies), 0);
  EXPECT_EQ(rows, expected);
  c.finish();
}

// The server's side of the negotiation, as a raw client sees it: a client that sends no
// parameter 9 gets the 101 functions and nothing else; one that asks for bulk fetch gets the
// same messages and one more, tav_getBulkBlocks with ordinal 101, before the "C".
TEST_P(Road, BulkFetchIsPublishedOnlyToAClientThatAsks) {
  if (std::string(GetParam().name) != "sqlite")
    GTEST_SKIP() << "the negotiation does not depend on the database";
  auto table_for = [&](const std::string &extra) {
    std::vector<std::string> messages;
    const int fd = zotest::connect_from("127.0.0.1", server.port());
    EXPECT_GE(fd, 0);
    if (fd < 0) return messages;
    auto next = [&]() -> std::optional<std::string> {
      const std::string header = zotest::read_some(fd, 4, 5000);
      if (header.size() != 4) return std::nullopt;
      const size_t n = size_t(uint8_t(header[0])) << 24 | size_t(uint8_t(header[1])) << 16 |
                       size_t(uint8_t(header[2])) << 8 | uint8_t(header[3]);
      std::string payload = n > 0 ? zotest::read_some(fd, n, 5000) : "";
      if (payload.size() != n) return std::nullopt;
      return payload;
    };
    for (int i = 0; i < 3; i++) EXPECT_TRUE(next().has_value()) << "magic, version, parameters";
    const uint16_t mark = 0x1199;
    std::string params = "01:Linux^02:6.1^03:x86_64^04:8^05:^06:" +
                         std::string(reinterpret_cast<const char *>(&mark), 2) + "^07:0^" + extra;
    params.push_back('\0');
    std::string packet = {char(0), char(0), char(params.size() >> 8), char(params.size() & 0xff)};
    packet += params;
    EXPECT_EQ(write(fd, packet.data(), packet.size()), ssize_t(packet.size()));
    for (int i = 0; i < 200; i++) {
      std::optional<std::string> m = next();
      if (!m) break;
      messages.push_back(*m);
      if (*m == "C") break;
    }
    close(fd);
    return messages;
  };
  const std::vector<std::string> plain = table_for("");
  ASSERT_EQ(plain.size(), 1u + 101u + 1u);
  for (const std::string &m : plain) EXPECT_EQ(m.find("Bulk"), std::string::npos) << m;
  EXPECT_EQ(table_for("09:unknown^"), plain);
  std::vector<std::string> granted = table_for("09:bulkfetch^");
  ASSERT_EQ(granted.size(), plain.size() + 1);
  const std::string bulk = granted[granted.size() - 2];
  EXPECT_EQ(bulk, std::string("B101!tav_getBulkBlocks!1026!0!hStmt!1025!0!nextColumn!1025!0!window!"
                              "2049!0!readColumn!") +
                      "2052!0!startPositions!2052!0!tableDataBlock!2052!0!wasNulls!2049!0!more!"
                      "2049!0!return_value!" +
                      std::string(1, '\0'));
  granted.erase(granted.end() - 2);
  EXPECT_EQ(granted, plain);
}

INSTANTIATE_TEST_SUITE_P(Backends, Road, ::testing::Values(SQLITE, POSTGRES),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                           return info.param.name;
                         });

}  // namespace
