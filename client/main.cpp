// client/main.cpp — zotav-sql, a command-line client of a zotav server.
//
// It opens a conversation with the server, logs on with a system account, connects to an ODBC
// data source of the server's machine and runs SQL given as arguments, read from a file, or
// typed at a prompt. Results are printed as aligned tables or CSV; messages from the server go
// to standard error with their SQLSTATE. The password is taken from ZOTAV_PASSWORD or asked for
// at the terminal with echo off; it is never printed, never on the command line.
//
// Exit status: 0 when every statement succeeded, 1 when one failed, 2 for a usage error, 3 when
// the server, the logon or the data source could not be reached.
#include <getopt.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "conversation.h"
#include "output.h"
#include "script.h"
#include "zo_identity.h"

namespace {

using namespace zosql;

// The version text start_session hands to check_version; a nonzero response to it ends the
// start-up, even when the call itself succeeds.
constexpr const char *CLIENT_VERSION = ZOTAV_VERSION_TEXT;

// Functions that may let the program go on return -1 for that, a value outside this list, so
// EXIT_OK (0) can still mean "stop now, successfully", as --help does.
enum ExitStatus { EXIT_OK = 0, EXIT_STATEMENT = 1, EXIT_USAGE = 2, EXIT_UNREACHABLE = 3 };

// What the command line asked for. After parse_options returns -1, the connection string is not
// empty, the port text is a number from 1 to 65535, and at most one of file and statements is
// filled. An empty user means no logon.
struct Options {
  std::string host = "127.0.0.1";
  std::string port = ZOTAV_PORT_TEXT;
  std::string user;
  std::string connection;
  std::string file;
  int16_t unicode = 0;
  Security security;
  OutputOptions output;
  std::vector<std::string> statements;
};

// Goes to standard output for --help and to standard error, after the reason, for a usage error.
const char USAGE[] =
    "usage: zotav-sql [options] [SQL ...]\n"
    "  -H, --host HOST      server host (default 127.0.0.1)\n"
    "  -p, --port PORT      server port (default " ZOTAV_PORT_TEXT
    ")\n"
    "  -u, --user NAME      log on as this system account; the password comes from\n"
    "                       ZOTAV_PASSWORD or is asked for at the terminal\n"
    "  -c, --connect TEXT   ODBC connection string, e.g. \"DSN=zotav_demo\" (required)\n"
    "  -f, --file FILE      run the statements of FILE (\"-\": standard input)\n"
    "      --csv            print results as CSV\n"
    "      --null TEXT      how a table shows NULL (default NULL)\n"
    "      --unicode N      0: texts as narrow characters (default); 2: as wide characters\n"
    "      --tls            encrypt the conversation with TLS (the server's TLS port); the\n"
    "                       server's certificate and host name are verified\n"
    "      --ca FILE        trust the authorities in this PEM file (default: the system's)\n"
    "      --cert FILE      present this PEM client certificate (with --key)\n"
    "      --key FILE       the client certificate's PEM private key\n"
    "      --tls-insecure   accept any server certificate and name (testing only)\n"
    "  -h, --help           show this help\n"
    "Without SQL arguments or -f, statements are read from standard input, each ending\n"
    "with \";\"; a line \\q ends them.\n";

int usage_error(const char *text) {
  fprintf(stderr, "zotav-sql: %s\n%s", text, USAGE);
  return EXIT_USAGE;
}

// Parses the command line; returns -1 to go on, else the exit status.
int parse_options(int argc, char **argv, Options *o) {
  // The long-only options start at 1000, above any character code, so they cannot collide with
  // letters such as 'H' in the same switch.
  enum { OPT_CSV = 1000, OPT_NULL, OPT_UNICODE, OPT_TLS, OPT_CA, OPT_CERT, OPT_KEY, OPT_INSECURE };
  static const struct option longs[] = {
      {"host", required_argument, nullptr, 'H'},
      {"port", required_argument, nullptr, 'p'},
      {"user", required_argument, nullptr, 'u'},
      {"connect", required_argument, nullptr, 'c'},
      {"file", required_argument, nullptr, 'f'},
      {"csv", no_argument, nullptr, OPT_CSV},
      {"null", required_argument, nullptr, OPT_NULL},
      {"unicode", required_argument, nullptr, OPT_UNICODE},
      {"tls", no_argument, nullptr, OPT_TLS},
      {"ca", required_argument, nullptr, OPT_CA},
      {"cert", required_argument, nullptr, OPT_CERT},
      {"key", required_argument, nullptr, OPT_KEY},
      {"tls-insecure", no_argument, nullptr, OPT_INSECURE},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int ch;
  // Silences getopt's own messages; an unknown option or a missing value comes back as '?' and
  // reaches the default case, which prints one message in this program's form.
  opterr = 0;
  // The leading "+" stops parsing at the first argument that is not an option, so what follows the
  // first SQL text is taken as SQL too, even if it starts with a dash.
  while ((ch = getopt_long(argc, argv, "+H:p:u:c:f:h", longs, nullptr)) != -1) {
    switch (ch) {
      case 'H': o->host = optarg; break;
      case 'p': o->port = optarg; break;
      case 'u': o->user = optarg; break;
      case 'c': o->connection = optarg; break;
      case 'f': o->file = optarg; break;
      case OPT_CSV: o->output.csv = true; break;
      case OPT_NULL: o->output.null_text = optarg; break;
      case OPT_UNICODE:
        // Compares the text, not the number: atoi gives 0 for a word like "abc", which would then
        // pass as a valid 0.
        if (strcmp(optarg, "0") != 0 && strcmp(optarg, "2") != 0)
          return usage_error("--unicode takes 0 or 2");
        o->unicode = static_cast<int16_t>(atoi(optarg));
        break;
      case OPT_TLS: o->security.tls = true; break;
      case OPT_CA: o->security.ca = optarg; break;
      case OPT_CERT: o->security.certificate = optarg; break;
      case OPT_KEY: o->security.key = optarg; break;
      case OPT_INSECURE: o->security.insecure = true; break;
      case 'h': fputs(USAGE, stdout); return EXIT_OK;
      default: return usage_error("unknown option or missing value");
    }
  }
  char *end = nullptr;
  long port = strtol(o->port.c_str(), &end, 10);
  // The end pointer catches trailing text: "80x" parses as 80 but stops at the x. A number too
  // large for a long is clamped by strtol and fails the upper bound.
  if (o->port.empty() || *end != '\0' || port < 1 || port > 65535)
    return usage_error("the port must be a number from 1 to 65535");
  if (o->connection.empty()) return usage_error("a connection string is needed (-c)");
  const Security &tls = o->security;
  // TLS details without --tls are refused rather than ignored, since the user would otherwise
  // believe an unencrypted conversation was protected.
  if (!tls.tls && (!tls.ca.empty() || !tls.certificate.empty() || !tls.key.empty() || tls.insecure))
    return usage_error("--ca, --cert, --key and --tls-insecure go with --tls");
  // True when exactly one of the two is given; both or neither pass.
  if (tls.certificate.empty() != tls.key.empty())
    return usage_error("--cert and --key go together");
  if (tls.insecure)
    fprintf(stderr,
            "zotav-sql: warning: --tls-insecure: the server's certificate and name are not "
            "checked; anyone on the path can read and change the conversation\n");
  // Each remaining argument is one statement as it stands; it does not go through ScriptSplitter,
  // so semicolons and comments inside it are kept.
  for (int i = optind; i < argc; i++) o->statements.emplace_back(argv[i]);
  if (!o->statements.empty() && !o->file.empty())
    return usage_error("give SQL as arguments or with -f, not both");
  return -1;
}

// Reads a password at the terminal with echo off. False when there is no terminal.
bool prompt_password(const std::string &user, std::string *password) {
  FILE *tty = fopen("/dev/tty", "r+");
  if (tty == nullptr) return false;
  const int fd = fileno(tty);
  struct termios saved {};
  const bool is_terminal = tcgetattr(fd, &saved) == 0;
  if (is_terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // With ECHO off, ECHONL still shows the line feed of the Enter key, so later output starts on
    // a new line.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also discards input typed before the prompt, so stray keys do not become part of
    // the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  fprintf(tty, "Password for %s: ", user.c_str());
  // A stream open for both reading and writing must be flushed between a write and the read that
  // follows; this also makes the prompt visible.
  fflush(tty);
  char buffer[512];
  bool ok = fgets(buffer, sizeof buffer, tty) != nullptr;
  // Restored before the result of the read is looked at, so end of input does not leave the
  // terminal without echo.
  if (is_terminal) tcsetattr(fd, TCSAFLUSH, &saved);
  fclose(tty);
  if (ok) {
    // Cuts at the first line end: "abc\n" gives n = 3. Without a line end the whole text is kept.
    size_t n = strcspn(buffer, "\r\n");
    password->assign(buffer, n);
  }
  // A plain memset on a buffer that is not read again may be optimised away; explicit_bzero is
  // not.
  explicit_bzero(buffer, sizeof buffer);
  return ok;
}

// A variable that is set but empty counts as an empty password and suppresses the prompt; the
// terminal is asked only when the variable is absent.
bool obtain_password(const Options &o, std::string *password) {
  if (const char *env = getenv("ZOTAV_PASSWORD"); env != nullptr) {
    password->assign(env);
    return true;
  }
  return prompt_password(o.user, password);
}

// Shows the server's messages: every message, the newest with its SQLSTATE.
void print_warnings(const char *kind, const Warnings &w) {
  for (size_t i = 0; i < w.messages.size(); i++) {
    const bool newest = i + 1 == w.messages.size();
    if (newest && !w.sqlstate.empty())
      fprintf(stderr, "%s: %s (SQLSTATE %s)\n", kind, w.messages[i].c_str(), w.sqlstate.c_str());
    else fprintf(stderr, "%s: %s\n", kind, w.messages[i].c_str());
  }
  fflush(stderr);
}

// A result of 1 is success with messages to read. 100 is not a success here, so run_statement
// tests for it first.
bool succeeded(int16_t rc) { return rc == 0 || rc == 1; }

// Reports a failed step of the start-up with the server's reasons; gives the exit status.
int startup_failure(Conversation &c, const char *what, int16_t rc) {
  fprintf(stderr, "zotav-sql: %s (result %d)\n", what, rc);
  print_warnings("error", read_warnings(c));
  return EXIT_UNREACHABLE;
}

// Runs the steps in the order session, version, logon, data source, statement, and stops at the
// first that fails. Returns -1 when SQL can be run, else the exit status.
int start_session(Conversation &c, const Options &o) {
  int16_t rc = allocate_session(c);
  if (!succeeded(rc)) return startup_failure(c, "the server refused a session", rc);
  int16_t response = 0;
  rc = check_version(c, CLIENT_VERSION, &response);
  if (!succeeded(rc) || response != 0)
    return startup_failure(c, "the server's version differs", rc);
  if (!o.user.empty()) {
    std::string password;
    if (!obtain_password(o, &password)) {
      fprintf(stderr, "zotav-sql: no password: set ZOTAV_PASSWORD or run at a terminal\n");
      return EXIT_UNREACHABLE;
    }
    rc = logon(c, o.user, password);
    // Wiped before the result is tested, so a refused logon clears the password as well.
    explicit_bzero(password.data(), password.size());
    if (!succeeded(rc))
      return startup_failure(c, ("the logon as " + o.user + " was refused").c_str(), rc);
  }
  rc = connect_source(c, o.connection);
  if (!succeeded(rc)) return startup_failure(c, "the data source could not be connected", rc);
  if (rc == 1) print_warnings("warning", read_warnings(c));
  rc = create_statement(c);
  if (!succeeded(rc)) return startup_failure(c, "no statement could be made", rc);
  return -1;
}

// The two sink functions turn RowSink's untyped context back into the ResultPrinter that
// print_result put there.
void sink_columns(void *context, const std::vector<ColumnDesc> &columns) {
  begin_result(*static_cast<ResultPrinter *>(context), columns);
}
void sink_row(void *context, const Row &row) {
  add_row(*static_cast<ResultPrinter *>(context), row);
}

// Prints the current result, rows or affected count; false when the server failed.
bool print_result(Conversation &c, ResultPrinter &printer) {
  int16_t count = 0;
  column_count(c, &count);
  if (count <= 0) {
    // Stays negative when no count is known, which print_affected shows as "OK" instead of a
    // number.
    int32_t rows = -1;
    if (!succeeded(affected_rows(c, &rows))) return false;
    print_affected(printer.out, printer.options, rows);
    return true;
  }
  std::vector<ColumnDesc> columns;
  if (!succeeded(describe(c, count, &columns))) return false;
  RowSink sink{&printer, sink_columns, sink_row};
  // The printer needs the columns before the first row: add_row looks up each value's type in
  // them, and CSV writes its header here, even for a result without rows.
  sink.columns(sink.context, columns);
  int64_t rows = 0;
  int16_t rc = fetch_all(c, columns, sink, &rows);
  // Called before rc is judged, so rows that arrived before a failed fetch are still printed; in
  // table mode they are held until this call.
  end_result(printer, rows);
  return succeeded(rc);
}

// Runs one SQL text and prints each of its results; false when it failed.
bool run_statement(Conversation &c, ResultPrinter &printer, const std::string &sql) {
  int16_t rc = execute(c, sql);
  bool ok = true;
  // ODBC's "no data" result: the statement ran but touched no rows, so it is reported as 0 rows
  // affected and not as a failure.
  if (rc == 100) {
    print_affected(printer.out, printer.options, 0);
  } else if (!succeeded(rc)) {
    ok = false;
  } else {
    for (;;) {
      // The current result is printed before more_results is called, because that call moves past
      // it.
      if (!print_result(c, printer)) {
        ok = false;
        break;
      }
      bool has_columns = false;
      if (!succeeded(more_results(c, &has_columns))) {
        ok = false;
        break;
      }
      if (!has_columns) break;
    }
  }
  // Read after success too. Reading clears the messages on the server, so they do not turn up
  // under the next statement.
  print_warnings(ok ? "warning" : "error", read_warnings(c));
  return ok;
}

// Runs statements as a splitter hands them out; false when any failed.
bool run_all(Conversation &c, ResultPrinter &printer, const std::vector<std::string> &statements) {
  bool ok = true;
  // The call stands left of && so that it runs even when ok is already false: a failed statement
  // does not stop those after it. With the operands swapped it would.
  for (const std::string &sql : statements) ok = run_statement(c, printer, sql) && ok;
  return ok;
}

// Feeds the input to the splitter line by line and runs statements as soon as they are complete,
// so at a prompt each answer appears before the next line is read.
bool run_stream(Conversation &c, ResultPrinter &printer, std::istream &in, bool interactive) {
  ScriptSplitter splitter;
  bool ok = true;
  std::string line;
  for (;;) {
    if (interactive) {
      // The second prompt shows that a statement, quote or block comment is still open: after
      // "select 1" without a semicolon the next line gets "->".
      fputs(splitter.idle() ? "zotav> " : "    -> ", stdout);
      fflush(stdout);
    }
    if (!std::getline(in, line)) break;
    // Recognised only between statements; inside a quoted text or an unfinished statement the same
    // line is ordinary input.
    if (splitter.idle() && trim(line) == "\\q") break;
    std::vector<std::string> ready;
    splitter.feed(line, &ready);
    // getline drops the line feed, and the splitter needs it: it ends a "--" comment and keeps
    // "select 1" and "from t" on the next line from joining into "select 1from t".
    splitter.feed("\n", &ready);
    ok = run_all(c, printer, ready) && ok;
  }
  if (interactive) fputc('\n', stdout);
  std::vector<std::string> rest;
  // Hands out a last statement that has no semicolon, so it is run as well.
  splitter.finish(&rest);
  return run_all(c, printer, rest) && ok;
}

// Takes SQL from one source: arguments, a named file, or standard input. One printer serves them
// all, as begin_result resets it for each result.
int run(Conversation &c, const Options &o) {
  ResultPrinter printer;
  printer.options = o.output;
  bool ok = true;
  if (!o.statements.empty()) {
    ok = run_all(c, printer, o.statements);
  } else if (!o.file.empty() && o.file != "-") {
    std::ifstream file(o.file);
    if (!file) {
      fprintf(stderr, "zotav-sql: cannot read %s: %s\n", o.file.c_str(), strerror(errno));
      return EXIT_USAGE;
    }
    ok = run_stream(c, printer, file, false);
  } else {
    // Prompts appear only when no -f was given and standard input is a terminal; "-f -" reads the
    // same input without them.
    ok = run_stream(c, printer, std::cin, o.file.empty() && isatty(STDIN_FILENO));
  }
  return ok ? EXIT_OK : EXIT_STATEMENT;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  // Leaves before any conversation exists, for a usage error as for --help; -1 goes on.
  if (int status = parse_options(argc, argv, &options); status >= 0) return status;
  Conversation c;
  c.unicode = options.unicode;
  int status = EXIT_OK;
  try {
    open_conversation(c, options.host, options.port, options.security);
    status = start_session(c, options);
    if (status < 0) status = run(c, options);
  } catch (const ConversationLost &lost) {
    // Pushes out results already printed, so they come before the error message when both streams
    // go to the same place.
    fflush(stdout);
    fprintf(stderr, "zotav-sql: %s\n", lost.text.c_str());
    status = EXIT_UNREACHABLE;
  }
  // Stands after the try block so that normal ends, failed start-ups and lost conversations all
  // pass through it.
  close_conversation(c);
  return status;
}
