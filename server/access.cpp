// server/access.cpp — access lists, the per-client connection limit and the audit log.
//
// The audit log is written by the root-run parent into a directory that may be shared, so it
// is opened through zo_open_own_file: append-only, created 0600, never through a link, never
// blocked by a FIFO, and used only as a regular one-link file of our own. Each
// record goes out with one write(2), so children that inherit the descriptor have nothing
// buffered to repeat.
#include "access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "logging.h"
#include "settings.h"
#include "slots.h"
#include "zo_ownfile.h"

namespace {

// Decides whether a client address may connect and records what happened to it. The lists that
// refresh_access_lists loads go to check_access_control, which tests the address through match_ip;
// the per-client check walks the parent's slots and reaps ended children while it counts. Apart
// from these, audit_event builds a record on the stack and writes it to the descriptor kept in
// audit_fd, where -1 means not open. The first event opens the file, and so does the next one
// after close_audit_file.
int audit_fd = -1;

std::string_view skip_blanks(const char *text) {
  std::string_view s(text != nullptr ? text : "");
  size_t start = s.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

// Opens the audit file as described above; -1 when it cannot be used.
int open_audit_file() {
  char dir[1024] = "";
  if (get_string_from_registry(dir, sizeof dir, SETTING_LOG_DIR.key) != 0) dir[0] = '\0';
  // Holds the longest directory, 1023 characters, plus the 17 of the file name with its slash and
  // the terminator: 1041 bytes at most.
  char path[1100];
  snprintf(path, sizeof path, "%s/zotav_access.log", dir);
  return zo_open_own_file(path, ZO_OWN_APPEND, 0600);
}

const char *audit_event_name(int code) {
  switch (code) {
    case AUDIT_CONNECT: return "CONNECT";
    case AUDIT_REFUSED_BY_RULE: return "REFUSED_BY_RULE";
    case AUDIT_REFUSED_MAXCLIENTCONNECT: return "REFUSED_MAXCLIENTCONNECT";
    case AUDIT_REFUSED_MAXCONCURRENT: return "REFUSED_MAXCONCURRENT";
    case AUDIT_DISCONNECT: return "DISCONNECT";
    case AUDIT_ENDED_CALL_TIMEOUT: return "ENDED_CALL_TIMEOUT";
    case AUDIT_ENDED_CLIENT_GONE: return "ENDED_CLIENT_GONE";
    case AUDIT_REFUSED_LOGONLIMIT: return "REFUSED_LOGONLIMIT";
    case AUDIT_LOGON_TIMEOUT: return "LOGON_TIMEOUT";
    default: return nullptr;
  }
}

}  // namespace

int refresh_access_lists(AccessLists *lists) {
  mtlog("Refreshing Access Control lists\n");
  uint64_t unreadable = settings_unreadable_count();
  // Both values are read into a copy, so a failure at the second cannot leave a new allow list
  // beside an old deny list.
  AccessLists fresh = *lists;
  get_string_from_registry(fresh.allow, sizeof fresh.allow, SETTING_ALLOW_LIST.key);
  get_string_from_registry(fresh.deny, sizeof fresh.deny, SETTING_DENY_LIST.key);
  int rc = 0;
  if (settings_unreadable_count() != unreadable) {
    rc = -1;
  } else {
    *lists = fresh;
  }
  mtlog("\tAllow: \"%s\"\n", lists->allow);
  mtlog("\tDeny: \"%s\"\n", lists->deny);
  return rc;
}

int match_ip(const char *address, const char *list) {
  if (address == nullptr || list == nullptr) return 0;
  std::string_view addr(address);
  // The list is bounded like the lists the parent keeps.
  std::string_view rest(list, strnlen(list, ACCESS_LIST_SIZE - 1));
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    std::string_view entry = rest.substr(0, end);
    if (addr.starts_with(entry)) return 1;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return 0;
}

int check_access_control(const char *address, const char *allow, const char *deny) {
  std::string_view d = skip_blanks(deny);
  if (!d.empty() && match_ip(address, deny)) return 0;
  std::string_view a = skip_blanks(allow);
  // A list of blanks alone counts as empty and so admits the client.
  if (a.empty()) return 1;
  return match_ip(address, allow);
}

int check_client_concurrent_limit(const char *address, uint32_t max_per_client,
                                  ConnectionSlot *slots, StatsSegment *stats, uint32_t *count,
                                  uint32_t flags) {
  if (max_per_client == 0 || slots == nullptr) return 1;
  // Without an address the client's connections cannot be counted, so it is refused while a limit
  // is set.
  if (address == nullptr || address[0] == '\0') return 0;
  uint32_t n = 0;
  for (ConnectionSlot *s = slots; s != nullptr; s = s->next) {
    if (s->state != SLOT_IN_USE || s->client_address[0] == '\0') continue;
    if (strcmp(s->client_address, address) != 0) continue;
    // The child may have ended since the last clean-up, so the state is tested again after this
    // call; an ended child must not use up the client's allowance.
    exited_thread(s, stats, flags);
    if (s->state != SLOT_IN_USE) continue;
    // Counting stops at the limit: with a limit of 3 and five live children, *count is 3. The new
    // connection's own slot is still SLOT_FREE when serve_connection calls this, so it is not
    // counted.
    if (++n >= max_per_client) {
      *count = n;
      return 0;
    }
  }
  *count = n;
  return 1;
}

int format_audit_record(int code, const char *address, const char *host, int64_t when, char *out,
                        int size) {
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (out == nullptr || size <= 0) return 0;
  const char *name = audit_event_name(code);
  int n;
  if (name == nullptr) {
    n = snprintf(out, size, "Unrecognised event\n");
  } else {
    time_t t = static_cast<time_t>(when);
    struct tm tm;
    // A time that cannot be converted gives the stamp "Sun, 00 Jan 1900 00:00:00 GMT" instead of
    // indexing the name tables with garbage.
    if (gmtime_r(&t, &tm) == nullptr) memset(&tm, 0, sizeof tm);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", days[tm.tm_wday % 7],
             tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
             tm.tm_sec);
    if (host == nullptr) host = code == AUDIT_DISCONNECT ? "" : "unknown";
    n = snprintf(out, size, "%s %s %s(%s)\n", stamp, name, address != nullptr ? address : "", host);
  }
  if (n < 0) return 0;
  // snprintf returns the length the whole text needed; the caller gets what out really holds, so
  // audit_event never writes past its record.
  return n >= size ? size - 1 : n;
}

void audit_event(int code, const char *address, const char *host) {
  char record[1024];
  int len = format_audit_record(code, address, host, time(nullptr), record, sizeof record);
  if (audit_fd < 0) audit_fd = open_audit_file();
  if (audit_fd < 0) return;
  ssize_t done = 0;
  while (done < len) {
    ssize_t n = write(audit_fd, record + done, len - done);
    // An interrupted write is repeated and a short one continues from `done`; any other failure
    // drops the rest of the record.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
}

void close_audit_file(void) {
  if (audit_fd >= 0) close(audit_fd);
  // Forgetting the number keeps a later event from writing to whatever descriptor has since taken
  // it.
  audit_fd = -1;
}
