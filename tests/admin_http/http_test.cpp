// tests/admin_http/http_test.cpp — the listener of the administration server: request parsing,
// routing, status lines, response headers, files, size limits, slow clients and its log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <thread>

#include "http_fixture.h"

using httptest::get;
using httptest::HttpChild;
using httptest::Response;
using httptest::send_request;
namespace fs = std::filesystem;

namespace {

// Runs parse_request on a private copy of the text, starting from a reset request. The length is
// passed along, so a NUL byte counts as part of the input. The request comes back after a refusal
// too, because its status then says why.
http_request parsed(std::string text, int *rc = nullptr) {
  http_request r;
  reset_request(&r);
  int result = parse_request(text.data(), int(text.size()), &r);
  if (rc) *rc = result;
  return r;
}

// A request line may lack its version, but not its line end: "GET /a" followed by empty lines is
// accepted with has_version false, while "GET /admin" with nothing after it gives 400. In "GET /a
// \n\n" the space after the URI is enough to set has_version, with an empty version. A method in
// lower case is accepted.
TEST(RequestParser, TakesRequestLinesApart) {
  struct Case {
    const char *text;
    int rc, status, method;
    const char *uri, *query;
    bool has_version;
    const char *version;
  } cases[] = {
      {"GET /admin HTTP/1.1\r\n\r\n", 0, 0, METHOD_GET, "/admin", "", true, "HTTP/1.1"},
      {"post /x HTTP/1.0\r\n\r\n", 0, 0, METHOD_POST, "/x", "", true, "HTTP/1.0"},
      {"GET /admin/index.html?x=1 HTTP/1.1\r\n\r\n", 0, 0, METHOD_GET, "/admin/index.html", "x=1",
       true, "HTTP/1.1"},
      {"GET /a? HTTP/1.1\r\n\r\n", 0, 0, METHOD_GET, "/a", "", true, "HTTP/1.1"},
      {"GET /a\r\n\r\n", 0, 0, METHOD_GET, "/a", "", false, ""},
      {"GET /a \n\n", 0, 0, METHOD_GET, "/a", "", true, ""},
      {"GET", -1, 400, 0, "", "", false, ""},
      {"GET /admin", -1, 400, METHOD_GET, "", "", false, ""},
      {"HEAD / HTTP/1.1\r\n\r\n", -1, 501, 2, "", "", false, ""},
      {"OPTIONS / HTTP/1.1\r\n\r\n", -1, 501, 0, "", "", false, ""},
      {"FETCH / HTTP/1.1\r\n\r\n", -1, 405, 0, "", "", false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    int rc = 0;
    http_request r = parsed(c.text, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(r.status, c.status);
    // For a refused request only the result and the status count. The method, URI and version
    // columns of those rows are not compared.
    if (c.rc != 0) continue;
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.uri, c.uri);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.has_version, c.has_version);
    EXPECT_EQ(r.version, c.version);
  }
  // A NUL inside the URI never shortens it silently.
  std::string with_nul("GET /a\0b HTTP/1.1\r\n\r\n", 22);
  // The string above needs its explicit length: built from the bare literal it would stop at the
  // NUL and hold "GET /a", which is refused with 400 for its missing line end, like the "GET
  // /admin" row, and the NUL would never be tried.
  int rc = 0;
  http_request r = parsed(with_nul, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(r.status, 400);
}

// Header values keep the space after their colon, and a repeated header is appended after a bare
// comma, so " text/html" and " image/gif" become " text/html, image/gif". A continuation line
// loses one leading blank and is joined the same way: the tab before "two" goes, and one of the
// two spaces before "three" stays, giving " one,two, three". Names match in either case, and
// X-Other is not kept at all.
TEST(RequestParser, JoinsRepeatedAndContinuedHeadersAndKeepsTheBody) {
  http_request r = parsed(
      "POST /f HTTP/1.1\r\nAccept: text/html\r\nX-Other: dropped\r\naccept: image/gif\r\n"
      "User-Agent: one\r\n\ttwo\r\n  three\r\nContent-Length: 9\r\n\r\na=1&b=c:d");
  EXPECT_STREQ(find_hd_field(&r, "ACCEPT"), " text/html, image/gif");
  EXPECT_STREQ(find_hd_field(&r, "user-agent"), " one,two, three");
  EXPECT_EQ(find_hd_field(&r, "x-other"), nullptr);
  EXPECT_EQ(r.content_length, 9u);
  EXPECT_TRUE(r.head_complete);
  // A colon in the body does not make it a header.
  EXPECT_EQ(r.body, "a=1&b=c:d");

  // A Content-Length that is empty, has trailing letters or does not fit 32 bits reads as 0; a
  // part of the number is not used, so "12x" is not 12. 4294967295 is the largest value that fits.
  struct Case {
    const char *value;
    uint32_t length;
  } lengths[] = {{"12", 12}, {"12x", 0}, {"99999999999", 0}, {"", 0}, {"4294967295", 4294967295u}};
  for (const auto &c : lengths) {
    SCOPED_TRACE(c.value);
    http_request h =
        parsed(std::string("POST / HTTP/1.1\r\nContent-Length:") + c.value + "\r\n\r\n");
    EXPECT_EQ(h.content_length, c.length);
  }
  // Among the headers, a line without a colon makes the parser refuse the whole request.
  int rc = 0;
  parsed("GET / HTTP/1.1\r\nno colon here\r\n\r\n", &rc);
  EXPECT_EQ(rc, -1);
}

// A handler that throws, whatever it throws, fails with 500 instead of ending the child; one
// that returns keeps its own result and status.
TEST(Handlers, AnExceptionBecomesAFailureWith500) {
  // The handlers are lambdas without captures, so they convert to the plain function pointer that
  // a route row holds.
  struct Case {
    const char *uri;
    uri_handler handler;
    int rc, status;
  } cases[] = {
      {"/out_of_range",
       [](const uri_route *, http_request *, char *, size_t *) -> int {
         // The string has three characters, so substr(7) starts past its end and throws
         // std::out_of_range: a library exception that the handler does not throw by itself.
         return int(std::string("   ").substr(7).size());
       },
       -1, 500},
      {"/bad_alloc",
       [](const uri_route *, http_request *, char *, size_t *) -> int { throw std::bad_alloc(); },
       -1, 500},
      {"/anything", [](const uri_route *, http_request *, char *, size_t *) -> int { throw 42; },
       -1, 500},
      {"/fine",
       [](const uri_route *, http_request *r, char *, size_t *length) {
         // 201 differs both from the 200 set before the call and from the 500 of a failure, so
         // finding it afterwards proves that run_handler left the status alone.
         r->status = 201;
         *length = 0;
         return 0;
       },
       0, 201},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.uri);
    const uri_route row{c.uri, c.handler, nullptr, 0};
    http_request request;
    reset_request(&request);
    // Starting from success means that a 500 afterwards can only have been set during the call.
    request.status = 200;
    char body[16] = {};
    // Goes in as the room in body; the handler that returns normally overwrites it with the length
    // of its answer.
    size_t length = sizeof body;
    EXPECT_EQ(run_handler(&row, &request, body, &length), c.rc);
    EXPECT_EQ(request.status, c.status);
  }
}

// A code without a line of its own falls back to 500. The rows sit at the edges of the table: 510
// has a line and 511 does not, 208 and 425 lie past the known codes of their hundreds, and 99 and
// 600 lie outside all the hundreds.
TEST(Responses, StatusLinesAndDates) {
  struct Case {
    int status;
    const char *line;
  } cases[] = {{0, "500 Internal Server Error"},
               {99, "500 Internal Server Error"},
               {100, "100 Continue"},
               {200, "200 OK"},
               {208, "500 Internal Server Error"},
               {307, "307 Temporary Redirect"},
               {401, "401 Authorization Required"},
               {404, "404 Not Found"},
               {418, "418 unused"},
               {425, "500 Internal Server Error"},
               {510, "510 Not Extended"},
               {511, "500 Internal Server Error"},
               {600, "500 Internal Server Error"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_STREQ(status_lines[index_of_response(c.status)], c.line);
  }
  // The sample date of the HTTP standard as seconds since 1970. The text must be in GMT whatever
  // the time zone of the machine.
  char text[64];
  gm_timestr(784111777, text, sizeof text);
  EXPECT_STREQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
}

// Gives each test a server process and a directory of its own, so links, files and settings
// planted by one test do not reach the next. The process is stopped when child_ is destroyed with
// the fixture.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    child_ = std::make_unique<HttpChild>(std::map<std::string, std::string>{{"Flags", "6"}});
    // The log is created before the server starts, and chmod sets its mode because the mode of a
    // new file depends on the umask. A log that others may write to is left untouched by the
    // server, as the HttpLog test shows.
    zotest::write_file(child_->path("zotavhttp.log"), "");
    chmod(child_->path("zotavhttp.log").c_str(), 0600);
    // A fatal failure in SetUp makes googletest skip the test body, so no test talks to a server
    // that is not listening.
    ASSERT_TRUE(child_->start());
  }
  uint16_t port() const { return child_->port(); }
  std::unique_ptr<HttpChild> child_;
};

// The method is matched without regard to case, the path with it: "get /admin" is served and
// "/Admin" is not found. A path with ".." is refused with 403 even though the page it leads to
// exists, and a directory counts as not found.
TEST_F(Listener, RoutesMethodsAndFiles) {
  struct Case {
    std::string request_line;
    int status;
    const char *type;
    const char *in_body;
  } cases[] = {
      {"GET /admin HTTP/1.1", 200, "text/html", "Server up time"},
      {"get /admin HTTP/1.1", 200, "text/html", "Server up time"},
      {"GET /admin/index.html?x=1 HTTP/1.1", 200, "text/html", "Total Connections"},
      {"GET /Admin HTTP/1.1", 404, "text/html", "<H1>404 Not Found</H1>"},
      {"GET /images/tick_sm.gif HTTP/1.1", 200, "image/gif", "GIF89a"},
      {"GET /images/../admin/index.html HTTP/1.1", 403, "text/html", "403 Forbidden"},
      {"GET /images/ HTTP/1.1", 404, "text/html", "404 Not Found"},
      {"GET /" + std::string(1100, 'a') + " HTTP/1.1", 414, "text/html", "414 Request-URI"},
      {"HEAD /admin HTTP/1.1", 501, "text/html", "501 Method Not Implemented"},
      {"BREW /admin HTTP/1.1", 405, "text/html", "405 Method Not Allowed"},
      {"GET", 400, "text/html", "400 Bad Request"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request_line.substr(0, 60));
    // The request line is sent as written, since get() could only produce well-formed GET requests
    // with a version.
    Response r = send_request(port(), c.request_line + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-type"), c.type);
    EXPECT_NE(r.body.find(c.in_body), std::string::npos) << r.body.substr(0, 300);
    // The body was read until the server closed the connection, so this compares the announced
    // length with the bytes that really came, for error pages as well.
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header("server"), "ZOTAVHTTP 1.3 (unix)");
  }
  // An empty request is answered, not dropped.
  int fd = httptest::connect_to(port());
  // Closes only the sending half: the server sees the end of the input without a single byte,
  // while its answer can still be read from the same socket.
  shutdown(fd, SHUT_WR);
  Response empty = httptest::parse_response(zotest::read_until_close(fd, 10000));
  close(fd);
  EXPECT_EQ(empty.status, 500);
}

TEST_F(Listener, ServesOnlyRegularFilesInsideTheTemplateDirectory) {
  const fs::path &install = child_->install();
  zotest::write_file(child_->path("outside.html"), "<p>not for the pages</p>");
  // A relative target is resolved from the directory of the link, so "../../outside.html" in
  // install/images names outside.html in the child's directory, next to install.
  struct Plant {
    const char *name;    // below the installation directory
    std::string target;  // what the link points at
    int status;
  } plants[] = {
      {"images/shadow.gif", "/etc/shadow", 404},
      {"images/outside.html", child_->path("outside.html"), 404},
      {"images/relative.html", "../../outside.html", 404},
      {"etc", "/etc", 404},                          // a linked directory: GET /etc/passwd
      {"images/tick_link.gif", "tick_sm.gif", 200},  // a link that stays inside is fine
  };
  for (const auto &p : plants)
    ASSERT_EQ(symlink(p.target.c_str(), (install / p.name).c_str()), 0) << p.name;
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here, so the server must turn it down without waiting on it.
  ASSERT_EQ(mkfifo((install / "images/fifo.gif").c_str(), 0644), 0);
  struct Case {
    const char *uri;
    int status;
  } cases[] = {
      {"/images/shadow.gif", 404},  {"/images/outside.html", 404},  {"/images/relative.html", 404},
      {"/etc/passwd", 404},         {"/images/tick_link.gif", 200}, {"/images/fifo.gif", 404},
      {"/images/tick_sm.gif", 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    Response r = get(port(), c.uri);
    EXPECT_EQ(r.status, c.status);
    // Password files have a line starting with "root:", so leaked content is noticed whatever the
    // status says.
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
    EXPECT_EQ(r.body.find("not for the pages"), std::string::npos);
  }
}

// The generated pages read their templates and the files those include from the same
// directory, the front page and its menu without any credentials: a link planted there is not
// followed out of it, and a FIFO holds up nobody.
TEST_F(Listener, PageTemplatesAreOnlyRegularFilesInsideTheTemplateDirectory) {
  const fs::path &install = child_->install();
  zotest::write_file(child_->path("outside.html"), "<p>not for the pages</p>");
  struct Plant {
    const char *name;    // a template or an included file
    std::string target;  // what the link points at; empty: a FIFO
  } plants[] = {
      {"index.html", "/etc/shadow"},
      {"admin/menu.html", child_->path("outside.html")},
      {"doc/index.html", "../../outside.html"},
      {"demo/index.html", ""},
  };
  for (const auto &p : plants) {
    const fs::path at = install / p.name;
    // The original template has to go first, because symlink and mkfifo fail when the name already
    // exists.
    fs::remove(at);
    if (p.target.empty()) ASSERT_EQ(mkfifo(at.c_str(), 0644), 0) << p.name;
    else ASSERT_EQ(symlink(p.target.c_str(), at.c_str()), 0) << p.name;
  }
  struct Case {
    const char *uri;
    int status;
    const char *in_body;
  } cases[] = {
      {"/", 404, "Failed to open or read template"},
      {"/admin", 200, "Include file"},  // the page, without its menu
      {"/doc/", 404, "Failed to open or read template"},
      {"/demo/", 404, "Failed to open or read template"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uri);
    // get() would wait much longer than five seconds for an answer, so a server held up by the
    // FIFO shows only in the measured time.
    auto started = std::chrono::steady_clock::now();
    Response r = get(port(), c.uri);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.in_body), std::string::npos) << r.body.substr(0, 300);
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
    EXPECT_EQ(r.body.find("not for the pages"), std::string::npos);
  }
}

TEST_F(Listener, CachingLinesFollowTheVersion) {
  auto count = [](const Response &r, const char *name) { return r.headers.count(name); };
  Response old = send_request(port(), "GET /admin HTTP/1.0\r\n\r\n");
  EXPECT_EQ(count(old, "expires"), 2u);
  // header() gives just one of several lines with the same name, so the second Expires line is
  // looked for in the raw head.
  EXPECT_NE(old.head.find("Expires: 0\r\n"), std::string::npos);
  EXPECT_EQ(old.header("pragma"), "no-cache");
  EXPECT_EQ(count(old, "cache-control"), 0u);

  Response current = send_request(port(), "GET /admin HTTP/1.1\r\n\r\n");
  EXPECT_EQ(count(current, "expires"), 0u);
  EXPECT_NE(current.head.find("Cache-Control: must-revalidate\r\nCache-Control: max-age=3600\r\n"
                              "Cache-Control: no-cache\r\n"),
            std::string::npos);

  Response versionless = send_request(port(), "GET /admin\r\n\r\n");
  EXPECT_EQ(count(versionless, "expires"), 2u);

  Response file = send_request(port(), "GET /images/note.gif HTTP/1.1\r\n\r\n");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(count(file, "expires") + count(file, "cache-control") + count(file, "pragma"), 0u);
}

TEST_F(Listener, RefusesRequestsThatFillTheReadBuffer) {
  // Pads the User-Agent value until the whole request has exactly the given size. The fixed parts
  // take 33 and 4 bytes, so 4095 means 4058 letters; a total below 37 would wrap around in the
  // subtraction.
  auto sized = [](size_t total) {
    std::string head = "GET /admin HTTP/1.1\r\nUser-Agent: ";
    std::string tail = "\r\n\r\n";
    return head + std::string(total - head.size() - tail.size(), 'u') + tail;
  };
  // 4095 bytes is the largest request of this kind that is served; one more fills the buffer and
  // is refused, though its head is complete.
  EXPECT_EQ(send_request(port(), sized(4095)).status, 200);
  Response big = send_request(port(), sized(4096));
  EXPECT_EQ(big.status, 413);
  EXPECT_NE(big.body.find("413 Request Entity Too Large"), std::string::npos);
  // The message comes from another process and may reach the file after the answer has arrived,
  // hence the repeated look.
  EXPECT_TRUE(zotest::eventually(5000, [&] {
    return zotest::read_file(child_->path("stdout.txt")).find("Request too big\n") !=
           std::string::npos;
  }));
}

TEST_F(Listener, AnswersRefusedCredentialsWithTheRealmLineEndingInALoneLineFeed) {
  // This replaces the whole file under the running server: HTTPPort and LogDir are put back by
  // write_settings, while the Flags line from SetUp is gone.
  child_->write_settings({{"HTTPAdmin", "zotavtest"}});
  Response r = get(port(), "/admin/config_change_f.html");
  EXPECT_EQ(r.status, 401);
  // The raw bytes are searched because parse_response strips the carriage return of a header line
  // and would hide the difference.
  size_t at = r.raw.find("WWW-Authenticate: Basic realm=\"ZOTAVServer\"\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(r.raw[at - 1], '\r');
  // The 12 skips the eleven letters of the realm and its closing quote. What follows must be the
  // lone line feed and then the empty line, so this is the last header; parse_response looks for
  // "\n\r\n" to find the end of such a head.
  EXPECT_EQ(r.raw.substr(r.raw.find("ZOTAVServer\"") + 12, 3), "\n\r\n");
}

TEST_F(Listener, SendsLargeFilesWhole) {
  std::string big(300000, '\0');
  // The pattern repeats every 26 bytes, which does not divide the usual block sizes: losing or
  // repeating a block of 4096 bytes would shift the letters by 14 places and fail the comparison.
  for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + i % 26);
  zotest::write_file((child_->install() / "demo" / "big.jar").string(), big);
  Response r = get(port(), "/demo/big.jar");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.header("content-length"), "300000");
  EXPECT_EQ(r.body, big);
  // Many file requests in a row: every file is closed again.
  for (int i = 0; i < 300; i++) ASSERT_EQ(get(port(), "/images/help.gif").status, 200) << i;
}

TEST_F(Listener, LogsRequestsWithoutCredentials) {
  std::string secret = httptest::base64("someone:very-secret");
  get(port(), "/admin", "Authorization: Basic " + secret + "\r\n");
  std::string log;
  // The log is written by the child, so it is read again until the request shows up; the checks
  // below then use that last reading.
  ASSERT_TRUE(zotest::eventually(5000, [&] {
    log = zotest::read_file(child_->path("zotavhttp.log"));
    return log.find("Incoming request:") != std::string::npos;
  }));
  EXPECT_NE(log.find("Logging started\n"), std::string::npos);
  EXPECT_NE(log.find("Authorization: Basic ********"), std::string::npos);
  // Both forms are looked for, because Basic credentials are merely encoded and the base64 text
  // gives away as much as the password.
  EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_EQ(log.find("very-secret"), std::string::npos);
}

// A password anywhere in a request (here a connection string in its query) is masked as in
// every other log of the server.
TEST_F(Listener, LogsNoPasswordOfARequest) {
  get(port(), "/status.html?cs=DSN=x;PWD=zt-query-secret;UID=u");
  std::string log;
  // Waits for the mask together with what follows it: the hidden value ends at the semicolon, and
  // the UID after it stays readable.
  ASSERT_TRUE(zotest::eventually(5000, [&] {
    log = zotest::read_file(child_->path("zotavhttp.log"));
    return log.find("PWD=****;UID=u") != std::string::npos;
  })) << log;
  EXPECT_EQ(log.find("zt-query-secret"), std::string::npos) << log;
}

TEST(HttpLog, NeverOpensThroughALinkOrAForeignFile) {
  struct Case {
    const char *what;
    // Puts something in the place of the log before the server starts. An ASSERT inside it returns
    // from the lambda only, not from the test.
    std::function<void(const std::string &log, const std::string &victim)> plant;
  } cases[] = {
      {"symbolic link",
       [](const std::string &log, const std::string &victim) {
         ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
       }},
      {"hard link",
       [](const std::string &log, const std::string &victim) {
         ASSERT_EQ(link(victim.c_str(), log.c_str()), 0);
       }},
      {"writable by others",
       [](const std::string &log, const std::string &) {
         zotest::write_file(log, "keep me\n");
         chmod(log.c_str(), 0666);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HttpChild child;
    std::string victim = child.path("victim.txt");
    // The victim must exist before plant runs, since a hard link needs an existing file.
    zotest::write_file(victim, "keep me\n");
    c.plant(child.path("zotavhttp.log"), victim);
    ASSERT_TRUE(child.start());
    // Gives the server something it would log, and shows that it still serves pages without a
    // usable log.
    EXPECT_EQ(get(child.port(), "/admin").status, 200);
    // The child has ended before the files are read, so no late write can be missed.
    child.stop();
    EXPECT_EQ(zotest::read_file(victim), "keep me\n");
    // For the two links this reads the victim again through the planted name; for the third case
    // it is the planted file itself that must be unchanged.
    EXPECT_EQ(zotest::read_file(child.path("zotavhttp.log")), "keep me\n");
  }
}

TEST(HttpStart, ReportsSetUpFailures) {
  // The port is taken: bind fails and http_start answers 1.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port, which getsockname reports below. The socket stays
  // open until the loop is over, so the port remains taken.
  a.sin_port = 0;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  listen(holder, 1);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len);
  struct Case {
    std::string port;
    int status;
  } cases[] = {{std::to_string(ntohs(a.sin_port)), 1}, {"abc", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.port);
    HttpChild child(std::map<std::string, std::string>{{"HTTPPort", c.port}});
    // The result is left aside because a failure is expected. The fixture waits for its own free
    // port, not the HTTPPort given here, so start() returns false as soon as the child has ended,
    // and stop() then yields the exit status already collected.
    child.start();
    EXPECT_EQ(child.stop(), c.status);
  }
  close(holder);
}

TEST(HttpStart, DropsSilentClientsAndEndsOnItsTerminationNote) {
  using Clock = std::chrono::steady_clock;
  constexpr int limit_ms = 1000;
  HttpChild child(
      std::map<std::string, std::string>{{"AdminIdleMilliseconds", std::to_string(limit_ms)}});
  ASSERT_TRUE(child.start());
  // Taken before connecting, so the server's own clock cannot have started earlier and the lower
  // bound below holds even on a slow machine.
  const auto connected = Clock::now();
  int silent = httptest::connect_to(child.port());
  ASSERT_GE(silent, 0);
  // The next client is served while the silent one waits.
  auto started = Clock::now();
  Response r = get(child.port(), "/admin");
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(limit_ms + 10000));
  // The silent client is dropped without a word at the idle limit, not before.
  pollfd p{silent, POLLIN, 0};
  // A socket closed by the other side becomes readable, so poll wakes for the drop; the recv of 0
  // bytes then shows that nothing was sent before it.
  ASSERT_EQ(poll(&p, 1, limit_ms + 10000), 1) << "the silent client was not dropped";
  char byte = 0;
  EXPECT_EQ(recv(silent, &byte, 1, 0), 0);
  EXPECT_GE(Clock::now() - connected, std::chrono::milliseconds(limit_ms));
  close(silent);
  // SIGTERM only sets note_terminate in the child, so a status of 0 means that http_start saw the
  // note and returned by itself; a child that had to be killed would give -1.
  EXPECT_EQ(child.stop(), 0);
}

// The idle limit is AdminIdleMilliseconds, read when the server starts; the log says it in the
// unit it was given in.
TEST(HttpStart, AShortIdleLimitSettingDropsASilentClientSoon) {
  HttpChild child(std::map<std::string, std::string>{{"AdminIdleMilliseconds", "300"},
                                                     {"AdminWaitSliceMilliseconds", "50"}});
  zotest::write_file(child.path("zotavhttp.log"), "");
  chmod(child.path("zotavhttp.log").c_str(), 0600);
  ASSERT_TRUE(child.start());
  int silent = httptest::connect_to(child.port());
  ASSERT_GE(silent, 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(zotest::read_until_close(silent, 10000), "");
  auto waited = std::chrono::steady_clock::now() - started;
  // The clock here starts after the connection was made, when the server may already be counting,
  // so the bound is a little below the limit of 300.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3)) << "not the 30-second default";
  close(silent);
  EXPECT_EQ(get(child.port(), "/admin").status, 200);
  EXPECT_EQ(child.stop(), 0);
  std::string log = zotest::read_file(child.path("zotavhttp.log"));
  EXPECT_NE(log.find("Dropping a connection silent for 300 milliseconds\n"), std::string::npos)
      << log;
}

TEST(HttpStart, ASlowOrSilentClientHoldsUpNobodyElse) {
  // With HTTPAdmin disabled the POST below is not turned away for its missing credentials, and the
  // size of its body decides the answer.
  HttpChild child(std::map<std::string, std::string>{{"HTTPAdmin", "disabled"}});
  ASSERT_TRUE(child.start());
  // A client that trickles its head, one that has sent nothing, one announcing a huge body.
  int trickle = httptest::connect_to(child.port());
  int silent = httptest::connect_to(child.port());
  ASSERT_GE(trickle, 0);
  ASSERT_GE(silent, 0);
  std::atomic<bool> checked{false};  // the checks below are done: the trickle may stop
  // Sends 68 bytes, one every 100 ms, which takes about 6.8 seconds, and never the empty line that
  // would complete the head. The thread uses checked and trickle by reference, so it is joined
  // before they go away.
  std::thread trickling([&] {
    std::string head = "GET /admin HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (char c : head + std::string(30, 'a')) {
      if (checked || send(trickle, &c, 1, MSG_NOSIGNAL) != 1) return;
      usleep(100 * 1000);
    }
  });
  // Lets the first few bytes of the trickle reach the server, so that it really has a half-sent
  // request in hand.
  usleep(300 * 1000);
  // Served while the others wait: well inside the thirty seconds a waiting client could
  // take from a server that serves one connection at a time.
  for (int round = 0; round < 3; round++) {
    auto started = std::chrono::steady_clock::now();
    Response r = get(child.port(), "/admin");
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  // The announced body is refused before it is waited for.
  int big = httptest::connect_to(child.port());
  ASSERT_GE(big, 0);
  std::string head =
      "POST /admin/config_change_s.cgi HTTP/1.1\r\nHost: x\r\nReferer: http://x/admin/\r\n"
      "Content-Length: 100000\r\n\r\n";
  // Only the head is sent. The 413 must therefore come from the announced 100000 bytes alone, as
  // no byte of the body ever follows.
  ASSERT_EQ(send(big, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(httptest::parse_response(zotest::read_until_close(big, 20000)).status, 413);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  close(big);
  // Set before the join, which would otherwise last until the whole head has been trickled out.
  // The socket is closed only after that, so the thread cannot write to a closed or reused
  // descriptor.
  checked = true;
  trickling.join();
  close(trickle);
  close(silent);
  EXPECT_EQ(child.stop(), 0);
}

// The idle limit bounds the whole request, not each read: a client that keeps sending a byte
// well inside the limit is still dropped once the limit has passed since it connected.
TEST(HttpStart, ATricklingClientIsDroppedAtTheLimitOfItsWholeRequest) {
  using Clock = std::chrono::steady_clock;
  constexpr int limit_ms = 1000;
  HttpChild child(
      std::map<std::string, std::string>{{"AdminIdleMilliseconds", std::to_string(limit_ms)},
                                         {"AdminWaitSliceMilliseconds", "50"}});
  ASSERT_TRUE(child.start());
  int trickle = httptest::connect_to(child.port());
  ASSERT_GE(trickle, 0);
  const auto connected = Clock::now();
  // 68 bytes at up to 200 ms each would last over 13 seconds, far beyond the limit of one second,
  // and the head is never completed, so neither its end nor an answer can end the loop first.
  const std::string head = "GET /admin HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(30, 'a');
  bool dropped = false;
  for (char c : head) {
    if (send(trickle, &c, 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{trickle, POLLIN, 0};
    // The wait also sets the pace: without news from the server it runs out after 200 ms and the
    // next byte is sent, and it ends early when the connection is closed.
    if (poll(&p, 1, 200) == 1) {
      char byte = 0;
      // Zero is an orderly close, and a negative result covers a reset, which can happen when the
      // server closes with unread bytes. A byte received would be an answer, not a drop.
      dropped = recv(trickle, &byte, 1, 0) <= 0;
      break;
    }
  }
  const auto held = Clock::now() - connected;
  close(trickle);
  EXPECT_TRUE(dropped) << "a byte every 200 ms kept the connection for "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(held).count()
                       << " ms";
  EXPECT_GE(held, std::chrono::milliseconds(limit_ms));
  EXPECT_EQ(child.stop(), 0);
}

TEST(HttpStart, KeepsSettingsFilesPrivate) {
  HttpChild child(std::map<std::string, std::string>{{"HTTPAdmin", "disabled"}});
  // 0640 is chosen because a file newly created under the umask 0077 could not have it: the
  // group's read bit would be missing. Finding it after the rewrite proves that the mode was
  // carried over.
  chmod(child.path("zotavserver.ini").c_str(), 0640);
  ASSERT_TRUE(child.start());
  // Linux shows the umask of a running process here, so it can be checked from outside the child.
  std::string status = zotest::read_file("/proc/" + std::to_string(child.pid()) + "/status");
  EXPECT_NE(status.find("Umask:\t0077"), std::string::npos);

  // A rewrite keeps the file's own mode.
  Response r = httptest::post(child.port(), "/admin/access_change_s.cgi", "allow=10.1.", "");
  EXPECT_EQ(r.status, 200) << r.body;
  struct stat st;
  ASSERT_EQ(stat(child.path("zotavserver.ini").c_str(), &st), 0);
  // The mask removes the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(child.settings().find("AllowList = 10.1."), std::string::npos);
}

}  // namespace
