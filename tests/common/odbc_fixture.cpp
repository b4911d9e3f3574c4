// tests/common/odbc_fixture.cpp — writes the ODBC data-source files of the tests, and tells
// the sanitizers about the drivers below them.
#include "odbc_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "test_server.h"

// The drivers keep a few allocations for the life of the process (inside the drivers, below
// our calls). These definitions stand in every program that uses the data sources, so that a
// sanitizer build run by hand, without the suppression file, is quiet about them too; frames
// inside the drivers have no frame pointers, so the leak reports unwind the slow way.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libsqlite3odbc.so\nleak:psqlodbcw.so\nleak:psqlodbca.so\n";
}
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace zotest {

std::string sqlite_source(const std::string &name, const std::string &database,
                          const std::string &extra) {
  return "[" + name + "]\nDriver=SQLite3\nDatabase=" + database + "\n" + extra;
}

std::string pg_source(const std::string &name, const std::string &extra) {
  return "[" + name +
         "]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=5432\nDatabase=zotav_test\n" + extra;
}

void write_odbc_files(const std::string &dir, const std::vector<std::string> &system_sources,
                      const std::vector<std::string> &user_sources) {
  auto joined = [](const std::vector<std::string> &sections) {
    std::string text;
    for (const std::string &section : sections) text += section;
    return text;
  };
  write_file(dir + "/odbcinst.ini", std::string("[SQLite3]\nDriver=") + SQLITE_DRIVER +
                                        "\nDontDLClose=1\n[PostgreSQL]\nDriver=" + PG_DRIVER +
                                        "\nDontDLClose=1\n");
  write_file(dir + "/odbc.ini", joined(system_sources));
  write_file(dir + "/user.ini", joined(user_sources));
}

std::map<std::string, std::string> odbc_env(const std::string &dir) {
  return {{"ODBCSYSINI", dir}, {"ODBCINI", dir + "/user.ini"}};
}

namespace {

// The program's own scratch directory: the working directory it starts in, before any test
// case moves into a folder of its own (and removes that folder at its end).
const std::filesystem::path START_DIR = std::filesystem::current_path();

// Removes the files when the program ends, in the process that wrote them only (a forked
// child's end must not take them from its parent).
struct Cleanup {
  std::string dir;
  pid_t owner = getpid();
  ~Cleanup() {
    std::error_code ignored;
    if (getpid() == owner) std::filesystem::remove_all(dir, ignored);
  }
};

DataSources make_data_sources(const DataSourceOptions &options) {
  DataSources sources;
  sources.dir = (START_DIR / ("odbc-" + std::to_string(getpid()))).string();
  sources.database = sources.dir + "/" + options.sqlite_file;
  sources.empty = sources.dir + "/empty.ini";
  std::filesystem::create_directories(sources.dir);
  write_odbc_files(
      sources.dir, {},
      {sqlite_source("zt_sqlite", sources.database), pg_source("zt_pg", options.pg_extra)});
  write_file(sources.empty, "");
  for (const auto &[name, value] : odbc_env(sources.dir)) setenv(name.c_str(), value.c_str(), 1);
  return sources;
}

}  // namespace

const DataSources &process_data_sources(const DataSourceOptions &options) {
  static const DataSources sources = make_data_sources(options);
  static const Cleanup cleanup{sources.dir};
  return sources;
}

}  // namespace zotest
