// base/settings.cpp — the readers of "zotavserver.ini" and the number rules they share.
//
// Each read goes through the profile-file calls in the documented order (open_registry,
// set_config, get_profile_string, close_registry), so no file stays open and a rewrite by the
// administration child is seen at the next read. The number rules imitate strtoul/strtol of a
// 32-bit machine, on which the settings' meaning was fixed: 0xFFFFFFFF is "out of range" because
// it is also what an overflow produces.
#include "settings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "zo_registry.h"

namespace {

uint64_t unreadable_reads = 0;

constexpr const char BUILT_DATE[] = "$Built: Aug  3 2004 13:56:20 $";
constexpr const char INSTALL_PATH[] = "/usr/local/tandrel/tav";

// Reads one key of {Settings} into buffer[length]; the buffer holds the value or the default.
// A file that cannot be opened (or a handle that cannot be made) is counted, not reported.
void read_setting(const char *key, const char *def, char *buffer, int length) {
  RegistryHandle *reg = open_registry();
  if (!reg) {
    snprintf(buffer, size_t(length), "%s", def);
    unreadable_reads++;
    return;
  }
  set_config(reg, SETTINGS_FILE);
  if (get_profile_string(reg, SETTINGS_SECTION_KIND, SETTINGS_SECTION, key, def, buffer, length) <
      0)
    unreadable_reads++;
  close_registry(reg);
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Chooses the base of a base-0 number at text[i] and skips a "0x" prefix. "0x" without a hex
// digit after it is the octal number 0 followed by unconverted text, as strtoul reads it.
int detect_base(std::string_view text, size_t &i) {
  if (i < text.size() && text[i] == '0') {
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digit_value(text[i + 2]) < 16) {
      i += 2;
      return 16;
    }
    return 8;
  }
  return 10;
}

// Reads a value of the {Settings} section with its row's default.
void read_setting(const SettingDef &row, char *buffer, int length) {
  read_setting(row.key, row.default_value, buffer, length);
}

// Reads a decimal value of the {Settings} section with a default number, for RetryCount and
// RetryPause, whose rules and messages differ only in their texts.
struct CountSetting {
  const SettingDef &row;
  const char *invalid_message;
  const char *range_message;
};

int read_count_setting(const CountSetting &setting, uint32_t *value) {
  if (!value) return -1;
  char text[100];
  read_setting(setting.row, text, sizeof text);
  *value = setting_default_number(setting.row);
  if (text[0] == '\0') return 0;
  uint32_t converted = 0;
  switch (convert_setting_number(text, 10, &converted)) {
    case NUMBER_OK: *value = converted; return 0;
    case NUMBER_INVALID: fprintf(stderr, setting.invalid_message, text); return -1;
    default: fprintf(stderr, setting.range_message, text); return -1;
  }
}

}  // namespace

NumberScan scan_number(std::string_view text, int base) {
  NumberScan scan{0, false, false, 0};
  size_t i = 0;
  while (i < text.size() && isspace((unsigned char)text[i])) i++;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    scan.negative = text[i] == '-';
    i++;
  }
  if (base == 0) base = detect_base(text, i);
  uint64_t value = 0;
  size_t first_digit = i;
  for (; i < text.size() && digit_value(text[i]) < base; i++) {
    value = value * uint64_t(base) + uint64_t(digit_value(text[i]));
    if (value > UINT32_MAX) {
      scan.overflow = true;
      value = UINT32_MAX;  // keeps the product bounded while the remaining digits are consumed
    }
  }
  if (i == first_digit) {
    scan.negative = false;
    scan.overflow = false;
    return scan;  // end stays 0: the whole text is unconverted
  }
  scan.magnitude = uint32_t(value);
  scan.end = i;
  return scan;
}

uint32_t number_as_unsigned(const NumberScan &scan) {
  if (scan.overflow) return UINT32_MAX;
  return scan.negative ? 0u - scan.magnitude : scan.magnitude;
}

int32_t number_as_signed(const NumberScan &scan) {
  if (scan.negative) {
    if (scan.overflow || scan.magnitude > uint32_t(INT32_MAX) + 1u) return INT32_MIN;
    return int32_t(0 - int64_t(scan.magnitude));
  }
  if (scan.overflow || scan.magnitude > uint32_t(INT32_MAX)) return INT32_MAX;
  return int32_t(scan.magnitude);
}

int convert_setting_number(std::string_view text, int base, uint32_t *value) {
  NumberScan scan = scan_number(text, base);
  if (scan.end == 0 || scan.end != text.size()) return NUMBER_INVALID;
  uint32_t converted = number_as_unsigned(scan);
  if (converted == UINT32_MAX) return NUMBER_OUT_OF_RANGE;
  *value = converted;
  return NUMBER_OK;
}

int valid_port(const char *text, uint16_t *port) {
  if (!port) return -1;
  if (!text || text[0] == '\0') {
    fputs("Zero length port specified\n", stderr);
    return -1;
  }
  uint32_t value = 0;
  switch (convert_setting_number(text, 10, &value)) {
    case NUMBER_OK: *port = uint16_t(value & 0xFFFFu); return 0;
    case NUMBER_INVALID: fprintf(stderr, "Invalid port \"%s\"\n", text); return -1;
    default: fprintf(stderr, "Port \"%s\" out of range\n", text); return -1;
  }
}

int get_port_from_registry(uint16_t *port, int selector) {
  if (!port) return -1;
  char text[100];
  read_setting((selector & 1) ? SETTING_PORT : SETTING_HTTP_PORT, text, sizeof text);
  if (text[0] == '\0') return -1;
  return valid_port(text, port);
}

int get_flags_from_registry(uint32_t *flags) {
  if (!flags) return -1;
  char text[100];
  read_setting(SETTING_FLAGS, text, sizeof text);
  if (text[0] == '\0') {
    *flags = FLAG_MULTIPROCESS;
    return -1;
  }
  uint32_t value = 0;
  switch (convert_setting_number(text, 0, &value)) {
    case NUMBER_OK: *flags = value | FLAG_MULTIPROCESS; return 0;
    case NUMBER_INVALID: fprintf(stderr, "Invalid flags \"%s\"\n", text); return -1;
    default: fprintf(stderr, "Flags \"%s\" out of range\n", text); return -1;
  }
}

int get_timeout_from_registry(char *buffer, int length) {
  if (!buffer || length <= 0) return -1;
  read_setting(SETTING_TIMEOUT, buffer, length);
  return buffer[0] != '\0' ? 0 : -1;
}

uint32_t get_logging_from_registry() {
  char text[256];
  read_setting(SETTING_LOGGING, text, sizeof text);
  NumberScan scan = scan_number(text, 0);
  if (scan.end == 0) return 0;
  // "-1" and "0xFFFFFFFF" (and an overflow) convert to all bits set, which is what they mean.
  return number_as_unsigned(scan);
}

int get_retrycount_from_registry(uint32_t *count) {
  static const CountSetting setting{SETTING_RETRY_COUNT, "Invalid retry count \"%s\"\n",
                                    "RetryCount \"%s\" out of range\n"};
  return read_count_setting(setting, count);
}

int get_retrypause_from_registry(uint32_t *pause) {
  static const CountSetting setting{SETTING_RETRY_PAUSE, "Invalid retry pause \"%s\"\n",
                                    "RetryPause \"%s\" out of range\n"};
  return read_count_setting(setting, pause);
}

int get_ulong_from_registry(const char *key, uint32_t *value, uint32_t default_value) {
  if (!key || !value) return -1;
  char text[100];
  read_setting(key, "", text, sizeof text);
  if (text[0] == '\0') {
    *value = default_value;
    return 0;
  }
  uint32_t converted = 0;
  if (convert_setting_number(text, 0, &converted) != NUMBER_OK) return -1;
  *value = converted;
  return 1;
}

int get_string_from_registry(char *buffer, int size, const char *key) {
  if (!buffer || size <= 0 || !key) return -1;
  char text[4096];
  read_setting(key, "", text, sizeof text);
  size_t length = strlen(text);
  if (length + 1 > size_t(size)) return -1;
  memcpy(buffer, text, length + 1);
  return 0;
}

int get_httpadmin_from_registry(char *buffer, int max_length) {
  char text[100];
  read_setting(SETTING_HTTP_ADMIN, text, sizeof text);
  if (text[0] == '\0') return -1;
  size_t length = strlen(text);
  if (!buffer || max_length <= 0 || length + 1 > size_t(max_length)) return -2;
  memcpy(buffer, text, length + 1);
  return 0;
}

int tav_get_install_path(char *buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  const char *dir = getenv("ZOTAV_INSTALL_DIR");
  if (!dir || dir[0] == '\0') dir = INSTALL_PATH;
  size_t length = strlen(dir);
  if (length + 1 > size) {
    buffer[0] = '\0';
    return -1;
  }
  memcpy(buffer, dir, length + 1);
  return 0;
}

const char *get_built_date() { return BUILT_DATE; }

uint64_t settings_unreadable_count() { return unreadable_reads; }

bool settings_file_readable() {
  int fd = open(SETTINGS_FILE, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int get_tls_settings(TlsSettings *tls) {
  if (!tls) return -1;
  *tls = TlsSettings{};
  char text[256];
  read_setting(SETTING_TLS_ONLY, text, sizeof text);
  tls->only = text[0] == 'Y' || text[0] == 'y';
  read_setting(SETTING_TLS_CERTIFICATE, tls->certificate, sizeof tls->certificate);
  read_setting(SETTING_TLS_KEY, tls->key, sizeof tls->key);
  read_setting(SETTING_TLS_CLIENT_CA, tls->client_ca, sizeof tls->client_ca);
  read_setting(SETTING_HTTPS_CERTIFICATE, tls->https_certificate, sizeof tls->https_certificate);
  read_setting(SETTING_HTTPS_KEY, tls->https_key, sizeof tls->https_key);
  read_setting(SETTING_TLS_PORT, text, sizeof text);
  if (text[0] == '\0' || strcmp(text, "0") == 0) return 0;
  return valid_port(text, &tls->port);
}

void get_runas_from_registry(char *buffer, int size) {
  if (!buffer || size <= 0) return;
  if (get_string_from_registry(buffer, size, SETTING_RUN_AS.key) != 0 || buffer[0] == '\0')
    snprintf(buffer, size_t(size), "%s", RUN_AS_DEFAULT);
}

// ---- Waits -------------------------------------------------------------------------------

namespace {

uint32_t wait_values[WAIT_SETTING_COUNT] = {};  // 0: not read yet, the default holds

bool wait_index_valid(WaitSetting which) { return which >= 0 && which < WAIT_SETTING_COUNT; }

}  // namespace

int get_wait_from_registry(WaitSetting which, uint32_t *ms) {
  if (!ms || !wait_index_valid(which)) return -1;
  const SettingDef &w = *WAIT_DEFINITIONS[which];
  *ms = setting_default_number(w);
  char text[100];
  read_setting(w.key, "", text, sizeof text);
  if (text[0] == '\0') return 0;
  uint32_t converted = 0;
  switch (convert_setting_number(text, 10, &converted)) {
    case NUMBER_OK:
      if (converted >= w.minimum && converted <= w.maximum) {
        *ms = converted;
        return 0;
      }
      [[fallthrough]];
    case NUMBER_OUT_OF_RANGE: fprintf(stderr, "%s \"%s\" out of range\n", w.key, text); return -1;
    default: fprintf(stderr, "Invalid %s \"%s\"\n", w.key, text); return -1;
  }
}

void set_wait_ms(WaitSetting which, uint32_t ms) {
  if (wait_index_valid(which) && ms >= WAIT_DEFINITIONS[which]->minimum &&
      ms <= WAIT_DEFINITIONS[which]->maximum)
    wait_values[which] = ms;
}

void read_wait_setting(WaitSetting which) {
  uint32_t ms = 0;
  get_wait_from_registry(which, &ms);
  set_wait_ms(which, ms);
}

void read_wait_settings() {
  for (int i = 0; i < WAIT_SETTING_COUNT; i++) read_wait_setting(WaitSetting(i));
}

uint32_t wait_ms(WaitSetting which) {
  if (!wait_index_valid(which)) return 0;
  if (wait_values[which] != 0) return wait_values[which];
  return setting_default_number(*WAIT_DEFINITIONS[which]);
}

void format_wait(uint32_t ms, bool unit_word, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  const bool whole = ms % 1000 == 0;
  const unsigned long amount = whole ? ms / 1000 : ms;
  const char *unit = whole ? (unit_word ? " seconds" : "s") : (unit_word ? " milliseconds" : "ms");
  snprintf(buffer, size, "%lu%s", amount, unit);
}
