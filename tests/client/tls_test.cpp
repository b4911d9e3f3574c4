// tests/client/tls_test.cpp — conversations inside TLS through a running zotavserver, with
// certificates the openssl command made: zotav-sql and the importing side of libzorpc (the
// client's conversation, run in this process) log on and read long values and results of many
// blocks; clients on the wrong port, certificates nobody should trust, client certificates,
// TLSOnly, a stalled handshake, refusals in plain words, the protocol versions served and keys
// that others can read.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_run.h"
#include "conversation.h"
#include "test_server.h"
#include "tls_certs.h"

namespace {

using zotest::CLIENT_ACCOUNT;
using zotest::CLIENT_PASSWORD;

// Both ends use this name: add_sqlite_source writes it as a section of the server's odbc.ini, with
// a database file zt_tls.db, and the clients connect with "DSN=zt_tls".
constexpr char DSN[] = "zt_tls";

// The certificates are made once for the whole program.
const zotest::TestCertificates *certificates = nullptr;

// What a client of either kind saw: whether every step worked, its error text, and the rows of
// the last statement as lines "a|b|...".
struct Outcome {
  // False until a client proves otherwise, so a conversation lost before any result is known
  // counts as a failure.
  bool ok = false;
  // For the program this is its whole standard error, so warnings can stand here although ok is
  // true. The in-process client fills it only on failure.
  std::string error;
  std::vector<std::string> rows;
};

// How the client reaches the server.
struct Reach {
  // The certificate is checked against this as well, so an address and a name for the same machine
  // can fail with different texts.
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  zosql::Security security;
};

// A null column becomes the word NULL and separators inside values are not escaped, so a row with
// columns 1, null and x gives "1|NULL|x".
std::string joined(const zosql::Row &row) {
  std::string line;
  for (size_t i = 0; i < row.size(); i++) {
    if (i) line += '|';
    line += row[i] ? *row[i] : "NULL";
  }
  return line;
}

// The importing side of libzorpc in this process: the conversation zotav-sql runs.
Outcome run_in_process(const Reach &reach, const std::vector<std::string> &statements) {
  Outcome o;
  zosql::Conversation c;
  try {
    zosql::open_conversation(c, reach.host, std::to_string(reach.port), reach.security);
    int16_t response = 0;
    // The steps depend on each other, and the chain stops at the first that fails. connect_source
    // passes with any result that is not negative, while the other steps must return exactly 0.
    bool started =
        zosql::allocate_session(c) == 0 && zosql::check_version(c, "1.3.2", &response) == 0 &&
        zosql::logon(c, CLIENT_ACCOUNT, CLIENT_PASSWORD) == 0 &&
        zosql::connect_source(c, std::string("DSN=") + DSN) >= 0 && zosql::create_statement(c) == 0;
    o.ok = started;
    for (size_t i = 0; o.ok && i < statements.size(); i++) {
      int16_t rc = zosql::execute(c, statements[i]);
      // Results 0, 1 and 100 let the run go on. Any other ends the loop with ok false, which makes
      // the messages be read below.
      o.ok = rc == 0 || rc == 1 || rc == 100;
      int16_t count = 0;
      // Statements without columns, such as CREATE TABLE, have nothing to fetch and leave the rows
      // of an earlier query in place. After a failure the continue only leads to the loop
      // condition, which stops.
      if (!o.ok || zosql::column_count(c, &count) != 0 || count <= 0) continue;
      std::vector<zosql::ColumnDesc> columns;
      o.ok = zosql::describe(c, count, &columns) == 0;
      o.rows.clear();
      // The callback captures nothing, so the vector travels as the sink's first member and comes
      // back as the void pointer that is cast here.
      zosql::RowSink sink{&o.rows, nullptr, [](void *rows, const zosql::Row &row) {
                            static_cast<std::vector<std::string> *>(rows)->push_back(joined(row));
                          }};
      int64_t got = 0;
      if (o.ok) o.ok = zosql::fetch_all(c, columns, sink, &got) == 0;
    }
    // The messages have to be read while the conversation is still open, before the close at the
    // end.
    if (!o.ok) {
      zosql::Warnings w = zosql::read_warnings(c);
      for (const std::string &m : w.messages) o.error += m + "\n";
    }
  } catch (const zosql::ConversationLost &lost) {
    // ok may already be true from the logon or an earlier statement, so a conversation lost later
    // has to reset it.
    o.ok = false;
    o.error = lost.text;
  }
  // Neither catch nor success returns early, so both ways lead through this close.
  zosql::close_conversation(c);
  return o;
}

// The start of a conversation without a data source: an allocated session and the version
// check. Enough to see a secured conversation work where no driver should be loaded.
Outcome greet(const Reach &reach) {
  Outcome o;
  zosql::Conversation c;
  try {
    zosql::open_conversation(c, reach.host, std::to_string(reach.port), reach.security);
    // Starting at -1 makes the test below pass only if the version check really stored a 0. A lost
    // conversation needs no reset of ok here, since ok is assigned only once the whole chain has
    // returned.
    int16_t response = -1;
    o.ok = zosql::allocate_session(c) == 0 && zosql::check_version(c, "1.3.2", &response) == 0 &&
           response == 0;
  } catch (const zosql::ConversationLost &lost) {
    o.error = lost.text;
  }
  zosql::close_conversation(c);
  return o;
}

// Turns the settings given to the in-process client into the program's options, so both kinds
// connect alike. Without tls nothing is passed, whatever else is set, and a key is passed only
// together with a certificate.
std::vector<std::string> tls_args(const zosql::Security &s) {
  std::vector<std::string> args;
  if (!s.tls) return args;
  args.push_back("--tls");
  if (!s.ca.empty()) args.insert(args.end(), {"--ca", s.ca});
  if (!s.certificate.empty()) args.insert(args.end(), {"--cert", s.certificate, "--key", s.key});
  if (s.insecure) args.push_back("--tls-insecure");
  return args;
}

// zotav-sql as a program, with CSV output whose header line is dropped.
Outcome run_program(const std::string &dir, const Reach &reach,
                    const std::vector<std::string> &statements) {
  // The password is not among the arguments: run_client hands it over in the environment.
  std::vector<std::string> args = {"-H",   reach.host,     "-p", std::to_string(reach.port),
                                   "-u",   CLIENT_ACCOUNT, "-c", std::string("DSN=") + DSN,
                                   "--csv"};
  for (const std::string &a : tls_args(reach.security)) args.push_back(a);
  std::string input;
  for (const std::string &s : statements) input += s + ";\n";
  zotest::ClientRun r = zotest::run_client(dir, args, input, CLIENT_PASSWORD);
  Outcome o;
  // An exit code other than 0, a death by signal and a client that could not be started all give a
  // status other than 0, and so a failure.
  o.ok = r.status == 0;
  o.error = r.err;
  // The last statement's result: the lines after the last header.
  std::vector<std::string> lines;
  // Splits the output at newlines and keeps a last line that has none. For "v\nserved\n" start
  // goes 0, 2, 9 and stops at the size 9, giving the lines "v" and "served".
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  // Only the headers "v", "v,..." and "i,label" are recognised. A query whose rows are compared
  // must name its columns so, because with no match header stays 0 and the header line counts as a
  // row. The last match wins, which drops the results of earlier statements.
  size_t header = 0;
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].rfind("v,", 0) == 0 || lines[i] == "v" || lines[i] == "i,label") header = i + 1;
  for (size_t i = header; i < lines.size(); i++)
    if (!lines[i].empty()) o.rows.push_back(lines[i]);
  // Brings the lines into the form joined() gives, "1,row number 1" becoming "1|row number 1". CSV
  // quoting is not undone and commas inside values change too, so the values compared here should
  // contain neither.
  for (std::string &row : o.rows)
    for (char &ch : row)
      if (ch == ',') ch = '|';
  return o;
}

// One signature for both clients lets a test loop over kinds and demand the same of each. The
// in-process client has no use for the directory.
struct ClientKind {
  const char *name;
  std::function<Outcome(const std::string &dir, const Reach &, const std::vector<std::string> &)>
      run;
};

const ClientKind kinds[] = {
    {"zotav-sql", run_program},
    {"libzorpc importing side",
     [](const std::string &, const Reach &r, const std::vector<std::string> &s) {
       return run_in_process(r, s);
     }},
};

// Sets no client certificate; a test that needs one adds it to the returned copy.
zosql::Security trusting(const std::string &ca) {
  zosql::Security s;
  s.tls = true;
  s.ca = ca;
  return s;
}

// A server with logons on, the SQLite source, a plain port and a TLS port.
struct TlsServer {
  zotest::TestServer server;
  // Chosen when the object is made, not in start, so that a test can put the port into the
  // server's arguments or bind it itself beforehand.
  uint16_t tls_port = zotest::free_port();

  // Entries in extra replace the defaults of the same name, as when a test points TLSKey at a
  // copy. True does not mean that the server is listening, or even that it accepted its settings,
  // so callers follow with wait_listening or wait_exit.
  bool start(std::map<std::string, std::string> extra, std::vector<std::string> args = {}) {
    zotest::ServerOptions options;
    options.settings = {{"Flags", "4"},
                        {"Logging", "0"},
                        {"TLSPort", std::to_string(tls_port)},
                        {"TLSCertificate", certificates->server.certificate},
                        {"TLSKey", certificates->server.key}};
    for (auto &[k, v] : extra) options.settings[k] = v;
    options.args = std::move(args);
    return zotest::add_sqlite_source(server, DSN, &options) && server.start(options);
  }
  // The default argument is evaluated at each call, by which time SetUp has filled in
  // certificates.
  Reach tls(zosql::Security security = trusting(certificates->ca)) const {
    Reach r;
    r.port = tls_port;
    r.security = std::move(security);
    return r;
  }
  Reach plain() const {
    Reach r;
    r.port = server.port();
    return r;
  }
  // Waits up to 15 seconds for the children to end and also to be reaped: a child that has exited
  // but was not waited for remains a zombie and keeps this false.
  bool no_children_left() {
    return zotest::eventually(
        15000, [&] { return server.children().empty() && server.zombie_children().empty(); });
  }
};

class Tls : public ::testing::Test {
 protected:
  // Missing root rights or a missing account skip the test before the certificates are asserted,
  // so such a machine reports a skip and not a failure. Either way the test body does not run.
  void SetUp() override {
    certificates = zotest::shared_test_certificates();
    if (geteuid() != 0 || getpwnam(CLIENT_ACCOUNT) == nullptr)
      GTEST_SKIP() << "needs root and the test account (scripts/test-env.sh)";
    ASSERT_NE(certificates, nullptr) << "the openssl command could not make the test certificates";
  }
};

TEST_F(Tls, EveryKindOfClientReadsALongValueAndManyBlocks) {
  TlsServer s;
  ASSERT_TRUE(s.start({{"Logging", "0x800"}, {"LogDir", s.server.dir()}}));
  ASSERT_TRUE(s.server.wait_listening(10000, s.tls_port));
  const std::string megabyte(1000000, 'z');
  // Five thousand rows take many row blocks; the megabyte value many packets and chunks.
  const std::vector<std::string> setup = {"CREATE TABLE big (v TEXT)",
                                          "INSERT INTO big VALUES (printf('%.1000000c', 'z'))"};
  // Run once before the loop, since a second CREATE TABLE in the same database would fail.
  // SQLite's %c repeats its character as often as the precision says, which gives the million
  // letters without sending them.
  ASSERT_TRUE(run_in_process(s.tls(), setup).ok);
  for (const ClientKind &kind : kinds) {
    SCOPED_TRACE(kind.name);
    Outcome big = kind.run(s.server.dir(), s.tls(), {"SELECT v FROM big"});
    ASSERT_TRUE(big.ok) << big.error;
    ASSERT_EQ(big.rows.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch reports the size and does not print two
    // strings of a megabyte.
    EXPECT_TRUE(big.rows[0] == megabyte)
        << "a value of " << big.rows[0].size() << " bytes came back";
    Outcome many =
        kind.run(s.server.dir(), s.tls(),
                 {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                  "SELECT i, 'row number ' || i AS label FROM n"});
    // The recursion adds i + 1 while i is below 5000: row 4999 yields 5000, and row 5000 yields
    // nothing more, hence exactly 5000 rows.
    ASSERT_TRUE(many.ok) << many.error;
    ASSERT_EQ(many.rows.size(), 5000u);
    EXPECT_EQ(many.rows.front(), "1|row number 1");
    EXPECT_EQ(many.rows.back(), "5000|row number 5000");
  }
  // The plain port serves the same conversation as before.
  Outcome plain = run_in_process(s.plain(), {"SELECT count(*) FROM big"});
  // The row inserted through the TLS port is counted here, so both ports reach the same database.
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.rows, std::vector<std::string>{"1"});
  // The certificate ends within 30 days: start-up says so, and so does the server log.
  EXPECT_NE(s.server.stderr_text().find("expires in 20 days"), std::string::npos)
      << s.server.stderr_text();
  std::string log =
      zotest::read_file(s.server.path("zotavstart.log_" + std::to_string(s.server.pid())));
  EXPECT_NE(log.find("TLS certificate " + certificates->server.certificate +
                     " (CN=localhost) expires in 20 days"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_TRUE(s.no_children_left());
}

TEST_F(Tls, ClientsOnTheWrongPortFailCleanly) {
  TlsServer s;
  // Each plain client on the TLS port waits out this deadline, so a short one keeps the test
  // quick.
  ASSERT_TRUE(s.start({{"HandshakeMilliseconds", "2000"}}));
  ASSERT_TRUE(s.server.wait_listening(10000, s.tls_port));
  Reach tls_on_plain = s.plain();
  tls_on_plain.security = trusting(certificates->ca);
  Reach plain_on_tls = s.tls(zosql::Security{});
  for (const ClientKind &kind : kinds) {
    SCOPED_TRACE(kind.name);
    Outcome a = kind.run(s.server.dir(), tls_on_plain, {"SELECT 1"});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error.find("TLS handshake failed"), std::string::npos) << a.error;
    // A plain client waits for a preamble that never comes; the handshake deadline ends it.
    Outcome b = kind.run(s.server.dir(), plain_on_tls, {"SELECT 1"});
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.error.find("cannot talk to 127.0.0.1"), std::string::npos) << b.error;
  }
  EXPECT_TRUE(s.no_children_left());
  EXPECT_TRUE(s.server.running());
  // A good client after the bad ones shows that their failures cost only their own conversations.
  EXPECT_TRUE(run_in_process(s.tls(), {"SELECT 1"}).ok);
}

TEST_F(Tls, CertificatesThatShouldNotBeTrustedAreRefused) {
  struct Case {
    const char *what;
    const zotest::CertPair *pair;
    // An address is compared with the addresses in the certificate and a name with its names, so
    // one certificate gives two different errors.
    const char *host;
    const char *error;
  } cases[] = {
      {"another authority", &certificates->from_stranger, "127.0.0.1",
       "certificate verify failed: unable to get local issuer certificate"},
      {"expired", &certificates->expired, "127.0.0.1",
       "certificate verify failed: certificate has expired"},
      {"another host's address", &certificates->wrong_host, "127.0.0.1",
       "certificate verify failed: IP address mismatch"},
      {"another host's name", &certificates->wrong_host, "localhost",
       "certificate verify failed: hostname mismatch"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The certificate is a start-up setting, so every case needs a server of its own.
    TlsServer s;
    ASSERT_TRUE(s.start({{"TLSCertificate", c.pair->certificate}, {"TLSKey", c.pair->key}}));
    ASSERT_TRUE(s.server.wait_listening(10000, s.tls_port));
    Reach reach = s.tls();
    reach.host = c.host;
    for (const ClientKind &kind : kinds) {
      SCOPED_TRACE(kind.name);
      Outcome o = kind.run(s.server.dir(), reach, {"SELECT 1"});
      EXPECT_FALSE(o.ok);
      EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    }
    // Without checks the same server is reached, and zotav-sql says how unsafe that is.
    reach.security.insecure = true;
    Outcome unchecked = run_program(s.server.dir(), reach, {"SELECT 7"});
    // The authority is still set in reach, so this also shows that insecure overrides it. The
    // warning is looked for although the run succeeded.
    EXPECT_TRUE(unchecked.ok) << unchecked.error;
    EXPECT_NE(unchecked.error.find("warning: --tls-insecure"), std::string::npos)
        << unchecked.error;
    EXPECT_TRUE(s.no_children_left());
  }
}

TEST_F(Tls, ClientCertificatesAreRequiredWhenAskedFor) {
  TlsServer s;
  ASSERT_TRUE(s.start({{"TLSClientCA", certificates->ca}}));
  ASSERT_TRUE(s.server.wait_listening(10000, s.tls_port));
  struct Case {
    const char *what;
    const zotest::CertPair *pair;
    bool ok;
    const char *error;  // the server's alert, as the client reports it
  } cases[] = {
      {"signed by the client authority", &certificates->client, true, ""},
      {"none", nullptr, false, "TLS: tlsv13 alert certificate required"},
      {"signed by a stranger", &certificates->stranger_client, false,
       "TLS: tlsv1 alert unknown ca"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Built afresh for each case, so that the certificate of one case cannot carry over to the
    // next.
    zosql::Security security = trusting(certificates->ca);
    if (c.pair) {
      security.certificate = c.pair->certificate;
      security.key = c.pair->key;
    }
    for (const ClientKind &kind : kinds) {
      SCOPED_TRACE(kind.name);
      Outcome o = kind.run(s.server.dir(), s.tls(security), {"SELECT 1"});
      EXPECT_EQ(o.ok, c.ok) << o.error;
      // In TLS 1.3 the client finishes its side of the handshake before the server has judged its
      // certificate. The refusal therefore arrives as an alert on a later read, and the expected
      // texts do not say that the handshake failed.
      EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    }
  }
  EXPECT_TRUE(s.no_children_left());
}

TEST_F(Tls, TlsOnlyClosesThePlainPortAndRefusalsStillSayWhy) {
  TlsServer only;
  ASSERT_TRUE(only.start({{"TLSOnly", "Y"}}));
  ASSERT_TRUE(only.server.wait_listening(10000, only.tls_port));
  // Checked only once the TLS port listens, so a closed plain port cannot merely mean that the
  // server is not up yet.
  EXPECT_FALSE(zotest::listening_on(only.server.port()));
  EXPECT_TRUE(run_in_process(only.tls(), {"SELECT 1"}).ok);
  // A refusal is written before any handshake, in plain words; a TLS client reads it as such.
  TlsServer strict;
  ASSERT_TRUE(strict.start({{"TLSOnly", "Y"}, {"AllowList", "10."}}));
  ASSERT_TRUE(strict.server.wait_listening(10000, strict.tls_port));
  for (const ClientKind &kind : kinds) {
    SCOPED_TRACE(kind.name);
    Outcome o = kind.run(strict.server.dir(), strict.tls(), {"SELECT 1"});
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("Client denied access due to access control rule."), std::string::npos)
        << o.error;
  }
}

TEST_F(Tls, AStalledHandshakeIsCutAtItsDeadlineWhileOthersAreServed) {
  // Long enough for the clients served meanwhile on a loaded machine.
  constexpr int handshake_ms = 3000;
  TlsServer s;
  ASSERT_TRUE(s.start({{"HandshakeMilliseconds", std::to_string(handshake_ms)}}));
  ASSERT_TRUE(s.server.wait_listening(10000, s.tls_port));
  // Taken before connecting, so that the measured wait cannot come out shorter than the server's
  // own count.
  auto began = std::chrono::steady_clock::now();
  int stalled = zotest::connect_from("127.0.0.1", s.tls_port);
  ASSERT_GE(stalled, 0);
  // The stalled connection must have its child before the others come, or they would not be served
  // alongside it.
  ASSERT_TRUE(zotest::eventually(5000, [&] { return s.server.children().size() == 1; }));
  for (const ClientKind &kind : kinds) {
    SCOPED_TRACE(kind.name);
    Outcome o = kind.run(s.server.dir(), s.tls(), {"SELECT 'served' AS v"});
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.rows, std::vector<std::string>{"served"});
  }
  // This client sends nothing and waits for the server to close. The 30 seconds lie well above the
  // 13 allowed below, so a server that never cuts it off fails the upper bound.
  std::string got = zotest::read_until_close(stalled, 30000);
  auto waited = std::chrono::steady_clock::now() - began;
  close(stalled);
  EXPECT_EQ(got, "");
  EXPECT_GE(waited, std::chrono::milliseconds(handshake_ms));
  EXPECT_LT(waited, std::chrono::milliseconds(handshake_ms + 10000))
      << "cut by the deadline, not by us";
  EXPECT_TRUE(s.no_children_left());
  EXPECT_NE(s.server.stderr_text().find("TLS handshake timed out"), std::string::npos)
      << s.server.stderr_text();
}

// The openssl command as a client held to one protocol version: TLS 1.2 is served, older
// versions are refused even by a client that would accept their weak ciphers.
TEST_F(Tls, TlsOnePointTwoIsTheOldestVersionServed) {
  TlsServer s;
  ASSERT_TRUE(s.start({}));
  ASSERT_TRUE(s.server.wait_listening(10000, s.tls_port));
  struct Case {
    const char *version;
    bool served;
    const char *says;
  } cases[] = {
      {"-tls1_3", true, "Protocol version: TLSv1.3"},
      {"-tls1_2", true, "Protocol version: TLSv1.2"},
      {"-tls1_1", false, "alert protocol version"},
      {"-tls1", false, "alert protocol version"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    std::string out;
    // Security level 0 lets the client offer the old versions, so the refusal comes from the
    // server. The empty input ends s_client after the handshake, its messages on standard error
    // are captured too, and an untrusted certificate makes the command fail.
    int status = zotest::run_shell(
        "timeout 30 openssl s_client -brief -connect 127.0.0.1:" + std::to_string(s.tls_port) +
            " " + c.version + " -cipher DEFAULT@SECLEVEL=0 -CAfile '" + certificates->ca +
            "' -verify_return_error < /dev/null 2>&1",
        &out);
    EXPECT_EQ(status == 0, c.served) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  EXPECT_TRUE(s.no_children_left());
  EXPECT_TRUE(s.server.running());
}

TEST_F(Tls, AKeyOthersCanReadStopsStartUp) {
  struct Case {
    // A digit other than 0 in the group or others place stops the server, reading alone being
    // enough: 0640 fails for the group and 0604 for others.
    mode_t mode;
    bool starts;
  } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0660, false}};
  for (const Case &c : cases) {
    // The mode is printed in decimal, so 0640 shows as 416.
    SCOPED_TRACE(c.mode);
    TlsServer s;
    // A copy, because the shared key serves the other tests and its mode must stay as it is.
    const std::string key = s.server.path("copied.key");
    zotest::write_file(key, zotest::read_file(certificates->server.key));
    ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
    ASSERT_TRUE(s.start({{"TLSKey", key}}));
    if (c.starts) {
      EXPECT_TRUE(s.server.wait_listening(10000, s.tls_port));
      EXPECT_TRUE(s.server.running());
      continue;
    }
    EXPECT_EQ(s.server.wait_exit(10000), 2);
    EXPECT_NE(s.server.stderr_text().find("TLS key file " + key +
                                          " can be read or written by group or others"),
              std::string::npos)
        << s.server.stderr_text();
    EXPECT_FALSE(zotest::listening_on(s.server.port()));
  }
}

TEST_F(Tls, TheOneConversationOfTcpipListenIsSecuredOnTheTlsPort) {
  TlsServer s;
  ASSERT_TRUE(s.start({}, {"tcpip_listen", std::to_string(s.tls_port)}));
  ASSERT_TRUE(s.server.wait_listening(10000, s.tls_port));
  Outcome o = greet(s.tls());
  EXPECT_TRUE(o.ok) << o.error;
  // The server ends by itself with 0 after its one conversation, which greet has closed by now.
  EXPECT_EQ(s.server.wait_exit(10000), 0);
}

TEST_F(Tls, TheIdleLimitHoldsInsideTls) {
  TlsServer s;
  ASSERT_TRUE(s.start({{"Timeout", "2"}}));
  ASSERT_TRUE(s.server.wait_listening(10000, s.tls_port));
  zosql::Conversation c;
  zosql::open_conversation(c, "127.0.0.1", std::to_string(s.tls_port), trusting(certificates->ca));
  EXPECT_EQ(zosql::allocate_session(c), 0);
  // Silent for longer than the limit: the server's child ends the conversation.
  ASSERT_TRUE(zotest::eventually(15000, [&] { return s.server.children().empty(); }));
  int16_t response = 0;
  // The server has already hung up, so the next request must report the loss and not return a
  // result.
  EXPECT_THROW(zosql::check_version(c, "1.3.2", &response), zosql::ConversationLost);
  zosql::close_conversation(c);
}

// Under "inetd" the client's connection is standard input; it is secured when the client
// connected to the TLSPort.
TEST_F(Tls, AnInetdConversationOnTheTlsPortIsSecured) {
  TlsServer s;
  // The test plays the part of inetd: it listens on the TLS port, accepts one client and starts
  // the server with that connection as standard input.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(s.tls_port);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  Outcome o;
  // greet blocks until a server answers its handshake, and that server starts only after accept,
  // so the client needs its own thread. It starts after listen so that its connect is not refused,
  // and o may be read only after the join.
  std::thread client([&] { o = greet(s.tls()); });
  int connection = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(connection, 0);
  zotest::ServerOptions options;
  options.settings = {{"Flags", "4"},
                      {"TLSPort", std::to_string(s.tls_port)},
                      {"TLSCertificate", certificates->server.certificate},
                      {"TLSKey", certificates->server.key}};
  options.args = {"inetd"};
  options.stdin_fd = connection;
  options.stdio_is_stdin = true;
  ASSERT_TRUE(s.server.start(options));
  // The server has its own copy by now. If this one stayed open, the client would not see the
  // connection end when the server closes it.
  close(connection);
  client.join();
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_EQ(s.server.wait_exit(10000), 0);
}

}  // namespace
