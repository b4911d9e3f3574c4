// bench/fetch_bench.cpp — rows per second of a large SELECT fetched through the gateway, with
// tav_getNewBlock and with the opt-in bulk fetch (tav_getBulkBlocks, as zotav-sql asks for it),
// against a direct ODBC fetch (SQLFetch and SQLGetData per value, and bound columns) of the same
// query on the same data source, on SQLite and PostgreSQL; the CPU each side spends; the
// aggregate rate of 1, 4 and 16 clients at once against as many direct readers; and the time
// from TCP connect to the first reply of JdbcAllocHandle. Every way's rows are compared with the
// direct per-value read's by count and by a checksum of every value; a difference ends the run
// with exit status 1. With "tls" it measures the stepping SQLite fetch and the rate of a small
// call over the server's TLS port beside its plain port, in turns, and the time from connect to
// the first reply on both (the handshake included).
//
//   fetch_bench [rows] [sqlite|sqlite-gathered|postgres|all|tls] [rounds] [noreadahead|concurrent|idle]
//                                      defaults 1000000, all, 5 and the server's read-ahead on
//
// With "idle" it reads instead what a session child spends while its client is quiet for 10 s
// after a burst of work.
//
// It writes its own ODBC files and "zotavserver.ini" into a temporary directory, starts the
// zotavserver of the same build there (logons off, clients from 127.0.0.1 only), and loads the
// table with 5 columns (two integers, two short texts, a timestamp). SQLite is measured as two
// data sources on one database: "sqlite" steps through a result as it is fetched (StepAPI=1),
// "sqlite-gathered" is the driver's default, which reads the whole result at its execution. PostgreSQL is reached as
// role "zotav" on 127.0.0.1:5432 (scripts/test-env.sh); when it is not there, that part is
// skipped.
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/resource.h>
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
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../client/blocks.h"
#include "zorpc.hpp"
#include "zorpc_tls.h"

namespace {

constexpr char SQLITE_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr char PG_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

struct Source {
  const char *name;
  std::string connection;
  std::string create;  // makes the benchmark's table with the rows, from a count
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
// for NULL and one after each value), so that the ways of reading are compared value by value.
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
  // A value read as text into a buffer of `capacity` bytes, as its indicator describes it.
  void text(const char *buffer, SQLLEN indicator, size_t capacity) {
    if (indicator == SQL_NULL_DATA) null();
    else value(buffer, size_t(std::clamp<SQLLEN>(indicator, 0, SQLLEN(capacity) - 1)));
  }
};

// The benchmark's table: a name of this process's own, since other runs may share the database.
std::string table = "zt_bench";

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
  SQLRETURN rc = SQLDriverConnect(o.dbc, nullptr, (SQLCHAR *)connection.c_str(), SQL_NTS, nullptr,
                                  0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    fprintf(stderr, "connect %s: %s\n", connection.c_str(),
            diagnostics(SQL_HANDLE_DBC, o.dbc).c_str());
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
      sum->text(value, indicator, sizeof value);
    }
    rows++;
  }
  return rows;
}

// Rows of the query fetched with every column bound as a 256-byte text (SQLBindCol, SQLFetch).
long direct_bound_fetch(Odbc &o, const std::string &sql, double *execute_s, Checksum *sum) {
  const auto start = std::chrono::steady_clock::now();
  if (!odbc_exec(o, sql)) return -1;
  *execute_s = seconds_since(start);
  SQLSMALLINT columns = 0;
  SQLNumResultCols(o.stmt, &columns);
  std::vector<char> values(size_t(columns) * 256);
  std::vector<SQLLEN> indicators(static_cast<size_t>(columns));
  for (SQLUSMALLINT c = 1; c <= columns; c++)
    SQLBindCol(o.stmt, c, SQL_C_CHAR, &values[size_t(c - 1) * 256], 256, &indicators[c - 1]);
  long rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(o.stmt))) {
    for (size_t c = 0; c < size_t(columns); c++) sum->text(&values[c * 256], indicators[c], 256);
    rows++;
  }
  SQLFreeStmt(o.stmt, SQL_UNBIND);
  return rows;
}

// ---- CPU ----------------------------------------------------------------------------------

// CPU seconds (user and system) of this process so far.
double own_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds (user and system, all threads) of process `pid` so far, from /proc.
double process_cpu_s(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size()) {
    size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return 0;
  return double(atol(fields[11].c_str()) + atol(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// The newest child of process `parent` (the session child of the last connection).
pid_t newest_child(pid_t parent) {
  pid_t newest = -1;
  DIR *d = opendir("/proc");
  if (!d) return -1;
  while (dirent *e = readdir(d)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    if (atoi(text.c_str() + text.find(' ', close + 3) + 1) == parent && pid > newest) newest = pid;
  }
  closedir(d);
  return newest;
}

// Nanoseconds on a CPU of every thread of process `pid` so far (/proc/<pid>/task/*/schedstat,
// which the scheduler keeps exactly; utime and stime count whole clock ticks).
double process_run_ns(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(tasks.c_str());
  if (!d) return -1;
  double ns = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(tasks + "/" + e->d_name + "/schedstat");
    double on_cpu = 0;
    if (f >> on_cpu) ns += on_cpu;
  }
  closedir(d);
  return ns;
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

// With `tls` the conversation runs inside TLS (the port must then be the TLS port).
bool gateway_open(Gateway &g, uint16_t port, NetTls *tls = nullptr) {
  NETSetTls(tls);
  g.h = RPCAllocHandle();
  RPCInitialise(g.h, 1, -1);
  int index = -1;
  for (int i = 0; i < 16 && index < 0; i++) {
    const char *name = nullptr, *description = nullptr;
    if (RPCEnumerateTransports(g.h, i, &name, &description) != 0) break;
    if (name && strcmp(name, "*BSD Driver") == 0) index = i;
  }
  std::string p = std::to_string(port);
  // The benchmark reads block-wise only, so it asks for read-ahead and bulk fetch like
  // zotav-sql; the server's BlockReadAhead setting decides whether it gets read-ahead.
  return index >= 0 && RPCSetExtensions(g.h, "readahead,bulkfetch") == 0 &&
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

bool gateway_start(Gateway &g, uint16_t port, const std::string &connection,
                   NetTls *tls = nullptr) {
  if (!gateway_open(g, port, tls) || !gateway_session(g)) return false;
  std::vector<zorpc::Arg> c = {zorpc::in32(g.tav), zorpc::text(connection), zorpc::out_block(1024)};
  int16_t rc = g.call("jdbc_getConnection", c);
  if (rc != 0 && rc != 1) return false;
  std::vector<zorpc::Arg> s = {zorpc::in32(g.tav), zorpc::out32()};
  if (g.call("jdbc_createStatementX", s) != 0) return false;
  g.stmt = static_cast<int32_t>(s[1].number);
  return true;
}

// How the gateway's rows are read: tav_getNewBlock call by call, or bulk blocks streamed.
enum class Fetch { Blocks, Bulk };

// The bulk blocks zotav-sql asks for.
constexpr int32_t BULK_DATA = 256 * 1024;
constexpr int16_t BULK_WINDOW = 16;

// Executes the query and describes its result.
bool gateway_execute(Gateway &g, const std::string &sql, std::vector<zosql::ColumnDesc> *columns,
                     double *execute_s) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<zorpc::Arg> e = {zorpc::in32(g.stmt), zorpc::text(sql)};
  if (g.call("jdbc_executeQueryX", e) != 0) return false;
  *execute_s = seconds_since(start);
  std::vector<zorpc::Arg> n = {zorpc::in32(g.stmt), zorpc::out16()};
  g.call("jdbc_getColumnCount", n);
  const int16_t count = static_cast<int16_t>(n[1].number);
  std::vector<zorpc::Arg> d = {zorpc::in32(g.stmt), zorpc::in16(1), zorpc::out16(),
                               zorpc::out_block(4 * count), zorpc::out_block(4000)};
  if (g.call("tav_getColumnInfoArray", d) != 0 || d[2].number != count) return false;
  std::string error;
  return zosql::decode_column_block(d[3].bytes, d[4].bytes, static_cast<size_t>(count), columns,
                                    &error);
}

// Rows of the query through the gateway, decoded as a client decodes them; *calls counts the
// replies, *sum receives the checksum of the values.
long gateway_fetch(Gateway &g, const std::string &sql, Fetch how, long *calls, double *execute_s,
                   Checksum *sum) {
  std::vector<zosql::ColumnDesc> columns;
  if (!gateway_execute(g, sql, &columns, execute_s)) return -1;
  zosql::RowAssembler rows(columns, 0);
  std::vector<zosql::Row> got;
  std::string error;
  long total = 0;
  auto take = [&](int16_t read_column, const zorpc::Arg *blocks) {
    got.clear();
    if (!rows.feed(read_column, blocks[0].bytes, blocks[1].bytes, blocks[2].bytes, &got, &error)) {
      fprintf(stderr, "row block: %s\n", error.c_str());
      return false;
    }
    total += static_cast<long>(got.size());
    for (const zosql::Row &row : got)
      for (const zosql::Value &v : row) {
        if (v) sum->value(v->data(), v->size());
        else sum->null();
      }
    ++*calls;
    return true;
  };
  if (how == Fetch::Blocks) {
    // One argument list for every call, as a client keeps its buffers.
    std::vector<zorpc::Arg> b = {
        zorpc::in32(g.stmt),    zorpc::in16(0),         zorpc::out16(), zorpc::out_block(4096),
        zorpc::out_block(4096), zorpc::out_block(4096), zorpc::out16()};
    while (!rows.done) {
      b[1].number = rows.next_column;
      if (zorpc::call(g.h, "tav_getNewBlock", b) != 0 || b.back().number != 0) return -1;
      if (!take(static_cast<int16_t>(b[2].number), &b[3])) return -1;
    }
    return total;
  }
  const zosql::BulkCapacities room = zosql::bulk_capacities(BULK_DATA, columns.size());
  std::vector<zorpc::Arg> b = {zorpc::in32(g.stmt),
                               zorpc::in16(0),
                               zorpc::in16(BULK_WINDOW),
                               zorpc::out16(),
                               zorpc::out_block(room.positions),
                               zorpc::out_block(room.data),
                               zorpc::out_block(room.nulls),
                               zorpc::out16(),
                               zorpc::out16()};
  while (!rows.done) {
    b[1].number = rows.next_column;
    for (bool first = true, more = true; more; first = false) {
      if (zorpc::transfer(g.h, "tav_getBulkBlocks", b, first) != 0 || b[8].number != 0) return -1;
      more = b[7].number != 0;
      if (!take(static_cast<int16_t>(b[3].number), &b[4])) return -1;
    }
  }
  return total;
}

// ---- the server -------------------------------------------------------------------------------

std::string server_program() {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir =
      n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./fetch_bench");
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../server/zotavserver";
}

// The test authority and the server's certificate for 127.0.0.1, made with the openssl command.
bool make_certificates(const std::string &dir) {
  std::string command =
      "cd '" + dir +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 365 "
      "-subj '/CN=bench CA' && openssl req -newkey rsa:2048 -nodes -keyout server.key -out "
      "server.csr "
      "-subj '/CN=localhost' && printf 'subjectAltName=IP:127.0.0.1\\n' > server.ext && openssl "
      "x509 -req "
      "-in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 365 -extfile server.ext -out "
      "server.pem && "
      "chmod 600 server.key";
  return system(("(" + command + ") >'" + dir + "/openssl.log' 2>&1").c_str()) == 0;
}

pid_t start_server(const std::string &dir, uint16_t port, bool read_ahead, uint16_t tls_port,
                   bool block_cursor = true) {
  std::string tls = tls_port == 0
                        ? ""
                        : "TLSPort=" + std::to_string(tls_port) + "\nTLSCertificate=" + dir +
                              "/server.pem\nTLSKey=" + dir + "/server.key\n";
  write_text(
      dir + "/zotavserver.ini",
      "{Settings}\nPort=" + std::to_string(port) +
          "\nFlags=5\nAllowList=127.0.0.1\nLogging=0\nBlockReadAhead=" + (read_ahead ? "Y" : "N") +
          "\nBlockCursor=" + (block_cursor ? "Y" : "N") + "\n" + tls);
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

// A port nobody listens on now: the one the system hands out for an unbound listener.
uint16_t pick_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  uint16_t port = static_cast<uint16_t>(20000 + getpid() % 20000);
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

void connect_latency(uint16_t port, NetTls *tls = nullptr) {
  std::vector<double> ms;
  for (int i = 0; i < 50; i++) {
    auto start = std::chrono::steady_clock::now();
    Gateway g;
    if (!gateway_open(g, port, tls) || !gateway_session(g)) {
      fprintf(stderr, "connect failed\n");
      return;
    }
    ms.push_back(seconds_since(start) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  printf("%sconnect to first JdbcAllocHandle reply: median %.2f ms, best %.2f ms (50 runs)\n",
         tls ? "TLS: " : "", ms[ms.size() / 2], ms.front());
}

pid_t server_pid = -1;
pid_t row_server_pid =
    -1;  // the same server with BlockCursor=N: bulk streams fetch a row at a time
uint16_t row_server_port = 0;

// One way of reading the result, its rates over the rounds and its CPU seconds per million rows
// (this process, and the session child where there is one).
struct Way {
  const char *name;
  std::vector<double> rates, own_cpu, server_cpu, ratios;
  long calls = 0;
};

void summarise(const char *source, const Way &w, int rounds) {
  const double low = w.ratios.empty() ? 0 : *std::min_element(w.ratios.begin(), w.ratios.end());
  const double high = w.ratios.empty() ? 0 : *std::max_element(w.ratios.begin(), w.ratios.end());
  printf(
      "%s %-16s %8.0f rows/s  %3.0f %% of direct (rounds %d, %3.0f - %3.0f %%)  CPU s per million "
      "rows: "
      "client %.2f, server %.2f, sum %.2f  (%ld replies)\n",
      source, w.name, median(w.rates), 100.0 * median(w.ratios), rounds, 100.0 * low, 100.0 * high,
      median(w.own_cpu), median(w.server_cpu), median(w.own_cpu) + median(w.server_cpu), w.calls);
}

// Whether way `i` is measured: all by default, or those whose digits ZOTAV_BENCH_WAYS lists
// (for profiling one way; 0, the direct per-value read every ratio refers to, is always read).
bool way_wanted(size_t i) {
  const char *ways = getenv("ZOTAV_BENCH_WAYS");
  return i == 0 || !ways || strchr(ways, char('0' + i)) != nullptr;
}

// False when a way disagreed with the direct per-value read (row count or checksum) or the
// gateway failed.
bool run_source(const Source &s, uint16_t port, long count, int rounds) {
  Odbc o;
  if (!odbc_connect(o, s.connection)) {
    printf("%s: skipped (not reachable)\n", s.name);
    return true;
  }
  odbc_exec(o, "DROP TABLE " + table, true);  // left over from an interrupted run
  auto load = std::chrono::steady_clock::now();
  if (!odbc_exec(o, s.create)) return false;
  printf("%s: loaded %ld rows in %.1f s\n", s.name, count, seconds_since(load));
  const std::string query = "SELECT id, n, t1, t2, ts FROM " + table;

  Gateway g, rows_g;
  if (!gateway_start(g, port, s.connection)) {
    fprintf(stderr, "%s: no gateway session\n", s.name);
    return false;
  }
  const pid_t child = newest_child(server_pid);
  if (!gateway_start(rows_g, row_server_port, s.connection)) {
    fprintf(stderr, "%s: no gateway session on the server without block cursors\n", s.name);
    return false;
  }
  const pid_t rows_child = newest_child(row_server_pid);
  // The ways take turns, so that all see the same drift of a shared machine's speed; the
  // figures are the medians over the rounds, each against the direct per-value read of its round.
  // "bulk, row fetch" is the bulk stream of a server whose sessions fetch a row at a time.
  Way ways[] = {{"direct per value", {}, {}, {}, {}},
                {"direct bound", {}, {}, {}, {}},
                {"gateway blocks", {}, {}, {}, {}},
                {"gateway bulk", {}, {}, {}, {}},
                {"bulk, row fetch", {}, {}, {}, {}}};
  const double million = double(count) / 1e6;
  for (int round = 0; round < rounds; round++) {
    printf("  %s round %d:", s.name, round + 1);
    Checksum sums[std::size(ways)];
    for (size_t i = 0; i < std::size(ways); i++) {
      Way &w = ways[i];
      if (!way_wanted(i)) continue;
      const pid_t session = i == 4 ? rows_child : child;
      const double own0 = own_cpu_s(), server0 = process_cpu_s(session);
      const auto start = std::chrono::steady_clock::now();
      double execute = 0;
      long calls = 0;
      Checksum &sum = sums[i];
      const long rows = i == 0   ? direct_fetch(o, query, &execute, &sum)
                        : i == 1 ? direct_bound_fetch(o, query, &execute, &sum)
                        : i == 4 ? gateway_fetch(rows_g, query, Fetch::Bulk, &calls, &execute, &sum)
                                 : gateway_fetch(g, query, i == 2 ? Fetch::Blocks : Fetch::Bulk,
                                                 &calls, &execute, &sum);
      const double wall = seconds_since(start);
      if (rows != count) {
        fprintf(stderr, "%s: %s read %ld rows, expected %ld\n", s.name, w.name, rows, count);
        return false;
      }
      if (sum.h != sums[0].h) {
        fprintf(stderr, "%s: the values of %s differ: checksum %016llx, direct per value %016llx\n",
                s.name, w.name, (unsigned long long)sum.h, (unsigned long long)sums[0].h);
        return false;
      }
      w.calls = calls;
      w.rates.push_back(double(rows) / wall);
      w.own_cpu.push_back((own_cpu_s() - own0) / million);
      w.server_cpu.push_back(i >= 2 ? (process_cpu_s(session) - server0) / million : 0);
      w.ratios.push_back(w.rates.back() / ways[0].rates.back());
      printf(" %s %.0f (%.0f %%)", w.name, w.rates.back(), 100.0 * w.ratios.back());
    }
    printf("\n");
    if (round == 0)
      printf("  %s: %ld rows, checksum %016llx every way\n", s.name, count,
             (unsigned long long)sums[0].h);
    fflush(stdout);
  }
  for (size_t i = 0; i < std::size(ways); i++)
    if (way_wanted(i)) summarise(s.name, ways[i], rounds);
  if (!way_wanted(3) || !way_wanted(4)) {
    odbc_exec(o, "DROP TABLE " + table);
    return true;
  }
  std::vector<double> gains;
  for (int round = 0; round < rounds; round++)
    gains.push_back(ways[3].rates[size_t(round)] / ways[4].rates[size_t(round)]);
  printf(
      "%s block cursors: gateway bulk / bulk, row fetch = %.2f (rounds %.2f - %.2f); session CPU "
      "per million "
      "rows %.2f against %.2f\n",
      s.name, median(gains), *std::min_element(gains.begin(), gains.end()),
      *std::max_element(gains.begin(), gains.end()), median(ways[3].server_cpu),
      median(ways[4].server_cpu));
  odbc_exec(o, "DROP TABLE " + table);
  return true;
}

// Round trips per second of a small call (tav_checkVersion: a short text in, two integers out).
double small_call_rate(Gateway &g, int calls) {
  std::vector<zorpc::Arg> a = {zorpc::in32(g.tav), zorpc::text("1.3.2"), zorpc::out16()};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; i++) {
    a.resize(3);
    if (g.call("tav_checkVersion", a) != 0) return 0;
  }
  return calls / seconds_since(start);
}

// The fetch and the small call over plain TCP and over TLS, in turns.
void run_tls(const Source &s, uint16_t port, uint16_t tls_port, NetTls *tls, long count,
             int rounds) {
  Odbc o;
  if (!odbc_connect(o, s.connection)) return;
  odbc_exec(o, "DROP TABLE " + table, true);
  if (!odbc_exec(o, s.create)) return;
  connect_latency(port);
  connect_latency(tls_port, tls);
  Gateway plain, secured;
  if (!gateway_start(plain, port, s.connection) ||
      !gateway_start(secured, tls_port, s.connection, tls)) {
    fprintf(stderr, "tls: no gateway sessions\n");
    return;
  }
  const std::string query = "SELECT id, n, t1, t2, ts FROM " + table;
  std::vector<double> plain_rates, tls_rates, fetch_ratios, plain_calls, tls_calls, call_ratios;
  for (int round = 0; round < rounds; round++) {
    long calls = 0;
    double exec = 0;
    Checksum plain_sum, tls_sum;
    auto start = std::chrono::steady_clock::now();
    long a = gateway_fetch(plain, query, Fetch::Blocks, &calls, &exec, &plain_sum);
    const double plain_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    long b = gateway_fetch(secured, query, Fetch::Blocks, &calls, &exec, &tls_sum);
    const double tls_s = seconds_since(start);
    if (a != count || b != count) {
      fprintf(stderr, "tls: row counts differ: plain %ld, TLS %ld, expected %ld\n", a, b, count);
      return;
    }
    if (plain_sum.h != tls_sum.h) {
      fprintf(stderr, "tls: the values differ: checksum plain %016llx, TLS %016llx\n",
              (unsigned long long)plain_sum.h, (unsigned long long)tls_sum.h);
      return;
    }
    plain_rates.push_back(double(a) / plain_s);
    tls_rates.push_back(double(b) / tls_s);
    fetch_ratios.push_back(tls_rates.back() / plain_rates.back());
    plain_calls.push_back(small_call_rate(plain, 20000));
    tls_calls.push_back(small_call_rate(secured, 20000));
    call_ratios.push_back(tls_calls.back() / plain_calls.back());
    printf(
        "  tls round %d: fetch plain %.0f rows/s, TLS %.0f rows/s (%.0f %%); small call plain "
        "%.0f/s, "
        "TLS %.0f/s (%.0f %%)\n",
        round + 1, plain_rates.back(), tls_rates.back(), 100.0 * fetch_ratios.back(),
        plain_calls.back(), tls_calls.back(), 100.0 * call_ratios.back());
    fflush(stdout);
  }
  printf(
      "tls (%s): fetch plain %.0f rows/s, TLS %.0f rows/s: %.0f %%; small call plain %.0f/s, TLS "
      "%.0f/s: "
      "%.0f %% (medians of %d rounds)\n",
      s.name, median(plain_rates), median(tls_rates), 100.0 * median(fetch_ratios),
      median(plain_calls), median(tls_calls), 100.0 * median(call_ratios), rounds);
}

// `clients` processes that each connect, wait for the start, read the whole result one way and
// exit; gives their aggregate rows per second from the start to the last exit.
double concurrent_rate(const Source &s, uint16_t port, long count, int clients, bool gateway) {
  const std::string query = "SELECT id, n, t1, t2, ts FROM " + table;
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return 0;
  std::vector<pid_t> pids;
  for (int i = 0; i < clients; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      Odbc o;
      Gateway g;
      const bool ok =
          gateway ? gateway_start(g, port, s.connection) : odbc_connect(o, s.connection);
      char byte = ok ? 1 : 0;
      if (write(ready[1], &byte, 1) != 1 || !ok || read(go[0], &byte, 1) != 1) _exit(1);
      double execute = 0;
      long calls = 0;
      Checksum sum;
      const long rows = gateway ? gateway_fetch(g, query, Fetch::Bulk, &calls, &execute, &sum)
                                : direct_fetch(o, query, &execute, &sum);
      _exit(rows == count ? 0 : 1);
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  bool ok = true;
  for (int i = 0; i < clients; i++) {
    char byte = 0;
    ok = read(ready[0], &byte, 1) == 1 && byte == 1 && ok;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string bytes(size_t(clients), 'g');
  ok = write(go[1], bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ok;
  for (pid_t pid : pids) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  const double wall = seconds_since(start);
  close(ready[0]);
  close(go[1]);
  return ok ? double(count) * clients / wall : 0;
}

void run_concurrent(const Source &s, uint16_t port, long count, int rounds) {
  Odbc o;
  if (!odbc_connect(o, s.connection)) {
    printf("%s: skipped (not reachable)\n", s.name);
    return;
  }
  odbc_exec(o, "DROP TABLE " + table, true);
  if (!odbc_exec(o, s.create)) return;
  for (int clients : {1, 4, 16}) {
    std::vector<double> direct, gateway, ratios;
    for (int round = 0; round < rounds; round++) {
      direct.push_back(concurrent_rate(s, port, count, clients, false));
      gateway.push_back(concurrent_rate(s, port, count, clients, true));
      ratios.push_back(direct.back() > 0 ? gateway.back() / direct.back() : 0);
    }
    printf(
        "%s, %2d clients: direct %.0f rows/s, gateway bulk %.0f rows/s: %.0f %% (rounds %d, %.0f - "
        "%.0f %%)\n",
        s.name, clients, median(direct), median(gateway), 100.0 * median(ratios), rounds,
        100.0 * *std::min_element(ratios.begin(), ratios.end()),
        100.0 * *std::max_element(ratios.begin(), ratios.end()));
    fflush(stdout);
  }
  odbc_exec(o, "DROP TABLE " + table);
}

// What a session child spends while its client is quiet: after each way of ending a burst of
// work (a tight loop of small calls, a block-wise read, a bulk read) the child's CPU is read
// over `quiet_s` seconds of silence, and then one more call must still be answered.
bool run_idle(const Source &s, uint16_t port, long count, int rounds, int quiet_s) {
  Odbc o;
  if (!odbc_connect(o, s.connection)) {
    printf("%s: skipped (not reachable)\n", s.name);
    return true;
  }
  odbc_exec(o, "DROP TABLE " + table, true);
  if (!odbc_exec(o, s.create)) return false;
  Gateway g;
  if (!gateway_start(g, port, s.connection)) {
    fprintf(stderr, "%s: no gateway session\n", s.name);
    return false;
  }
  const pid_t child = newest_child(server_pid);
  const std::string query = "SELECT id, n, t1, t2, ts FROM " + table;
  const char *bursts[] = {"20000 small calls", "a block-wise read", "a bulk read"};
  for (int round = 0; round < rounds; round++) {
    for (int b = 0; b < 3; b++) {
      double execute = 0;
      long calls = 0;
      Checksum sum;
      const bool done =
          b == 0   ? small_call_rate(g, 20000) > 0
          : b == 1 ? gateway_fetch(g, query, Fetch::Blocks, &calls, &execute, &sum) == count
                   : gateway_fetch(g, query, Fetch::Bulk, &calls, &execute, &sum) == count;
      const double ns0 = process_run_ns(child), ticks0 = process_cpu_s(child);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double ns1 = process_run_ns(child);
      std::this_thread::sleep_for(std::chrono::seconds(quiet_s - 1));
      const double ns2 = process_run_ns(child), ticks2 = process_cpu_s(child);
      const bool served = done && small_call_rate(g, 1) > 0;
      printf(
          "%s round %d, after %s: session child CPU over %d s quiet: %.1f us (first second %.1f "
          "us, "
          "the rest %.1f us; stat: %.2f s)%s\n",
          s.name, round + 1, bursts[b], quiet_s, (ns2 - ns0) / 1000, (ns1 - ns0) / 1000,
          (ns2 - ns1) / 1000, ticks2 - ticks0, served ? ", next call answered" : ", FAILED");
      fflush(stdout);
      if (!served) return false;
    }
  }
  odbc_exec(o, "DROP TABLE " + table);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const long count = argc > 1 ? atol(argv[1]) : 1000000;
  const std::string which = argc > 2 ? argv[2] : "all";
  const int rounds = argc > 3 ? atoi(argv[3]) : 5;
  const bool read_ahead = !(argc > 4 && strcmp(argv[4], "noreadahead") == 0);
  const bool concurrent = argc > 4 && strcmp(argv[4], "concurrent") == 0;
  const bool idle = argc > 4 && strcmp(argv[4], "idle") == 0;
  if (count < 1 || rounds < 1) {
    fprintf(stderr,
            "usage: fetch_bench [rows] [sqlite|sqlite-gathered|postgres|all|tls] [rounds] "
            "[noreadahead|concurrent|idle]\n");
    return 2;
  }
  char templ[] = "/tmp/zotav-fetch-bench.XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const std::string dir = templ;
  // The sessions run as the RunAs account (logons are off), which must reach the database.
  chmod(templ, 0755);
  write_text(dir + "/odbcinst.ini", std::string("[SQLite3]\nDriver=") + SQLITE_DRIVER +
                                        "\n[PostgreSQL]\nDriver=" + PG_DRIVER + "\n");
  // The SQLite database as two data sources: one that steps through a result as it is fetched
  // (StepAPI=1), and the driver's default, which gathers the whole result at its execution.
  write_text(dir + "/odbc.ini",
             "[zb_sqlite]\nDriver=SQLite3\nStepAPI=1\nDatabase=" + dir +
                 "/bench.db\n[zb_sqlite_gathered]\nDriver=SQLite3\nDatabase=" + dir +
                 "/bench.db\n[zb_pg]\nDriver=PostgreSQL\nServername=127.0.0.1\n"
                 "Port=5432\nDatabase=zotav_test\n");
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);

  const uint16_t port = pick_port();
  const bool tls = which == "tls";
  if (tls && !make_certificates(dir)) {
    fprintf(stderr, "openssl could not make the certificates (%s/openssl.log)\n", dir.c_str());
    return 1;
  }
  uint16_t tls_port = tls ? pick_port() : 0;
  while (tls && tls_port == port) tls_port = pick_port();
  pid_t server = start_server(dir, port, read_ahead, tls_port);
  server_pid = server;
  // A second server of the same build, in a directory of its own, whose sessions fetch a row
  // at a time: the bulk stream without block cursors, measured in the same rounds.
  const std::string rows_dir = dir + "/rows";
  mkdir(rows_dir.c_str(), 0755);
  row_server_port = pick_port();
  while (row_server_port == port || row_server_port == tls_port) row_server_port = pick_port();
  row_server_pid = start_server(rows_dir, row_server_port, read_ahead, 0, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string n = std::to_string(count);
  table = "zt_bench_" + std::to_string(getpid());
  const std::string sqlite_table =
      "CREATE TABLE " + table +
      " AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
      "WHERE i < " +
      n +
      ") SELECT i AS id, i * 7 AS n, 'name-' || i AS t1, 'x' || (i % 100) AS t2, "
      "datetime(1700000000 + i, 'unixepoch') AS ts FROM c";
  const Source sources[] = {
      {"sqlite", "DSN=zb_sqlite", sqlite_table},
      {"sqlite-gathered", "DSN=zb_sqlite_gathered", sqlite_table},
      {"postgres", "DSN=zb_pg;UID=zotav;PWD=zotav-pg-pass",
       "CREATE TABLE " + table +
           " AS SELECT i AS id, i * 7 AS n, 'name-' || i AS t1, 'x' || (i % 100) "
           "AS t2, timestamp '2024-01-01' + i * interval '1 second' AS ts FROM "
           "generate_series(1, " +
           n + ") AS i"},
  };
  if (tls) {
    NetTlsOptions options{};
    const std::string ca = dir + "/ca.pem";
    options.ca = ca.c_str();
    char error[512];
    NetTls *context = NETTlsCreate(&options, error, sizeof error);
    if (context) run_tls(sources[0], port, tls_port, context, count, rounds);
    else fprintf(stderr, "%s", error);
    NETSetTls(nullptr);
    NETTlsFree(context);
  } else {
    connect_latency(port);
  }
  bool agreed = true;
  for (const Source &s : sources) {
    if (which != "all" && which != s.name) continue;
    if (concurrent) run_concurrent(s, port, count, rounds);
    else if (idle) agreed = run_idle(s, port, count, rounds, 10) && agreed;
    else agreed = run_source(s, port, count, rounds) && agreed;
  }

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  kill(row_server_pid, SIGTERM);
  waitpid(row_server_pid, nullptr, 0);
  std::string cleanup = "rm -rf '" + dir + "'";
  return system(cleanup.c_str()) == 0 && agreed ? 0 : 1;
}
