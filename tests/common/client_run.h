// tests/common/client_run.h — running zotav-sql as a real process against a test server, and
// the SQLite data source those tests give the server.
#ifndef ZOTAV_TESTS_COMMON_CLIENT_RUN_H
#define ZOTAV_TESTS_COMMON_CLIENT_RUN_H

#include <string>
#include <vector>

#include "test_server.h"

namespace zotest {

// The system account the client tests log on as, and its password (scripts/test-env.sh).
inline constexpr char CLIENT_ACCOUNT[] = "zotavtest";
inline constexpr char CLIENT_PASSWORD[] = "Zt-test-pass1";

std::string client_program();

struct ClientRun {
  int status = -1;
  std::string out, err;
};

// Runs the client with `args`, `input` on its standard input and ZOTAV_PASSWORD set to
// `password` (unset when null), in a session of its own so that it has no terminal. Its input
// and output files live in `dir`.
ClientRun run_client(const std::string &dir, const std::vector<std::string> &args,
                     const std::string &input, const char *password);

// Gives the server in `server`'s directory the system data source `dsn` on a fresh SQLite
// database that the test account owns (the child serves the client as that account), through
// ODBCSYSINI/ODBCINI in `options`. False when the account is missing.
bool add_sqlite_source(const TestServer &server, const std::string &dsn, ServerOptions *options);

}  // namespace zotest

#endif
