// fuzz/service_env.h — the private directory in which the service fuzzers run the real service.
//
// The service reads "zotavserver.ini" from the working directory and the driver manager reads
// its data sources from ODBCSYSINI/ODBCINI, so each fuzzer makes a fresh directory below /tmp,
// writes both there, points the environment at them and makes it the working directory before
// the driver manager is first used. Crash inputs that libFuzzer writes to the working directory
// therefore land in that directory too; its path is printed at start.
//
// The one data source, "zt_fuzz", is the real SQLite ODBC driver on a database file of the
// directory. A default data source (as many machines have) receives any text in which the
// driver manager finds no DSN.
#ifndef ZOTAV_FUZZ_SERVICE_ENV_H
#define ZOTAV_FUZZ_SERVICE_ENV_H

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace fuzzenv {

inline constexpr char SOURCE[] = "zt_fuzz";
inline constexpr char SQLITE_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

struct ServiceEnv {
  std::string dir;
  std::string database;
};

inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::trunc) << text;
}

// Makes the corpus and input paths of the command line absolute, since the working directory
// changes before libFuzzer reads them.
inline void absolute_arguments(int *argc, char ***argv) {
  char cwd[4096];
  if (!argc || !argv || !getcwd(cwd, sizeof cwd)) return;
  for (int i = 1; i < *argc; i++) {
    const char *arg = (*argv)[i];
    if (arg[0] == '-' || arg[0] == '/') continue;
    (*argv)[i] = strdup((std::string(cwd) + "/" + arg).c_str());
  }
}

// `settings`: the lines of section {Settings} ("Key=Value\n" each).
inline ServiceEnv make_service_env(const std::string &settings) {
  char name[] = "/tmp/zotav-fuzz-XXXXXX";
  if (mkdtemp(name) == nullptr) {
    perror("mkdtemp");
    exit(1);
  }
  ServiceEnv env{name, std::string(name) + "/fuzz.db"};
  write_text(env.dir + "/odbcinst.ini",
             std::string("[SQLite3]\nDriver=") + SQLITE_DRIVER + "\nDontDLClose=1\n");
  write_text(env.dir + "/odbc.ini", "[Default]\nDriver=SQLite3\n");
  write_text(env.dir + "/user.ini", std::string("[") + SOURCE + "]\nDriver=SQLite3\nDatabase=" +
                                        env.database + "\nTimeout=100\n");
  write_text(env.dir + "/zotavserver.ini", "{Settings}\n" + settings);
  // The driver manager unloads a driver (and its installer library) with its last connection;
  // kept loaded, their own allocations for the life of the process keep a module name that the
  // suppressions can match.
  for (const char *library : {SQLITE_DRIVER, "libodbcinst.so.2"})
    dlopen(library, RTLD_NOW | RTLD_NODELETE | RTLD_LOCAL);
  setenv("ODBCSYSINI", env.dir.c_str(), 1);
  setenv("ODBCINI", (env.dir + "/user.ini").c_str(), 1);
  if (chdir(env.dir.c_str()) != 0) {
    perror("chdir");
    exit(1);
  }
  fprintf(stderr, "service fuzzing in %s\n", env.dir.c_str());
  // A normal end removes the directory; after a crash it stays, with the crashing input.
  static std::string made;
  made = env.dir;
  atexit([] {
    for (const char *name :
         {"odbcinst.ini", "odbc.ini", "user.ini", "zotavserver.ini", "fuzz.db", "fuzz.db-journal"})
      unlink((made + "/" + name).c_str());
    rmdir(made.c_str());
  });
  return env;
}

// Removes the database so that every input starts from an empty one.
inline void fresh_database(const ServiceEnv &env) {
  unlink(env.database.c_str());
  unlink((env.database + "-journal").c_str());
}

}  // namespace fuzzenv

// Allocations the SQLite driver and the driver manager's installer library keep for the life
// of the process are not the service's leaks.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libsqlite3odbc.so\nleak:libodbcinst.so\n";
}

#endif
