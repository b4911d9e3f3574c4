// tests/base/account_test.cpp — the account check against the real account database.
//
// Needs root (to read the shadow entries) and the accounts that scripts/test-env.sh creates
// ("zotavtest" with a known password, "zotavlocked" locked). The check changes nobody's
// identity, so it runs in the test's own process.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "account.h"

namespace {

constexpr char USER[] = "zotavtest";
constexpr char PASSWORD[] = "Zt-test-pass1";
constexpr char LOCKED_USER[] = "zotavlocked";

class Account : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !getpwnam(USER) || !getpwnam(LOCKED_USER))
      GTEST_SKIP() << "needs root and the test accounts of scripts/test-env.sh";
  }
};

TEST_F(Account, EveryOutcomeSaysWhyAndCostsOnePasswordHash) {
  // Timing must not tell an unknown or locked account from a wrong password: each check hashes
  // the password exactly once, against a stand-in hash when there is no usable one.
  static const std::string longest_name(LOGON_TEXT_MAX, 'n');
  static const std::string too_long_name(LOGON_TEXT_MAX + 1, 'n');
  static const std::string too_long_password(LOGON_TEXT_MAX + 1, 'p');
  struct Case {
    const char *name;
    const char *password;
    AccountCheck outcome;
  } cases[] = {
      {USER, PASSWORD, ACCOUNT_ADMITTED},
      {USER, "wrong", ACCOUNT_MISMATCH},
      {USER, "Zt-test-pass", ACCOUNT_MISMATCH},  // a prefix of the password
      {USER, "Zt-test-pass1x", ACCOUNT_MISMATCH},
      {LOCKED_USER, PASSWORD, ACCOUNT_MISMATCH},
      {"bin", "anything", ACCOUNT_MISMATCH},  // a "*" hash: no password matches it
      {"daemon", "*", ACCOUNT_MISMATCH},      // nor the marker itself
      {"zotav-no-such-account", "x", ACCOUNT_UNKNOWN},
      {longest_name.c_str(), "x", ACCOUNT_UNKNOWN},  // the longest name is still looked up
      {too_long_name.c_str(), "x", ACCOUNT_MISSING},
      {USER, too_long_password.c_str(), ACCOUNT_MISSING},
      {"", "x", ACCOUNT_MISSING},
      {USER, "", ACCOUNT_MISSING},
      {nullptr, PASSWORD, ACCOUNT_MISSING},
      {USER, nullptr, ACCOUNT_MISSING},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)").substr(0, 20) + "/" +
                 std::string(c.password ? c.password : "(null)").substr(0, 20));
    const struct passwd *account = getpwnam("root");  // a refusal must clear what was there
    uint64_t before = logon_hash_work();
    EXPECT_EQ(is_authenticated(c.name, c.password, &account), c.outcome);
    EXPECT_EQ(logon_hash_work() - before, 1u);
    if (c.outcome == ACCOUNT_ADMITTED) {
      ASSERT_NE(account, nullptr);
      EXPECT_STREQ(account->pw_name, USER);
      EXPECT_EQ(account->pw_uid, getpwnam(USER)->pw_uid);
    } else {
      EXPECT_EQ(account, nullptr);
    }
  }
  // The account check alone changes nobody.
  EXPECT_EQ(getuid(), 0u);
  EXPECT_EQ(geteuid(), 0u);
}

}  // namespace
