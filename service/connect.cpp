// service/connect.cpp — turning a session into one with an open ODBC connection.
//
// Every path ends in SQLDriverConnect (or SQLBrowseConnect) on the session's current
// connection. Before any of them the conversation must have logged on (unless logons are
// switched off), and the connection string must pass the server's restriction: it is parsed
// into its attributes, so that no attribute can load a driver by path or redirect the one data
// source an administrator allowed. Requests and answers may travel in the scrambled form
// (a leading "XX", then (byte, filler) pairs), which faze undoes and applies.
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "logging.h"
#include "block_cursor.h"
#include "readahead.h"
#include "service.h"
#include "service_functions.h"
#include "settings.h"
#include "zo_mask.h"

namespace {

constexpr char LOGON_REQUIRED[] =
    "valid logonuser and logonpassword must be specified to gain access to this system";
constexpr char TRUNCATED[] = "String data, right truncated";
constexpr char BROWSE_FAILED[] = "Connect error";  // 13 characters, the browse path's failure
constexpr size_t SINGLE_STATEMENT_MAX = 19;

// ---- The connection string's attributes -----------------------------------------------------

struct Attribute {
  std::string key;  // as written, white space around it removed
  std::string value;
  bool braced;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Splits "key=value;key={va;lue};..." into attributes. False for any form that parsers are
// known to read differently: a key without "=", a brace inside a key or an unbraced value, a
// doubled closing brace, an unterminated brace, or anything but ";" after a closing brace.
bool parse_attributes(std::string_view text, std::vector<Attribute> *out) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ';') {
      i++;
      continue;
    }
    size_t equals = text.find('=', i);
    size_t semicolon = text.find(';', i);
    if (equals == std::string_view::npos ||
        (semicolon != std::string_view::npos && semicolon < equals))
      return false;
    std::string_view key = trim(text.substr(i, equals - i));
    if (key.empty() || key.find_first_of("{}") != std::string_view::npos) return false;
    size_t start = equals + 1;
    Attribute attribute{std::string(key), std::string(), false};
    if (start < text.size() && text[start] == '{') {
      size_t close = text.find('}', start + 1);
      if (close == std::string_view::npos) return false;
      if (close + 1 < text.size() && text[close + 1] != ';') return false;  // "}}" or "}x"
      attribute.value = std::string(text.substr(start + 1, close - start - 1));
      attribute.braced = true;
      i = close + 1;
    } else {
      size_t end = text.find(';', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view value = text.substr(start, end - start);
      if (value.find_first_of("{}") != std::string_view::npos) return false;
      attribute.value = std::string(value);
      i = end;
    }
    out->push_back(std::move(attribute));
  }
  return true;
}

// Attributes whose value the driver manager opens as a file or loads as a library.
bool names_a_path(const Attribute &attribute) {
  return (same_key(attribute.key, "DRIVER") || same_key(attribute.key, "FILEDSN") ||
          same_key(attribute.key, "SAVEFILE")) &&
         attribute.value.find('/') != std::string::npos;
}

// The restriction's own reading, which trusts no parser: the text must begin with "DSN=" and
// the allowed name, and what follows may only be UID and PWD, once each, as plain "key=value"
// pieces between semicolons. A value holding "=", a brace or a control character is refused
// outright, since drivers that do not honour braces would read attributes out of it; so is
// anything before "DSN=", which the driver manager would not take for the data source.
ConnectRefusal restricted_refusal(std::string_view text, std::string_view allowed_dsn) {
  for (char c : text)
    if (c == '{' || c == '}' || static_cast<unsigned char>(c) < 0x20)
      return ConnectRefusal::restricted;
  bool first = true, uid = false, pwd = false;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find(';', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(i, end - i);
    i = end + 1;
    if (piece.empty() && !first) continue;
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return ConnectRefusal::restricted;
    std::string_view key = piece.substr(0, equals), value = piece.substr(equals + 1);
    if (value.find('=') != std::string_view::npos) return ConnectRefusal::restricted;
    if (first) {
      if (!same_key(key, "DSN") || value != allowed_dsn) return ConnectRefusal::restricted;
      first = false;
      continue;
    }
    bool *seen = same_key(key, "UID") ? &uid : same_key(key, "PWD") ? &pwd : nullptr;
    if (!seen || *seen) return ConnectRefusal::restricted;
    *seen = true;
  }
  return ConnectRefusal::none;
}

// ---- Settings ---------------------------------------------------------------------------------

// The connect settings as last read. After a logon the child runs as the account, which may
// not be allowed to read the server's settings file; the values read before the privileges
// went then stay in force, so that an unreadable file never lifts the restriction.
struct ConnectSettings {
  bool known = false;
  std::string dsn;
  bool unmatchable = false;
  bool single = false;
};
ConnectSettings remembered;

// True unless this process can read the settings file or is told that there is none: a file
// it may not read, a directory it may not search, or any other failure keeps the values read
// before the logon, since reading them as defaults would lift the restriction.
bool settings_withheld() {
  int fd = open(SETTINGS_FILE, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno != ENOENT;
}

// The data source that all connects are restricted to; empty for none. A value too long to be
// read whole cannot be matched, so it refuses every connect rather than lifting the restriction.
std::string restricted_dsn(bool *unmatchable) {
  if (settings_withheld()) {
    *unmatchable = !remembered.known || remembered.unmatchable;
    return remembered.known && !remembered.unmatchable ? remembered.dsn : "?";
  }
  char value[4096] = {};
  *unmatchable = get_string_from_registry(value, sizeof value, SETTING_DSN.key) != 0;
  remembered.known = true;
  remembered.unmatchable = *unmatchable;
  remembered.dsn = *unmatchable ? std::string() : std::string(value);
  if (*unmatchable) return "?";
  return value;
}

}  // namespace

bool single_statement_setting() {
  if (settings_withheld()) return remembered.single;
  char value[SINGLE_STATEMENT_MAX + 1] = {};
  bool single = get_string_from_registry(value, sizeof value, SETTING_SINGLE_STATEMENT.key) == 0 &&
                (strcmp(value, "Y") == 0 || strcmp(value, "y") == 0);
  remembered.single = single;
  return single;
}

void remember_connect_settings() {
  bool unmatchable = false;
  restricted_dsn(&unmatchable);
  single_statement_setting();
  readahead_enabled();
  block_cursor_enabled();
}

namespace {

// ---- Common steps -------------------------------------------------------------------------

struct Request {
  std::string working;  // the request as received, or its descrambled form
  bool scrambled;
};

bool is_scrambled(const std::string &text) {
  return text.size() >= 2 && text[0] == 'X' && text[1] == 'X';
}

Request working_copy(const InText &received) {
  if (is_scrambled(received.text))
    return Request{faze(std::string_view(received.text).substr(2), FAZE_DESCRAMBLE), true};
  return Request{received.text, false};
}

// Refuses a request that could not be kept in the session's 1024-byte connection string.
bool request_fits(SessionRecord *session, const InText &received) {
  if (received.text.size() < CONNECTION_STRING_MAX) return true;
  record_warning(session, "Connection string too long", "HY090", 0);
  return false;
}

bool logged_on(SessionRecord *session) {
  if (logon_satisfied()) return true;
  record_warning(session, LOGON_REQUIRED, "28000", 14);
  return false;
}

ConnectionRecord *allocated_connection(SessionRecord *session) {
  if (session->current) return session->current;
  record_warning(session, "Connection not open", "08003", 0);
  return nullptr;
}

// Appends a request to the session's connection string; one that would not fit is skipped
// (a successful connect replaces the string with the completed one anyway).
void append_request(SessionRecord *session, const std::string &request) {
  size_t used = strnlen(session->connection_string, CONNECTION_STRING_MAX - 1);
  bool separate = used > 0 && session->connection_string[used - 1] != ';';
  size_t needed = used + (separate ? 1 : 0) + request.size();
  if (needed >= CONNECTION_STRING_MAX) return;
  if (separate) session->connection_string[used++] = ';';
  memcpy(session->connection_string + used, request.data(), request.size());
  session->connection_string[used + request.size()] = '\0';
}

// Writes an answer into the client's out block, scrambled when the request was. A scrambled
// answer is only ever cut between whole (byte, filler) pairs. Records "01004" when cut.
bool write_answer(SessionRecord *session, int32_t *out_length, char *out, std::string_view text,
                  bool scrambled) {
  std::string wire = scrambled ? faze(text, FAZE_SCRAMBLE) : std::string(text);
  size_t full = wire.size();
  int32_t capacity = *out_length;
  if (scrambled && capacity > 0 && wire.size() > static_cast<size_t>(capacity - 1))
    wire.resize(static_cast<size_t>(capacity - 1) & ~size_t{1});
  bool cut = put_out_text(out_length, out, wire) || wire.size() < full;
  if (cut) record_warning(session, TRUNCATED, "01004", 0);
  return cut;
}

void empty_answer(int32_t *out_length, char *out) { put_out_text(out_length, out, ""); }

// A success becomes success with information when the answer had to be cut.
SQLRETURN with_cut(SQLRETURN rc, bool cut) {
  return cut && rc == SQL_SUCCESS ? SQL_SUCCESS_WITH_INFO : rc;
}

// The log masks the passwords of every line it writes.
void log_request(const char *function, int32_t handle, const std::string &text) {
  if (!(logging & LOG_ENTRY)) return;
  log_msg("%s(%ld,%s)\n", function, static_cast<long>(handle), text.c_str());
}

// Whether the restriction lets `request` through; records why not.
bool admitted(SessionRecord *session, const std::string &request) {
  bool unmatchable = false;
  std::string allowed = restricted_dsn(&unmatchable);
  ConnectRefusal refusal = connection_string_refusal(request, allowed);
  if (unmatchable) refusal = ConnectRefusal::restricted;
  if (refusal == ConnectRefusal::none) return true;
  if (!allowed.empty())
    record_warningf(session, "HY001", 0, "Access is restricted to DSN=%s", allowed.c_str());
  else if (refusal == ConnectRefusal::driver_path)
    record_warning(session, "Access to a driver or data source file by its path is refused",
                   "HY001", 0);
  else record_warning(session, "Connection string is malformed", "HY001", 0);
  return false;
}

// SQLDriverConnect of an admitted request on `connection`; the completed string lands in
// `completed`.
SQLRETURN driver_connect(SessionRecord *session, ConnectionRecord *connection,
                         const std::string &request, char (&completed)[CONNECTION_STRING_MAX]) {
  SQLSMALLINT completed_length = 0;
  SQLRETURN rc = SQLDriverConnect(connection->dbc, nullptr,
                                  reinterpret_cast<SQLCHAR *>(const_cast<char *>(request.c_str())),
                                  SQL_NTS, reinterpret_cast<SQLCHAR *>(completed),
                                  CONNECTION_STRING_MAX, &completed_length, SQL_DRIVER_NOPROMPT);
  completed[CONNECTION_STRING_MAX - 1] = '\0';
  if (rc != SQL_SUCCESS) extract_error(session, connection->dbc, SQL_HANDLE_DBC);
  if (SQL_SUCCEEDED(rc)) {
    connection->connected = true;
    session->link_failed = false;
  }
  return rc;
}

void keep_text(char (&field)[CONNECTION_STRING_MAX], std::string_view text) {
  size_t n = std::min(text.size(), CONNECTION_STRING_MAX - 1);
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The restriction check and SQLDriverConnect on the current connection. Only a connect that
// was admitted and succeeded changes the session's strings: the completed one, and the request
// itself, which is what extra connections under the restriction are opened with.
SQLRETURN connect_current(SessionRecord *session, const std::string &request) {
  if (!admitted(session, request)) return SQL_ERROR;
  char completed[CONNECTION_STRING_MAX] = {};
  SQLRETURN rc = driver_connect(session, session->current, request, completed);
  if (!SQL_SUCCEEDED(rc)) return rc;
  keep_text(session->connection_string, completed);
  keep_text(session->admitted_request, request);
  return rc;
}

// The answer to a connect: the completed string with every password that the client did not
// send itself masked (a data source's stored password stays in the server).
std::string completed_answer(const SessionRecord *session, const std::string &request) {
  std::vector<std::string> shown = zo::secret_values(request);
  shown.emplace_back();  // an empty password hides nothing
  return zo::mask_secrets(session->connection_string, shown);
}

SQLRETURN post_connect(SessionRecord *session) {
  ConnectionRecord *connection = require_connection(session);
  if (!connection) return SQL_ERROR;
  SQLUSMALLINT value = 0;
  SQLRETURN rc =
      SQLGetInfo(connection->dbc, SQL_MAX_CONCURRENT_ACTIVITIES, &value, sizeof value, nullptr);
  if (!SQL_SUCCEEDED(rc)) {
    extract_error(session, connection->dbc, SQL_HANDLE_DBC);
    return rc;
  }
  session->statement_limit = value;
  if (single_statement_setting()) session->statement_limit = 0;
  value = 0;
  rc = SQLGetInfo(connection->dbc, SQL_MAX_DRIVER_CONNECTIONS, &value, sizeof value, nullptr);
  if (!SQL_SUCCEEDED(rc)) extract_error(session, connection->dbc, SQL_HANDLE_DBC);
  else session->connection_limit = value;
  return rc;
}

// The data-source listing "DSN={a,b,...}" of at most `room` bytes: names that would not fit
// are left out (and *cut set), so that the list always closes.
SQLRETURN list_sources(SessionRecord *session, size_t room, std::string *text, bool *cut) {
  *cut = false;
  bool unmatchable = false;
  std::string allowed = restricted_dsn(&unmatchable);
  if (!allowed.empty()) {
    *text = unmatchable ? std::string("DSN={}") : "DSN={" + allowed + "}";
    return SQL_SUCCESS;
  }
  *text = "DSN={";
  bool first = true;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLCHAR name[1024] = {};
    SQLCHAR description[1024] = {};
    SQLSMALLINT name_length = 0, description_length = 0;
    SQLRETURN rc = SQLDataSources(session->env, direction, name, sizeof name, &name_length,
                                  description, sizeof description, &description_length);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      if (session->env) extract_error(session, session->env, SQL_HANDLE_ENV);
      if (first) {
        text->clear();
        return SQL_ERROR;
      }
      break;
    }
    direction = SQL_FETCH_NEXT;
    std::string_view entry(reinterpret_cast<char *>(name));
    if (text->size() + (first ? 0 : 1) + entry.size() + 1 > room) {
      *cut = true;
      continue;
    }
    if (!first) text->push_back(',');
    text->append(entry);
    first = false;
  }
  text->push_back('}');
  return SQL_SUCCESS;
}

// The room a listing may take in an out block of `capacity` bytes.
size_t listing_room(int32_t capacity, bool scrambled) {
  if (capacity <= 1) return 0;
  size_t room = static_cast<size_t>(capacity) - 1;
  return scrambled ? room / 2 : room;
}

// The checks every connect path makes first: the logon, the request's size, and a current
// connection record (a fresh or reused one when `prepare`). False after recording why.
bool ready_to_connect(SessionRecord *session, const InText &received, bool prepare) {
  if (!logged_on(session) || !request_fits(session, received)) return false;
  return prepare ? tav_preConnect(session) == 0 : allocated_connection(session) != nullptr;
}

// Answers with the data-source listing, scrambled when asked.
SQLRETURN answer_listing(SessionRecord *session, int32_t *out_length, char *out, bool scrambled) {
  std::string listing;
  bool left_out = false;
  SQLRETURN rc = list_sources(session, listing_room(*out_length, scrambled), &listing, &left_out);
  if (rc == SQL_ERROR) {
    empty_answer(out_length, out);
    return rc;
  }
  bool cut = write_answer(session, out_length, out, listing, scrambled);
  if (left_out && !cut) record_warning(session, TRUNCATED, "01004", 0);
  return with_cut(rc, cut || left_out);
}

// The opening of a call that connects and answers with a connection string: the session, the
// received string, logged, and the checks of ready_to_connect. Null when the call ends here,
// with its result in *refused and the answer emptied.
SessionRecord *open_connect_call(const char *function, int32_t tavHandle, int32_t in_length,
                                 const char *in, bool prepare, int32_t *out_length, char *out,
                                 InText *received, int16_t *refused) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) {
    *out_length = 0;
    *refused = SQL_INVALID_HANDLE;
    return nullptr;
  }
  *received = in_text(in_length, in);
  log_request(function, tavHandle, received->text);
  if (!ready_to_connect(session, *received, prepare)) {
    empty_answer(out_length, out);
    *refused = SQL_ERROR;
    return nullptr;
  }
  return session;
}

// Connects the current record; a failed attempt leaves the answer empty.
SQLRETURN connect_answering(SessionRecord *session, const std::string &request, int32_t *out_length,
                            char *out) {
  SQLRETURN rc = connect_current(session, request);
  if (!SQL_SUCCEEDED(rc)) empty_answer(out_length, out);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pieces shared with the logon and the tests

std::string faze(std::string_view text, int direction) {
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(direction == FAZE_SCRAMBLE ? text.size() * 2 : text.size() / 2 + 1);
  size_t mask_index = 0;
  for (size_t i = 0; i < text.size();) {
    uint8_t mask = FAZE_MASKS[mask_index];
    uint8_t byte = static_cast<uint8_t>(text[i]) ^ mask;
    // A character equal to the mask travels as the mask itself, so no byte is ever 0.
    out.push_back(static_cast<char>(byte ? byte : mask));
    if (direction == FAZE_SCRAMBLE) {
      out.push_back(static_cast<char>(1 + rand() % 120));
      i += 1;
    } else {
      i += 2;  // past the filler; a text of odd length ends after its last byte
    }
    mask_index = (mask_index + 1) % std::size(FAZE_MASKS);
  }
  return out;
}

ConnectRefusal connection_string_refusal(std::string_view text, std::string_view allowed_dsn) {
  if (!allowed_dsn.empty()) return restricted_refusal(text, allowed_dsn);
  std::vector<Attribute> attributes;
  if (!parse_attributes(text, &attributes)) return ConnectRefusal::malformed;
  for (const Attribute &attribute : attributes)
    if (names_a_path(attribute)) return ConnectRefusal::driver_path;
  return ConnectRefusal::none;
}

SQLRETURN tav_connect_again(SessionRecord *session) {
  bool unmatchable = false;
  bool restricted = !restricted_dsn(&unmatchable).empty();
  const char *source = restricted ? session->admitted_request : session->connection_string;
  std::string request(source, strnlen(source, CONNECTION_STRING_MAX));
  if (!admitted(session, request)) return SQL_ERROR;
  char completed[CONNECTION_STRING_MAX] = {};
  return driver_connect(session, session->current, request, completed);
}

int16_t tav_preConnect(SessionRecord *session) {
  tav_global_handle = session;
  // A record left unconnected by a failed attempt is used again rather than piling up.
  if (session->current && !session->current->connected) return 0;
  return tav_allocate_connection(session) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Service functions

int16_t jdbc_getConnection(int32_t tavHandle, int32_t connectionString_length,
                           const char *connectionString, int32_t *outConnectionString_length,
                           char *outConnectionString) {
  InText received{};
  int16_t refused = SQL_SUCCESS;
  SessionRecord *session =
      open_connect_call("jdbc_getConnection", tavHandle, connectionString_length, connectionString,
                        true, outConnectionString_length, outConnectionString, &received, &refused);
  if (!session) return refused;
  Request request = working_copy(received);
  if (request.working == "DSN=" || received.text.empty())
    return answer_listing(session, outConnectionString_length, outConnectionString,
                          request.scrambled);
  SQLRETURN rc =
      connect_answering(session, request.working, outConnectionString_length, outConnectionString);
  if (!SQL_SUCCEEDED(rc)) return rc;
  bool cut = write_answer(session, outConnectionString_length, outConnectionString,
                          completed_answer(session, request.working), request.scrambled);
  return with_cut(post_connect(session), cut);
}

int16_t tav_directConnect(int32_t tavHandle, int32_t connectionString_length,
                          const char *connectionString, int32_t *outConnectionString_length,
                          char *outConnectionString) {
  InText received{};
  int16_t refused = SQL_SUCCESS;
  SessionRecord *session = open_connect_call(
      "tav_directConnect", tavHandle, connectionString_length, connectionString, false,
      outConnectionString_length, outConnectionString, &received, &refused);
  if (!session) return refused;
  SQLRETURN rc =
      connect_answering(session, received.text, outConnectionString_length, outConnectionString);
  if (!SQL_SUCCEEDED(rc)) return rc;
  bool cut = write_answer(session, outConnectionString_length, outConnectionString,
                          completed_answer(session, received.text), false);
  return with_cut(rc, cut);
}

int16_t tav_preConnection(int32_t tavHandle) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  record_warning(session, "Obsolate call to tav_preConnection", "", 0);
  return -1;
}

int16_t tav_browseConnect(int32_t tavHandle, int32_t inCS_length, const char *inCS,
                          int32_t *outCS_length, char *outCS) {
  InText received{};
  int16_t refused = SQL_SUCCESS;
  SessionRecord *session = open_connect_call("tav_browseConnect", tavHandle, inCS_length, inCS,
                                             false, outCS_length, outCS, &received, &refused);
  if (!session) return refused;
  Request request = working_copy(received);

  if (request.working.compare("DSN=") > 0 && request.working.size() > 5) {
    SQLRETURN rc = connect_answering(session, request.working, outCS_length, outCS);
    if (!SQL_SUCCEEDED(rc)) return rc;
    int32_t capacity = *outCS_length;
    bool cut = write_answer(session, outCS_length, outCS,
                            completed_answer(session, request.working), request.scrambled);
    SQLRETURN limits = post_connect(session);
    if (!SQL_SUCCEEDED(limits)) {
      *outCS_length = capacity;
      write_answer(session, outCS_length, outCS, BROWSE_FAILED, false);
      return limits;
    }
    return with_cut(limits, cut);
  }

  bool unmatchable = false;
  std::string allowed = restricted_dsn(&unmatchable);
  if (!allowed.empty()) {
    std::string answer = unmatchable ? std::string("DSN={}") : "DSN={" + allowed + "}";
    return with_cut(SQL_SUCCESS,
                    write_answer(session, outCS_length, outCS, answer, request.scrambled));
  }
  ConnectRefusal refusal = connection_string_refusal(request.working, "");
  if (refusal != ConnectRefusal::none) {
    record_warning(session,
                   refusal == ConnectRefusal::driver_path
                       ? "Access to a driver or data source file by its path is refused"
                       : "Connection string is malformed",
                   "HY001", 0);
    empty_answer(outCS_length, outCS);
    return SQL_ERROR;
  }

  ConnectionRecord *connection = session->current;
  SQLCHAR answer[4096] = {};
  SQLSMALLINT answer_length = 0;
  SQLRETURN rc =
      SQLBrowseConnect(connection->dbc, reinterpret_cast<SQLCHAR *>(request.working.data()),
                       SQL_NTS, answer, sizeof answer, &answer_length);
  if (rc != SQL_SUCCESS) extract_error(session, connection->dbc, SQL_HANDLE_DBC);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NEED_DATA) {
    empty_answer(outCS_length, outCS);
    return rc;
  }
  std::string_view text(reinterpret_cast<char *>(answer),
                        strnlen(reinterpret_cast<char *>(answer), sizeof answer));
  // A step's prompts ("PWD:Password=?") stay readable; any password the driver filled in
  // itself does not.
  std::vector<std::string> shown = zo::secret_values(request.working);
  shown.push_back("?");
  shown.emplace_back();
  bool cut = write_answer(session, outCS_length, outCS, zo::mask_secrets(text, shown),
                          request.scrambled) ||
             answer_length >= static_cast<SQLSMALLINT>(sizeof answer);
  if (rc == SQL_NEED_DATA) {
    // Not connected yet: the next step sends what this one asked for.
    append_request(session, request.working);
    return rc;
  }
  connection->connected = true;
  session->link_failed = false;
  // The completed string is what extra connections are opened with; a browsed connect has no
  // single request that the restriction could check again.
  if (text.size() < CONNECTION_STRING_MAX) keep_text(session->connection_string, text);
  keep_text(session->admitted_request, "");
  return with_cut(post_connect(session), cut);
}

int16_t jdbc_dialogConnect(int32_t tavHandle, int32_t inCs_length, const char *inCs) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  InText received = in_text(inCs_length, inCs);
  log_request("jdbc_dialogConnect", tavHandle, received.text);
  if (!ready_to_connect(session, received, false)) return SQL_ERROR;
  // The session's string changes only once the text has passed the checks and connected.
  SQLRETURN rc = connect_current(session, received.text);
  if (!SQL_SUCCEEDED(rc)) return rc;
  return post_connect(session);
}

int16_t tav_postConnect(int32_t tavHandle) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  return post_connect(session);
}

int16_t jdbc_x_dsns(int32_t tavHandle, int32_t *StringValue_length, char *StringValue) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) {
    *StringValue_length = 0;
    return SQL_INVALID_HANDLE;
  }
  if (!logged_on(session)) {
    empty_answer(StringValue_length, StringValue);
    return SQL_ERROR;
  }
  return answer_listing(session, StringValue_length, StringValue, false);
}
