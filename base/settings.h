// base/settings.h — typed readers of the server's settings file "zotavserver.ini".
//
// Every reader opens the file (relative to the current working directory), reads one key of
// the brace section {Settings}, closes the file and converts the text. Nothing is cached: a
// value rewritten by the administration pages is seen at the next read. A missing file is not
// an error for a single reader: it falls back to its default. Validation messages go to
// standard error with the texts the operator knows.
//
// A caller that refreshes several values at once and must not swap a good set for defaults
// (the parent's idle wake-up) checks settings_unreadable_count() around its reads; see there.
#ifndef ZOTAV_BASE_SETTINGS_H
#define ZOTAV_BASE_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings_table.h"

inline constexpr const char SETTINGS_FILE[] = "zotavserver.ini";
inline constexpr const char SETTINGS_SECTION[] = "Settings";
inline constexpr int SETTINGS_SECTION_KIND = 0;  // {Settings}: the header is written in braces

// What the idle refresh logs when it keeps its previous values (see settings_unreadable_count).
inline constexpr const char SETTINGS_UNREADABLE_MESSAGE[] =
    "Settings file unreadable - previous values kept\n";

// Bits of the Flags setting.
enum : uint32_t {
  FLAG_AUTH_DISABLED = 0x1,       // clients need no system logon
  FLAG_HTTP_SERVER = 0x2,         // the administration child is started
  FLAG_MULTIPROCESS = 0x4,        // one child per client; get_flags_from_registry always sets it
  FLAG_HIDE_SENSITIVE = 0x10,     // the administration pages withhold client hosts and the like
  FLAG_REVERSE_LOOKUP = 0x20,     // the parent looks up each client's host name
  FLAG_AUDIT = 0x40,              // the parent writes the audit log
  FLAG_SHOW_PROCESS_TIME = 0x100  // the status page shows the server's CPU times
};

// The names the configuration page shows for the Flags bits, bit 0 first.
inline constexpr const char FLAG_NAMES[] =
    "Authentication_Disabled HTTP_Server MultiProcess Reserved HideSensitive ReverseLookup "
    "AuditODBCAccess Reserved ShowProcessTime";

// Bits of the Logging setting that the server process itself uses.
enum : uint32_t {
  LOGGING_STDOUT = 0x40,      // connection lines and statistics dumps also go to standard output
  LOGGING_SERVER_LOG = 0x800  // the server log (mtlog) is written
};

// ---- The number rules ------------------------------------------------------------------
//
// Numbers are read like strtoul/strtol on a 32-bit machine: leading white space, an optional
// sign, then digits. With base 0 "0x"/"0X" introduces hexadecimal, a leading "0" octal, anything
// else is decimal; base 10 reads decimal only. The scan stops at the first character that is not
// a digit of the base.
struct NumberScan {
  uint32_t magnitude;  // the digits' value, meaningful when !overflow
  bool negative;       // a '-' sign was read
  bool overflow;       // the digits alone exceed 32 bits
  size_t end;          // index of the first unconverted character; 0 when there were no digits
};

NumberScan scan_number(std::string_view text, int base);

// The unsigned 32-bit result: a minus sign negates modulo 2^32, an overflow gives 0xFFFFFFFF.
uint32_t number_as_unsigned(const NumberScan &scan);

// The signed 32-bit result: saturates at INT32_MIN / INT32_MAX on overflow.
int32_t number_as_signed(const NumberScan &scan);

// 0 with *value set; -1 when characters remain after the number (or there is none); -2 when
// the value is 0xFFFFFFFF, which is both "all bits set" and what an overflow yields.
// Empty text is the caller's concern and gives -1 here.
enum : int { NUMBER_OK = 0, NUMBER_INVALID = -1, NUMBER_OUT_OF_RANGE = -2 };
int convert_setting_number(std::string_view text, int base, uint32_t *value);

// ---- Readers -----------------------------------------------------------------------------
//
// A missing out-pointer, key or buffer gives -1 and reads nothing.

// Reads Port (default 8831) when bit 0 of selector is set, HTTPPort (default 8031) otherwise.
// -1 for an empty value, else the result of valid_port.
int get_port_from_registry(uint16_t *port, int selector);

// A decimal port number taken modulo 65536. 0 with *port set; -1 after "Zero length port
// specified\n", "Invalid port \"%s\"\n" or "Port \"%s\" out of range\n" on standard error.
int valid_port(const char *text, uint16_t *port);

// Flags (default 6), with FLAG_MULTIPROCESS always added: 0 on success. On trailing characters
// or an out-of-range value a message goes to standard error, *flags is left alone and the
// result is -1. An empty value gives 4 and -1.
int get_flags_from_registry(uint32_t *flags);

// Timeout (default 7200) as text into buffer[length]; 0 when not empty, -1 otherwise or when
// the buffer is missing.
int get_timeout_from_registry(char *buffer, int length);

// Logging (default 0): the leading number of the value, or 0 when there is none or it is out
// of range. Trailing characters are ignored.
uint32_t get_logging_from_registry();

// RetryCount (default 5) / RetryPause (default 3), decimal. Empty: the default and 0. Trailing
// characters or out of range: a message on standard error, *value set to the default, -1.
int get_retrycount_from_registry(uint32_t *count);
int get_retrypause_from_registry(uint32_t *pause);

// A number with base prefix. Empty: default_value and 0. Invalid or out of range: -1 without
// a message, *value untouched. Otherwise 1 with *value set.
int get_ulong_from_registry(const char *key, uint32_t *value, uint32_t default_value);

// A text value (default empty). -1, buffer untouched, when it does not fit buffer[size] with
// its terminator; else copied, 0.
int get_string_from_registry(char *buffer, int size, const char *key);

// HTTPAdmin into buffer[max_length] (max_length is the buffer's size, terminator included).
// -1 when empty, -2 when it does not fit, else copied and 0.
int get_httpadmin_from_registry(char *buffer, int max_length);

// The installation directory below which the administration pages find their templates:
// "/usr/local/tandrel/tav", unless the environment variable ZOTAV_INSTALL_DIR is set and not
// empty (tests and unprivileged runs point it at a build or source tree). 0 when it was copied
// into buffer[size] with its terminator; -1 (buffer emptied when it has room) otherwise.
int tav_get_install_path(char *buffer, size_t size);

// The build stamp shown in the crash report.
const char *get_built_date();

// ---- Encryption ---------------------------------------------------------------------------
//
// The TLS settings, read once by each process that serves conversations or pages. Paths are at
// most 255 characters, like every value of the file.
struct TlsSettings {
  uint16_t port;                // TLSPort: the port whose connections start with TLS; 0 = none
  bool only;                    // TLSOnly "Y"/"y": no plain conversations at all
  char certificate[256];        // TLSCertificate: PEM certificate chain
  char key[256];                // TLSKey: its PEM private key, readable by its owner only
  char client_ca[256];          // TLSClientCA: clients must present a certificate it signed
  char https_certificate[256];  // HTTPSCertificate, HTTPSKey: the administration pages' own
  char https_key[256];          //   pair; when unset, the TLS pair serves them
};
// Reads the TLS settings (defaults: all off and empty). 0, or -1 when TLSPort is not a port
// (after the port reader's message on standard error).
int get_tls_settings(TlsSettings *tls);

// ---- Knowing whether the file was read ----------------------------------------------------
//
// Every reader above that finds "zotavserver.ini" missing or unopenable works with its default
// and adds one to a per-process count. A caller that refreshes a set of values reads the count
// first, reads its values into temporaries, and compares: when the count moved, at least one
// value is a default that the file did not give, and the caller keeps all its previous values
// (and logs SETTINGS_UNREADABLE_MESSAGE). The count only grows.
uint64_t settings_unreadable_count();

// True when "zotavserver.ini" exists in the working directory and opens for reading. A quick
// check before a refresh; the count above also catches the file vanishing half-way.
bool settings_file_readable();

// ---- Waits -------------------------------------------------------------------------------
//
// The server's fixed waits, each a setting in milliseconds whose default is the wait the
// server has always had. Values are decimal; one outside [WAIT_MINIMUM_MS, WAIT_MAXIMUM_MS],
// or not a number, is refused with a message on standard error and the default kept. Each
// process reads them once at start-up (read_wait_settings); the parent re-reads its idle
// wake-up with its other values at every idle wake-up.
enum WaitSetting : int {
  WAIT_IDLE_WAKEUP,    // IdleWakeupMilliseconds: the parent's wait for a connection
  WAIT_ADMIN_IDLE,     // AdminIdleMilliseconds: a silent administration connection is dropped
  WAIT_ADMIN_SLICE,    // AdminWaitSliceMilliseconds: the administration loop's longest wait
  WAIT_ADMIN_RESTART,  // AdminRestartMilliseconds: least time between two starts of the child
  WAIT_ADMIN_START,    // AdminStartMilliseconds: the parent's wait after starting the child
  WAIT_STOP,           // StopWaitMilliseconds: the administration child's time to end
  WAIT_HANDSHAKE,      // HandshakeMilliseconds: the bound of one TLS handshake
  WAIT_EXIT_PAUSE,     // ExitPauseMilliseconds: the parent's pause before a fatal exit
  WAIT_HANGUP_GRACE,   // HangupGraceMilliseconds: a call whose client hung up may still end
  WAIT_SETTING_COUNT
};
// The rows of the waits, by WaitSetting.
inline constexpr const SettingDef *WAIT_DEFINITIONS[WAIT_SETTING_COUNT] = {
    &SETTING_IDLE_WAKEUP,   &SETTING_ADMIN_IDLE,  &SETTING_ADMIN_SLICE,
    &SETTING_ADMIN_RESTART, &SETTING_ADMIN_START, &SETTING_STOP_WAIT,
    &SETTING_HANDSHAKE,     &SETTING_EXIT_PAUSE,  &SETTING_HANGUP_GRACE,
};

// Reads one wait from the file: 0 with *ms set (the default when the key is absent or empty);
// -1 after "Invalid %s \"%s\"\n" or "%s \"%s\" out of range\n" (key, value) on standard
// error, with *ms set to the default.
int get_wait_from_registry(WaitSetting which, uint32_t *ms);
// Reads one wait, or every wait, into this process's values (a refused one gets its default).
void read_wait_setting(WaitSetting which);
void read_wait_settings();
// Sets this process's value of a wait (one outside the bounds is ignored).
void set_wait_ms(WaitSetting which, uint32_t ms);
// This process's value of a wait: the default until read.
uint32_t wait_ms(WaitSetting which);
// A wait in the words of the log: "%d seconds"/"%ds" when it is whole seconds, else in
// milliseconds. `unit_word` chooses " seconds" over "s".
void format_wait(uint32_t ms, bool unit_word, char *buffer, size_t size);

// ---- Logon limits and unprivileged sessions ----------------------------------------------

inline constexpr const char *RUN_AS_DEFAULT = SETTING_RUN_AS.default_value;
inline constexpr uint32_t LOGON_TIMEOUT_DEFAULT = setting_default_number(SETTING_LOGON_TIMEOUT);
inline constexpr uint32_t LOGON_FAIL_LIMIT_DEFAULT =
    setting_default_number(SETTING_LOGON_FAIL_LIMIT);
inline constexpr int LOGON_FAIL_WINDOW_SECONDS = 60;
inline constexpr int RUN_AS_SIZE = 100;

// RunAs: the account a session child becomes before its first connect when logons are
// switched off. Its value, or "nobody" when it is empty, unreadable or does not fit.
void get_runas_from_registry(char *buffer, int size);

#endif
