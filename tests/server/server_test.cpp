// tests/server/server_test.cpp — the zotavserver program end to end: command line and exit
// statuses, listening, refusals on the client's socket, settings taking effect at idle
// wake-ups, statistics and audit records, signals, the crash report, a failing fork, planted
// links, the single-session methods and a bounded load.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_server.h"
#include "zorpc.h"

using zotest::ServerOptions;
using zotest::TestServer;

namespace {

// The first two CommandLine cases compare this text byte for byte with standard error, so a change
// of the server's usage text has to be made here too.
const std::string kUsage =
    "server transport_method method_arguments\n"
    "where transport method is one of:\n"
    "    tcpip_inherit_socket inherited_socket_handle\n"
    "    tcpip_listen port\n"
    "    standalone [port] (Win32 only)\n"
    "    inetd\n";

// Settings without the administration child (whose start-up wait would add to each start).
ServerOptions quiet(std::map<std::string, std::string> settings = {}) {
  ServerOptions o;
  // A test that sets Flags itself keeps its value, even an invalid one such as "12abc".
  if (!settings.count("Flags")) settings["Flags"] = "4";
  o.settings = std::move(settings);
  return o;
}

// A client whose session has started: the server's first packet (a plain length word, never
// the error-text marker) has arrived.
bool session_started(int fd) {
  std::string first = zotest::read_some(fd, 8, 10000);
  // Fewer than 8 bytes, from a closed connection or a timeout, count as no session, so a slow or
  // dead server cannot pass for a started one.
  return first.size() == 8 && first.substr(0, 4) != std::string(4, '\xFF');
}

// Owns its descriptor and closes it when it goes out of scope. A copy would close the same
// descriptor a second time, which is why the tests keep lists of clients through unique_ptr.
struct Client {
  int fd = -1;
  Client(const char *from, uint16_t port) : fd(zotest::connect_from(from, port)) {}
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void hang_up() {
    if (fd >= 0) close(fd);
    // Resetting to -1 keeps the destructor from closing the number again, which by then may belong
    // to another connection.
    fd = -1;
  }
};

// True when a client from `from` gets an error-text packet instead of a session.
bool refused_from(const char *from, uint16_t port) {
  // The probe is a real connection: when it is admitted, a session starts and ends again as c goes
  // out of scope. It also interrupts the server's idle wait.
  Client c(from, port);
  return zotest::read_some(c.fd, 8, 10000).starts_with(std::string(4, '\xFF'));
}

// The value after `label` in the last statistics dump on standard output.
long last_dump_value(const std::string &out, const std::string &label) {
  // The dump is printed repeatedly to the same output, so the search goes from the end. The label
  // must include its tabs, since the number is read right behind it; -1 means that it was never
  // printed.
  size_t pos = out.rfind(label);
  if (pos == std::string::npos) return -1;
  return strtol(out.c_str() + pos + label.size(), nullptr, 10);
}

int count_of(const std::string &text, const std::string &needle) {
  int n = 0;
  // The search resumes one character further on, so overlapping matches count: "aa" occurs twice
  // in "aaa".
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) n++;
  return n;
}

// The importing side of a conversation: negotiates and disconnects; true when negotiation
// succeeded. `fd` is the connected descriptor for the TTY driver, -1 for the BSD driver.
bool rpc_round_trip(const char *transport, int fd, const char *port) {
  // Each step is undone only if it succeeded: RPCDisconnect after RPCConnect, RPCTerminate after
  // RPCInitialise, and RPCFreeHandle whenever there is a handle.
  RpcHandle *h = RPCAllocHandle();
  if (h == nullptr) return false;
  bool ok = false;
  if (RPCInitialise(h, 1, fd) == 0) {
    int index = -1;
    // The transport is chosen by name because its index is not known beforehand. A non-zero result
    // ends the enumeration, and the bound of 10 ends it in any case; index stays -1 if the name
    // was not found, and then no connection is tried.
    for (int i = 0; i < 10; i++) {
      const char *name = nullptr, *description = nullptr;
      if (RPCEnumerateTransports(h, i, &name, &description) != 0) break;
      if (name != nullptr && strcmp(name, transport) == 0) index = i;
    }
    if (index >= 0 &&
        RPCSetTransportOpts(h, index, "127.0.0.1", port, nullptr, nullptr, nullptr, nullptr,
                            nullptr) == 0 &&
        RPCConnect(h, 2, 0, "2002-02001-0000000002001") == 0) {
      ok = true;
      RPCDisconnect(h);
    }
    RPCTerminate(h);
  }
  RPCFreeHandle(h);
  return ok;
}

bool can_use_private_tmp() {
  // The root check comes first, so other users do not start the shell. The command tries out the
  // mount namespace that the private /tmp needs, as root may be denied it too, for instance in a
  // container.
  return geteuid() == 0 && system("unshare --mount --propagation private true 2>/dev/null") == 0;
}

}  // namespace

// The word PORT in a row stands for the free port of that row's server, which is known only once
// the TestServer exists. The last two rows look for "Initialising signal handlers", which shows
// that the server got that far before the bad setting ended it with 2.
TEST(CommandLine, MethodsArgumentsAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> settings;
    int status;
    std::string err;  // standard error holds this
    bool exact;       // ... and nothing else
  } cases[] = {
      {{}, {}, 1, "Invalid command line - missing method\n" + kUsage, true},
      {{"foo"}, {}, 6, kUsage, true},
      {{"tcpip_inherit_socket", "5"},
       {},
       1,
       "This platform does not support the \"tcpip_inherit_socket\" method\n",
       true},
      {{"standalone", "9000x"}, {}, 2, "Invalid port \"9000x\"\n", false},
      {{"standalone"}, {{"Port", "12abc"}}, 2, "Invalid port \"12abc\"\n", false},
      {{"standalone"}, {{"Port", "-1"}}, 2, "out of range", false},
      {{"standalone", "PORT"},
       {{"MaxThreadCount", "7x"}},
       2,
       "Initialising signal handlers\n",
       false},
      {{"standalone", "PORT"},
       {{"MaxClientConnect", "0x1g"}},
       2,
       "Initialising signal handlers\n",
       false},
  };
  for (auto &c : cases) {
    std::string joined;
    for (auto &a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    TestServer server;
    ServerOptions o = quiet(c.settings);
    // Without this the server would get its usual arguments, and the row with no arguments could
    // not test a missing method.
    o.default_args = false;
    for (auto a : c.args) o.args.push_back(a == "PORT" ? std::to_string(server.port()) : a);
    ASSERT_TRUE(server.start(o));
    EXPECT_EQ(server.wait_exit(10000), c.status);
    if (c.exact) EXPECT_EQ(server.stderr_text(), c.err);
    else EXPECT_NE(server.stderr_text().find(c.err), std::string::npos) << server.stderr_text();
  }
}

TEST(CommandLine, InvalidFlagsAtStartUpEndWithOneAfterAPause) {
  TestServer server;
  ASSERT_TRUE(server.start(quiet({{"Flags", "12abc"}})));
  // -1 means still running after two seconds. The second wait then sees the exit itself, so
  // together the two lines prove both the pause and the status.
  EXPECT_EQ(server.wait_exit(2000), -1);  // the five-second pause
  EXPECT_EQ(server.wait_exit(10000), 1);
  std::string err = server.stderr_text();
  EXPECT_NE(err.find("Invalid flags \"12abc\"\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to get Flags key from registry\n"), std::string::npos) << err;
}

TEST(Listening, CommandLinePortWinsAndATakenPortEndsWithThree) {
  TestServer server;
  uint16_t other = zotest::free_port();
  // The settings name one port and the command line another. Only the command line's may be
  // listening afterwards.
  ServerOptions o = quiet({{"Port", std::to_string(other)}});
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  EXPECT_FALSE(zotest::listening_on(other));

  TestServer second;
  ServerOptions o2 = quiet();
  o2.args = {"standalone", std::to_string(server.port())};
  ASSERT_TRUE(second.start(o2));
  EXPECT_EQ(second.wait_exit(10000), 3);
  std::string expect = "Failed to bind socket to port " + std::to_string(server.port()) + "\n- " +
                       strerror(EADDRINUSE) + "\n";
  EXPECT_NE(second.stderr_text().find(expect), std::string::npos) << second.stderr_text();

  // The failed start of the second server must not have disturbed the first, which holds the port.
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

TEST(Listening, ATakenPortAlsoStopsTheAdministrationChild) {
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, and getsockname() below reads back which one. The
  // holder keeps it until the end of the test, so the server cannot bind it.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);

  TestServer server;
  ServerOptions o;
  // With the administration child, and time to see it listen before the parent tries its port.
  o.settings = {{"Flags", "6"}, {"AdminStartMilliseconds", "2000"}};
  o.args = {"standalone", std::to_string(ntohs(a.sin_port))};
  ASSERT_TRUE(server.start(o));
  // The child is forked before the parent tries its port.
  std::vector<pid_t> kids;
  // The assignment inside the condition keeps the very list that ended the wait. The child is
  // stopped soon afterwards, so asking again could find it gone.
  ASSERT_TRUE(zotest::eventually(4000, [&] { return !(kids = server.children()).empty(); }));
  ASSERT_EQ(kids.size(), 1u);
  pid_t httpd = kids[0];
  ASSERT_TRUE(zotest::eventually(4000, [&] { return zotest::listening_on(server.http_port()); }));

  EXPECT_EQ(server.wait_exit(20000), 3);
  EXPECT_NE(server.stderr_text().find("Failed to bind socket to port " +
                                      std::to_string(ntohs(a.sin_port))),
            std::string::npos)
      << server.stderr_text();
  // Stopped and reaped by the parent before it ended: nothing of it is left, not even a zombie.
  EXPECT_EQ(zotest::process_state(httpd), 0);
  EXPECT_FALSE(zotest::listening_on(server.http_port()));
  close(holder);
}

TEST(Refusals, ByteExactOnTheClientsSocket) {
  // Each case first opens the clients in live, then expects a refusal for one address, and then a
  // session for another. Different loopback addresses stand for different client hosts on one
  // machine.
  struct Case {
    const char *name;
    std::map<std::string, std::string> settings;
    std::vector<const char *> live;  // clients that get a session first
    const char *refused_from;
    std::string packet;
    const char *allowed_from;  // a client that still gets a session afterwards
  } cases[] = {
      {"deny rule",
       {{"DenyList", "127.0.0.3"}},
       {},
       "127.0.0.3",
       zotest::error_packet("Client denied access due to access control rule."),
       "127.0.0.2"},
      {"allow list",
       {{"AllowList", "127.0.0.1 127.0.0.2"}},
       {},
       "127.0.0.9",
       zotest::error_packet("Client denied access due to access control rule."),
       "127.0.0.2"},
      {"per client",
       {{"MaxClientConnect", "1"}},
       {"127.0.0.5"},
       "127.0.0.5",
       zotest::error_packet("Client has too many connections,1 active"),
       "127.0.0.6"},
      {"all clients",
       {{"MaxThreadCount", "2"}},
       {"127.0.0.5", "127.0.0.6"},
       "127.0.0.7",
       zotest::error_packet("Unable to create new thread entry - MaxThreadCount =  2  reached\n"),
       nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    ASSERT_TRUE(server.start(quiet(c.settings)));
    ASSERT_TRUE(server.wait_listening());
    // The clients stay connected while the refusal is tested. With MaxThreadCount 2, two of them
    // fill the server and the third is refused; had they been closed, their places could be free
    // again.
    std::vector<std::unique_ptr<Client>> live;
    for (const char *from : c.live) {
      live.push_back(std::make_unique<Client>(from, server.port()));
      // Waiting for each session before the next connection makes sure that it has been accepted
      // and counted.
      ASSERT_TRUE(session_started(live.back()->fd));
    }
    Client refused(c.refused_from, server.port());
    ASSERT_GE(refused.fd, 0);
    // Reading until the close compares everything the server sent, so a stray byte after the
    // packet fails, and so does a connection that is never closed in time if anything is missing.
    EXPECT_EQ(zotest::read_until_close(refused.fd, 10000), c.packet);
    if (c.allowed_from != nullptr) {
      Client allowed(c.allowed_from, server.port());
      EXPECT_TRUE(session_started(allowed.fd));
    }
    EXPECT_EQ(server.stop(SIGTERM), 5);
  }
}

TEST(IdleWakeUp, SettingsChangeWithoutRestartAndAnUnreadableFileKeepsThem) {
  TestServer server;
  std::map<std::string, std::string> denied = {
      {"Flags", "4"}, {"DenyList", "127.0.0.8"}, {"Logging", "0x800"}, {"LogDir", server.dir()}};
  ServerOptions o;
  o.settings = denied;
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  auto refused = [&] { return refused_from("127.0.0.8", server.port()); };
  // Settings are re-read only when the loop has waited a whole idle wake-up without a connection.
  std::string log = server.path("zotavstart.log_" + std::to_string(server.pid()));
  // The log is the way to see a refresh without connecting: a probe by connection would itself
  // start the wait anew and put off the wake-up it looks for.
  auto idle_refreshes = [&] {
    return count_of(zotest::read_file(log), "Refreshing MaxClientConnect");
  };
  auto wait_refreshes = [&](int n) {
    // Callers wait for two more refreshes because the first may already have been reading the old
    // file when the new one was written. The second began after the change.
    int before = idle_refreshes();
    return zotest::eventually(20000, [&] { return idle_refreshes() >= before + n; });
  };
  // The refusal before any change shows that the deny list was in force, so that the admission
  // further down means something.
  EXPECT_TRUE(refused());

  std::map<std::string, std::string> open = denied;
  open.erase("DenyList");
  server.write_settings(open);
  ASSERT_TRUE(wait_refreshes(2));
  EXPECT_FALSE(refused());

  server.write_settings(denied);
  ASSERT_TRUE(wait_refreshes(2));
  EXPECT_TRUE(refused());

  // With the file gone, the deny list read before stays in force across idle wake-ups.
  ASSERT_EQ(unlink(server.path("zotavserver.ini").c_str()), 0);
  // Two whole refreshes without a file, so the list has to survive an attempt to read it and not
  // just a wait.
  ASSERT_TRUE(wait_refreshes(2));
  EXPECT_TRUE(refused());
  EXPECT_NE(zotest::read_file(log).find("Settings file unreadable - previous values kept\n"),
            std::string::npos);
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

// The waits are settings: with short values the parent's idle wake-up, its pause before a
// fatal exit and its wait for the administration child take a fraction of their defaults.
TEST(IdleWakeUp, ShortWaitSettingsTakeEffect) {
  using Clock = std::chrono::steady_clock;
  {
    SCOPED_TRACE("IdleWakeupMilliseconds");
    TestServer server;
    std::map<std::string, std::string> denied = {{"Flags", "4"},
                                                 {"DenyList", "127.0.0.9"},
                                                 {"IdleWakeupMilliseconds", "200"},
                                                 {"Logging", "0x800"},
                                                 {"LogDir", server.dir()}};
    ServerOptions o;
    o.settings = denied;
    ASSERT_TRUE(server.start(o));
    ASSERT_TRUE(server.wait_listening());
    auto refused = [&] { return refused_from("127.0.0.9", server.port()); };
    EXPECT_TRUE(refused());
    std::map<std::string, std::string> open = denied;
    open.erase("DenyList");
    server.write_settings(open);
    // Each connection starts a new wait, so the probes come after quiet spells of several
    // wake-ups: with the default wake-up of five seconds no spell would end in one.
    bool lifted = false;
    for (int probe = 0; probe < 15 && !lifted; probe++) {
      // 600 ms leave room for about three wake-ups of 200 ms between probes. Fifteen probes give
      // the change about nine seconds to show on a slow machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      lifted = !refused();
    }
    EXPECT_TRUE(lifted) << "the deny list of the file is still in force";
    // The wake-up is itself re-read: once an hour's wait has begun, a change waits for its end.
    std::map<std::string, std::string> hourly = open;
    hourly["IdleWakeupMilliseconds"] = "3600000";
    server.write_settings(hourly);
    const std::string log = server.path("zotavstart.log_" + std::to_string(server.pid()));
    // The file may be changed again only once the hour's wait has begun. Before that, one more
    // short wake-up could read the deny list and spoil the check below.
    EXPECT_TRUE(zotest::eventually(10000, [&] {
      return zotest::read_file(log).find("Waiting 3600s for connection") != std::string::npos;
    }));
    server.write_settings(denied);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Under the earlier 200 ms the deny list would be back by now. The client still gets in, so
    // the long wait read from the file has replaced the short one.
    EXPECT_FALSE(refused()) << "an hour's wake-up has not come yet";
    EXPECT_EQ(server.stop(SIGTERM), 5);
  }
  {
    SCOPED_TRACE("ExitPauseMilliseconds");
    TestServer server;
    Clock::time_point started = Clock::now();
    ASSERT_TRUE(server.start(quiet({{"Flags", "12abc"}, {"ExitPauseMilliseconds", "100"}})));
    EXPECT_EQ(server.wait_exit(10000), 1);
    // Four seconds is below the default pause of five and well above the 100 ms asked for, which
    // leaves time for a slow start without letting the default pass.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4000));  // the default is 5000
  }
  {
    SCOPED_TRACE("AdminStartMilliseconds");
    TestServer server;
    ServerOptions o;
    o.settings = {{"Flags", "6"}, {"AdminStartMilliseconds", "100"}};
    Clock::time_point started = Clock::now();
    ASSERT_TRUE(server.start(o));
    ASSERT_TRUE(server.wait_listening());
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4000));  // the default is 5000
    // The parent waits only 100 ms for the administration child here, so it may be listening
    // before the child is. The child's port is therefore polled.
    EXPECT_TRUE(zotest::eventually(5000, [&] { return zotest::listening_on(server.http_port()); }));
    EXPECT_EQ(server.stop(SIGTERM), 5);
  }
  {
    SCOPED_TRACE("a refused value keeps the default");
    TestServer server;
    // Two kinds of refusal: "0" is a number but out of range, "5s" is not a number. Each gets its
    // own message, checked below, and neither stops the server from starting.
    ASSERT_TRUE(server.start(quiet({{"IdleWakeupMilliseconds", "0"},
                                    {"StopWaitMilliseconds", "5s"},
                                    {"Logging", "0x800"},
                                    {"LogDir", server.dir()}})));
    ASSERT_TRUE(server.wait_listening());
    std::string log = server.path("zotavstart.log_" + std::to_string(server.pid()));
    EXPECT_TRUE(zotest::eventually(5000, [&] {
      return zotest::read_file(log).find("Waiting 5s for connection on socket") !=
             std::string::npos;
    })) << zotest::read_file(log);
    EXPECT_EQ(server.stop(SIGTERM), 5);
    std::string err = server.stderr_text();
    EXPECT_NE(err.find("IdleWakeupMilliseconds \"0\" out of range\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Invalid StopWaitMilliseconds \"5s\"\n"), std::string::npos) << err;
  }
}

TEST(Statistics, FourClientsCountedDumpedAuditedAndReaped) {
  TestServer server;
  ServerOptions o;
  o.settings = {
      {"Flags", "0x44"}, {"DenyList", "127.0.0.4"}, {"Logging", "0x40"}, {"LogDir", server.dir()}};
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  std::vector<std::unique_ptr<Client>> live;
  for (const char *from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    live.push_back(std::make_unique<Client>(from, server.port()));
    // Starting the sessions one after the other fixes the order of the CONNECT records that the
    // audit check compares.
    ASSERT_TRUE(session_started(live.back()->fd));
  }
  Client refused("127.0.0.4", server.port());
  EXPECT_EQ(zotest::read_until_close(refused.fd, 10000),
            zotest::error_packet("Client denied access due to access control rule."));
  ASSERT_TRUE(server.wait_stdout("Server up time", 1, 5000));
  std::string out = server.stdout_text();
  // The refused client counts as a connection and in the maximum, which gives 4 for both. It never
  // gets a thread, so the total and active threads stay at 3.
  EXPECT_EQ(last_dump_value(out, "Total Connections: \t\t\t"), 4);
  EXPECT_EQ(last_dump_value(out, "Total Threads: \t\t\t"), 3);
  EXPECT_EQ(last_dump_value(out, "Active Threads: \t\t\t"), 3);
  EXPECT_EQ(last_dump_value(out, "Maximum concurrent threads: \t\t"), 4);
  // The refusal's dump comes before its host is recorded.
  EXPECT_EQ(last_dump_value(out, "Number of different client hosts: \t"), 3);
  EXPECT_NE(out.find("Connection from 127.0.0.2 (unknown)\n"), std::string::npos);
  ASSERT_EQ(server.children().size(), 3u);

  for (auto &c : live) c->hang_up();
  // The fourth dump is the last one: one came with the refusal and one comes with each of the
  // three sessions that end. Waiting for it makes the values below final.
  ASSERT_TRUE(server.wait_stdout("Server up time", 4, 15000));
  out = server.stdout_text();
  EXPECT_EQ(last_dump_value(out, "Active Threads: \t\t\t"), 0);
  EXPECT_EQ(last_dump_value(out, "Number of different client hosts: \t"), 4);
  EXPECT_NE(out.find("\t127.0.0.4 \r\n(unknown)\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(server.children().empty());
  EXPECT_TRUE(server.zombie_children().empty());

  std::string audit = zotest::read_file(server.path("zotav_access.log"));
  std::vector<std::string> events;
  std::istringstream lines(audit);
  for (std::string line; std::getline(lines, line);) {
    // The stamp takes 29 characters, as in "Sun, 06 Nov 1994 08:49:37 GMT". A blank follows, so
    // the event starts at position 30.
    EXPECT_TRUE(zotest::is_gmt_stamp(line.substr(0, 29))) << line;
    events.push_back(line.size() > 30 ? line.substr(30) : line);
  }
  // The refused client has a CONNECT record as well as its refusal but no DISCONNECT, for it had
  // no session. The three disconnects are alike and come last, as the clients hang up only after
  // the refusal.
  std::vector<std::string> expect = {"CONNECT 127.0.0.1(unknown)",
                                     "CONNECT 127.0.0.2(unknown)",
                                     "CONNECT 127.0.0.3(unknown)",
                                     "CONNECT 127.0.0.4(unknown)",
                                     "REFUSED_BY_RULE 127.0.0.4(unknown)",
                                     "DISCONNECT ()",
                                     "DISCONNECT ()",
                                     "DISCONNECT ()"};
  EXPECT_EQ(events, expect) << audit;
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

TEST(Statistics, ReverseLookupNamesTheHost) {
  TestServer server;
  ServerOptions o;
  o.settings = {{"Flags", "0x24"}, {"Logging", "0x40"}, {"DenyList", "127.0.0.1"}};
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  // The client is on the deny list, so the server ends the connection by itself and no session has
  // to be cleaned up. The name is looked up all the same. The check below leaves out the closing
  // bracket, so longer names that begin with "localhost" pass too.
  Client c("127.0.0.1", server.port());
  zotest::read_until_close(c.fd, 10000);
  ASSERT_TRUE(server.wait_stdout("Connection from", 1, 5000));
  // The name comes from the system's resolver; loopback is "localhost" wherever /etc/hosts
  // says so, and never "unknown" once a name was found.
  EXPECT_NE(server.stdout_text().find("Connection from 127.0.0.1 (localhost"), std::string::npos)
      << server.stdout_text();
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

TEST(Signals, HangUpIsIgnoredAndTerminationLeavesSessionsRunning) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TestServer server;
    ASSERT_TRUE(server.start(quiet()));
    ASSERT_TRUE(server.wait_listening());
    Client session("127.0.0.1", server.port());
    ASSERT_TRUE(session_started(session.fd));
    ASSERT_EQ(server.children().size(), 1u);
    // The pid has to be noted now, since the child can no longer be found through its parent once
    // that has ended.
    pid_t child = server.children()[0];

    kill(server.pid(), SIGHUP);
    // A new session after the signal proves more than a live process: the server still accepts and
    // forks.
    Client after_hup("127.0.0.1", server.port());
    EXPECT_TRUE(session_started(after_hup.fd));
    EXPECT_TRUE(server.running());

    EXPECT_EQ(server.stop(sig), 5);
    EXPECT_FALSE(zotest::listening_on(server.port()));
    char state = zotest::process_state(child);
    EXPECT_TRUE(state != 0 && state != 'Z') << state;  // the session carries on
    session.hang_up();
    // With its parent gone the child is adopted by another process, and the test cannot say when
    // that one reaps it. A zombie therefore counts as ended.
    EXPECT_TRUE(zotest::eventually(10000, [&] {
      char s = zotest::process_state(child);
      return s == 0 || s == 'Z';
    }));
  }
}

TEST(Signals, ASessionChildEndsInOrderOnTermination) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TestServer server;
    ASSERT_TRUE(server.start(quiet({{"Logging", "0x800"}, {"LogDir", server.dir()}})));
    ASSERT_TRUE(server.wait_listening());
    Client session("127.0.0.1", server.port());
    ASSERT_TRUE(session_started(session.fd));
    ASSERT_EQ(server.children().size(), 1u);
    pid_t child = server.children()[0];
    // The signal goes to the session child alone, not to the server as in the test before.
    kill(child, sig);
    // The session ends as if the client had gone: the child closes the connection and exits 0.
    zotest::read_until_close(session.fd, 10000);
    std::string log = server.path("zotavstart.log_" + std::to_string(server.pid()));
    // The log line comes from the parent and carries the exit code it collected. Code 0 tells an
    // orderly end from a death by the signal, which closing the connection alone would not.
    std::string reaped = "\tChild " + std::to_string(child) + " exited with code 0\n";
    EXPECT_TRUE(zotest::eventually(
        15000, [&] { return zotest::read_file(log).find(reaped) != std::string::npos; }));
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.stop(SIGTERM), 5);
  }
}

TEST(CrashReport, AFaultInAChildAppendsItsReport) {
  TestServer server;
  ServerOptions o = quiet();
  o.wrapper = {"prlimit", "--core=0"};  // the report is what is looked at, not the core image
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  // Children that already crashed may still be listed until the parent reaps them, so the new
  // child is recognised as the pid that is not in this list.
  std::vector<pid_t> faulted;
  for (int i = 0; i < 2; i++) {
    Client session("127.0.0.1", server.port());
    ASSERT_TRUE(session_started(session.fd));
    std::vector<pid_t> kids;
    ASSERT_TRUE(zotest::eventually(5000, [&] {
      kids = server.children();
      for (pid_t k : kids)
        if (std::find(faulted.begin(), faulted.end(), k) == faulted.end()) return true;
      return false;
    }));
    pid_t child = 0;
    for (pid_t k : kids)
      if (std::find(faulted.begin(), faulted.end(), k) == faulted.end()) child = k;
    faulted.push_back(child);
    kill(child, SIGSEGV);
    // The next round starts only after this child has ended. Its report is then complete, and
    // blocks[i] below belongs to faulted[i].
    EXPECT_TRUE(zotest::eventually(10000, [&] {
      char st = zotest::process_state(child);
      return st == 0 || st == 'Z';
    }));
  }
  std::vector<zotest::CrashBlock> blocks;
  // Both reports have to parse from one file, which shows that the second was appended and did not
  // overwrite the first.
  ASSERT_TRUE(
      zotest::parse_crash_report(zotest::read_file(server.path("zotav.exception")), &blocks));
  ASSERT_EQ(blocks.size(), 2u);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(blocks[i].pid, faulted[i]);
    EXPECT_EQ(blocks[i].flags, "Current TAV Flags: 0X4");
    EXPECT_EQ(blocks[i].cwd, server.dir());
  }
  // Both ended; the parent reaps them at its next wake-up and serves on.
  EXPECT_TRUE(zotest::eventually(10000, [&] { return server.children().empty(); }));
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

TEST(Mends, AFailedForkCostsOnlyThatClient) {
  if (!can_use_private_tmp()) GTEST_SKIP() << "needs root and mount namespaces";
  TestServer server;
  ServerOptions o = quiet();
  // An unprivileged server allowed no second process: every fork fails.
  o.wrapper = zotest::private_tmp_wrapper(
      "", "setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc=1");
  o.env["ASAN_OPTIONS"] = "detect_leaks=0";         // the leak checker needs a thread of its own
  ASSERT_EQ(chmod(server.dir().c_str(), 0755), 0);  // the settings file must be readable
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  std::string expect = zotest::error_packet(
      std::string("***** Quorbis, Service startup failed : \n") + strerror(EAGAIN));
  // Three clients in a row, because one failure could be survived by chance. Each gets the reason
  // as an error packet and a closed connection, and the server goes on to the next.
  for (int i = 0; i < 3; i++) {
    Client c("127.0.0.1", server.port());
    EXPECT_EQ(zotest::read_until_close(c.fd, 10000), expect);
  }
  EXPECT_TRUE(server.running());
  EXPECT_NE(server.stderr_text().find("Failed to fork for child process\n"), std::string::npos);
  EXPECT_EQ(server.stderr_text().find("HTTPD"), std::string::npos);  // Flags=4 was read
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

TEST(Mends, AnAcceptThatFailsForWantOfDescriptorsIsSurvived) {
  TestServer server;
  constexpr int pause_ms = 500;
  ServerOptions o = quiet({{"ExitPauseMilliseconds", std::to_string(pause_ms)}});
  // Standard input, output, error and the listening socket: no descriptor is left to accept.
  o.wrapper = {"prlimit", "--nofile=4"};
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  // The connection succeeds although the server cannot accept it, because the system completes it
  // into the listening queue. Waiting there, it makes accept fail with EMFILE.
  Client c("127.0.0.1", server.port());
  ASSERT_GE(c.fd, 0);
  std::string expect =
      std::string("Failed to accept incoming connection\n- ") + strerror(EMFILE) + "\n";
  ASSERT_TRUE(zotest::eventually(10000, [&] {
    return server.stderr_text().find(expect) != std::string::npos;
  })) << server.stderr_text();
  // Well past the pause the server is still there and still listening.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * pause_ms));
  EXPECT_TRUE(server.running());
  EXPECT_TRUE(zotest::listening_on(server.port()));
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

TEST(Mends, PlantedLinksAreNeverFollowed) {
  if (!can_use_private_tmp()) GTEST_SKIP() << "needs root and mount namespaces";
  {
    SCOPED_TRACE("statistics key file");
    TestServer server;
    ServerOptions o = quiet();
    o.wrapper = zotest::private_tmp_wrapper("ln -s /tmp/elsewhere /tmp/.zotavserver_shm");
    ASSERT_TRUE(server.start(o));
    // Reported, and not followed; refusing to start would let any local user stop the server.
    ASSERT_TRUE(server.wait_listening()) << server.stderr_text();
    EXPECT_NE(server.stderr_text().find("/tmp/.zotavserver_shm is a symbolic link - this is a "
                                        "security risk\nGoing on without /tmp/.zotavserver_shm\n"),
              std::string::npos)
        << server.stderr_text();
    EXPECT_EQ(server.stop(SIGTERM), 5);
  }
  {
    SCOPED_TRACE("administration child's error file");
    TestServer server;
    zotest::write_file(server.path("precious"), "keep\n");
    // The link's target is relative and so resolves inside the server's own directory, to the file
    // written just before.
    ASSERT_EQ(symlink("precious", server.path("zotavhttp.err").c_str()), 0);
    ServerOptions o;
    o.settings = {{"Flags", "6"}};
    ASSERT_TRUE(server.start(o));
    // The wait is longer than elsewhere because Flags is 6 here, so the parent first waits for its
    // administration child.
    ASSERT_TRUE(server.wait_listening(15000));
    EXPECT_EQ(zotest::read_file(server.path("precious")), "keep\n");
    struct stat st;
    // lstat() looks at the name itself. stat() would follow the link and could not tell whether it
    // is still one.
    ASSERT_EQ(lstat(server.path("zotavhttp.err").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(server.stop(SIGTERM), 5);
  }
}

TEST(SingleSession, InetdServesOneConversationOnStandardInput) {
  int sv[2];
  // The socket pair stands for the connection that inetd hands to a program: the server gets sv[1]
  // as its standard descriptors and the test speaks through sv[0].
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  TestServer server;
  ServerOptions o = quiet();
  o.default_args = false;
  o.args = {"inetd"};
  o.stdin_fd = sv[1];
  o.stdio_is_stdin = true;
  ASSERT_TRUE(server.start(o));
  // The server has its own copy by now. If the test kept this one open, it would never see the end
  // of the conversation on sv[0], even with the server gone.
  close(sv[1]);
  // Nothing but the conversation reaches the client, so negotiation succeeds.
  EXPECT_TRUE(rpc_round_trip("*TTY Driver", sv[0], nullptr));
  close(sv[0]);  // the client's end of the conversation
  // A single-session process ends with 0 after its conversation, unlike the standalone server,
  // which ends with 5 when it is told to stop.
  EXPECT_EQ(server.wait_exit(15000), 0);
}

TEST(SingleSession, TcpipListenServesOneConversation) {
  TestServer server;
  ServerOptions o = quiet();
  o.default_args = false;
  o.args = {"tcpip_listen", std::to_string(server.port())};
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  EXPECT_TRUE(rpc_round_trip("*BSD Driver", -1, std::to_string(server.port()).c_str()));
  // The process must end by itself once the client has disconnected; no signal is sent.
  EXPECT_EQ(server.wait_exit(15000), 0);
}

// SIGTERM or SIGINT ends a "tcpip_listen" process in order whether it is still waiting for its
// client or serving a client that has gone quiet: the session's wait gives up, the session is
// closed and the process ends as after any session.
TEST(SingleSession, TcpipListenEndsInOrderOnTermination) {
  for (int sig : {SIGTERM, SIGINT}) {
    for (bool with_client : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (with_client ? ", idle client" : ", no client"));
      TestServer server;
      ServerOptions o = quiet();
      o.default_args = false;
      o.args = {"tcpip_listen", std::to_string(server.port())};
      ASSERT_TRUE(server.start(o));
      ASSERT_TRUE(server.wait_listening());
      // h stays null in the round without a client, and the clean-up at the end depends on that.
      RpcHandle *h = nullptr;
      if (with_client) {
        h = RPCAllocHandle();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(RPCInitialise(h, 1, -1), 0);
        int index = -1;
        for (int i = 0; i < 10; i++) {
          const char *name = nullptr, *description = nullptr;
          if (RPCEnumerateTransports(h, i, &name, &description) != 0) break;
          if (name != nullptr && strcmp(name, "*BSD Driver") == 0) index = i;
        }
        ASSERT_GE(index, 0);
        std::string port = std::to_string(server.port());
        ASSERT_EQ(RPCSetTransportOpts(h, index, "127.0.0.1", port.c_str(), nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
                  0);
        // The client negotiates and then stays silent with the connection open, so the server is
        // waiting for a call when the signal arrives.
        ASSERT_EQ(RPCConnect(h, 2, 0, "2002-02001-0000000002001"), 0);
      }
      usleep(200 * 1000);  // the server is now waiting: for its client, or for the next call
      auto told = std::chrono::steady_clock::now();
      ASSERT_EQ(kill(server.pid(), sig), 0);
      EXPECT_EQ(server.wait_exit(10000), 0);
      // The limit is tighter than the ten seconds of wait_exit, so a process that ends only after
      // a long wait of its own still fails.
      EXPECT_LT(std::chrono::steady_clock::now() - told, std::chrono::seconds(5));
      EXPECT_FALSE(zotest::listening_on(server.port()));
      if (h != nullptr) {
        // The server has already ended, but the client's side still has to be taken down, in the
        // order disconnect, terminate, free.
        RPCDisconnect(h);
        RPCTerminate(h);
        RPCFreeHandle(h);
      }
    }
  }
}

TEST(Slots, TenEndedSessionsLeaveFiveSpareSlots) {
  TestServer server;
  ASSERT_TRUE(server.start(quiet({{"Logging", "0x800"}, {"LogDir", server.dir()}})));
  ASSERT_TRUE(server.wait_listening());
  std::vector<std::unique_ptr<Client>> live;
  for (int i = 0; i < 10; i++) {
    live.push_back(std::make_unique<Client>("127.0.0.1", server.port()));
    ASSERT_TRUE(session_started(live.back()->fd));
  }
  std::string log = server.path("zotavstart.log_" + std::to_string(server.pid()));
  // No session has ended yet, so no slot can be used again: ten clients give ten searches that
  // find nothing.
  EXPECT_EQ(count_of(zotest::read_file(log), "\tNo empty entries found\n"), 10);
  for (auto &c : live) c->hang_up();
  ASSERT_TRUE(zotest::eventually(15000, [&] { return server.children().empty(); }));
  // The children can be gone from the process table before the parent has written its log lines,
  // so the count is waited for. The exact check below then fails if more than 10 - 5 = 5 slots
  // were freed.
  ASSERT_TRUE(zotest::eventually(5000, [&] {
    return count_of(zotest::read_file(log), "Too many spare slots - freeing some\n") >= 5;
  }));
  EXPECT_EQ(count_of(zotest::read_file(log), "Too many spare slots - freeing some\n"), 5);

  // The next client takes the first of the five spares instead of a new slot.
  Client next("127.0.0.1", server.port());
  ASSERT_TRUE(session_started(next.fd));
  std::string text = zotest::read_file(log);
  // The count is still 10, so the eleventh client needed no new slot.
  EXPECT_EQ(count_of(text, "\tNo empty entries found\n"), 10);
  EXPECT_TRUE(text.find("\tEmpty entry found at position 0\n") != std::string::npos);
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

TEST(Load, TwoHundredClientsAreServedOrRefusedAndAllReaped) {
  TestServer server;
  ServerOptions o;
  o.settings = {{"Flags", "4"}, {"MaxThreadCount", "6"}, {"Logging", "0x40"}};
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening());
  // 5 processes with 10 rounds of 4 clients make 200. Up to 5 * 4 = 20 are connected at once
  // against a limit of 6, so refusals are to be expected.
  const int processes = 5, rounds = 10, per_round = 4;  // 200 clients
  const std::string full =
      zotest::error_packet("Unable to create new thread entry - MaxThreadCount =  6  reached\n");
  std::vector<pid_t> workers;
  std::vector<int> pipes;
  for (int p = 0; p < processes; p++) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Separate processes connect at the same time without sharing anything with the test. Each
    // reports its three counts through its own pipe.
    pid_t w = fork();
    if (w == 0) {
      close(fds[0]);
      int served = 0, refused = 0, wrong = 0;
      for (int r = 0; r < rounds; r++) {
        int socks[per_round];
        // All four connections of a round are opened before the first is read, and closed only
        // after the last. This is what makes them compete for the server's places.
        for (int i = 0; i < per_round; i++)
          socks[i] = zotest::connect_from("127.0.0.1", server.port());
        for (int i = 0; i < per_round; i++) {
          std::string first = zotest::read_some(socks[i], 8, 20000);
          if (first.size() == 8 && first.substr(0, 4) != std::string(4, '\xFF')) {
            served++;
          } else if (first.starts_with(std::string(4, '\xFF')) &&
                     (first + zotest::read_until_close(socks[i], 10000)) == full) {
            refused++;
          } else {
            wrong++;
          }
        }
        for (int s : socks) close(s);
      }
      char line[64];
      int n = snprintf(line, sizeof line, "%d %d %d", served, refused, wrong);
      ssize_t ignored = write(fds[1], line, n);
      (void)ignored;
      // The worker leaves without returning into the test framework, which would otherwise carry
      // on in a second process and also run the destructors of the parent's server object.
      _exit(0);
    }
    // While the parent held this end open, read_until_close() on the pipe would never see the end
    // of the worker's line.
    close(fds[1]);
    workers.push_back(w);
    pipes.push_back(fds[0]);
  }
  int served = 0, refused = 0, wrong = 0;
  for (int p = 0; p < processes; p++) {
    std::string line = zotest::read_until_close(pipes[p], 120000);
    int s = 0, r = 0, x = 0;
    // A worker that died early leaves an empty or short line. It fails here instead of passing as
    // zero wrong answers.
    EXPECT_EQ(sscanf(line.c_str(), "%d %d %d", &s, &r, &x), 3) << line;
    served += s;
    refused += r;
    wrong += x;
    close(pipes[p]);
    waitpid(workers[p], nullptr, 0);
  }
  // The split between served and refused depends on timing and is not checked. Only the sum has to
  // be 200, with nothing wrong and at least one client served.
  EXPECT_EQ(served + refused, processes * rounds * per_round);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(served, 0);
  // After the next idle wake-up nothing is left unreaped and no connection counts as active.
  EXPECT_TRUE(zotest::eventually(15000, [&] { return server.children().empty(); }));
  // The children disappear first and the dump that shows 0 may come a little later, so this is
  // waited for separately.
  EXPECT_TRUE(zotest::eventually(
      15000, [&] { return last_dump_value(server.stdout_text(), "Active Threads: \t\t\t") == 0; }));
  EXPECT_TRUE(server.zombie_children().empty());
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.stop(SIGTERM), 5);
}
