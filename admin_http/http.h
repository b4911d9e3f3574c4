// admin_http/http.h — the administration server: HTTP requests in the administration child,
// many connections at once, one request each.
//
// The listener (http.cpp) reads a request, parses it (request.cpp) and dispatches it through
// the route table `uri_handlers`. A handler fills the body buffer it is given and returns a
// non-negative value, or sets the request's status (and possibly an error page) and returns a
// negative value; the listener then sends exactly one response. Page handlers expand a
// template from the installation directory (pages.cpp, config_pages.cpp); the protected ones
// ask `authorised` (auth.cpp) first. Form data is decoded by form.cpp.
#ifndef ZOTAV_ADMIN_HTTP_HTTP_H
#define ZOTAV_ADMIN_HTTP_HTTP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <string_view>
#include <vector>

#include "http_entry.h"
#include "zo_identity.h"

struct StatsSegment;
struct SettingDef;

// ---- Fixed sizes ------------------------------------------------------------------------------
enum : size_t {
  HTTP_REQUEST_READ = 4096,   // a request head that fills this is refused with 413
  HTTP_HEADER_BUFFER = 2048,  // the response header
  HTTP_BODY_BUFFER = 250000,  // every generated page
  HTTP_PATH_MAX = 1024,       // file and template paths
  HTTP_HOST_NAME = 256,       // the host name in error-page signatures
  HTTP_POST_BUFFER = 2048,    // posted form data
  HTTP_HEADER_SLOTS = 25,     // recognised request headers
};
// The defaults of AdminWaitSliceMilliseconds (the loop's longest wait) and
// AdminIdleMilliseconds (a connection silent this long is dropped).
inline constexpr int HTTP_WAIT_SLICE_SECONDS = 5;
inline constexpr int HTTP_IDLE_LIMIT_SECONDS = 30;
inline constexpr int HTTP_LISTEN_BACKLOG = 5;
inline constexpr size_t HTTP_MAX_CLIENTS = 32;      // connections served at once
inline constexpr int HTTP_DISPATCH_WAIT_MS = 1000;  // a handler's wait for bytes not yet come

inline constexpr const char HTTP_SERVER_NAME[] = "ZOTAVHTTP 1.3 (unix)";
inline constexpr const char HTTP_REALM[] = "ZOTAVServer";
inline constexpr const char TAV_VERSION[] = ZOTAV_VERSION_TEXT;
inline constexpr const char HTTP_LOG_NAME[] = "zotavhttp.log";

// Route flag: a generated page, answered with the caching lines.
enum : int { ROUTE_GENERATED = 2 };

// Methods, by their index in `methods`.
enum : int { METHOD_GET = 1, METHOD_POST = 3 };

// ---- The request ------------------------------------------------------------------------------

struct http_header_slot {
  const char *name;   // one of hd_fields; nullptr in the terminating slot
  bool present;       // the header arrived
  std::string value;  // repeated and continued headers are joined with ","
};

struct http_request {
  http_header_slot headers[HTTP_HEADER_SLOTS + 1];
  uint32_t content_length;  // 0 when absent or malformed
  int method;               // index into methods
  bool has_uri;
  std::string uri;    // without the query
  std::string query;  // empty means absent
  bool has_version;
  std::string version;  // the rest of the request line after the URI
  bool head_complete;   // the empty line that ends the head was seen
  int status;           // 0 until set
  bool has_body;
  std::string body;       // what followed the head in the first read
  int socket;             // the client connection
  uint32_t peer_address;  // the client's IPv4 address, network order; 0 when unknown
  // An error page a handler prepared; sent as the body of the error response.
  bool has_error_page;
  std::string error_page;
  // A file that uri_class opened; the listener sends it in pieces after the header.
  int file_fd;
  uint64_t file_size;
};

struct uri_route;
using uri_handler = int (*)(const uri_route *row, http_request *request, char *body,
                            size_t *length);

struct uri_route {
  const char *uri;
  uri_handler handler;
  const char *template_name;  // "|" stands for a directory separator
  int flags;
};

extern const char *const hd_fields[HTTP_HEADER_SLOTS];
extern const char *const methods[13];
extern const uri_route uri_handlers[20];
inline constexpr size_t URI_HANDLER_COUNT = 20;
extern const char *const status_lines[55];

// Process-wide values of the administration child.
extern uint16_t nport;
extern StatsSegment *stats;
extern FILE *lfp;

// ---- Listener and responses (http.cpp) ---------------------------------------------------------

// The entry of the administration child, http_start, is declared in http_entry.h. It serves up
// to HTTP_MAX_CLIENTS connections at once.

// The answer to one request, sent by the listener's loop as the client takes it: bytes, then
// the rest of a file.
struct http_output {
  std::string bytes;
  size_t sent = 0;
  int file_fd = -1;
  uint64_t file_left = 0;
};
// Answers the whole request `received` (head and body) that arrived on `connection` from
// `peer` (IPv4, network order): what it would send is collected in *out.
void handle_request(int connection, std::string &received, uint32_t peer, http_output *out);
// Parses one request and runs its route's handler; its response goes out through
// send_all-style calls on `connection`.
void dispatch_request(int connection, std::string &received, http_request *request);
// Runs a page's handler. A handler that throws has failed inside the server: it is logged and
// gives -1 with status 500 like any other failure, and the child goes on with the next request.
int run_handler(const uri_route *row, http_request *request, char *body, size_t *length);

// Writes the response header into buffer[HTTP_HEADER_BUFFER]; *length gets its size.
void protocol_header(const http_request *request, char *buffer, size_t *length,
                     uint64_t content_length, int status, int flags);
struct http_part {
  const void *data;  // nullptr ends the list
  size_t length;
};
void send_response(int connection, const http_part *parts);
// A complete error response for `status`: the request's prepared error page when it has one,
// else the standard page naming the status line.
void send_error_response(int connection, int status, const http_request *request = nullptr);
// Makes `message` (already safe HTML) the error page of the request's coming error response.
void send_internal_error(http_request *request, std::string_view message);
void gm_timestr(time_t when, char *buffer, size_t size);
int index_of_response(int status);
const char *content_type_of(const http_request *request, int status);
int fn_index_from_uri(const uri_route *routes, size_t count, const http_request *request);
int uri_class(const uri_route *row, http_request *request, char *body, size_t *length);
// Opens `path` for reading when it is a regular file whose resolved path lies inside the
// template directory `install`, never waiting on anything else (a FIFO); *size is its size.
// -1 otherwise: a link out of the directory, a device or a FIFO planted there is not served.
int open_template_file(const std::string &path, const char *install, uint64_t *size);
// Receives what the client sends next, waiting up to HTTP_DISPATCH_WAIT_MS (the listener
// answers a request only once it has come whole): the byte count, 0 when the client closed,
// -1 on failure or silence.
ssize_t recv_waiting(int connection, char *buffer, size_t room);
// The signature of error pages: "<ADDRESS>... Server at <host> Port <nport></ADDRESS>\r\n".
std::string server_signature();

// ---- The HTTP log (log.cpp) ------------------------------------------------------------------

// Opens "<LogDir>/zotavhttp.log" when it exists as a regular file of ours that only we may
// write; never through a link. Returns true when the log is on.
bool start_logging(void);
bool open_http_log(const char *path);
void close_http_log(void);
void http_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes raw request bytes, the credentials of authorization headers replaced.
void http_log_request(std::string_view label, std::string_view raw);
std::string mask_credentials(std::string_view raw);

// ---- Parsing (request.cpp) -------------------------------------------------------------------

http_request *init_new_request(void);
void freeup_request(http_request *request);
void reset_request(http_request *request);
int parse_request(char *text, int length, http_request *request);
int parse_method(char **cursor, int *remaining, http_request *request);
int store_hd_field(char **cursor, int *remaining, http_request *request);
const char *find_hd_field(const http_request *request, const char *name);

// ---- Authentication (auth.cpp) ----------------------------------------------------------------

inline constexpr const char AUTH_REFUSAL_TEXT[] =
    "This server could not verify that you are authorized to access the document requested. "
    "Either you supplied the wrong credentials (e.g., bad username/password), or your browser "
    "doesn't understand how to supply the credentials required.";
int authorised(http_request *request, char *body, size_t *length);
int validate_user(const char *user, const char *password);
size_t base64decode_len(const char *text);
size_t base64decode(char *output, const char *text);
size_t base64decode_binary(unsigned char *output, const char *text);

// ---- Templates and status pages (pages.cpp) ----------------------------------------------------

// Bounded writer over a caller's buffer; once something did not fit, `overflow` stays set.
struct page_out {
  char *data;
  size_t capacity;  // including the terminator
  size_t length;
  bool overflow;
};
page_out page_writer(char *data, size_t capacity);
void page_add(page_out *out, std::string_view text);
void page_addf(page_out *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// & < > " become entities; everything else is kept.
std::string html_escape(std::string_view text);
// Everything but letters, digits and "-._~" becomes %XX.
std::string url_encode(std::string_view text);

struct page_entity {
  const char *name;  // "&tav_version;"
  std::string replacement;
};
int load_template(const char *name, char *output, size_t capacity, http_request *request);
// Loads the row's template and writes it into body with the entities replaced.
int expand_page(const uri_route *row, http_request *request, const page_entity *entities,
                size_t count, char *body, size_t *length);
void add_html_error(std::string_view message, char *body, size_t *length);
int uri_main(const uri_route *row, http_request *request, char *body, size_t *length);
int uri_version(const uri_route *row, http_request *request, char *body, size_t *length);
int uri_hosts(const uri_route *row, http_request *request, char *body, size_t *length);

// ---- Prometheus metrics (metrics.cpp) ---------------------------------------------------------

inline constexpr const char METRICS_URI[] = "/metrics";
inline constexpr const char METRICS_CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";
// True when the MetricsPublic setting is exactly "Y" or "y": no credentials asked for.
bool metrics_public(void);
int uri_metrics(const uri_route *row, http_request *request, char *body, size_t *length);

// ---- Forms and access items (form.cpp) --------------------------------------------------------

struct attr_pair {
  std::string name;
  std::string value;
};
// 0, or -1 when a field has no "=".
int split_form_fields(char *data, size_t length, std::vector<attr_pair> *pairs);
size_t urlunencode(char *text);
void freeup_attr_pairs(std::vector<attr_pair> *pairs);
int ip_exists_in_list(const char *list, const char *item);
int tavs_check_ip_address(const char *text, int strictness, size_t *offending);
// Reads the posted data of the request into data (a string of at most HTTP_POST_BUFFER - 1
// bytes): 0, or -1 with the request's status set.
int read_posted_data(http_request *request, std::string *data);
// True when the request's "referer" names a page of this server ("http://" + host + "/").
bool referred_by_own_page(const http_request *request);

// ---- Settings and access-list pages (config_pages.cpp) ----------------------------------------

enum : uint32_t {
  KIND_TEXT_ONLY = 2,
  KIND_NUMBER = 4,
  KIND_PATH = 8,
  KIND_BITS = 16,
  KIND_STRING = 32,
  KIND_SENSITIVE = 64,
};

// A row of the configuration page: the setting it shows (its key, its defaults, the limits
// and rules of its reader) and how the page shows and checks it. A row without a setting ends
// the table.
struct config_fld {
  const SettingDef *setting;
  uint32_t kind;                       // KIND_*
  const char *bit_names = nullptr;     // KIND_BITS: the names of the bits, bit 0 first
  uint32_t readonly_mask = 0;          // bits shown but not changeable
  uint32_t hide_mask = 0;              // bits not shown while HideSensitive is set
  uint32_t warn_mask = 0;              // bits shown with a warning while set
  const char *form_default = nullptr;  // the change form's text for an absent key; nullptr:
                                       // the setting's default
};
extern const config_fld config_flds[];

// The field a change form carries so that a submission with every box unticked still stores
// Flags.
inline constexpr const char FLAGS_FORM_MARKER[] = "FlagsForm";

const config_fld *find_ff_item_from_name(const config_fld *table, const char *name);
int bitno_of_mask(const char *bit_name, const config_fld *row);
// The bit name at that position; empty when the row has fewer names.
std::string name_from_bitno(int position, const config_fld *row);
int uri_configuration(const uri_route *row, http_request *request, char *body, size_t *length);
int uri_config_change_f(const uri_route *row, http_request *request, char *body, size_t *length);
int uri_config_change_s(const uri_route *row, http_request *request, char *body, size_t *length);
int uri_access_control(const uri_route *row, http_request *request, char *body, size_t *length);
int uri_access_change_s(const uri_route *row, http_request *request, char *body, size_t *length);
int uri_access_remove_s(const uri_route *row, http_request *request, char *body, size_t *length);

// Writes one setting of "zotavserver.ini" (settings_store.h) and logs the change: 0 or -1.
int write_setting(const char *key, const char *value);

#endif
