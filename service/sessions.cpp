// service/sessions.cpp — creating, closing and destroying sessions and the records they own.
//
// A session is created by JdbcAllocHandle and lives until the conversation ends; jdbc_close
// only brings it back to "allocated" (environment, no connection). Everything a session owns
// is freed here, in one order: statements first (they hang off connections), then
// connections (rolling back a transaction the client left open), then the environment.
// Every session of the process dies with the conversation, however many the client made.
#include <cstring>
#include <new>

#include "block_cursor.h"
#include "logging.h"
#include "readahead.h"
#include "service.h"
#include "service_functions.h"
#include "zo_identity.h"

namespace {

constexpr char SERVER_VERSION[] = ZOTAV_VERSION_TEXT;

// The conversation whose end destroys the sessions; the terminate function is registered on
// it once, whatever the number of sessions.
RpcHandle *terminate_registered_on = nullptr;

void register_end_of_conversation(RpcHandle *rpc) {
  if (!rpc || rpc == terminate_registered_on) return;
  if (RPCRegisterTerminateFn(rpc, tav_end_conversation, nullptr) == 0)
    terminate_registered_on = rpc;
}

void delete_session(SessionRecord *session) {
  sll_free(session->connections);
  sll_free(session->active);
  sll_free(session->pooled);
  for (int i = 0; i < session->warning_count && i < WARNING_SLOTS; i++) delete session->warnings[i];
  if (session->handle) handle_release(session->handle);
  if (tav_global_handle == session) tav_global_handle = nullptr;
  delete session;
}

// Frees every statement named in the list and empties it; -1 when a drop failed.
SQLRETURN free_statement_list(HandleList &list) {
  SQLRETURN worst = SQL_SUCCESS;
  while (int32_t value = sll_pop(list)) {
    SQLRETURN rc = tav_free_stmt(statement_from_handle(value));
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) worst = SQL_ERROR;
  }
  return worst;
}

// True when the connection's newest diagnostic says a transaction is still open.
bool transaction_open(SQLHDBC dbc) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, nullptr, 0, &length);
  return (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && memcmp(state, "25000", 5) == 0;
}

bool in_manual_commit(SQLHDBC dbc) {
  SQLULEN value = SQL_AUTOCOMMIT_ON;  // wide enough whichever width the driver writes
  SQLRETURN rc = SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &value, sizeof value, nullptr);
  return SQL_SUCCEEDED(rc) && value == SQL_AUTOCOMMIT_OFF;
}

// Disconnects, never leaving a transaction behind. Work the client did not commit is rolled
// back before the disconnect: some drivers disconnect without a word about an open
// transaction, and a DBMS may commit on disconnect. A driver that still refuses with "25000"
// gets a rollback and a second attempt. SQL_SUCCESS_WITH_INFO when work was rolled back (a
// statement ran since the last commit or rollback), SQL_ERROR when the connection could not
// be closed.
SQLRETURN disconnect(ConnectionRecord *connection) {
  SessionRecord *session = connection->session;
  SQLRETURN result = SQL_SUCCESS;
  if (in_manual_commit(connection->dbc)) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, connection->dbc, SQL_ROLLBACK);
    if (SQL_SUCCEEDED(rc) && !connection->work_pending) {
      // Nothing was open: the rollback only makes sure of it.
    } else if (SQL_SUCCEEDED(rc)) {
      record_warning(session, "Transaction rolled back on close", "25000", 0);
      result = SQL_SUCCESS_WITH_INFO;
    } else {
      extract_error(session, connection->dbc, SQL_HANDLE_DBC);
    }
  }
  SQLRETURN rc = SQLDisconnect(connection->dbc);
  if (SQL_SUCCEEDED(rc)) return result;
  bool open = transaction_open(connection->dbc);
  extract_error(session, connection->dbc, SQL_HANDLE_DBC);
  if (!open) return SQL_ERROR;
  rc = SQLEndTran(SQL_HANDLE_DBC, connection->dbc, SQL_ROLLBACK);
  if (!SQL_SUCCEEDED(rc)) {
    extract_error(session, connection->dbc, SQL_HANDLE_DBC);
    return SQL_ERROR;
  }
  rc = SQLDisconnect(connection->dbc);
  if (!SQL_SUCCEEDED(rc)) {
    extract_error(session, connection->dbc, SQL_HANDLE_DBC);
    return SQL_ERROR;
  }
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

ConnectionRecord *tav_allocate_connection(SessionRecord *session) {
  if (session->connection_limit != 0 && session->connection_count >= session->connection_limit) {
    record_warning(session, "Limit on the number of connections exceeded", "HY014", 0);
    return nullptr;
  }
  auto *connection = new (std::nothrow) ConnectionRecord{};
  if (!connection) {
    record_warning(session, "Memory management error", "HY013", 0);
    return nullptr;
  }
  connection->session = session;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, session->env, &connection->dbc);
  if (!SQL_SUCCEEDED(rc)) {
    if (session->env) extract_error(session, session->env, SQL_HANDLE_ENV);
    else internal_error(session, "the session has no ODBC environment");
    delete connection;
    return nullptr;
  }
  connection->handle = handle_issue(HandleKind::connection, connection, session);
  if (!connection->handle || !sll_insert(session->connections, connection->handle)) {
    if (connection->handle) handle_release(connection->handle);
    SQLFreeHandle(SQL_HANDLE_DBC, connection->dbc);
    delete connection;
    record_warning(session, "Memory management error", "HY013", 0);
    return nullptr;
  }
  session->current = connection;
  session->connection_count++;
  return connection;
}

SQLRETURN tav_free_dbc(ConnectionRecord *connection) {
  if (!connection) return SQL_SUCCESS;
  SessionRecord *session = connection->session;
  SQLRETURN closed = connection->connected ? disconnect(connection) : SQL_SUCCESS;
  SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DBC, connection->dbc);
  if (!SQL_SUCCEEDED(rc)) extract_error(session, connection->dbc, SQL_HANDLE_DBC);
  if (sll_remove(session->connections, connection->handle) && session->connection_count > 0)
    session->connection_count--;
  handle_release(connection->handle);
  if (session->current == connection) session->current = nullptr;
  delete connection;
  if (!SQL_SUCCEEDED(rc) || closed == SQL_ERROR) return SQL_ERROR;
  return closed;
}

int tav_free_params(StatementRecord *statement) {
  if (!statement) return 0;
  // The driver holds the addresses of the bound buffers until it is told to forget them.
  if (statement->stmt && statement->parameter_count > 0)
    SQLFreeStmt(statement->stmt, SQL_RESET_PARAMS);
  statement->parameters.clear();
  statement->parameters.shrink_to_fit();
  statement->parameter_count = 0;
  return 0;
}

int tav_reset_bc(StatementRecord *statement) {
  if (!statement) return 0;
  ColumnBuffers &columns = statement->columns;
  if (columns.column_count != -1) {
    // Columns may be bound into the row buffer that is about to go.
    if (statement->stmt) SQLFreeStmt(statement->stmt, SQL_UNBIND);
    columns.transfer_types = {};
    columns.buffer_sizes = {};
    columns.buffer_offsets = {};
    columns.row_buffer = {};
    columns.row_indicators = {};
  }
  block_cursor_end(statement);
  columns.column_count = -1;
  columns.read_ahead = -1;
  readahead_forget(statement);
  return 0;
}

SQLRETURN tav_free_stmt(StatementRecord *statement) {
  if (!statement) return SQL_SUCCESS;
  SQLRETURN rc = SQL_SUCCESS;
  if (statement->stmt) {
    rc = SQLFreeStmt(statement->stmt, SQL_DROP);
    if (!SQL_SUCCEEDED(rc)) extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
    statement->stmt = SQL_NULL_HSTMT;
  }
  tav_free_params(statement);
  tav_reset_bc(statement);
  if (SessionRecord *session = statement->session) {
    sll_remove(session->active, statement->handle);
    sll_remove(session->pooled, statement->handle);
  }
  if (statement->handle) handle_release(statement->handle);
  delete statement;
  return rc;
}

ConnectionRecord *require_connection(SessionRecord *session) {
  if (session->current && session->current->connected) return session->current;
  record_warning(session, "Connection not open", "08003", 0);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Closing and destroying

int16_t tav_close(SessionRecord *session) {
  // Cleared first, so that what the close itself reports stays readable.
  clear_warnings(session);
  SQLRETURN result = SQL_SUCCESS;
  if (free_statement_list(session->active) != SQL_SUCCESS) result = SQL_ERROR;
  if (free_statement_list(session->pooled) != SQL_SUCCESS) result = SQL_ERROR;
  while (int32_t value = sll_pop(session->connections)) {
    SQLRETURN rc = tav_free_dbc(connection_from_handle(value));
    if (rc == SQL_ERROR) result = SQL_ERROR;
    else if (rc == SQL_SUCCESS_WITH_INFO && result == SQL_SUCCESS) result = rc;
  }
  session->current = nullptr;
  session->connection_count = 0;
  session->first_connection_statements = 0;
  session->link_failed = false;
  return result;
}

SQLRETURN tav_free_env(SessionRecord *session) {
  if (!session->env) return SQL_SUCCESS;
  SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, session->env);
  if (!SQL_SUCCEEDED(rc)) {
    extract_error(session, session->env, SQL_HANDLE_ENV);
    return rc;
  }
  session->env = SQL_NULL_HENV;
  return rc;
}

int16_t tav_cleanup(SessionRecord *session) {
  if (!session) return 0;
  tav_close(session);
  SQLRETURN rc = tav_free_env(session);
  if (!SQL_SUCCEEDED(rc)) return rc;
  delete_session(session);
  return 0;
}

void tav_end_conversation(void *) {
  readahead_stop();
  for (SessionRecord *session : live_sessions()) tav_cleanup(session);
  terminate_registered_on = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Service functions

int16_t JdbcAllocHandle(RpcHandle *rpc, int16_t unicodeFlag, int32_t *hTav) {
  *hTav = 0;
  log_init("zotavserver.log", "odbc.ini", 0);
  if (logging & LOG_ENTRY) log_msg("JdbcAllocHandle()\n");

  auto *session = new (std::nothrow) SessionRecord{};
  if (!session) return -1;
  session->connections = sll_new();
  session->active = sll_new();
  session->pooled = sll_new();
  session->handle = handle_issue(HandleKind::session, session, session);
  if (!session->connections.head || !session->active.head || !session->pooled.head ||
      !session->handle) {
    delete_session(session);
    return -1;
  }
  *hTav = session->handle;
  // A fresh session always holds one empty warning, so that "most recent" is never nothing.
  record_warning(session, "", "", 0);
  // A logon refused before any connect reports on this session.
  tav_global_handle = session;
  register_end_of_conversation(rpc);
  if (logging & LOG_RETURN)
    log_msg("-JdbcAllocHandle()handle=%lu,%d\n", static_cast<unsigned long>(session->handle), 0);

  if (unicodeFlag < 0 || unicodeFlag > 2) {
    record_warningf(session, "HY024", 0, "Invalid unicode flag %d", unicodeFlag);
    return -1;
  }
  session->unicode = unicodeFlag;

  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &session->env);
  if (!SQL_SUCCEEDED(rc)) {
    session->env = SQL_NULL_HENV;
    internal_error(session, "the ODBC environment could not be allocated");
    return -1;
  }
  rc = SQLSetEnvAttr(session->env, SQL_ATTR_ODBC_VERSION,
                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(rc)) {
    extract_error(session, session->env, SQL_HANDLE_ENV);
    return -1;
  }
  return 0;
}

int16_t tav_checkVersion(int32_t tavHandle, int32_t versionid_length, const char *versionid,
                         int16_t *response) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  InText version = in_text(versionid_length, versionid);
  if (version.text == SERVER_VERSION) {
    *response = 0;
    return 0;
  }
  *response = -1;
  // The close clears the warnings; the mismatch is recorded after it so the client reads it.
  tav_close(session);
  record_warningf(session, "HY000", 0,
                  "Version of your driver %s, does not match the server's version of %s\n",
                  version.text.c_str(), SERVER_VERSION);
  return -1;
}

int16_t jdbc_close(int32_t tavHandle) {
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  if (logging & LOG_ENTRY) log_msg("jdbc_close(%ld)\n", static_cast<long>(tavHandle));
  return tav_close(session);
}

int16_t tav_shutdown(RpcHandle *, int32_t tavHandle) {
  return session_from_handle(tavHandle) ? 0 : SQL_INVALID_HANDLE;
}
