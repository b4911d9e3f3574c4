// tests/support/connstr_test.cpp — splitting, editing and writing back connection strings.
//
// Every case goes through a real pool. Written strings are split again to show that a value
// holding ";", "=" or braces comes back as the same one value and never as an attribute.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zo_diag.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Ties the pool's handle to a scope, so it is released even when a fatal assertion ends the test
// early.
struct Pool {
  ZoMemHandle *handle = zo_mem_alloc_handle(nullptr);
  ~Pool() { zo_mem_release_handle(handle); }
};

// Copies the pairs in list order, so comparing the result checks order as well as content. A
// missing value is copied as an empty string, so the two look alike here.
Pairs pairs_of(const ZoConnString &record) {
  Pairs out;
  for (ZoListItem *item = ListFirst(record.pairs); item; item = ListNext(item)) {
    auto *pair = static_cast<ZoConnPair *>(ListData(item));
    out.emplace_back(pair->name, pair->value ? pair->value : "");
  }
  // Each copy also checks that the stored count agrees with the list. It cannot be a fatal
  // assertion, since those only work in functions that return void.
  EXPECT_EQ(size_t(record.count), out.size());
  return out;
}

class ConnStr : public ::testing::Test {
 protected:
  void SetUp() override { init_con_str(&record); }
  // Parses into the fixture's record. A test may call it repeatedly, because each parse replaces
  // the pairs of the one before.
  Pairs parse(const std::string &text, int32_t flags = 0) {
    EXPECT_EQ(
        parse_connection_string(&record, pool.handle, text.c_str(), ZO_CONSTR_TERMINATED, flags),
        0);
    return pairs_of(record);
  }
  // Writes into a buffer with one canary byte after its capacity.
  std::string write_with(char *(*writer)(const ZoConnString *, char *, int32_t), int32_t capacity) {
    // The extra byte catches a writer that puts its final NUL just past the capacity.
    std::vector<char> buffer(size_t(capacity) + 1, '#');
    EXPECT_EQ(writer(&record, buffer.data(), capacity), buffer.data());
    EXPECT_EQ(buffer[size_t(capacity)], '#');
    // The string is read up to its NUL, so the writer must have terminated it within the buffer.
    // Capacities below 1 are therefore tested without this helper.
    return buffer.data();
  }
  std::string generate(int32_t capacity = 4096) {
    return write_with(generate_connection_string, capacity);
  }
  std::string generate_ex(int32_t capacity = 4096) {
    return write_with(generate_connection_string_ex, capacity);
  }
  // Declared before the record, so it is destroyed after the record whose pairs were taken from
  // it.
  Pool pool;
  ZoConnString record{};
};

// A value that starts with a brace runs to the closing one, with "}}" standing for a single "}",
// and an unclosed one takes the rest of the text. Braces later in a value are ordinary characters.
// A repeated name keeps its first place and takes the last value. Pieces without "=", with an
// empty name or with a brace in the name are dropped. DSN=DEFAULT is added when DSN, DRIVER and
// FILEDSN are all absent, unless the flag forbids it.
TEST_F(ConnStr, SplitsIntoPairs) {
  struct Case {
    const char *text;
    int32_t flags;
    Pairs pairs;
  } cases[] = {
      {"DRIVER={My Driver};UID=a;PWD={x;y}",
       0,
       {{"DRIVER", "My Driver"}, {"UID", "a"}, {"PWD", "x;y"}}},
      {"DRIVER={My Driver};UID=a;PWD={x;y};DATABASE=d",
       0,
       {{"DRIVER", "My Driver"}, {"UID", "a"}, {"PWD", "x;y"}, {"DATABASE", "d"}}},
      {"DSN=x", 0, {{"DSN", "x"}}},
      {"DSN=x;", 0, {{"DSN", "x"}}},
      {"DRIVER={abc", 0, {{"DRIVER", "abc"}}},
      {"DSN=s;PWD={a}}b;c}", 0, {{"DSN", "s"}, {"PWD", "a}b;c"}}},
      {"DSN=s;PWD={}", 0, {{"DSN", "s"}, {"PWD", ""}}},
      {"DSN=s;PWD=a=b=c", 0, {{"DSN", "s"}, {"PWD", "a=b=c"}}},
      {"DSN=s;PWD={x} ;UID=u", 0, {{"DSN", "s"}, {"PWD", "x"}, {"UID", "u"}}},
      {"DSN=s;OPT=a{b}", 0, {{"DSN", "s"}, {"OPT", "a{b}"}}},
      {"dsn=a;uid=b;UID=c;Uid=d", 0, {{"DSN", "a"}, {"UID", "d"}}},
      {"DSN=x;;UID=y", 0, {{"DSN", "x"}, {"UID", "y"}}},
      {"DSN=x;junk", 0, {{"DSN", "x"}}},
      {"DSN=x;junk;UID=y", 0, {{"DSN", "x"}, {"UID", "y"}}},
      {"DSN=x;{N}=1;UID=y", 0, {{"DSN", "x"}, {"UID", "y"}}},
      {"DSN=x;=v;UID=y", 0, {{"DSN", "x"}, {"UID", "y"}}},
      {"UID=a;PWD=b", 0, {{"UID", "a"}, {"PWD", "b"}, {"DSN", "DEFAULT"}}},
      {"UID=a;PWD=b", ZO_CONSTR_NO_DEFAULT_DSN, {{"UID", "a"}, {"PWD", "b"}}},
      {"filedsn=/x.dsn;uid=u", 0, {{"FILEDSN", "/x.dsn"}, {"UID", "u"}}},
      {"", 0, {{"DSN", "DEFAULT"}}},
      {";", 0, {{"DSN", "DEFAULT"}}},
      {"", ZO_CONSTR_NO_DEFAULT_DSN, {}},
      {";", ZO_CONSTR_NO_DEFAULT_DSN, {}},
      {"novalue", ZO_CONSTR_NO_DEFAULT_DSN, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text, c.flags), c.pairs);
  }
}

// Length 4 ends after "DSN=" and gives an empty value, while 3 ends before the "=", so the piece
// is dropped and the default is added. Length 0 means an empty text. The negative lengths tried
// here are errors, so none of them may serve as ZO_CONSTR_TERMINATED.
TEST_F(ConnStr, LengthsBoundTheText) {
  const char text[] = "DSN=abc;UID=zz";
  struct Case {
    int32_t length;
    int rc;
    Pairs pairs;
  } cases[] = {
      {7, 0, {{"DSN", "abc"}}},
      {4, 0, {{"DSN", ""}}},
      {3, 0, {{"DSN", "DEFAULT"}}},
      {0, 0, {{"DSN", "DEFAULT"}}},
      {int32_t(sizeof text - 1), 0, {{"DSN", "abc"}, {"UID", "zz"}}},
      {int32_t(sizeof text), 0, {{"DSN", "abc"}, {"UID", "zz"}}},  // stops at the NUL
      {-1, -1, {}},
      {-2, -1, {}},
      {INT32_MIN, -1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(parse_connection_string(&record, pool.handle, text, c.length, 0), c.rc);
    // The failing rows expect no pairs, although the row before them filled the same record: a
    // refused call still empties it.
    EXPECT_EQ(pairs_of(record), c.pairs);
  }
  // A text that is not terminated within its length is not read beyond it.
  std::vector<char> unterminated(8, 'A');
  memcpy(unterminated.data(), "DSN=", 4);
  EXPECT_EQ(parse_connection_string(&record, pool.handle, unterminated.data(),
                                    int32_t(unterminated.size()), 0),
            0);
  EXPECT_EQ(pairs_of(record), (Pairs{{"DSN", "AAAA"}}));
}

TEST_F(ConnStr, LooksUpWithoutRegardToCase) {
  parse("DSN=d;UID=u;EMPTY=");
  struct Case {
    const char *name;
    const char *value;
  } cases[] = {{"uid", "u"},     {"UID", "u"},  {"Dsn", "d"},      {"empty", ""},
               {"PWD", nullptr}, {"", nullptr}, {nullptr, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    const char *value = get_attribute_value(&record, c.name);
    // An absent name gives a null pointer and an empty value gives "", so callers can tell the two
    // apart.
    if (!c.value) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
    }
  }
  EXPECT_EQ(append_pair(&record, "pwd", nullptr, pool.handle), 1);
  EXPECT_EQ(append_pair(&record, nullptr, "v", pool.handle), 1);
  // Written out, "X=1;DRIVER" as a name would come back as two attributes. Names holding "=", ";"
  // or braces are therefore refused when adding and also when renaming.
  for (const char *name : {"", "X=1;DRIVER", "A;B", "{N}", "N}"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(append_pair(&record, name, "v", pool.handle), 1);
    // The two renaming calls give no result to check, so the comparison after the loop shows that
    // UID kept its name.
    change_connection_string(&record, "UID", name, pool.handle);
    replace_connection_string(&record, "UID", name, pool.handle);
  }
  EXPECT_EQ(pairs_of(record), (Pairs{{"DSN", "d"}, {"UID", "u"}, {"EMPTY", ""}}));
  // A new name is stored in upper case at the end. A known one, matched without regard to case,
  // keeps its place and only its value changes.
  EXPECT_EQ(append_pair(&record, "pwd", "p", pool.handle), 0);
  EXPECT_EQ(append_pair(&record, "Uid", "v", pool.handle), 0);
  EXPECT_EQ(pairs_of(record), (Pairs{{"DSN", "d"}, {"UID", "v"}, {"EMPTY", ""}, {"PWD", "p"}}));
}

TEST_F(ConnStr, WritesBackWhatSplitsTheSame) {
  const char *values[] = {
      "plain",  "p;DRIVER=/tmp/x.so",
      "{",      "}",
      "}}",     "{abc}",
      "a=b",    " lead",
      "trail ", "\tx",
      "",       "x;y}",
      "}{;=",
  };
  for (const char *value : values) {
    SCOPED_TRACE(value);
    // Starts from an empty record, since appending would otherwise only replace the pairs of the
    // previous value.
    init_con_str(&record);
    ASSERT_EQ(append_pair(&record, "DSN", "src", pool.handle), 0);
    // The value sits between two other pairs, so one that leaks out of its braces would disturb
    // UID or add a pair.
    ASSERT_EQ(append_pair(&record, "PWD", value, pool.handle), 0);
    ASSERT_EQ(append_pair(&record, "UID", "u", pool.handle), 0);
    for (bool ex : {false, true}) {
      std::string text = ex ? generate_ex() : generate();
      SCOPED_TRACE(text);
      ZoConnString back;
      init_con_str(&back);
      ASSERT_EQ(parse_connection_string(&back, pool.handle, text.c_str(), ZO_CONSTR_TERMINATED,
                                        ZO_CONSTR_NO_DEFAULT_DSN),
                0);
      EXPECT_EQ(pairs_of(back), (Pairs{{"DSN", "src"}, {"PWD", value}, {"UID", "u"}}));
    }
  }
  init_con_str(&record);
  append_pair(&record, "DSN", "a", pool.handle);
  append_pair(&record, "PWD", "x;y", pool.handle);
  append_pair(&record, "OPT", "}", pool.handle);
  // The value "}" is written as an opening brace, the doubled "}}" and a closing brace. The plain
  // value of DSN gets none.
  EXPECT_EQ(generate_ex(), "DSN=a;PWD={x;y};OPT={}}};");
}

// The plain writer leaves out DRIVER and DESCRIPTION beside a DSN, and puts DRIVER, KROTARGETHOST
// and REMOTESTRINGX in braces even when the value does not need them. The other writer keeps these
// pairs, adds braces only where needed, and leaves out ODBCDM.
TEST_F(ConnStr, GeneratedStringsFollowTheirRules) {
  struct Case {
    const char *text;
    const char *written;
    const char *written_ex;
  } cases[] = {
      {"DSN=a;DRIVER={My Driver};UID=u", "DSN=a;UID=u;", "DSN=a;DRIVER=My Driver;UID=u;"},
      {"DRIVER={My Driver};UID=u", "DRIVER={My Driver};UID=u;", "DRIVER=My Driver;UID=u;"},
      {"DSN=a;Description=about it;UID=u", "DSN=a;UID=u;", "DSN=a;DESCRIPTION=about it;UID=u;"},
      {"DSN=a;KROTARGETHOST=h;REMOTESTRINGX=r", "DSN=a;KROTARGETHOST={h};REMOTESTRINGX={r};",
       "DSN=a;KROTARGETHOST=h;REMOTESTRINGX=r;"},
      {"DSN=a;ODBCDM=x;UID=u", "DSN=a;ODBCDM=x;UID=u;", "DSN=a;UID=u;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    parse(c.text);
    EXPECT_EQ(generate(), c.written);
    EXPECT_EQ(generate_ex(), c.written_ex);
  }
  init_con_str(&record);
  EXPECT_EQ(generate(), "");
  EXPECT_EQ(generate_ex(), "");
}

// A pair is written whole or not at all, and the NUL counts towards the capacity. "DSN=x;" has 6
// characters and needs 7, so a capacity of 6 gives an empty string. At 13 the full text lacks room
// for its NUL, and the UID pair is dropped.
TEST_F(ConnStr, GeneratedStringsFitTheirBuffer) {
  parse("DSN=x;UID=yy");  // writes "DSN=x;UID=yy;", 13 characters
  struct Case {
    int32_t capacity;
    const char *written;
  } cases[] = {{14, "DSN=x;UID=yy;"}, {13, "DSN=x;"}, {7, "DSN=x;"}, {6, ""}, {1, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(generate(c.capacity), c.written);
    EXPECT_EQ(generate_ex(c.capacity), c.written);
  }
  char untouched = 'Q';
  // With no capacity there is no room even for the NUL, so the writers must return the buffer
  // without touching it.
  EXPECT_EQ(generate_connection_string(&record, &untouched, 0), &untouched);
  EXPECT_EQ(generate_connection_string_ex(&record, &untouched, -5), &untouched);
  EXPECT_EQ(untouched, 'Q');

  // Pieces far longer than any fixed formatting area are written whole.
  std::string big(5000, 'v');
  init_con_str(&record);
  append_pair(&record, "DSN", big.c_str(), pool.handle);
  EXPECT_EQ(generate(6000), "DSN=" + big + ";");
  // The text has 4 + 5000 + 1 = 5005 characters and needs 5006 with its NUL.
  EXPECT_EQ(generate(5005), "");
}

TEST_F(ConnStr, EditsPairs) {
  parse("DSN=a;UID=u;PWD=p;UID2=w");
  modify_connection_string(&record, "pwd", "q", pool.handle);
  // Only an existing pair is modified. An unknown name does not add one.
  modify_connection_string(&record, "NONE", "z", pool.handle);
  EXPECT_EQ(pairs_of(record), (Pairs{{"DSN", "a"}, {"UID", "u"}, {"PWD", "q"}, {"UID2", "w"}}));

  // Renaming keeps the value, the place and the new name's case. Names match as a whole, so "uid2"
  // leaves UID alone, and an empty new name is ignored.
  change_connection_string(&record, "uid2", "Server", pool.handle);
  change_connection_string(&record, "uid", "", pool.handle);
  EXPECT_EQ(pairs_of(record), (Pairs{{"DSN", "a"}, {"UID", "u"}, {"PWD", "q"}, {"Server", "w"}}));

  // This rename would leave two pairs whose names differ only in case, so it has no effect.
  replace_connection_string(&record, "uid", "server", pool.handle);  // "server" exists
  replace_connection_string(&record, "", "X", pool.handle);
  replace_connection_string(&record, "uid", "User", pool.handle);
  EXPECT_EQ(pairs_of(record), (Pairs{{"DSN", "a"}, {"User", "u"}, {"PWD", "q"}, {"Server", "w"}}));

  delete_connection_string(&record, "pwd", pool.handle);
  // An empty, null or unknown name deletes nothing.
  delete_connection_string(&record, "", pool.handle);
  delete_connection_string(&record, nullptr, pool.handle);
  delete_connection_string(&record, "missing", pool.handle);
  EXPECT_EQ(pairs_of(record), (Pairs{{"DSN", "a"}, {"User", "u"}, {"Server", "w"}}));
  // Removing the first pair and then the rest must leave a valid empty list that can still be read
  // and written.
  delete_connection_string(&record, "DSN", pool.handle);
  delete_connection_string(&record, "user", pool.handle);
  delete_connection_string(&record, "server", pool.handle);
  EXPECT_EQ(pairs_of(record), Pairs{});
  EXPECT_EQ(generate(), "");
}

TEST_F(ConnStr, MergesSourceIntoTarget) {
  parse("DSN=a;UID=b", ZO_CONSTR_NO_DEFAULT_DSN);
  ZoConnString source;
  init_con_str(&source);
  append_pair(&source, "uid", "c", pool.handle);
  // Appended values are taken literally, so these braces belong to the value and are not stripped
  // as they would be in a parsed string.
  append_pair(&source, "PWD", "{d;e}", pool.handle);
  // On a shared name the source's value wins but the target's position stays, and new names go to
  // the end. The source itself is not changed.
  merge_connection_string(&record, &source, pool.handle);
  EXPECT_EQ(pairs_of(record), (Pairs{{"DSN", "a"}, {"UID", "c"}, {"PWD", "{d;e}"}}));
  EXPECT_EQ(pairs_of(source), (Pairs{{"UID", "c"}, {"PWD", "{d;e}"}}));
}

}  // namespace
