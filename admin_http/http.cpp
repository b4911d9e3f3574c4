// admin_http/http.cpp — the listener of the administration server and its responses.
//
// One process, one connection at a time, one request per connection. Every request gets
// exactly one well-formed response: a handler's page, a file of the installation, or an error
// response whose body is either the standard page or the message a handler prepared. A client
// that stays silent is dropped after HTTP_IDLE_LIMIT_SECONDS so that it cannot hold the
// single-threaded server; a termination note ends the server after the current request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>

#include "http.h"
#include "settings.h"
#include "signals.h"

uint16_t nport = 0;
StatsSegment *stats = nullptr;

const uri_route uri_handlers[19] = {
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
    {"/admin/configuration.html", uri_configuration, "admin|configuration.html",
     ROUTE_GENERATED},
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
};

const char *const status_lines[55] = {
    "100 Continue", "101 Switching Protocols", "102 Processing",
    "200 OK", "201 Created", "202 Accepted", "203 Non-Authoritative Information",
    "204 No Content", "205 Reset Content", "206 Partial Content", "207 Multi-Status",
    "300 Multiple Choices", "301 Moved Permanently", "302 Found", "303 See Other",
    "304 Not Modified", "305 Use Proxy", "306 unused", "307 Temporary Redirect",
    "400 Bad Request", "401 Authorization Required", "402 Payment Required", "403 Forbidden",
    "404 Not Found", "405 Method Not Allowed", "406 Not Acceptable",
    "407 Proxy Authentication Required", "408 Request Time-out", "409 Conflict", "410 Gone",
    "411 Length Required", "412 Precondition Failed", "413 Request Entity Too Large",
    "414 Request-URI Too Large", "415 Unsupported Media Type",
    "416 Requested Range Not Satisfiable", "417 Expectation Failed", "418 unused",
    "419 unused", "420 unused", "421 unused", "422 Unprocessable Entity", "423 Locked",
    "424 Failed Dependency",
    "500 Internal Server Error", "501 Method Not Implemented", "502 Bad Gateway",
    "503 Service Temporarily Unavailable", "504 Gateway Time-out",
    "505 HTTP Version Not Supported", "506 Variant Also Negotiates", "507 Insufficient Storage",
    "508 unused", "509 unused", "510 Not Extended"};

namespace {

// Where each hundred starts in status_lines; the last entry is the table's end.
constexpr int STATUS_CLASS_START[] = {0, 3, 11, 19, 44, 55};
constexpr int INTERNAL_ERROR_INDEX = 44;

constexpr struct {
  const char *extension;
  const char *type;
} CONTENT_TYPES[] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".jar", "application/octet-stream"},
    {".java", "application/java"},
    {".class", "application/x-java"},
};

constexpr const char *DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr size_t FILE_PIECE = 65536;

void send_all(int connection, const void *data, size_t length) {
  const char *p = static_cast<const char *>(data);
  while (length > 0) {
    ssize_t sent = send(connection, p, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // a client that went away only shortens the exchange
    p += sent;
    length -= size_t(sent);
  }
}

void send_file(int connection, int fd, uint64_t size) {
  auto piece = std::make_unique<char[]>(FILE_PIECE);
  uint64_t left = size;
  while (left > 0) {
    ssize_t got = read(fd, piece.get(), left < FILE_PIECE ? size_t(left) : FILE_PIECE);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    send_all(connection, piece.get(), size_t(got));
    left -= uint64_t(got);
  }
}

// How a wait for the client's next bytes ended.
enum class Wait { ready, exception, silent, stopped };

// poll() on one descriptor, up to timeout_ms (-1: no bound). With `stoppable`, SIGINT and
// SIGTERM are let in only during the wait itself, so a termination note set before the wait or
// while it lasts ends it at once (-2) instead of being noticed a slice later or, in a wait
// without a bound, never. Otherwise poll's own result (-1 with errno on failure).
int poll_or_stop(struct pollfd *p, int timeout_ms, bool stoppable) {
  if (!stoppable) return poll(p, 1, timeout_ms);
  sigset_t held, previous;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigprocmask(SIG_BLOCK, &held, &previous);
  int rc = -2;
  if (!termination_requested()) {
    struct timespec limit = {timeout_ms / 1000, long(timeout_ms % 1000) * 1000000L};
    rc = ppoll(p, 1, timeout_ms < 0 ? nullptr : &limit, &previous);
    int err = errno;
    if (rc < 0 && err == EINTR && termination_requested()) rc = -2;
    errno = err;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return rc;
}

// Waits for the client's next bytes. A termination note ends only a wait that is `stoppable`:
// the one for a request's first bytes. A request that has begun is served to its end, bounded
// by the silence limit.
Wait wait_readable(int connection, bool stoppable) {
  int waited = 0;
  for (;;) {
    struct pollfd p = {connection, POLLIN | POLLPRI, 0};
    int rc = poll_or_stop(&p, HTTP_WAIT_SLICE_SECONDS * 1000, stoppable);
    if (rc == -2) return Wait::stopped;
    if (rc < 0) {
      if (errno != EINTR) http_log("Error from select()\n");
      continue;
    }
    if (rc == 0) {
      waited += HTTP_WAIT_SLICE_SECONDS;
      if (waited >= HTTP_IDLE_LIMIT_SECONDS) return Wait::silent;
      continue;
    }
    if (p.revents & POLLPRI) return Wait::exception;
    return Wait::ready;
  }
}

bool head_ended(std::string_view data) {
  return data.find("\r\n\r\n") != std::string_view::npos ||
         data.find("\n\n") != std::string_view::npos;
}

// Reads the request head (and whatever of the body comes with it) into buffer. The number of
// bytes, HTTP_REQUEST_READ when the buffer filled, 0 when nothing came, -1 when the connection
// is to be dropped without an answer.
int read_request(int connection, char *buffer) {
  size_t have = 0;
  while (have < HTTP_REQUEST_READ) {
    Wait w = wait_readable(connection, have == 0);
    if (w == Wait::exception) {
      printf("Exception\n");
      fflush(stdout);
      http_log("Exception on socket\n");
      return -1;
    }
    if (w == Wait::silent) {
      http_log("Dropping a connection silent for %d seconds\n", HTTP_IDLE_LIMIT_SECONDS);
      return -1;
    }
    if (w == Wait::stopped) return -1;
    ssize_t got = recv(connection, buffer + have, HTTP_REQUEST_READ - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += size_t(got);
    if (head_ended(std::string_view(buffer, have))) break;
  }
  return int(have);
}

void log_status_line(int status) { http_log("Response: %s\n", status_lines[index_of_response(status)]); }

}  // namespace

ssize_t recv_waiting(int connection, char *buffer, size_t room) {
  for (;;) {
    if (wait_readable(connection, false) != Wait::ready) return -1;
    ssize_t got = recv(connection, buffer, room, 0);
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
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    request->status = 404;
    return -1;
  }
  request->file_fd = fd;
  request->file_size = uint64_t(st.st_size);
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

void handle_request(int connection) {
  std::unique_ptr<http_request, void (*)(http_request *)> request(init_new_request(),
                                                                 freeup_request);
  http_log("Waiting to handle a request\n");
  struct timeval send_limit = {HTTP_IDLE_LIMIT_SECONDS, 0};
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

  auto raw = std::make_unique<char[]>(HTTP_REQUEST_READ);
  int got = read_request(connection, raw.get());
  if (got < 0) {
    close(connection);
    return;
  }
  if (size_t(got) >= HTTP_REQUEST_READ) {
    send_error_response(connection, 413);
    printf("Request too big\n");
    fflush(stdout);
    http_log("Received request of %d bytes - too big", got);
    close(connection);
    return;
  }
  http_log_request("Incoming request:\n", std::string_view(raw.get(), size_t(got)));

  if (parse_request(raw.get(), got, request.get()) != 0) {
    send_error_response(connection, request->status);
    close(connection);
    return;
  }
  int index = fn_index_from_uri(uri_handlers, URI_HANDLER_COUNT, request.get());
  if (index < 0) {
    send_error_response(connection, 404);
    close(connection);
    return;
  }
  const uri_route *row = &uri_handlers[index];
  request->socket = connection;
  request->status = 200;
  auto body = std::make_unique<char[]>(HTTP_BODY_BUFFER);
  size_t length = HTTP_BODY_BUFFER;
  body[0] = '\0';
  int rc = run_handler(row, request.get(), body.get(), &length);
  if (rc < 0) {
    // A handler that failed without naming a status failed inside the server.
    int status = request->status == 200 ? 500 : request->status;
    send_error_response(connection, status, request.get());
  } else {
    if (length > HTTP_BODY_BUFFER) length = 0;
    uint64_t size = request->file_fd >= 0 ? request->file_size : length;
    char header[HTTP_HEADER_BUFFER];
    size_t header_length = 0;
    protocol_header(request.get(), header, &header_length, size, request->status, row->flags);
    log_status_line(request->status);
    send_all(connection, header, header_length);
    if (request->file_fd >= 0)
      send_file(connection, request->file_fd, request->file_size);
    else
      send_all(connection, body.get(), length);
  }
  if (request->file_fd >= 0) close(request->file_fd);
  shutdown(connection, SHUT_WR);
  close(connection);
}

bool start_logging(void) {
  char dir[513];
  if (get_string_from_registry(dir, sizeof dir, "LogDir") != 0 || dir[0] == '\0')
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

// True for accept failures that concern one connection only, or a passing shortage.
bool accept_can_go_on(int err) {
  switch (err) {
    case EINTR: case ECONNABORTED: case EAGAIN: case EPROTO: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
    case EPERM: case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

bool accept_shortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

int http_start(StatsSegment *stats_segment) {
  // Settings rewritten from here must never become readable, let alone writable, by others.
  umask(077);
  keep_standard_descriptors();
  if (start_logging()) http_log("Started logging ZOTAV HTTP Server\n");
  stats = stats_segment;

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
  for (;;) {
    struct pollfd p = {listener, POLLIN, 0};
    int ready = poll_or_stop(&p, -1, true);
    if (ready == -2) break;
    if (ready < 0 && errno != EINTR) {
      http_log("Error from select()\n");
      sleep(1);
    }
    if (ready <= 0) continue;
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      int err = errno;
      if (accept_can_go_on(err)) continue;
      if (accept_shortage(err)) {
        http_log("accept: %s - waiting\n", strerror(err));
        sleep(HTTP_WAIT_SLICE_SECONDS);
        continue;
      }
      http_log("accept: %s\n", strerror(err));
      break;
    }
    handle_request(connection);
  }
  shutdown(listener, SHUT_WR);
  close(listener);
  close_http_log();
  return 0;
}
