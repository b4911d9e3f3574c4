// tests/common/odbc_fixture.h — the ODBC data sources the tests connect to.
//
// The files are the driver manager's own: "odbcinst.ini" names the SQLite and PostgreSQL
// drivers (kept loaded, DontDLClose=1, so that the leak checker can name their frames),
// "odbc.ini" holds system data sources, "user.ini" user ones. A server whose child logs on
// as the test account needs system data sources (the PostgreSQL driver reads the attributes
// of a user data source only for root); tests that call the service in-process run as root,
// and there the driver reads only the attributes of user data sources, so theirs are user
// ones. In-process tests use the data sources of their process (process_data_sources):
// written once, before the driver manager first reads them, and never removed while the
// process runs, since the driver manager stops finding data sources once its first file has
// vanished. Server tests write the files into the server's directory and hand it their
// environment (odbc_env).
#ifndef ZOTAV_TESTS_COMMON_ODBC_FIXTURE_H
#define ZOTAV_TESTS_COMMON_ODBC_FIXTURE_H

#include <map>
#include <string>
#include <vector>

namespace zotest {

inline constexpr char SQLITE_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
inline constexpr char PG_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
inline constexpr char SQLITE_CONNECT[] = "DSN=zt_sqlite";
inline constexpr char PG_CONNECT[] = "DSN=zt_pg;UID=zotav;PWD=zotav-pg-pass";

// The "odbc.ini" section of a data source on a SQLite file; `extra` holds further
// "Key=Value\n" lines.
std::string sqlite_source(const std::string &name, const std::string &database,
                          const std::string &extra = "");
// The section of a data source on the PostgreSQL test database.
std::string pg_source(const std::string &name, const std::string &extra = "");

// Writes "odbcinst.ini", "odbc.ini" (the system sections, in order) and "user.ini" (the user
// ones) into `dir`, which must exist.
void write_odbc_files(const std::string &dir, const std::vector<std::string> &system_sources,
                      const std::vector<std::string> &user_sources = {});
// The environment that makes the driver manager read the files of `dir`.
std::map<std::string, std::string> odbc_env(const std::string &dir);

struct DataSources {
  std::string dir;       // holds the files
  std::string database;  // the SQLite file of "zt_sqlite"
  std::string empty;     // a user file that names no data source at all
};

// How the data sources of a process look; only the first call's options count.
struct DataSourceOptions {
  std::string sqlite_file = "test.db";  // the name of zt_sqlite's database in the folder
  std::string pg_extra;                 // further lines of zt_pg
};

// The data sources of this process, user ones "zt_sqlite" and "zt_pg", in "odbc-<pid>" below the
// directory the program started in; the first call writes them and points ODBCSYSINI and
// ODBCINI at them, the program's end removes them.
const DataSources &process_data_sources(const DataSourceOptions &options = {});

}  // namespace zotest

#endif
