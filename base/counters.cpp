// base/counters.cpp — refusal, failed-logon and per-host counters in a shared mapping.
//
// The mapping is anonymous and shared: nobody outside the server's own process tree can reach
// it, and it ends with the last of them. Host entries are added by the parent alone, which
// writes the address first and then publishes the entry by raising the count.
#include "counters.h"

#include <cstring>
#include <new>
#include <sys/mman.h>

const char *const REFUSAL_REASON_NAMES[REFUSAL_REASONS] = {"access_rule", "max_thread_count",
                                                           "max_client_connect", "no_resources"};

namespace {

ServerCounters *counters = nullptr;
int session_host = -1;

HostCounters *host_at(int index) {
  if (counters == nullptr || index < 0 || size_t(index) >= counted_hosts(counters)) return nullptr;
  return &counters->hosts[index];
}

int find_host(std::string_view address) {
  size_t count = counted_hosts(counters);
  for (size_t i = 0; i < count; i++)
    if (host_figures(counters, i).address == address) return int(i);
  return -1;
}

// The index of `address`, added when it is new and there is room; -1 otherwise.
int host_index(const char *address) {
  if (counters == nullptr || address == nullptr || address[0] == '\0') return -1;
  std::string_view text(address, strnlen(address, COUNTER_ADDRESS_SIZE));
  if (text.size() >= COUNTER_ADDRESS_SIZE) return -1;
  int found = find_host(text);
  if (found >= 0) return found;
  uint32_t count = counters->host_count.load(std::memory_order_relaxed);
  if (count >= COUNTER_HOSTS) return -1;
  HostCounters &entry = counters->hosts[count];
  memset(entry.address, 0, sizeof entry.address);
  memcpy(entry.address, text.data(), text.size());
  counters->host_count.store(count + 1, std::memory_order_release);
  return int(count);
}

}  // namespace

ServerCounters *create_server_counters(void) {
  void *mapped = mmap(nullptr, sizeof(ServerCounters), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  // A fresh anonymous mapping is zero-filled: every counter starts at 0.
  counters = new (mapped) ServerCounters;
  return counters;
}

ServerCounters *server_counters(void) { return counters; }

void set_server_counters(ServerCounters *c) {
  counters = c;
  session_host = -1;
}

int count_connection(const char *address) {
  int index = host_index(address);
  if (HostCounters *h = host_at(index)) h->connections.fetch_add(1, std::memory_order_relaxed);
  return index;
}

void count_refusal(RefusalReason reason, const char *address) {
  if (counters == nullptr || reason >= REFUSAL_REASONS) return;
  counters->refused[reason].fetch_add(1, std::memory_order_relaxed);
  if (HostCounters *h = host_at(host_index(address)))
    h->refused.fetch_add(1, std::memory_order_relaxed);
}

void set_session_host(int index) { session_host = index; }

void count_failed_logon(void) {
  if (counters == nullptr) return;
  counters->logons_failed.fetch_add(1, std::memory_order_relaxed);
  if (HostCounters *h = host_at(session_host))
    h->logons_failed.fetch_add(1, std::memory_order_relaxed);
}

size_t counted_hosts(const ServerCounters *c) {
  if (c == nullptr) return 0;
  uint32_t count = c->host_count.load(std::memory_order_acquire);
  return count < COUNTER_HOSTS ? size_t(count) : size_t(COUNTER_HOSTS);
}

HostFigures host_figures(const ServerCounters *c, size_t index) {
  const HostCounters &h = c->hosts[index];
  return {std::string_view(h.address, strnlen(h.address, COUNTER_ADDRESS_SIZE - 1)),
          h.connections.load(std::memory_order_relaxed), h.refused.load(std::memory_order_relaxed),
          h.logons_failed.load(std::memory_order_relaxed)};
}
