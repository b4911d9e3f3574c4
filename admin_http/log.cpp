// admin_http/log.cpp — the administration server's log "zotavhttp.log".
//
// The log is on only while its file exists, so an administrator switches it on by creating
// the file. The child may run as root, and the directory is often a shared one like /tmp, so
// the file is opened without following a link and without creating anything, and used only
// when it is a regular file of ours, with one link, that nobody else may write; it is emptied
// after those checks, never before. Request texts pass through mask_credentials on their way
// in (the Basic credentials are a password in all but name), and every line through the
// secret masking that all the server's logs share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "http.h"
#include "zo_mask.h"
#include "zo_ownfile.h"

FILE *lfp = nullptr;

namespace {

bool header_named(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); i++)
    if (tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

// "Authorization: Basic dXNlcjpwYXNz" becomes "Authorization: Basic ********".
std::string masked_line(std::string_view line, size_t colon) {
  std::string out(line.substr(0, colon + 1));
  size_t i = colon + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) out += line[i++];
  size_t scheme_end = i;
  while (scheme_end < line.size() && line[scheme_end] != ' ' && line[scheme_end] != '\t')
    scheme_end++;
  out.append(line.substr(i, scheme_end - i));
  out += " ********";
  return out;
}

}  // namespace

std::string mask_credentials(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    bool secret = header_named(line, "authorization") || header_named(line, "proxy-authorization");
    if (secret) out += masked_line(line, line.find(':'));
    else out.append(line);
    // A continuation line could carry the rest of the credentials: it is masked too.
    size_t next = end;
    while (next < raw.size() && (raw[next] == '\r' || raw[next] == '\n')) out += raw[next++];
    if (secret) {
      while (next < raw.size() && (raw[next] == ' ' || raw[next] == '\t')) {
        size_t cont_end = raw.find_first_of("\r\n", next);
        if (cont_end == std::string_view::npos) cont_end = raw.size();
        out += " ********";
        next = cont_end;
        while (next < raw.size() && (raw[next] == '\r' || raw[next] == '\n')) out += raw[next++];
      }
    }
    start = next;
  }
  return out;
}

bool open_http_log(const char *path) {
  close_http_log();
  int fd = zo_open_own_file(path, ZO_OWN_APPEND | ZO_OWN_EXISTING | ZO_OWN_TRUNCATE, 0600);
  if (fd < 0) return false;
  lfp = fdopen(fd, "a");
  if (!lfp) {
    close(fd);
    return false;
  }
  setvbuf(lfp, nullptr, _IONBF, 0);
  fputs("Logging started\n", lfp);
  return true;
}

void close_http_log(void) {
  if (lfp) fclose(lfp);
  lfp = nullptr;
}

// Every message passes the server's one secret masking, as the other logs' lines do.
void http_log(const char *format, ...) {
  if (!lfp) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  fputs(zo::mask_secrets(text).c_str(), lfp);
}

void http_log_request(std::string_view label, std::string_view raw) {
  if (!lfp) return;
  std::string masked = zo::mask_secrets(mask_credentials(raw));
  fwrite(label.data(), 1, label.size(), lfp);
  fwrite(masked.data(), 1, masked.size(), lfp);
  fputc('\n', lfp);
}
