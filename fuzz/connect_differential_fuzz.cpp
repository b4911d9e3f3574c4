// fuzz/connect_differential_fuzz.cpp — what a connect under the DSN restriction really opens.
//
// The server is set to admit only DSN=zt_fuzz. Each input is a connection string (its first
// byte picks the connect path: plain, scrambled, direct, browse or dialog) handed to the real
// service functions, which hand it to the real driver manager and SQLite driver. Whenever the
// service lets the connect through, what the driver actually opened must be what plain
// "DSN=zt_fuzz" opens: the same completed connection string (but for the UID and PWD values
// the restriction allows), the same database file, and no library beyond those. Whether let
// through or not, no file may appear in the working directory (a driver that found no DSN
// falls back to the default data source and creates a database named after the text).
// Anything else aborts with what differed.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "service.h"
#include "service_env.h"
#include "service_functions.h"

namespace {

fuzzenv::ServiceEnv env;

struct Opened {
  std::string completed;               // without the UID and PWD attributes
  std::vector<std::string> databases;  // the files of every database the connection has open
  std::set<std::string> libraries;     // every shared object mapped into the process
};

bool key_is(std::string_view attribute, const char *key) {
  size_t n = strlen(key);
  return attribute.size() > n && attribute[n] == '=' && strncasecmp(attribute.data(), key, n) == 0;
}

std::string without_credentials(std::string_view completed) {
  std::string out;
  size_t i = 0;
  while (i <= completed.size()) {
    size_t end = completed.find(';', i);
    if (end == std::string_view::npos) end = completed.size();
    std::string_view attribute = completed.substr(i, end - i);
    if (!key_is(attribute, "UID") && !key_is(attribute, "PWD"))
      out.append(attribute).push_back(';');
    i = end + 1;
  }
  return out;
}

std::vector<std::string> open_databases(SQLHDBC dbc) {
  std::vector<std::string> files;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return {"?"};
  if (SQL_SUCCEEDED(SQLExecDirect(
          stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>("PRAGMA database_list")),
          SQL_NTS))) {
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      char file[1024] = {};
      SQLLEN indicator = 0;
      SQLGetData(stmt, 3, SQL_C_CHAR, file, sizeof file, &indicator);
      files.emplace_back(indicator == SQL_NULL_DATA ? "" : file);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return files;
}

std::set<std::string> mapped_libraries() {
  std::set<std::string> libraries;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t path = line.find('/');
    if (path != std::string::npos && line.find(".so", path) != std::string::npos)
      libraries.insert(line.substr(path));
  }
  return libraries;
}

std::set<std::string> files_here() {
  std::set<std::string> names;
  DIR *dir = opendir(".");
  if (!dir) return names;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind("fuzz.db", 0) != 0) names.insert(name);
  }
  closedir(dir);
  return names;
}

Opened opened_by(const SessionRecord *session) {
  return Opened{without_credentials(session->connection_string),
                open_databases(session->current->dbc), mapped_libraries()};
}

Opened baseline;
std::set<std::string> baseline_files;

[[noreturn]] void differs(const char *what, const std::string &text, const std::string &seen,
                          const std::string &expected) {
  fprintf(stderr,
          "connect of \"%s\" let through, but its %s differs:\n  %s\nwhere DSN=%s gives\n  %s\n",
          text.c_str(), what, seen.c_str(), fuzzenv::SOURCE, expected.c_str());
  abort();
}

std::string joined(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &item : items) out += item + " ";
  return out;
}

using ConnectFn = int16_t (*)(int32_t, int32_t, const char *, int32_t *, char *);

// Connects a fresh session along the path the byte picks; its result.
int16_t connect_along(uint8_t path, int32_t handle, const std::string &text) {
  char out[2048];
  int32_t length = sizeof out;
  const std::string scrambled = "XX" + faze(text, FAZE_SCRAMBLE);
  const ConnectFn functions[] = {jdbc_getConnection, jdbc_getConnection, tav_directConnect,
                                 tav_browseConnect};
  switch (path % 5) {
    case 0:
    case 1: {
      const std::string &wire = path % 5 == 1 ? scrambled : text;
      return functions[path % 5](handle, int32_t(wire.size()), wire.c_str(), &length, out);
    }
    case 2:
    case 3:
      tav_preConnect(session_from_handle(handle));
      return functions[path % 5](handle, int32_t(text.size()), text.c_str(), &length, out);
    default:
      tav_preConnect(session_from_handle(handle));
      return jdbc_dialogConnect(handle, int32_t(text.size()), text.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzzenv::absolute_arguments(argc, argv);
  env = fuzzenv::make_service_env(std::string("Flags=1\nDSN=") + fuzzenv::SOURCE + "\n");
  int32_t handle = 0;
  JdbcAllocHandle(nullptr, 0, &handle);
  const std::string plain = std::string("DSN=") + fuzzenv::SOURCE;
  if (!SQL_SUCCEEDED(connect_along(0, handle, plain))) {
    fprintf(stderr, "%s does not connect\n", plain.c_str());
    exit(1);
  }
  baseline = opened_by(session_from_handle(handle));
  tav_end_conversation(nullptr);
  baseline_files = files_here();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > CONNECTION_STRING_MAX + 1) return 0;
  const std::string given(reinterpret_cast<const char *>(data + 1), size - 1);
  const std::string text = given.substr(0, given.find('\0'));
  int32_t handle = 0;
  JdbcAllocHandle(nullptr, 0, &handle);
  SessionRecord *session = session_from_handle(handle);
  int16_t rc = connect_along(data[0], handle, text);
  if (SQL_SUCCEEDED(rc) && session->current && session->current->connected) {
    Opened now = opened_by(session);
    if (now.completed != baseline.completed)
      differs("completed string", text, now.completed, baseline.completed);
    if (now.databases != baseline.databases)
      differs("database", text, joined(now.databases), joined(baseline.databases));
    for (const std::string &library : now.libraries)
      if (!baseline.libraries.count(library))
        differs("loaded libraries", text, library, "no such library");
  }
  tav_end_conversation(nullptr);
  std::set<std::string> files = files_here();
  if (files != baseline_files) {
    std::vector<std::string> made;
    for (const std::string &name : files)
      if (!baseline_files.count(name)) made.push_back("\"" + name + "\"");
    fprintf(stderr, "connect of \"%s\" (result %d) left files behind: %s\n", text.c_str(), int(rc),
            joined(made).c_str());
    abort();
  }
  return 0;
}
