// rpc/trace.cpp — the RPC trace log "/tmp/zorpc.log" and the safe opening of files in /tmp.
//
// A server child may still run as the superuser when it writes here, and /tmp is writable by
// everyone, so files here are opened only through zo_open_own_file: never through a link,
// never blocked by a FIFO, used only as a regular one-link file of our own. Each entry is formatted into one buffer and written
// with one write(2) on an O_APPEND descriptor, so entries of several processes never mix.
// Values of parameters that carry secrets are traced by their length only, and every entry
// passes the secret masking of the support library (a hidden copy built into this library).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "rpc_internal.h"
#include "zo_mask.h"
#include "zo_ownfile.h"

namespace zorpc_core {

static const char kTracePath[] = "/tmp/zorpc.log";
static int trace_fd = -1;

int open_private_file(const char *path, bool truncate) {
  return zo_open_own_file(path, truncate ? ZO_OWN_TRUNCATE : ZO_OWN_APPEND, 0600);
}

bool tracing_values(const RpcHandle &h) { return (h.flags & RPC_F_TRACE_VALUES) != 0; }
bool tracing_calls(const RpcHandle &h) { return (h.flags & RPC_F_TRACE_CALLS) != 0; }

// Every entry passes the one secret masking before it is written.
static void write_entry(const char *format, va_list ap) {
  char line[512];
  int n = vsnprintf(line, sizeof line, format, ap);
  if (n < 0) return;
  if (n > int(sizeof line) - 1) n = int(sizeof line) - 1;
  if (trace_fd < 0) trace_fd = open_private_file(kTracePath, false);
  if (trace_fd < 0) return;
  std::string masked = zo::mask_secrets(std::string_view(line, size_t(n)));
  ssize_t ignored = write(trace_fd, masked.data(), masked.size());
  (void)ignored;
}

void trace(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  write_entry(format, ap);
  va_end(ap);
}

void close_trace() {
  if (trace_fd >= 0) close(trace_fd);
  trace_fd = -1;
}

}  // namespace zorpc_core

void RPCCloseTraceFile(void) { zorpc_core::close_trace(); }

namespace zorpc_core {

// Parameters whose values are never written to a log.
static bool sensitive(const char *name) {
  static const char *const names[] = {"username", "password", "connectionString", "inCS", "inCs"};
  if (name == nullptr) return false;
  for (const char *n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

void trace_mem(const char *name, const void *data, int32_t length) {
  if (data == nullptr) {
    trace("mem: <null pointer>\n");
    return;
  }
  if (sensitive(name)) {
    trace("mem: <%d bytes>\n", int(length));
    return;
  }
  char shown[129];
  size_t n = length > 128 ? 128 : length < 0 ? 0 : size_t(length);
  auto *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; i++) shown[i] = std::isprint(bytes[i]) ? char(bytes[i]) : '.';
  shown[n] = '\0';
  trace("mem: %s\n", shown);
}

}  // namespace zorpc_core

using namespace zorpc_core;

extern "C" {

void LogTrcMsgStr(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  write_entry(format, ap);
  va_end(ap);
}

void LogErrMsgStr(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  write_entry(format, ap);
  va_end(ap);
}

}  // extern "C"
