// service/statements.cpp — statements, direct execution, batches, cursor names, native SQL,
// cancel, close and pooling, commit and rollback.
//
// Many drivers allow only a few active statements per connection (SQL_MAX_CONCURRENT_ACTIVITIES)
// while a JDBC client expects any number. While the session's statement limit is non-zero,
// statements beyond it each get an extra connection, opened with the session's completed
// connection string and given the first one's attributes; closed statements are then kept as
// pooled statements bound to their connection and handed out again, and commit and rollback
// act on every connection of the session. A pooled statement is reachable by no client value:
// it is registered under a fresh internal value and gets another fresh value when reissued.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>
#include <vector>

#include "logging.h"
#include "service.h"
#include "service_functions.h"

namespace {

constexpr char OPEN_FAILED[] =
    "[TAV] Failed to open new connection in support of \n multiple concurrent statements "
    "(tav_allocate_statement)";
constexpr char CATALOG_FAILED[] =
    "[TAV] Failed to change catalog upon  creating new connection in support of \n multiple "
    "concurrent statements (tav_allocate_statement)";
constexpr char ADD_FAILED[] =
    "[TAV] Failed to add statement to active list (jdbc_createStatementX)";
constexpr char MEMORY_FAILED[] = "[TAV] Memory allocation error (tav_allocate_statement)";
constexpr char HANDLE_FAILED[] =
    "[TAV] Failed to allocate new statement handle (tav_allocate_statement)";
constexpr char DROP_FAILED[] = "[TAV] Statement could not be dropped (tav_reuse_statement)";
constexpr char MORE_RESULTS_INVALID[] = "SQLMoreResult returned invalid status";
constexpr char TRUNCATED[] = "String data, right truncated";

constexpr size_t CATALOG_BUFFER = 299;
constexpr size_t DBMS_NAME_BUFFER = 512;
constexpr size_t ATTRIBUTE_BUFFER = 1024;

// Batch text: records of a 7-character hexadecimal length and that many characters of SQL.
constexpr size_t BATCH_LENGTH_FIELD = 7;
constexpr long BATCH_TEXT_LIMIT = 2000;  // the working buffer: a text must be shorter
constexpr size_t BATCH_ITEM_MAX = 12;    // "-2147483648|", the longest item of a response

// Texts that drivers hand back (cursor names, native SQL) are read into buffers grown to the
// reported length, within these limits.
constexpr size_t CURSOR_NAME_BUFFER = 1024;
constexpr size_t NATIVE_SQL_MAX = 16 * 1024 * 1024;

bool multiple_statements(const SessionRecord *session) { return session->statement_limit != 0; }

// The address ODBC gets for a text argument: null for an absent text, so that the driver
// manager reports it ("HY009") instead of the server guessing what was meant.
SQLCHAR *sql_text(InText &text) {
  return text.present ? reinterpret_cast<SQLCHAR *>(text.text.data()) : nullptr;
}

void record_statement_error(StatementRecord *statement) {
  extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
}

void record_connection_error(SessionRecord *session, const ConnectionRecord *connection) {
  if (connection) extract_error(session, connection->dbc, SQL_HANDLE_DBC);
}

// Moves a statement between the session's lists under a fresh value, so that no value issued
// before names it again. When no value can be issued the record is freed and false returned.
bool move_statement(StatementRecord *statement, HandleList &from, HandleList &to) {
  sll_remove(from, statement->handle);
  handle_release(statement->handle);
  statement->handle = handle_issue(HandleKind::statement, statement, statement->session);
  if (statement->handle && sll_insert(to, statement->handle)) return true;
  tav_free_stmt(statement);
  return false;
}

// Everything the previous result left on the statement except its cursor: bound columns, the
// column buffers, the column-name override and the positioned-update row. The row-status
// array belongs to the cursor's rowset set-up and stays.
void release_result_state(StatementRecord *statement) {
  if (statement->stmt) SQLFreeStmt(statement->stmt, SQL_UNBIND);
  tav_reset_bc(statement);
  statement->name_override = nullptr;
  statement->name_override_limit = 0;
  CursorState &cursor = statement->cursor;
  cursor.row_buffer = {};
  cursor.row_length = 0;
  cursor.column_count = NO_UPDATE_ROW;
  cursor.columns = {};
  cursor.written_rows = {};
  cursor.written_bytes = 0;
  memset(statement->update_cell_lengths, 0, sizeof statement->update_cell_lengths);
}

// Closes the cursor (SQL_CLOSE succeeds when there is none) and releases the result state.
SQLRETURN end_result(StatementRecord *statement) {
  SQLRETURN rc = SQL_SUCCESS;
  if (statement->stmt) {
    rc = SQLFreeStmt(statement->stmt, SQL_CLOSE);
    if (rc != SQL_SUCCESS) record_statement_error(statement);
  }
  release_result_state(statement);
  return rc;
}

// ---- Extra connections ------------------------------------------------------------------------

enum class AttributeForm : uint8_t { integer, text };

struct ReplicatedAttribute {
  SQLINTEGER attribute;
  AttributeForm form;
};

// What an extra connection takes over from the connection before it. Besides the time-out and
// the catalog, the transaction behaviour: a statement on an extra connection must commit and
// roll back with the others, and must not write where the client asked for read-only access.
constexpr ReplicatedAttribute REPLICATED_ATTRIBUTES[] = {
    {SQL_ATTR_CONNECTION_TIMEOUT, AttributeForm::integer},
    {SQL_ATTR_CURRENT_CATALOG, AttributeForm::text},
    {SQL_ATTR_AUTOCOMMIT, AttributeForm::integer},
    {SQL_ATTR_ACCESS_MODE, AttributeForm::integer},
    {SQL_ATTR_TXN_ISOLATION, AttributeForm::integer},
};

// Copies one attribute where the new connection's value differs. A value the old connection
// cannot report is skipped after recording why.
void copy_attribute(SessionRecord *session, const ConnectionRecord *from,
                    const ConnectionRecord *to, const ReplicatedAttribute &item) {
  if (item.form == AttributeForm::integer) {
    SQLULEN value = 0, present = 0;
    SQLRETURN rc = SQLGetConnectAttr(from->dbc, item.attribute, &value, 0, nullptr);
    if (!SQL_SUCCEEDED(rc)) {
      record_connection_error(session, from);
      return;
    }
    if (SQL_SUCCEEDED(SQLGetConnectAttr(to->dbc, item.attribute, &present, 0, nullptr)) &&
        present == value)
      return;
    rc = SQLSetConnectAttr(to->dbc, item.attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    if (rc != SQL_SUCCESS) record_connection_error(session, to);
    return;
  }
  char value[ATTRIBUTE_BUFFER] = {}, present[ATTRIBUTE_BUFFER] = {};
  SQLINTEGER length = 0;
  SQLRETURN rc = SQLGetConnectAttr(from->dbc, item.attribute, value, sizeof value - 1, &length);
  if (!SQL_SUCCEEDED(rc)) {
    record_connection_error(session, from);
    return;
  }
  if (value[0] == '\0') return;
  if (SQL_SUCCEEDED(
          SQLGetConnectAttr(to->dbc, item.attribute, present, sizeof present - 1, &length)) &&
      strcmp(present, value) == 0)
    return;
  rc = SQLSetConnectAttr(to->dbc, item.attribute, value, SQL_NTS);
  if (rc != SQL_SUCCESS) record_connection_error(session, to);
}

// Opens an extra connection, which becomes the session's current one. Its connection string
// passes the same checks as a client's (tav_connect_again). A connection that fails is freed
// and the previous current connection restored.
ConnectionRecord *open_extra_connection(SessionRecord *session) {
  ConnectionRecord *previous = session->current;
  if (tav_preConnect(session) != 0 || session->current == previous) {
    session->current = previous;
    record_warning(session, OPEN_FAILED, "HY000", 0);
    return nullptr;
  }
  ConnectionRecord *extra = session->current;
  SQLRETURN rc = tav_connect_again(session);
  if (!SQL_SUCCEEDED(rc)) {
    tav_free_dbc(extra);
    session->current = previous;
    record_warning(session, OPEN_FAILED, "HY000", 0);
    return nullptr;
  }
  extra->connected = true;
  for (const ReplicatedAttribute &item : REPLICATED_ATTRIBUTES)
    copy_attribute(session, previous, extra, item);
  return extra;
}

// ---- Pooled statements ------------------------------------------------------------------------

int32_t first_pooled(const SessionRecord *session) {
  const HandleNode *head = session->pooled.head;
  return head && head->next ? head->value : 0;
}

// Hands out the first pooled statement again, with the current connection's catalog set on
// its own connection. The statement stays pooled when anything fails.
SQLRETURN reuse_pooled(SessionRecord *session, StatementRecord *statement) {
  ConnectionRecord *current = session->current;
  char catalog[CATALOG_BUFFER] = {};
  SQLINTEGER catalog_length = 0;
  SQLRETURN rc = SQLGetConnectAttr(current->dbc, SQL_ATTR_CURRENT_CATALOG, catalog,
                                   sizeof catalog - 1, &catalog_length);
  if (!SQL_SUCCEEDED(rc)) {
    record_connection_error(session, current);
    record_warning(session, OPEN_FAILED, "HY000", 0);
    return SQL_ERROR;
  }
  if (!statement->stmt) {
    rc = SQLAllocHandle(SQL_HANDLE_STMT, statement->connection->dbc, &statement->stmt);
    if (SQL_SUCCEEDED(rc)) set_query_timeout(statement->stmt);
    if (rc != SQL_SUCCESS) record_connection_error(session, statement->connection);
    if (!SQL_SUCCEEDED(rc)) {
      statement->stmt = SQL_NULL_HSTMT;
      return rc;
    }
  }
  if (catalog[0] != '\0') {
    rc = SQLSetConnectAttr(statement->connection->dbc, SQL_ATTR_CURRENT_CATALOG, catalog, SQL_NTS);
    if (rc < 0) {
      record_connection_error(session, statement->connection);
      record_warning(session, CATALOG_FAILED, "HY000", 0);
      return SQL_ERROR;
    }
  }
  release_result_state(statement);
  if (!move_statement(statement, session->pooled, session->active)) {
    record_warning(session, ADD_FAILED, "HY000", 0);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// ---- Execution --------------------------------------------------------------------------------

// SQLExecDirect after readying the statement. SQL_NO_DATA comes back as it is; success with
// information becomes success, its diagnostics recorded.
SQLRETURN execute_direct(StatementRecord *statement, InText &sql) {
  SQLRETURN rc = tav_reuse_statement(statement);
  if (!SQL_SUCCEEDED(rc)) return rc;
  note_work(statement);
  rc = SQLExecDirect(statement->stmt, sql_text(sql), SQL_NTS);
  if (rc == SQL_NO_DATA) return rc;
  if (rc != SQL_SUCCESS) record_statement_error(statement);
  return rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS : rc;
}

// An execution and its row count: -1 for a statement that produced a result set, 0 when the
// driver reported no data. Result columns are asked for first, since some drivers count the
// rows of a query as if it had changed them.
SQLRETURN execute_update(StatementRecord *statement, InText &sql, int32_t *row_count) {
  *row_count = 0;
  SQLRETURN rc = execute_direct(statement, sql);
  if (rc == SQL_NO_DATA) return SQL_SUCCESS;
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  SQLSMALLINT columns = 0;
  SQLRETURN described = SQLNumResultCols(statement->stmt, &columns);
  if (described != SQL_SUCCESS) record_statement_error(statement);
  if (SQL_SUCCEEDED(described) && columns > 0) {
    *row_count = -1;
    return described;
  }
  SQLLEN count = 0;
  SQLRETURN counted = SQLRowCount(statement->stmt, &count);
  if (counted != SQL_SUCCESS) record_statement_error(statement);
  if (!SQL_SUCCEEDED(counted) || count == -1) count = 0;
  *row_count = clamp_i32(count);
  return count != 0 ? rc : described;
}

// SQLNativeSql into a zero-filled buffer of out_size bytes. Some drivers terminate the input
// at the output's length, so the input travels in a zero-filled copy at least that long.
SQLRETURN call_native_sql(ConnectionRecord *connection, InText &text, size_t out_size,
                          std::vector<SQLCHAR> *out, SQLINTEGER *reported) {
  std::vector<SQLCHAR> in(std::max(text.text.size() + 1, out_size), 0);
  memcpy(in.data(), text.text.data(), text.text.size());
  out->assign(out_size, 0);
  *reported = 0;
  return SQLNativeSql(connection->dbc, text.present ? in.data() : nullptr, SQL_NTS, out->data(),
                      static_cast<SQLINTEGER>(out_size), reported);
}

void log_statement(const char *function, int32_t handle, const InText &sql) {
  if (!(logging & LOG_ENTRY)) return;
  // The log masks the secrets of every line it writes.
  log_msg("%s(hStmt: %lu,sql: %s)\n", function, static_cast<unsigned long>(handle),
          sql.text.c_str());
}

// ---- Transactions -----------------------------------------------------------------------------

SQLRETURN jdbc_do_transact(ConnectionRecord *connection, SQLSMALLINT completion) {
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, connection->dbc, completion);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
    record_connection_error(connection->session, connection);
  else connection->work_pending = false;
  return rc;
}

SQLRETURN jdbc_do_commit(ConnectionRecord *connection) {
  return jdbc_do_transact(connection, SQL_COMMIT);
}
SQLRETURN jdbc_do_rollback(ConnectionRecord *connection) {
  return jdbc_do_transact(connection, SQL_ROLLBACK);
}

struct TransactionOutcome {
  int failed;
  bool informed;
};

// Ends the transaction on every connected connection of the session. Connections never
// connected (a failed attempt) have no transaction and are skipped.
TransactionOutcome end_every_transaction(SessionRecord *session,
                                         SQLRETURN (*end)(ConnectionRecord *)) {
  TransactionOutcome outcome{0, false};
  for (const HandleNode *node = session->connections.head; node && node->next; node = node->next) {
    ConnectionRecord *connection = connection_from_handle(node->value);
    if (!connection || !connection->connected) continue;
    SQLRETURN rc = end(connection);
    if (rc == SQL_SUCCESS) continue;
    if (rc == SQL_SUCCESS_WITH_INFO) {
      record_connection_error(session, connection);
      outcome.informed = true;
    } else {
      outcome.failed++;
    }
  }
  return outcome;
}

enum class Completion : uint8_t { commit, rollback };

int16_t end_transaction(int32_t hDbc, Completion completion) {
  SessionRecord *session = session_from_handle(hDbc);
  if (!session) return SQL_INVALID_HANDLE;
  ConnectionRecord *connection = require_connection(session);
  if (!connection) return SQL_ERROR;
  if (completion == Completion::commit && session->link_failed) {
    // A driver that saw its connection drop may still report this commit as done.
    record_warning(
        session,
        "Communication link failure: the connection to the database was lost, the transaction "
        "cannot be committed",
        "08S01", 0);
    return SQL_ERROR;
  }
  auto end = completion == Completion::commit ? jdbc_do_commit : jdbc_do_rollback;
  if (!multiple_statements(session)) return end(connection);
  TransactionOutcome outcome = end_every_transaction(session, end);
  if (outcome.failed > 0) {
    if (completion == Completion::commit)
      record_warningf(session, "HY000", 0,
                      "Multiple Concurrent Statement Support was enabled,commitn has failed on %d  "
                      "active statements",
                      outcome.failed);
    else
      record_warningf(session, "HY000", 0,
                      "rollback has failed on %d  active statements Multiple Concurrent Statement "
                      "Support was enabled ",
                      outcome.failed);
    return SQL_ERROR;
  }
  return outcome.informed ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// ---- Batches ----------------------------------------------------------------------------------

// The response of a batch: items "%d|" side by side, always leaving room for the NUL that the
// one writer of out texts adds.
struct BatchResponse {
  char *out;
  size_t room;  // bytes the items may take
  size_t used;
};

void append_item(BatchResponse &response, int32_t count) {
  char item[BATCH_ITEM_MAX + 1];
  int n = snprintf(item, sizeof item, "%d|", static_cast<int>(count));
  if (n <= 0 || response.used + static_cast<size_t>(n) > response.room) return;
  memcpy(response.out + response.used, item, static_cast<size_t>(n));
  response.used += static_cast<size_t>(n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Internal operations

StatementRecord *active_statement_from_handle(int32_t handle) {
  StatementRecord *statement = statement_from_handle(handle);
  if (!statement || !statement->session || !sll_contains(statement->session->active, handle))
    return nullptr;
  return statement;
}

void tav_reset_result(StatementRecord *statement) {
  if (statement) end_result(statement);
}

SQLRETURN tav_reuse_statement(StatementRecord *statement) {
  SessionRecord *session = statement->session;
  SQLRETURN rc = end_result(statement);
  if (!SQL_SUCCEEDED(rc)) {
    record_warning(session, DROP_FAILED, "HY000", 0);
    return rc;
  }
  tav_free_params(statement);
  if (statement->stmt) return SQL_SUCCESS;
  if (!statement->connection) {
    internal_error(session, "the statement has no connection");
    return SQL_ERROR;
  }
  rc = SQLAllocHandle(SQL_HANDLE_STMT, statement->connection->dbc, &statement->stmt);
  if (SQL_SUCCEEDED(rc)) set_query_timeout(statement->stmt);
  if (rc != SQL_SUCCESS) record_connection_error(session, statement->connection);
  if (!SQL_SUCCEEDED(rc)) {
    statement->stmt = SQL_NULL_HSTMT;
    return rc;
  }
  return SQL_SUCCESS;
}

StatementRecord *tav_allocate_statement(SessionRecord *session) {
  ConnectionRecord *connection = require_connection(session);
  if (!connection) return nullptr;
  auto *statement = new (std::nothrow) StatementRecord{};
  if (!statement) {
    record_warning(session, MEMORY_FAILED, "HY000", 0);
    return nullptr;
  }
  statement->session = session;
  bool counted = false;
  if (multiple_statements(session)) {
    if (session->first_connection_statements < session->statement_limit &&
        session->first_connection_statements < INT16_MAX) {
      session->first_connection_statements++;
      counted = true;
    } else {
      connection = open_extra_connection(session);
      if (!connection) {
        delete statement;
        return nullptr;
      }
    }
  }
  auto uncount = [&] {
    if (counted) session->first_connection_statements--;
  };
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection->dbc, &statement->stmt);
  if (SQL_SUCCEEDED(rc)) set_query_timeout(statement->stmt);
  if (rc != SQL_SUCCESS) record_connection_error(session, connection);
  if (!SQL_SUCCEEDED(rc)) {
    record_warning(session, HANDLE_FAILED, "HY000", 0);
    uncount();
    delete statement;
    return nullptr;
  }
  statement->connection = connection;
  statement->handle = handle_issue(HandleKind::statement, statement, session);
  if (!statement->handle || !sll_insert(session->active, statement->handle)) {
    record_warning(session, ADD_FAILED, "HY000", 0);
    uncount();
    tav_free_stmt(statement);
    return nullptr;
  }
  return statement;
}

// ---------------------------------------------------------------------------------------------
// Service functions

int16_t jdbc_createStatementX(int32_t tavHandle, int32_t *hStmt) {
  *hStmt = 0;
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  ConnectionRecord *connection = require_connection(session);
  if (!connection) return SQL_ERROR;
  if (statement_limit_reached(session)) return SQL_ERROR;
  if (session->unicode == 1) {
    char name[DBMS_NAME_BUFFER] = {};
    if (SQL_SUCCEEDED(SQLGetInfo(connection->dbc, SQL_DBMS_NAME, name, sizeof name - 1, nullptr)) &&
        strcmp(name, "ACCESS") == 0)
      session->unicode = 2;
  }
  if (int32_t value = first_pooled(session)) {
    StatementRecord *statement = statement_from_handle(value);
    if (statement) {
      SQLRETURN rc = reuse_pooled(session, statement);
      if (!SQL_SUCCEEDED(rc)) return rc;
      *hStmt = statement->handle;
      return SQL_SUCCESS;
    }
    sll_remove(session->pooled, value);  // a value that names nothing: never hand it out
  }
  StatementRecord *statement = tav_allocate_statement(session);
  if (!statement) return SQL_ERROR;
  *hStmt = statement->handle;
  return SQL_SUCCESS;
}

int16_t jdbc_executeQueryX(int32_t hStmt, int32_t value_length, const char *value) {
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  InText sql = in_text(value_length, value);
  log_statement("jdbc_executeQueryX", hStmt, sql);
  clear_warnings(statement->session);
  SQLRETURN rc = execute_direct(statement, sql);
  if (logging & LOG_RETURN) log_msg("-jdbc_executeQueryX()=%d\n", static_cast<int>(rc));
  return rc;
}

int16_t jdbc_executeUpdateX(int32_t hStmt, int32_t sql_length, const char *sql, int32_t *rowCount) {
  *rowCount = 0;
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  InText text = in_text(sql_length, sql);
  log_statement("jdbc_executeUpdateX", hStmt, text);
  clear_warnings(statement->session);
  SQLRETURN rc = execute_update(statement, text, rowCount);
  if (logging & LOG_RETURN)
    log_msg("-jdbc_executeUpdateX()=%d,rowCount=%ld\n", static_cast<int>(rc),
            static_cast<long>(*rowCount));
  return rc;
}

// Runs every record of the batch text. The warnings are cleared once, so the diagnostics of
// every failing statement stay readable. A record whose length runs past the block ends the
// batch; one too long for a statement counts as failed and the batch goes on. The batch stops
// before a statement whose outcome the response might have no room for, so every statement
// that ran has its item.
int16_t jdbc_executeBatch(int32_t hStmt, int32_t statements_length, const char *statements,
                          int32_t *response_length, char *response) {
  int32_t capacity = *response_length;
  *response_length = 0;
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  SessionRecord *session = statement->session;
  clear_warnings(session);
  BatchResponse items{response, capacity > 0 && response ? static_cast<size_t>(capacity) - 1 : 0,
                      0};
  size_t size = statements && statements_length > 0 ? static_cast<size_t>(statements_length) : 0;
  size_t position = 0;
  int16_t result = SQL_SUCCESS;
  for (int number = 1; size - position >= BATCH_LENGTH_FIELD; number++) {
    char field[BATCH_LENGTH_FIELD + 1] = {};
    memcpy(field, statements + position, BATCH_LENGTH_FIELD);
    long length = strtol(field, nullptr, 16);
    if (length < 1) break;
    position += BATCH_LENGTH_FIELD;
    if (static_cast<unsigned long>(length) > size - position) {
      record_warningf(session, "HY090", 0,
                      "Statement %d of the batch claims %ld characters, more than the batch holds",
                      number, length);
      break;
    }
    if (items.room - items.used < BATCH_ITEM_MAX) {
      record_warning(session, TRUNCATED, "01004", 0);
      result = SQL_SUCCESS_WITH_INFO;
      break;
    }
    std::string_view record(statements + position, static_cast<size_t>(length));
    position += static_cast<size_t>(length);
    if (length >= BATCH_TEXT_LIMIT) {
      record_warningf(session, "HY090", 0,
                      "Statement %d of the batch has %ld characters, at most %ld are allowed",
                      number, length, BATCH_TEXT_LIMIT - 1);
      append_item(items, -1);
      continue;
    }
    InText sql = in_text(static_cast<int32_t>(record.size()), record.data());
    int32_t count = 0;
    SQLRETURN rc = execute_update(statement, sql, &count);
    append_item(items, rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? count : -1);
  }
  if (items.room > 0) items.out[items.used] = '\0';
  *response_length = static_cast<int32_t>(items.used);
  return result;
}

int16_t jdbc_getMoreResults(int32_t hStmt, int16_t *bool_flag) {
  *bool_flag = 1;
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  SQLRETURN rc = SQLMoreResults(statement->stmt);
  // Whatever the driver says, the old result's buffers must not be read for the next one.
  release_result_state(statement);
  switch (rc) {
    case SQL_SUCCESS:
    case SQL_SUCCESS_WITH_INFO: {
      if (rc == SQL_SUCCESS_WITH_INFO) record_statement_error(statement);
      SQLSMALLINT columns = 0;
      if (SQL_SUCCEEDED(SQLNumResultCols(statement->stmt, &columns)) && columns > 0) *bool_flag = 0;
      return SQL_SUCCESS;
    }
    case SQL_NO_DATA: return SQL_SUCCESS;
    case SQL_ERROR:
    case SQL_INVALID_HANDLE:
    case SQL_STILL_EXECUTING: record_statement_error(statement); return SQL_ERROR;
    default: record_warning(statement->session, MORE_RESULTS_INVALID, "", 0); return SQL_ERROR;
  }
}

int16_t Jsql_set_cursor_name(int32_t hStmt, int32_t CursorName_length, const char *CursorName) {
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  statement->cursor_named = true;
  InText name = in_text(CursorName_length, CursorName);
  SQLRETURN rc = SQLSetCursorName(statement->stmt, sql_text(name), SQL_NTS);
  if (rc != SQL_SUCCESS) record_statement_error(statement);
  return rc;
}

int16_t Jsql_get_cursor_name(int32_t hStmt, int32_t *CursorName_length, char *CursorName) {
  int32_t capacity = *CursorName_length;
  *CursorName_length = 0;
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  statement->cursor_named = true;
  std::vector<SQLCHAR> name(CURSOR_NAME_BUFFER);
  SQLSMALLINT reported = 0;
  SQLRETURN rc = SQLGetCursorName(statement->stmt, name.data(),
                                  static_cast<SQLSMALLINT>(name.size()), &reported);
  if (rc == SQL_SUCCESS_WITH_INFO && static_cast<size_t>(reported) >= name.size()) {
    name.assign(std::min<size_t>(static_cast<size_t>(reported) + 1, SHRT_MAX), 0);
    rc = SQLGetCursorName(statement->stmt, name.data(), static_cast<SQLSMALLINT>(name.size()),
                          &reported);
  }
  if (rc != SQL_SUCCESS) record_statement_error(statement);
  if (!SQL_SUCCEEDED(rc)) return rc;
  name.back() = 0;
  *CursorName_length = capacity;
  if (put_out_text(CursorName_length, CursorName, reinterpret_cast<char *>(name.data()))) {
    record_warning(statement->session, TRUNCATED, "01004", 0);
    return SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

int16_t Jsql_native_sql(int32_t tavHandle, int32_t InStatementText_length,
                        const char *InStatementText, int32_t *OutStatementText_length,
                        char *OutStatementText) {
  int32_t capacity = *OutStatementText_length;
  *OutStatementText_length = 0;
  SessionRecord *session = session_from_handle(tavHandle);
  if (!session) return SQL_INVALID_HANDLE;
  ConnectionRecord *connection = require_connection(session);
  if (!connection) return SQL_ERROR;
  InText text = in_text(InStatementText_length, InStatementText);
  size_t out_size = std::max<size_t>(text.text.size() * 2 + 256, 1024);
  std::vector<SQLCHAR> out;
  SQLINTEGER reported = 0;
  SQLRETURN rc = call_native_sql(connection, text, out_size, &out, &reported);
  if (rc == SQL_SUCCESS_WITH_INFO && reported > 0 && static_cast<size_t>(reported) >= out_size &&
      static_cast<size_t>(reported) < NATIVE_SQL_MAX)
    rc = call_native_sql(connection, text, static_cast<size_t>(reported) + 1, &out, &reported);
  if (rc != SQL_SUCCESS) record_connection_error(session, connection);
  if (!SQL_SUCCEEDED(rc)) return rc < 0 ? rc : SQL_SUCCESS_WITH_INFO;
  out.back() = 0;
  *OutStatementText_length = capacity;
  std::string_view native(reinterpret_cast<char *>(out.data()),
                          strnlen(reinterpret_cast<char *>(out.data()), out.size()));
  if (put_out_text(OutStatementText_length, OutStatementText, native)) {
    record_warning(session, TRUNCATED, "01004", 0);
    return SQL_SUCCESS_WITH_INFO;
  }
  return rc == SQL_SUCCESS ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

int16_t jdbc_cancel(int32_t hDbc) {
  StatementRecord *statement = active_statement_from_handle(hDbc);
  if (!statement) return SQL_INVALID_HANDLE;
  SQLRETURN rc = SQLCancel(statement->stmt);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) record_statement_error(statement);
  return rc;
}

// Closes a statement. The warnings are cleared first, so that what the close reports stays
// readable. With multiple concurrent statement support on, the statement is pooled on its
// connection under a fresh internal value; the client's value is dead either way.
int16_t jdbc_closeStatementX(int32_t hStmt) {
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  SessionRecord *session = statement->session;
  clear_warnings(session);
  end_result(statement);
  tav_free_params(statement);
  SQLRETURN result = SQL_SUCCESS;
  if (statement->stmt) {
    result = SQLFreeStmt(statement->stmt, SQL_RESET_PARAMS);
    if (result != SQL_SUCCESS) record_statement_error(statement);
    SQLRETURN rc = SQLFreeStmt(statement->stmt, SQL_DROP);
    if (rc == SQL_INVALID_HANDLE) rc = SQL_SUCCESS;
    if (rc != SQL_SUCCESS) {
      record_statement_error(statement);
      if (!SQL_SUCCEEDED(rc)) return rc;
    }
    result = rc;
    statement->stmt = SQL_NULL_HSTMT;
  }
  if (multiple_statements(session)) {
    move_statement(statement, session->active, session->pooled);
    return result;
  }
  return tav_free_stmt(statement);
}

int16_t jdbc_commit(int32_t hDbc) { return end_transaction(hDbc, Completion::commit); }

int16_t jdbc_rollback(int32_t hDbc) { return end_transaction(hDbc, Completion::rollback); }

void note_work(StatementRecord *statement) {
  if (statement->connection) statement->connection->work_pending = true;
}
