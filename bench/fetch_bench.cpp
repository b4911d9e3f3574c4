// bench/fetch_bench.cpp — rows per second of a large SELECT fetched through the gateway with
// tav_getNewBlock, against a direct ODBC fetch (SQLFetch and SQLGetData per value) of the same
// query on the same data source, on SQLite and PostgreSQL; and the time from TCP connect to the
// first reply of JdbcAllocHandle.
//
//   fetch_bench [rows] [sqlite|sqlite-gathered|postgres|all] [rounds] [noreadahead]
//                                      defaults 1000000, all, 5 and the server's read-ahead on
//
// It writes its own ODBC files and "zotavserver.ini" into a temporary directory, starts the
// zotavserver of the same build there (logons off, clients from 127.0.0.1 only), and loads the
// table with 5 columns (two integers, two short texts, a timestamp). SQLite is measured as two
// data sources on one database: "sqlite" steps through a result as it is fetched (StepAPI=1),
// "sqlite-gathered" is the driver's default, which reads the whole result at its execution. PostgreSQL is reached as
// role "zotav" on 127.0.0.1:5432 (scripts/test-env.sh); when it is not there, that part is
// skipped.
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../client/blocks.h"
#include "zorpc.hpp"

namespace {

constexpr char SQLITE_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr char PG_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

struct Source {
  const char *name;
  std::string connection;
  std::string create;  // makes table zt_bench with the rows, from a count
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_text(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// A checksum of every value of a result, in order (FNV-1a over each value's bytes, with a mark
// for NULL and one after each value), so that the two fetches are compared value by value.
struct Checksum {
  uint64_t h = 14695981039346656037ull;
  void byte(uint8_t b) { h = (h ^ b) * 1099511628211ull; }
  void value(const char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) byte(uint8_t(bytes[i]));
    byte(0);
  }
  void null() {
    byte(0xFF);
    byte(0);
  }
};

// ---- direct ODBC --------------------------------------------------------------------------

struct Odbc {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ~Odbc() {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(text);
}

bool odbc_connect(Odbc &o, const std::string &connection) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &o.env);
  SQLSetEnvAttr(o.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, o.env, &o.dbc);
  SQLRETURN rc = SQLDriverConnect(o.dbc, nullptr, (SQLCHAR *)connection.c_str(), SQL_NTS, nullptr, 0,
                                  nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    fprintf(stderr, "connect %s: %s\n", connection.c_str(), diagnostics(SQL_HANDLE_DBC, o.dbc).c_str());
    return false;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &o.stmt);
  return true;
}

bool odbc_exec(Odbc &o, const std::string &sql, bool quiet = false) {
  SQLFreeStmt(o.stmt, SQL_CLOSE);
  SQLRETURN rc = SQLExecDirect(o.stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    if (quiet) return false;
    fprintf(stderr, "%s: %s\n", sql.c_str(), diagnostics(SQL_HANDLE_STMT, o.stmt).c_str());
    return false;
  }
  return true;
}

// Rows of the query fetched with SQLFetch and one SQLGetData per value, as the server does.
// *execute_s receives the seconds of the execution alone; *sum the checksum of the values.
long direct_fetch(Odbc &o, const std::string &sql, double *execute_s, Checksum *sum) {
  const auto start = std::chrono::steady_clock::now();
  if (!odbc_exec(o, sql)) return -1;
  *execute_s = seconds_since(start);
  SQLSMALLINT columns = 0;
  SQLNumResultCols(o.stmt, &columns);
  char value[256];
  SQLLEN indicator = 0;
  long rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(o.stmt))) {
    for (SQLUSMALLINT c = 1; c <= columns; c++) {
      SQLGetData(o.stmt, c, SQL_C_CHAR, value, sizeof value, &indicator);
      if (indicator == SQL_NULL_DATA) sum->null();
      else sum->value(value, size_t(std::clamp<SQLLEN>(indicator, 0, sizeof value - 1)));
    }
    rows++;
  }
  return rows;
}

// ---- the gateway ----------------------------------------------------------------------------

struct Gateway {
  RpcHandle *h = nullptr;
  int32_t tav = 0, stmt = 0;
  ~Gateway() {
    if (!h) return;
    RPCDisconnect(h);
    RPCTerminate(h);
    RPCFreeHandle(h);
  }
  int16_t call(const char *name, std::vector<zorpc::Arg> &args) {
    args.push_back(zorpc::out16());
    if (zorpc::call(h, name, args) != 0) {
      const char *text = nullptr;
      RPCReportError(h, &text);
      fprintf(stderr, "%s: %s\n", name, text ? text : "?");
      exit(1);
    }
    return static_cast<int16_t>(args.back().number);
  }
};

bool gateway_open(Gateway &g, uint16_t port) {
  g.h = RPCAllocHandle();
  RPCInitialise(g.h, 1, -1);
  int index = -1;
  for (int i = 0; i < 16 && index < 0; i++) {
    const char *name = nullptr, *description = nullptr;
    if (RPCEnumerateTransports(g.h, i, &name, &description) != 0) break;
    if (name && strcmp(name, "*BSD Driver") == 0) index = i;
  }
  std::string p = std::to_string(port);
  // The benchmark reads block-wise only, so it asks for read-ahead like zotav-sql; the server's
  // BlockReadAhead setting decides whether it gets it.
  return index >= 0 && RPCSetExtensions(g.h, "readahead") == 0 &&
         RPCSetTransportOpts(g.h, index, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, nullptr,
                             nullptr) == 0 &&
         RPCConnect(g.h, 2, 0, "2002-02001-0000000002001") == 0;
}

bool gateway_session(Gateway &g) {
  std::vector<zorpc::Arg> a = {zorpc::in16(0), zorpc::out32()};
  if (g.call("JdbcAllocHandle", a) != 0) return false;
  g.tav = static_cast<int32_t>(a[1].number);
  return true;
}

bool gateway_start(Gateway &g, uint16_t port, const std::string &connection) {
  if (!gateway_open(g, port) || !gateway_session(g)) return false;
  std::vector<zorpc::Arg> c = {zorpc::in32(g.tav), zorpc::text(connection), zorpc::out_block(1024)};
  int16_t rc = g.call("jdbc_getConnection", c);
  if (rc != 0 && rc != 1) return false;
  std::vector<zorpc::Arg> s = {zorpc::in32(g.tav), zorpc::out32()};
  if (g.call("jdbc_createStatementX", s) != 0) return false;
  g.stmt = static_cast<int32_t>(s[1].number);
  return true;
}

// Rows of the query through the gateway, decoded as a client decodes them.
long gateway_fetch(Gateway &g, const std::string &sql, long *calls, double *execute_s, Checksum *sum) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<zorpc::Arg> e = {zorpc::in32(g.stmt), zorpc::text(sql)};
  if (g.call("jdbc_executeQueryX", e) != 0) return -1;
  *execute_s = seconds_since(start);
  std::vector<zorpc::Arg> n = {zorpc::in32(g.stmt), zorpc::out16()};
  g.call("jdbc_getColumnCount", n);
  const int16_t count = static_cast<int16_t>(n[1].number);
  std::vector<zosql::ColumnDesc> columns;
  std::vector<zorpc::Arg> d = {zorpc::in32(g.stmt), zorpc::in16(1), zorpc::out16(),
                               zorpc::out_block(4 * count), zorpc::out_block(4000)};
  if (g.call("tav_getColumnInfoArray", d) != 0 ||
      d[2].number != count) return -1;
  std::string error;
  if (!zosql::decode_column_block(d[3].bytes, d[4].bytes, static_cast<size_t>(count), &columns, &error))
    return -1;
  zosql::RowAssembler rows(columns, 0);
  std::vector<zosql::Row> got;
  long total = 0;
  // One argument list for every call, as a client keeps its buffers.
  std::vector<zorpc::Arg> b = {zorpc::in32(g.stmt), zorpc::in16(0), zorpc::out16(),
                               zorpc::out_block(4096), zorpc::out_block(4096), zorpc::out_block(4096),
                               zorpc::out16()};
  while (!rows.done) {
    b[1].number = rows.next_column;
    if (zorpc::call(g.h, "tav_getNewBlock", b) != 0 || b.back().number != 0) return -1;
    ++*calls;
    got.clear();
    if (!rows.feed(static_cast<int16_t>(b[2].number), b[3].bytes, b[4].bytes, b[5].bytes, &got, &error)) {
      fprintf(stderr, "row block: %s\n", error.c_str());
      return -1;
    }
    total += static_cast<long>(got.size());
    for (const zosql::Row &row : got)
      for (const zosql::Value &v : row) {
        if (v) sum->value(v->data(), v->size());
        else sum->null();
      }
  }
  return total;
}

// ---- the server -------------------------------------------------------------------------------

std::string server_program() {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./fetch_bench");
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../server/zotavserver";
}

pid_t start_server(const std::string &dir, uint16_t port, bool read_ahead) {
  write_text(dir + "/zotavserver.ini", "{Settings}\nPort=" + std::to_string(port) +
                                           "\nFlags=5\nAllowList=127.0.0.1\nLogging=0\nBlockReadAhead=" +
                                           (read_ahead ? "Y" : "N") + "\n");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::string program = server_program(), port_text = std::to_string(port);
    freopen("/dev/null", "w", stdout);
    execl(program.c_str(), program.c_str(), "standalone", port_text.c_str(), (char *)nullptr);
    _exit(127);
  }
  return pid;
}

uint16_t pick_port() { return static_cast<uint16_t>(20000 + getpid() % 20000); }

void connect_latency(uint16_t port) {
  std::vector<double> ms;
  for (int i = 0; i < 50; i++) {
    auto start = std::chrono::steady_clock::now();
    Gateway g;
    if (!gateway_open(g, port) || !gateway_session(g)) {
      fprintf(stderr, "connect failed\n");
      return;
    }
    ms.push_back(seconds_since(start) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  printf("connect to first JdbcAllocHandle reply: median %.2f ms, best %.2f ms (50 runs)\n",
         ms[ms.size() / 2], ms.front());
}

// False when the two fetches disagreed (row count or checksum) or the gateway failed.
bool run_source(const Source &s, uint16_t port, long count, int rounds) {
  Odbc o;
  if (!odbc_connect(o, s.connection)) {
    printf("%s: skipped (not reachable)\n", s.name);
    return true;
  }
  odbc_exec(o, "DROP TABLE zt_bench", true);  // left over from an interrupted run
  auto load = std::chrono::steady_clock::now();
  if (!odbc_exec(o, s.create)) return false;
  printf("%s: loaded %ld rows in %.1f s\n", s.name, count, seconds_since(load));
  const std::string query = "SELECT id, n, t1, t2, ts FROM zt_bench";

  Gateway g;
  if (!gateway_start(g, port, s.connection)) {
    fprintf(stderr, "%s: no gateway session\n", s.name);
    return false;
  }
  // The two fetches take turns, so that both see the same drift of a shared machine's speed;
  // the figures are the medians over the rounds.
  std::vector<double> direct_rates, gateway_rates, ratios, call_us;
  long calls = 0;
  for (int round = 0; round < rounds; round++) {
    auto start = std::chrono::steady_clock::now();
    double direct_exec = 0, gateway_exec = 0;
    Checksum direct_sum, gateway_sum;
    long direct = direct_fetch(o, query, &direct_exec, &direct_sum);
    const double direct_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    calls = 0;
    long through = gateway_fetch(g, query, &calls, &gateway_exec, &gateway_sum);
    const double gateway_s = seconds_since(start);
    if (direct != count || through != count) {
      fprintf(stderr, "%s: row counts differ: direct %ld, gateway %ld, expected %ld\n", s.name, direct,
              through, count);
      return false;
    }
    if (direct_sum.h != gateway_sum.h) {
      fprintf(stderr, "%s: the values differ: checksum direct %016llx, gateway %016llx\n", s.name,
              (unsigned long long)direct_sum.h, (unsigned long long)gateway_sum.h);
      return false;
    }
    if (round == 0)
      printf("  %s: %ld rows, checksum %016llx on both\n", s.name, through, (unsigned long long)gateway_sum.h);
    direct_rates.push_back(double(direct) / direct_s);
    gateway_rates.push_back(double(through) / gateway_s);
    ratios.push_back(gateway_rates.back() / direct_rates.back());
    call_us.push_back(1e6 * gateway_s / double(calls));
    printf("  %s round %d: direct %.0f rows/s (execution %.2f s of %.2f s), gateway %.0f rows/s "
           "(execution %.2f s of %.2f s, %.0f us a block call): %.0f %%\n",
           s.name, round + 1, direct_rates.back(), direct_exec, direct_s, gateway_rates.back(), gateway_exec,
           gateway_s, call_us.back(), 100.0 * ratios.back());
    fflush(stdout);
  }
  const double low = *std::min_element(ratios.begin(), ratios.end());
  const double high = *std::max_element(ratios.begin(), ratios.end());
  printf("%s: direct ODBC %.0f rows/s, gateway %.0f rows/s (%ld block calls of %.0f us): %.0f %% "
         "(rounds %d, %.0f - %.0f %%)\n",
         s.name, median(direct_rates), median(gateway_rates), calls, median(call_us),
         100.0 * median(ratios), rounds, 100.0 * low, 100.0 * high);
  odbc_exec(o, "DROP TABLE zt_bench");
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const long count = argc > 1 ? atol(argv[1]) : 1000000;
  const std::string which = argc > 2 ? argv[2] : "all";
  const int rounds = argc > 3 ? atoi(argv[3]) : 5;
  const bool read_ahead = !(argc > 4 && strcmp(argv[4], "noreadahead") == 0);
  if (count < 1 || rounds < 1) {
    fprintf(stderr, "usage: fetch_bench [rows] [sqlite|sqlite-gathered|postgres|all] [rounds] [noreadahead]\n");
    return 2;
  }
  char templ[] = "/tmp/zotav-fetch-bench.XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const std::string dir = templ;
  write_text(dir + "/odbcinst.ini", std::string("[SQLite3]\nDriver=") + SQLITE_DRIVER +
                                        "\n[PostgreSQL]\nDriver=" + PG_DRIVER + "\n");
  // The SQLite database as two data sources: one that steps through a result as it is fetched
  // (StepAPI=1), and the driver's default, which gathers the whole result at its execution.
  write_text(dir + "/odbc.ini", "[zb_sqlite]\nDriver=SQLite3\nStepAPI=1\nDatabase=" + dir +
                                    "/bench.db\n[zb_sqlite_gathered]\nDriver=SQLite3\nDatabase=" + dir +
                                    "/bench.db\n[zb_pg]\nDriver=PostgreSQL\nServername=127.0.0.1\n"
                                    "Port=5432\nDatabase=zotav_test\n");
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);

  const uint16_t port = pick_port();
  pid_t server = start_server(dir, port, read_ahead);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string n = std::to_string(count);
  const std::string sqlite_table =
      "CREATE TABLE zt_bench AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
      "WHERE i < " + n + ") SELECT i AS id, i * 7 AS n, 'name-' || i AS t1, 'x' || (i % 100) AS t2, "
      "datetime(1700000000 + i, 'unixepoch') AS ts FROM c";
  const Source sources[] = {
      {"sqlite", "DSN=zb_sqlite", sqlite_table},
      {"sqlite-gathered", "DSN=zb_sqlite_gathered", sqlite_table},
      {"postgres", "DSN=zb_pg;UID=zotav;PWD=zotav-pg-pass",
       "CREATE TABLE zt_bench AS SELECT i AS id, i * 7 AS n, 'name-' || i AS t1, 'x' || (i % 100) "
       "AS t2, timestamp '2024-01-01' + i * interval '1 second' AS ts FROM generate_series(1, " + n +
       ") AS i"},
  };
  connect_latency(port);
  bool agreed = true;
  for (const Source &s : sources)
    if (which == "all" || which == s.name) agreed = run_source(s, port, count, rounds) && agreed;

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::string cleanup = "rm -rf '" + dir + "'";
  return system(cleanup.c_str()) == 0 && agreed ? 0 : 1;
}
