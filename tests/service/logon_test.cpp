// tests/service/logon_test.cpp — system-account logons against the real account database.
//
// Needs root and the accounts that scripts/test-env.sh creates ("zotavtest" with a known
// password, "zotavlocked" locked). A successful logon changes the process's identity for good,
// so every s_wauthenticate runs in a forked child that reports back through a pipe.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "case_dir.h"
#include "odbc_fixture.h"
#include "service.h"
#include "service_functions.h"
#include "settings.h"
#include "rpc_conversation.h"
#include "test_server.h"
#include "zorpc.hpp"

namespace {

using zotest::PG_CONNECT;

// SetUp looks this name up with getpwnam and skips the test when it is missing, so the tests below
// can rely on the account being there.
constexpr char USER[] = "zotavtest";
constexpr char PASSWORD[] = "Zt-test-pass1";
constexpr char LOCKED_USER[] = "zotavlocked";
// Every refused logon is expected to leave this same text; the cause shows only in the vendor
// code, which is 14, 15 or 16 in the cases below.
constexpr char LOGON_REFUSED[] =
    "valid logonuser and logonpassword must be specified to gain access to this system";

// How a child ended, as the parent sees it. A child killed by signal 11 gives 139, so a crash
// cannot pass for an ordinary exit with 0. A status of -1 means that no child was started because
// the pipe could not be made.
struct ChildEnd {
  int status;  // exit status, or 128 + signal
  std::string report;
};

// Runs `body` in a child process. The body reports through `say`, which writes at once, so
// what a child said before it ended early still arrives.
ChildEnd in_child(
    const std::function<void(const std::function<void(const std::string &)> &say)> &body) {
  // The pipe has to exist before the fork so that both processes hold its ends.
  int fds[2];
  if (pipe(fds) != 0) return ChildEnd{-1, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body([&](const std::string &text) {
      std::string line = text + "\n";
      // The line goes straight to the pipe without a stdio buffer, which an early _exit would
      // discard. Status 99 marks a report that could not be written.
      if (write(fds[1], line.data(), line.size()) < 0) _exit(99);
    });
    // The child must not return into the test runner, or it would carry on with the remaining
    // tests as a second copy. _exit also skips the exit handlers and buffered output inherited
    // from the parent.
    _exit(0);
  }
  // The parent gives up its own writing end first; while any writer is open, the read below would
  // wait instead of reporting the end of the data.
  close(fds[1]);
  std::string report;
  char buffer[512];
  // Reads until the child's end closes the pipe, and only then waits for the child. In the
  // opposite order a child with more to say than the pipe holds would block in write while the
  // parent blocked in waitpid.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ChildEnd{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), report};
}

// An empty name or password is passed as length 0 with a null pointer, so the cases with empty
// strings also exercise the null argument.
int16_t logon(const std::string &name, const std::string &password) {
  return s_wauthenticate(static_cast<int32_t>(name.size()), name.empty() ? nullptr : name.data(),
                         static_cast<int32_t>(password.size()),
                         password.empty() ? nullptr : password.data());
}

// The length goes in as the room in the buffer and comes back as the number of bytes to take, so
// the text needs no terminator.
std::string status_code(int32_t handle) {
  char value[64];
  int32_t length = sizeof value;
  jdbc_getStatusCode(handle, &length, value);
  return std::string(value, length);
}

// The start value -99 is none of the codes the tests expect, so a call that writes nothing shows
// up as a mismatch.
int32_t vendor_code(int32_t handle) {
  int32_t code = -99;
  jdbc_getVendorCode(handle, &code);
  return code;
}

// Fetches one message per call until an empty one arrives and keeps the one before it. The loop
// makes at most WARNING_SLOTS + 1 calls, so it ends even if no empty message ever comes.
std::string last_message(int32_t handle) {
  std::string last;
  for (int i = 0; i <= WARNING_SLOTS; i++) {
    char text[512];
    int32_t length = sizeof text;
    jdbc_getWarnings(handle, &length, text);
    if (length == 0) break;
    last.assign(text, length);
  }
  return last;
}

// Serves as the probe for admission: the tests expect -1 from the listing before a logon and 0
// after it, on the same handle.
int16_t listing_result(int32_t handle) {
  char out[1024];
  int32_t length = sizeof out;
  return jdbc_x_dsns(handle, &length, out);
}

// The identity of this process as one line: uids, gids and the supplementary groups.
std::string identity() {
  // With a size of 0 getgroups only returns the count. A failure, which is negative, is turned
  // into an empty list.
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  if (!groups.empty())
    groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  // Both identity functions sort, because the kernel and the account database need not list the
  // groups in the same order and the two lines are compared as text.
  std::sort(groups.begin(), groups.end());
  std::ostringstream line;
  line << "uid=" << getuid() << "," << geteuid() << " gid=" << getgid() << "," << getegid()
       << " groups=";
  for (gid_t group : groups) line << group << ";";
  return line.str();
}

// The identity a process has once it runs as the account.
std::string identity_of(const char *name) {
  const struct passwd *account = getpwnam(name);
  if (!account) return "no account";
  // The ids are copied at once, since getpwnam returns storage that a later account lookup may
  // overwrite.
  uid_t uid = account->pw_uid;
  gid_t gid = account->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // The count goes in as the room for 64 groups and comes back as the number found, which includes
  // the primary group; the resize then cuts off the unused zeros.
  getgrouplist(name, gid, groups.data(), &count);
  groups.resize(static_cast<size_t>(count));
  std::sort(groups.begin(), groups.end());
  std::ostringstream line;
  line << "uid=" << uid << "," << uid << " gid=" << gid << "," << gid << " groups=";
  for (gid_t group : groups) line << group << ";";
  return line.str();
}

class Logon : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves case_dir empty, and TearDown, which still runs, uses that to know there
    // is nothing to undo.
    if (geteuid() != 0 || !getpwnam(USER) || !getpwnam(LOCKED_USER))
      GTEST_SKIP() << "needs root and the test accounts of scripts/test-env.sh";
    case_dir.emplace();
    dir = case_dir->dir;
    // Flags 6 keeps logons required. The value 7, which differs in the lowest bit, switches them
    // off, as a later test does.
    flags("6");
  }
  void TearDown() override {
    if (!case_dir) return;
    tav_end_conversation(nullptr);
    case_dir.reset();
  }
  // Truncates the file, so a second call in a test replaces the value that SetUp wrote. It has to
  // run before in_child for the child to find the new value.
  void flags(const char *value) {
    std::ofstream out("zotavserver.ini", std::ios::trunc);
    out << "{Settings}\nFlags=" << value << "\n";
  }
  std::optional<zotest::CaseDir> case_dir;
  std::filesystem::path dir;
};

// Runs the logon once with plain text and once with the "XX" prefix and the fazed form, and
// expects the same report from both.
TEST_F(Logon, ALogonBecomesTheAccount) {
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble);
    ChildEnd end = in_child([&](const auto &say) {
      int32_t handle = 0;
      JdbcAllocHandle(nullptr, 0, &handle);
      say("before " + std::to_string(listing_result(handle)));
      std::string name = scramble ? "XX" + faze(USER, FAZE_SCRAMBLE) : std::string(USER);
      std::string password =
          scramble ? "XX" + faze(PASSWORD, FAZE_SCRAMBLE) : std::string(PASSWORD);
      say("logon " + std::to_string(logon(name, password)));
      say(identity());
      say("after " + std::to_string(listing_result(handle)));
      // This must fail: it shows that the saved user id was given up too, so the process cannot
      // climb back to root.
      say("root again " + std::to_string(setuid(0)));
    });
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.report,
              "before -1\nlogon 0\n" + identity_of(USER) + "\nafter 0\nroot again -1\n");
  }
}

// The vendor codes fall into three groups: 14 for a name or password that is empty or too long, 15
// for an account that does not exist, and 16 for a password that does not match, which includes
// the locked account.
TEST_F(Logon, RefusalsSayWhyAndChangeNothing) {
  struct Case {
    std::string name;
    std::string password;
    int32_t native;
  } cases[] = {
      {"", PASSWORD, 14},
      {USER, "", 14},
      {std::string(100, 'a'), PASSWORD, 14},
      {USER, std::string(100, 'p'), 14},
      {"XX" + faze(std::string(49, 'u'), FAZE_SCRAMBLE), PASSWORD, 14},  // 100 bytes scrambled
      {"zt_no_such_account", PASSWORD, 15},
      {USER, "Zt-test-pass", 16},
      {USER, std::string(PASSWORD) + "x", 16},
      {LOCKED_USER, PASSWORD, 16},
      {"bin", "anything", 16},  // a "*" hash: no password matches it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20) + "/" + c.password.substr(0, 20));
    // Each case gets a child of its own, so its failure count starts afresh; in one process the
    // third refusal would end the run.
    ChildEnd end = in_child([&](const auto &say) {
      int32_t handle = 0;
      JdbcAllocHandle(nullptr, 0, &handle);
      say(std::to_string(logon(c.name, c.password)));
      say(status_code(handle) + " " + std::to_string(vendor_code(handle)));
      say(last_message(handle));
      say(identity());
      say("listing " + std::to_string(listing_result(handle)));
    });
    EXPECT_EQ(end.status, 0);
    // Here identity() is evaluated in the parent, so the child must still have exactly the ids and
    // groups it was forked with.
    EXPECT_EQ(end.report, "-1\n28000 " + std::to_string(c.native) + "\n" + LOGON_REFUSED + "\n" +
                              identity() + "\nlisting -1\n");
  }
}

// The loop asks for four attempts, but the third one ends the process inside s_wauthenticate, so
// neither "3:" nor "4:" is reported.
TEST_F(Logon, TheThirdFailureEndsTheConversation) {
  ChildEnd end = in_child([&](const auto &say) {
    int32_t handle = 0;
    JdbcAllocHandle(nullptr, 0, &handle);
    for (int attempt = 1; attempt <= 4; attempt++)
      say(std::to_string(attempt) + ":" + std::to_string(logon(USER, "wrong")));
  });
  EXPECT_EQ(end.status, LOGON_LIMIT_EXIT_STATUS);
  EXPECT_EQ(end.report, "1:-1\n2:-1\n");

  // Two failures still leave the right password its chance.
  end = in_child([&](const auto &say) {
    int32_t handle = 0;
    JdbcAllocHandle(nullptr, 0, &handle);
    say(std::to_string(logon(USER, "wrong")) + " " + std::to_string(logon("", "")) + " " +
        std::to_string(logon(USER, PASSWORD)));
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.report, "-1 -1 0\n");
}

// An unknown account and a wrong password are both accepted, and the child keeps the parent's
// identity instead of changing to an account.
TEST_F(Logon, WithLogonsSwitchedOffEveryoneGetsInAsTheServer) {
  flags("7");
  ChildEnd end = in_child([&](const auto &say) {
    int32_t handle = 0;
    JdbcAllocHandle(nullptr, 0, &handle);
    say(std::to_string(logon("zt_no_such_account", "")) + " " +
        std::to_string(logon(USER, "wrong")));
    say(identity());
    say("listing " + std::to_string(listing_result(handle)));
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.report, "0 0\n" + identity() + "\nlisting 0\n");
}

// No handle is allocated, so there is no session to hold a diagnostic. The refusal must still come
// back as -1, and the correct password after it must still succeed.
TEST_F(Logon, ALogonWithoutASessionRecordsNothingAndSurvives) {
  ChildEnd end = in_child([&](const auto &say) {
    say(std::to_string(tav_global_handle == nullptr));
    say(std::to_string(logon(USER, "wrong")));
    say(std::to_string(logon(USER, PASSWORD)));
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.report, "1\n-1\n0\n");
}

using zotest::Conversation;

TEST_F(Logon, TheRoadThroughARunningServer) {
  // Data sources the account may read; the server's own folder and settings it may not.
  std::filesystem::create_directories(dir / "odbc");
  // The connection child gives up root at the logon, so the folder has to be open to other
  // accounts for the data sources to be found afterwards.
  std::filesystem::permissions(dir / "odbc", std::filesystem::perms(0755));
  // System data sources: the driver reads a user data source's attributes only for root.
  zotest::write_odbc_files((dir / "odbc").string(),
                           {zotest::pg_source("zt_pg"), zotest::pg_source("zt_pg_too")});
  zotest::TestServer server;
  zotest::ServerOptions options;
  options.settings = {{"Flags", "4"}, {"DSN", "zt_pg"}};  // logons on, no administration child
  options.env = zotest::odbc_env((dir / "odbc").string());
  ASSERT_TRUE(server.start(options));
  ASSERT_TRUE(server.wait_listening());
  // Mode 0711 lets the account pass through the folder without listing it, and 0600 keeps the
  // settings to their owner. Both are set once the server is listening.
  chmod(server.dir().c_str(), 0711);
  chmod(server.path(SETTINGS_FILE).c_str(), 0600);

  {
    Conversation client(server.port());
    ASSERT_TRUE(client.open()) << server.stderr_text() << server.stdout_text();
    std::vector<zorpc::Arg> alloc = {zorpc::in16(0), zorpc::out32()};
    ASSERT_EQ(client.call("JdbcAllocHandle", alloc), 0);
    int64_t session = alloc[1].number;
    ASSERT_NE(session, 0);
    std::vector<zorpc::Arg> version = {zorpc::in32(int32_t(session)), zorpc::text("1.3.2"),
                                       zorpc::out16()};
    EXPECT_EQ(client.call("tav_checkVersion", version), 0);

    // Returns the call's result and stores the reply text in either case, so a refused connect
    // leaves its answer there as well.
    auto connect = [&](const std::string &text, std::string *answer) {
      std::vector<zorpc::Arg> args = {zorpc::in32(int32_t(session)), zorpc::text(text),
                                      zorpc::out_block(1024)};
      int64_t rc = client.call("jdbc_getConnection", args);
      *answer = std::string(zorpc::as_text(args[2]));
      return rc;
    };
    std::string answer;
    EXPECT_EQ(connect(PG_CONNECT, &answer), -1);
    EXPECT_EQ(client.status(session), "28000");

    std::vector<zorpc::Arg> logon_args = {zorpc::text(USER), zorpc::text(PASSWORD)};
    ASSERT_EQ(client.call("s_wauthenticate", logon_args), 0);
    // The child now runs as the account, which cannot read the settings: the restriction holds.
    EXPECT_EQ(connect("DSN=zt_pg_too;UID=zotav;PWD=zotav-pg-pass", &answer), -1);
    EXPECT_EQ(client.status(session), "HY001");
    // The settings name zt_pg as the DSN, so this connect passes where the one to zt_pg_too was
    // refused with HY001.
    EXPECT_EQ(connect(PG_CONNECT, &answer), 0) << client.status(session);
    EXPECT_EQ(answer.rfind("DSN=zt_pg;", 0), 0u) << answer;
    std::vector<zorpc::Arg> close = {zorpc::in32(int32_t(session))};
    EXPECT_EQ(client.call("jdbc_close", close), 0);
  }
  {
    // A second conversation with its own failure count, untouched by the successful logon above.
    Conversation guesser(server.port());
    ASSERT_TRUE(guesser.open()) << server.stderr_text();
    std::vector<zorpc::Arg> alloc = {zorpc::in16(0), zorpc::out32()};
    ASSERT_EQ(guesser.call("JdbcAllocHandle", alloc), 0);
    std::vector<int64_t> results;
    for (int attempt = 0; attempt < 3; attempt++) {
      std::vector<zorpc::Arg> args = {zorpc::text(USER), zorpc::text("wrong")};
      results.push_back(guesser.call("s_wauthenticate", args));
    }
    // The third attempt gets no answer: the conversation is over.
    EXPECT_EQ(results, (std::vector<int64_t>{-1, -1, -100}));
  }
}

}  // namespace
