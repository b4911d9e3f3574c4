// tests/common/service_fixture.h — what the in-process tests of the service functions share:
// the settings file in each case's own folder (case_dir.h), and the calls that read a
// session's state back (status code, vendor code, messages) or run SQL through a statement.
//
// Header only, since it calls the service functions, which only the programs that test the
// service link.
#ifndef ZOTAV_TESTS_COMMON_SERVICE_FIXTURE_H
#define ZOTAV_TESTS_COMMON_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "case_dir.h"
#include "odbc_fixture.h"
#include "service.h"
#include "service_functions.h"
#include "test_server.h"

namespace zotest {

// The two databases the in-process service tests run on, as a test parameter.
struct Backend {
  const char *name;
  const char *connect;
  bool pg;
};
inline const Backend BACKENDS[] = {{"SQLite", SQLITE_CONNECT, false},
                                   {"PostgreSQL", PG_CONNECT, true}};
inline std::string backend_name(const testing::TestParamInfo<Backend> &info) {
  return info.param.name;
}

// "zotavserver.ini" in the working directory: logons off (Flags=7) and the lines of `extra`.
inline void write_service_settings(const std::string &extra = "") {
  write_file("zotavserver.ini", "{Settings}\nFlags=7\n" + extra);
}

inline std::string status_code(int32_t session) {
  char value[64];
  int32_t length = sizeof value;
  EXPECT_EQ(jdbc_getStatusCode(session, &length, value), 0);
  return std::string(value, static_cast<size_t>(std::max(length, 0)));
}

inline int32_t vendor_code(int32_t session) {
  int32_t code = -99;
  EXPECT_EQ(jdbc_getVendorCode(session, &code), 0);
  return code;
}

// Every message of the session's list, in order; reading to the end clears the list.
inline std::vector<std::string> read_warnings(int32_t session) {
  std::vector<std::string> messages;
  for (int i = 0; i <= WARNING_SLOTS; i++) {
    char text[512];
    int32_t length = sizeof text;
    EXPECT_EQ(jdbc_getWarnings(session, &length, text), 0);
    if (length == 0) break;
    messages.emplace_back(text, static_cast<size_t>(std::max(length, 0)));
  }
  return messages;
}

inline bool has_warning(int32_t session, const std::string &part) {
  for (const std::string &message : read_warnings(session))
    if (message.find(part) != std::string::npos) return true;
  return false;
}

// A new session connected with `connect`; a connect that fails fails the test.
inline int32_t connected_session(const std::string &connect, int16_t unicode = 0) {
  int32_t handle = 0;
  EXPECT_EQ(JdbcAllocHandle(nullptr, unicode, &handle), 0);
  char out[1024];
  int32_t length = sizeof out;
  int16_t rc = jdbc_getConnection(handle, static_cast<int32_t>(connect.size()), connect.c_str(),
                                  &length, out);
  EXPECT_TRUE(rc == 0 || rc == 1) << connect << ": "
                                  << testing::PrintToString(read_warnings(handle));
  return handle;
}

// A new statement of the session; a failure fails the test.
inline int32_t create_statement(int32_t session) {
  int32_t statement = 0;
  EXPECT_EQ(jdbc_createStatementX(session, &statement), 0)
      << testing::PrintToString(read_warnings(session));
  return statement;
}

// A table (or function) name of this process, so that test programs may share the
// PostgreSQL database.
inline std::string process_name(const char *base) {
  return std::string(base) + "_" + std::to_string(getpid());
}

inline int16_t execute(int32_t statement, const std::string &sql) {
  return jdbc_executeQueryX(statement, static_cast<int32_t>(sql.size()), sql.c_str());
}

inline int16_t update(int32_t statement, const std::string &sql, int32_t *count) {
  return jdbc_executeUpdateX(statement, static_cast<int32_t>(sql.size()), sql.c_str(), count);
}

inline int16_t run(int32_t statement, const std::string &sql) {
  int32_t count = 0;
  return update(statement, sql, &count);
}

}  // namespace zotest

#endif
