// tests/service/results_fixture.h — real ODBC results for the tests of result description and
// row transfer.
//
// Connects to the data sources of the process (a SQLite file of the test program's scratch
// directory and the PostgreSQL test database, never the system's files). A Backend is one connection; a
// Result is a session and a statement record registered in the handle table on a statement
// of that connection that has executed a query, as the statement functions leave them.
#ifndef ZOTAV_TESTS_SERVICE_RESULTS_FIXTURE_H
#define ZOTAV_TESTS_SERVICE_RESULTS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "odbc_fixture.h"
#include "service.h"
#include "service_functions.h"

namespace rtest {

struct BackendInfo {
  const char *name;
  const char *connect;
  bool postgres;
  bool wide = false;
};

inline const BackendInfo BACKENDS[] = {
    {"sqlite", zotest::SQLITE_CONNECT, false},
    {"postgres", zotest::PG_CONNECT, true},
};
inline const BackendInfo WIDE_POSTGRES = {"postgres_wide", zotest::PG_CONNECT, true, true};

// One connection to a data source.
struct Backend {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  BackendInfo info{};

  explicit Backend(const BackendInfo &b) : info(b) {
    zotest::process_data_sources({"results.db", ""});
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc;
    if (b.wide) {
      // Connected through the wide entry, a Unicode driver describes its texts as wide.
      std::vector<SQLWCHAR> text(b.connect, b.connect + strlen(b.connect) + 1);
      rc = SQLDriverConnectW(dbc, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
    } else {
      rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)b.connect, SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT);
    }
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "cannot connect to " << b.name;
    connected = SQL_SUCCEEDED(rc);
  }
  ~Backend() {
    if (connected) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  Backend(const Backend &) = delete;
  Backend &operator=(const Backend &) = delete;

  void exec(const std::string &sql) {
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  // A fresh table for this test: a temporary one on PostgreSQL, a dropped and remade one on
  // the SQLite file.
  void table(const std::string &name, const std::string &columns) {
    if (info.postgres) {
      exec("DROP TABLE IF EXISTS " + name);
      exec("CREATE TEMPORARY TABLE " + name + " (" + columns + ")");
    } else {
      exec("DROP TABLE IF EXISTS " + name);
      exec("CREATE TABLE " + name + " (" + columns + ")");
    }
  }
  bool connected = false;
};

// A session and a statement with a result, registered in the handle table.
struct Result {
  SessionRecord *session = nullptr;
  StatementRecord *statement = nullptr;
  int32_t hTav = 0;
  int32_t hStmt = 0;

  Result(Backend &db, const std::string &sql, int16_t unicode = 0) {
    session = new SessionRecord{};
    session->env = db.env;
    session->unicode = unicode;
    hTav = session->handle = handle_issue(HandleKind::session, session, session);
    statement = new StatementRecord{};
    statement->session = session;
    SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &statement->stmt);
    hStmt = statement->handle = handle_issue(HandleKind::statement, statement, session);
    SQLRETURN rc = SQLExecDirect(statement->stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql;
  }
  ~Result() {
    tav_reset_bc(statement);
    SQLFreeHandle(SQL_HANDLE_STMT, statement->stmt);
    handle_release(hStmt);
    delete statement;
    clear_warnings(session);
    handle_release(hTav);
    delete session;
    tav_global_handle = nullptr;
  }
  Result(const Result &) = delete;
  Result &operator=(const Result &) = delete;

  // SQLSTATEs of the warnings recorded so far, oldest first.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (int i = 0; i < session->warning_count; i++) out.push_back(session->warnings[i]->sqlstate);
    return out;
  }
  bool has_state(const std::string &state) const {
    for (const auto &s : states())
      if (s == state) return true;
    return false;
  }
};

// An out block of exactly the capacity the client announces, on the heap so that the address
// sanitizer sees any write past it.
struct OutBlock {
  std::unique_ptr<char[]> bytes;
  int32_t length;
  explicit OutBlock(int32_t capacity)
      : bytes(capacity > 0 ? new char[static_cast<size_t>(capacity)]() : nullptr),
        length(capacity) {}
  char *data() { return bytes.get(); }
  std::string text() const { return std::string(bytes.get(), static_cast<size_t>(length)); }
  uint32_t word(int32_t at) const {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.get()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  uint16_t half(int32_t at) const {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.get()) + at;
    return uint16_t(p[0] | p[1] << 8);
  }
};

class BothBackends : public ::testing::TestWithParam<BackendInfo> {
 protected:
  void SetUp() override { db = std::make_unique<Backend>(GetParam()); }
  std::unique_ptr<Backend> db;
};

inline std::string backend_name(const ::testing::TestParamInfo<BackendInfo> &info) {
  return info.param.name;
}

}  // namespace rtest

#endif
