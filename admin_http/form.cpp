// admin_http/form.cpp — posted form data, its decoding, and the checks of access-list items.
//
// Posted data is read into at most HTTP_POST_BUFFER bytes: what came with the request head,
// then as much more as the content length announces. A client that announces more than it
// sends gets 400, one that would overflow the buffer 413; a request that announces no body
// is not waited for.
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <strings.h>

#include "http.h"
#include "https.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes text into out: "+" is a space, "%XX" a byte, CR and LF vanish. A "%" that is not
// followed by two hexadecimal digits stands for itself. A decoded zero byte ends the value.
void decode_into(std::string_view text, std::string *out) {
  out->clear();
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\0') return;
    if (c == '+') {
      *out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      char byte = char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      if (byte == '\0') return;
      i += 2;
      if (byte != '\r' && byte != '\n') *out += byte;
    } else if (c != '\r' && c != '\n') {
      *out += c;
    }
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

size_t urlunencode(char *text) {
  std::string out;
  decode_into(text, &out);
  memcpy(text, out.c_str(), out.size() + 1);
  return out.size();
}

int split_form_fields(char *data, size_t length, std::vector<attr_pair> *pairs) {
  pairs->clear();
  std::string_view all(data, length);
  http_log("split_form_fields(%p,%d,..)\n", static_cast<void *>(data), int(length));
  http_log_request("", all);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('&', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view field = all.substr(start, end - start);
    while (!field.empty() &&
           (field.front() == ' ' || field.front() == '\r' || field.front() == '\n'))
      field.remove_prefix(1);
    // Nothing but blanks and line ends after an "&" (or in all of the data) is no field.
    if (field.find_first_not_of(" \r\n") != std::string_view::npos) {
      size_t equals = field.find('=');
      if (equals == std::string_view::npos) {
        pairs->clear();
        return -1;
      }
      attr_pair pair;
      pair.name = std::string(field.substr(0, equals));
      decode_into(field.substr(equals + 1), &pair.value);
      if (pair.name != "x" && pair.name != "y") {
        http_log("%s = %s\n", pair.name.c_str(), pair.value.c_str());
        pairs->push_back(std::move(pair));
      }
    }
    if (end == all.size()) break;
    start = end + 1;
  }
  return 0;
}

void freeup_attr_pairs(std::vector<attr_pair> *pairs) {
  pairs->clear();
  pairs->shrink_to_fit();
}

int ip_exists_in_list(const char *list, const char *item) {
  if (!list || !item) return -2;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    if (!word.empty() && word.size() == strlen(item) &&
        strncasecmp(word.data(), item, word.size()) == 0)
      return 1;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return 0;
}

int tavs_check_ip_address(const char *text, int strictness, size_t *offending) {
  (void)strictness;
  *offending = 0;
  if (!text || !*text) return 0;
  size_t i = 0;
  while (text[i] == ' ') i++;
  int digits = 0, value = 0, dots = 0;
  bool after_dot = false;
  for (; text[i]; i++) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (++digits > 3 || value > 255) break;
      after_dot = false;
    } else if (c == '.') {
      if (after_dot || ++dots > 3) break;
      after_dot = true;
      digits = 0;
      value = 0;
    } else {
      break;
    }
  }
  if (text[i] == '\0') return 0;
  *offending = i;
  return -1;
}

bool referred_by_own_page(const http_request *request) {
  const char *host = find_hd_field(request, "host");
  const char *referer = find_hd_field(request, "referer");
  if (!host || !referer) return false;
  std::string_view h = trimmed(host);
  if (h.empty()) return false;
  std::string prefix = std::string(http_scheme()) + "://" + std::string(h) + "/";
  return trimmed(referer).substr(0, prefix.size()) == prefix;
}

int read_posted_data(http_request *request, std::string *data) {
  data->clear();
  // More than a form may hold is refused before a byte of it is waited for.
  if (request->content_length >= HTTP_POST_BUFFER) {
    request->status = 413;
    return -1;
  }
  if (request->has_body) {
    http_log("Already have Posted data:\n%s\n", mask_credentials(request->body).c_str());
    if (request->body.size() >= HTTP_POST_BUFFER) {
      request->status = 413;
      return -1;
    }
    *data = request->body;
  } else if (request->content_length > 0 || !request->head_complete) {
    char buffer[HTTP_POST_BUFFER];
    ssize_t got = recv_waiting(request->socket, buffer, sizeof buffer);
    if (got < 0) got = 0;
    http_log("Read %d bytes of posted data\n", int(got));
    if (size_t(got) >= sizeof buffer) {
      request->status = 413;
      return -1;
    }
    data->assign(buffer, size_t(got));
  }
  if (!data->empty()) http_log_request("Posted:\n", *data);

  if (!request->head_complete && !data->empty()) {
    // The head went on past the first read: its last lines lead the posted data.
    char *cursor = data->data();
    int remaining = int(data->size());
    while (remaining > 0 && store_hd_field(&cursor, &remaining, request) == 1) {}
    if (request->status == 400) return -1;
    data->erase(0, data->size() - size_t(remaining));
  }
  http_log("%d bytes of remaining posted data\n", int(data->size()));

  if (request->content_length >= HTTP_POST_BUFFER) {
    request->status = 413;
    return -1;
  }
  while (data->size() < request->content_length) {
    http_log("Reading more post data\n");
    char buffer[HTTP_POST_BUFFER];
    ssize_t got = recv_waiting(request->socket, buffer, request->content_length - data->size());
    if (got <= 0) {
      request->status = 400;  // the client announced more than it sent
      return -1;
    }
    http_log("Read %d more bytes of post data\n", int(got));
    data->append(buffer, size_t(got));
  }
  if (request->content_length > 0 && data->size() > request->content_length)
    data->resize(request->content_length);
  return 0;
}
