// base/counters.h — the figures that the metrics page shows beyond the statistics segment:
// refusals by their reason, failed logons, and per-host counts.
//
// They live in a shared anonymous mapping that the standalone parent creates before it forks
// anything, so the administration child (which reads them) and every session child (which
// counts its failed logons) inherit it. The parent writes the refusals and the host table; a
// session child only adds to counters. Every field is an atomic counter or a text of fixed
// size, and every reader bounds what it reads, so a session child that went astray can spoil
// figures but never make a reader overrun.
#ifndef ZOTAV_BASE_COUNTERS_H
#define ZOTAV_BASE_COUNTERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Why the parent refused a connection, in the order the metrics page lists them.
enum RefusalReason : uint32_t {
  REFUSED_BY_RULE,       // the allow or deny list
  REFUSED_MAX_THREADS,   // MaxThreadCount reached
  REFUSED_MAX_CLIENT,    // MaxClientConnect reached for the client's host
  REFUSED_NO_RESOURCES,  // no memory for a slot, or the child could not be started
  REFUSAL_REASONS,
};

// The label value the metrics page gives each reason.
extern const char *const REFUSAL_REASON_NAMES[REFUSAL_REASONS];

enum : size_t {
  COUNTER_HOSTS = 512,        // hosts counted one by one; later ones count in the totals only
  COUNTER_ADDRESS_SIZE = 16,  // dotted IPv4 text and its terminator
};

struct HostCounters {
  char address[COUNTER_ADDRESS_SIZE];
  std::atomic<uint64_t> connections;
  std::atomic<uint64_t> refused;
  std::atomic<uint64_t> logons_failed;
};

struct ServerCounters {
  std::atomic<uint64_t> refused[REFUSAL_REASONS];
  std::atomic<uint64_t> logons_failed;
  std::atomic<uint32_t> host_count;  // entries of `hosts` in use; published after the address
  HostCounters hosts[COUNTER_HOSTS];
};

// Creates the zeroed shared mapping and makes it this process's counters; nullptr when it
// cannot be had (the server then runs without these figures).
ServerCounters *create_server_counters(void);
// This process's counters; nullptr in the single-session methods and before the creation.
ServerCounters *server_counters(void);
// Makes `counters` this process's counters (tests use a mapping of their own).
void set_server_counters(ServerCounters *counters);

// Parent: counts an accepted connection from `address`; the host's index, or -1 when the host
// table is full or there are no counters.
int count_connection(const char *address);
// Parent: counts a refusal of a connection from `address` (may be empty).
void count_refusal(RefusalReason reason, const char *address);
// Parent, just before forking a session child: the host index the child counts under.
void set_session_host(int index);
// Session child: counts one failed logon, in all and for the session's host.
void count_failed_logon(void);

// A reader's copy of one host entry: its address (bounded) and its counts.
struct HostFigures {
  std::string_view address;
  uint64_t connections;
  uint64_t refused;
  uint64_t logons_failed;
};
// The number of host entries a reader may look at (never more than COUNTER_HOSTS).
size_t counted_hosts(const ServerCounters *counters);
HostFigures host_figures(const ServerCounters *counters, size_t index);

#endif
