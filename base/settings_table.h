// base/settings_table.h — every key of "zotavserver.ini" in one table: its default, its kind,
// its limits and what it is for.
//
// The readers take their keys and defaults from here, the administration pages their checks,
// and a test holds the sample settings file, the README and the man page to it. A row is a
// constant, so defaults that code needs as numbers are computed from the row at compile time.
#ifndef ZOTAV_SERVER_SETTINGS_TABLE_H
#define ZOTAV_SERVER_SETTINGS_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zo_identity.h"

// What a value is; the readers apply the rules of their kind.
enum SettingKind : uint8_t {
  SETTING_NUMBER,  // an unsigned number; limits bound the value (maximum 0: none)
  // A mask is not a ceiling: with 375 (0x177) the value 8 is smaller, yet its bit is not among the
  // known ones.
  SETTING_BITS,    // a bit set, a number with base prefixes; maximum is the mask of known bits
  SETTING_TEXT,    // free text; limits bound its length (maximum 0: the line)
  SETTING_PATH,    // a directory or file name
  SETTING_LIST,    // blank-separated prefixes of dotted IPv4 addresses
  SETTING_SWITCH,  // a "Y" or "N" answer; the description says which way the default goes
  SETTING_WAIT,    // milliseconds, bounded by the limits; refused values keep the default
};

// One row of the table. Rows use designated initializers, which must follow the order of
// declaration here, so moving a field breaks every row that names it out of turn. What a row
// leaves out takes the default given here; key, default_value and description have none and would
// become null, which find_setting_def and setting_default_number do not expect.
struct SettingDef {
  const char *key;
  const char *default_value;  // what an absent key means, as the file would write it
  SettingKind kind;
  // The kind decides what the two limits measure: the value of a number or a wait, the length of a
  // text.
  uint32_t minimum = 0;
  uint32_t maximum = 0;
  // The base matters for leading zeros: "010" is ten with base 10 but eight with base 0.
  int number_base = 0;   // numbers: 10 for decimal only, 0 for "0x"/"0" prefixes
  // Counts characters of the text, not the size of the number: 99 goes with a buffer of 100 bytes.
  size_t value_max = 0;  // the reader's room less its terminator; 0: the line limit
  const char *description;
};

// The default comes from zo_identity.h as text, because a row holds its default as the file would
// write it. Port 0 lies below the minimum.
inline constexpr SettingDef SETTING_PORT{
    .key = "Port",
    .default_value = ZOTAV_PORT_TEXT,
    .kind = SETTING_NUMBER,
    .minimum = 1,
    .maximum = 65535,
    .number_base = 10,
    .value_max = 99,
    .description = "TCP port of the standalone server, unless the command line names one"};
// Same limits as SETTING_PORT; get_port_from_registry chooses between the two keys by bit 0 of its
// selector.
inline constexpr SettingDef SETTING_HTTP_PORT{
    .key = "HTTPPort",
    .default_value = ZOTAV_HTTP_PORT_TEXT,
    .kind = SETTING_NUMBER,
    .minimum = 1,
    .maximum = 65535,
    .number_base = 10,
    .value_max = 99,
    .description = "port of the HTTP administration server"};
// 375 is 0x177, the sum 1 + 2 + 4 + 16 + 32 + 64 + 256 of the FLAG_ constants in settings.h; a new
// flag must be added to this mask too. The default 6 is 2 + 4, FLAG_HTTP_SERVER with
// FLAG_MULTIPROCESS.
inline constexpr SettingDef SETTING_FLAGS{
    .key = "Flags",
    .default_value = "6",
    .kind = SETTING_BITS,
    .maximum = 375,
    .description = "bit set of the server's switches; MultiProcess is always on"};
// With no maximum the number itself is unbounded here; value_max 49 limits only the text, which
// get_timeout_from_registry hands on unconverted.
inline constexpr SettingDef SETTING_TIMEOUT{
    .key = "Timeout",
    .default_value = "7200",
    .kind = SETTING_NUMBER,
    .number_base = 10,
    .value_max = 49,
    .description = "seconds of client inactivity that end a conversation"};
// No number_base is given, so it stays 0 and the value may be written in hexadecimal or octal as
// well.
inline constexpr SettingDef SETTING_CALL_TIMEOUT{
    .key = "CallTimeout",
    .default_value = "3600",
    .kind = SETTING_NUMBER,
    .description = "seconds one call may run; 0: no limit"};
// 65536 is 64 KiB, a 256th of the limit in SETTING_MAX_REQUEST, so a client that has not logged on
// can claim far less memory.
inline constexpr SettingDef SETTING_MAX_REQUEST_BEFORE_LOGON{
    .key = "MaxRequestBytesBeforeLogon",
    .default_value = "65536",
    .kind = SETTING_NUMBER,
    .description = "largest memory block of a request before a logon; 0: the runtime's largest"};
// 16777216 is 16 MiB. Zero lifts this limit rather than forbidding requests.
inline constexpr SettingDef SETTING_MAX_REQUEST{
    .key = "MaxRequestBytes",
    .default_value = "16777216",
    .kind = SETTING_NUMBER,
    .description = "largest memory block of a request after a logon; 0: the runtime's largest"};
inline constexpr SettingDef SETTING_MAX_STATEMENTS{
    .key = "MaxStatements",
    .default_value = "1024",
    .kind = SETTING_NUMBER,
    .description = "open statements per session; 0: no limit"};
// The maximum stays 0, so this row names no mask of known bits, unlike SETTING_FLAGS. Both
// described bits together are 0x840, or 2112 in decimal.
inline constexpr SettingDef SETTING_LOGGING{
    .key = "Logging",
    .default_value = "0",
    .kind = SETTING_BITS,
    .value_max = 255,
    .description = "bit set: 0x800 the server log, 0x40 connections on standard output"};
// The two 99s are unrelated: maximum bounds the count, value_max the number of characters it is
// written with.
inline constexpr SettingDef SETTING_RETRY_COUNT{.key = "RetryCount",
                                                .default_value = "5",
                                                .kind = SETTING_NUMBER,
                                                .maximum = 99,
                                                .number_base = 10,
                                                .value_max = 99,
                                                .description = "logged at start-up only"};
// Unlike RetryCount, the pause has no upper limit of its own.
inline constexpr SettingDef SETTING_RETRY_PAUSE{.key = "RetryPause",
                                                .default_value = "3",
                                                .kind = SETTING_NUMBER,
                                                .number_base = 10,
                                                .value_max = 99,
                                                .description = "logged at start-up only"};
// The default 0 sets no cap, so a server without this key does not limit its connections in all.
inline constexpr SettingDef SETTING_MAX_THREADS{
    .key = "MaxThreadCount",
    .default_value = "0",
    .kind = SETTING_NUMBER,
    .value_max = 99,
    .description = "most live connections in all; 0: no limit"};
inline constexpr SettingDef SETTING_MAX_PER_CLIENT{
    .key = "MaxClientConnect",
    .default_value = "0",
    .kind = SETTING_NUMBER,
    .description = "most live connections per client host; 0: no limit"};
// Empty means that no client has to match, not that none may connect.
inline constexpr SettingDef SETTING_ALLOW_LIST{
    .key = "AllowList",
    .default_value = "",
    .kind = SETTING_LIST,
    .description = "when not empty, a client must match one of these address prefixes"};
inline constexpr SettingDef SETTING_DENY_LIST{
    .key = "DenyList",
    .default_value = "",
    .kind = SETTING_LIST,
    .description = "a client matching one of these address prefixes is refused"};
// 511 characters leave room for the terminator in a buffer of 512.
inline constexpr SettingDef SETTING_LOG_DIR{
    .key = "LogDir",
    .default_value = "",
    .kind = SETTING_PATH,
    .value_max = 511,
    .description = "directory of the server log, the audit log and the administration log"};
// The minimum is a length here: an empty text is below it, although an absent key reads as empty.
// get_httpadmin_from_registry reports that case as -1, so no account is named by default.
inline constexpr SettingDef SETTING_HTTP_ADMIN{
    .key = "HTTPAdmin",
    .default_value = "",
    .kind = SETTING_TEXT,
    .minimum = 1,
    .value_max = 99,
    .description = "the one account that may change settings on the pages"};
inline constexpr SettingDef SETTING_DSN{
    .key = "DSN",
    .default_value = "",
    .kind = SETTING_TEXT,
    .description = "when set, the one data source clients may connect to"};
// An empty default is not "Y", so sharing is off until the file asks for it.
inline constexpr SettingDef SETTING_SINGLE_STATEMENT{
    .key = "SingleStatement",
    .default_value = "",
    .kind = SETTING_SWITCH,
    .minimum = 1,
    .value_max = 19,
    .description = "\"Y\": every statement of a session shares one connection"};
inline constexpr SettingDef SETTING_S1C00{
    .key = "S1C00",
    .default_value = "",
    .kind = SETTING_SWITCH,
    .description = "\"Y\": an attribute the driver cannot set succeeds with information"};
// This switch works the other way round from SingleStatement: only "N" or "0" turns it off, so the
// empty default leaves reading ahead on.
inline constexpr SettingDef SETTING_BLOCK_READ_AHEAD{
    .key = "BlockReadAhead",
    .default_value = "",
    .kind = SETTING_SWITCH,
    .description = "\"N\" or \"0\": no block is read ahead, for any client"};
// Also on by default, since empty is neither "N" nor "0".
inline constexpr SettingDef SETTING_BLOCK_CURSOR{
    .key = "BlockCursor",
    .default_value = "",
    .kind = SETTING_SWITCH,
    .description =
        "\"N\" or \"0\": bulk-fetch streams read a row at a time, without bound column arrays"};
inline constexpr SettingDef SETTING_METRICS_PUBLIC{
    .key = "MetricsPublic",
    .default_value = "",
    .kind = SETTING_SWITCH,
    .description = "\"Y\": the metrics page asks for no credentials"};
// The constant cannot be called SETTING_PATH, because that name is already an enumerator of
// SettingKind in the same scope.
inline constexpr SettingDef SETTING_PATH_SHOWN{
    .key = "Path",
    .default_value = "",
    .kind = SETTING_PATH,
    .description = "shown and edited on the configuration page only"};
// The minimum stays 0, where Port has 1, because 0 is a valid answer here and switches the TLS
// port off.
inline constexpr SettingDef SETTING_TLS_PORT{
    .key = "TLSPort",
    .default_value = "0",
    .kind = SETTING_NUMBER,
    .maximum = 65535,
    .number_base = 10,
    .description = "port whose connections start with TLS; 0: none"};
inline constexpr SettingDef SETTING_TLS_ONLY{.key = "TLSOnly",
                                             .default_value = "",
                                             .kind = SETTING_SWITCH,
                                             .description = "\"Y\": no plain conversations at all"};
// 255 matches the char[256] members of TlsSettings, as it does for the four path rows that follow;
// change the arrays and these rows together.
inline constexpr SettingDef SETTING_TLS_CERTIFICATE{
    .key = "TLSCertificate",
    .default_value = "",
    .kind = SETTING_PATH,
    .value_max = 255,
    .description = "PEM certificate chain of the TLS port"};
inline constexpr SettingDef SETTING_TLS_KEY{
    .key = "TLSKey",
    .default_value = "",
    .kind = SETTING_PATH,
    .value_max = 255,
    .description = "PEM private key of the TLS port, readable by its owner only"};
inline constexpr SettingDef SETTING_TLS_CLIENT_CA{
    .key = "TLSClientCA",
    .default_value = "",
    .kind = SETTING_PATH,
    .value_max = 255,
    .description = "when set, clients must present a certificate these authorities signed"};
// When this pair is unset, the pages are served with the TLSCertificate and TLSKey pair.
inline constexpr SettingDef SETTING_HTTPS_CERTIFICATE{
    .key = "HTTPSCertificate",
    .default_value = "",
    .kind = SETTING_PATH,
    .value_max = 255,
    .description = "the administration pages' own certificate chain"};
inline constexpr SettingDef SETTING_HTTPS_KEY{
    .key = "HTTPSKey",
    .default_value = "",
    .kind = SETTING_PATH,
    .value_max = 255,
    .description = "the administration pages' own private key"};
// RUN_AS_DEFAULT is taken from this row, so a new default also changes the account used when the
// value cannot be read. 99 characters fit RUN_AS_SIZE, which is 100.
inline constexpr SettingDef SETTING_RUN_AS{
    .key = "RunAs",
    .default_value = "nobody",
    .kind = SETTING_TEXT,
    .value_max = 99,
    .description = "the account session children become when logons are off"};
// LOGON_TIMEOUT_DEFAULT is computed from this text, which must therefore be plain decimal: "0x3C"
// would come out as 0, and 0 means no deadline.
inline constexpr SettingDef SETTING_LOGON_TIMEOUT{
    .key = "LogonTimeout",
    .default_value = "60",
    .kind = SETTING_NUMBER,
    .description = "seconds a conversation has to log on; 0: no deadline"};
// Converted at compile time like LogonTimeout. The minute of the description is
// LOGON_FAIL_WINDOW_SECONDS in settings.h.
inline constexpr SettingDef SETTING_LOGON_FAIL_LIMIT{
    .key = "LogonFailLimit",
    .default_value = "10",
    .kind = SETTING_NUMBER,
    .description = "failed logons per address and minute before its logons are refused"};

// The waits, in milliseconds.
inline constexpr uint32_t WAIT_MINIMUM_MS = 1;
// One hour: 60 * 60 * 1000 milliseconds.
inline constexpr uint32_t WAIT_MAXIMUM_MS = 3600000;
// Builds the row of a wait, so that all waits share one kind, one pair of bounds and base 10. It
// is constexpr to keep the rows compile-time constants, and it stores the pointers it is given, so
// the arguments must be string literals or live as long.
constexpr SettingDef wait_setting(const char *key, const char *default_ms,
                                  const char *description) {
  return {.key = key,
          .default_value = default_ms,
          .kind = SETTING_WAIT,
          .minimum = WAIT_MINIMUM_MS,
          .maximum = WAIT_MAXIMUM_MS,
          .number_base = 10,
          .description = description};
}
// A wait is found through three places that must agree: its row here, its entry in SETTING_TABLE,
// and its position in WAIT_DEFINITIONS, which follows the order of WaitSetting in settings.h.
inline constexpr SettingDef SETTING_IDLE_WAKEUP = wait_setting(
    "IdleWakeupMilliseconds", "5000", "the parent's wait for a connection before an idle wake-up");
inline constexpr SettingDef SETTING_ADMIN_IDLE = wait_setting(
    "AdminIdleMilliseconds", "30000", "a silent administration connection is dropped after this");
inline constexpr SettingDef SETTING_ADMIN_SLICE = wait_setting(
    "AdminWaitSliceMilliseconds", "5000", "the administration server's longest single wait");
// Spaces out the starts, so that a child which dies at once is not started again in a tight loop.
inline constexpr SettingDef SETTING_ADMIN_RESTART =
    wait_setting("AdminRestartMilliseconds", "5000",
                 "least time between two starts of an administration child that died");
inline constexpr SettingDef SETTING_ADMIN_START = wait_setting(
    "AdminStartMilliseconds", "5000", "the parent's wait after starting the administration child");
inline constexpr SettingDef SETTING_STOP_WAIT = wait_setting(
    "StopWaitMilliseconds", "10000", "the administration child's time to end before it is killed");
inline constexpr SettingDef SETTING_HANDSHAKE = wait_setting(
    "HandshakeMilliseconds", "10000", "the bound of one TLS handshake on the TLS port");
inline constexpr SettingDef SETTING_EXIT_PAUSE = wait_setting(
    "ExitPauseMilliseconds", "5000", "the parent's pause before it exits on a fatal fault");
inline constexpr SettingDef SETTING_HANGUP_GRACE = wait_setting(
    "HangupGraceMilliseconds", "3000", "how long a call whose client hung up may still run");

// Every key, in the order of the sample settings file.
inline constexpr const SettingDef *SETTING_TABLE[] = {
    &SETTING_PORT,
    &SETTING_HTTP_PORT,
    &SETTING_FLAGS,
    &SETTING_TIMEOUT,
    &SETTING_CALL_TIMEOUT,
    &SETTING_MAX_REQUEST_BEFORE_LOGON,
    &SETTING_MAX_REQUEST,
    &SETTING_MAX_STATEMENTS,
    &SETTING_LOGGING,
    &SETTING_RETRY_COUNT,
    &SETTING_RETRY_PAUSE,
    &SETTING_MAX_THREADS,
    &SETTING_MAX_PER_CLIENT,
    &SETTING_ALLOW_LIST,
    &SETTING_DENY_LIST,
    &SETTING_LOG_DIR,
    &SETTING_HTTP_ADMIN,
    &SETTING_DSN,
    &SETTING_SINGLE_STATEMENT,
    &SETTING_S1C00,
    &SETTING_BLOCK_READ_AHEAD,
    &SETTING_BLOCK_CURSOR,
    &SETTING_METRICS_PUBLIC,
    &SETTING_PATH_SHOWN,
    &SETTING_TLS_PORT,
    &SETTING_TLS_ONLY,
    &SETTING_TLS_CERTIFICATE,
    &SETTING_TLS_KEY,
    &SETTING_TLS_CLIENT_CA,
    &SETTING_HTTPS_CERTIFICATE,
    &SETTING_HTTPS_KEY,
    &SETTING_RUN_AS,
    &SETTING_LOGON_TIMEOUT,
    &SETTING_LOGON_FAIL_LIMIT,
    &SETTING_IDLE_WAKEUP,
    &SETTING_ADMIN_IDLE,
    &SETTING_ADMIN_SLICE,
    &SETTING_ADMIN_RESTART,
    &SETTING_ADMIN_START,
    &SETTING_STOP_WAIT,
    &SETTING_HANDSHAKE,
    &SETTING_EXIT_PAUSE,
    &SETTING_HANGUP_GRACE,
};

// The row of `key` (exact spelling), or nullptr.
constexpr const SettingDef *find_setting_def(std::string_view key) {
  // Compares whole keys and respects case, so neither "timeout" nor "Time" finds "Timeout". The
  // first match wins; a second row with the same key would never be returned.
  for (const SettingDef *row : SETTING_TABLE)
    if (key == row->key) return row;
  // An unknown key is an ordinary outcome; the caller must test for it before using the row.
  return nullptr;
}

// A decimal default as a number, for the code that needs it so (0 for text).
constexpr uint32_t setting_default_number(const SettingDef &row) {
  // An empty default skips the loop and gives 0, so the result cannot tell an empty text from "0".
  uint32_t value = 0;
  for (const char *p = row.default_value; *p; p++) {
    // One character that is not a digit discards what was gathered so far: "12s" gives 0, not 12,
    // and so do a sign or a blank.
    if (*p < '0' || *p > '9') return 0;
    // Each digit shifts the earlier ones up a place: "60" goes from 0 to 6 to 60. The arithmetic
    // is modulo 2^32, so a default must not exceed 4294967295.
    value = value * 10 + uint32_t(*p - '0');
  }
  return value;
}

#endif
