// tests/admin_http/config_test.cpp — the settings page, the change form and its submission,
// the access-list pages, and the form decoding and address checks beneath them.
#include <gtest/gtest.h>

#include "http_fixture.h"
#include "settings.h"
#include "settings_table.h"

using httptest::basic;
using httptest::get;
using httptest::HttpChild;
using httptest::post;
using httptest::Response;

namespace {

// Takes the data by value because split_form_fields is handed a writable pointer; the literals in
// the tables must not be written to. rc may be left out when only the pairs matter.
std::vector<attr_pair> fields_of(std::string data, int *rc = nullptr) {
  std::vector<attr_pair> pairs;
  int result = split_form_fields(data.data(), data.size(), &pairs);
  if (rc) *rc = result;
  return pairs;
}

TEST(FormFields, SplitAndDecode) {
  // In a=x+y%41%2b the plus becomes a space, %41 an A and %2b a real plus. Line ends vanish from
  // values, %00 ends a value, and broken escapes such as %4 stay as typed. Fields x and y are
  // dropped, since browsers add them when an image button is clicked. A field without an equals
  // sign fails the whole body, so not even a=1 is returned.
  struct Case {
    const char *data;
    int rc;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"Port=8831&Flags=1", 0, {{"Port", "8831"}, {"Flags", "1"}}},
      {"a=x+y%41%2b&b=", 0, {{"a", "x yA+"}, {"b", ""}}},
      {"\r\n  a=1&x=10&y=20", 0, {{"a", "1"}}},
      {"a=1%0D%0Ab", 0, {{"a", "1b"}}},
      {"a=ok%00hidden", 0, {{"a", "ok"}}},
      {"a=50%&b=%4", 0, {{"a", "50%"}, {"b", "%4"}}},
      {"a=%zz", 0, {{"a", "%zz"}}},
      {"a=1&  \r\n", 0, {{"a", "1"}}},
      {"", 0, {}},
      {"x=1&y=2", 0, {}},
      {"a=1&novalue", -1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.data);
    int rc = 0;
    auto pairs = fields_of(c.data, &rc);
    EXPECT_EQ(rc, c.rc);
    // Must stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(pairs.size(), c.fields.size());
    for (size_t i = 0; i < pairs.size(); i++) {
      EXPECT_EQ(pairs[i].name, c.fields[i].first);
      EXPECT_EQ(pairs[i].value, c.fields[i].second);
    }
  }
  // urlunencode works in place and returns the decoded length: six characters shrink to the four
  // of "a b!".
  char text[] = "a+b%21";
  EXPECT_EQ(urlunencode(text), 4u);
  EXPECT_STREQ(text, "a b!");
}

TEST(AccessItems, AddressCheckAndListLookup) {
  struct Case {
    const char *text;
    int rc;
    size_t offending;
  } cases[] = {{"10", 0, 0},     {"10.1.", 0, 0}, {"192.168.0.1", 0, 0}, {".5", 0, 0},
               {"  10.2", 0, 0}, {"", 0, 0},      {"1.2.3.4.5", -1, 7},  {"256.1.1.1", -1, 2},
               {"1..2", -1, 2},  {"1234", -1, 3}, {"10.0.0.1 ", -1, 8},  {"10.a", -1, 3},
               {"1 2", -1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // 99 lies outside every text in the table, so a refusal that fails to set the position is
    // caught.
    size_t at = 99;
    EXPECT_EQ(tavs_check_ip_address(c.text, 0, &at), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(at, c.offending);
    }
  }
  EXPECT_EQ(ip_exists_in_list("10.0.0.1  192.168.", "192.168."), 1);
  EXPECT_EQ(ip_exists_in_list("abc.d", "ABC.D"), 1);
  EXPECT_EQ(ip_exists_in_list("110.0.0.12", "10.0.0.1"), 0);
  EXPECT_EQ(ip_exists_in_list("", "10."), 0);
  EXPECT_EQ(ip_exists_in_list(nullptr, "10."), -2);
  EXPECT_EQ(ip_exists_in_list("10.", nullptr), -2);
}

TEST(ConfigTable, FindsRowsAndBits) {
  const config_fld *flags = find_ff_item_from_name(config_flds, "Flags");
  ASSERT_NE(flags, nullptr);
  // The name of a single bit leads to the row that owns it, so a ticked box in a form can be
  // traced to Flags. This search is case-sensitive.
  EXPECT_EQ(find_ff_item_from_name(config_flds, "ShowProcessTime"), flags);
  EXPECT_EQ(find_ff_item_from_name(config_flds, "showprocesstime"), nullptr);
  EXPECT_EQ(find_ff_item_from_name(config_flds, "Nothing"), nullptr);
  EXPECT_EQ(find_ff_item_from_name(config_flds, "Port")->setting->maximum, 65535u);
  // Bits count from zero: ShowProcessTime is bit 8, or 0x100, and HTTP_Server is bit 1, or 0x2. An
  // unknown name gives 0, so callers need to know beforehand that the name belongs to the row.
  EXPECT_EQ(bitno_of_mask("ShowProcessTime", flags), 8);
  EXPECT_EQ(bitno_of_mask("HTTP_Server", flags), 1);
  EXPECT_EQ(bitno_of_mask("Nothing", flags), 0);
  EXPECT_EQ(name_from_bitno(4, flags), "HideSensitive");
  EXPECT_EQ(name_from_bitno(9, flags), "");
}

// The page shows the twelve keys it always has, in its order, each a row of the settings table
// (so its default and limits are the readers'), and checks numbers only where the key is one.
TEST(ConfigTable, ThePageRowsAreRowsOfTheSettingsTable) {
  const char *shown[] = {"Port",       "HTTPPort",   "Timeout",         "MaxThreadCount",
                         "RetryCount", "RetryPause", "SingleStatement", "HTTPAdmin",
                         "Path",       "Logging",    "LogDir",          "Flags"};
  size_t n = 0;
  for (const config_fld *row = config_flds; row->setting; row++, n++) {
    // Stops before shown is indexed past its end if the table has grown; the count after the loop
    // catches a table that has become shorter.
    ASSERT_LT(n, std::size(shown));
    SCOPED_TRACE(shown[n]);
    EXPECT_STREQ(row->setting->key, shown[n]);
    // Compares addresses, not contents: a copied row would pass a comparison of values today and
    // drift from the real limits later.
    EXPECT_EQ(find_setting_def(row->setting->key), row->setting) << "not the table's own row";
    if (row->kind & KIND_NUMBER) {
      EXPECT_TRUE(row->setting->kind == SETTING_NUMBER || row->setting->kind == SETTING_BITS);
    }
    EXPECT_EQ((row->kind & KIND_BITS) != 0, row->setting->kind == SETTING_BITS && row->bit_names);
  }
  EXPECT_EQ(n, std::size(shown));
}

// A server with an administrator, and the settings file as the test left it.
class Settings : public ::testing::Test {
 protected:
  // Unless a test names an administrator itself, TEST_USER is filled in, so the protected pages
  // have an account to check against.
  void start(std::map<std::string, std::string> settings) {
    if (!settings.count("HTTPAdmin")) settings["HTTPAdmin"] = httptest::TEST_USER;
    child_ = std::make_unique<HttpChild>(std::move(settings));
    ASSERT_TRUE(child_->start());
  }
  uint16_t port() const { return child_->port(); }
  // Reads a key back with the server's own reader, which looks in the current directory; hence the
  // move into the child's directory and back. The working directory belongs to the whole process,
  // so it must be restored before anything else runs. A key that is not set reads as an empty
  // string, and a failed read as a question mark.
  std::string value(const char *key) {
    char buffer[4096];
    std::string cwd = std::filesystem::current_path();
    EXPECT_EQ(chdir(child_->dir().c_str()), 0);
    int rc = get_string_from_registry(buffer, sizeof buffer, key);
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    return rc == 0 ? buffer : "?";
  }
  Response submit(const std::string &body) {
    return post(port(), "/admin/config_change_s.cgi", body);
  }
  std::unique_ptr<HttpChild> child_;
};

TEST_F(Settings, SettingsPageFollowsHideSensitive) {
  // 0x17 is 0x10 + 0x4 + 0x2 + 0x1. The 0x10 bit is HideSensitive, so the administrator's name
  // must give way to the picture, and Authentication_Disabled must not be listed even though its
  // bit is set.
  start({{"Flags", "0x17"}, {"LogDir", "/tmp"}, {"Path", "<b>bold</b>"}});
  std::string body = get(port(), "/admin/configuration.html").body;
  EXPECT_NE(body.find("<tr><td>HTTPAdmin</td><td><img src=\"../images/hidden_eye.gif\" "
                      "alt=\"&lt;Hidden Field&gt;\"</a></td></tr>"),
            std::string::npos);
  EXPECT_EQ(body.find("Authentication_Disabled"), std::string::npos);
  EXPECT_NE(
      body.find("<tr><td>HideSensitive</td><td><img src=\"../images/tick_sm.gif\" alt=\"on\">"),
      std::string::npos);
  EXPECT_NE(body.find("<tr><td>Path</td><td>&lt;b&gt;bold&lt;/b&gt;</td></tr>"), std::string::npos);
  // Port is not in the settings given above, so 8831 shows that the page falls back to the
  // default.
  EXPECT_NE(body.find("<tr><td>Port</td><td>8831</td></tr>"), std::string::npos);
  EXPECT_NE(body.find("btn_change.gif"), std::string::npos);

  // The file is rewritten while the server runs, and the next request must already show it. With
  // 0x10 gone, both hidden entries appear.
  child_->write_settings({{"Flags", "0x1"}, {"HTTPAdmin", "zotavtest"}});
  body = get(port(), "/admin/configuration.html").body;
  EXPECT_NE(body.find("<tr><td>HTTPAdmin</td><td>zotavtest</td></tr>"), std::string::npos);
  EXPECT_NE(body.find("<tr><td>Authentication_Disabled</td><td><img src=\"../images/tick_sm.gif\""),
            std::string::npos);
  // The server always runs one process per client, whatever the file says.
  EXPECT_NE(body.find("<tr><td>MultiProcess</td><td><img src=\"../images/tick_sm.gif\""),
            std::string::npos);
  EXPECT_EQ(body.find("<tr><td>Reserved"), std::string::npos);
}

TEST_F(Settings, ChangeFormShowsEverythingWithTheServersDefaults) {
  // 0x13 has HideSensitive on, yet the form must still show the administrator, as it is there to
  // be edited. 0x4 is missing, yet MultiProcess must read as set. The SingleStatement text would
  // close its attribute and open a script if it were not escaped.
  start({{"Flags", "0x13"}, {"SingleStatement", "\"><script>"}});
  Response r = get(port(), "/admin/config_change_f.html",
                   basic(httptest::TEST_USER, httptest::TEST_PASSWORD));
  ASSERT_EQ(r.status, 200);
  const std::string &body = r.body;
  for (const char *part : {
           "name=\"Port\" value=\"8831\"size=\"14\">",
           "name=\"RetryCount\" value=\"5\"size=\"11\">",
           "name=\"HTTPAdmin\" value=\"zotavtest\"",
           "value=\"&quot;&gt;&lt;script&gt;\"",
           "<input type=\"checkbox\" name=\"Authentication_Disabled\" value=\"1\" checked>&nbsp;"
           "<img src=\"../images/ani_alert.gif\" alt=\"warning flash\">&nbsp;<a href=\"#Flags\">",
           "<input type=\"checkbox\" name=\"ShowProcessTime\" value=\"1\" >",
           "<td> MultiProcess&nbsp;:</td> <td><img src=\"../images/spacer.gif\" width=\"16\" "
           "height=\"1\"></td> <td>set (read-only)&nbsp<a href=\"#MultiProcess\">",
           "<input type=\"hidden\" name=\"FlagsForm\" value=\"1\">",
           "<a name=\"LogDir\"",
       }) {
    // The part is added to the failure message, because the loop gives no other hint which piece
    // of the form is missing.
    EXPECT_NE(body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(body.find("Not Found"), std::string::npos);
  EXPECT_EQ(body.find("<script>"), std::string::npos);
}

TEST_F(Settings, SubmissionStoresCheckedValuesAndTickedBits) {
  start({{"Flags", "0x17"}, {"Port", "9000"}});
  // FlagsForm says that the checkboxes were part of the form, so boxes not sent count as unticked.
  // HTTP_Server and ShowProcessTime give 0x2 + 0x100 = 0x102, and the bits of the old 0x17 are
  // replaced, not merged.
  Response r = submit("FlagsForm=1&Port=9100&HTTP_Server=1&ShowProcessTime=1&x=4&y=9");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("Configurable Parameters changed OK\r\n"), std::string::npos);
  EXPECT_EQ(value("Port"), "9100");
  EXPECT_EQ(value("Flags"), "0x102");

  // With every box unticked the form still says so, and Flags is cleared.
  EXPECT_EQ(submit("FlagsForm=1&Port=9100").status, 200);
  EXPECT_EQ(value("Flags"), "0x0");
  uint32_t flags = 0;
  std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(child_->dir().c_str()), 0);
  get_flags_from_registry(&flags);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // The file holds 0x0, but the reader adds 0x4 by itself; the stored text and the flags in effect
  // are therefore checked separately.
  EXPECT_EQ(flags, 0x4u);

  // A script posting one setting leaves Flags alone; a reserved bit cannot be set.
  child_->write_settings({{"Flags", "0x6"}, {"HTTPAdmin", httptest::TEST_USER}});
  EXPECT_EQ(submit("Timeout=300").status, 200);
  EXPECT_EQ(value("Flags"), "0x6");
  EXPECT_EQ(value("Timeout"), "300");
  // Sending one box is enough to rewrite Flags, even without FlagsForm: the stored 0x6 is replaced
  // by 0x10 from HideSensitive alone, and Reserved adds nothing.
  EXPECT_EQ(submit("Reserved=1&HideSensitive=1").status, 200);
  EXPECT_EQ(value("Flags"), "0x10");
}

TEST_F(Settings, RefusedValuesChangeNothing) {
  start({{"Port", "9000"}, {"Timeout", "60"}});
  std::string long_admin(100, 'a');
  // Number fields differ in what they take: Port and Timeout refuse hexadecimal, while
  // MaxThreadCount allows it, so 0xFFFFFFFF fails there for another reason than its prefix. Text
  // fields are refused by length, and LogDir when the directory does not exist. Refused values are
  // escaped before they are shown.
  struct Case {
    std::string body, message;
  } cases[] = {
      {"Port=0", "Value: 0 for Port is out of range.<br>min=1 max=65535"},
      {"Port=65536", "Value: 65536 for Port is out of range.<br>min=1 max=65535"},
      {"Port=0x50", "Value: 0x50 for Port is invalid"},
      {"Port=8031x", "Value: 8031x for Port is invalid"},
      {"HTTPPort=", "Value:  for HTTPPort is invalid"},
      {"RetryCount=100", "Value: 100 for RetryCount is out of range.<br>min=0 max=99"},
      {"Timeout=0x10", "Value: 0x10 for Timeout is invalid"},
      {"Timeout=" + std::string(50, '1'),
       std::string(50, '1') + " for Timeout is invalid as it is too long"},
      {"MaxThreadCount=0xFFFFFFFF", "Value: 0xFFFFFFFF for MaxThreadCount is invalid"},
      {"HTTPAdmin=", " for HTTPAdmin is invalid as it is too short a string value"},
      {"HTTPAdmin=" + long_admin, long_admin + " for HTTPAdmin is invalid as it is too long"},
      {"SingleStatement=" + std::string(20, 'Y'),
       std::string(20, 'Y') + " for SingleStatement is invalid as it is too long"},
      {"LogDir=/no/such/dir", "/no/such/dir for LogDir does not exist"},
      {"Path=" + std::string(260, 'p'),
       std::string(260, 'p') + " for Path is invalid as it is too long"},
      {"HTTP_Server=2", "Value: 2 for HTTP_Server is invalid"},
      {"Bogus=1", "Internal Error: Invalid Form Field name Bogus"},
      {"Port=%3Cscript%3E", "Value: &lt;script&gt; for Port is invalid"},
      // The third field is wrong: the first two are not written either.
      {"Port=9200&Timeout=120&RetryCount=x", "Value: x for RetryCount is invalid"},
  };
  // The whole settings file is compared after each refusal, so a partial write to any key would
  // show up.
  std::string before = child_->settings();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    Response r = submit(c.body);
    // A refused value is still answered with 200; the error is told by the page itself, so the
    // body has to be checked.
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<H1>Error</H1>"), std::string::npos);
    EXPECT_NE(r.body.find("<p>" + c.message), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_EQ(child_->settings(), before);
  }
  // Only button coordinates were sent, so there is nothing to change and no success may be
  // claimed. The next line is a malformed body, which is refused with 400 although its first field
  // is well formed.
  EXPECT_EQ(submit("x=1&y=2").body.find("changed OK"), std::string::npos);
  EXPECT_EQ(submit("Port=1&broken").status, 400);
  EXPECT_EQ(child_->settings(), before);
}

TEST_F(Settings, AcceptedEdgeValues) {
  start({});
  // The rows share one server and run in order: once HTTPAdmin has been stored as disabled, the
  // later posts no longer depend on credentials. Values are kept as typed, so 0x10 is not turned
  // into 16. An empty LogDir is accepted although a directory that does not exist is refused.
  struct Case {
    const char *body, *key, *stored;
  } cases[] = {{"Port=65535", "Port", "65535"},
               {"HTTPAdmin=disabled", "HTTPAdmin", "disabled"},
               {"LogDir=", "LogDir", ""},
               {"LogDir=%2Ftmp", "LogDir", "/tmp"},
               {"MaxThreadCount=0x10", "MaxThreadCount", "0x10"},
               {"Timeout=0", "Timeout", "0"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    Response r = submit(c.body);
    EXPECT_NE(r.body.find("changed OK"), std::string::npos) << r.body;
    EXPECT_EQ(value(c.key), c.stored);
  }
}

TEST_F(Settings, ChangesComeOnlyFromTheServersOwnPages) {
  start({{"AllowList", "10."}});
  std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  std::string auth = basic(httptest::TEST_USER, httptest::TEST_PASSWORD);
  // Each row carries the right credentials, so a 403 can only come from the Host and Referer
  // check. The look-alike begins with the server's own address and port, which a plain prefix
  // comparison would let through.
  struct Case {
    const char *what;
    std::string headers;
  } cases[] = {
      {"no referer", host + auth},
      {"foreign referer", host + auth + "Referer: http://evil.example/page\r\n"},
      {"look-alike host",
       host + auth + "Referer: http://127.0.0.1:" + std::to_string(port()) + ".evil/\r\n"},
      {"no host", auth + httptest::own_referer(port())},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (std::string uri : {"/admin/access_remove_s.cgi?allow=10.", "/admin/config_change_s.cgi"}) {
      Response r = httptest::send_request(port(), "POST " + uri + " HTTP/1.1\r\n" + c.headers +
                                                      "Content-Length: 9\r\n\r\nPort=1234");
      EXPECT_EQ(r.status, 403) << uri;
    }
    // The page that adds items is tried separately because it needs a body of its own; deny=10.1
    // and Port=1234 are both 9 bytes, as the headers announce.
    Response r =
        httptest::send_request(port(), "POST /admin/access_change_s.cgi HTTP/1.1\r\n" + c.headers +
                                           "Content-Length: 9\r\n\r\ndeny=10.1");
    EXPECT_EQ(r.status, 403);
  }
  // Status codes alone do not prove that nothing was written, so the stored values are read back.
  // Port was never set and must still be empty.
  EXPECT_EQ(value("AllowList"), "10.");
  EXPECT_EQ(value("Port"), "");
  EXPECT_EQ(value("DenyList"), "");
}

TEST_F(Settings, PostedDataIsBoundedAndReadToItsLength) {
  start({});
  std::string host = "127.0.0.1:" + std::to_string(port());
  std::string head = "POST /admin/config_change_s.cgi HTTP/1.1\r\nHost: " + host +
                     "\r\nReferer: http://" + host + "/admin/\r\n" +
                     basic(httptest::TEST_USER, httptest::TEST_PASSWORD);
  // The body arrives after the head, in pieces.
  int fd = httptest::connect_to(port());
  // Timeout=777 is 11 bytes and goes out as 5 + 5 + 1. The pauses make the pieces likely to arrive
  // in separate reads, so the server has to keep reading until it has the announced length.
  std::string first = head + "Content-Length: 11\r\n\r\n";
  send(fd, first.data(), first.size(), 0);
  usleep(200000);
  send(fd, "Timeo", 5, 0);
  usleep(200000);
  send(fd, "ut=77", 5, 0);
  usleep(100000);
  send(fd, "7", 1, 0);
  Response r = httptest::parse_response(zotest::read_until_close(fd, 20000));
  close(fd);
  EXPECT_NE(r.body.find("changed OK"), std::string::npos) << r.raw;
  EXPECT_EQ(value("Timeout"), "777");

  // Announced but never sent: 400; more than the buffer: 413.
  fd = httptest::connect_to(port());
  std::string short_post = head + "Content-Length: 20\r\n\r\nTimeout=1";
  send(fd, short_post.data(), short_post.size(), 0);
  // Closing the sending side tells the server that no more will come after 9 of the 20 announced
  // bytes, while the answer can still be read.
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(httptest::parse_response(zotest::read_until_close(fd, 20000)).status, 400);
  close(fd);
  // Only 9 of the 5000 bytes are sent here, so the refusal has to rest on the announced length and
  // not on counting what arrives.
  EXPECT_EQ(httptest::send_request(port(), head + "Content-Length: 5000\r\n\r\nTimeout=1").status,
            413);
  // Here the length is honest: 5 + 2100 = 2105 bytes are really sent, and this too is more than
  // the server takes.
  std::string big = "Path=" + std::string(2100, 'p');
  EXPECT_EQ(httptest::send_request(
                port(), head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big)
                .status,
            413);
  EXPECT_EQ(value("Timeout"), "777");
}

TEST_F(Settings, AccessListsAreListedExtendedAndShortened) {
  start({{"AllowList", "110.0.0.12 10.0.0.1"}, {"DenyList", ""}});
  auto auth = basic(httptest::TEST_USER, httptest::TEST_PASSWORD);
  std::string page = get(port(), "/admin/access_control.html", auth).body;
  // Items appear in the order of the file, each linked to its own removal. The empty DenyList
  // shows a blank cell instead.
  EXPECT_NE(page.find("<a href=\"access_remove_s.cgi?allow=110.0.0.12\">110.0.0.12</a><br>"
                      "<a href=\"access_remove_s.cgi?allow=10.0.0.1\">10.0.0.1</a><br>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>&nbsp;</td>"), std::string::npos);
  EXPECT_NE(page.find("action=\"access_change_s.cgi\""), std::string::npos);

  auto add = [&](const std::string &body) {
    return post(port(), "/admin/access_change_s.cgi", body);
  };
  // Both lists change in one request, new items go to the end, and the empty allow field is passed
  // over without an error.
  Response r = add("allow=192.168.&deny=10.9.&allow=");
  EXPECT_NE(r.body.find("Access Update Successful\r\n"), std::string::npos) << r.body;
  EXPECT_EQ(value("AllowList"), "110.0.0.12 10.0.0.1 192.168.");
  EXPECT_EQ(value("DenyList"), "10.9.");

  // One bad field stops the whole request. In deny=5.&deny=5. the second item meets the first,
  // which is already counted as added, and neither reaches the file. An unknown field name
  // likewise undoes the valid deny=5. before it.
  struct Refusal {
    std::string body;
    int status;
    std::string message;
  } refusals[] = {
      {"allow=192.168.", 422, "Item 192.168. not added to list - already exists"},
      {"deny=5.&deny=5.", 422, "Item 5. not added to list - already exists"},
      {"allow=10.x.1", 422, "Invalid address 10.x.1 for allow - invalid chr at \"x.1\""},
      {"allow=%3Cb%3E", 422, "Invalid address &lt;b&gt; for allow - invalid chr at \"&lt;b&gt;\""},
      {"deny=5.&other=1", 500, "Internal Error: Invalid Form Field name: other"},
  };
  std::string before = child_->settings();
  for (const auto &c : refusals) {
    SCOPED_TRACE(c.body);
    Response refused = add(c.body);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_NE(refused.body.find(c.message), std::string::npos) << refused.body;
    // Searching from position 1 skips the first status line; a second match would mean that an
    // error page had been sent after an answer already begun.
    EXPECT_EQ(refused.raw.find("HTTP/1.1", 1), std::string::npos);
    EXPECT_EQ(child_->settings(), before);
  }

  // Removing 10.0.0.1 leaves the longer item that contains it.
  r = get(port(), "/admin/access_remove_s.cgi?allow=10.0.0.1",
          auth + httptest::own_referer(port()));
  EXPECT_NE(r.body.find("Access Update Successful"), std::string::npos);
  // Only the item itself is taken out and the spaces on both sides stay, hence the two in a row;
  // the list lookup has to tolerate them.
  EXPECT_EQ(value("AllowList"), "110.0.0.12  192.168.");
  // Covers a missing query, an unknown name and a name without a value. All carry credentials and
  // the server's own referer, so the request gets as far as reading the query.
  struct Bad {
    std::string query, message;
  } bad[] = {{"", "Expected some get data - none found"},
             {"?what=1",
              "Invalid request - expected get data with \"allow\" or \"deny\" and received what=1"},
             {"?deny", "Missing get data value in \"deny\""}};
  for (const auto &b : bad) {
    SCOPED_TRACE(b.query);
    Response refused =
        get(port(), "/admin/access_remove_s.cgi" + b.query, auth + httptest::own_referer(port()));
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find(b.message), std::string::npos) << refused.body;
  }
}

TEST_F(Settings, AccessListsStayOnOneLine) {
  // "AllowList = " and the list may take 255 characters: 12 + 243.
  std::string items;
  while (items.size() + 5 <= 240) items += (items.empty() ? "" : " ") + std::string("1.1.");
  items.resize(238);  // ends inside an item; any text will do for the length
  start({{"AllowList", items}});
  // Adding 9.9.9. would need 238 + 1 + 6 = 245 characters, more than the 243 allowed.
  Response full = post(port(), "/admin/access_change_s.cgi", "allow=9.9.9.");
  EXPECT_NE(full.body.find("Failed to add item 9.9.9. to list - list full"), std::string::npos);
  EXPECT_EQ(value("AllowList"), items);
  // 9.9. needs 238 + 1 + 4 = 243 and just fits, so the two posts pin the limit from both sides.
  // The refused item must have left the list as it was, or this one would not fit.
  Response fits = post(port(), "/admin/access_change_s.cgi", "allow=9.9.");
  EXPECT_NE(fits.body.find("Access Update Successful"), std::string::npos) << fits.body;
  EXPECT_EQ(value("AllowList"), items + " 9.9.");
  EXPECT_EQ(std::string("AllowList = ").size() + value("AllowList").size(), 255u);
}

}  // namespace
