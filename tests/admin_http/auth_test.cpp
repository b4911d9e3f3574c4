// tests/admin_http/auth_test.cpp — who may use the pages that change the server: the HTTPAdmin
// setting, Basic credentials against the real system account of the test set-up, and the
// base64 decoding of the credentials.
#include <gtest/gtest.h>

#include "http_fixture.h"

using httptest::basic;
using httptest::get;
using httptest::HttpChild;
using httptest::Response;
using httptest::TEST_PASSWORD;
using httptest::TEST_USER;

namespace {

// Without valid credentials this page answers 401. When it is served, its body names
// config_change_s.cgi, which the tests take as proof that the form itself came back.
constexpr const char *PROTECTED = "/admin/config_change_f.html";

// The room expected is three bytes for each started group of four valid characters, plus one for
// the terminator. YWJjZ has five, so 2 * 3 + 1 = 7, yet only 3 bytes come out: a lone last
// character holds too few bits for a byte. Padding, a space or any other foreign character ends
// the input.
TEST(Base64, DecodesUpToTheFirstCharacterOutsideTheAlphabet) {
  struct Case {
    const char *text;
    const char *bytes;
    size_t length, room;
  } cases[] = {
      {"dXNlcjpwYXNz", "user:pass", 9, 10},
      {"YQ==", "a", 1, 4},
      {"YQ", "a", 1, 4},
      {"YWI=", "ab", 2, 4},
      {"YWI", "ab", 2, 4},
      {"YWJj", "abc", 3, 4},
      {"YWJjZ", "abc", 3, 7},
      {"YWJj ZGVm", "abc", 3, 4},
      {"", "", 0, 1},
      {"!!!!", "", 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64decode_len(c.text), c.room);
    // Filling with X makes the last check meaningful: a zero at c.length can only be there because
    // the decoder wrote it.
    std::string out(base64decode_len(c.text), 'X');
    EXPECT_EQ(base64decode(out.data(), c.text), c.length);
    EXPECT_EQ(std::string(out.data(), c.length), c.bytes);
    EXPECT_EQ(out[c.length], '\0');
  }
}

// An empty password, an empty name and an unknown name must all give the same -1 as a wrong
// password. The zotavlocked account is refused even with the password that works for TEST_USER.
TEST(ValidateUser, ChecksTheSystemAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "reading the shadow passwords needs root";
  struct Case {
    const char *user, *password;
    int rc;
  } cases[] = {{TEST_USER, TEST_PASSWORD, 0},
               {TEST_USER, "wrong", -1},
               {TEST_USER, "", -1},
               {"", TEST_PASSWORD, -1},
               {"zotav-no-such-user", "x", -1},
               {"zotavlocked", TEST_PASSWORD, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(validate_user(c.user, c.password), c.rc);
  }
}

TEST(Authorised, AnswersEveryKindOfCredentials) {
  if (geteuid() != 0) GTEST_SKIP() << "reading the shadow passwords needs root";
  const std::string refusal = AUTH_REFUSAL_TEXT;
  // Pins the length of the refusal text, so that an edit to the constant is noticed here and not
  // just compared with itself below.
  ASSERT_EQ(refusal.size(), 234u);
  // The body tells two kinds of 401 apart: a missing or empty header gets an empty body, while
  // credentials that were sent and refused get the refusal text. The rows also fix that a name in
  // capitals is accepted and that the scheme word is not compared.
  struct Case {
    const char *what;
    std::map<std::string, std::string> settings;
    std::string header;
    int status;
    std::string body;  // for 401: the whole body
  } cases[] = {
      {"disabled in other case", {{"HTTPAdmin", "Disabled"}}, "", 200, ""},
      {"no administrator, no header", {}, "", 401, ""},
      {"no administrator, right account", {}, basic(TEST_USER, TEST_PASSWORD), 401, refusal},
      {"empty administrator", {{"HTTPAdmin", ""}}, basic(TEST_USER, TEST_PASSWORD), 401, refusal},
      {"no header", {{"HTTPAdmin", TEST_USER}}, "", 401, ""},
      {"empty header", {{"HTTPAdmin", TEST_USER}}, "Authorization:\r\n", 401, ""},
      {"scheme only", {{"HTTPAdmin", TEST_USER}}, "Authorization: Basic   \r\n", 401, refusal},
      {"no colon",
       {{"HTTPAdmin", TEST_USER}},
       "Authorization: Basic " + httptest::base64(TEST_USER) + "\r\n",
       401,
       refusal},
      {"wrong password", {{"HTTPAdmin", TEST_USER}}, basic(TEST_USER, "wrong"), 401, refusal},
      {"empty password", {{"HTTPAdmin", TEST_USER}}, basic(TEST_USER, ""), 401, refusal},
      {"password with a colon",
       {{"HTTPAdmin", TEST_USER}},
       basic(TEST_USER, std::string(TEST_PASSWORD) + ":"),
       401,
       refusal},  // split at the first
      {"another account",
       {{"HTTPAdmin", TEST_USER}},
       basic("zotavlocked", TEST_PASSWORD),
       401,
       refusal},
      {"the administrator", {{"HTTPAdmin", TEST_USER}}, basic(TEST_USER, TEST_PASSWORD), 200, ""},
      {"the administrator in capitals",
       {{"HTTPAdmin", TEST_USER}},
       basic("ZOTAVTEST", TEST_PASSWORD),
       200,
       ""},
      {"another scheme word",
       {{"HTTPAdmin", TEST_USER}},
       "Authorization: Other " + httptest::base64(std::string(TEST_USER) + ":" + TEST_PASSWORD) +
           "\r\n",
       200,
       ""},
      // The password checked is that of the HTTPAdmin account as written, not of the name as
      // typed: no account "ZotavTest" exists, so its password cannot be right.
      {"administrator named in other case",
       {{"HTTPAdmin", "ZotavTest"}},
       basic(TEST_USER, TEST_PASSWORD),
       401,
       refusal},
  };
  // Each row starts its own server, because the rows differ in settings. A server that fails to
  // start ends the whole test, as there would be nothing to ask.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HttpChild child(c.settings);
    ASSERT_TRUE(child.start());
    Response r = get(child.port(), PROTECTED, c.header);
    EXPECT_EQ(r.status, c.status);
    // For a 200 row the body column stays unused; the page is recognised by its form target
    // instead of being compared in full.
    if (c.status == 401) {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.header("content-type"), "text/html");
    } else {
      EXPECT_NE(r.body.find("config_change_s.cgi"), std::string::npos);
    }
  }
}

}  // namespace
