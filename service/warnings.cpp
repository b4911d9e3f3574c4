// service/warnings.cpp — the session's warning list and the four functions that read it.
//
// Service functions return only an ODBC result; what went wrong is recorded here, up to 101
// records per session, and read back by the client one message at a time. The newest record's
// SQLSTATE and native code are also kept by value, so they stay readable whatever happens to
// the list.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "service.h"
#include "service_functions.h"

namespace {

void copy_cut(char (&dst)[WARNING_TEXT], std::string_view text) {
  size_t n = std::min(text.size(), WARNING_TEXT - 1);
  memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// The connection to the database broke, or the server ended it (an administrator's shutdown
// or restart).
bool communication_failure(std::string_view sqlstate) {
  return sqlstate.starts_with("08") || sqlstate == "57P01";
}

}  // namespace

void record_warning(SessionRecord *session, std::string_view message, std::string_view sqlstate,
                    int32_t native) {
  if (!session) return;
  WarningRecord record{};
  copy_cut(record.message, message);
  copy_cut(record.sqlstate, sqlstate);
  record.native = native;
  session->recent = record;
  if (session->warning_count >= WARNING_SLOTS) return;
  auto *stored = new (std::nothrow) WarningRecord(record);
  if (!stored) return;
  session->warnings[session->warning_count++] = stored;
}

// A missing text is recorded as an empty one: a view is never made of a null pointer.
void record_warning(SessionRecord *session, const char *message, const char *sqlstate,
                    int32_t native) {
  record_warning(session, std::string_view(message ? message : ""),
                 std::string_view(sqlstate ? sqlstate : ""), native);
}

void record_warningf(SessionRecord *session, const char *sqlstate, int32_t native,
                     const char *format, ...) {
  char message[WARNING_TEXT];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  record_warning(session, message, sqlstate, native);
}

void extract_error(SessionRecord *session, SQLHANDLE handle, SQLSMALLINT handle_type) {
  if (!session || !handle) return;
  for (SQLSMALLINT number = 1;; number++) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[528] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handle_type, handle, number, state, &native, message,
                                 sizeof message, &length);
    // A message longer than the buffer comes back cut with SQL_SUCCESS_WITH_INFO: keep it.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    if (communication_failure(reinterpret_cast<char *>(state))) session->link_failed = true;
    record_warning(session, reinterpret_cast<char *>(message), reinterpret_cast<char *>(state),
                   native);
  }
}

void internal_error(SessionRecord *session, std::string_view text) {
  std::string message = "Internal TAV Error: ";
  message.append(text);
  record_warning(session, message, "HY000", 0);
}

void clear_warnings(SessionRecord *session) {
  tav_global_handle = session;
  for (int i = 0; i < session->warning_count; i++) {
    delete session->warnings[i];
    session->warnings[i] = nullptr;
  }
  session->warning_count = 0;
  session->warning_read = 0;
  session->recent = WarningRecord{};
}

void set_warnings_aside(SessionRecord *session, WarningsAside &kept) {
  memcpy(kept.warnings, session->warnings, sizeof kept.warnings);
  kept.count = session->warning_count;
  kept.read = session->warning_read;
  kept.recent = session->recent;
  memset(session->warnings, 0, sizeof session->warnings);
  session->warning_count = 0;
  session->warning_read = 0;
}

void put_warnings_back(SessionRecord *session, const WarningsAside &kept,
                       std::vector<WarningRecord> *recorded) {
  recorded->clear();
  bool room = true;
  try {
    recorded->reserve(static_cast<size_t>(session->warning_count));
  } catch (const std::bad_alloc &) {
    room = false;
  }
  for (int32_t i = 0; i < session->warning_count; i++) {
    if (room) recorded->push_back(*session->warnings[i]);
    delete session->warnings[i];
  }
  memcpy(session->warnings, kept.warnings, sizeof kept.warnings);
  session->warning_count = kept.count;
  session->warning_read = kept.read;
  session->recent = kept.recent;
}

int16_t jdbc_getWarnings(int32_t tavHandle, int32_t *warnings_length, char *warnings) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) {
    *warnings_length = 0;
    return SQL_INVALID_HANDLE;
  }
  if (session->warning_read >= session->warning_count) {
    *warnings_length = 0;
    clear_warnings(session);
    return 0;
  }
  const WarningRecord *record = session->warnings[session->warning_read++];
  put_out_text(warnings_length, warnings, record->message[0] ? record->message : "Empty Warning");
  return 0;
}

int16_t jdbc_clearWarnings(int32_t tavHandle) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  clear_warnings(session);
  return 0;
}

int16_t jdbc_getStatusCode(int32_t tavHandle, int32_t *value_length, char *value) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) {
    *value_length = 0;
    return SQL_INVALID_HANDLE;
  }
  put_out_text(value_length, value, session->recent.sqlstate);
  return 0;
}

int16_t jdbc_getVendorCode(int32_t tavHandle, int32_t *vendorCode) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) {
    *vendorCode = 0;
    return SQL_INVALID_HANDLE;
  }
  *vendorCode = session->recent.native;
  return 0;
}
