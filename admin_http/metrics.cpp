// admin_http/metrics.cpp — "/metrics": the server's figures in the Prometheus text format.
//
// Every figure the main page shows comes from the same statistics segment, read the same way,
// so a scrape and the page agree; the refusal, logon and per-host figures come from the
// server's shared counters. The page asks for the administrator like the settings pages do,
// unless MetricsPublic opens it for a scraper that holds no credentials. Per-host series name
// client addresses, so HideSensitive (or flags that cannot be read) leaves them out.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "counters.h"
#include "http.h"
#include "settings.h"
#include "stats.h"

namespace {

// A label value: the three characters the format escapes are escaped; any other byte that is
// not printable ASCII (which a scrape, read as UTF-8, could refuse) becomes "?".
std::string label_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
      out += '?';
    else out += c;
  }
  return out;
}

// The counters' host table is writable by the session processes too: only entries that are
// dotted IPv4 addresses are shown.
bool ipv4_text(std::string_view address) {
  char text[COUNTER_ADDRESS_SIZE];
  if (address.empty() || address.size() >= sizeof text) return false;
  memcpy(text, address.data(), address.size());
  text[address.size()] = '\0';
  struct in_addr parsed;
  return inet_pton(AF_INET, text, &parsed) == 1;
}

void family(page_out *out, const char *name, const char *type, const char *help) {
  page_addf(out, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

void sample(page_out *out, const char *name, uint64_t value) {
  page_addf(out, "%s %llu\n", name, static_cast<unsigned long long>(value));
}

void segment_figures(page_out *out) {
  family(out, "process_start_time_seconds", "gauge",
         "Start time of the server since the epoch, in seconds.");
  sample(out, "process_start_time_seconds", stats_get_u32(stats, STATS_START_TIME));
  family(out, "process_cpu_seconds_total", "counter",
         "CPU time of the server's accepting process, user and system, sampled when idle.");
  page_addf(out, "process_cpu_seconds_total %.6f\n",
            stats_get_double(stats, STATS_USER_TIME) + stats_get_double(stats, STATS_KERNEL_TIME));

  struct {
    const char *name, *type, *help;
    size_t offset;
  } const fields[] = {
      {"zotav_connections_total", "counter",
       "Client connections accepted, those refused afterwards included.", STATS_TOTAL_CONNECTIONS},
      {"zotav_connections_current", "gauge", "Client connections open now.",
       STATS_CURRENT_CONNECTIONS},
      {"zotav_connections_peak", "gauge", "The most client connections open at one time.",
       STATS_PEAK_CONNECTIONS},
      {"zotav_sessions_started_total", "counter", "Session processes started for clients.",
       STATS_CHILDREN_STARTED},
      {"zotav_last_connection_timestamp_seconds", "gauge",
       "Time of the last client connection since the epoch, 0 for none.", STATS_LAST_CONNECT_TIME},
      {"zotav_last_disconnection_timestamp_seconds", "gauge",
       "Time of the last client disconnection since the epoch, 0 for none.",
       STATS_LAST_DISCONNECT_TIME},
      {"zotav_client_hosts", "gauge", "Different client hosts seen since the start.",
       STATS_HOST_COUNT},
  };
  for (const auto &f : fields) {
    family(out, f.name, f.type, f.help);
    sample(out, f.name, stats_get_u32(stats, f.offset));
  }
}

void counter_figures(page_out *out, const ServerCounters *counters) {
  family(out, "zotav_connections_refused_total", "counter",
         "Client connections refused, by reason.");
  for (uint32_t r = 0; r < REFUSAL_REASONS; r++)
    page_addf(out, "zotav_connections_refused_total{reason=\"%s\"} %llu\n", REFUSAL_REASON_NAMES[r],
              static_cast<unsigned long long>(counters->refused[r].load()));
  family(out, "zotav_logons_failed_total", "counter", "Client logons refused.");
  sample(out, "zotav_logons_failed_total", counters->logons_failed.load());
}

// The name the statistics segment recorded for `address`, "unknown" when it has none.
std::string_view host_name_of(std::string_view address) {
  size_t pos = 0;
  std::string_view a, h;
  while (stats && stats_next_host(stats, &pos, &a, &h))
    if (a == address) return h;
  return "unknown";
}

void host_figures_of(page_out *out, const ServerCounters *counters) {
  struct {
    const char *name, *help;
    uint64_t HostFigures::*value;
  } const series[] = {
      {"zotav_host_connections_total", "Client connections accepted from one host.",
       &HostFigures::connections},
      {"zotav_host_refused_total", "Client connections refused from one host.",
       &HostFigures::refused},
      {"zotav_host_logons_failed_total", "Client logons refused for one host.",
       &HostFigures::logons_failed},
  };
  size_t count = counted_hosts(counters);
  for (const auto &s : series) {
    family(out, s.name, "counter", s.help);
    for (size_t i = 0; i < count; i++) {
      HostFigures f = host_figures(counters, i);
      if (!ipv4_text(f.address)) continue;
      page_addf(out, "%s{address=\"%s\",host=\"%s\"} %llu\n", s.name,
                label_value(f.address).c_str(), label_value(host_name_of(f.address)).c_str(),
                static_cast<unsigned long long>(f.*s.value));
    }
  }
}

}  // namespace

bool metrics_public(void) {
  char value[20];
  if (get_string_from_registry(value, sizeof value, SETTING_METRICS_PUBLIC.key) != 0) return false;
  return (value[0] == 'Y' || value[0] == 'y') && value[1] == '\0';
}

int uri_metrics(const uri_route *row, http_request *request, char *body, size_t *length) {
  (void)row;
  if (!metrics_public() && !authorised(request, body, length)) return 0;
  page_out out = page_writer(body, *length);
  family(&out, "zotav_build_info", "gauge", "The server's version and build stamp.");
  page_addf(&out, "zotav_build_info{version=\"%s\",built=\"%s\"} 1\n", TAV_VERSION,
            label_value(get_built_date()).c_str());
  if (stats) segment_figures(&out);
  const ServerCounters *counters = server_counters();
  if (counters) counter_figures(&out, counters);
  uint32_t flags = 0;
  bool hide = get_flags_from_registry(&flags) != 0 || (flags & FLAG_HIDE_SENSITIVE);
  if (counters && !hide) host_figures_of(&out, counters);
  if (out.overflow) {
    request->status = 507;
    return -1;
  }
  *length = out.length;
  return 0;
}
