// tests/service/reliability_test.cpp — a running `zotavserver standalone` under the calls and the
// clients that hurt a busy site: argument values no client should send, a storm of a thousand
// clients, a client that trickles its bytes, calls that never return and clients that leave
// during them, requests far larger than any statement, many open statements, a database
// restarted under an open transaction, a fault in a child started with SIGQUIT ignored.
//
// The server runs in its own directory with logons on, system data sources of its own and the
// audit log in that directory; the SQLite database belongs to the test account, which the
// child becomes at the logon. The database restarts happen only in a PostgreSQL cluster that
// the test makes for itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "odbc_fixture.h"
#include "rpc_client.h"
#include "sanitized.h"
#include "test_server.h"

namespace {

using zotest::RpcClient;

constexpr char SQLITE[] = "DSN=zt_rel_sqlite";
constexpr char POSTGRES[] = "DSN=zt_rel_pg;UID=zotav;PWD=zotav-pg-pass";

class Reliability : public ::testing::Test {
 protected:
  void SetUp() override {
    const struct passwd *account = getpwnam(zotest::TEST_ACCOUNT);
    if (geteuid() != 0 || account == nullptr)
      GTEST_SKIP() << "needs root and the test account (scripts/test-env.sh)";
    const std::string odbc = server.path("odbc"), data = server.path("data");
    mkdir(odbc.c_str(), 0755);
    mkdir(data.c_str(), 0755);
    chmod(server.dir().c_str(), 0755);
    // A "database" that accepts connections and never says a word: a connect to it never returns.
    silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    socklen_t at_length = sizeof at;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&at), &at_length), 0);
    ASSERT_EQ(listen(silent, 16), 0);
    const std::string silent_source =
        "[zt_rel_silent]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
        std::to_string(ntohs(at.sin_port)) + "\nDatabase=zotav_test\n";
    zotest::write_odbc_files(
        odbc, {zotest::sqlite_source("zt_rel_sqlite", data + "/rel.db", "Timeout=500\n"),
               zotest::pg_source("zt_rel_pg"), silent_source});
    ASSERT_EQ(chown(data.c_str(), account->pw_uid, account->pw_gid), 0);
    options.env = zotest::odbc_env(odbc);
    // Logons on, audit records in the server's own directory.
    options.settings = {{"Flags", "68"}, {"LogDir", server.dir()}};
  }

  void start(const std::map<std::string, std::string> &extra = {}) {
    for (const auto &[key, value] : extra) options.settings[key] = value;
    ASSERT_TRUE(server.start(options));
    ASSERT_TRUE(server.wait_listening());
  }

  // The server's children that have not ended (an ended one stays until the next reaping).
  size_t live_children() const {
    size_t n = 0;
    for (pid_t pid : server.children())
      if (zotest::process_state(pid) != 'Z') n++;
    return n;
  }

  void TearDown() override {
    if (silent >= 0) close(silent);
  }

  std::string audit() const { return zotest::read_file(server.path("zotav_access.log")); }

  // Makes a call on `c` (served by `child`) that never returns and checks that the call watch
  // ends the child for running longer than CallTimeout.
  void expect_ended_by_call_timeout(RpcClient &c, pid_t child);

  zotest::TestServer server;
  zotest::ServerOptions options;
  int silent = -1;
};

// ---- Any value of any argument gets an answer ------------------------------------------------

TEST_F(Reliability, CursorTypesAndConcurrenciesOutsideOdbcAreRefused) {
  start();
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.start(SQLITE));
  struct Case {
    int16_t type, concurrency;
    int16_t rc;
    const char *sqlstate;
  };
  const Case cases[] = {
      {-1, 1, -1, "HY024"},
      {-32768, 1, -1, "HY024"},
      {4, 1, -1, "HY024"},
      {1003, 1, -1, "HY024"},
      {0, -1, -1, "HY024"},
      {0, 0, -1, "HY024"},
      {3, 1008, -1, "HY024"},
      // SQLite offers a static cursor: the request that works still works.
      {3, 1, 0, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.type << "/" << k.concurrency);
    int32_t statement = c.new_statement();
    ASSERT_NE(statement, 0);
    EXPECT_EQ(c.call("jdbc2_createStatement",
                     {zorpc::in32(statement), zorpc::in16(k.type), zorpc::in16(k.concurrency)}),
              k.rc);
    if (k.rc != 0) {
      EXPECT_EQ(c.status(), k.sqlstate) << c.warnings();
    }
    ASSERT_TRUE(c.alive()) << "the session child ended";
    EXPECT_EQ(c.call("jdbc_closeStatementX", {zorpc::in32(statement)}), 0);
  }
}

// ---- The idle limit bounds a whole packet --------------------------------------------------------

TEST_F(Reliability, AClientTricklingAPacketLosesItsChildAtTheTimeout) {
  start({{"Timeout", "2"}});
  const int fd = zotest::connect_from(nullptr, server.port());
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(zotest::read_some(fd, 4, 5000).empty()) << "no preamble";
  // The answer to the preamble announces 200 bytes and then sends one byte every 500 ms: 50 s
  // if every byte restarted the limit.
  const auto start_time = std::chrono::steady_clock::now();
  const uint8_t header[4] = {0, 0, 0, 200};
  ASSERT_EQ(send(fd, header, sizeof header, MSG_NOSIGNAL), 4);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ended = send(fd, "x", 1, MSG_NOSIGNAL) != 1 || live_children() == 0;
  }
  const auto held = std::chrono::steady_clock::now() - start_time;
  close(fd);
  EXPECT_TRUE(ended);
  EXPECT_LT(held, std::chrono::seconds(12)) << "the child was held past its Timeout";
}

// ---- A storm of clients: every one is served or refused --------------------------------------

// One client of the storm: its socket and what it has read so far.
struct StormClient {
  int fd = -1;
  std::string got;
  enum { Waiting, Served, Refused, Broken } outcome = Waiting;
};

// Decides a client from its bytes: a packet that is not an error-text packet is the preamble,
// an error-text packet ends with the server closing the connection.
void judge(StormClient &c, bool closed) {
  if (c.got.size() >= 4 && c.got.compare(0, 4, std::string(4, '\xFF')) != 0) {
    c.outcome = StormClient::Served;
  } else if (closed) {
    c.outcome = c.got.size() > 4 ? StormClient::Refused : StormClient::Broken;
  }
}

TEST_F(Reliability, AThousandClientsAtOnceAreEachServedOrRefused) {
  constexpr int CLIENTS = 1000;
  struct rlimit files {};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < CLIENTS + 64) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, CLIENTS + 256);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < CLIENTS + 64) GTEST_SKIP() << "needs " << CLIENTS + 64 << " descriptors";
  start({{"MaxThreadCount", "40"}});
  const std::string refusal =
      zotest::error_packet("Unable to create new thread entry - MaxThreadCount =  40  reached\n");

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port());
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::vector<StormClient> clients(CLIENTS);
  for (StormClient &c : clients) {
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(c.fd, 0);
    if (connect(c.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      close(c.fd);
      c.fd = -1;
      c.outcome = StormClient::Broken;
    }
  }
  // Every client is decided well within a minute; a served one leaves at once, freeing its
  // child for the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<StormClient *> owners;
    for (StormClient &c : clients)
      if (c.outcome == StormClient::Waiting) {
        waiting.push_back({c.fd, POLLIN, 0});
        owners.push_back(&c);
      }
    if (waiting.empty() || std::chrono::steady_clock::now() > deadline) break;
    if (poll(waiting.data(), waiting.size(), 500) <= 0) continue;
    for (size_t i = 0; i < waiting.size(); i++) {
      if (waiting[i].revents == 0) continue;
      StormClient &c = *owners[i];
      char buf[1024];
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) c.got.append(buf, size_t(n));
      judge(c, n == 0 || (n < 0 && errno != EAGAIN));
      if (c.outcome != StormClient::Waiting) close(c.fd);
    }
  }
  int served = 0, refused = 0, waiting = 0, broken = 0;
  for (StormClient &c : clients) {
    if (c.outcome == StormClient::Waiting) close(c.fd);
    served += c.outcome == StormClient::Served;
    waiting += c.outcome == StormClient::Waiting;
    broken += c.outcome == StormClient::Broken;
    if (c.outcome == StormClient::Refused) {
      refused++;
      EXPECT_EQ(c.got, refusal);
    }
  }
  EXPECT_EQ(waiting, 0) << "clients neither served nor refused";
  EXPECT_EQ(broken, 0) << "clients whose connection broke without a word";
  EXPECT_EQ(served + refused, CLIENTS);
  EXPECT_GE(served, 40);
  // Every child ends and is reaped.
  EXPECT_TRUE(zotest::eventually(20000, [&] { return server.children().empty(); }))
      << server.children().size() << " children left";
  RpcClient after;
  ASSERT_TRUE(after.open(server.port()));
  EXPECT_TRUE(after.alive());
}

// ---- A call that never returns does not keep its child ---------------------------------------

// A call that never returns: a connect to a database that accepted and never answers.
void call_that_hangs(RpcClient &c) {
  c.call("jdbc_getConnection",
         {zorpc::in32(c.tav), zorpc::text("DSN=zt_rel_silent;UID=zotav;PWD=zotav-pg-pass"),
          zorpc::out_block(1024)},
         nullptr, true);
}

void Reliability::expect_ended_by_call_timeout(RpcClient &c, pid_t child) {
  const auto began = std::chrono::steady_clock::now();
  call_that_hangs(c);
  EXPECT_FALSE(c.alive()) << "the call returned; the child lives on";
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_TRUE(zotest::eventually(15000, [&] { return zotest::process_state(child) == 0; }))
      << "not reaped";
  // The child's last line may reach the server's standard error a moment after it was reaped.
  const std::string line =
      "Session " + std::to_string(child) + " ended: call ran longer than CallTimeout\n";
  EXPECT_TRUE(zotest::eventually(5000, [&] {
    return server.stderr_text().find(line) != std::string::npos;
  })) << server.stderr_text();
}

TEST_F(Reliability, ACallRunningLongerThanCallTimeoutEndsItsChild) {
  start({{"CallTimeout", "3"}, {"MaxThreadCount", "1"}});
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.session());
  const pid_t child = server.children().at(0);
  expect_ended_by_call_timeout(c, child);
  EXPECT_TRUE(zotest::eventually(5000, [&] {
    return audit().find(" ENDED_CALL_TIMEOUT 127.0.0.1()\n") != std::string::npos;
  })) << audit();
  // The one slot is free again.
  RpcClient next;
  ASSERT_TRUE(next.open(server.port())) << next.error();
  EXPECT_TRUE(next.alive());
}

TEST_F(Reliability, ACallAfterAQuietSpellIsStillAnsweredAndWatched) {
  // The watch of calls sleeps while no call runs: after a loop of calls and a quiet spell, the
  // session answers its next call, and a call that then hangs is still ended by CallTimeout.
  start({{"CallTimeout", "3"}});
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.start(SQLITE));
  for (int i = 0; i < 200; i++)
    ASSERT_EQ(c.scalar("select " + std::to_string(i)), std::to_string(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(c.scalar("select 41 + 1"), "42") << c.warnings();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const pid_t child = server.children().at(0);
  expect_ended_by_call_timeout(c, child);
}

TEST_F(Reliability, AChildWhoseClientHangsUpDuringACallEnds) {
  start({{"CallTimeout", "0"}, {"HangupGraceMilliseconds", "500"}});
  // The client is a process of its own, killed while its call hangs.
  pid_t pid = fork();
  if (pid == 0) {
    RpcClient c;
    if (!c.open(server.port()) || !c.session()) _exit(2);
    call_that_hangs(c);
    _exit(3);
  }
  ASSERT_TRUE(zotest::eventually(10000, [&] { return live_children() == 1; }));
  const pid_t child = server.children().at(0);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // well into the hanging call
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the client's call returned (status " << status << ")";
  EXPECT_TRUE(zotest::eventually(15000, [&] { return zotest::process_state(child) == 0; }))
      << "child kept";
  EXPECT_TRUE(zotest::eventually(5000, [&] {
    return audit().find(" ENDED_CLIENT_GONE 127.0.0.1()\n") != std::string::npos;
  })) << audit();
}

TEST_F(Reliability, TheSequenceThatLeftPsqlodbcSpinningEndsInBoundedTime) {
  // A prepared statement, a catalog call on it that fails, a cancel, then a chunked read: the
  // read is answered, or its child is ended by the watch; either way within CallTimeout, and
  // the server serves the next client.
  start({{"CallTimeout", "5"}});
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.start(POSTGRES));
  std::vector<zorpc::Arg> got;
  ASSERT_EQ(c.call("jdbc_prepareStatement",
                   {zorpc::in32(c.tav), zorpc::text("select 1"), zorpc::out32()}, &got),
            0)
      << c.warnings();
  const int32_t statement = static_cast<int32_t>(got[2].number);
  EXPECT_EQ(c.call("jdbc_getPrimaryKeys",
                   {zorpc::in32(statement), zorpc::text(""), zorpc::text(""), zorpc::text("")}),
            -1);
  c.call("jdbc_cancel", {zorpc::in32(statement)});
  const auto began = std::chrono::steady_clock::now();
  const int16_t rc = c.call("jdbc_getDataXLOK",
                            {zorpc::in32(statement), zorpc::in16(1), zorpc::in16(1),
                             zorpc::in32(100), zorpc::out_block(100), zorpc::out32()},
                            &got, true);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(12));
  if (rc != -999) {
    EXPECT_TRUE(c.alive());
  }
  RpcClient next;
  ASSERT_TRUE(next.open(server.port()));
  EXPECT_TRUE(next.alive());
}

TEST_F(Reliability, StatementsGetCallTimeoutAsTheirQueryTimeout) {
  start({{"CallTimeout", "2"}});
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.start(POSTGRES));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(c.exec("select pg_sleep(30)"), -1);
  EXPECT_EQ(c.status(), "57014") << "cancelled by the statement time-out";
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(c.scalar("select 7"), "7") << "the session goes on";
}

// ---- One request cannot take the child's memory -----------------------------------------------

// A line of /proc/<pid>/status ("VmRSS", "VmHWM") in KiB; -1 when it cannot be read.
long status_kib(pid_t pid, const char *field) {
  const std::string text = zotest::read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = text.find(std::string(field) + ":");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + strlen(field) + 1);
}

// A statement text of `bytes` bytes: a query and a comment that fills it up.
std::string padded_query(size_t bytes) {
  std::string sql = "SELECT 5 /* ";
  sql.append(bytes - sql.size() - 3, 'x');
  return sql + " */";
}

TEST_F(Reliability, RequestBlocksAreBoundedBeforeAndAfterTheLogon) {
  start({{"MaxRequestBytes", "4194304"}});
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.session(nullptr));
  const pid_t child = server.children().at(0);
  const long peak_before = status_kib(child, "VmHWM");
  ASSERT_GT(peak_before, 0);
  // Before the logon: 64 KiB at most. A version text of 8 MiB is refused without being kept.
  std::vector<zorpc::Arg> got;
  struct Case {
    size_t bytes;  // with the NUL
    int16_t rc;
    const char *sqlstate;  // "HY000": taken and compared; "HY090": refused
  };
  for (const Case &k : {Case{65536, -1, "HY000"}, Case{65537, -1, "HY090"},
                        Case{8u << 20, -1, "HY090"}, Case{6, 0, ""}}) {
    SCOPED_TRACE(k.bytes);
    std::string version = k.bytes == 6 ? std::string("1.3.2") : std::string(k.bytes - 1, 'v');
    ASSERT_EQ(c.call("tav_checkVersion", {zorpc::in32(c.tav), zorpc::text(version), zorpc::out16()},
                     &got),
              k.rc);
    EXPECT_EQ(c.status(), k.sqlstate);
    if (std::string(k.sqlstate) == "HY090") {
      EXPECT_NE(c.warnings().find("Request block larger than the 65536 bytes allowed"),
                std::string::npos);
    }
  }
  EXPECT_LT(status_kib(child, "VmHWM") - peak_before, 2048) << "a refused block was held";
  // After it: MaxRequestBytes.
  ASSERT_EQ(c.call("s_wauthenticate",
                   {zorpc::text(zotest::TEST_ACCOUNT), zorpc::text(zotest::TEST_PASSWORD)}),
            0);
  ASSERT_EQ(c.call("jdbc_getConnection",
                   {zorpc::in32(c.tav), zorpc::text(SQLITE), zorpc::out_block(1024)}),
            0)
      << c.warnings();
  c.stmt = c.new_statement();
  ASSERT_NE(c.stmt, 0);
  EXPECT_EQ(c.exec(padded_query((4u << 20) + 1)), -1);
  EXPECT_EQ(c.status(), "HY090");
  EXPECT_EQ(c.scalar(padded_query(1u << 20)), "5") << c.warnings();
  EXPECT_TRUE(c.alive());
}

TEST_F(Reliability, MemoryOfAFinishedCallIsGivenBack) {
  if (ADDRESS_SANITIZED)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
  start();
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.start(SQLITE));
  const pid_t child = server.children().at(0);
  EXPECT_EQ(c.scalar("SELECT 5"), "5");
  const long before = status_kib(child, "VmRSS");
  ASSERT_GT(before, 0);
  // Texts of growing size up to the 16 MiB limit, each on a statement of its own that is
  // closed, and one kept open behind them.
  const int32_t kept = c.new_statement();
  for (size_t mib : {1u, 2u, 4u, 8u, 12u, 16u}) {
    const int32_t statement = c.new_statement();
    ASSERT_EQ(c.exec(padded_query((mib << 20) - 64), statement), 0) << c.warnings();
    ASSERT_EQ(c.call("jdbc_closeStatementX", {zorpc::in32(statement)}), 0);
    const long after = status_kib(child, "VmRSS");
    EXPECT_LT(after - before, 8 * 1024)
        << mib << " MiB: resident " << before << " KiB before, " << after << " KiB after";
  }
  EXPECT_EQ(c.exec("SELECT 6", kept), 0);
  EXPECT_TRUE(c.alive());
}

TEST_F(Reliability, OpenStatementsPerSessionAreBounded) {
  struct Case {
    const char *setting;  // MaxStatements, "" for the default
    int allowed;
  };
  for (const Case &k : {Case{"5", 5}, Case{"", 1024}}) {
    SCOPED_TRACE(k.allowed);
    zotest::TestServer own;
    options.settings["MaxStatements"] = k.setting;
    options.settings["LogDir"] = own.dir();
    ASSERT_TRUE(own.start(options));
    ASSERT_TRUE(own.wait_listening());
    RpcClient c;
    ASSERT_TRUE(c.open(own.port()));
    ASSERT_TRUE(c.start(SQLITE));
    std::vector<int32_t> statements = {c.stmt};
    for (int i = 1; i < k.allowed; i++) {
      statements.push_back(c.new_statement());
      ASSERT_NE(statements.back(), 0) << i << " " << c.warnings();
    }
    std::vector<zorpc::Arg> got;
    EXPECT_EQ(c.call("jdbc_createStatementX", {zorpc::in32(c.tav), zorpc::out32()}, &got), -1);
    EXPECT_EQ(c.status(), "HY014");
    EXPECT_EQ(c.call("jdbc_prepareStatement",
                     {zorpc::in32(c.tav), zorpc::text("SELECT 1"), zorpc::out32()}, &got),
              -1);
    EXPECT_EQ(c.status(), "HY014");
    // Closing one makes room for one.
    ASSERT_EQ(c.call("jdbc_closeStatementX", {zorpc::in32(statements.back())}), 0);
    EXPECT_NE(c.new_statement(), 0);
  }
}

// ---- A commit after a lost connection is never reported as done ------------------------------

// A PostgreSQL cluster of this test alone, in a temporary directory on a free port, so that it
// can be restarted without touching the database other tests use. Local connections are
// trusted; the server listens on 127.0.0.1 only.
struct PrivateCluster {
  std::string dir, bin, why_not;
  uint16_t port = 0;
  bool running = false;

  static int run(const std::string &command) { return std::system(command.c_str()); }
  std::string as_postgres(const std::string &command) const {
    return "runuser -u postgres -- " + command;
  }
  std::string pg_ctl(const std::string &action) const {
    return as_postgres(bin + "/pg_ctl -D " + dir + "/data -l " + dir + "/log -w -t 60 -o \"-p " +
                       std::to_string(port) + " -k " + dir + " -c listen_addresses=127.0.0.1\" " +
                       action + " >/dev/null 2>&1");
  }

  bool start() {
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored))
      if (std::filesystem::exists(entry.path() / "bin/initdb"))
        bin = (entry.path() / "bin").string();
    if (bin.empty())
      return (why_not = "no PostgreSQL server programs in /usr/lib/postgresql"), false;
    if (run("id postgres >/dev/null 2>&1") != 0) return (why_not = "no postgres account"), false;
    char templ[] = "/tmp/zt-pg.XXXXXX";
    if (mkdtemp(templ) == nullptr) return (why_not = "no temporary directory"), false;
    dir = templ;
    port = zotest::free_port();
    if (run("chown postgres " + dir) != 0 ||
        run(as_postgres(bin + "/initdb -D " + dir + "/data -A trust -U postgres >" + dir +
                        "/initdb.log 2>&1")) != 0)
      return (why_not = "initdb failed (" + dir + "/initdb.log)"), false;
    if (run(pg_ctl("start")) != 0)
      return (why_not = "pg_ctl start failed (" + dir + "/log)"), false;
    running = true;
    return true;
  }
  bool restart() { return run(pg_ctl("restart -m fast")) == 0; }
  ~PrivateCluster() {
    if (running) run(pg_ctl("stop -m immediate"));
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string source(const std::string &name) const {
    return "[" + name + "]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(port) +
           "\nDatabase=postgres\n";
  }
};

TEST_F(Reliability, ACommitAfterADatabaseRestartFailsUntilConnectedAgain) {
  PrivateCluster cluster;
  if (!cluster.start()) GTEST_SKIP() << "no private PostgreSQL cluster: " << cluster.why_not;
  const std::string odbc = server.path("odbc");
  zotest::write_file(odbc + "/odbc.ini",
                     zotest::read_file(odbc + "/odbc.ini") + cluster.source("zt_rel_private"));
  start();
  const std::string connect = "DSN=zt_rel_private;UID=postgres;PWD=unused";
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.start(connect));
  ASSERT_EQ(c.exec("CREATE TABLE lost (id INTEGER)"), 0) << c.warnings();
  constexpr int16_t CONNECTION = 67;
  ASSERT_EQ(c.call("Jsql_set_CES_attr_integer",
                   {zorpc::in32(c.tav), zorpc::in16(CONNECTION), zorpc::in32(102), zorpc::in32(0)}),
            0)
      << c.warnings();
  ASSERT_EQ(c.exec("INSERT INTO lost VALUES (1)"), 0) << c.warnings();
  ASSERT_TRUE(cluster.restart());
  // The next statement learns of the restart (57P01, then 08S01 on the calls after it).
  EXPECT_EQ(c.exec("INSERT INTO lost VALUES (2)"), -1);
  const std::string state = c.status();
  EXPECT_TRUE(state == "57P01" || state.starts_with("08")) << state << " " << c.warnings();
  for (int attempt = 0; attempt < 2; attempt++) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(c.call("jdbc_commit", {zorpc::in32(c.tav)}), -1);
    EXPECT_EQ(c.status(), "08S01");
  }
  // Closed and connected again, the session commits as before; the lost row is not there.
  EXPECT_GE(c.call("jdbc_close", {zorpc::in32(c.tav)}), 0);  // 1: rolled back on the way
  ASSERT_TRUE(c.call("jdbc_getConnection",
                     {zorpc::in32(c.tav), zorpc::text(connect), zorpc::out_block(1024)}) >= 0)
      << c.warnings();
  c.stmt = c.new_statement();
  EXPECT_EQ(c.call("jdbc_commit", {zorpc::in32(c.tav)}), 0) << c.warnings();
  EXPECT_EQ(c.scalar("SELECT count(*) FROM lost"), "0");
}

TEST_F(Reliability, AChildEndingItsSessionsAgainstADatabaseThatStoppedAnsweringIsEnded) {
  PrivateCluster cluster;
  if (!cluster.start()) GTEST_SKIP() << "no private PostgreSQL cluster: " << cluster.why_not;
  const std::string odbc = server.path("odbc");
  zotest::write_file(odbc + "/odbc.ini",
                     zotest::read_file(odbc + "/odbc.ini") + cluster.source("zt_rel_private"));
  start({{"CallTimeout", "0"}, {"HangupGraceMilliseconds", "500"}});
  pid_t backend = 0;
  {
    RpcClient c;
    ASSERT_TRUE(c.open(server.port()));
    ASSERT_TRUE(c.start("DSN=zt_rel_private;UID=postgres;PWD=unused"));
    backend = static_cast<pid_t>(std::atol(c.scalar("SELECT pg_backend_pid()").c_str()));
    ASSERT_GT(backend, 0);
    ASSERT_EQ(c.call("Jsql_set_CES_attr_integer",
                     {zorpc::in32(c.tav), zorpc::in16(67), zorpc::in32(102), zorpc::in32(0)}),
              0)
        << c.warnings();  // manual commit: the session's end rolls back
    ASSERT_EQ(c.exec("CREATE TABLE pending (id INTEGER)"), 0) << c.warnings();
    ASSERT_EQ(kill(backend, SIGSTOP), 0);  // the database stops answering this session
  }  // the client leaves; its child's rollback waits for an answer that never comes
  EXPECT_TRUE(zotest::eventually(20000, [&] { return server.children().empty(); })) << "child kept";
  EXPECT_TRUE(zotest::eventually(5000, [&] {
    return audit().find(" ENDED_CLIENT_GONE 127.0.0.1()\n") != std::string::npos;
  })) << audit();
  kill(backend, SIGCONT);
}

// ---- The server's working directory is not a place for drivers to write -----------------------

TEST_F(Reliability, ADriverCannotWriteIntoTheServersOwnDirectory) {
  // A connection string without a database makes the SQLite driver open a file named after it,
  // relative to the working directory, which belongs to the server: the account the child has
  // become cannot create it there, and the session goes on.
  start();
  EXPECT_EQ(server.stderr_text().find("Warning: the working directory"), std::string::npos)
      << server.stderr_text();
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.session());
  EXPECT_EQ(c.call("jdbc_getConnection",
                   {zorpc::in32(c.tav), zorpc::text("DRIVER=SQLite3;"), zorpc::out_block(1024)}),
            -1);
  EXPECT_FALSE(c.warnings().empty());
  EXPECT_FALSE(std::filesystem::exists(server.path("DRIVER=SQLite3;")));
  EXPECT_TRUE(c.alive());
}

TEST_F(Reliability, AWorkingDirectoryOthersCanWriteIsReportedAtStartUp) {
  chmod(server.dir().c_str(), 01777);
  start();
  EXPECT_NE(server.stderr_text().find(
                "Warning: the working directory " + server.dir() +
                " is writable by other accounts; run the server in a directory of its "
                "own that no session account can write to\n"),
            std::string::npos)
      << server.stderr_text();
  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  EXPECT_TRUE(c.alive()) << "the server still serves";
}

// ---- The crash report ends the process whatever SIGQUIT's disposition -------------------------

TEST_F(Reliability, AFaultingChildEndsThoughStartedWithSigquitIgnored) {
  // Started as a script starts a background job: SIGQUIT ignored. No core image is wanted.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGQUIT, &ignore, &previous);
  struct rlimit core {
  }, no_core = {0, 0};
  getrlimit(RLIMIT_CORE, &core);
  setrlimit(RLIMIT_CORE, &no_core);
  start();
  sigaction(SIGQUIT, &previous, nullptr);
  setrlimit(RLIMIT_CORE, &core);

  RpcClient c;
  ASSERT_TRUE(c.open(server.port()));
  ASSERT_TRUE(c.session(nullptr));  // still root: the report goes into the server's directory
  std::vector<pid_t> children = server.children();
  ASSERT_EQ(children.size(), 1u);
  const pid_t child = children[0];
  ASSERT_EQ(kill(child, SIGSEGV), 0);
  EXPECT_TRUE(zotest::eventually(10000, [&] {
    const char state = zotest::process_state(child);
    return state == 0 || state == 'Z';
  })) << "the child goes on after its crash report";
  std::vector<zotest::CrashBlock> blocks;
  ASSERT_TRUE(
      zotest::parse_crash_report(zotest::read_file(server.path("zotav.exception")), &blocks));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].pid, child);
  EXPECT_FALSE(c.alive());
  // The parent serves the next client.
  RpcClient next;
  ASSERT_TRUE(next.open(server.port()));
  EXPECT_TRUE(next.alive());
}

}  // namespace
