// server/mt_server_startup.cpp — the command line, the standalone parent's start-up and accept
// loop, refusals, shutdown, and the RPC session that every serving process runs.
//
// The parent is single-threaded. Each turn of its loop waits at most IdleWakeupMilliseconds
// (five seconds unless set) for a connection, then acts on signal notes; an idle turn samples CPU times, reaps ended children
// and re-reads the settings that may change while the server runs. A connection is checked
// against the access lists and limits before it gets a slot and a child. Nothing a client does
// ends the parent: a failed fork or a transient accept failure costs that one client only.
#include "server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accept_failure.h"
#include "access.h"
#include "counters.h"
#include "logging.h"
#include "logon_fail.h"
#include "settings.h"
#include "signals.h"
#include "slots.h"
#include "stats.h"
#include "tls_setup.h"
#include "zorpc_net.h"
#include "zorpc_tls.h"

namespace {

// The standalone parent's values for the life of its accept loop.
struct ParentState {
  uint16_t port = 0;
  char port_text[64] = "";  // the port as the session's transport is told it
  char timeout_text[50] = "";
  uint32_t retry_count = 5;
  uint32_t retry_pause = 3;
  uint32_t max_threads = 0;
  uint32_t max_per_client = 0;
  AccessLists lists{};
  uint32_t logon_fail_limit = LOGON_FAIL_LIMIT_DEFAULT;
  int listen_socket = -1;  // the plain port; -1 with TLSOnly
  int tls_socket = -1;     // the TLS port; -1 without TLSPort
  TlsSettings tls_settings{};
  NetTls *tls = nullptr;
  time_t expiry_checked = 0;
  StatsSegment *stats = nullptr;
  ConnectionSlot *slots = nullptr;
};

ParentState parent;
// The listening socket, the administration child's channel and those of the children.
constexpr nfds_t GUARD_POLL_MAX = 1024;
StatsSegment *placeholder_stats = nullptr;

// Copies `text` into dst[size] when it fits with its terminator.
bool copy_text(char *dst, size_t size, const char *text) {
  size_t n = strlen(text);
  if (n >= size) return false;
  memcpy(dst, text, n + 1);
  return true;
}

// The pause before the parent gives up: ExitPauseMilliseconds.
void pause_before_exit() {
  const uint32_t ms = wait_ms(WAIT_EXIT_PAUSE);
  struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR && !termination_requested()) {}
}

// ---- Idle wake-up ------------------------------------------------------------------------

// Re-reads the access lists, Flags, the two limits and the idle wake-up as one set: when the
// settings file could not be read for any of them, every previous value stays in force.
void refresh_settings() {
  uint64_t unreadable = settings_unreadable_count();
  AccessLists lists = parent.lists;
  refresh_access_lists(&lists);
  mtlog("Refreshing Flags\n");
  uint32_t flags = current_flags();
  int flags_rc = get_flags_from_registry(&flags);
  mtlog("Refreshing MaxThreadCount\n");
  uint32_t max_threads = parent.max_threads;
  int threads_rc = get_ulong_from_registry(SETTING_MAX_THREADS.key, &max_threads, 0);
  mtlog("Refreshing MaxClientConnect\n");
  uint32_t max_per_client = parent.max_per_client;
  int client_rc = get_ulong_from_registry(SETTING_MAX_PER_CLIENT.key, &max_per_client, 0);
  uint32_t fail_limit = parent.logon_fail_limit;
  int fail_rc =
      get_ulong_from_registry(SETTING_LOGON_FAIL_LIMIT.key, &fail_limit, LOGON_FAIL_LIMIT_DEFAULT);
  uint32_t wakeup_ms = wait_ms(WAIT_IDLE_WAKEUP);
  int wakeup_rc = get_wait_from_registry(WAIT_IDLE_WAKEUP, &wakeup_ms);
  if (settings_unreadable_count() != unreadable) {
    mtlog("%s", SETTINGS_UNREADABLE_MESSAGE);
    return;
  }
  parent.lists = lists;
  if (flags_rc == 0) {
    set_current_flags(flags);
    mtlog("New Flags 0x%lx\n", static_cast<unsigned long>(flags));
  }
  if (threads_rc >= 0) parent.max_threads = max_threads;
  if (client_rc >= 0) parent.max_per_client = max_per_client;
  if (fail_rc >= 0) parent.logon_fail_limit = fail_limit;
  if (wakeup_rc == 0) set_wait_ms(WAIT_IDLE_WAKEUP, wakeup_ms);
  logon_guard_set_limit(parent.logon_fail_limit);
}

void idle_wakeup() {
  mtlog("select timeout\n");
  double kernel = 0, user = 0;
  process_times(&kernel, &user);
  stats_set_double(parent.stats, STATS_KERNEL_TIME, kernel);
  stats_set_double(parent.stats, STATS_USER_TIME, user);
  cleanup_exited_threads(&parent.slots, parent.stats, current_flags());
  refresh_settings();
}

// Once a day, whether or not the server ever has an idle turn: a busy server is the one whose
// administrator most needs to hear that a certificate is about to end.
void warn_certificates_daily() {
  time_t now = time(nullptr);
  if (now - parent.expiry_checked < 86400) return;
  parent.expiry_checked = now;
  warn_served_certificates(parent.tls_settings, now, false);
}

// ---- One connection ----------------------------------------------------------------------

void close_client(int client) {
  shutdown(client, SHUT_RDWR);
  close(client);
}

// While logons are on, a conversation that has not logged on within LogonTimeout seconds is
// ended: a silent client must not hold a child that still runs as the superuser.
void arm_logon_deadline(int client) {
  uint32_t flags = 0;
  if (get_flags_from_registry(&flags) != 0) flags = 0;
  if (flags & FLAG_AUTH_DISABLED) return;
  uint32_t seconds = LOGON_TIMEOUT_DEFAULT;
  if (get_ulong_from_registry(SETTING_LOGON_TIMEOUT.key, &seconds, LOGON_TIMEOUT_DEFAULT) < 0)
    seconds = LOGON_TIMEOUT_DEFAULT;
  logon_deadline_start(seconds, client);
}

[[noreturn]] void serve_in_child(int client, bool tls) {
  init_session_signals(client);
  if (parent.listen_socket >= 0) close(parent.listen_socket);
  if (parent.tls_socket >= 0) close(parent.tls_socket);
  close_audit_file();
  // The handshake is the child's: it runs when the conversation's transport opens.
  if (tls) NETSetTls(parent.tls);
  // The other children's channels and the administration child's belong to the parent.
  for (ConnectionSlot *s = parent.slots; s != nullptr; s = s->next) close_guard(s);
  close_http_guard();
  arm_logon_deadline(client);
  int rc = run_rpc_session(METHOD_INETD, client, parent.port_text, parent.timeout_text);
  fflush(nullptr);
  if (logon_deadline_passed()) rc = LOGON_TIMEOUT_EXIT_STATUS;
  _exit(rc);
}

// Refuses the client for want of a slot: no memory, or MaxThreadCount reached.
void refuse_no_slot(int client, int rc, const char *address, const char *host, uint32_t flags) {
  update_stats(parent.stats, STATS_EVENT_DISCONNECT, 0, nullptr, nullptr);
  count_refusal(rc == SLOT_MAX_REACHED ? REFUSED_MAX_THREADS : REFUSED_NO_RESOURCES, address);
  mtlog("Failed to create new thread entry, %d\n", rc);
  char detail[128];
  if (rc == SLOT_NO_MEMORY) {
    snprintf(detail, sizeof detail, "Insufficient virtual memory");
  } else if (rc == SLOT_MAX_REACHED) {
    snprintf(detail, sizeof detail, "%s %d %s",
             "MaxThreadCount = ", static_cast<int>(parent.max_threads), " reached");
    if (flags & FLAG_AUDIT) audit_event(AUDIT_REFUSED_MAXCONCURRENT, address, host);
  } else {
    snprintf(detail, sizeof detail, "unknown error");
  }
  char message[256];
  snprintf(message, sizeof message, "Unable to create new thread entry - %s\n", detail);
  fputs(message, stderr);
  send_error_text(client, message, nullptr);
  close_client(client);
}

void serve_connection(int client, const struct sockaddr_in &peer, bool tls) {
  mtlog("Connection accepted\n");
  update_stats(parent.stats, STATS_EVENT_CONNECT, slots_in_use_count(parent.slots), nullptr,
               nullptr);
  mtlog("Determining connection IP address\n");
  uint32_t flags = current_flags();
  char host_buf[NI_MAXHOST] = "";
  const char *host = nullptr;
  if (flags & FLAG_REVERSE_LOOKUP) {
    if (getnameinfo(reinterpret_cast<const struct sockaddr *>(&peer), sizeof peer, host_buf,
                    sizeof host_buf, nullptr, 0, NI_NAMEREQD) == 0)
      host = host_buf;
  }
  char address[INET_ADDRSTRLEN] = "";
  if (inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address) == nullptr) address[0] = '\0';
  mtlog("Connection from %s (%s)\n", address, host != nullptr ? host : "unknown");
  if (mtlog_level() & LOGGING_STDOUT) {
    printf("Connection from %s (%s)\n", address, host != nullptr ? host : "unknown");
    fflush(stdout);
  }
  if (flags & FLAG_AUDIT) audit_event(AUDIT_CONNECT, address, host);
  int host_index = count_connection(address);

  mtlog("Checking Access Control\n");
  bool allowed = check_access_control(address, parent.lists.allow, parent.lists.deny) != 0;
  if (!allowed) {
    mtlog("Access Denied\n");
    update_stats(parent.stats, STATS_EVENT_DISCONNECT, 0, nullptr, nullptr);
    count_refusal(REFUSED_BY_RULE, address);
    if (flags & FLAG_AUDIT) audit_event(AUDIT_REFUSED_BY_RULE, address, host);
    send_error_text(client, "Client denied access due to access control rule.", nullptr);
    close_client(client);
  }
  update_stats(parent.stats, STATS_EVENT_HOST_SEEN, 0, address, host);
  if (!allowed) return;

  ConnectionSlot *slot = nullptr;
  int rc = create_new_thread_entry(&parent.slots, parent.max_threads, &slot);
  if (rc != SLOT_OK) {
    if (slot != nullptr) slot->state = SLOT_FREE;
    refuse_no_slot(client, rc, address, host, flags);
    return;
  }
  slot->state = SLOT_FREE;
  if (parent.max_per_client != 0) {
    mtlog("Checking max concurrent connections with %lu\n",
          static_cast<unsigned long>(parent.max_per_client));
    uint32_t count = 0;
    if (!check_client_concurrent_limit(address, parent.max_per_client, parent.slots, parent.stats,
                                       &count, flags)) {
      char active[48];
      snprintf(active, sizeof active, ",%lu active", static_cast<unsigned long>(count));
      update_stats(parent.stats, STATS_EVENT_DISCONNECT, 0, nullptr, nullptr);
      count_refusal(REFUSED_MAX_CLIENT, address);
      if (flags & FLAG_AUDIT) audit_event(AUDIT_REFUSED_MAXCLIENTCONNECT, address, host);
      send_error_text(client, "Client has too many connections", active);
      close_client(client);
      return;
    }
  }
  copy_text(slot->client_address, sizeof slot->client_address, address);
  slot->client_ip = peer.sin_addr.s_addr;
  slot->state = SLOT_FREE;
  slot->pid = 0;
  slot->client_socket = client;
  slot->inactivity_timeout = parent.timeout_text;
  slot->flags = 0;

  mtlog("Multiprocess\n");
  set_session_host(host_index);
  pid_t pid = start_new_process(slot, parent.stats);
  if (pid == START_IN_CHILD) serve_in_child(client, tls);
  if (pid == START_FAILED) {
    // The client has had its error-text packet; the server carries on without it.
    mtlog("Failed to start new process\n");
    fprintf(stderr, "Failed to create/start process\n");
    close_client(client);
    slot->client_socket = -1;
    slot->state = SLOT_FREE;
    update_stats(parent.stats, STATS_EVENT_DISCONNECT, 0, nullptr, nullptr);
    count_refusal(REFUSED_NO_RESOURCES, address);
    return;
  }
  mtlog("Process %d started\n", static_cast<int>(pid));
  slot->start_result = pid;
  slot->state = SLOT_IN_USE;
  update_stats(parent.stats, STATS_EVENT_CHILD_STARTED, 0, nullptr, nullptr);
}

[[noreturn]] void accept_loop() {
  for (;;) {
    mtlog("Start of loop\n");
    int ready_socket = parent.listen_socket;
    int ready = wait_for_connections(parent.listen_socket, parent.tls_socket, &ready_socket);
    int wait_errno = errno;
    process_signals(parent.listen_socket, parent.stats);
    watch_http_server(parent.stats, parent.listen_socket);
    warn_certificates_daily();
    if (ready < 0) {
      if (wait_errno == EINTR) continue;
      mtlog("select returns error %d\n", wait_errno);
      fprintf(stderr, "Failed to select on listening socket\n-%s\n", strerror(wait_errno));
      pause_before_exit();
      closedown_and_exit(1, parent.listen_socket, -1);
    }
    if (ready == 0) {
      idle_wakeup();
      continue;
    }
    cleanup_exited_threads(&parent.slots, parent.stats, current_flags());
    mtlog("Connection attempt, accepting\n");
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    socklen_t peer_len = sizeof peer;
    int client = accept(ready_socket, reinterpret_cast<struct sockaddr *>(&peer), &peer_len);
    if (client < 0) {
      int err = errno;
      mtlog("Failed to accept\n");
      AcceptFailure kind = classify_accept_failure(err);
      if (kind == AcceptFailure::Retry) continue;
      fprintf(stderr, "Failed to accept incoming connection\n- %s\n", strerror(err));
      pause_before_exit();
      if (kind == AcceptFailure::Fatal) closedown_and_exit(1, parent.listen_socket, -1);
      continue;
    }
    serve_connection(client, peer, ready_socket == parent.tls_socket);
  }
}

// ---- Start-up ----------------------------------------------------------------------------

// Without logons every session child becomes the RunAs account before it connects; a server
// that could not do so does not start.
bool run_as_account_usable(uint32_t flags) {
  if (!(flags & FLAG_AUTH_DISABLED) || geteuid() != 0) return true;
  char name[RUN_AS_SIZE];
  get_runas_from_registry(name, sizeof name);
  const struct passwd *account = getpwnam(name);
  if (account != nullptr && account->pw_uid != 0) return true;
  mtlog("RunAs account %s not usable\n", name);
  fprintf(stderr,
          "RunAs account \"%s\" does not exist or is the superuser - logons are "
          "switched off, so sessions must run as an unprivileged account\n",
          name);
  return false;
}

int read_limit(const char *key, uint32_t *value) {
  mtlog("Fetching %s from registry\n", key);
  if (get_ulong_from_registry(key, value, 0) < 0) {
    mtlog("Failed to get %s from registry/ini\n", key);
    return -1;
  }
  mtlog("Using %s %lu\n", key, static_cast<unsigned long>(*value));
  return 0;
}

// Reads the TLS settings and makes the context of the TLS port; the administration pages make
// their own. -1 after a message on standard error: the server must not start.
int open_parent_tls() {
  if (get_tls_settings(&parent.tls_settings) != 0) {
    mtlog("Invalid TLSPort in registry/ini\n");
    return -1;
  }
  TlsSettings &s = parent.tls_settings;
  if (s.only && s.port == 0) {
    fprintf(stderr, "TLSOnly needs a TLSPort\n");
    mtlog("TLSOnly needs a TLSPort\n");
    return -1;
  }
  if (!s.only && s.port == parent.port && s.port != 0) {
    fprintf(stderr, "TLSPort %u is also the plain port\n", static_cast<unsigned>(s.port));
    return -1;
  }
  // A broken pair for the administration pages stops the start-up here, where it can be told.
  NetTls *https = nullptr;
  if (open_server_tls(s, true, &https) != 0) return -1;
  NETTlsFree(https);
  if (open_server_tls(s, false, &parent.tls) != 0) return -1;
  if (parent.tls != nullptr)
    mtlog("TLS on port %u%s\n", static_cast<unsigned>(s.port), s.only ? ", plain port closed" : "");
  parent.expiry_checked = time(nullptr);
  warn_served_certificates(s, parent.expiry_checked, true);
  return 0;
}

// The working directory is where the settings file is read and where a driver given a relative
// file name writes (the SQLite driver names a database after a connection string without one),
// so it must be the server's own: a directory that a session account could write to lets a
// client plant files there, or a settings file. Said once at start-up; the server still runs.
void check_working_directory() {
  struct stat st;
  char cwd[1024] = "?";
  if (getcwd(cwd, sizeof cwd) == nullptr) snprintf(cwd, sizeof cwd, "?");
  if (stat(".", &st) != 0) return;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_uid == geteuid()) return;
  mtlog("Working directory %s is writable by other accounts\n", cwd);
  fprintf(stderr,
          "Warning: the working directory %s is writable by other accounts; run the server in a "
          "directory of its own that no session account can write to\n",
          cwd);
}

[[noreturn]] void run_standalone(int argc, char **argv) {
  mtlog("Standlone\n");
  check_working_directory();
  init_signals();
  mtlog("Creating shared memory\n");
  parent.stats = create_shared_memory();
  if (parent.stats == nullptr) {
    mtlog("Failed to create shared memory\n");
    exit(EXIT_NO_STATISTICS);
  }
  stats_reset(parent.stats, time(nullptr));
  // Without it the metrics page lacks the refusal and logon figures; nothing else needs it.
  create_server_counters();

  // The transport is told the default port unless the command line names one.
  copy_text(parent.port_text, sizeof parent.port_text, DEFAULT_PORT_TEXT);
  if (argc > 2) {
    mtlog("Port %s on command line\n", argv[2]);
    if (!copy_text(parent.port_text, sizeof parent.port_text, argv[2]) ||
        valid_port(argv[2], &parent.port) != 0) {
      mtlog("Invalid Port %s\n", argv[2]);
      exit(EXIT_BAD_SETTING);
    }
  } else {
    mtlog("Fetching default port\n");
    if (get_port_from_registry(&parent.port, 1) != 0) {
      mtlog("Invalid port in registry/ini\n");
      exit(EXIT_BAD_SETTING);
    }
  }
  mtlog("Using port %d\n", parent.port);

  if (get_timeout_from_registry(parent.timeout_text, sizeof parent.timeout_text) != 0) {
    mtlog("Invalid inactivity time\n");
    exit(EXIT_NO_TIMEOUT);
  }
  mtlog("Using inactivity timeout %s\n", parent.timeout_text);

  get_retrycount_from_registry(&parent.retry_count);
  mtlog("Using retry count %d\n", static_cast<int>(parent.retry_count));
  mtlog("Fetching retry pause from registry\n");
  get_retrypause_from_registry(&parent.retry_pause);
  mtlog("Using retry pause %d\n", static_cast<int>(parent.retry_pause));

  if (read_limit(SETTING_MAX_THREADS.key, &parent.max_threads) != 0) exit(EXIT_BAD_SETTING);
  if (read_limit(SETTING_MAX_PER_CLIENT.key, &parent.max_per_client) != 0) exit(EXIT_BAD_SETTING);

  parent.lists.allow[0] = '\0';
  parent.lists.deny[0] = '\0';
  refresh_access_lists(&parent.lists);
  mtlog("Initial allow list: %s\n", parent.lists.allow);
  mtlog("Initial deny list: %s\n", parent.lists.deny);

  mtlog("Fetching server flags\n");
  uint32_t flags = 0;
  if (get_flags_from_registry(&flags) != 0) {
    mtlog("Failed to fetch server Flags\n");
    fprintf(stderr, "Failed to get Flags key from registry\n");
    pause_before_exit();
    exit(EXIT_BAD_COMMAND);
  }
  mtlog("Using Server flags 0X%lx\n", static_cast<unsigned long>(flags));
  set_current_flags(flags);
  if (!run_as_account_usable(flags)) exit(EXIT_BAD_SETTING);
  get_ulong_from_registry(SETTING_LOGON_FAIL_LIMIT.key, &parent.logon_fail_limit,
                          LOGON_FAIL_LIMIT_DEFAULT);
  logon_guard_set_limit(parent.logon_fail_limit);

  if (open_parent_tls() != 0) exit(EXIT_BAD_SETTING);

  if (flags & FLAG_HTTP_SERVER) {
    mtlog("Starting HTTP Server\n");
    start_http_server(parent.stats);
  }

  if (!parent.tls_settings.only) {
    mtlog("Starting to listen on port %d\n", parent.port);
    if (start_listening(parent.port, &parent.listen_socket) != 0) {
      stop_http_server(httpd_pid);
      exit(EXIT_NO_LISTEN);
    }
  }
  if (parent.tls_settings.port != 0) {
    mtlog("Starting to listen for TLS on port %d\n", parent.tls_settings.port);
    if (start_listening(parent.tls_settings.port, &parent.tls_socket) != 0) {
      stop_http_server(httpd_pid);
      exit(EXIT_NO_LISTEN);
    }
  }
  stats_set_port(parent.stats, parent.tls_settings.only ? parent.tls_settings.port : parent.port);
  accept_loop();
}

// The network layer's question after a signal interrupted one of its waits: give up, so that
// a session told to stop ends in order instead of resuming its wait.
int stop_on_termination(void) { return termination_requested() ? 1 : 0; }

// The one conversation of "inetd" or "tcpip_listen" starts with TLS when it arrives on the
// TLSPort (for "inetd", the port the client connected to) or when TLSOnly is set.
int open_session_tls(int method, int descriptor, const char *port_text, NetTls **out) {
  *out = nullptr;
  TlsSettings s{};
  if (get_tls_settings(&s) != 0) return -1;
  unsigned port = 0;
  if (method == METHOD_INETD) {
    struct sockaddr_in local;
    socklen_t len = sizeof local;
    memset(&local, 0, sizeof local);
    if (getsockname(descriptor, reinterpret_cast<struct sockaddr *>(&local), &len) == 0 &&
        local.sin_family == AF_INET)
      port = ntohs(local.sin_port);
  } else if (port_text != nullptr) {
    port = static_cast<unsigned>(atoi(port_text));
  }
  if (!s.only && (s.port == 0 || port != s.port)) return 0;
  if (open_server_tls(s, false, out) != 0) return -1;
  warn_certificate_expiry(s.certificate, time(nullptr), false);
  NETSetTls(*out);
  return 0;
}

int run_single_session(int method, const char *port_text) {
  // The statistics of a single session are never shown; the placeholder only keeps the
  // start-up the same for every method.
  placeholder_stats = static_cast<StatsSegment *>(calloc(1, sizeof(StatsSegment)));
  if (placeholder_stats == nullptr) {
    fprintf(stderr, "Failed to allocate statistics buffer\n");
    return EXIT_NO_STATISTICS;
  }
  // The listening driver keeps its socket to itself (-1 here): a termination signal reaches
  // that session through the network layer's interrupt check alone.
  int descriptor = method == METHOD_INETD ? 0 : -1;
  NetTls *tls = nullptr;
  if (open_session_tls(method, descriptor, port_text, &tls) != 0) {
    free(placeholder_stats);
    placeholder_stats = nullptr;
    return EXIT_BAD_SETTING;
  }
  init_session_signals(descriptor);
  int rc = run_rpc_session(method, descriptor, port_text, DEFAULT_TIMEOUT_TEXT);
  NETSetTls(nullptr);
  NETTlsFree(tls);
  free(placeholder_stats);
  placeholder_stats = nullptr;
  return rc;
}

// With "inetd" descriptors 0 to 2 are all the client's connection: output and error are
// pointed at /dev/null before anything can be written to them.
void quiet_inetd_output() {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  if (null_fd > 2) close(null_fd);
}

}  // namespace

void usage(void) {
  fprintf(stderr, "server transport_method method_arguments\n");
  fprintf(stderr, "where transport method is one of:\n");
  fprintf(stderr, "    tcpip_inherit_socket inherited_socket_handle\n");
  fprintf(stderr, "    tcpip_listen port\n");
  fprintf(stderr, "    standalone [port] (Win32 only)\n");
  fprintf(stderr, "    inetd\n");
}

int start_listening(uint16_t port, int *sock) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    int err = errno;
    mtlog("Failed to create socket\n");
    fprintf(stderr, "Failed to create socket\n- %s\n", strerror(err));
    return -1;
  }
  mtlog("Running with socket %d\n", s);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A connection that is reset between the wait and the accept must not leave the parent
  // blocked in accept; the accepted sockets do not inherit this.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  mtlog("Binding socket to port %d\n", port);
  if (bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
    int err = errno;
    mtlog("Failed to bind socket\n");
    fprintf(stderr, "Failed to bind socket to port %u\n- %s\n", static_cast<unsigned>(port),
            strerror(err));
    close(s);
    return -1;
  }
  mtlog("Starting listening\n");
  if (listen(s, LISTEN_BACKLOG) != 0) {
    int err = errno;
    mtlog("Failed to listen on port\n");
    fprintf(stderr, "Failed to listen on socket\n- %s\n", strerror(err));
    close(s);
    return -1;
  }
  *sock = s;
  return 0;
}

int wait_for_connection(int listen_socket) {
  int ready_socket = -1;
  return wait_for_connections(listen_socket, -1, &ready_socket);
}

int wait_for_connections(int listen_socket, int tls_socket, int *ready_socket) {
  const uint32_t wakeup_ms = wait_ms(WAIT_IDLE_WAKEUP);
  char wakeup_text[32];
  format_wait(wakeup_ms, false, wakeup_text, sizeof wakeup_text);
  mtlog("Waiting %s for connection on socket %d\n", wakeup_text,
        listen_socket >= 0 ? listen_socket : tls_socket);
  // SIGINT and SIGTERM get in only during the wait itself: a note set just before it (during
  // start-up, or while a connection was being handled) ends the wait at once instead of a
  // whole wait later.
  sigset_t held, previous;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigprocmask(SIG_BLOCK, &held, &previous);
  int rc = -1;
  int err = EINTR;
  // Logon questions from the children are answered while waiting; only a connection or the
  // end of the wait ends it.
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!termination_requested()) {
    struct pollfd p[GUARD_POLL_MAX];
    ConnectionSlot *owner[GUARD_POLL_MAX] = {};
    nfds_t n = 0;
    // A negative descriptor (a port not listened on) is ignored by the wait.
    p[n++] = {listen_socket, POLLIN, 0};
    p[n++] = {tls_socket, POLLIN, 0};
    if (http_guard_descriptor() >= 0) p[n++] = {http_guard_descriptor(), POLLIN, 0};
    for (ConnectionSlot *s = parent.slots; s != nullptr && n < GUARD_POLL_MAX; s = s->next) {
      if (s->state != SLOT_IN_USE || s->guard_fd < 0) continue;
      owner[n] = s;
      p[n++] = {s->guard_fd, POLLIN, 0};
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left_ns = wakeup_ms * 1000000LL - ((now.tv_sec - start.tv_sec) * 1000000000LL +
                                                 (now.tv_nsec - start.tv_nsec));
    if (left_ns <= 0) {
      rc = 0;
      break;
    }
    struct timespec limit = {time_t(left_ns / 1000000000LL), long(left_ns % 1000000000LL)};
    rc = ppoll(p, n, &limit, &previous);
    err = errno;
    if (rc <= 0) break;
    if (p[0].revents != 0 || p[1].revents != 0) {
      // Turn by turn: the TLS port first when the plain one was served last time.
      static bool tls_first = false;
      int first = tls_first ? 1 : 0;
      *ready_socket = p[first].revents ? p[first].fd : p[1 - first].fd;
      tls_first = *ready_socket == listen_socket;
      break;
    }
    for (nfds_t i = 2; i < n; i++) {
      if (p[i].revents == 0) continue;
      uint32_t known = owner[i] != nullptr ? owner[i]->client_ip : 0;
      if (!logon_guard_serve(p[i].fd, known)) {
        if (owner[i] != nullptr) close_guard(owner[i]);
        else close_http_guard();
      }
    }
    rc = 0;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = err;
  return rc;
}

void send_error_text(int client_socket, const char *message, const char *extra) {
  NETSendErrorTexts(client_socket, message, extra);
}

void closedown_and_exit(int level, int listen_socket, int client_socket) {
  if (level > 1 && client_socket >= 0) {
    shutdown(client_socket, SHUT_RDWR);
    close(client_socket);
  }
  if (listen_socket >= 0) close(listen_socket);
  stop_http_server(httpd_pid);
  free_slot_list(&parent.slots);
  exit(EXIT_SHUTDOWN);
}

int run_rpc_session(int method, int descriptor, const char *port_text, const char *timeout_text) {
  RpcHandle *h = RPCAllocHandle();
  if (h == nullptr) return EXIT_SESSION_ENDED;
  int rc = EXIT_SESSION_ENDED;
  const char *tracing = getenv("ZORPC");
  if (tracing != nullptr) SetTracing(h, tracing);
  NETSetInterruptCheck(stop_on_termination);
  // Read while the settings file is still readable: a logon may drop the privileges.
  read_service_limits(h);
  // No driver runs as the superuser for a client nobody checked.
  set_run_as_without_logon(true);
  size_t count = 0;
  const FunctionEntry *table = service_function_table(&count);
  bool initialised = false;
  do {
    if (RPCInitialise(h, 0, descriptor) != 0) break;
    initialised = true;
    if (RPCExport(h, table) != 0 || offer_service_extensions(h) != 0) break;
    const char *names[10] = {};
    int transports = 0;
    for (int i = 0; i < 10; i++) {
      const char *name = nullptr, *description = nullptr;
      if (RPCEnumerateTransports(h, i, &name, &description) != 0) break;
      names[transports++] = name;
    }
    if (transports == 0) {
      fprintf(stderr, "No transports found\n");
      rc = EXIT_NO_TRANSPORTS;
      break;
    }
    const char *wanted = method == METHOD_TCPIP_LISTEN ? "*BSD Driver"
                         : method == METHOD_INETD      ? "*TTY Driver"
                                                       : nullptr;
    if (wanted == nullptr) {
      fprintf(stderr, "Internal error - unexpected method %ld\n", static_cast<long>(method));
      rc = EXIT_INTERNAL;
      break;
    }
    int index = -1;
    for (int i = 0; i < transports; i++)
      if (names[i] != nullptr && strcmp(names[i], wanted) == 0) index = i;
    if (index < 0) {
      fprintf(stderr, "Failed to find transport");
      rc = EXIT_NO_SUCH_TRANSPORT;
      break;
    }
    if (RPCSetTransportOpts(h, index, nullptr, port_text, nullptr, nullptr, nullptr, timeout_text,
                            nullptr) != 0)
      break;
    if (RPCConnect(h, 2, 0, RPC_INTERFACE_ID) != 0) {
      const char *text = nullptr;
      RPCReportError(h, &text);
      if (text != nullptr) fputs(text, stderr);
      break;
    }
    take_service_extensions(h);
    start_call_watch(descriptor);
    RPCRun(h);
    RPCDisconnect(h);
  } while (false);
  // Also after a failed start-up call (a stop while still waiting for the client, among
  // others): only a terminated handle can be freed with all it holds. Ending the sessions
  // (rollbacks, disconnects) is watched like a call, so a database that stopped answering
  // cannot hold the child after its client has gone.
  call_watch_begin();
  if (initialised) RPCTerminate(h);
  RPCFreeHandle(h);
  return rc;
}

int zotav_main(int argc, char **argv) {
  bool inetd = argc > 1 && strcmp(argv[1], "inetd") == 0;
  if (inetd) quiet_inetd_output();
  mtlog_set_level(get_logging_from_registry());
  read_wait_settings();
  mtlog("TAV Server starting up\n");
  if (argc < 2) {
    fprintf(stderr, "Invalid command line - missing method\n");
    usage();
    return EXIT_BAD_COMMAND;
  }
  const char *method = argv[1];
  if (strcmp(method, "standalone") == 0) run_standalone(argc, argv);
  if (strcmp(method, "tcpip_listen") == 0)
    return run_single_session(METHOD_TCPIP_LISTEN, argc > 2 ? argv[2] : DEFAULT_PORT_TEXT);
  if (inetd) return run_single_session(METHOD_INETD, nullptr);
  if (strcmp(method, "tcpip_inherit_socket") == 0) {
    fprintf(stderr, "This platform does not support the \"tcpip_inherit_socket\" method\n");
    return EXIT_BAD_COMMAND;
  }
  usage();
  return EXIT_UNKNOWN_METHOD;
}
