// tests/admin_http/pages_test.cpp — templates with their include directives and entities, the
// status pages over a statistics segment the test controls, and the error pages.
#include <gtest/gtest.h>

#include "http_fixture.h"
#include "settings.h"

using httptest::get;
using httptest::HttpChild;
using httptest::Response;

namespace {

// Loads a template written for the case from a private installation directory.
class Templates : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run side by side apart. Clearing the
  // directory first matters because TearDown leaves it behind and a later process may get the same
  // id.
  void SetUp() override {
    dir_ = std::filesystem::current_path() / ("templates_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "admin");
    zotest::write_file((dir_ / "admin" / "menu.html").string(), "MENU");
    // load_template runs in the test's own process and finds its files through this variable,
    // which TearDown removes again so that later tests do not inherit it.
    setenv("ZOTAV_INSTALL_DIR", dir_.c_str(), 1);
    reset_request(&request_);
  }
  void TearDown() override { unsetenv("ZOTAV_INSTALL_DIR"); }
  // Overwrites t.html with the text and expands it; the bar in the template name stands for the
  // directory separator. Problems are recorded in request_, and rc receives the return value if
  // the caller wants it.
  std::string load(const std::string &text, int *rc = nullptr) {
    zotest::write_file((dir_ / "admin" / "t.html").string(), text);
    std::string out(HTTP_BODY_BUFFER, '\0');
    int result = load_template("admin|t.html", out.data(), out.size(), &request_);
    if (rc) *rc = result;
    // Going through c_str() ends the result at the first zero byte and so drops the unused rest of
    // the buffer.
    return out.c_str();
  }
  std::filesystem::path dir_;
  http_request request_;
};

// Spaces are accepted around the parts of a directive, but a tab, a hyphen in the file name or a
// missing end leaves the text as it was. The newline after a directive survives, and so does an
// entity that is not the server's own. A file that cannot be included yields a message in its
// place and still the return value 0; the period after it comes from the template.
TEST_F(Templates, ExpandsIncludeDirectives) {
  std::string missing = (dir_ / "admin" / "gone.html").string();
  struct Case {
    std::string text, expanded;
  } cases[] = {
      {"a<!--#include file=\"menu.html\"-->\nb", "aMENU\nb"},
      {"<!--  #include   file =  \"menu.html\"   -->", "MENU"},
      {"<!--\t#include file=\"menu.html\"-->", "<!--\t#include file=\"menu.html\"-->"},
      {"<!--#include file=\"my-menu.html\"-->", "<!--#include file=\"my-menu.html\"-->"},
      {"<!--#include file=\"gone.html\"-->.",
       "<p>Include file " + missing + " not found/readable."},
      {"<!--#include file=\"x\"", "<!--#include file=\"x\""},
      {"&nbsp;&lt;", "&nbsp;&lt;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int rc = -1;
    EXPECT_EQ(load(c.text, &rc), c.expanded);
    EXPECT_EQ(rc, 0);
  }
}

// All three cases return -1 but differ in what they leave in the request: a missing file sets 404
// and a page, an empty one sets a page with status 0, and a path that is too long sets 507 without
// a page.
TEST_F(Templates, ReportsMissingEmptyAndOverlongTemplates) {
  struct Case {
    const char *what;
    std::string name;
    int status;
    const char *message;
  } cases[] = {
      {"missing", "admin|none.html", 404, "Failed to open or read template "},
      {"empty", "admin|empty.html", 0, "Failed to read "},
      {"path too long", std::string(1100, 'n'), 507, nullptr},
  };
  zotest::write_file((dir_ / "admin" / "empty.html").string(), "");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The request keeps the status and error page of a failure, so without the reset one case
    // would show up in the next.
    reset_request(&request_);
    std::string out(HTTP_BODY_BUFFER, '\0');
    EXPECT_EQ(load_template(c.name.c_str(), out.data(), out.size(), &request_), -1);
    EXPECT_EQ(request_.status, c.status);
    EXPECT_EQ(request_.has_error_page, c.message != nullptr);
    if (c.message) {
      EXPECT_NE(request_.error_page.find(c.message), std::string::npos);
    }
  }
}

TEST(Escaping, KeepsOutsideTextInert) {
  // The ampersand of an entity just produced must not be escaped again: < gives &lt; and not
  // &amp;lt;, while the ampersand of the input gives &amp;.
  EXPECT_EQ(html_escape("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(url_encode("10.0.0.1"), "10.0.0.1");
  // A space becomes %20 rather than a plus sign.
  EXPECT_EQ(url_encode("a b&c=\"<"), "a%20b%26c%3D%22%3C");
}

class StatusPages : public ::testing::Test {
 protected:
  // Has to come first in a test, as seg() and page() go through child_. With with_stats false the
  // server runs without a statistics segment.
  void start(std::map<std::string, std::string> settings, bool with_stats = true) {
    child_ = std::make_unique<HttpChild>(std::move(settings), with_stats);
    ASSERT_TRUE(child_->start());
  }
  StatsSegment *seg() { return child_->stats(); }
  // Besides returning the body, this checks on each fetch that Content-Length equals the number of
  // bytes received.
  std::string page(const std::string &uri) {
    Response r = get(child_->port(), uri);
    EXPECT_EQ(r.status, 200) << uri;
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    return r.body;
  }
  std::unique_ptr<HttpChild> child_;
};

TEST_F(StatusPages, MainPageShowsTheSegment) {
  start({{"Flags", "0x102"}});
  time_t now = time(nullptr);
  // 90061 seconds are 86400 + 3600 + 60 + 1, so one of each unit. The figures are written while
  // the server is already running, which shows that the page reads the shared segment at the time
  // of the request.
  stats_set_u32(seg(), STATS_START_TIME, uint32_t(now - 90061));
  stats_set_u32(seg(), STATS_TOTAL_CONNECTIONS, 17);
  stats_set_u32(seg(), STATS_CHILDREN_STARTED, 16);
  stats_set_u32(seg(), STATS_CURRENT_CONNECTIONS, 3);
  stats_set_u32(seg(), STATS_PEAK_CONNECTIONS, 5);
  stats_set_u32(seg(), STATS_HOST_COUNT, 2);
  stats_set_double(seg(), STATS_USER_TIME, 1.5);
  stats_set_double(seg(), STATS_KERNEL_TIME, 0.25);
  std::string body = page("/admin/");
  // The first row stops before the seconds, which depend on how long the request takes. No
  // connection time has been set, hence None.
  for (const char *row :
       {"<tr><td>Server up time</td><td>1 day(s), 1 hours, 1 minutes and ",
        "<tr><td>Server CPU time (s)</td><td>u=1.50 k=0.25</td></tr>\r\n",
        "<tr><td>Total Connections</td><td>17</td></tr>\r\n",
        "<tr><td>Total Threads/Processes</td><td>16</td></tr>\r\n",
        "<tr><td>Active Threads/Processes</td><td>3</td></tr>\r\n",
        "<tr><td>Peak concurrent threads/processes</td><td>5</td></tr>\r\n",
        "<tr><td>Last Connection time</td><td>None</td></tr>\r\n",
        "<tr><td><a href=\"hosts.html\">Number of different client hosts</a></td><td>2</td>",
        "<title>zotav 1.3.2 - Server status</title>"}) {
    EXPECT_NE(body.find(row), std::string::npos) << row;
  }
  // A placeholder that was not replaced would still show its prefix.
  EXPECT_EQ(body.find("&tav_"), std::string::npos);
  // Within a second of the page: 1 day, 1 hour, 1 minute and 1 or 2 seconds.
  EXPECT_TRUE(body.find("1 minutes and 1 seconds") != std::string::npos ||
              body.find("1 minutes and 2 seconds") != std::string::npos);
}

TEST_F(StatusPages, HideSensitiveAndProcessTimeFlagsShapeTheMainPage) {
  // Compared with the 0x102 of the test before, 0x16 lacks 0x100 and adds 0x10 and 4. The host
  // count then stands without its link, and the CPU row is gone.
  start({{"Flags", "0x16"}});
  std::string body = page("/admin/index.html");
  EXPECT_NE(body.find("<tr><td>Number of different client hosts</td><td>0</td></tr>"),
            std::string::npos);
  EXPECT_EQ(body.find("hosts.html\">Number"), std::string::npos);
  EXPECT_EQ(body.find("Server CPU time"), std::string::npos);
}

TEST_F(StatusPages, HostListEscapesNamesAndHonoursHideSensitive) {
  start({{"Flags", "6"}});
  // The message for an empty list has to be checked before the first host is entered below.
  EXPECT_NE(page("/admin/hosts.html")
                .find("<tr><td>No Clients have attached yet<img src=\"../../images/note.gif\" "
                      "alt=\"note\">\r\n</td></tr>\r\n"),
            std::string::npos);
  update_stats(seg(), STATS_EVENT_HOST_SEEN, 0, "10.0.0.9", "good.example");
  update_stats(seg(), STATS_EVENT_HOST_SEEN, 0, "10.0.0.7", "<script>x()</script>");
  std::string body = page("/admin/hosts.html");
  EXPECT_NE(body.find("<tr><td>10.0.0.9</td><td>good.example</td></tr>\r\n"), std::string::npos);
  EXPECT_NE(body.find("<td>&lt;script&gt;x()&lt;/script&gt;</td>"), std::string::npos);
  // The whole page is searched, so the raw name may not turn up outside its table cell either.
  EXPECT_EQ(body.find("<script>"), std::string::npos);

  // The settings change under the running server and the next request already hides the hosts,
  // without a restart.
  child_->write_settings({{"Flags", "0x16"}});
  body = page("/admin/hosts.html");
  EXPECT_EQ(body.find("10.0.0.9"), std::string::npos);
  EXPECT_NE(body.find("hidden_eye.gif"), std::string::npos);
}

TEST_F(StatusPages, WithoutASegmentTheTablesSaySo) {
  start({}, false);
  for (const char *uri : {"/", "/admin", "/admin/hosts.html"})
    EXPECT_NE(page(uri).find("<p>No Statistics available<p>"), std::string::npos) << uri;
}

TEST_F(StatusPages, DocumentationAndDemonstrationPagesCarryTheVersion) {
  start({});
  for (const char *uri : {"/doc", "/doc/", "/doc/index.html", "/demo", "/demo/", "/demo/index.html",
                          "/demo/awt_index.html"}) {
    std::string body = page(uri);
    EXPECT_NE(body.find("zotav 1.3.2"), std::string::npos) << uri;
  }
  // The child's standard error goes to a file, and the line is there only after the requests
  // above.
  EXPECT_NE(zotest::read_file(child_->path("stderr.txt")).find("Main file: /doc\n"),
            std::string::npos);
}

TEST_F(StatusPages, AMissingTemplateIsOneResponseWithItsMessage) {
  start({});
  // The file is removed after the start, so the failure arises while the request is being
  // answered.
  std::filesystem::remove(child_->install() / "admin" / "hosts.html");
  Response r = get(child_->port(), "/admin/hosts.html");
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.body.find("Failed to open or read template "), std::string::npos);
  // The search starts at 1 to pass over the status line at the very beginning.
  EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos);  // a single response
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
}

}  // namespace
