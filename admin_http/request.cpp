// admin_http/request.cpp — the request record and the parser of one request head.
//
// The parser works on the bytes of the first read, bounded by their length (they need not be
// terminated and may hold anything). It takes the request line, then header lines up to the
// empty line that ends the head; what follows is the body. Only the recognised headers of
// hd_fields are kept; repeated and continued ones are joined with ",".
#include <cctype>
#include <cstring>

#include "http.h"

const char *const hd_fields[HTTP_HEADER_SLOTS] = {"cache-control",
                                                  "connection",
                                                  "content-length",
                                                  "content-type",
                                                  "date",
                                                  "forwarded",
                                                  "keep-alive",
                                                  "mime-version",
                                                  "pragma",
                                                  "upgrade",
                                                  "accept",
                                                  "accept-charset",
                                                  "accept-encoding",
                                                  "accept-language",
                                                  "authorization",
                                                  "from",
                                                  "host",
                                                  "if-modified-since",
                                                  "proxy-authorization",
                                                  "range",
                                                  "referer",
                                                  "unless",
                                                  "user-agent",
                                                  "via",
                                                  "x-forwarded-for"};

const char *const methods[13] = {"OPTIONS", "GET",    "HEAD", "POST",   "PUT",   "PATCH",  "COPY",
                                 "MOVE",    "DELETE", "LINK", "UNLINK", "TRACE", "WRAPPED"};

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool line_end(char c) { return c == '\r' || c == '\n'; }

void advance(char **cursor, int *remaining, int count) {
  *cursor += count;
  *remaining -= count;
}

// Skips one line end (CR LF, LF or a lone CR); true when one was there.
bool skip_line_end(char **cursor, int *remaining) {
  if (*remaining > 0 && **cursor == '\r') {
    advance(cursor, remaining, 1);
    if (*remaining > 0 && **cursor == '\n') advance(cursor, remaining, 1);
    return true;
  }
  if (*remaining > 0 && **cursor == '\n') {
    advance(cursor, remaining, 1);
    return true;
  }
  return false;
}

int span_until(const char *p, int remaining, const char *stops) {
  int n = 0;
  while (n < remaining && !strchr(stops, p[n]) && p[n] != '\0') n++;
  return n;
}

// A decimal unsigned 32-bit number that fills the whole text, else 0.
uint32_t content_length_of(const std::string &text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return 0;
  uint64_t value = 0;
  for (char c : std::string_view(text).substr(start)) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + uint64_t(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return uint32_t(value);
}

void add_header_value(http_header_slot *slot, std::string_view value) {
  if (slot->present) slot->value += ',';
  slot->value.append(value);
  slot->present = true;
}

http_header_slot *slot_named(http_request *request, std::string_view name) {
  for (auto &slot : request->headers)
    if (slot.name && same_ignoring_case(slot.name, name)) return &slot;
  return nullptr;
}

}  // namespace

void reset_request(http_request *request) {
  for (size_t i = 0; i < HTTP_HEADER_SLOTS; i++) {
    request->headers[i].name = hd_fields[i];
    request->headers[i].present = false;
    request->headers[i].value.clear();
  }
  request->headers[HTTP_HEADER_SLOTS] = {nullptr, false, {}};
  request->content_length = 0;
  request->method = 0;
  request->has_uri = false;
  request->uri.clear();
  request->query.clear();
  request->has_version = false;
  request->version.clear();
  request->head_complete = false;
  request->status = 0;
  request->has_body = false;
  request->body.clear();
  request->socket = -1;
  request->peer_address = 0;
  request->has_error_page = false;
  request->error_page.clear();
  request->file_fd = -1;
  request->file_size = 0;
}

http_request *init_new_request(void) {
  auto *request = new http_request;
  reset_request(request);
  return request;
}

void freeup_request(http_request *request) { delete request; }

const char *find_hd_field(const http_request *request, const char *name) {
  if (!request || !name) return nullptr;
  for (const auto &slot : request->headers)
    if (slot.name && slot.present && same_ignoring_case(slot.name, name)) return slot.value.c_str();
  return nullptr;
}

int parse_method(char **cursor, int *remaining, http_request *request) {
  // The method word ends at a space on the request line itself.
  int word = span_until(*cursor, *remaining, " \r\n");
  if (word >= *remaining || (*cursor)[word] != ' ') {
    request->status = 400;
    return -1;
  }
  std::string_view name(*cursor, size_t(word));
  advance(cursor, remaining, word + 1);
  for (int i = 0; i < int(std::size(methods)); i++) {
    if (!same_ignoring_case(name, methods[i])) continue;
    request->method = i;
    if (i != METHOD_GET && i != METHOD_POST) {
      request->status = 501;
      return -1;
    }
    return 0;
  }
  request->status = 405;
  return -1;
}

int store_hd_field(char **cursor, int *remaining, http_request *request) {
  if (*remaining <= 0) return 0;
  // The empty line that ends the head.
  if (line_end(**cursor)) {
    skip_line_end(cursor, remaining);
    request->head_complete = true;
    return 0;
  }
  int line = span_until(*cursor, *remaining, "\r\n");
  const char *colon = static_cast<const char *>(memchr(*cursor, ':', size_t(line)));
  if (!colon) {
    // A header line without a colon is a malformed request; a head cut off by the end of the
    // data is not (the rest may come with the posted data).
    if (line < *remaining) request->status = 400;
    return line < *remaining ? -1 : 0;
  }
  int name_length = int(colon - *cursor);
  if (name_length + 1 >= *remaining) return -1;  // nothing after the colon
  std::string_view name(*cursor, size_t(name_length));
  std::string_view value(colon + 1, size_t(line - name_length - 1));
  http_header_slot *slot = slot_named(request, name);
  if (slot) add_header_value(slot, value);
  advance(cursor, remaining, line);
  skip_line_end(cursor, remaining);
  // Continuation lines belong to the same header.
  while (*remaining > 0 && (**cursor == ' ' || **cursor == '\t')) {
    advance(cursor, remaining, 1);
    int more = span_until(*cursor, *remaining, "\r\n");
    if (slot) add_header_value(slot, std::string_view(*cursor, size_t(more)));
    advance(cursor, remaining, more);
    skip_line_end(cursor, remaining);
  }
  if (slot && slot->name == std::string_view("content-length")) {
    request->content_length = content_length_of(slot->value);
    if (request->content_length)
      http_log("Converted content-length: %ld\n", long(request->content_length));
  }
  return 1;
}

int parse_request(char *text, int length, http_request *request) {
  if (!text || length < 1) return -1;
  char *cursor = text;
  int remaining = length;
  if (parse_method(&cursor, &remaining, request) != 0) return -1;

  int uri = span_until(cursor, remaining, " \r\n?");
  if (uri >= remaining || cursor[uri] == '\0') {
    request->status = 400;
    return -1;
  }
  request->uri.assign(cursor, size_t(uri));
  request->has_uri = true;
  advance(&cursor, &remaining, uri);
  if (*cursor == '?') {
    advance(&cursor, &remaining, 1);
    int query = span_until(cursor, remaining, " \r\n");
    if (query < remaining && cursor[query] == '\0') {
      request->status = 400;
      return -1;
    }
    request->query.assign(cursor, size_t(query));
    advance(&cursor, &remaining, query);
  }
  if (remaining > 0 && *cursor == ' ') advance(&cursor, &remaining, 1);

  if (remaining > 0 && *cursor != '\r') {
    int version = span_until(cursor, remaining, "\r\n");
    request->version.assign(cursor, size_t(version));
    request->has_version = true;
    advance(&cursor, &remaining, version);
  }
  // The request line's own end; a second one right after it ends the head.
  skip_line_end(&cursor, &remaining);

  int rc = 1;
  while (remaining > 0 && rc == 1) rc = store_hd_field(&cursor, &remaining, request);
  if (rc == -1) {
    if (request->status == 400) return -1;
    return 0;  // a last line holding only a name and its colon carries nothing
  }
  if (remaining > 0) {
    request->body.assign(cursor, size_t(remaining));
    request->has_body = true;
  }
  return 0;
}
