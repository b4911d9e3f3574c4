// base/logging.cpp — the server log and the per-connection log.
//
// Both logs keep one FILE per process and flush after every message. Log paths are predictable
// (a directory from a settings file plus the process number) and the server may run as root,
// so a log is opened only as a fresh or existing regular file of our own: no symbolic link is
// followed, a hard-linked file is refused, and a FIFO cannot stall the open.
#include "logging.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings.h"
#include "zo_mask.h"
#include "zo_ownfile.h"
#include "zo_registry.h"

int logging = 0;

namespace {

constexpr size_t CONN_NAME_SIZE = 512;  // the per-connection file name: at most 511 characters
constexpr size_t CONN_LOG_NAME_MAX = 512;
constexpr size_t LOG_DIR_SIZE = 1024;  // LogDir of the server log

struct ServerLog {
  uint32_t level;
  FILE *file;
};

struct ConnectionLog {
  char name[CONN_NAME_SIZE];
  bool name_set;
  int options;
  FILE *file;
};

ServerLog server_log = {0, nullptr};
ConnectionLog conn_log = {{0}, false, 0, nullptr};

// Opens name for appending, creating it 0600, as a regular one-link file of our own only.
FILE *open_log_file(const char *name) {
  int fd = zo_open_own_file(name, ZO_OWN_APPEND, 0600);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "a");
  if (!file) close(fd);
  return file;
}

void close_file(FILE *&file) {
  if (file) fclose(file);
  file = nullptr;
}

// One formatted message: the text and whether it had to be cut to fit.
struct Message {
  char text[LOG_BUFFER_SIZE];
  bool truncated;
};

void format_message(Message &msg, const char *format, va_list args) {
  msg.truncated = false;
  if (strnlen(format, LOG_BUFFER_SIZE) >= LOG_BUFFER_SIZE) {
    snprintf(msg.text, sizeof msg.text, "%s", LOG_TOO_LONG_MESSAGE);
    return;
  }
  int n = vsnprintf(msg.text, sizeof msg.text, format, args);
  if (n < 0) msg.text[0] = '\0';
  // Cut whenever it did not fit, so a message of exactly 4096 characters is flagged too.
  msg.truncated = n < 0 || size_t(n) >= sizeof msg.text;
}

// Every line of both logs passes the one secret masking on its way to the file.
void write_message(FILE *file, bool stamp, const Message &msg) {
  if (stamp) fprintf(file, "(%lu) ", (unsigned long)time(nullptr));
  fputs(zo::mask_secrets(msg.text).c_str(), file);
  if (msg.truncated) fputs(LOG_TRUNCATED_LINE, file);
  fflush(file);
}

bool open_server_log() {
  char dir[LOG_DIR_SIZE] = "";
  if (get_string_from_registry(dir, sizeof dir, SETTING_LOG_DIR.key) != 0) dir[0] = '\0';
  char name[LOG_DIR_SIZE + 64];
  snprintf(name, sizeof name, "%s/zotavstart.log_%d", dir, int(getpid()));
  server_log.file = open_log_file(name);
  return server_log.file != nullptr;
}

void set_fallback_name() {
  snprintf(conn_log.name, sizeof conn_log.name, "zotav_fallback_%d.log", int(getpid()));
  conn_log.name_set = true;
}

// Reads a key of {Settings} of the given file; the buffer holds the default when the file or
// key is missing, or when the file name is too long for a profile handle.
void read_log_setting(const char *file_name, const char *key, const char *def, char *buffer,
                      int length) {
  snprintf(buffer, size_t(length), "%s", def);
  if (strlen(file_name) >= ZO_REG_NAME_MAX) return;
  RegistryHandle *reg = open_registry();
  if (!reg) return;
  set_config(reg, file_name);
  get_profile_string(reg, SETTINGS_SECTION_KIND, SETTINGS_SECTION, key, def, buffer, length);
  close_registry(reg);
}

void set_connection_name(const char *log_name, const char *settings_file) {
  char dir[CONN_NAME_SIZE];
  read_log_setting(settings_file, "LogDir", "/tmp/", dir, sizeof dir);
  int n = snprintf(conn_log.name, sizeof conn_log.name, "%s/%s_%d", dir, log_name, int(getpid()));
  // A cut name would be some other file; the working directory's fallback is predictable.
  if (n < 0 || size_t(n) >= sizeof conn_log.name) set_fallback_name();
  else conn_log.name_set = true;
}

// Reads the level as a signed number with base prefix. Blanks after the number are allowed;
// other trailing text or an overflow is reported into the log and gives level 0.
void set_connection_level(const char *settings_file) {
  char text[512];
  read_log_setting(settings_file, "Logging", "0", text, sizeof text);
  NumberScan scan = scan_number(text, 0);
  const char *rest = text + scan.end;
  if (*rest != '\0' && !strchr(" \t\n\r", *rest)) {
    log_msg("Invalid value for logging (unconverted chrs \"%s\")in registry/ini file\n", text);
    close_file(conn_log.file);
    logging = 0;
    return;
  }
  int32_t level = number_as_signed(scan);
  if (level == INT32_MIN || level == INT32_MAX) {
    log_msg("Invalid value %s for %s (out of range)in registry/ini file\n", text, "Logging");
    close_file(conn_log.file);
    logging = 0;
    return;
  }
  logging = level;
}

}  // namespace

void mtlog(const char *format, ...) {
  if (!(server_log.level & LOGGING_SERVER_LOG)) return;
  if (!server_log.file && !open_server_log()) return;
  if (!format) return;
  Message msg;
  va_list args;
  va_start(args, format);
  format_message(msg, format, args);
  va_end(args);
  write_message(server_log.file, true, msg);
}

void mtlog_set_level(uint32_t level) { server_log.level = level; }

uint32_t mtlog_level() { return server_log.level; }

void mtlog_close() { close_file(server_log.file); }

void mtlog_flush() {
  if (server_log.file) fflush(server_log.file);
}

void log_init(const char *log_name, const char *settings_file, int options) {
  if (conn_log.file) return;
  conn_log.options = options;
  if (!log_name || strlen(log_name) > CONN_LOG_NAME_MAX) set_fallback_name();
  else if (settings_file) set_connection_name(log_name, settings_file);
  if (!settings_file) return;
  set_connection_level(settings_file);
  if (logging != 0) log_msg("Logging Started\n");
}

void log_msg(const char *format, ...) {
  if (!conn_log.file) {
    if (!conn_log.name_set) set_fallback_name();
    conn_log.file = open_log_file(conn_log.name);
  }
  if (!format) return;
  Message msg;
  va_list args;
  va_start(args, format);
  format_message(msg, format, args);
  va_end(args);
  if (!conn_log.file) return;
  write_message(conn_log.file, (conn_log.options & LOG_OPTION_TIMESTAMP) != 0, msg);
}

void log_hand_over(uint32_t uid, uint32_t gid) {
  if (!conn_log.file) return;
  fflush(conn_log.file);
  // When it cannot be given, the account's next message finds a file it may not use: no log.
  int given = fchown(fileno(conn_log.file), uid_t(uid), gid_t(gid));
  (void)given;
  close_file(conn_log.file);
}

const char *log_file_name() { return conn_log.name_set ? conn_log.name : ""; }
