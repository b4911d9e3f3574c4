// tests/common/client_run.cpp — zotav-sql as a real process, and the test data source.
#include "client_run.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace zotest {

namespace {
constexpr char SQLITE_DRIVER[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
}

std::string client_program() { return std::string(ZOTAV_BUILD_DIR) + "/client/zotav-sql"; }

// The file names in dir are fixed, so a later run overwrites the earlier one and two runs at once
// need different directories.
ClientRun run_client(const std::string &dir, const std::vector<std::string> &args,
                     const std::string &input, const char *password) {
  const std::string in = dir + "/client-in.txt", out = dir + "/client-out.txt",
                    err = dir + "/client-err.txt";
  write_file(in, input);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd0 = open(in.c_str(), O_RDONLY);
    int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves the forked copy of the test program without running its exit handlers; 120
    // means a file did not open, 121 that execv failed.
    if (fd0 < 0 || fd1 < 0 || fd2 < 0) _exit(120);
    dup2(fd0, 0);
    dup2(fd1, 1);
    dup2(fd2, 2);
    if (password) setenv("ZOTAV_PASSWORD", password, 1);
    else unsetenv("ZOTAV_PASSWORD");
    std::vector<char *> argv;
    std::string program = client_program();
    argv.push_back(program.data());
    // execv wants writable pointers, and these point into the copies, which must stay unchanged
    // until the call.
    std::vector<std::string> copies = args;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  ClientRun r;
  int status = 0;
  // A client still running after 60 seconds is killed and reaped, which gives status 128 + 9 =
  // 137.
  bool ended = eventually(60000, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

bool add_sqlite_source(const TestServer &server, const std::string &dsn, ServerOptions *options) {
  const struct passwd *account = getpwnam(CLIENT_ACCOUNT);
  if (account == nullptr) return false;
  const std::string odbc = server.path("odbc"), data = server.path("data");
  mkdir(odbc.c_str(), 0755);
  mkdir(data.c_str(), 0755);
  // The child runs as the test account and must be able to pass through this directory to reach
  // the database.
  chmod(server.dir().c_str(), 0755);
  write_file(odbc + "/odbcinst.ini", std::string("[SQLite3]\nDriver=") + SQLITE_DRIVER + "\n");
  // A system data source: the driver reads it whatever account the child has become.
  write_file(odbc + "/odbc.ini",
             "[" + dsn + "]\nDriver=SQLite3\nDatabase=" + data + "/" + dsn + ".db\n");
  // An empty user file keeps data sources from a home directory out of the tests.
  write_file(server.path("user.ini"), "");
  // SQLite creates its journal beside the database, so the account must own the directory. Giving
  // it away needs root.
  if (chown(data.c_str(), account->pw_uid, account->pw_gid) != 0) return false;
  options->env["ODBCSYSINI"] = odbc;
  options->env["ODBCINI"] = server.path("user.ini");
  return true;
}

}  // namespace zotest
