// tests/support/registry_test.cpp — profile files: reads, rewrites, long lines, backups, the
// refusal of lines that would break the file, and a reader racing a writer in another process.
//
// Every test works on real files in a scratch directory of its own under the working directory.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zo_registry.h"

namespace fs = std::filesystem;

namespace {

// These tests write small profile files, pass them through get_profile_string and
// set_profile_string, and compare the return code, the buffer, the error text and the bytes left
// on disk. A handle from open_registry is bound to a file by set_config and closed by this
// deleter. The kind argument picks the header's brackets: 0 for braces, 1 for parentheses, other
// numbers for square ones. The fixture gives each test an empty directory, so entries() can state
// which files a write leaves there. The racing test adds a second process, which it stops by
// closing a pipe and then waits for.
struct CloseRegistry {
  // unique_ptr calls this for a non-null pointer only, so a failed open_registry never leads to a
  // close.
  void operator()(RegistryHandle *handle) const { close_registry(handle); }
};
using Registry = std::unique_ptr<RegistryHandle, CloseRegistry>;

// The file need not exist when the handle is bound to it: some tests open on a missing file and
// create it later under the same handle. If no handle could be opened, the result is empty.
Registry open_on(const std::string &file) {
  Registry reg(open_registry());
  if (reg) set_config(reg.get(), file.c_str());
  return reg;
}

class ProfileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes over the six X's in place, so the name has to be a writable array and not a
    // string literal.
    char name[] = "registryXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // Only the name is set here. The file appears when a test calls write(), and the missing-file
    // test counts on the directory being empty until then.
    file_ = dir_ + "/zotavserver.ini";
  }
  // Removal is recursive, because a test may leave a backup beside its file or a whole chain of
  // nested directories.
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string &path, const std::string &text, mode_t mode = 0644) {
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // its mode is changed.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The mode is set explicitly because the umask takes bits away from a newly created file, and
    // the mode test compares the exact bits.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // A file that cannot be opened reads as an empty string, just like an empty file, so a check
  // against "" does not prove that the file exists.
  static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // A set gives the names a fixed order; directory_iterator promises none.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (auto &e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  // The value of one key, with "<default>" as the default.
  std::string read(int kind, const char *section, const char *key, int *rc = nullptr) {
    // A handle of its own for each call means the answer comes from the file on disk and not from
    // anything a writing handle may hold.
    Registry reg = open_on(file_);
    // The longest value read this way has 250 characters, so this buffer never cuts one.
    char buffer[512];
    int result =
        get_profile_string(reg.get(), kind, section, key, "<default>", buffer, sizeof buffer);
    if (rc != nullptr) *rc = result;
    return buffer;
  }

  std::string dir_;
  std::string file_;
};

TEST_F(ProfileFiles, HandleStartsWithItsInitialValuesAndBoundsNames) {
  Registry reg(open_registry());
  ASSERT_TRUE(reg);
  EXPECT_STREQ(reg->file_name, "odbc.ini");
  EXPECT_STREQ(reg->dsn, "");
  EXPECT_EQ(reg->ini_reader, nullptr);
  // With no failure recorded yet the error text is this fixed string, while a null handle has no
  // text at all and gives a null pointer.
  EXPECT_STREQ(registry_error(reg.get()), "Unknown error");
  EXPECT_EQ(registry_error(nullptr), nullptr);

  std::string long_name(400, 'n');
  // Both name fields keep the first 255 characters of the 400 and drop the rest without reporting
  // it.
  set_config(reg.get(), long_name.c_str());
  set_dsn(reg.get(), long_name.c_str());
  EXPECT_EQ(std::string(reg->file_name), long_name.substr(0, 255));
  EXPECT_EQ(std::string(reg->dsn), long_name.substr(0, 255));
  // A null name empties the field; the earlier long name does not stay behind.
  set_config(reg.get(), nullptr);
  EXPECT_STREQ(reg->file_name, "");

  // Calls on no handle do nothing and fail where they can.
  set_config(nullptr, "x");
  // The buffer starts with other text to show that the default is copied into it even though the
  // call returns -1.
  char buffer[8] = "junk";
  EXPECT_EQ(get_profile_string(nullptr, 0, "Settings", "Port", "d", buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "d");
  EXPECT_EQ(set_profile_string(nullptr, 0, "Settings", "Port", "1"), -1);
}

TEST_F(ProfileFiles, ReadsValuesAsTheFileFormatSays) {
  // One # and 254 letters make 255 characters, the longest line that is read in one piece.
  const std::string comment255 = "#" + std::string(254, 'c');
  // "Long=" takes 5 of the first 255 characters, which leaves room for 250 of these 295. The
  // remaining 45 arrive as a piece of their own without an equals sign, so they are not part of
  // the value.
  const std::string long_value(295, 'x');
  struct Case {
    const char *what;
    std::string text;
    int kind;
    const char *section;
    const char *key;
    std::string expect;
  } cases[] = {
      {"names compare without case", "{Settings}\nPort = 9000  \n", 0, "settings", "PORT", "9000"},
      {"a brace header is another kind for kind 2", "{Settings}\nPort = 9000\n", 2, "Settings",
       "Port", "<default>"},
      {"an empty value counts as absent", "{Settings}\nPort=\nPort=7000\n", 0, "Settings", "Port",
       "7000"},
      {"an empty value alone gives the default", "{Settings}\nPort=\n", 0, "Settings", "Port",
       "<default>"},
      {"a blank value is empty", "{Settings}\nPort=  \t\r\n", 0, "Settings", "Port", "<default>"},
      {"a leading blank is part of the name", "{Settings}\n Port=7000\n", 0, "Settings", "Port",
       "<default>"},
      {"only the first = splits", "{Settings}\nPath = /a=b\n", 0, "Settings", "Path", "/a=b"},
      {"white space around the value goes", "{Settings}\nPort \t=\t 9000 \t\r\n", 0, "Settings",
       "Port", "9000"},
      {"text after a value is part of it", "{Settings}\nPort=1 # one\n", 0, "Settings", "Port",
       "1 # one"},
      {"comments never match", "{Settings}\n#Port=1\nPort=2\n", 0, "Settings", "Port", "2"},
      {"a semicolon line is an ordinary line", "{Settings}\n;Port=1\n", 0, "Settings", ";Port",
       "1"},
      {"lines before the first header never match", "Port=1\n{Settings}\n", 0, "Settings", "Port",
       "<default>"},
      {"other sections never match", "{Other}\nPort=1\n{Settings}\nA=2\n", 0, "Settings", "Port",
       "<default>"},
      {"a header of another kind ends the section", "{Settings}\n[x]\nPort=1\n", 0, "Settings",
       "Port", "<default>"},
      {"section names are taken literally", "{ Settings}\nPort=1\n", 0, "Settings", "Port",
       "<default>"},
      {"text after the closing bracket is ignored", "{Settings} tail\nPort=1\n", 0, "Settings",
       "Port", "1"},
      {"an unclosed header keeps the section", "{Settings}\n{Other\nPort=1\n", 0, "Settings",
       "Port", "1"},
      {"an unclosed header opens nothing", "{Other}\n{Settings\nPort=1\n", 0, "Settings", "Port",
       "<default>"},
      {"the search ends at the section's next header", "{Settings}\nA=1\n{Settings}\nPort=5\n", 0,
       "Settings", "Port", "<default>"},
      {"a section of comments goes on at its next header", "{Settings}\n#c\n{Settings}\nPort=5\n",
       0, "Settings", "Port", "5"},
      {"parentheses for kind 1", "(Settings)\nPort=3\n", 1, "Settings", "Port", "3"},
      {"square brackets for any other kind", "[Settings]\nPort=4\n", 7, "Settings", "Port", "4"},
      {"no line feed at the end", "{Settings}\nPort=6", 0, "Settings", "Port", "6"},
      {"a 255-character line is one line", "{Settings}\n" + comment255 + "\nPort=4\n", 0,
       "Settings", "Port", "4"},
      {"a 255-character comment holds no blank line",
       "{Settings}\n" + comment255 + "\n{Settings}\nPort=5\n", 0, "Settings", "Port", "5"},
      {"a long line is read in 255-character pieces", "{Settings}\nLong=" + long_value + "\n", 0,
       "Settings", "Long", long_value.substr(0, 250)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write(file_, c.text);
    int rc = 99;
    EXPECT_EQ(read(c.kind, c.section, c.key, &rc), c.expect);
    // A key that is not found is no failure: the default is returned with 0. The -1 is kept for
    // cases such as a missing handle or a file that cannot be opened.
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(ProfileFiles, ValuesAreCutToTheCallersBuffer) {
  const std::string value(120, 'v');
  write(file_, "{Settings}\nKey=" + value + "\n");
  Registry reg = open_on(file_);
  // The length counts the terminator. Of the 120-character value, 100 leaves 99 characters, 121
  // takes it whole, 2 leaves one and 1 leaves the empty string.
  struct Case {
    int length;
    std::string expect;
  } cases[] = {{100, value.substr(0, 99)}, {121, value}, {2, "v"}, {1, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    // The buffer is one byte longer than the length passed on, and that extra byte must still hold
    // # after the call.
    std::vector<char> buffer(size_t(c.length) + 1, '#');
    EXPECT_EQ(get_profile_string(reg.get(), 0, "Settings", "Key", "d", buffer.data(), c.length), 0);
    EXPECT_EQ(std::string(buffer.data()), c.expect);
    EXPECT_EQ(buffer[size_t(c.length)], '#') << "wrote past the buffer";
  }
  // A length of 0 or below copies nothing at all.
  for (int length : {0, -5}) {
    char buffer[4] = "abc";
    EXPECT_EQ(get_profile_string(reg.get(), 0, "Settings", "Key", "d", buffer, length), 0);
    EXPECT_STREQ(buffer, "abc");
  }
  // Trailing white space is taken off what fits.
  write(file_, "{Settings}\nKey=ab   cd\n");
  // Six bytes take "ab", three blanks and the terminator. The blanks were inside the full value
  // "ab   cd" but stand at the end of the cut one, so they go.
  char buffer[6];
  EXPECT_EQ(get_profile_string(reg.get(), 0, "Settings", "Key", "d", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "ab");
}

TEST_F(ProfileFiles, MissingFileGivesTheDefaultAndSaysWhy) {
  Registry reg = open_on(file_);
  char buffer[32];
  EXPECT_EQ(get_profile_string(reg.get(), 0, "Settings", "Port", "8831", buffer, sizeof buffer),
            -1);
  EXPECT_STREQ(buffer, "8831");
  std::string error = registry_error(reg.get());
  // rfind with position 0 can match at the start only, so this tests the prefix. What follows the
  // comma is left open.
  EXPECT_EQ(error.rfind("Failed to open " + file_ + " for input, ", 0), 0u) << error;

  // A write does not create a missing file: it fails just as the read does, and the directory
  // stays empty.
  EXPECT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "9000"), -1);
  error = registry_error(reg.get());
  EXPECT_EQ(error.rfind("Failed to ", 0), 0u) << error;
  EXPECT_NE(error.find(file_), std::string::npos) << error;
  EXPECT_TRUE(entries().empty()) << "a failed write left files behind";

  write(file_, "{Settings}\nPort=1\n");
  EXPECT_EQ(get_profile_string(reg.get(), 0, "Settings", "Port", "8831", buffer, sizeof buffer), 0);
  // A call that succeeds also clears the text of the earlier failure, so the error always belongs
  // to the latest call here.
  EXPECT_STREQ(registry_error(reg.get()), "Unknown error");
}

// The strings are copies of what the reader was given, so they can be checked after the call has
// returned.
struct ReaderCall {
  std::string section, key, def, file;
  int length = 0;
  int calls = 0;
};
// The reader is a plain function without a user pointer, so a global is the one place where it can
// leave its record.
ReaderCall g_reader_call;

int recording_reader(const char *section, const char *key, const char *def, char *buffer,
                     int buffer_length, const char *file_name) {
  // The right side is built completely before it is assigned, so calls + 1 still sees the old
  // count.
  g_reader_call = {section, key, def, file_name, buffer_length, g_reader_call.calls + 1};
  snprintf(buffer, size_t(buffer_length), "from-reader");
  return 0;
}

// The same key stands under both bracket styles with different values, so the answer shows its
// origin: "from-reader", 1 from the braces or 2 from the square brackets.
TEST_F(ProfileFiles, PrivateReaderAnswersSquareBracketKinds) {
  write(file_, "{Settings}\nPort=1\n[Settings]\nPort=2\n");
  Registry reg = open_on(file_);
  set_ini_function(reg.get(), recording_reader);
  char buffer[32];
  for (int kind : {2, 9}) {
    // Clearing the record before each kind makes a count of 1 mean exactly one call for that kind.
    g_reader_call = {};
    EXPECT_EQ(get_profile_string(reg.get(), kind, "Settings", "Port", "d", buffer, sizeof buffer),
              0);
    EXPECT_STREQ(buffer, "from-reader");
    EXPECT_EQ(g_reader_call.calls, 1);
    EXPECT_EQ(g_reader_call.section, "Settings");
    EXPECT_EQ(g_reader_call.key, "Port");
    EXPECT_EQ(g_reader_call.def, "d");
    // The reader is handed this fixed name, not the path given to set_config.
    EXPECT_EQ(g_reader_call.file, "ODBC.INI");
    EXPECT_EQ(g_reader_call.length, int(sizeof buffer));
  }
  g_reader_call = {};
  EXPECT_EQ(get_profile_string(reg.get(), 0, "Settings", "Port", "d", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "1");
  EXPECT_EQ(g_reader_call.calls, 0);

  // The reader answers even when there is no file; writes never go through it.
  fs::remove(file_);
  // Kind 2 is answered by the reader without the file being opened, so it succeeds here, while the
  // write on the next line needs the file and fails.
  EXPECT_EQ(get_profile_string(reg.get(), 2, "Settings", "Port", "d", buffer, sizeof buffer), 0);
  EXPECT_EQ(set_profile_string(reg.get(), 2, "Settings", "Port", "3"), -1);

  // Taking the reader away sends kind 2 back to the file, which now holds only the square-bracket
  // section.
  set_ini_function(reg.get(), nullptr);
  write(file_, "[Settings]\nPort=2\n");
  EXPECT_EQ(get_profile_string(reg.get(), 2, "Settings", "Port", "d", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "2");
}

TEST_F(ProfileFiles, DefaultsComeFromTheDataSourceOrTheDefaultSection) {
  // Without a data source name the braced default section is used, and with one the square-bracket
  // section of that name. The braced Demo section is there to be passed over; its value "wrong"
  // must not appear.
  write(file_, "{default}\nDriver=brace\n[Demo]\nDriver=square\n{Demo}\nDriver=wrong\n");
  Registry reg = open_on(file_);
  char buffer[32] = "junk";
  EXPECT_EQ(get_default(reg.get(), "driver", buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "brace");
  set_dsn(reg.get(), "demo");
  EXPECT_STREQ(get_default(reg.get(), "Driver", buffer, sizeof buffer), "square");
  // An unknown key empties the buffer, so the "square" of the previous call does not remain in it.
  EXPECT_STREQ(get_default(reg.get(), "Missing", buffer, sizeof buffer), "");
}

// Lines with an equals sign before the changed key come out as "name = value", and the section's
// own header loses any text after its bracket. Comments, other sections and the lines after the
// changed key are copied unchanged.
TEST_F(ProfileFiles, WritesInTheWritersNormalForms) {
  struct Case {
    const char *what;
    std::string before;
    int kind;
    const char *section;
    const char *key;
    const char *value;
    std::string after;
  } cases[] = {
      {"the name keeps the case it has in the file", "{Settings}\nflags=6\n", 0, "Settings",
       "Flags", "22", "{Settings}\nflags = 22\n"},
      {"inserted before the next header with one blank line", "{Settings}\nPort=1\n{Other}\nA=1\n",
       0, "settings", "Timeout", "600", "{Settings}\nPort = 1\nTimeout = 600\n\n{Other}\nA=1\n"},
      {"a header of another kind ends the section too", "{Settings}\nA=1\n[Settings]\nB=2\n", 0,
       "Settings", "Timeout", "600", "{Settings}\nA = 1\nTimeout = 600\n\n[Settings]\nB=2\n"},
      {"appended when the section is last", "{Settings}\nPort=1\n", 0, "Settings", "Timeout", "600",
       "{Settings}\nPort = 1\nTimeout = 600\n"},
      {"lines after the key stay as they were", "{Settings}\nA=1\nPort=2\nB  =  3\n", 0, "Settings",
       "Port", "9", "{Settings}\nA = 1\nPort = 9\nB  =  3\n"},
      {"other sections and comments stay as they were",
       "x=1\n{Other}\nA=1\n{Settings}\n#c=1\nPort=1\n", 0, "Settings", "Port", "2",
       "x=1\n{Other}\nA=1\n{Settings}\n#c=1\nPort = 2\n"},
      {"the header is written in normal form", "{Settings} tail\nPort=1\n", 0, "Settings", "Port",
       "2", "{Settings}\nPort = 2\n"},
      {"only the first line of a key is replaced", "{Settings}\nPort=1\nPort=2\n", 0, "Settings",
       "port", "3", "{Settings}\nPort = 3\nPort=2\n"},
      {"a value keeps its trailing white space when passed", "{Settings}\nA=1 \nB=2\n", 0,
       "Settings", "B", "3", "{Settings}\nA = 1 \nB = 3\n"},
      {"an unclosed header is copied as it is", "{Settings}\n{Odd\nPort=1\n", 0, "Settings", "Port",
       "2", "{Settings}\n{Odd\nPort = 2\n"},
      {"a missing section is added at the end", "{Other}\nA=1\n", 0, "Settings", "Timeout", "600",
       "{Other}\nA=1\n\n{Settings}\nTimeout = 600\n"},
      {"an empty file gets the section", "", 0, "Settings", "Timeout", "600",
       "{Settings}\nTimeout = 600\n"},
      {"a section holding only its header gets the key", "{Settings}", 0, "Settings", "Timeout",
       "600", "{Settings}\nTimeout = 600\n"},
      {"an empty section followed by another", "{Settings}\n{Other}\n", 0, "Settings", "Timeout",
       "600", "{Settings}\nTimeout = 600\n\n{Other}\n"},
      {"an appended key starts a line of its own", "{Settings}\n#c", 0, "Settings", "Timeout",
       "600", "{Settings}\n#c\nTimeout = 600\n"},
      {"a new section after a blank line needs no other", "{Other}\n\n", 0, "Settings", "K", "v",
       "{Other}\n\n{Settings}\nK = v\n"},
      {"a new section in parentheses", "", 1, "S", "K", "v", "(S)\nK = v\n"},
      {"a new section in square brackets", "", 2, "S", "K", "v", "[S]\nK = v\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write(file_, c.before);
    Registry reg = open_on(file_);
    ASSERT_EQ(set_profile_string(reg.get(), c.kind, c.section, c.key, c.value), 0)
        << registry_error(reg.get());
    EXPECT_EQ(slurp(file_), c.after);
    EXPECT_EQ(slurp(file_ + "~"), c.before) << "the backup holds the previous version";
    // Reading the key back shows that the reader finds what the writer has just laid down,
    // whichever bracket style was used.
    EXPECT_EQ(read(c.kind, c.section, c.key), c.value);
  }
}

TEST_F(ProfileFiles, LongLinesSurviveARewriteByteForByte) {
  const std::string comment300 = "#" + std::string(299, 'c');
  const std::string comment255 = "#" + std::string(254, 'd');
  const std::string text300(300, 't');  // a long line without "=" in the section
  // Its normal form "<250 a> = b" would no longer fit one 255-character line.
  const std::string tight = std::string(250, 'a') + "=bbbb";
  // Before Port the section holds two lines longer than one 255-character piece and two of exactly
  // 255, so a writer that treated each piece as a line would add line feeds here.
  const std::string head = comment300 + "\n{Settings}\n" + comment300 + "\n" + comment255 + "\n" +
                           text300 + "\n" + tight + "\n";
  // The last line has 300 characters and no line feed, and the rewrite must not add one.
  write(file_, head + "Port=1\n" + comment300);
  Registry reg = open_on(file_);
  ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "2"), 0)
      << registry_error(reg.get());
  // The "tight" line is also unchanged: it has 250 + 5 = 255 characters, and blanks around its
  // equals sign would make it 257.
  EXPECT_EQ(slurp(file_), head + "Port = 2\n" + comment300);
  EXPECT_EQ(read(0, "Settings", std::string(250, 'a').c_str()), "bbbb");

  // A key appended after a long final line still starts a line of its own.
  ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", "Timeout", "600"), 0);
  EXPECT_EQ(slurp(file_), head + "Port = 2\n" + comment300 + "\nTimeout = 600\n");
  EXPECT_EQ(read(0, "Settings", "Timeout"), "600");
}

TEST_F(ProfileFiles, RefusesWritesThatWouldBreakTheFile) {
  const std::string before = "{Settings}\nPort=1\n";
  // With " = " this key takes 253 characters, so the value "ab" gives a line of 255, which is
  // accepted, and "abc" gives 256, which is refused. In the same way "Path = " and 293 characters
  // make 300, and a section name of 254 with its two brackets makes 256.
  const std::string k250(250, 'k');
  struct Case {
    const char *what;
    std::string section, key, value;
    // Rows that name no file of their own get this ordinary one; the last two rows bring a file
    // with a repeated header.
    std::string file = "{Settings}\nPort=1\n";
  } cases[] = {
      {"a key line of 300 characters", "Settings", "Path", std::string(293, 'p')},
      {"a key line of 256 characters", "Settings", k250, "abc"},
      {"a line feed in the value", "Settings", "Port", "1\n{Other}"},
      {"a carriage return in the value", "Settings", "Port", "1\rFlags=1"},
      {"an = in the key", "Settings", "Flags=1\nPort", "2"},
      {"a key that would be a comment", "Settings", "#Port", "2"},
      {"a key that would be a header", "Settings", "{Other}", "2"},
      {"a closing bracket in the section", "Set}x", "Port", "2"},
      {"a line feed in the section", "Settings}\n{x", "Port", "2"},
      {"a section too long for a header", std::string(254, 's'), "Port", "2"},
      // A key is read back trimmed: one with white space at an edge would never be found.
      {"a blank before the key", "Settings", " Flags", "2"},
      {"a blank after the key", "Settings", "Flags ", "2"},
      {"a tab after the key", "Settings", "Flags\t", "2"},
      {"an empty key", "Settings", "", "2"},
      // A reader stops at a second header once the first section has lines: a key added to
      // the first would hide Port.
      {"a second header of the section", "Settings", "Flags", "2",
       "{Settings}\n{Settings}\nPort=1\n"},
      {"a second header in other letters", "Settings", "Port", "2",
       "{Settings}\nPort=1\n{SETTINGS}\nFlags=1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write(file_, c.file);
    Registry reg = open_on(file_);
    EXPECT_EQ(set_profile_string(reg.get(), 0, c.section.c_str(), c.key.c_str(), c.value.c_str()),
              -1);
    EXPECT_EQ(std::string(registry_error(reg.get())).rfind("Failed to ", 0), 0u);
    // A refused write changes no byte and makes no backup, so the directory still holds the one
    // file.
    EXPECT_EQ(slurp(file_), c.file);
    EXPECT_EQ(entries(), std::set<std::string>{"zotavserver.ini"});
  }
  // The longest line that fits is taken.
  write(file_, before);
  Registry reg = open_on(file_);
  ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", k250.c_str(), "ab"), 0);
  EXPECT_EQ(read(0, "Settings", k250.c_str()), "ab");
  // A null value is an error and does not delete the key.
  EXPECT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", nullptr), -1);
}

TEST_F(ProfileFiles, RewriteKeepsTheModeAndABackupOfThePreviousVersion) {
  // 0640 differs from the 0644 that write() uses by default, so a rewrite that created its file
  // with a usual mode would show.
  write(file_, "{Settings}\nPort=1\n", 0640);
  Registry reg = open_on(file_);
  ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "2"), 0);
  const std::string first = slurp(file_);
  ASSERT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "3"), 0);
  EXPECT_EQ(slurp(file_), "{Settings}\nPort = 3\n");
  // There is one backup, and the second write replaces it: it holds the text with Port = 2, no
  // longer the original.
  EXPECT_EQ(slurp(file_ + "~"), first);
  for (const std::string &path : {file_, file_ + "~"}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"zotavserver.ini", "zotavserver.ini~"}));
}

TEST_F(ProfileFiles, FailedRenameLeavesTheFileAndNoTemporaryFile) {
  // A name of 255 characters makes the failure text longer than the error field.
  std::string nested = dir_;
  // Each round adds 11 characters. From the 14 of the scratch name the loop stops at 201, which
  // leaves 53 for the file name after the slash.
  while (nested.size() < 200) {
    nested += "/dddddddddd";
    ASSERT_TRUE(fs::create_directory(nested));
  }
  const std::string file = nested + "/" + std::string(255 - nested.size() - 1, 'f');
  // 255 is the most that set_config keeps. One character more and the handle would be bound to a
  // different, shortened path.
  ASSERT_EQ(file.size(), 255u);
  write(file, "{Settings}\nPort=1\n");
  // The backup name is taken by a directory that is not empty, so renaming onto it fails.
  ASSERT_TRUE(fs::create_directory(file + "~"));
  write(file + "~/keep", "x");

  Registry reg = open_on(file);
  EXPECT_EQ(set_profile_string(reg.get(), 0, "Settings", "Port", "2"), -1);
  std::string error = registry_error(reg.get());
  EXPECT_EQ(error.rfind("Failed to rename " + file, 0), 0u) << error;
  // The message is cut to 511 characters instead of running past the field that holds it.
  EXPECT_EQ(error.size(), 511u);
  EXPECT_EQ(slurp(file), "{Settings}\nPort=1\n");
  size_t count = 0;
  // Anything other than the file and the directory in the backup's place counts as a leftover.
  for (auto &e : fs::directory_iterator(nested))
    count += e.path() != file && e.path() != file + "~";
  EXPECT_EQ(count, 0u) << "a temporary file was left behind";
}

// One process rewrites the file as fast as it can, alternating two values; this one reads the
// key meanwhile. With the file replaced whole by a rename, no read may miss it.
TEST_F(ProfileFiles, ReaderRacingAWriterAlwaysSeesAWholeFile) {
  write(file_, "# settings\n{Settings}\nPort=1111\nTimeout=7200\n{Other}\nA=1\n");
  // The pipe carries no data. Closing its write end is the signal for the writer to stop.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The child must drop its own copy of the write end, or the pipe would stay open after the
    // parent closes and the loop would never end.
    close(stop[1]);
    Registry reg = open_on(file_);
    for (unsigned i = 0;; ++i) {
      pollfd p{stop[0], POLLIN, 0};
      // With a timeout of 0 poll only looks: it returns 0 while the pipe is open and nonzero once
      // the parent has closed its end. _exit leaves without running the test framework's cleanup
      // or TearDown in the child.
      if (poll(&p, 1, 0) != 0) _exit(0);
      // Even rounds write 2222 and odd ones 1111. The file starts with 1111, so the first write
      // already changes the value.
      if (set_profile_string(reg.get(), 0, "Settings", "Port", i % 2 ? "1111" : "2222") != 0)
        _exit(1);
    }
  }
  close(stop[0]);

  Registry reg = open_on(file_);
  int failures = 0, changes = 0, reads = 0;
  std::string last = "1111", bad;
  // The loop asks for at least 2000 reads and 10 observed changes, so that reads and writes really
  // overlap, and the cap of 200000 ends it if the writer makes no progress.
  while ((reads < 2000 || changes < 10) && reads < 200000) {
    char buffer[32];
    int rc =
        get_profile_string(reg.get(), 0, "Settings", "Port", "<default>", buffer, sizeof buffer);
    ++reads;
    std::string value = buffer;
    // The default counts as a bad read too: it would mean that the key was missing from the file
    // at that moment.
    if (rc != 0 || (value != "1111" && value != "2222")) {
      ++failures;
      bad = value + " / " + registry_error(reg.get());
    }
    if (value != last) ++changes;
    last = value;
  }
  close(stop[1]);
  int status = 0;
  // The writer is waited for before the directory is listed, since a write still under way could
  // have a temporary file there.
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  EXPECT_EQ(failures, 0) << "last bad read: " << bad;
  EXPECT_GE(changes, 1) << "the reads never overlapped the writes";
  EXPECT_EQ(entries(), (std::set<std::string>{"zotavserver.ini", "zotavserver.ini~"}));
}

}  // namespace
