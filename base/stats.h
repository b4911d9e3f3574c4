// base/stats.h — the connection statistics that the standalone parent keeps in shared memory.
//
// The parent is the only writer; the administration child reads the same segment for its status
// pages. The segment is a fixed 8244-byte layout, always read and written through the accessors
// below (explicit encoders at fixed offsets), never by laying a record over the bytes. Integers
// are stored little-endian, which is this platform's own byte order.
#ifndef ZOTAV_BASE_STATS_H
#define ZOTAV_BASE_STATS_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>

// Offsets of the fields of the segment.
enum : size_t {
  STATS_TOTAL_CONNECTIONS = 0,
  STATS_CURRENT_CONNECTIONS = 4,
  STATS_CHILDREN_STARTED = 8,
  STATS_PEAK_CONNECTIONS = 12,
  STATS_LAST_CONNECT_TIME = 16,
  STATS_LAST_DISCONNECT_TIME = 20,
  STATS_START_TIME = 24,
  STATS_HOST_COUNT = 28,
  STATS_HOST_TABLE = 32,
  STATS_HOST_TABLE_SIZE = 8192,
  STATS_PORT = 8224,
  STATS_RESERVED = 8226,
  STATS_KERNEL_TIME = 8228,
  STATS_USER_TIME = 8236,
  STATS_SEGMENT_SIZE = 8244,
};

// Events of update_stats.
enum {
  STATS_EVENT_CONNECT = 1,
  STATS_EVENT_HOST_SEEN = 2,
  STATS_EVENT_CHILD_STARTED = 3,
  STATS_EVENT_DISCONNECT = 4,
};

// The segment's bytes. Nothing but the accessors below interprets them.
struct StatsSegment {
  uint8_t bytes[STATS_SEGMENT_SIZE];
};

// The key file kept beside the segment (the segment itself is private, see stats.cpp).
inline constexpr const char *STATS_KEY_PATH = "/tmp/.zotavserver_shm";

uint32_t stats_get_u32(const StatsSegment *seg, size_t offset);
void stats_set_u32(StatsSegment *seg, size_t offset, uint32_t value);
uint16_t stats_get_port(const StatsSegment *seg);
void stats_set_port(StatsSegment *seg, uint16_t port);
double stats_get_double(const StatsSegment *seg, size_t offset);
void stats_set_double(StatsSegment *seg, size_t offset, double value);

// Clears the whole segment and stores `start` as the server start time.
void stats_reset(StatsSegment *seg, time_t start);

// Walks the host table: *pos starts at 0; each call yields the next entry's address and host
// name and returns true, or returns false at the end of the table. Never reads past the table,
// whatever its bytes hold.
bool stats_next_host(const StatsSegment *seg, size_t *pos, std::string_view *address,
                     std::string_view *host);

// Creates and attaches the private segment (nullptr after a message on standard error).
StatsSegment *create_shared_memory(void);
// Detaches the segment (per-connection children do so at once).
void detach_shared_memory(StatsSegment *seg);

// Applies one event. `in_use` (the sessions running besides the new one) is used by the
// connect event, `address` and `host` (host may be nullptr: "unknown") by the host-seen event.
void update_stats(StatsSegment *seg, int event, uint32_t in_use, const char *address,
                  const char *host);

// Forms the statistics dump of `seg` at time `now` into `out` (always terminated); returns the
// length of the text.
size_t format_stats(const StatsSegment *seg, time_t now, std::span<char> out);
// Re-reads the Logging setting and prints the dump of `copy` on standard output when it has
// bit 0x40.
void output_stats(const StatsSegment *copy);

// The calling process's own CPU times in seconds.
void process_times(double *kernel_seconds, double *user_seconds);

// 1 when `path` exists and is a symbolic link, 0 otherwise.
int tav_is_slink(const char *path);

#endif
