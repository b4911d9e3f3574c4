// admin_http/http.cpp — the listener of the administration server and its responses.
//
// One process and one request per connection, but many connections at once: one poll loop
// gathers each connection's request as its bytes arrive and sends each answer as its client
// takes it, so a slow or silent client delays only itself; over HTTPS the same loop drives each
// TLS handshake, read and write, within the same deadlines. A request is answered once its
// head and the body it announces have come; a head too big, or one announcing more body than
// a form may have, is refused at once. Each connection has one deadline for its whole request
// (AdminIdleMilliseconds) and one for its whole answer. Every request gets exactly one
// well-formed response: a handler's page, a file of the installation, or an error response
// whose body is either the standard page or the message a handler prepared. A termination
// note stops the accepting; requests that have begun are still answered.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <algorithm>
#include <memory>
#include <vector>

#include "http.h"
#include "accept_failure.h"
#include "https.h"
#include "notes.h"
#include "settings.h"

uint16_t nport = 0;
StatsSegment *stats = nullptr;

const uri_route uri_handlers[20] = {
    {"*", uri_class, nullptr, 0},
    {"/", uri_main, "index.html", ROUTE_GENERATED},
    {"/admin", uri_main, "admin|index.html", ROUTE_GENERATED},
    {"/admin/", uri_main, "admin|index.html", ROUTE_GENERATED},
    {"/admin/index.html", uri_main, "admin|index.html", ROUTE_GENERATED},
    {"/demo/", uri_version, "demo|index.html", ROUTE_GENERATED},
    {"/demo", uri_version, "demo|index.html", ROUTE_GENERATED},
    {"/demo/index.html", uri_version, "demo|index.html", ROUTE_GENERATED},
    {"/demo/awt_index.html", uri_version, "demo|awt_index.html", ROUTE_GENERATED},
    {"/doc/", uri_version, "doc|index.html", ROUTE_GENERATED},
    {"/doc", uri_version, "doc|index.html", ROUTE_GENERATED},
    {"/doc/index.html", uri_version, "doc|index.html", ROUTE_GENERATED},
    {"/admin/configuration.html", uri_configuration, "admin|configuration.html", ROUTE_GENERATED},
    {"/admin/hosts.html", uri_hosts, "admin|hosts.html", ROUTE_GENERATED},
    {"/admin/config_change_f.html", uri_config_change_f, "admin|config_change_f.html",
     ROUTE_GENERATED},
    {"/admin/config_change_s.cgi", uri_config_change_s, "admin|config_change_s.cgi",
     ROUTE_GENERATED},
    {"/admin/access_change_s.cgi", uri_access_change_s, "admin|access_change_s.cgi",
     ROUTE_GENERATED},
    {"/admin/access_control.html", uri_access_control, "admin|access_control.html",
     ROUTE_GENERATED},
    {"/admin/access_remove_s.cgi", uri_access_remove_s, "admin|access_remove_s.cgi",
     ROUTE_GENERATED},
    {METRICS_URI, uri_metrics, nullptr, ROUTE_GENERATED},
};

const char *const status_lines[55] = {"100 Continue",
                                      "101 Switching Protocols",
                                      "102 Processing",
                                      "200 OK",
                                      "201 Created",
                                      "202 Accepted",
                                      "203 Non-Authoritative Information",
                                      "204 No Content",
                                      "205 Reset Content",
                                      "206 Partial Content",
                                      "207 Multi-Status",
                                      "300 Multiple Choices",
                                      "301 Moved Permanently",
                                      "302 Found",
                                      "303 See Other",
                                      "304 Not Modified",
                                      "305 Use Proxy",
                                      "306 unused",
                                      "307 Temporary Redirect",
                                      "400 Bad Request",
                                      "401 Authorization Required",
                                      "402 Payment Required",
                                      "403 Forbidden",
                                      "404 Not Found",
                                      "405 Method Not Allowed",
                                      "406 Not Acceptable",
                                      "407 Proxy Authentication Required",
                                      "408 Request Time-out",
                                      "409 Conflict",
                                      "410 Gone",
                                      "411 Length Required",
                                      "412 Precondition Failed",
                                      "413 Request Entity Too Large",
                                      "414 Request-URI Too Large",
                                      "415 Unsupported Media Type",
                                      "416 Requested Range Not Satisfiable",
                                      "417 Expectation Failed",
                                      "418 unused",
                                      "419 unused",
                                      "420 unused",
                                      "421 unused",
                                      "422 Unprocessable Entity",
                                      "423 Locked",
                                      "424 Failed Dependency",
                                      "500 Internal Server Error",
                                      "501 Method Not Implemented",
                                      "502 Bad Gateway",
                                      "503 Service Temporarily Unavailable",
                                      "504 Gateway Time-out",
                                      "505 HTTP Version Not Supported",
                                      "506 Variant Also Negotiates",
                                      "507 Insufficient Storage",
                                      "508 unused",
                                      "509 unused",
                                      "510 Not Extended"};

namespace {

// Where each hundred starts in status_lines; the last entry is the table's end.
constexpr int STATUS_CLASS_START[] = {0, 3, 11, 19, 44, 55};
constexpr int INTERNAL_ERROR_INDEX = 44;

constexpr struct {
  const char *extension;
  const char *type;
} CONTENT_TYPES[] = {
    {".html", "text/html"},        {".htm", "text/html"},
    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},         {".jar", "application/octet-stream"},
    {".java", "application/java"}, {".class", "application/x-java"},
};

constexpr const char *DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr size_t FILE_PIECE = 65536;

// While a request is answered, what it sends is collected here and sent by the listener's
// loop as the client takes it, so that a client that does not read holds up nobody else.
http_output *collecting = nullptr;
int collecting_for = -1;

void send_all(int connection, const void *data, size_t length) {
  const char *p = static_cast<const char *>(data);
  if (collecting && connection == collecting_for) {
    collecting->bytes.append(p, length);
    return;
  }
  while (length > 0) {
    ssize_t sent = http_send(connection, p, length, nullptr);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // a client that went away only shortens the exchange
    p += sent;
    length -= size_t(sent);
  }
}

// poll() on `count` descriptors, up to timeout_ms (-1: no bound). SIGINT and SIGTERM are let
// in only during the wait itself, so a termination note set before the wait or while it lasts
// ends it at once (-2) instead of being noticed a slice later or, in a wait without a bound,
// never. Otherwise poll's own result (-1 with errno on failure).
int poll_or_stop(struct pollfd *p, nfds_t count, int timeout_ms) {
  sigset_t previous;
  hold_termination_signals(&previous);
  int rc = -2;
  if (!termination_requested()) {
    struct timespec limit = {timeout_ms / 1000, long(timeout_ms % 1000) * 1000000L};
    rc = ppoll(p, count, timeout_ms < 0 ? nullptr : &limit, &previous);
    int err = errno;
    if (rc < 0 && err == EINTR && termination_requested()) rc = -2;
    errno = err;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return rc;
}

// Where the head of a request ends (after its empty line), or npos while it goes on.
size_t head_end(std::string_view data) {
  size_t crlf = data.find("\r\n\r\n");
  size_t lf = data.find("\n\n");
  size_t end = std::string_view::npos;
  if (crlf != std::string_view::npos) end = crlf + 4;
  if (lf != std::string_view::npos && (end == std::string_view::npos || lf + 2 < end)) end = lf + 2;
  return end;
}

int64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// When a connection that starts waiting now has been silent for the whole idle limit. The clock
// counts whole milliseconds, so one more keeps a connection from being cut up to one early.
int64_t idle_deadline() { return now_ms() + int64_t(wait_ms(WAIT_ADMIN_IDLE)) + 1; }

// True when the file open on `fd` lies inside `dir` once every link on the way is resolved.
// The name the kernel gives the open file is asked for, not the name that was opened, so a
// link swapped in between a check and the open changes nothing: a link in the template
// directory to /etc/shadow is not served, by a server that may run as root.
bool opened_inside(int fd, const char *dir) {
  char resolved_dir[PATH_MAX];
  if (realpath(dir, resolved_dir) == nullptr) return false;
  char proc[64], target[PATH_MAX];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(proc, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  std::string_view inside(target, size_t(n));
  std::string_view base(resolved_dir);
  if (base == "/") return true;
  return inside.size() > base.size() && inside.starts_with(base) && inside[base.size()] == '/';
}

// The waits of this server, read when it starts (as a child of the parent it would otherwise
// have the parent's values of its start-up).
void read_admin_waits() {
  for (WaitSetting which : {WAIT_ADMIN_IDLE, WAIT_ADMIN_SLICE}) read_wait_setting(which);
}

void log_silent_drop() {
  char limit[32];
  format_wait(wait_ms(WAIT_ADMIN_IDLE), true, limit, sizeof limit);
  http_log("Dropping a connection silent for %s\n", limit);
}

void log_status_line(int status) {
  http_log("Response: %s\n", status_lines[index_of_response(status)]);
}

}  // namespace

int open_template_file(const std::string &path, const char *install, uint64_t *size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !opened_inside(fd, install)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *size = uint64_t(st.st_size);
  return fd;
}

ssize_t recv_waiting(int connection, char *buffer, size_t room) {
  const int64_t deadline = now_ms() + HTTP_DISPATCH_WAIT_MS;
  short wants = POLLIN;
  for (;;) {
    // By the time a request is answered its announced body has arrived; what has not comes
    // within a second or not at all, since everybody else waits meanwhile.
    int left = int(std::max<int64_t>(0, deadline - now_ms()));
    if (!http_pending(connection)) {
      struct pollfd p = {connection, wants, 0};
      int rc = poll(&p, 1, left);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return -1;
    }
    ssize_t got = http_recv(connection, buffer, room, &wants);
    if (got < 0 && errno == EAGAIN && left > 0) continue;  // a TLS record not yet whole
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

int index_of_response(int status) {
  if (status < 100 || status >= 600) return INTERNAL_ERROR_INDEX;
  int hundred = status / 100 - 1;
  int index = STATUS_CLASS_START[hundred] + status % 100;
  if (index >= STATUS_CLASS_START[hundred + 1]) return INTERNAL_ERROR_INDEX;
  return index;
}

void gm_timestr(time_t when, char *buffer, size_t size) {
  struct tm t;
  if (!gmtime_r(&when, &t)) {
    snprintf(buffer, size, "Thu, 01 Jan 1970 00:00:00 GMT");
    return;
  }
  snprintf(buffer, size, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", DAY_NAMES[t.tm_wday], t.tm_mday,
           MONTH_NAMES[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

const char *content_type_of(const http_request *request, int status) {
  if (!request || status != 200) return "text/html";
  if (request->uri == METRICS_URI) return METRICS_CONTENT_TYPE;
  size_t dot = request->uri.rfind('.');
  if (dot == std::string::npos) return "text/html";
  std::string_view extension = std::string_view(request->uri).substr(dot);
  for (const auto &t : CONTENT_TYPES)
    if (extension == t.extension) return t.type;
  return "text/html";
}

void protocol_header(const http_request *request, char *buffer, size_t *length,
                     uint64_t content_length, int status, int flags) {
  char now[64];
  gm_timestr(time(nullptr), now, sizeof now);
  page_out out = page_writer(buffer, HTTP_HEADER_BUFFER);
  page_addf(&out, "%s %s\r\n", "HTTP/1.1", status_lines[index_of_response(status)]);
  page_addf(&out, "Date: %s\r\n", now);
  page_addf(&out, "Server: %s\r\n", HTTP_SERVER_NAME);
  page_addf(&out, "Last-Modified: %s\r\n", now);
  page_addf(&out, "Accept-Ranges: %s\r\n", "bytes");
  page_addf(&out, "Content-Length: %llu\r\n", static_cast<unsigned long long>(content_length));
  if ((flags & ROUTE_GENERATED) && request) {
    // A request without a version is from the oldest kind of client, which knows only the
    // HTTP/1.0 lines.
    if (!request->has_version || request->version.find("1.0") != std::string::npos) {
      page_addf(&out, "Expires: %s\r\n", now);
      page_add(&out, "Expires: 0\r\n");
      page_add(&out, "Pragma: no-cache\r\n");
    } else {
      page_add(&out, "Cache-Control: must-revalidate\r\n");
      page_add(&out, "Cache-Control: max-age=3600\r\n");
      page_add(&out, "Cache-Control: no-cache\r\n");
    }
  }
  page_addf(&out, "Content-Type: %s\r\n", content_type_of(request, status));
  if (status == 401) {
    http_log("401 return\n");
    page_addf(&out, "WWW-Authenticate: Basic realm=\"%s\"\n", HTTP_REALM);
  }
  page_add(&out, "\r\n");
  *length = out.length;
}

void send_response(int connection, const http_part *parts) {
  for (; parts->data; parts++) send_all(connection, parts->data, parts->length);
}

std::string server_signature() {
  char host[HTTP_HOST_NAME + 1];
  if (gethostname(host, HTTP_HOST_NAME) != 0) snprintf(host, sizeof host, "unknown");
  host[HTTP_HOST_NAME] = '\0';
  char line[HTTP_HOST_NAME + 128];
  snprintf(line, sizeof line, "<ADDRESS>%s Server at %s Port %u</ADDRESS>\r\n", HTTP_SERVER_NAME,
           html_escape(host).c_str(), unsigned(nport));
  return line;
}

void send_error_response(int connection, int status, const http_request *request) {
  std::string page;
  if (request && request->has_error_page) {
    page = request->error_page;
  } else {
    const char *line = status_lines[index_of_response(status)];
    page = "<HTML><HEAD>\r\n<TITLE>";
    page += line;
    page += "</TITLE>\r\n</HEAD><BODY>\r\n<H1>";
    page += line;
    page += "</H1>\r\n";
    page += server_signature();
    page += "</BODY>\r\n</HTML>\r\n";
  }
  char header[HTTP_HEADER_BUFFER];
  size_t header_length = 0;
  protocol_header(nullptr, header, &header_length, page.size(), status, 0);
  log_status_line(status);
  http_part parts[] = {{header, header_length}, {page.data(), page.size()}, {nullptr, 0}};
  send_response(connection, parts);
}

void send_internal_error(http_request *request, std::string_view message) {
  std::string page = "<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD><BODY>\r\n<H1>Error</H1>\r\n";
  page += "<p>";
  page.append(message);
  page += "<p>\r\n";
  page += server_signature();
  page += "</BODY>\r\n</HTML>\r\n";
  request->error_page = std::move(page);
  request->has_error_page = true;
}

int fn_index_from_uri(const uri_route *routes, size_t count, const http_request *request) {
  if (!request->has_uri) return -1;
  for (size_t i = 0; i < count; i++)
    if (request->uri == routes[i].uri) return int(i);
  return 0;
}

int uri_class(const uri_route *row, http_request *request, char *body, size_t *length) {
  (void)row;
  (void)body;
  char install[HTTP_PATH_MAX];
  if (tav_get_install_path(install, sizeof install) != 0) {
    request->status = 500;
    return -1;
  }
  std::string path = std::string(install) + "/" + request->uri;
  if (path.find("..") != std::string::npos) {
    request->status = 403;
    if (get_logging_from_registry() & LOGGING_STDOUT)
      fprintf(stderr, "Forbidden access: %s\n", path.c_str());
    return -1;
  }
  if (path.size() >= HTTP_PATH_MAX) {
    request->status = 414;
    return -1;
  }
  uint64_t size = 0;
  int fd = open_template_file(path, install, &size);
  if (fd < 0) {
    request->status = 404;
    return -1;
  }
  request->file_fd = fd;
  request->file_size = size;
  *length = 0;
  return 0;
}

int run_handler(const uri_route *row, http_request *request, char *body, size_t *length) {
  try {
    return row->handler(row, request, body, length);
  } catch (const std::exception &e) {
    http_log("Handler for %s failed: %s\n", row->uri, e.what());
  } catch (...) {
    http_log("Handler for %s failed\n", row->uri);
  }
  request->status = 500;
  return -1;
}

void handle_request(int connection, std::string &received, uint32_t peer, http_output *out) {
  std::unique_ptr<http_request, void (*)(http_request *)> request(init_new_request(),
                                                                  freeup_request);
  collecting = out;
  collecting_for = connection;
  http_log_request("Incoming request:\n", received);
  request->peer_address = peer;
  dispatch_request(connection, received, request.get());
  // The file a handler opened goes out after the header, piece by piece, from the loop.
  if (request->file_fd >= 0) {
    out->file_fd = request->file_fd;
    out->file_left = request->file_size;
    request->file_fd = -1;
  }
  collecting = nullptr;
  collecting_for = -1;
}

void dispatch_request(int connection, std::string &received, http_request *request) {
  if (parse_request(received.data(), int(received.size()), request) != 0) {
    send_error_response(connection, request->status);
    return;
  }
  int index = fn_index_from_uri(uri_handlers, URI_HANDLER_COUNT, request);
  if (index < 0) {
    send_error_response(connection, 404);
    return;
  }
  const uri_route *row = &uri_handlers[index];
  request->socket = connection;
  request->status = 200;
  auto body = std::make_unique<char[]>(HTTP_BODY_BUFFER);
  size_t length = HTTP_BODY_BUFFER;
  body[0] = '\0';
  int rc = run_handler(row, request, body.get(), &length);
  if (rc < 0) {
    // A handler that failed without naming a status failed inside the server.
    int status = request->status == 200 ? 500 : request->status;
    send_error_response(connection, status, request);
    return;
  }
  if (length > HTTP_BODY_BUFFER) length = 0;
  uint64_t size = request->file_fd >= 0 ? request->file_size : length;
  char header[HTTP_HEADER_BUFFER];
  size_t header_length = 0;
  protocol_header(request, header, &header_length, size, request->status, row->flags);
  log_status_line(request->status);
  send_all(connection, header, header_length);
  if (request->file_fd < 0) send_all(connection, body.get(), length);
}

bool start_logging(void) {
  char dir[513];
  if (get_string_from_registry(dir, sizeof dir, SETTING_LOG_DIR.key) != 0 || dir[0] == '\0')
    snprintf(dir, sizeof dir, "/tmp/");
  char path[HTTP_PATH_MAX];
  if (snprintf(path, sizeof path, "%s/%s", dir, HTTP_LOG_NAME) >= int(sizeof path)) return false;
  return open_http_log(path);
}

namespace {

// Keeps descriptors 0 to 2 taken, so that no connection lands on one of them and receives
// what is printed there.
void keep_standard_descriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// One accepted connection: its TLS handshake (over HTTPS), its request while it arrives, then
// its answer while it leaves.
struct Client {
  int fd;
  uint32_t peer;  // IPv4, network order
  std::string in;
  int64_t deadline;  // the whole request must have come by then, later the whole answer gone
  bool answering;
  http_output out;
  bool shaking;  // the TLS handshake is not over yet
  short wants;   // what the socket must become before the next step
};

void drop(Client &c) {
  if (c.out.file_fd >= 0) close(c.out.file_fd);
  c.out.file_fd = -1;
  if (c.fd >= 0) {
    https_end(c.fd);
    close(c.fd);
  }
  c.fd = -1;
}

void answer(Client &c) {
  handle_request(c.fd, c.in, c.peer, &c.out);
  c.answering = true;
  c.wants = POLLOUT;
  c.deadline = idle_deadline();
}

void answer_too_big(Client &c) {
  collecting = &c.out;
  collecting_for = c.fd;
  send_error_response(c.fd, 413);
  collecting = nullptr;
  collecting_for = -1;
  printf("Request too big\n");
  fflush(stdout);
  http_log("Received request of %d bytes - too big", int(c.in.size()));
  c.answering = true;
  c.wants = POLLOUT;
  c.deadline = idle_deadline();
}

// Whether what has arrived is a whole request: a head that ended and as much body as it
// announced. A head that does not fit its buffer, or announces more body than a form may
// have, is answered at once, without waiting for the body.
void consider(Client &c) {
  size_t end = head_end(c.in);
  if (end == std::string::npos || end >= HTTP_REQUEST_READ) {
    if (end != std::string::npos || c.in.size() >= HTTP_REQUEST_READ) answer_too_big(c);
    return;
  }
  std::string head = c.in.substr(0, end);
  std::unique_ptr<http_request, void (*)(http_request *)> peek(init_new_request(), freeup_request);
  if (parse_request(head.data(), int(head.size()), peek.get()) != 0 ||
      peek->content_length >= HTTP_POST_BUFFER || c.in.size() - end >= peek->content_length)
    answer(c);
}

void receive_more(Client &c, short revents) {
  if (revents & POLLPRI) {
    printf("Exception\n");
    fflush(stdout);
    http_log("Exception on socket\n");
    drop(c);
    return;
  }
  char buffer[HTTP_REQUEST_READ];
  size_t room = HTTP_REQUEST_READ + HTTP_POST_BUFFER - c.in.size();
  ssize_t got = http_recv(c.fd, buffer, room < sizeof buffer ? room : sizeof buffer, &c.wants);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got <= 0 || room == 0) {
    answer(c);  // the client has said all it will: what came is the request
    return;
  }
  c.in.append(buffer, size_t(got));
  consider(c);
}

// Sends what the client takes now; drops the connection once the answer is gone.
void send_more(Client &c) {
  http_output &o = c.out;
  for (;;) {
    if (o.sent == o.bytes.size()) {
      if (o.file_fd < 0 || o.file_left == 0) {
        https_end(c.fd);  // the goodbye goes before the socket's own end
        shutdown(c.fd, SHUT_WR);
        drop(c);
        return;
      }
      o.bytes.resize(o.file_left < FILE_PIECE ? size_t(o.file_left) : FILE_PIECE);
      ssize_t got = read(o.file_fd, o.bytes.data(), o.bytes.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        drop(c);
        return;
      }
      o.bytes.resize(size_t(got));
      o.sent = 0;
      o.file_left -= uint64_t(got);
    }
    ssize_t sent = http_send(c.fd, o.bytes.data() + o.sent, o.bytes.size() - o.sent, &c.wants);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent <= 0) {
      drop(c);
      return;
    }
    o.sent += size_t(sent);
  }
}

// Takes a pending connection; when all places are taken, the connection that has waited
// longest for its request makes room. False when accepting failed for good.
bool take_connection(int listener, std::vector<Client> &clients) {
  struct sockaddr_in peer;
  socklen_t peer_length = sizeof peer;
  memset(&peer, 0, sizeof peer);
  int fd = accept4(listener, reinterpret_cast<struct sockaddr *>(&peer), &peer_length,
                   SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    switch (classify_accept_failure(err)) {
      case AcceptFailure::Retry: return true;
      case AcceptFailure::Pause:
        http_log("accept: %s - waiting\n", strerror(err));
        sleep(1);
        return true;
      case AcceptFailure::Fatal: break;
    }
    http_log("accept: %s\n", strerror(err));
    return false;
  }
  if (clients.size() >= HTTP_MAX_CLIENTS) {
    Client *oldest = nullptr;
    for (Client &c : clients)
      if (!c.answering && (!oldest || c.deadline < oldest->deadline)) oldest = &c;
    if (oldest) {
      http_log("Dropping the longest waiting connection to make room\n");
      drop(*oldest);
    }
  }
  if (!https_begin(fd)) {
    https_end(fd);
    close(fd);
    return true;
  }
  http_log("Waiting to handle a request\n");
  // Filled in place: GCC's optimiser takes a moved temporary's empty strings for uninitialised.
  Client &c = clients.emplace_back();
  c.fd = fd;
  c.peer = peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
  c.deadline = idle_deadline();
  c.answering = false;
  c.shaking = https_on();
  c.wants = POLLIN;
  return true;
}

// Takes the handshake as far as the socket allows; the request's deadline bounds it.
void shake_more(Client &c) {
  int rc = https_handshake(c.fd, &c.wants);
  if (rc < 0) {
    drop(c);
  } else if (rc > 0) {
    c.shaking = false;
    c.wants = POLLIN;
  }
}

// One step of whatever the connection is doing, after poll said its socket is ready (or TLS
// holds bytes already decrypted).
void step(Client &c, short ev) {
  if (c.shaking) {
    if (ev & (POLLERR | POLLHUP | POLLNVAL)) drop(c);
    else shake_more(c);
  } else if (c.answering) {
    if (ev & (POLLERR | POLLHUP | POLLNVAL)) drop(c);
    else send_more(c);
  } else {
    receive_more(c, ev);
    if (c.fd >= 0 && c.answering) send_more(c);
  }
}

// Serves every connection at once: each has one deadline for its whole request and one for
// its whole answer, and a client that is slow to send or to read holds up only itself. A
// termination note stops the accepting; requests that have begun are still answered.
void serve_connections(int listener) {
  std::vector<Client> clients;
  bool stopping = false;
  for (;;) {
    std::vector<struct pollfd> p;
    if (!stopping) p.push_back({listener, POLLIN, 0});
    int64_t now = now_ms();
    int64_t next = -1;
    bool decrypted = false;  // bytes TLS already holds, which the poll cannot show
    for (Client &c : clients) {
      short events = c.wants;
      if (!c.shaking && !c.answering && events == POLLIN) events |= POLLPRI;
      p.push_back({c.fd, events, 0});
      if (next < 0 || c.deadline < next) next = c.deadline;
      if (!c.shaking && !c.answering && http_pending(c.fd)) decrypted = true;
    }
    if (stopping && clients.empty()) return;
    // A wait that ends with nothing happening starts the next one.
    const int64_t slice = wait_ms(WAIT_ADMIN_SLICE);
    int timeout = int(next < 0 ? slice : std::clamp<int64_t>(next - now, 0, slice));
    if (decrypted) timeout = 0;
    int ready =
        stopping ? poll(p.data(), p.size(), timeout) : poll_or_stop(p.data(), p.size(), timeout);
    if (ready == -2) {
      stopping = true;
      for (Client &c : clients)
        if (!c.answering && c.in.empty()) drop(c);
    } else if (ready < 0 && errno != EINTR) {
      http_log("Error from select()\n");
      sleep(1);
    } else if (ready >= 0) {
      size_t first = stopping ? 0 : 1;
      for (size_t i = 0; i < clients.size(); i++) {
        Client &c = clients[i];
        short ev = p[first + i].revents;
        if (c.fd >= 0 && !c.shaking && !c.answering && http_pending(c.fd)) ev |= POLLIN;
        if (ev == 0 || c.fd < 0) continue;
        step(c, ev);
      }
      if (!stopping && (p[0].revents & POLLIN) && !take_connection(listener, clients)) {
        for (Client &c : clients) drop(c);
        return;
      }
    }
    now = now_ms();
    for (Client &c : clients) {
      if (c.fd < 0 || c.deadline > now) continue;
      if (!c.answering) log_silent_drop();
      drop(c);
    }
    std::erase_if(clients, [](const Client &c) { return c.fd < 0; });
  }
}

}  // namespace

int http_start(StatsSegment *stats_segment) {
  // Settings rewritten from here must never become readable, let alone writable, by others.
  umask(077);
  keep_standard_descriptors();
  if (start_logging()) http_log("Started logging ZOTAV HTTP Server\n");
  stats = stats_segment;
  read_admin_waits();

  // Not blocking: a connection that is reset between the wait and the accept must not leave
  // the server stuck in accept, where a termination note would go unnoticed.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    http_log("Failed to get socket\n");
    return 1;
  }
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (get_port_from_registry(&nport, 0) != 0 || nport == 0) {
    http_log("Undefined port and no default\n");
    fflush(nullptr);
    _exit(2);
  }
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(nport);
  if (bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    http_log("Failed to bind socket\n");
    close(listener);
    return 1;
  }
  if (listen(listener, HTTP_LISTEN_BACKLOG) != 0) {
    http_log("Failed to listen\n");
    close(listener);
    return 1;
  }
  if (!https_open()) {
    close(listener);
    return 1;
  }
  serve_connections(listener);
  shutdown(listener, SHUT_WR);
  close(listener);
  close_http_log();
  return 0;
}
