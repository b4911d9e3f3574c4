// base/stats.cpp — the shared statistics segment: creation, events, the dump and CPU times.
//
// The segment is private to the server: it is created with IPC_PRIVATE and mode 0600, never
// looked up by key, so no other local user can hand the parent a segment of their own making.
// The administration child shares it by inheritance across fork. The key file of older
// installations is still created (0600, through zo_open_own_file) so that tools that look for
// it find it, but nothing is derived from it.
#include "stats.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include "logging.h"
#include "settings.h"
#include "zo_bytes.h"
#include "zo_ownfile.h"

namespace {

std::span<uint8_t, 4> field4(StatsSegment *seg, size_t offset) {
  return std::span<uint8_t, STATS_SEGMENT_SIZE>(seg->bytes).subspan(offset).first<4>();
}
std::span<const uint8_t, 4> field4(const StatsSegment *seg, size_t offset) {
  return std::span<const uint8_t, STATS_SEGMENT_SIZE>(seg->bytes).subspan(offset).first<4>();
}

// The host table's bytes, bounded to the table whatever the entry count says.
std::span<uint8_t> host_table(StatsSegment *seg) {
  return std::span<uint8_t>(seg->bytes + STATS_HOST_TABLE, STATS_HOST_TABLE_SIZE);
}
std::span<const uint8_t> host_table(const StatsSegment *seg) {
  return std::span<const uint8_t>(seg->bytes + STATS_HOST_TABLE, STATS_HOST_TABLE_SIZE);
}

// The text starting at `pos` of the table, up to its terminator; false when no terminator
// stands before the end of the table.
bool table_text(std::span<const uint8_t> table, size_t pos, std::string_view *text) {
  if (pos >= table.size()) return false;
  const void *end = memchr(table.data() + pos, 0, table.size() - pos);
  if (end == nullptr) return false;
  size_t len = static_cast<const uint8_t *>(end) - (table.data() + pos);
  *text = std::string_view(reinterpret_cast<const char *>(table.data() + pos), len);
  return true;
}

// Where the table's final empty text stands, or the table size when it is unterminated.
size_t host_table_end(const StatsSegment *seg) {
  size_t pos = 0;
  std::string_view address, host;
  while (stats_next_host(seg, &pos, &address, &host)) {}
  // The walk stops at the final empty text, or at bytes that are no entry at all; then
  // nothing more is added.
  return pos < STATS_HOST_TABLE_SIZE && host_table(seg)[pos] == 0 ? pos : STATS_HOST_TABLE_SIZE;
}

bool host_known(const StatsSegment *seg, std::string_view address) {
  size_t pos = 0;
  std::string_view a, h;
  while (stats_next_host(seg, &pos, &a, &h))
    if (a == address) return true;
  return false;
}

void add_host(StatsSegment *seg, const char *address, const char *host) {
  std::string_view a(address);
  std::string_view h(host != nullptr ? host : "unknown");
  if (host_known(seg, a)) return;
  size_t end = host_table_end(seg);
  auto table = host_table(seg);
  // The entry's two texts with their terminators, then the final empty text.
  size_t need = a.size() + 1 + h.size() + 1 + 1;
  if (end > table.size() || table.size() - end < need) return;
  memcpy(table.data() + end, a.data(), a.size());
  table[end + a.size()] = 0;
  memcpy(table.data() + end + a.size() + 1, h.data(), h.size());
  table[end + a.size() + 1 + h.size()] = 0;
  table[end + need - 1] = 0;
  stats_set_u32(seg, STATS_HOST_COUNT, stats_get_u32(seg, STATS_HOST_COUNT) + 1);
}

// Appends formatted text to the dump buffer; text that does not fit is cut, the buffer stays
// terminated.
struct DumpBuffer {
  std::span<char> out;
  size_t len = 0;

  size_t room() const { return out.size() - len - 1; }

  __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
    if (len + 1 >= out.size()) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out.data() + len, out.size() - len, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    len += std::min(static_cast<size_t>(n), out.size() - len - 1);
  }
};

// "Last ... time: \t\t" and the local-time text with "\r\n" in place of its line feed.
void add_time_line(DumpBuffer &dump, const char *label, uint32_t when) {
  time_t t = static_cast<time_t>(when);
  char text[64] = "";
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr ||
      strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm) == 0)
    snprintf(text, sizeof text, "unknown");
  dump.add("%s%s\r\n", label, text);
}

}  // namespace

uint32_t stats_get_u32(const StatsSegment *seg, size_t offset) {
  return zo::get_le32(field4(seg, offset));
}
void stats_set_u32(StatsSegment *seg, size_t offset, uint32_t value) {
  zo::put_le32(field4(seg, offset), value);
}
uint16_t stats_get_port(const StatsSegment *seg) {
  return zo::get_le16(
      std::span<const uint8_t, STATS_SEGMENT_SIZE>(seg->bytes).subspan<STATS_PORT, 2>());
}
void stats_set_port(StatsSegment *seg, uint16_t port) {
  zo::put_le16(std::span<uint8_t, STATS_SEGMENT_SIZE>(seg->bytes).subspan<STATS_PORT, 2>(), port);
}
double stats_get_double(const StatsSegment *seg, size_t offset) {
  auto f = std::span<const uint8_t, STATS_SEGMENT_SIZE>(seg->bytes).subspan(offset).first<8>();
  return std::bit_cast<double>(zo::get_le64(f));
}
void stats_set_double(StatsSegment *seg, size_t offset, double value) {
  auto f = std::span<uint8_t, STATS_SEGMENT_SIZE>(seg->bytes).subspan(offset).first<8>();
  zo::put_le64(f, std::bit_cast<uint64_t>(value));
}

void stats_reset(StatsSegment *seg, time_t start) {
  memset(seg->bytes, 0, sizeof seg->bytes);
  stats_set_u32(seg, STATS_START_TIME, static_cast<uint32_t>(start));
}

bool stats_next_host(const StatsSegment *seg, size_t *pos, std::string_view *address,
                     std::string_view *host) {
  auto table = host_table(seg);
  std::string_view a, h;
  if (!table_text(table, *pos, &a) || a.empty()) return false;
  if (!table_text(table, *pos + a.size() + 1, &h)) return false;
  *address = a;
  *host = h;
  *pos += a.size() + 1 + h.size() + 1;
  return true;
}

int tav_is_slink(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return 0;
  return S_ISLNK(st.st_mode) ? 1 : 0;
}

// The key file is only kept for tools that look for it; the segment does not depend on it. So
// whatever another user planted at its name (a link, a FIFO, a file of their own) is reported
// and left alone, and the start-up goes on: refusing to start would hand any local user a way
// to stop the server.
static void create_key_file(const char *path) {
  int fd = zo_open_own_file(path, 0, 0600);
  if (fd >= 0) {
    close(fd);
    return;
  }
  if (errno == ELOOP || tav_is_slink(path))
    fprintf(stderr, "%s is a symbolic link - this is a security risk\n", path);
  else fprintf(stderr, "Failed to create %s\n", path);
  fprintf(stderr, "Going on without %s\n", path);
}

StatsSegment *create_shared_memory(void) {
  create_key_file(STATS_KEY_PATH);
  int id = shmget(IPC_PRIVATE, STATS_SEGMENT_SIZE, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    fprintf(stderr, "Failed to create shared memory\n");
    return nullptr;
  }
  void *addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void *>(-1)) {
    fprintf(stderr, "Failed to attach to shared memory\n");
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    fprintf(stderr, "Failed to mark shared memory destroyed on last deatch\n");
    shmdt(addr);
    return nullptr;
  }
  return static_cast<StatsSegment *>(addr);
}

void detach_shared_memory(StatsSegment *seg) {
  if (seg != nullptr) shmdt(seg);
}

void update_stats(StatsSegment *seg, int event, uint32_t in_use, const char *address,
                  const char *host) {
  mtlog("Updating statistics\n");
  if (seg == nullptr) return;
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  switch (event) {
    case STATS_EVENT_CONNECT: {
      stats_set_u32(seg, STATS_TOTAL_CONNECTIONS, stats_get_u32(seg, STATS_TOTAL_CONNECTIONS) + 1);
      stats_set_u32(seg, STATS_LAST_CONNECT_TIME, now);
      uint32_t current = 1 + in_use;
      stats_set_u32(seg, STATS_CURRENT_CONNECTIONS, current);
      if (current > stats_get_u32(seg, STATS_PEAK_CONNECTIONS))
        stats_set_u32(seg, STATS_PEAK_CONNECTIONS, current);
      break;
    }
    case STATS_EVENT_HOST_SEEN:
      if (address != nullptr && address[0] != '\0') add_host(seg, address, host);
      break;
    case STATS_EVENT_CHILD_STARTED:
      stats_set_u32(seg, STATS_CHILDREN_STARTED, stats_get_u32(seg, STATS_CHILDREN_STARTED) + 1);
      break;
    case STATS_EVENT_DISCONNECT: {
      stats_set_u32(seg, STATS_LAST_DISCONNECT_TIME, now);
      uint32_t current = stats_get_u32(seg, STATS_CURRENT_CONNECTIONS);
      // A count already at zero stays there rather than wrapping to four thousand million.
      if (current > 0) stats_set_u32(seg, STATS_CURRENT_CONNECTIONS, current - 1);
      StatsSegment copy = *seg;
      output_stats(&copy);
      break;
    }
    default: break;
  }
}

size_t format_stats(const StatsSegment *seg, time_t now, std::span<char> out) {
  if (out.empty()) return 0;
  out[0] = '\0';
  DumpBuffer dump{out};
  uint32_t start = stats_get_u32(seg, STATS_START_TIME);
  unsigned long up = now > static_cast<time_t>(start) ? static_cast<unsigned long>(now - start) : 0;
  dump.add("Server up time %lu days, %lu hours, %lu minutes and %lu seconds\v\n", up / 86400,
           up % 86400 / 3600, up % 3600 / 60, up % 60);
  dump.add("Total Connections: \t\t\t%lu\r\n",
           static_cast<unsigned long>(stats_get_u32(seg, STATS_TOTAL_CONNECTIONS)));
  dump.add("Total Threads: \t\t\t%lu\r\n",
           static_cast<unsigned long>(stats_get_u32(seg, STATS_CHILDREN_STARTED)));
  dump.add("Active Threads: \t\t\t%lu\r\n",
           static_cast<unsigned long>(stats_get_u32(seg, STATS_CURRENT_CONNECTIONS)));
  dump.add("Maximum concurrent threads: \t\t%lu\r\n",
           static_cast<unsigned long>(stats_get_u32(seg, STATS_PEAK_CONNECTIONS)));
  add_time_line(dump, "Last Connection time: \t\t", stats_get_u32(seg, STATS_LAST_CONNECT_TIME));
  add_time_line(dump, "Last Disconnect time: \t\t", stats_get_u32(seg, STATS_LAST_DISCONNECT_TIME));
  dump.add("Number of different client hosts: \t%lu\r\n",
           static_cast<unsigned long>(stats_get_u32(seg, STATS_HOST_COUNT)));

  size_t pos = 0;
  std::string_view address, host;
  while (stats_next_host(seg, &pos, &address, &host)) {
    // The entry is "\t", address, " \r\n", "(", host, ")\r\n", "\r\n": its texts and ten
    // characters. A cut list still needs room for its closing "\r\n".
    if (dump.room() < address.size() + host.size() + 10 + 2) {
      if (dump.room() >= 2) dump.add("\r\n");
      break;
    }
    dump.add("\t%.*s \r\n", static_cast<int>(address.size()), address.data());
    dump.add("(%.*s)\r\n", static_cast<int>(host.size()), host.data());
    dump.add("\r\n");
  }
  return dump.len;
}

void output_stats(const StatsSegment *copy) {
  uint32_t level = get_logging_from_registry();
  mtlog_set_level(level);
  static char text[8192];
  size_t len = format_stats(copy, time(nullptr), text);
  if (level & 0x40) {
    fwrite(text, 1, len, stdout);
    fflush(stdout);
  }
}

void process_times(double *kernel_seconds, double *user_seconds) {
  struct tms t;
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  times(&t);
  *kernel_seconds = static_cast<double>(t.tms_stime) / static_cast<double>(ticks);
  *user_seconds = static_cast<double>(t.tms_utime) / static_cast<double>(ticks);
}
