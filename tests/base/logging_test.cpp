// tests/base/logging_test.cpp — the server log, the per-connection log and their masking.
//
// Log state and file names belong to a process, so each case runs in a forked child that does
// the logging; this process then reads the files the child left, named with the child's pid.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_dir.h"
#include "logging.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

// The pid is kept because the log files carry it in their names. A pipe that cannot be made gives
// -1 and no text.
struct ChildRun {
  pid_t pid;
  std::string output;  // what the child's body returned
};

// Runs body in a child process and hands back its pid and the text it returned.
ChildRun run_child(const std::function<std::string()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Whatever body changes stays in the child: captured variables keep their old values in the
    // parent, and a failed expectation would go unnoticed there. The returned text is the way back
    // for results.
    std::string out = body();
    size_t done = 0;
    // A pipe may take just part of the text at once, so the rest is offered again. Status 3 makes
    // the parent's check on the exit status fail.
    while (done < out.size()) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(3);
      done += size_t(n);
    }
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // so the copy of the test program ends here without repeating its output. Log lines must have
    // reached their files without that help.
    _exit(0);
  }
  // While the parent held its own copy of the write end, the read loop would not see the end of
  // the data.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // The wait comes after the reading, because a child with more text than the pipe holds would
  // block in write and never exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed";
  return {pid, out};
}

// A file that does not exist reads as an empty string, so a test that cares about the difference
// checks for the file as well.
std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string &path, const std::string &text) {
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before a child is started to read it.
  std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // does not loop. The searched text must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Replaces each "(<seconds>) " stamp by "(T) ", checking that the time lies in [from, to].
std::string normalise_stamps(const std::string &text, time_t from, time_t to) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // For "(1700000000) own" digits stops at 11, where ") " follows, so "(T) " is written and the
    // scan goes on at 13. In "call(DSN" no digit follows the bracket, and it is copied like other
    // text.
    size_t digits = i + 1;
    while (digits < text.size() && isdigit((unsigned char)text[digits])) digits++;
    bool stamp = text[i] == '(' && digits > i + 1 && text.compare(digits, 2, ") ") == 0;
    if (!stamp) {
      out += text[i++];
      continue;
    }
    time_t t = time_t(std::stoull(text.substr(i + 1, digits - i - 1)));
    // The limits are whole seconds taken before and after the child ran, both included. A wrong
    // time is reported but still replaced, so the text comparison stays readable.
    EXPECT_TRUE(t >= from && t <= to) << "stamp " << t;
    out += "(T) ";
    i = digits + 2;
  }
  return out;
}

class Logs : public testing::Test {
 protected:
  void SetUp() override {
    // The directory is held in an optional so that it is made here and released in TearDown, not
    // with the fixture object.
    case_dir.emplace();
    dir = case_dir->dir / "logs";
    fs::create_directories(dir);
  }
  void TearDown() override { case_dir.reset(); }
  std::string server_log(pid_t pid) const {
    return (dir / ("zotavstart.log_" + std::to_string(pid))).string();
  }
  std::string connection_log(pid_t pid) const {
    return (dir / ("zotavserver.log_" + std::to_string(pid))).string();
  }
  // The level is passed as text and written unchanged, so a case can choose its spelling, such as
  // 0x800 or decimal.
  void write_server_settings(const std::string &logging) const {
    write_text(SETTINGS_FILE,
               "{Settings}\nLogging = " + logging + "\nLogDir = " + dir.string() + "\n");
  }
  std::optional<zotest::CaseDir> case_dir;
  fs::path dir;  // where the logs go
};

// 2112 is 0x840, so it contains 0x800 and writes, while 0x40 by itself does not. 0x8000 is a
// different bit and shows that not just any high value will do.
TEST_F(Logs, ServerLogNeedsBit0x800AndStampsEachMessage) {
  struct Case {
    const char *logging;
    bool written;
  } cases[] = {{"0x800", true}, {"2112", true}, {"0x40", false}, {"0", false}, {"0x8000", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.logging);
    write_server_settings(c.logging);
    time_t from = time(nullptr);
    ChildRun run = run_child([] {
      mtlog_set_level(get_logging_from_registry());
      mtlog("Connection %d\n", 1);
      // A stamp belongs to each call and not to each line, so the second half of this line gets
      // one in the middle.
      mtlog("part ");
      mtlog("of one line\n");
      return std::string();
    });
    time_t to = time(nullptr);
    std::string path = server_log(run.pid);
    ASSERT_EQ(fs::exists(path), c.written);
    if (!c.written) continue;
    EXPECT_EQ(normalise_stamps(read_text(path), from, to),
              "(T) Connection 1\n(T) part (T) of one line\n");
    // The log may be read and written by its owner alone, with no bits for group or others.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"

TEST_F(Logs, LongMessagesAreCutAndMarked) {
  write_server_settings("0x800");
  // The three lengths surround the limit of 4095 characters: 5000 and 4096 are cut to 4095 and
  // marked, 4095 passes whole.
  const std::string five_thousand(5000, 'a'), fits(4095, 'b'), exact(4096, 'c');
  const std::string long_format(4096, 'f');
  time_t from = time(nullptr);
  ChildRun run = run_child([&] {
    mtlog_set_level(LOGGING_SERVER_LOG);
    mtlog("%s", five_thousand.c_str());
    mtlog("%s", fits.c_str());
    mtlog("%s", exact.c_str());
    // Here the format itself is too long, and the whole message is replaced by a fixed line
    // instead of being cut. It holds no percent sign, so no argument is looked for.
    mtlog(long_format.c_str());
    log_init("zotavserver.log", nullptr, 0);
    log_msg("%s", five_thousand.c_str());
    log_msg(long_format.c_str());
    // The fallback name contains the child's pid and is known to the logging state of the child,
    // so the child has to report it.
    return std::string(log_file_name());
  });
  time_t to = time(nullptr);
  const std::string cut = std::string(4095, 'a') + LOG_TRUNCATED_LINE;
  EXPECT_EQ(normalise_stamps(read_text(server_log(run.pid)), from, to),
            "(T) " + cut + "(T) " + fits + "(T) " + std::string(4095, 'c') + LOG_TRUNCATED_LINE +
                "(T) String too long to log\n");
  // Without a settings file the per-connection log lands in the fallback file, unstamped.
  EXPECT_EQ(run.output, "zotav_fallback_" + std::to_string(run.pid) + ".log");
  EXPECT_EQ(read_text(run.output), cut + "String too long to log\n");
  // The fallback name has no directory, so the file lies in the current directory and not in the
  // log folder, and is removed by hand.
  std::remove(run.output.c_str());
}

#pragma GCC diagnostic pop

// A child writes one line into the log it inherited, closes it and then writes its own file.
TEST_F(Logs, ForkedChildMovesToAFileOfItsOwn) {
  write_server_settings("0x800");
  time_t from = time(nullptr);
  ChildRun parent = run_child([] {
    mtlog_set_level(LOGGING_SERVER_LOG);
    mtlog("parent\n");
    // Text still waiting in a buffer at the fork would exist in both processes and could be
    // written twice.
    mtlog_flush();
    pid_t child = fork();
    if (child == 0) {
      mtlog("child %d starts\n", int(getpid()));
      // After the close the next message opens a log again, this time under the child's own pid.
      mtlog_close();
      mtlog("own\n");
      // Returning instead would carry this second child on into run_child's code, where it would
      // write to the pipe as well.
      _exit(0);
    }
    int status = 0;
    // Waiting fixes the order of the lines in the shared file: the child's comes before the
    // parent's last one.
    waitpid(child, &status, 0);
    mtlog("parent again\n");
    return std::to_string(child);
  });
  time_t to = time(nullptr);
  // An empty answer would make the conversion to a number throw, so the test stops here.
  ASSERT_FALSE(parent.output.empty());
  pid_t child = pid_t(std::stol(parent.output));
  EXPECT_EQ(normalise_stamps(read_text(server_log(parent.pid)), from, to),
            "(T) parent\n(T) child " + parent.output + " starts\n(T) parent again\n");
  EXPECT_EQ(normalise_stamps(read_text(server_log(child)), from, to), "(T) own\n");
}

// What an attacker may have put at the predictable log path before the process opens it.
enum class Plant { Symlink, DanglingSymlink, Hardlink, Fifo, Directory, ForeignOwner };

const char *plant_name(Plant p) {
  switch (p) {
    case Plant::Symlink: return "symlink";
    case Plant::DanglingSymlink: return "dangling symlink";
    case Plant::Hardlink: return "hard link";
    case Plant::Fifo: return "fifo";
    case Plant::Directory: return "directory";
    case Plant::ForeignOwner: return "file of another user";
  }
  return "?";
}

bool plant(Plant p, const std::string &path, const std::string &target) {
  switch (p) {
    case Plant::Symlink: return symlink(target.c_str(), path.c_str()) == 0;
    // The link points to a name that does not exist, so a log opened through it would create that
    // file; the test looks for it afterwards.
    case Plant::DanglingSymlink: return symlink((target + ".new").c_str(), path.c_str()) == 0;
    case Plant::Hardlink: return link(target.c_str(), path.c_str()) == 0;
    case Plant::Fifo: return mkfifo(path.c_str(), 0600) == 0;
    case Plant::Directory: return mkdir(path.c_str(), 0700) == 0;
    case Plant::ForeignOwner:
      // The file is written first and then given to another user id, which leaves known contents
      // to compare.
      write_text(path, "theirs\n");
      return chown(path.c_str(), 65534, 65534) == 0;
  }
  return false;
}

// Lists the kinds that can be set up with the rights at hand, so without root the test still
// covers five of them.
std::vector<Plant> plants() {
  std::vector<Plant> all{Plant::Symlink, Plant::DanglingSymlink, Plant::Hardlink, Plant::Fifo,
                         Plant::Directory};
  if (geteuid() == 0) all.push_back(Plant::ForeignOwner);  // only root can give a file away
  return all;
}

TEST_F(Logs, PlantedPathsAreNeverWrittenThrough) {
  const std::string target = (dir / "target").string();
  // The two logs take their folder from different files, the connection log from odbc.ini and the
  // server log from the server settings, so both are prepared.
  write_text("odbc.ini", "{Settings}\nLogDir = " + dir.string() + "\nLogging = 3\n");
  write_server_settings("0x800");
  for (Plant p : plants()) {
    for (bool server : {true, false}) {
      SCOPED_TRACE(std::string(plant_name(p)) + (server ? " server log" : " connection log"));
      write_text(target, "original\n");
      // The path ends in the pid of the process that logs, so the child has to plant the obstacle
      // itself before its first message. For the fifo the open must also not wait for a reader, or
      // the child would hang.
      ChildRun run = run_child([&] {
        std::string path = server ? server_log(getpid()) : connection_log(getpid());
        if (!plant(p, path, target)) return std::string("plant failed");
        if (server) {
          mtlog_set_level(LOGGING_SERVER_LOG);
          mtlog("select secret from t\n");
        } else {
          log_init("zotavserver.log", "odbc.ini", 0);
          log_msg("select secret from t\n");
        }
        return std::string();
      });
      // This catches an obstacle that could not be made, which would otherwise let the later
      // checks say nothing about the log.
      EXPECT_EQ(run.output, "");
      std::string path = server ? server_log(run.pid) : connection_log(run.pid);
      EXPECT_EQ(read_text(target), "original\n");
      EXPECT_FALSE(fs::exists(target + ".new"));
      // symlink_status looks at the link itself; a plain status call would follow it to the
      // target.
      fs::file_status st = fs::symlink_status(path);
      // The obstacle must still be what it was: neither replaced by a fresh log file nor, for the
      // directory, filled.
      switch (p) {
        case Plant::Symlink:
        case Plant::DanglingSymlink: EXPECT_TRUE(fs::is_symlink(st)); break;
        case Plant::Hardlink: EXPECT_EQ(fs::hard_link_count(path), 2u); break;
        case Plant::Fifo: EXPECT_TRUE(fs::is_fifo(st)); break;
        case Plant::Directory: EXPECT_TRUE(fs::is_empty(path)); break;
        case Plant::ForeignOwner: EXPECT_EQ(read_text(path), "theirs\n"); break;
      }
      // Removes a link and not what it points to. The hard link has to go, or the next round would
      // count three names for the target instead of two.
      fs::remove(path);
    }
  }
}

TEST_F(Logs, ConnectionLogSetUpFromItsSettingsFile) {
  // A number ends at a blank or a tab, so "3 x" is 3, while "3x" is rejected and leaves level 0. A
  // leading zero means octal: 010 is 8. A rejected or out-of-range value still creates the file,
  // for the complaint, whereas level 0 or no Logging line creates none.
  struct Case {
    const char *ini;       // lines of {Settings} in odbc.ini; %DIR% is the test's log folder
    const char *log_name;  // nullptr: none
    bool with_settings;
    int options;
    const char *name;  // expected file name; %DIR%, %PID%
    int level;
    const char *content;  // nullptr: no file
  } cases[] = {
      {"LogDir = %DIR%\nLogging = 3\n", "zotavserver.log", true, 0, "%DIR%/zotavserver.log_%PID%",
       3, "Logging Started\n"},
      {"LogDir = %DIR%\nLogging = 3x\n", "zotavserver.log", true, 0, "%DIR%/zotavserver.log_%PID%",
       0, "Invalid value for logging (unconverted chrs \"3x\")in registry/ini file\n"},
      {"LogDir = %DIR%\nLogging = 3 x\n", "zotavserver.log", true, 0, "%DIR%/zotavserver.log_%PID%",
       3, "Logging Started\n"},
      {"LogDir = %DIR%\nLogging = 3\tx\n", "zotavserver.log", true, 0,
       "%DIR%/zotavserver.log_%PID%", 3, "Logging Started\n"},
      {"LogDir = %DIR%\nLogging = 010\n", "zotavserver.log", true, 0, "%DIR%/zotavserver.log_%PID%",
       8, "Logging Started\n"},
      {"LogDir = %DIR%\nLogging = 0\n", "zotavserver.log", true, 0, "%DIR%/zotavserver.log_%PID%",
       0, nullptr},
      {"LogDir = %DIR%\n", "zotavserver.log", true, 0, "%DIR%/zotavserver.log_%PID%", 0, nullptr},
      {"LogDir = %DIR%\nLogging = 0x7fffffff\n", "zotavserver.log", true, 0,
       "%DIR%/zotavserver.log_%PID%", 0,
       "Invalid value 0x7fffffff for Logging (out of range)in registry/ini file\n"},
      {"LogDir = %DIR%\nLogging = -99999999999\n", "zotavserver.log", true, 0,
       "%DIR%/zotavserver.log_%PID%", 0,
       "Invalid value -99999999999 for Logging (out of range)in registry/ini file\n"},
      {"LogDir = %DIR%\nLogging = 1\n", "zotavserver.log", true, LOG_OPTION_TIMESTAMP,
       "%DIR%/zotavserver.log_%PID%", 1, "(T) Logging Started\n"},
      {"LogDir = %DIR%\nLogging = 2\n", nullptr, true, 0, "zotav_fallback_%PID%.log", 2,
       "Logging Started\n"},
      {"Logging = 3\n", "zotavserver.log", true, 0, "/tmp//zotavserver.log_%PID%", 3,
       "Logging Started\n"},
      {"LogDir = %DIR%\nLogging = 3\n", "zotavserver.log", false, 0, "", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.ini) + " name " + (c.log_name ? c.log_name : "(none)"));
    write_text("odbc.ini", "{Settings}\n" + replace_all(c.ini, "%DIR%", dir.string()));
    time_t from = time(nullptr);
    ChildRun run = run_child([&] {
      log_init(c.log_name, c.with_settings ? "odbc.ini" : nullptr, c.options);
      // Level and file name exist in the child's memory alone, so they travel back as one text,
      // such as "3 " followed by the path.
      return std::to_string(logging) + " " + log_file_name();
    });
    time_t to = time(nullptr);
    std::string name =
        replace_all(replace_all(c.name, "%DIR%", dir.string()), "%PID%", std::to_string(run.pid));
    EXPECT_EQ(run.output, std::to_string(c.level) + " " + name);
    // Without settings but with a log name there is no file name at all, and so nothing to read or
    // remove.
    if (name.empty()) continue;
    if (c.content) EXPECT_EQ(normalise_stamps(read_text(name), from, to), c.content);
    else EXPECT_FALSE(fs::exists(name));
    // Some cases write to /tmp or to the current directory, which clearing the log folder would
    // not reach.
    std::remove(name.c_str());
  }
}

TEST_F(Logs, ConnectionLogNamesThatCannotFitFallBack) {
  write_text("odbc.ini", "{Settings}\nLogDir = " + dir.string() + "\nLogging = 1\n");
  // Both lengths exceed the 255 bytes that Linux file systems usually allow for a name. The level
  // from the settings still applies, so the fallback file gets its opening line.
  for (size_t length : {size_t(513), size_t(500)}) {
    SCOPED_TRACE(length);
    const std::string log_name(length, 'n');
    ChildRun run = run_child([&] {
      log_init(log_name.c_str(), "odbc.ini", 0);
      return std::string(log_file_name());
    });
    std::string fallback = "zotav_fallback_" + std::to_string(run.pid) + ".log";
    EXPECT_EQ(run.output, fallback);
    EXPECT_EQ(read_text(fallback), "Logging Started\n");
    std::remove(fallback.c_str());
  }
}

// The level is read again by every set-up until the log file is open, and never after.
TEST_F(Logs, ConnectionLevelIsSettledByTheFirstGoodSetUp) {
  write_text("odbc.ini", "{Settings}\nLogDir = " + dir.string() + "\nLogging = 3x\n");
  // The levels come out as 033: 3x leaves 0, the repaired file gives 3, and the later 0 is no
  // longer taken up. The timestamp option of the third call has no effect either, since the last
  // line carries no stamp.
  ChildRun run = run_child([&] {
    std::string levels;
    log_init("zotavserver.log", "odbc.ini", 0);
    levels += std::to_string(logging);
    write_text("odbc.ini", "{Settings}\nLogDir = " + dir.string() + "\nLogging = 3\n");
    log_init("zotavserver.log", "odbc.ini", 0);
    levels += std::to_string(logging);
    write_text("odbc.ini", "{Settings}\nLogDir = " + dir.string() + "\nLogging = 0\n");
    log_init("zotavserver.log", "odbc.ini", LOG_OPTION_TIMESTAMP);
    levels += std::to_string(logging);
    if (logging & LOG_RETURN) log_msg("-%s\n", "jdbc_close");
    return levels;
  });
  EXPECT_EQ(run.output, "033");
  EXPECT_EQ(read_text(connection_log(run.pid)),
            "Invalid value for logging (unconverted chrs \"3x\")in registry/ini file\n"
            "Logging Started\n-jdbc_close\n");
}

// Both logs pass every line through the one masking, whatever the caller formatted into it.
TEST_F(Logs, NoLogShowsAPassword) {
  write_server_settings("0x800");
  write_text("odbc.ini", "{Settings}\nLogDir = " + dir.string() + "\nLogging = 3\n");
  ChildRun run = run_child([] {
    mtlog_set_level(get_logging_from_registry());
    log_init("zotavserver.log", "odbc.ini", 0);
    // The first password holds a semicolon inside braces, so a mask that stopped at the semicolon
    // would leave its second half in the log. The other two cover a quoted and an unquoted
    // password in SQL.
    for (const char *text : {"DSN=demo;PWD={zt;secret}", "ALTER ROLE r PASSWORD 'zt-secret'",
                             "create user u identified by zt_secret"}) {
      mtlog("connect %s\n", text);
      log_msg("call(%s)\n", text);
    }
    return std::string();
  });
  const std::string server = read_text(server_log(run.pid));
  const std::string connection = read_text(connection_log(run.pid));
  // The word is common to the three passwords, so one search covers them. A missing log would pass
  // this check, but not the next one.
  EXPECT_EQ(server.find("secret"), std::string::npos) << server;
  EXPECT_NE(server.find("connect DSN=demo;PWD=****\n"), std::string::npos) << server;
  // After PWD= the mask also takes in the closing bracket of the call, while in the two SQL
  // statements it ends with the password and the bracket stays.
  EXPECT_EQ(connection,
            "Logging Started\ncall(DSN=demo;PWD=****\ncall(ALTER ROLE r PASSWORD ****)\n"
            "call(create user u identified by ****)\n");
}

}  // namespace
