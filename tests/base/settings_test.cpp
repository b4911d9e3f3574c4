// tests/base/settings_test.cpp — the readers of "zotavserver.ini" against real files.
//
// Each test writes the settings file into the program's scratch working directory, calls the
// readers and compares values, results and the operator messages on standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_dir.h"
#include "settings.h"
#include "zo_registry.h"

namespace {

// Truncating on open makes every call replace the whole file, so nothing from an earlier case
// survives. The section header is written here, and callers pass just their key lines. The stream
// closes when the function returns, so the text is on disk before a reader opens the file.
void write_settings(const std::string &lines) {
  std::ofstream out(SETTINGS_FILE, std::ios::trunc);
  out << "{Settings}\n" << lines;
}

// Each test works in a folder of its own below the scratch directory, since the test runner
// may run the tests of this program side by side.
class Settings : public testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so this member is constructed before a
  // test body runs and destroyed after it.
  zotest::CaseDir case_dir;
};

// The largest value accepted is 4294967294; 4294967295 is refused however it is spelled, which is
// why "-1" fails while "-2" passes. A minus sign wraps modulo 2^32, so "-4294967295" gives 1, but
// the digits must fit 32 bits first: "-4294967296" is out of range, not 0. Base 0 follows the
// prefixes, so "010" is 8 there and 10 in base 10. Leading blanks are skipped, while trailing ones
// make the text invalid.
TEST(NumberRules, ConvertLikeA32BitStrtoul) {
  struct Case {
    const char *text;
    int base;
    int rc;
    // Counts only when rc is NUMBER_OK; the zeros in the failing rows are fillers.
    uint32_t value;
  } cases[] = {
      {"6", 0, NUMBER_OK, 6},
      {"0x22", 0, NUMBER_OK, 0x22},
      {"0X1f", 0, NUMBER_OK, 0x1f},
      {"010", 0, NUMBER_OK, 8},
      {"010", 10, NUMBER_OK, 10},
      {"0", 0, NUMBER_OK, 0},
      {"+7", 0, NUMBER_OK, 7},
      {" 5", 10, NUMBER_OK, 5},
      {"-2", 0, NUMBER_OK, 4294967294u},
      {"-4294967295", 10, NUMBER_OK, 1},
      {"4294967294", 10, NUMBER_OK, 4294967294u},
      {"0xfffffffe", 0, NUMBER_OK, 0xfffffffe},
      {"-1", 0, NUMBER_OUT_OF_RANGE, 0},
      {"4294967295", 10, NUMBER_OUT_OF_RANGE, 0},
      {"0xffffffff", 0, NUMBER_OUT_OF_RANGE, 0},
      {"4294967296", 10, NUMBER_OUT_OF_RANGE, 0},
      {"-4294967296", 10, NUMBER_OUT_OF_RANGE, 0},
      {"123456789012345678901234567890", 10, NUMBER_OUT_OF_RANGE, 0},
      {"12abc", 0, NUMBER_INVALID, 0},
      {"0x10", 10, NUMBER_INVALID, 0},
      {"08", 0, NUMBER_INVALID, 0},
      {"0x", 0, NUMBER_INVALID, 0},
      {"0xg", 0, NUMBER_INVALID, 0},
      {"abc", 0, NUMBER_INVALID, 0},
      {"-", 0, NUMBER_INVALID, 0},
      {"- 5", 0, NUMBER_INVALID, 0},
      {"5 ", 10, NUMBER_INVALID, 0},
      {"", 0, NUMBER_INVALID, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    // A starting value that no row expects, so a failed conversion that wrote to its output would
    // show.
    uint32_t value = 12345;
    EXPECT_EQ(convert_setting_number(c.text, c.base, &value), c.rc);
    EXPECT_EQ(value, c.rc == NUMBER_OK ? c.value : 12345u);
  }
}

// Out-of-range text is clamped to the nearest 32-bit limit here instead of being refused, and text
// after the number is tolerated. "2147483648" becomes INT32_MAX, and "x3", which has no leading
// number, gives 0.
TEST(NumberRules, SignedResultSaturatesAt32Bits) {
  struct Case {
    const char *text;
    int32_t value;
    // Offset just past the number, with sign and prefix counted: "3 x" stops at 1 and "0x7ffffffe"
    // at 10. Saturation does not shorten the scan, so "-99999999999" still ends at 12. An end of 0
    // is what tells "no number" from a real zero.
    size_t end;
  } cases[] = {
      {"3", 3, 1},
      {"-5", -5, 2},
      {"3 x", 3, 1},
      {"0x7ffffffe", 0x7ffffffe, 10},
      {"2147483647", INT32_MAX, 10},
      {"2147483648", INT32_MAX, 10},
      {"-2147483648", INT32_MIN, 11},
      {"-2147483647", -2147483647, 11},
      {"99999999999", INT32_MAX, 11},
      {"-99999999999", INT32_MIN, 12},
      {"x3", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    NumberScan scan = scan_number(c.text, 0);
    EXPECT_EQ(number_as_signed(scan), c.value);
    EXPECT_EQ(scan.end, c.end);
  }
}

// The range check is made on the 32-bit number, not on the port, so larger values are cut to 16
// bits: 65537 gives 1, 131071 (0x1FFFF) gives 65535, and "-2" wraps to 4294967294, whose low half
// is 65534. Digits are read in base 10, so "0x50" is invalid.
TEST(Ports, ValidPortTakesTheLow16BitsAndExplainsRefusals) {
  struct Case {
    const char *text;
    int rc;
    uint16_t port;
    const char *message;
  } cases[] = {
      {"8831", 0, 8831, ""},
      {"65536", 0, 0, ""},
      {"65537", 0, 1, ""},
      {"131071", 0, 65535, ""},
      {"-2", 0, 65534, ""},
      {"", -1, 0, "Zero length port specified\n"},
      {"9000x", -1, 0, "Invalid port \"9000x\"\n"},
      {"0x50", -1, 0, "Invalid port \"0x50\"\n"},
      {"-1", -1, 0, "Port \"-1\" out of range\n"},
      {"4294967295", -1, 0, "Port \"4294967295\" out of range\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t port = 4242;
    // The capture must start right before the call and be ended by GetCapturedStderr in the same
    // round, because googletest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    int rc = valid_port(c.text, &port);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(rc, c.rc);
    // A refused port leaves the caller's variable as it was, hence the 4242 set before the call.
    EXPECT_EQ(port, c.rc == 0 ? c.port : 4242);
  }
  // A null text is reported exactly like an empty one.
  testing::internal::CaptureStderr();
  uint16_t port = 4242;
  EXPECT_EQ(valid_port(nullptr, &port), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Zero length port specified\n");
}

TEST_F(Settings, PortReaderChoosesItsKeyBySelectorBit0) {
  struct Case {
    const char *file;
    // Only bit 0 matters: set reads Port with default 8831, clear reads HTTPPort with default
    // 8031. So 3 acts like 1, and 2 acts like 0.
    int selector;
    int rc;
    uint16_t port;
    const char *message;
  } cases[] = {
      {"", 1, 0, 8831, ""},
      {"", 0, 0, 8031, ""},
      {"", 2, 0, 8031, ""},
      {"Port = 9000\nHTTPPort = 9100\n", 1, 0, 9000, ""},
      {"Port = 9000\nHTTPPort = 9100\n", 0, 0, 9100, ""},
      {"Port = 9000\nHTTPPort = 9100\n", 3, 0, 9000, ""},
      {"Port = 65540\n", 1, 0, 4, ""},
      {"Port = -1\n", 1, -1, 0, "Port \"-1\" out of range\n"},
      {"HTTPPort = 80a\n", 0, -1, 0, "Invalid port \"80a\"\n"},
      {"Port =\n", 1, 0, 8831, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " selector " + std::to_string(c.selector));
    write_settings(c.file);
    uint16_t port = 4242;
    testing::internal::CaptureStderr();
    int rc = get_port_from_registry(&port, c.selector);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(port, c.rc == 0 ? c.port : 4242);
  }
}

// The reader ORs FLAG_MULTIPROCESS (4) into whatever the file gives: 0x22 becomes 0x26, and "0100"
// is octal 64, so 0x40 becomes 0x44. "-4294967295" wraps to 1 and ends as 5. Without a value the
// result is 6. The key is matched without regard to case, and the blanks around "=" are optional.
TEST_F(Settings, FlagsAlwaysCarryMultiProcess) {
  struct Case {
    const char *file;
    int rc;
    uint32_t flags;
    const char *message;
  } cases[] = {
      {"", 0, 6, ""},
      {"Flags = 0\n", 0, FLAG_MULTIPROCESS, ""},
      {"Flags = 0x22\n", 0, 0x26, ""},
      {"flags=0x151\n", 0, 0x155, ""},
      {"Flags = 0100\n", 0, 0x44, ""},
      {"Flags = -4294967295\n", 0, 0x5, ""},
      {"Flags = \n", 0, 6, ""},
      {"Flags = 12abc\n", -1, 0, "Invalid flags \"12abc\"\n"},
      {"Flags = -1\n", -1, 0, "Flags \"-1\" out of range\n"},
      {"Flags = 0xFFFFFFFF\n", -1, 0, "Flags \"0xFFFFFFFF\" out of range\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    write_settings(c.file);
    uint32_t flags = 0xABCD;  // a failed read must leave the caller's flags alone
    testing::internal::CaptureStderr();
    int rc = get_flags_from_registry(&flags);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(flags, c.rc == 0 ? c.flags : 0xABCDu);
  }
}

// Both readers work in base 10, so "010" is 10 and "0x3" is invalid. Unlike the port and flags
// readers, they store the default even when they return -1, so a caller that ignores the result
// still holds a usable number.
TEST_F(Settings, RetrySettingsFallBackToTheirDefaults) {
  using Reader = int (*)(uint32_t *);
  struct Case {
    // The function under test is part of the row, so one loop serves both readers.
    Reader reader;
    const char *file;
    int rc;
    uint32_t value;
    const char *message;
  } cases[] = {
      {get_retrycount_from_registry, "", 0, 5, ""},
      {get_retrycount_from_registry, "RetryCount = 9\n", 0, 9, ""},
      {get_retrycount_from_registry, "RetryCount = 010\n", 0, 10, ""},
      {get_retrycount_from_registry, "RetryCount = 7x\n", -1, 5, "Invalid retry count \"7x\"\n"},
      {get_retrycount_from_registry, "RetryCount = 0x3\n", -1, 5, "Invalid retry count \"0x3\"\n"},
      {get_retrycount_from_registry, "RetryCount = 4294967295\n", -1, 5,
       "RetryCount \"4294967295\" out of range\n"},
      {get_retrypause_from_registry, "", 0, 3, ""},
      {get_retrypause_from_registry, "RetryPause = 1\n", 0, 1, ""},
      {get_retrypause_from_registry, "RetryPause = p\n", -1, 3, "Invalid retry pause \"p\"\n"},
      {get_retrypause_from_registry, "RetryPause = -1\n", -1, 3,
       "RetryPause \"-1\" out of range\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    write_settings(c.file);
    // 777 must be gone after each row, failing ones included, since the default is written on
    // refusal.
    uint32_t value = 777;
    testing::internal::CaptureStderr();
    int rc = c.reader(&value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(Settings, UlongReaderTakesBasePrefixesSilently) {
  struct Case {
    const char *file;
    uint32_t default_value;
    // Three outcomes: 1 when the file supplied the number, 0 when the default was used, -1 when
    // the text was refused. This lets a caller tell "MaxThreadCount = 0" from a missing key: with
    // default 9 the former returns 1 and stores 0.
    int rc;
    uint32_t value;
  } cases[] = {
      {"MaxThreadCount = 010\n", 0, 1, 8},
      {"MaxThreadCount = 0x10\n", 0, 1, 16},
      {"MaxThreadCount = 0\n", 9, 1, 0},
      {"", 0, 0, 0},
      {"", 25, 0, 25},
      {"MaxThreadCount =\n", 25, 0, 25},
      {"MaxThreadCount = 12q\n", 0, -1, 4242},
      {"MaxThreadCount = -1\n", 0, -1, 4242},
      {"MaxClientConnect = 3\n", 0, 0, 0},  // another key does not answer
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    write_settings(c.file);
    // Stays 4242 in the refused rows: here a bad value stores neither the number nor the default,
    // and no message is printed.
    uint32_t value = 4242;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_ulong_from_registry("MaxThreadCount", &value, c.default_value), c.rc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(value, c.value);
  }
}

// This reader has no error result. It takes as much of the text as forms a number and ignores the
// rest, so "0x840junk" is 0x840 and "junk" is 0. All bits set is an ordinary value here, although
// the flags reader refuses it. "-2048" becomes 4294967296 - 2048 = 0xFFFFF800.
TEST_F(Settings, LoggingIsTheLeadingNumber) {
  struct Case {
    const char *file;
    uint32_t value;
  } cases[] = {
      {"", 0},
      {"Logging = 0x800\n", 0x800},
      {"Logging = 2112\n", 2112},
      {"Logging = 0x840junk\n", 0x840},
      {"Logging = junk\n", 0},
      // Negative values wrap modulo 2^32; an overflow converts to all bits as well.
      {"Logging = -1\n", 0xFFFFFFFF},
      {"Logging = 0xFFFFFFFF\n", 0xFFFFFFFF},
      {"Logging = -2048\n", 0xFFFFF800},
      {"Logging = 99999999999\n", 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    write_settings(c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_logging_from_registry(), c.value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// The size includes the terminating null, so 19 characters fit in 20 bytes and 20 do not; "demo"
// needs 5. A value that does not fit is refused whole, with the buffer left alone, instead of
// being cut. A missing key is a success that stores an empty string. Only the first "=" separates
// key and value, so "/a=b" comes through intact.
TEST_F(Settings, TextReadersRespectTheCallersBuffer) {
  const std::string twenty(20, 'Y');
  const std::string nineteen(19, 'y');
  struct Case {
    std::string file;
    const char *key;
    int size;
    int rc;
    std::string value;  // what the buffer holds afterwards
  } cases[] = {
      {"AllowList = 10.0. 192.168.1.\n", "AllowList", 4096, 0, "10.0. 192.168.1."},
      {"", "AllowList", 4096, 0, ""},
      {"SingleStatement = " + twenty + "\n", "SingleStatement", 20, -1, "untouched"},
      {"SingleStatement = " + nineteen + "\n", "SingleStatement", 20, 0, nineteen},
      {"DSN = demo\n", "DSN", 5, 0, "demo"},
      {"DSN = demo\n", "DSN", 4, -1, "untouched"},
      {"DSN = demo\n", "DSN", 0, -1, "untouched"},
      {"Path = /a=b\n", "Path", 100, 0, "/a=b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file + " size " + std::to_string(c.size));
    write_settings(c.file);
    char buffer[4096] = "untouched";
    EXPECT_EQ(get_string_from_registry(buffer, c.size, c.key), c.rc);
    EXPECT_EQ(std::string(buffer), c.value);
  }
  // A null buffer or a null key is refused before anything is stored.
  EXPECT_EQ(get_string_from_registry(nullptr, 10, "DSN"), -1);
  char buffer[10] = "untouched";
  EXPECT_EQ(get_string_from_registry(buffer, sizeof buffer, nullptr), -1);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(Settings, MissingOutPointersAreRefused) {
  // No value here would be refused for its content, so each -1 below comes from the missing
  // pointer.
  write_settings("Port = 9000\nFlags = 2\nMaxThreadCount = 3\nRetryCount = 4\n");
  EXPECT_EQ(get_port_from_registry(nullptr, 1), -1);
  EXPECT_EQ(get_flags_from_registry(nullptr), -1);
  EXPECT_EQ(get_retrycount_from_registry(nullptr), -1);
  EXPECT_EQ(get_retrypause_from_registry(nullptr), -1);
  EXPECT_EQ(get_ulong_from_registry("MaxThreadCount", nullptr, 0), -1);
  uint32_t value = 5;
  EXPECT_EQ(get_ulong_from_registry(nullptr, &value, 0), -1);
  EXPECT_EQ(value, 5u);
}

TEST_F(Settings, HttpAdminAndTimeout) {
  struct Case {
    const char *file;
    // Counts the terminating null: "admin" fits in 6 but not in 5. A value too long gives -2 and
    // an absent key gives -1, so callers can tell the two apart; neither touches the buffer.
    int max_length;
    int rc;
    const char *value;
  } admin[] = {
      {"", 100, -1, "untouched"},
      {"HTTPAdmin = admin\n", 100, 0, "admin"},
      {"HTTPAdmin = admin\n", 6, 0, "admin"},
      {"HTTPAdmin = admin\n", 5, -2, "untouched"},
      {"HTTPAdmin = disabled\n", 0, -2, "untouched"},
  };
  for (const Case &c : admin) {
    SCOPED_TRACE(c.file);
    write_settings(c.file);
    char buffer[100] = "untouched";
    EXPECT_EQ(get_httpadmin_from_registry(buffer, c.max_length), c.rc);
    EXPECT_STREQ(buffer, c.value);
  }

  struct TimeoutCase {
    const char *file;
    // Also counts the terminating null, but this reader cuts the text instead of refusing it: with
    // 3 bytes "600" is stored as "60" and the result is still 0.
    int length;
    const char *value;
  } timeouts[] = {
      {"", 50, "7200"},
      {"Timeout = 600\n", 50, "600"},
      {"Timeout = 600\n", 3, "60"},
  };
  for (const TimeoutCase &c : timeouts) {
    SCOPED_TRACE(c.file);
    write_settings(c.file);
    char buffer[50] = "";
    EXPECT_EQ(get_timeout_from_registry(buffer, c.length), 0);
    EXPECT_STREQ(buffer, c.value);
  }
  EXPECT_EQ(get_timeout_from_registry(nullptr, 50), -1);
  // One byte holds just the terminator, so the call fails, yet the buffer is still made a valid
  // empty string.
  char one[1] = {'x'};
  EXPECT_EQ(get_timeout_from_registry(one, 1), -1);
  EXPECT_EQ(one[0], '\0');
}

// With no settings file the server starts on its defaults and says nothing about it.
TEST_F(Settings, MissingFileMeansEveryDefault) {
  // This test never calls write_settings, so its folder holds no settings file. One capture spans
  // all the reads, so a message from any of them fails the test.
  testing::internal::CaptureStderr();
  uint16_t port = 0, http_port = 0;
  EXPECT_EQ(get_port_from_registry(&port, 1), 0);
  EXPECT_EQ(get_port_from_registry(&http_port, 0), 0);
  // The limits start at 99 and the lists at "x" because their defaults are 0 and empty; starting
  // from those would hide a reader that stored nothing.
  uint32_t flags = 0, count = 0, pause = 0, threads = 99, clients = 99;
  EXPECT_EQ(get_flags_from_registry(&flags), 0);
  EXPECT_EQ(get_retrycount_from_registry(&count), 0);
  EXPECT_EQ(get_retrypause_from_registry(&pause), 0);
  EXPECT_EQ(get_ulong_from_registry("MaxThreadCount", &threads, 0), 0);
  EXPECT_EQ(get_ulong_from_registry("MaxClientConnect", &clients, 0), 0);
  char timeout[50], allow[4096] = "x", deny[4096] = "x", admin[100];
  EXPECT_EQ(get_timeout_from_registry(timeout, sizeof timeout), 0);
  EXPECT_EQ(get_string_from_registry(allow, sizeof allow, "AllowList"), 0);
  EXPECT_EQ(get_string_from_registry(deny, sizeof deny, "DenyList"), 0);
  // The administrator entry has no default, so its absence is reported even here, though still
  // without a message.
  EXPECT_EQ(get_httpadmin_from_registry(admin, sizeof admin), -1);
  EXPECT_EQ(get_logging_from_registry(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(port, 8831);
  EXPECT_EQ(http_port, 8031);
  EXPECT_EQ(flags, 6u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(pause, 3u);
  EXPECT_EQ(threads, 0u);
  EXPECT_EQ(clients, 0u);
  EXPECT_STREQ(timeout, "7200");
  EXPECT_STREQ(allow, "");
  EXPECT_STREQ(deny, "");
}

// Every wait must lie between 1 and 3600000 ms, both ends included, and is read in base 10.
// Numbers outside, negative or overflowing ones too, are "out of range"; text such as "0x10" or
// "5s" is "invalid". Either way the default is stored along with the -1.
TEST_F(Settings, WaitsAreBoundedMillisecondsThatKeepTheirDefaultsWhenRefused) {
  // The waits the server has always had, by key.
  const struct {
    WaitSetting which;
    const char *key;
    uint32_t default_ms;
  } waits[] = {
      {WAIT_IDLE_WAKEUP, "IdleWakeupMilliseconds", 5000},
      {WAIT_ADMIN_IDLE, "AdminIdleMilliseconds", 30000},
      {WAIT_ADMIN_SLICE, "AdminWaitSliceMilliseconds", 5000},
      {WAIT_ADMIN_RESTART, "AdminRestartMilliseconds", 5000},
      {WAIT_ADMIN_START, "AdminStartMilliseconds", 5000},
      {WAIT_STOP, "StopWaitMilliseconds", 10000},
      {WAIT_HANDSHAKE, "HandshakeMilliseconds", 10000},
      {WAIT_EXIT_PAUSE, "ExitPauseMilliseconds", 5000},
      {WAIT_HANGUP_GRACE, "HangupGraceMilliseconds", 3000},
  };
  // A wait added to the enumeration without a row in this table fails here, before any row is
  // checked.
  ASSERT_EQ(std::size(waits), size_t(WAIT_SETTING_COUNT));
  const struct {
    const char *value;  // nullptr: the key is absent
    int rc;
    bool taken;           // else the default
    const char *message;  // "%s" stands for the key
  } cases[] = {
      {nullptr, 0, false, ""},
      {"", 0, false, ""},
      {"200", 0, true, ""},
      {"1", 0, true, ""},
      {"3600000", 0, true, ""},
      {"0", -1, false, "%s \"0\" out of range\n"},
      {"3600001", -1, false, "%s \"3600001\" out of range\n"},
      {"-5", -1, false, "%s \"-5\" out of range\n"},
      {"99999999999", -1, false, "%s \"99999999999\" out of range\n"},
      {"0x10", -1, false, "Invalid %s \"0x10\"\n"},
      {"5s", -1, false, "Invalid %s \"5s\"\n"},
  };
  for (const auto &w : waits) {
    // WAIT_DEFINITIONS is indexed by the enumerator, so its entries must keep the enumeration's
    // order.
    EXPECT_STREQ(WAIT_DEFINITIONS[w.which]->key, w.key);
    EXPECT_EQ(setting_default_number(*WAIT_DEFINITIONS[w.which]), w.default_ms) << w.key;
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(w.key) + "=" + (c.value ? c.value : "(absent)"));
      // For the absent key another setting is written, so the file exists and the default comes
      // from the missing key, not from a missing file.
      write_settings(c.value ? std::string(w.key) + " = " + c.value + "\n" : "Flags = 6\n");
      uint32_t ms = 777;
      testing::internal::CaptureStderr();
      int rc = get_wait_from_registry(w.which, &ms);
      char message[200];
      snprintf(message, sizeof message, c.message, w.key);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
      EXPECT_EQ(rc, c.rc);
      // strtoul runs only for rows marked as taken, which all have a value, so the null text of
      // the absent row never reaches it.
      EXPECT_EQ(ms, c.taken ? uint32_t(strtoul(c.value, nullptr, 10)) : w.default_ms);
    }
  }
  uint32_t ms = 0;
  // WAIT_SETTING_COUNT is the number of waits, one past the last valid selector, and must be
  // refused as an index.
  EXPECT_EQ(get_wait_from_registry(WAIT_SETTING_COUNT, &ms), -1);
  EXPECT_EQ(get_wait_from_registry(WAIT_STOP, nullptr), -1);
}

TEST_F(Settings, TheProcessWaitsAreReadTogetherAndOnlyValidValuesSet) {
  write_settings(
      "IdleWakeupMilliseconds = 250\nStopWaitMilliseconds = 0\n"
      "HandshakeMilliseconds = 1500\n");
  // Sets a value that is neither the default nor in the file, so the check below can tell a reset
  // to 10000 from a setting left as it was.
  set_wait_ms(WAIT_STOP, 42);
  testing::internal::CaptureStderr();
  read_wait_settings();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "StopWaitMilliseconds \"0\" out of range\n");
  EXPECT_EQ(wait_ms(WAIT_IDLE_WAKEUP), 250u);
  EXPECT_EQ(wait_ms(WAIT_HANDSHAKE), 1500u);
  EXPECT_EQ(wait_ms(WAIT_STOP), 10000u) << "a refused value gives the default, not the last one";
  EXPECT_EQ(wait_ms(WAIT_ADMIN_IDLE), 30000u);
  // Values outside 1 to WAIT_MAXIMUM_MS are ignored, so the 250 read from the file stays; the
  // maximum itself is accepted.
  set_wait_ms(WAIT_IDLE_WAKEUP, 0);
  set_wait_ms(WAIT_IDLE_WAKEUP, WAIT_MAXIMUM_MS + 1);
  EXPECT_EQ(wait_ms(WAIT_IDLE_WAKEUP), 250u);
  set_wait_ms(WAIT_IDLE_WAKEUP, WAIT_MAXIMUM_MS);
  EXPECT_EQ(wait_ms(WAIT_IDLE_WAKEUP), WAIT_MAXIMUM_MS);
  // An unknown selector reads as 0, a value no real wait can have.
  EXPECT_EQ(wait_ms(WAIT_SETTING_COUNT), 0u);
  // Other tests of this program read the defaults.
  std::remove(SETTINGS_FILE);
  // The waits outlive the test. The file has to be removed first, or this call would load 250
  // again.
  read_wait_settings();
  EXPECT_EQ(wait_ms(WAIT_IDLE_WAKEUP), 5000u);
}

// The unit depends on whether the value divides by 1000: 30000 is written as 30 seconds, 1500
// stays in milliseconds. The flag chooses between the spelled-out unit and the short one.
TEST(WaitTexts, WholeSecondsAreWrittenAsSecondsTheRestAsMilliseconds) {
  const struct {
    uint32_t ms;
    bool word;
    const char *text;
  } cases[] = {
      {5000, false, "5s"},       {30000, true, "30 seconds"},
      {200, false, "200ms"},     {1500, true, "1500 milliseconds"},
      {3600000, false, "3600s"}, {1, false, "1ms"},
  };
  for (const auto &c : cases) {
    char text[32] = "junk";
    format_wait(c.ms, c.word, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.ms;
  }
  // Text too long for the buffer is cut and still terminated: three bytes keep "30" of "30
  // seconds".
  char tiny[3] = "xx";
  format_wait(30000, true, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "30");
}

// The idle refresh reads its set of values and keeps them only when no read fell back to a
// default because the file could not be opened.
struct AccessSettings {
  char deny[4096];
  uint32_t flags;
  uint32_t max_clients;
};

// The new values are read into a copy, which replaces the caller's set only once everything has
// succeeded, so a failure halfway cannot leave old and new settings mixed. The last reader passes
// with 0 as well as 1, since a default is a valid limit.
bool refresh(AccessSettings &current) {
  uint64_t before = settings_unreadable_count();
  AccessSettings next = current;
  bool valid = get_string_from_registry(next.deny, sizeof next.deny, "DenyList") == 0 &&
               get_flags_from_registry(&next.flags) == 0 &&
               get_ulong_from_registry("MaxClientConnect", &next.max_clients, 0) >= 0;
  // The readers return success when they fall back to defaults for a file they could not open. The
  // counter is what reveals that case, so it must be sampled before the first read.
  if (!valid || settings_unreadable_count() != before) return false;
  current = next;
  return true;
}

TEST_F(Settings, UnreadableFileIsToldApartFromDefaults) {
  write_settings("DenyList = 10.1.\nFlags = 0x40\nMaxClientConnect = 4\n");
  EXPECT_TRUE(settings_file_readable());
  AccessSettings current{"", 0, 0};
  ASSERT_TRUE(refresh(current));
  EXPECT_STREQ(current.deny, "10.1.");
  EXPECT_EQ(current.flags, 0x44u);
  EXPECT_EQ(current.max_clients, 4u);

  // Keys the file lacks are defaults the file gave: the refresh takes them.
  write_settings("Flags = 0x40\n");
  // A copy is refreshed so that current keeps the "10.1." list for the checks further down.
  AccessSettings relaxed = current;
  ASSERT_TRUE(refresh(relaxed));
  EXPECT_STREQ(relaxed.deny, "");

  // A vanished file is not a file of defaults: every previous value stays.
  std::remove(SETTINGS_FILE);
  EXPECT_FALSE(settings_file_readable());
  uint64_t before = settings_unreadable_count();
  EXPECT_FALSE(refresh(current));
  // Each of the three readers adds one. None of them returns an error, so the && chain runs to its
  // end and the refusal comes from the counter alone.
  EXPECT_EQ(settings_unreadable_count(), before + 3);
  EXPECT_STREQ(current.deny, "10.1.");
  EXPECT_EQ(current.flags, 0x44u);
  EXPECT_EQ(current.max_clients, 4u);

  // A file that exists but cannot be read counts the same (root reads anything).
  write_settings("DenyList = 10.2.\n");
  if (geteuid() != 0) {
    chmod(SETTINGS_FILE, 0);
    EXPECT_FALSE(settings_file_readable());
    EXPECT_FALSE(refresh(current));
    // The file now names "10.2.", so still finding "10.1." shows that nothing was taken from it.
    EXPECT_STREQ(current.deny, "10.1.");
  }
}

TEST(InstallPath, BuiltInUnlessTheEnvironmentPointsElsewhere) {
  const char *saved = getenv("ZOTAV_INSTALL_DIR");
  // Copied because the setenv and unsetenv calls below may invalidate the pointer from getenv;
  // afterwards saved serves only to tell set from unset.
  std::string restore = saved ? saved : "";
  struct Case {
    const char *env;  // nullptr: unset
    // Includes the terminating null: the built-in path has 22 characters, so 23 bytes are enough
    // and 22 are not. A path that does not fit leaves an empty string. An empty variable counts as
    // unset.
    size_t size;
    int rc;
    const char *path;
  } cases[] = {
      {nullptr, 64, 0, "/usr/local/tandrel/tav"},
      {"", 64, 0, "/usr/local/tandrel/tav"},
      {"/work/build/tree", 64, 0, "/work/build/tree"},
      {nullptr, 23, 0, "/usr/local/tandrel/tav"},
      {nullptr, 22, -1, ""},
      {"/work/build/tree", 5, -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " size " + std::to_string(c.size));
    if (c.env) setenv("ZOTAV_INSTALL_DIR", c.env, 1);
    else unsetenv("ZOTAV_INSTALL_DIR");
    char buffer[64];
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(tav_get_install_path(buffer, c.size), c.rc);
    EXPECT_STREQ(buffer, c.path);
    // At the full size of 64, buffer[c.size] would lie outside the array, so the overrun check is
    // limited to smaller sizes.
    if (c.size < sizeof buffer) {
      EXPECT_EQ(buffer[c.size], 'z');  // nothing written past the given size
    }
  }
  // The environment belongs to the whole process, so the previous state, including "not set", is
  // put back for later tests.
  if (saved) setenv("ZOTAV_INSTALL_DIR", restore.c_str(), 1);
  else unsetenv("ZOTAV_INSTALL_DIR");
}

// One process rewrites the file as the administration pages do while this one reads: every
// read sees the old or the new value, never a default of a missing or half-written file.
TEST_F(Settings, ReadsDuringRewritesSeeWholeFiles) {
  write_settings("Port = 9000\nFlags = 0x22\nMaxThreadCount = 7\nDenyList = 10.9.\n");
  constexpr int WRITES = 1500;
  // The child is the writer and alternates Port between 9001 and 9000, while the parent reads
  // until the child ends.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int failures = 0;
    for (int i = 0; i < WRITES; i++) {
      RegistryHandle *reg = open_registry();
      // The child leaves through _exit so that it neither returns into googletest and runs further
      // tests nor flushes output buffers copied from the parent. Status 100 is kept for a failed
      // open.
      if (!reg) _exit(100);
      set_config(reg, SETTINGS_FILE);
      if (set_profile_string(reg, SETTINGS_SECTION_KIND, SETTINGS_SECTION, "Port",
                             i % 2 ? "9000" : "9001") != 0)
        failures++;
      close_registry(reg);
    }
    // Capped because an exit status keeps only 8 bits: 256 failures would otherwise look like 0.
    // The cap of 99 also stays clear of the 100 used above.
    _exit(failures > 99 ? 99 : failures);
  }

  uint64_t unreadable_before = settings_unreadable_count();
  int reads = 0, bad_ports = 0, bad_flags = 0, bad_limits = 0, bad_lists = 0;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running. The call that finds it
  // finished collects its status and ends the loop.
  while (waitpid(writer, &status, WNOHANG) == 0) {
    uint16_t port = 0;
    uint32_t flags = 0, threads = 0;
    char deny[100] = "";
    // Both alternating ports are right, but the default 8831 is not. The other settings are
    // likewise chosen to differ from their defaults: flags 0x22 read as 0x26 instead of 6, and the
    // thread limit must return 1, since 0 would mean the default was used.
    if (get_port_from_registry(&port, 1) != 0 || (port != 9000 && port != 9001)) bad_ports++;
    if (get_flags_from_registry(&flags) != 0 || flags != 0x26) bad_flags++;
    if (get_ulong_from_registry("MaxThreadCount", &threads, 0) != 1 || threads != 7) bad_limits++;
    if (get_string_from_registry(deny, sizeof deny, "DenyList") != 0 || strcmp(deny, "10.9.") != 0)
      bad_lists++;
    reads++;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes";
  // Without at least one completed round the zero counts below would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad_ports, 0);
  EXPECT_EQ(bad_flags, 0);
  EXPECT_EQ(bad_limits, 0);
  EXPECT_EQ(bad_lists, 0);
  // Catches a moment in which the file could not be opened, even if the values read looked right.
  EXPECT_EQ(settings_unreadable_count(), unreadable_before);
}

}  // namespace
