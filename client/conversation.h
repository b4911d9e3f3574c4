// client/conversation.h — one zotav-sql conversation with a server: the RPC connection, the
// session, the logon, the data-source connection and one statement, and the calls that run SQL
// and bring its results back.
//
// Every service call goes through call(), which adds the return value and turns a failed RPC
// (the server went away, a broken packet) into a ConversationLost; an ODBC failure is not an
// exception but a return code with the server's warnings to read.
#ifndef ZOTAV_CLIENT_CONVERSATION_H
#define ZOTAV_CLIENT_CONVERSATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "blocks.h"
#include "zorpc.hpp"
#include "zorpc_tls.h"

namespace zosql {

// The conversation cannot go on: the text says why.
struct ConversationLost {
  std::string text;
};

// The server's messages about the last operation; the SQLSTATE and native code are those of the
// newest one, the only ones the service reports.
struct Warnings {
  std::vector<std::string> messages;
  std::string sqlstate;
  int32_t native = 0;
};

// How the conversation is secured: TLS off, or on with the authorities trusted for the server's
// certificate (empty: the system's store), an optional client certificate, and whether the
// server's certificate and name go unchecked.
struct Security {
  bool tls = false;
  std::string ca;
  std::string certificate;
  std::string key;
  bool insecure = false;
};

struct Conversation {
  RpcHandle *rpc = nullptr;
  NetTls *tls = nullptr;
  int32_t session = 0;
  int32_t statement = 0;
  int16_t unicode = 0;
  bool connected = false;  // to a data source
};

// Opens the RPC conversation with host:port, inside TLS when `security` asks for it; throws
// ConversationLost when it cannot.
void open_conversation(Conversation &c, const std::string &host, const std::string &port,
                       const Security &security = {});
// Closes the statement and data source (when open) and ends the conversation; never throws.
void close_conversation(Conversation &c);

// Calls a service function with `args` and returns its 16-bit result.
int16_t call(Conversation &c, const char *name, std::vector<zorpc::Arg> &args);

// Reads the session's pending messages (which clears them on the server).
Warnings read_warnings(Conversation &c);

// The steps of starting a session; each returns the service's result.
int16_t allocate_session(Conversation &c);
int16_t check_version(Conversation &c, const char *version, int16_t *response);
int16_t logon(Conversation &c, const std::string &user, const std::string &password);
int16_t connect_source(Conversation &c, const std::string &connection_string);
int16_t create_statement(Conversation &c);

// Receives a result's rows as they arrive, so a long result need not be held in memory.
struct RowSink {
  void *context = nullptr;
  void (*columns)(void *context, const std::vector<ColumnDesc> &columns) = nullptr;
  void (*row)(void *context, const Row &row) = nullptr;
};

int16_t execute(Conversation &c, const std::string &sql);
// The number of result columns of the current result (0 for an update).
int16_t column_count(Conversation &c, int16_t *count);
// Describes the current result's columns through as many column-info calls as needed.
int16_t describe(Conversation &c, int16_t count, std::vector<ColumnDesc> *columns);
// Fetches every row of the current result with tav_getBulkBlocks when the server granted bulk
// fetch, else with tav_getNewBlock.
int16_t fetch_all(Conversation &c, const std::vector<ColumnDesc> &columns, const RowSink &sink,
                  int64_t *rows);
int16_t affected_rows(Conversation &c, int32_t *count);
// Moves to the next result; *has_columns is true when there is one with columns.
int16_t more_results(Conversation &c, bool *has_columns);

}  // namespace zosql

#endif
