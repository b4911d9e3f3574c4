// admin_http/pages.cpp — page templates, their expansion and the status pages.
//
// A page is a template file of the installation directory, with include directives expanded
// when it is loaded and the handler's entities ("&tav_table;" and friends) replaced when it is
// written. Templates are ours and go out as they are; every text that comes from elsewhere —
// the request, the settings file, the statistics segment — is HTML-escaped (URL-encoded
// inside links) before it joins a page. A page that would not fit its buffer is refused with
// 507 rather than sent cut.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>

#include "http.h"
#include "https.h"
#include "settings.h"
#include "stats.h"

namespace {

// Counted without spaces and with a one-character name: 4 for "<!--", 8 for "#include", 4 for
// "file", 1 for "=", 3 for the quoted name and 3 for "-->", which makes 23.
constexpr size_t DIRECTIVE_MIN = 23;  // the shortest text that can hold an include directive

// Joins install directory, "/", subdir and name, so subdir must bring its own trailing slash:
// "admin/" and "a|b.html" give <install>/admin/a/b.html. On false *path may be empty, or complete
// but too long, so callers must not open it.
bool template_path(const char *name, std::string_view subdir, std::string *path) {
  char install[HTTP_PATH_MAX];
  if (tav_get_install_path(install, sizeof install) != 0) return false;
  *path = install;
  *path += '/';
  path->append(subdir);
  for (const char *p = name; *p; p++) *path += (*p == '|') ? '/' : *p;
  return path->size() < HTTP_PATH_MAX;
}

// Reads at most `room` bytes of a file of the template directory into out; -1 when it does not
// open as one (the front page and its includes are served without credentials, by a server
// that may run as root).
ssize_t read_file_into(const std::string &path, char *out, size_t room) {
  char install[HTTP_PATH_MAX];
  if (tav_get_install_path(install, sizeof install) != 0) return -1;
  uint64_t size = 0;
  int fd = open_template_file(path, install, &size);
  if (fd < 0) return -1;
  size_t have = 0;
  // read may deliver less than asked, hence the loop. No terminator is added: callers leave a byte
  // for it or go by the returned count. A result of 0 means the file opened but gave no bytes.
  while (have < room) {
    ssize_t got = read(fd, out + have, room - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += size_t(got);
  }
  close(fd);
  return ssize_t(have);
}

// Moves *i only on a match. substr shortens itself at the end of the text, so a directive cut off
// there simply compares unequal; *i must not lie beyond the end, where substr throws.
bool take(std::string_view text, size_t *i, std::string_view word) {
  if (text.substr(*i, word.size()) != word) return false;
  *i += word.size();
  return true;
}

void skip_spaces(std::string_view text, size_t *i) {
  while (*i < text.size() && text[*i] == ' ') (*i)++;
}

// Recognises an include directive at text[start]; on success *name is its file name and *end
// the index after "-->".
bool include_directive(std::string_view text, size_t start, std::string_view *name, size_t *end) {
  // start must not exceed text.size(), or this unsigned subtraction wraps.
  if (text.size() - start < DIRECTIVE_MIN) return false;
  size_t i = start;
  if (!take(text, &i, "<!--")) return false;
  skip_spaces(text, &i);
  if (!take(text, &i, "#include")) return false;
  skip_spaces(text, &i);
  if (!take(text, &i, "file")) return false;
  skip_spaces(text, &i);
  if (!take(text, &i, "=")) return false;
  skip_spaces(text, &i);
  if (!take(text, &i, "\"")) return false;
  size_t name_start = i;
  while (i < text.size() && !strchr(" \"-\r", text[i]) && text[i] != '\0') i++;
  *name = text.substr(name_start, i - name_start);
  // The name stops at a space, quote, hyphen, CR or NUL, and only a quote is accepted here. A name
  // such as "my-file.html" stops at the hyphen, so the whole directive is refused and goes out as
  // ordinary text.
  if (!take(text, &i, "\"")) return false;
  skip_spaces(text, &i);
  if (!take(text, &i, "-->")) return false;
  *end = i;
  return true;
}

// Reads the file straight into the page behind what is already written. Its text never passes
// through the scan in load_template, so include directives inside it stay unexpanded, while
// entities in it are still replaced by the second pass in expand_page.
void insert_include(std::string_view name, page_out *out) {
  std::string path;
  std::string file(name);
  if (!template_path(file.c_str(), "admin/", &path)) path.clear();
  size_t room = out->capacity - 1 - out->length;
  ssize_t got = path.empty() ? -1 : read_file_into(path, out->data + out->length, room);
  if (got < 0) {
    http_log("Failed to open include file %s\n", path.c_str());
    // A missing include does not fail the page: this message takes its place and load_template
    // carries on after the directive.
    page_addf(out, "<p>Include file %s not found/readable", html_escape(path).c_str());
    return;
  }
  // The bytes were written without page_add, so the length and the terminator have to be brought
  // up to date here, or the next addition would overwrite them.
  out->length += size_t(got);
  out->data[out->length] = '\0';
}

std::string ctime_text(uint32_t when) {
  if (when == 0) return "None";
  time_t t = time_t(when);
  char text[64];
  // ctime_r needs at least 26 bytes and ends its text with a newline, which is removed below so
  // that it does not land in the table cell.
  if (!ctime_r(&t, text)) return "None";
  std::string s(text);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

uint32_t page_flags() {
  uint32_t flags = 0;
  get_flags_from_registry(&flags);
  return flags;
}

// The result is finished markup that expand_page inserts unescaped, so any outside text added to a
// row must be escaped here.
std::string statistics_table(uint32_t flags) {
  if (!stats) return "<p>No Statistics available<p>";
  std::string t;
  char line[512];
  t += "<table>\r\n<tr><td>\r\n<table >\r\n<tr><th>Statistic</th><th>Value</tr>\r\n";
  time_t now = time(nullptr);
  uint32_t start = stats_get_u32(stats, STATS_START_TIME);
  // An unset start time, or a clock set back behind it, shows as 0 instead of wrapping to a huge
  // unsigned number.
  unsigned long up = (start != 0 && uint64_t(now) > start) ? (unsigned long)(now - start) : 0;
  // Each remainder drops the larger units: 93784 seconds give 1 day, 7384 / 3600 = 2 hours, 184 /
  // 60 = 3 minutes and 4 seconds.
  snprintf(line, sizeof line,
           "<tr><td>Server up time</td><td>%lu day(s), %lu hours, %lu minutes and %lu "
           "seconds</td></tr>\r\n",
           up / 86400, up % 86400 / 3600, up % 3600 / 60, up % 60);
  t += line;
  if (flags & FLAG_SHOW_PROCESS_TIME) {
    snprintf(line, sizeof line, "<tr><td>Server CPU time (s)</td><td>u=%2.2f k=%2.2f</td></tr>\r\n",
             stats_get_double(stats, STATS_USER_TIME), stats_get_double(stats, STATS_KERNEL_TIME));
    t += line;
  }
  static constexpr struct {
    const char *label;
    size_t offset;
  } counters[] = {{"Total Connections", STATS_TOTAL_CONNECTIONS},
                  {"Total Threads/Processes", STATS_CHILDREN_STARTED},
                  {"Active Threads/Processes", STATS_CURRENT_CONNECTIONS},
                  {"Peak concurrent threads/processes", STATS_PEAK_CONNECTIONS}};
  for (const auto &c : counters) {
    snprintf(line, sizeof line, "<tr><td>%s</td><td>%lu</td></tr>\r\n", c.label,
             (unsigned long)stats_get_u32(stats, c.offset));
    t += line;
  }
  snprintf(line, sizeof line, "<tr><td>Last Connection time</td><td>%s</td></tr>\r\n",
           ctime_text(stats_get_u32(stats, STATS_LAST_CONNECT_TIME)).c_str());
  t += line;
  snprintf(line, sizeof line, "<tr><td>Last Disconnect time</td><td>%s</td></tr>\r\n",
           ctime_text(stats_get_u32(stats, STATS_LAST_DISCONNECT_TIME)).c_str());
  t += line;
  unsigned long hosts = stats_get_u32(stats, STATS_HOST_COUNT);
  // The count itself is shown either way; the flag only drops the link to the host list, whose
  // rows hosts_table hides under the same flag.
  if (flags & FLAG_HIDE_SENSITIVE)
    snprintf(line, sizeof line,
             "<tr><td>Number of different client hosts</td><td>%lu</td></tr>\r\n", hosts);
  else
    snprintf(line, sizeof line,
             "<tr><td><a href=\"hosts.html\">Number of different client hosts</a></td><td>%lu"
             "</td></tr>\r\n",
             hosts);
  t += line;
  t += "</table>\r\n</td></tr></table>\r\n";
  return t;
}

std::string hosts_table(uint32_t flags) {
  if (!stats) return "<p>No Statistics available<p>";
  std::string t = "<table border=1>\r\n<tr><th>IP Address</th><th>FQDN</th></tr>\r\n";
  // Tested before anything is read from the segment, so no address or host name reaches a page
  // that hides them.
  if (flags & FLAG_HIDE_SENSITIVE) {
    t += "<tr><td><img src=\"../images/hidden_eye.gif\" alt=\"&lt;Hidden Field&gt;\"></td>"
         "<td>&lt;Hidden Field&gt;</td></tr>\r\n";
  } else if (stats_get_u32(stats, STATS_HOST_COUNT) == 0) {
    t += "<tr><td>No Clients have attached yet<img src=\"../../images/note.gif\" "
         "alt=\"note\">\r\n</td></tr>\r\n";
  } else {
    size_t pos = 0;
    std::string_view address, host;
    // The page around the table needs room too; a very long list is cut.
    while (t.size() < HTTP_BODY_BUFFER - 1024 && stats_next_host(stats, &pos, &address, &host)) {
      // The size is tested before a row is added, so the table can pass the limit by one row and
      // the closing tag; the 1024 bytes held back must cover those as well as the surrounding
      // page. Escaping lengthens the text, up to six bytes for one quote.
      t += "<tr><td>" + html_escape(address) + "</td>";
      t += "<td>" + html_escape(host) + "</td></tr>\r\n";
    }
  }
  t += "</table>\r\n";
  return t;
}

// Copies a template into a page. `expand(i)` may write something else for what starts at
// position i and return the position after it; returning i copies that byte as it is. A page
// that outgrew its buffer fails with 507.
template <typename Expand>
int copy_expanding(std::string_view in, page_out *out, http_request *request, Expand expand) {
  size_t i = 0;
  while (i < in.size()) {
    const size_t next = expand(i);
    // Only a position beyond i counts as a replacement, so the loop moves forward on every round
    // and must end.
    if (next > i) {
      i = next;
      continue;
    }
    page_add(out, in.substr(i, 1));
    i++;
  }
  // page_add never clears the overflow mark, so one test at the end covers every addition made
  // through it.
  if (out->overflow) {
    request->status = 507;
    return -1;
  }
  return 0;
}

}  // namespace

// Sets up what the page functions rely on: length stays below capacity and data[length] is the
// terminator. The writer only borrows the buffer, which must outlive it.
page_out page_writer(char *data, size_t capacity) {
  page_out out{data, capacity, 0, false};
  if (capacity > 0) data[0] = '\0';
  return out;
}

void page_add(page_out *out, std::string_view text) {
  if (out->capacity == 0) return;
  // One byte is kept for the terminator. With capacity 8 and length 5 the room is 2: adding "abc"
  // stores "ab", marks the overflow and leaves length 7 with the terminator in the last byte.
  size_t room = out->capacity - 1 - out->length;
  if (text.size() > room) {
    out->overflow = true;
    text = text.substr(0, room);
  }
  memcpy(out->data + out->length, text.data(), text.size());
  out->length += text.size();
  out->data[out->length] = '\0';
}

void page_addf(page_out *out, const char *format, ...) {
  char small[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the full length without the terminator, so 1023 still fits the small buffer
  // and 1024 does not.
  if (size_t(n) < sizeof small) {
    page_add(out, std::string_view(small, size_t(n)));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it must be started again before the second
  // pass.
  va_start(args, format);
  vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  page_add(out, std::string_view(big.data(), size_t(n)));
}

// Single quotes pass unchanged, so inside a tag the result belongs in a double-quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The unsigned char keeps bytes above 127 valid for isalnum and as indexes into HEX. A slash,
// 0x2F, becomes %2F from its halves 2 and 15.
std::string url_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

int load_template(const char *name, char *output, size_t capacity, http_request *request) {
  http_log("load_template(%s,%p,%d,%p)\n", name, static_cast<void *>(output), int(capacity),
           static_cast<void *>(request));
  std::string path;
  if (!template_path(name, "", &path)) {
    request->status = 507;
    http_log("Failed to get create template path - too long\n");
    return -1;
  }
  auto text = std::make_unique<char[]>(capacity);
  ssize_t got = read_file_into(path, text.get(), capacity - 1);
  if (got < 0) {
    http_log("Failed to open or read template %s\n", path.c_str());
    request->status = 404;
    send_internal_error(request, "Failed to open or read template " + html_escape(path));
    return -1;
  }
  if (got == 0) {
    http_log("Failed to read %s\n", path.c_str());
    send_internal_error(request, "Failed to read " + html_escape(path));
    return -1;
  }
  std::string_view in(text.get(), size_t(got));
  page_out out = page_writer(output, capacity);
  // Directives expand into the same writer that copy_expanding fills, so the order of the template
  // is kept.
  return copy_expanding(in, &out, request, [&](size_t i) {
    std::string_view include;
    size_t end = 0;
    if (in[i] != '<' || !include_directive(in, i, &include, &end)) return i;
    insert_include(include, &out);
    return end;
  });
}

// Works in two passes: load_template expands includes into a temporary buffer, then entities are
// replaced on the way into body. body must hold HTTP_BODY_BUFFER bytes, and *length is set only on
// success.
int expand_page(const uri_route *row, http_request *request, const page_entity *entities,
                size_t count, char *body, size_t *length) {
  auto text = std::make_unique<char[]>(HTTP_BODY_BUFFER);
  if (load_template(row->template_name, text.get(), HTTP_BODY_BUFFER, request) != 0) return -1;
  // The view ends at the first NUL, so a template holding one is used only up to there.
  std::string_view in(text.get());
  page_out out = page_writer(body, HTTP_BODY_BUFFER);
  const int rc = copy_expanding(in, &out, request, [&](size_t i) {
    if (in[i] != '&') return i;
    for (size_t e = 0; e < count; e++) {
      // The first match in the array wins, so a name that is the beginning of another would have
      // to come after it.
      if (in.substr(i, strlen(entities[e].name)) != entities[e].name) continue;
      // The replacement is not scanned again, so entity names inside it stay as text.
      page_add(&out, entities[e].replacement);
      return i + strlen(entities[e].name);
    }
    return i;
  });
  if (rc != 0) return rc;
  *length = out.length;
  return 0;
}

// message is inserted as markup, so callers escape any outside text in it first.
void add_html_error(std::string_view message, char *body, size_t *length) {
  page_out out = page_writer(body, HTTP_BODY_BUFFER);
  page_add(&out, "<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD>");
  page_add(&out, "<BODY bgcolor=\"white\">\r\n<H1>Error</H1>\r\n");
  page_add(&out, "<p>");
  page_add(&out, message);
  page_add(&out, "<p>\r\n");
  page_add(&out, server_signature());
  *length = out.length;
}

int uri_main(const uri_route *row, http_request *request, char *body, size_t *length) {
  uint32_t flags = page_flags();
  page_entity entities[] = {{"&tav_version;", TAV_VERSION},
                            {"&tav_table;", statistics_table(flags)},
                            {"&tav_encryption;", encryption_table()}};
  return expand_page(row, request, entities, std::size(entities), body, length);
}

int uri_version(const uri_route *row, http_request *request, char *body, size_t *length) {
  fprintf(stderr, "Main file: %s\n", request->uri.c_str());
  page_entity entities[] = {{"&tav_version;", TAV_VERSION}};
  return expand_page(row, request, entities, std::size(entities), body, length);
}

int uri_hosts(const uri_route *row, http_request *request, char *body, size_t *length) {
  uint32_t flags = page_flags();
  // The same entity that stands for the statistics in uri_main stands for the host list here; the
  // handler decides what a template's "&tav_table;" shows.
  page_entity entities[] = {{"&tav_version;", TAV_VERSION}, {"&tav_table;", hosts_table(flags)}};
  return expand_page(row, request, entities, std::size(entities), body, length);
}
