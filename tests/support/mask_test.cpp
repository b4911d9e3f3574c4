// tests/support/mask_test.cpp — the one masking of secrets in logs, traces and answers.
//
// Each form is one a driver or a database accepts as carrying a password; the mask must cover
// the whole secret under every reading of the text, and leave everything else as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zo_mask.h"

namespace {

// In "key=value" text the value goes together with its braces or quotes, and even an empty one
// becomes four stars. A closed brace protects semicolons, while an open one runs to the end. A key
// inside another value counts too: "DRIVER={SQLite;PWD=x}" is masked from x on. XPWD and PWDX are
// different keys and stay.
TEST(MaskSecrets, HidesEveryFormOfPassword) {
  // In SQL the quoted literal is taken whole, with doubled quotes, backslash escapes and dollar
  // quoting, so "valid until 'x'" after it survives. After "PASSWORD =" the mask can run on:
  // MUST_CHANGE goes with the secret. The word alone isn't enough: in "as password , 'opensesame'"
  // a comma follows it, and nothing is hidden.
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      // Connection strings.
      {"DSN=demo;UID=ann;PWD=secret", "DSN=demo;UID=ann;PWD=****"},
      {"pwd=secret;DSN=demo", "pwd=****;DSN=demo"},
      {"DSN=demo;Password=secret;", "DSN=demo;Password=****;"},
      {"PASSWORD={a;b}}c};DSN=demo", "PASSWORD=****;DSN=demo"},
      {"DSN=sales;PWD={x;Database=/tmp/other.db}", "DSN=sales;PWD=****"},
      {"DSN=sales;PWD={x;LoadExt=/tmp/evil.so};UID=ann", "DSN=sales;PWD=****;UID=ann"},
      {"PWD={x}y;z;UID=ann", "PWD=****;z;UID=ann"},
      {" PWD = secret ;UID=ann", " PWD = ****;UID=ann"},
      {"PWD={open;DSN=demo", "PWD=****"},
      {"PWD=", "PWD=****"},
      {"PWD='a;b';UID=ann", "PWD=****;UID=ann"},
      {"sslpassword=k3y;host=h", "sslpassword=****;host=h"},
      {"DRIVER={SQLite;PWD=x};DATABASE=d.db", "DRIVER={SQLite;PWD=****;DATABASE=d.db"},
      {"UID=PWD=x;XPWD=1;PWDX=2", "UID=PWD=****;XPWD=1;PWDX=2"},
      {"FLAG;PWD=z;", "FLAG;PWD=****;"},
      {"jdbc:postgresql://h/db?user=u&password=pw", "jdbc:postgresql://h/db?user=u&password=****"},
      {"DSN=demo", "DSN=demo"},
      {"", ""},
      // SQL password clauses.
      {"ALTER ROLE r PASSWORD 'secret'", "ALTER ROLE r PASSWORD ****"},
      {"alter role r with encrypted password 'se''cret' valid until 'x'",
       "alter role r with encrypted password **** valid until 'x'"},
      {"ALTER USER u PASSWORD E'se\\'cret' LOGIN", "ALTER USER u PASSWORD **** LOGIN"},
      {"CREATE ROLE r LOGIN PASSWORD $pw$se'cret$pw$;", "CREATE ROLE r LOGIN PASSWORD ****;"},
      {"CREATE USER u WITH PASSWORD 'secret'", "CREATE USER u WITH PASSWORD ****"},
      {"CREATE USER u IDENTIFIED BY secret", "CREATE USER u IDENTIFIED BY ****"},
      {"create user u identified by \"se cret\" default tablespace t",
       "create user u identified by **** default tablespace t"},
      {"ALTER USER u IDENTIFIED BY new1 REPLACE old1",
       "ALTER USER u IDENTIFIED BY **** REPLACE ****"},
      {"CREATE USER u IDENTIFIED WITH mysql_native_password BY 'secret'",
       "CREATE USER u IDENTIFIED WITH mysql_native_password BY ****"},
      {"CREATE USER u IDENTIFIED BY PASSWORD '*AB12'", "CREATE USER u IDENTIFIED BY PASSWORD ****"},
      {"CREATE USER u IDENTIFIED EXTERNALLY", "CREATE USER u IDENTIFIED EXTERNALLY"},
      {"SET PASSWORD FOR 'u'@'h' = 'secret'", "SET PASSWORD FOR 'u'@'h' = ****"},
      {"SET PASSWORD = PASSWORD('secret')", "SET PASSWORD = ****"},
      {"CREATE LOGIN l WITH PASSWORD = 'secret' MUST_CHANGE",
       "CREATE LOGIN l WITH PASSWORD = ****"},
      {"OPTIONS (user 'u', password 'secret')", "OPTIONS (user 'u', password ****)"},
      {"ALTER ROLE r PASSWORD 'unclosed", "ALTER ROLE r PASSWORD ****"},
      {"select 'x' as password , 'opensesame' as y", "select 'x' as password , 'opensesame' as y"},
      {"select passwords from t", "select passwords from t"},
      {"valid logonuser and logonpassword must be specified",
       "valid logonuser and logonpassword must be specified"},
      {"select 1 where 'PASSWORD={sesame}' <> ''", "select 1 where 'PASSWORD=****"},
      // A line end closing a logged line stays.
      {"call(DSN=demo;PWD=secret)\n", "call(DSN=demo;PWD=****\n"},
      {"PWD=****", "PWD=****"},
  };
  for (const Case &c : cases) {
    // Names the failing row by its input, as all rows run through the same two checks.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(zo::mask_secrets(c.in), c.out);
    // Masking what is already masked changes nothing.
    EXPECT_EQ(zo::mask_secrets(zo::mask_secrets(c.in)), c.out);
  }
}

// The answer to a client keeps the passwords it sent itself, in whatever form the driver
// writes them back, and masks every other one.
TEST(MaskSecrets, KeepsOnlyTheValuesTheReaderSupplied) {
  // What counts is the value as it reads in the answer. Supplied "{a;b}" doesn't cover an unbraced
  // "a;b", which reads as "a" and is masked, leaving ";b". Braces around "ab" make no difference,
  // and "a%2db" matches "a-b" because %2d stands for the hyphen, while "a%2dc" doesn't. An empty
  // password is masked even though the reader sent an empty one.
  struct Case {
    const char *request;
    const char *completed;
    const char *out;
  } cases[] = {
      {"DSN=pg;UID=ann;PWD=mine", "DSN=pg;UID=ann;PWD=mine;SERVER=h",
       "DSN=pg;UID=ann;PWD=mine;SERVER=h"},
      {"DSN=pg", "DSN=pg;UID=zotav;PWD=stored;PORT=5432", "DSN=pg;UID=zotav;PWD=****;PORT=5432"},
      {"DSN=pg;PWD=mine", "DSN=pg;PWD=mine;PASSWORD=stored", "DSN=pg;PWD=mine;PASSWORD=****"},
      {"DSN=pg;PWD={a;b}", "DSN=pg;PWD=a;b", "DSN=pg;PWD=****;b"},
      {"DSN=pg;PWD={a;b}", "DSN=pg;PWD={a;b};X=1", "DSN=pg;PWD={a;b};X=1"},
      {"DSN=pg;PWD=ab", "DSN=pg;PWD={ab}", "DSN=pg;PWD={ab}"},
      {"DSN=pg;PWD=a-b;", "DSN=pg;PWD=a%2db;X=1", "DSN=pg;PWD=a%2db;X=1"},
      {"DSN=pg;PWD=a-b;", "DSN=pg;PWD=a%2dc;X=1", "DSN=pg;PWD=****;X=1"},
      {"DSN=pg;PWD=", "DSN=pg;PWD=", "DSN=pg;PWD=****"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.completed);
    // The list comes from the request alone. A stored password the driver adds is not in it, so
    // "PASSWORD=stored" is hidden even beside a "PWD=mine" that stays.
    std::vector<std::string> supplied = zo::secret_values(c.request);
    EXPECT_EQ(zo::mask_secrets(c.completed, supplied), c.out);
  }
}

// Mixes both kinds of secret in one text to check the order and the limits of the spans, which
// masking alone wouldn't show.
TEST(MaskSecrets, FindsEachSecretOnce) {
  const std::string text = "UID=a;PWD=x;PASSWORD={y;z};ALTER ROLE r PASSWORD 'w'";
  std::vector<zo::SecretSpan> spans = zo::find_secrets(text);
  // Fatal, because the lines below index three elements.
  ASSERT_EQ(spans.size(), 3u);
  // The end is one past the last character: "x" stands at offset 10, so its span is 10 to 11.
  EXPECT_EQ(text.substr(spans[0].begin, spans[0].end - spans[0].begin), "x");
  // The braces belong to the span and the semicolon inside doesn't end it. The quotes of the next
  // one are included in the same way.
  EXPECT_EQ(text.substr(spans[1].begin, spans[1].end - spans[1].begin), "{y;z}");
  EXPECT_EQ(text.substr(spans[2].begin, spans[2].end - spans[2].begin), "'w'");
  // The flag tells a value after an equals sign from one in a SQL clause, where the literal
  // follows the keyword directly.
  EXPECT_TRUE(spans[0].assigned && spans[1].assigned && !spans[2].assigned);
}

}  // namespace
