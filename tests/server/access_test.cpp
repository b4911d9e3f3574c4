// tests/server/access_test.cpp — allow and deny lists, the per-client limit and the audit log.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "access.h"
#include "settings.h"
#include "slots.h"
#include "stats.h"
#include "test_server.h"

namespace {

// Fixture for tests that need a settings file and an audit log of their own. The settings file is
// written under a relative name and the log is read through dir_, so the current directory has to
// be the work directory for both to meet.
class InOwnDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.ok());
    dir_ = work_.path();
    // The open audit file is state of the whole process. Unless it is closed here and in TearDown,
    // an event of one test could go to the log of another.
    close_audit_file();
  }
  void TearDown() override {
    close_audit_file();
    for (pid_t p : children_) {
      // Children that pause() would outlive the test, so they are killed, and then waited for so
      // that no zombie is left to later tests.
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  void settings(const std::map<std::string, std::string> &s) {
    zotest::write_file("zotavserver.ini", zotest::settings_text(s));
  }
  // A child that sleeps until killed, or exits at once with `code`.
  pid_t child(int code = -1) {
    pid_t p = fork();
    if (p == 0) {
      // _exit skips the exit handlers and buffered output which the child inherited from the test
      // program and which would otherwise run or print twice.
      if (code >= 0) _exit(code);
      // pause() returns after a handled signal, hence the loop.
      for (;;) pause();
    }
    children_.push_back(p);
    return p;
  }
  std::string audit_text() { return zotest::read_file(dir_ + "/zotav_access.log"); }

  zotest::ScopedWorkDir work_{"access"};
  std::string dir_;
  std::vector<pid_t> children_;
};

ConnectionSlot live_slot(pid_t pid, const char *address) {
  // Zeroing also leaves next null, so a slot ends its list until the test links it.
  ConnectionSlot s{};
  s.state = SLOT_IN_USE;
  s.pid = pid;
  snprintf(s.client_address, sizeof s.client_address, "%s", address);
  return s;
}

}  // namespace

TEST(AccessMatch, EntriesArePrefixesSeparatedByBlanks) {
  struct Case {
    const char *address, *list;
    int match;
  } cases[] = {
      {"192.168.1.7", "192.168.1.", 1},
      {"10.0.0.15", "10.0.0.1", 1},
      {"10.0.0.1", "10.0.0.100", 0},
      {"10.0.0.1", "10.0.0.1x", 0},
      {"10.0.0.1", "   10.   ", 1},
      {"10.0.0.1", "11.  12.   10.0.", 1},
      {"10.0.0.1", "", 0},
      {"10.0.0.1", "     ", 0},
      {"10.0.0.1", "10.0.0.1\t", 0},  // only the blank separates
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.address) + " in \"" + c.list + "\"");
    EXPECT_EQ(match_ip(c.address, c.list), c.match);
  }
}

TEST(AccessDecision, DenyWinsAndAnEmptyAllowListAllowsTheRest) {
  struct Case {
    const char *address, *allow, *deny;
    int allowed;
  } cases[] = {
      {"192.168.1.7", "192.168.1.", "192.168.1.13", 1},
      {"192.168.1.13", "192.168.1.", "192.168.1.13", 0},
      {"192.168.1.130", "192.168.1.", "192.168.1.13", 0},
      {"10.0.0.1", "192.168.1.", "192.168.1.13", 0},
      {"10.0.0.1", "", "10.", 0},
      {"11.0.0.1", "", "10.", 1},
      {"11.0.0.1", "    ", "", 1},
      {"11.0.0.1", "  ", "   ", 1},
      {"12.1.1.1", "10.  11.   12.", "", 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(check_access_control(c.address, c.allow, c.deny), c.allowed);
  }
}

TEST_F(InOwnDir, ListsAreRefreshedFromTheFileAndKeptWhenItIsUnreadable) {
  AccessLists lists{};
  settings({{"AllowList", "10. 11."}, {"DenyList", "10.0.0.13"}});
  EXPECT_EQ(refresh_access_lists(&lists), 0);
  EXPECT_STREQ(lists.allow, "10. 11.");
  EXPECT_STREQ(lists.deny, "10.0.0.13");

  ASSERT_EQ(unlink("zotavserver.ini"), 0);
  EXPECT_EQ(refresh_access_lists(&lists), -1);
  EXPECT_STREQ(lists.allow, "10. 11.");
  EXPECT_STREQ(lists.deny, "10.0.0.13");

  // This file can be read but has no DenyList, so the old deny list is emptied. Only an unreadable
  // file keeps the previous values.
  settings({{"AllowList", "12."}});
  EXPECT_EQ(refresh_access_lists(&lists), 0);
  EXPECT_STREQ(lists.allow, "12.");
  EXPECT_STREQ(lists.deny, "");
}

TEST_F(InOwnDir, PerClientLimitCountsLiveChildrenOfThatAddress) {
  settings({{"LogDir", dir_}});
  ConnectionSlot a = live_slot(child(), "10.1.1.1");
  ConnectionSlot b = live_slot(child(), "10.1.1.1");
  ConnectionSlot c = live_slot(child(), "10.1.1.2");
  ConnectionSlot spare{};
  snprintf(spare.client_address, sizeof spare.client_address, "10.1.1.1");
  a.next = &b;
  b.next = &spare;
  spare.next = &c;

  uint32_t count = 99;
  // The result is 1 to admit and 0 to refuse. With a limit of 2, two live children refuse the next
  // client, while one still admits it.
  EXPECT_EQ(check_client_concurrent_limit("10.1.1.1", 2, &a, nullptr, &count, 0), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(check_client_concurrent_limit("10.1.1.2", 2, &a, nullptr, &count, 0), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(check_client_concurrent_limit("10.1.1.3", 2, &a, nullptr, &count, 0), 1);
  EXPECT_EQ(count, 0u);

  // The marker 99 must survive the three calls below: a limit of 0 and an empty list admit, and an
  // empty address is refused, before anything is counted.
  count = 99;
  EXPECT_EQ(check_client_concurrent_limit("10.1.1.1", 0, &a, nullptr, &count, 0), 1);
  EXPECT_EQ(check_client_concurrent_limit("10.1.1.1", 2, nullptr, nullptr, &count, 0), 1);
  EXPECT_EQ(check_client_concurrent_limit("", 2, &a, nullptr, &count, 0), 0);
  EXPECT_EQ(count, 99u);  // none of these counted

  // Once one of the two children has ended, counting reaps it and lets the client in.
  StatsSegment stats{};
  stats_set_u32(&stats, STATS_CURRENT_CONNECTIONS, 3);
  kill(b.pid, SIGKILL);
  // kill() returns before the child is dead. Waiting for state Z makes sure there is a zombie for
  // the next call to reap.
  ASSERT_TRUE(zotest::eventually(5000, [&] { return zotest::process_state(b.pid) == 'Z'; }));
  EXPECT_EQ(check_client_concurrent_limit("10.1.1.1", 2, &a, &stats, &count, FLAG_AUDIT), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(b.state, SLOT_FREE);
  EXPECT_EQ(zotest::process_state(b.pid), 0);  // reaped
  // One reaped child lowers the counter by one, from 3 to 2.
  EXPECT_EQ(stats_get_u32(&stats, STATS_CURRENT_CONNECTIONS), 2u);
  EXPECT_NE(audit_text().find(" DISCONNECT ()\n"), std::string::npos);
}

// The time is an argument, so whole lines can be compared. A null host prints as "unknown" beside
// an address, but a DISCONNECT with an empty address prints "()" either way. An unknown code gives
// a line without a time stamp.
TEST(AuditRecords, FormatOfEveryEvent) {
  const int64_t when = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    int code;
    const char *address, *host, *line;
  } cases[] = {
      {AUDIT_CONNECT, "10.0.0.1", "db.example",
       "Sun, 06 Nov 1994 08:49:37 GMT CONNECT 10.0.0.1(db.example)\n"},
      {AUDIT_CONNECT, "10.0.0.1", nullptr,
       "Sun, 06 Nov 1994 08:49:37 GMT CONNECT 10.0.0.1(unknown)\n"},
      {AUDIT_REFUSED_BY_RULE, "10.0.0.2", nullptr,
       "Sun, 06 Nov 1994 08:49:37 GMT REFUSED_BY_RULE 10.0.0.2(unknown)\n"},
      {AUDIT_REFUSED_MAXCLIENTCONNECT, "10.0.0.3", "h",
       "Sun, 06 Nov 1994 08:49:37 GMT REFUSED_MAXCLIENTCONNECT 10.0.0.3(h)\n"},
      {AUDIT_REFUSED_MAXCONCURRENT, "10.0.0.4", nullptr,
       "Sun, 06 Nov 1994 08:49:37 GMT REFUSED_MAXCONCURRENT 10.0.0.4(unknown)\n"},
      {AUDIT_DISCONNECT, "", "", "Sun, 06 Nov 1994 08:49:37 GMT DISCONNECT ()\n"},
      {AUDIT_DISCONNECT, "", nullptr, "Sun, 06 Nov 1994 08:49:37 GMT DISCONNECT ()\n"},
      {3, "10.0.0.1", "h", "Unrecognised event\n"},
      {77, "10.0.0.1", "h", "Unrecognised event\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.code);
    char out[256];
    int n = format_audit_record(c.code, c.address, c.host, when, out, sizeof out);
    // Building the string from n checks the returned length together with the text.
    EXPECT_EQ(std::string(out, n), c.line);
  }
}

TEST_F(InOwnDir, AuditLogIsAppendedInLogDirAndNeverThroughALink) {
  settings({{"LogDir", dir_}});
  std::string log = dir_ + "/zotav_access.log";
  zotest::write_file("target", "precious\n");

  struct Plant {
    const char *what;
    bool hard;
  } plants[] = {{"symbolic link", false}, {"hard link", true}};
  for (auto &p : plants) {
    SCOPED_TRACE(p.what);
    // An audit file still open would take the event without looking at the name again, so it is
    // closed before each link is planted.
    close_audit_file();
    unlink(log.c_str());
    ASSERT_EQ(p.hard ? link("target", log.c_str()) : symlink("target", log.c_str()), 0);
    audit_event(AUDIT_CONNECT, "10.0.0.1", nullptr);
    EXPECT_EQ(zotest::read_file("target"), "precious\n");
  }

  // With the link gone the next event opens a file of its own, mode 0600.
  unlink(log.c_str());
  // There is no close_audit_file() before this call: having been refused twice must not keep the
  // log from being opened later.
  audit_event(AUDIT_CONNECT, "10.0.0.1", nullptr);
  audit_event(AUDIT_DISCONNECT, "", "");
  std::string text = audit_text();
  // "DISCONNECT" contains "CONNECT", so the leading " GMT " is needed to find the connect record
  // itself.
  EXPECT_NE(text.find(" GMT CONNECT 10.0.0.1(unknown)\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(" GMT DISCONNECT ()\n")) << text;
  EXPECT_LT(text.find("CONNECT 10.0.0.1"), text.find("DISCONNECT"));
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(zotest::read_file("target"), "precious\n");
}
