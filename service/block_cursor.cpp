// service/block_cursor.cpp — the rowset of a bulk read: bound column arrays, the row the
// row-block reader is on, and the diagnostics of the fetch that brought it (block_cursor.h).
#include "block_cursor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "rows_internal.h"
#include "settings.h"
#include "settings_table.h"

// The rowset of one result. Values are column-wise: column c's cells follow each other, one
// value buffer per row, and so do its indicators.
struct BlockCursor {
  SQLULEN rows = 0;        // rows per rowset (SQL_ATTR_ROW_ARRAY_SIZE)
  bool positions = false;  // the driver reads a row inside the rowset with SQLSetPos + SQLGetData
  SQLULEN fetched = 0;     // rows the last fetch brought (SQL_ATTR_ROWS_FETCHED_PTR)
  SQLULEN current = 0;     // the row the reader is on, 1-based; 0 before the first
  SQLULEN stop = 0;        // rows before a failed row or a row that brings the fetch's warnings
  SQLRETURN stop_result = SQL_SUCCESS;  // what the row at `stop` + 1 gives (0: nothing kept)
  bool row_by_values = false;           // the current row is read with SQLGetData
  std::vector<uint8_t> cells;
  std::vector<SQLLEN> indicators;
  std::vector<SQLUSMALLINT> status;
  std::vector<SQLSMALLINT> c_types;
  std::vector<WarningRecord> kept;  // the fetch's diagnostics, recorded when their row is reached
};

void BlockCursorFree::operator()(BlockCursor *cursor) const { delete cursor; }

namespace {

int8_t enabled = -1;

// The most memory one rowset's arrays may take, and the most rows it holds.
constexpr size_t ROWSET_BYTES = 1 << 20;
constexpr SQLULEN ROWSET_ROWS = 128;
constexpr SQLLEN CELL = static_cast<SQLLEN>(VALUE_BUFFER);

// What a SQLGetData into the value buffer keeps of a value of `c_type` without cutting it.
SQLLEN whole_at_most(SQLSMALLINT c_type) {
  if (c_type == SQL_C_CHAR) return CELL - 1;
  if (c_type == SQL_C_WCHAR) return CELL - 2;
  return CELL;
}

// The C type in which the row block reads a column, as rows.cpp chooses it.
SQLSMALLINT block_type(int16_t transfer, int16_t unicode) {
  if (transfer == SQL_C_WCHAR) return unicode == 0 ? SQL_C_CHAR : SQL_C_BINARY;
  if (transfer == SQL_C_CHAR && unicode == 2) return SQL_C_WCHAR;
  return transfer;
}

// Whether the result may be read a rowset at a time: forward-only, updated through by no
// one, no columns bound by another reader, and no rowset of the scrolling calls in use.
bool result_allows(StatementRecord *statement) {
  SQLHSTMT stmt = statement->stmt;
  SQLULEN type = SQL_CURSOR_DYNAMIC, concurrency = SQL_CONCUR_LOCK, array = 0, bind = 1;
  if (!SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr)) ||
      !SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr)) ||
      !SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &array, 0, nullptr)) ||
      !SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, &bind, 0, nullptr)))
    return false;
  const bool unnamed = concurrency == SQL_CONCUR_READ_ONLY || !statement->cursor_named;
  return type == SQL_CURSOR_FORWARD_ONLY && unnamed && array == 1 && bind == SQL_BIND_BY_COLUMN &&
         statement->columns.buffer_sizes.empty() && statement->cursor.columns.empty();
}

// The rowset a driver can serve: several rows when SQLGetData may read a bound column of any
// row inside it, one row when it may only read bound columns of the single current row, none
// when it cannot read a bound column at all. Several rows also need a result the driver holds
// whole, which it shows by knowing its row count: a driver that reads on as it is fetched (a
// server-side cursor) may fail a rowset part-way, and a failed fetch of several rows gives
// none of the rows before the failure, which a fetch of one row at a time would have given.
SQLULEN driver_rows(StatementRecord *statement, int32_t columns) {
  SQLUINTEGER extensions = 0;
  if (!SQL_SUCCEEDED(
          SQLGetInfo(statement->connection->dbc, SQL_GETDATA_EXTENSIONS, &extensions, 0, nullptr)))
    return 0;
  constexpr SQLUINTEGER any = SQL_GD_BOUND | SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER;
  if ((extensions & any) != any) return 0;
  SQLLEN count = -1;
  if (!(extensions & SQL_GD_BLOCK) || !SQL_SUCCEEDED(SQLRowCount(statement->stmt, &count)) ||
      count < 0)
    return 1;
  const size_t row_bytes = static_cast<size_t>(columns) * (VALUE_BUFFER + sizeof(SQLLEN));
  return std::clamp<SQLULEN>(ROWSET_BYTES / std::max<size_t>(row_bytes, 1), 1, ROWSET_ROWS);
}

// Puts the statement's attributes and bindings back as they were before the block cursor.
void restore_statement(SQLHSTMT stmt) {
  SQLFreeStmt(stmt, SQL_UNBIND);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

// Binds every column of the described result into the cursor's arrays; false (with the
// statement put back) when the driver refuses the rowset size or a column's binding.
bool bind_rowset(StatementRecord *statement, BlockCursor &cursor, SQLULEN rows) {
  SQLHSTMT stmt = statement->stmt;
  const ColumnBuffers &buffers = statement->columns;
  const auto columns = static_cast<size_t>(buffers.column_count);
  try {
    cursor.cells.assign(columns * rows * VALUE_BUFFER, 0);
    cursor.indicators.assign(columns * rows, 0);
    cursor.status.assign(rows, SQL_ROW_NOROW);
    cursor.c_types.resize(columns);
  } catch (const std::bad_alloc &) {
    return false;
  }
  SQLRETURN rc =
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
  SQLULEN taken = 0;
  bool bound =
      rc == SQL_SUCCESS &&
      SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, nullptr)) &&
      taken == rows &&
      SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &cursor.fetched, 0) == SQL_SUCCESS &&
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, cursor.status.data(), 0) == SQL_SUCCESS;
  for (size_t i = 0; bound && i < columns; i++) {
    cursor.c_types[i] = block_type(buffers.transfer_types[i], statement->session->unicode);
    bound = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), cursor.c_types[i],
                       cursor.cells.data() + i * rows * VALUE_BUFFER, CELL,
                       cursor.indicators.data() + i * rows) == SQL_SUCCESS;
  }
  if (!bound) {
    restore_statement(stmt);
    return false;
  }
  cursor.rows = rows;
  cursor.positions = rows > 1;
  return true;
}

// Starts a block cursor on the statement when the setting, the result and the driver allow.
bool start(StatementRecord *statement) {
  if (!block_cursor_enabled() || !statement->connection || statement->columns.column_count <= 0 ||
      !result_allows(statement))
    return false;
  const SQLULEN rows = driver_rows(statement, statement->columns.column_count);
  if (rows == 0) return false;
  auto *cursor = new (std::nothrow) BlockCursor;
  if (!cursor) return false;
  if (!bind_rowset(statement, *cursor, rows)) {
    delete cursor;
    return false;
  }
  statement->columns.block_cursor.reset(cursor);
  return true;
}

// Keeps the statement's diagnostics but the cut values' (the rows with a cut value are read
// again value by value, which reports the cut as SQLGetData does).
void keep_diagnostics(StatementRecord *statement, BlockCursor &cursor) {
  cursor.kept.clear();
  for (SQLSMALLINT number = 1;; number++) {
    WarningRecord w{};
    SQLCHAR state[6] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, statement->stmt, number, state, &w.native,
                                 reinterpret_cast<SQLCHAR *>(w.message), sizeof w.message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    if (std::string_view(reinterpret_cast<char *>(state)) == "01004") continue;
    memcpy(w.sqlstate, state, sizeof state);
    try {
      cursor.kept.push_back(w);
    } catch (const std::bad_alloc &) {
      break;
    }
  }
}

void record_kept(StatementRecord *statement, BlockCursor &cursor) {
  for (const WarningRecord &w : cursor.kept) {
    const std::string_view state(w.sqlstate);
    if (state.starts_with("08") || state == "57P01") statement->session->link_failed = true;
    record_warning(statement->session, w.message, w.sqlstate, w.native);
  }
  cursor.kept.clear();
}

// Fetches the next rowset and finds where its rows stop being plain: the first row the
// driver failed, or, for a fetch with warnings other than cut values, the first row it marked.
SQLRETURN fetch_rowset(StatementRecord *statement, BlockCursor &cursor) {
  cursor.fetched = 0;
  std::fill(cursor.status.begin(), cursor.status.end(), SQL_ROW_NOROW);
  cursor.current = 0;
  cursor.kept.clear();
  SQLRETURN rc = SQLFetch(statement->stmt);
  // A count past the rowset would read past the arrays.
  const SQLULEN fetched = rc == SQL_NO_DATA ? 0 : std::min(cursor.fetched, cursor.rows);
  cursor.fetched = fetched;
  if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) {
    cursor.stop = fetched;
    cursor.stop_result = SQL_SUCCESS;
    return rc;
  }
  keep_diagnostics(statement, cursor);
  SQLULEN first_error = fetched, first_info = fetched;
  for (SQLULEN i = 0; i < fetched; i++) {
    const SQLUSMALLINT s = cursor.status[i];
    if (s == SQL_ROW_ERROR && first_error == fetched) first_error = i;
    if (s == SQL_ROW_SUCCESS_WITH_INFO && first_info == fetched) first_info = i;
  }
  if (rc == SQL_SUCCESS_WITH_INFO && first_error == fetched) {
    // Only cut values: nothing to report here. Else the warnings come with their first row.
    cursor.stop = cursor.kept.empty() ? fetched : (first_info == fetched ? 0 : first_info);
    cursor.stop_result = cursor.kept.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    return SQL_SUCCESS;
  }
  // A failure: the rows before it, then the failure in the fetch that would have reached it.
  cursor.stop = std::min(first_error, fetched);
  cursor.stop_result = SQL_SUCCEEDED(rc) ? SQL_ERROR : rc;
  return SQL_SUCCESS;
}

// Whether a row of the rowset can be read from the arrays alone: the driver gave it without a
// warning and no value passed its cell.
bool row_whole(const BlockCursor &cursor, SQLULEN row) {
  if (cursor.status[row] != SQL_ROW_SUCCESS && cursor.status[row] != SQL_ROW_UPDATED) return false;
  const size_t columns = cursor.c_types.size();
  for (size_t c = 0; c < columns; c++) {
    const SQLLEN indicator = cursor.indicators[c * cursor.rows + row];
    if (indicator == SQL_NULL_DATA) continue;
    if (indicator == SQL_NO_TOTAL || indicator > whole_at_most(cursor.c_types[c])) return false;
  }
  return true;
}

// Points SQLGetData at row `row` (1-based) of the rowset; false after recording why not.
bool position_on(StatementRecord *statement, SQLULEN row) {
  if (SQL_SUCCEEDED(SQLSetPos(statement->stmt, static_cast<SQLSETPOSIROW>(row), SQL_POSITION,
                              SQL_LOCK_NO_CHANGE)))
    return true;
  record_stmt(statement);
  return false;
}

// Makes row `row` (0-based) of the rowset the reader's row.
SQLRETURN enter_row(StatementRecord *statement, BlockCursor &cursor, SQLULEN row) {
  cursor.current = row + 1;
  cursor.row_by_values = !row_whole(cursor, row);
  SQLRETURN rc = SQL_SUCCESS;
  if (cursor.stop == row && cursor.stop_result == SQL_SUCCESS_WITH_INFO) {
    record_kept(statement, cursor);
    cursor.stop = cursor.fetched;
    cursor.stop_result = SQL_SUCCESS;
    rc = SQL_SUCCESS_WITH_INFO;
  }
  if (cursor.row_by_values && cursor.positions && !position_on(statement, cursor.current))
    return SQL_ERROR;
  return rc;
}

}  // namespace

bool block_cursor_enabled() {
  if (enabled < 0) {
    char value[16] = {};
    const bool off = get_string_from_registry(value, sizeof value, SETTING_BLOCK_CURSOR.key) == 0 &&
                     (value[0] == 'N' || value[0] == 'n' || (value[0] == '0' && value[1] == 0));
    enabled = off ? 0 : 1;
  }
  return enabled == 1;
}

SQLRETURN block_cursor_next_row(StatementRecord *statement, bool may_start) {
  BlockCursor *cursor = statement->columns.block_cursor.get();
  if (!cursor && !(may_start && start(statement))) {
    const SQLRETURN rc = fetch_row(statement);
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) record_stmt(statement);
    return rc;
  }
  forget_kept_value(statement);
  cursor = statement->columns.block_cursor.get();
  if (cursor->current >= cursor->fetched && cursor->stop_result == SQL_SUCCESS) {
    const SQLRETURN rc = fetch_rowset(statement, *cursor);
    if (rc != SQL_SUCCESS) return rc;
    if (cursor->fetched == 0 && cursor->stop_result == SQL_SUCCESS) return SQL_NO_DATA;
  }
  const SQLULEN row = cursor->current;
  if (row == cursor->stop && cursor->stop_result != SQL_SUCCESS &&
      cursor->stop_result != SQL_SUCCESS_WITH_INFO) {
    // The failed row: its fetch fails as SQLFetch would, and the next one is asked of the driver.
    const SQLRETURN failed = cursor->stop_result;
    record_kept(statement, *cursor);
    cursor->stop_result = SQL_SUCCESS;
    cursor->current = cursor->fetched;
    return failed;
  }
  return enter_row(statement, *cursor, row);
}

bool block_cursor_value(StatementRecord *statement, int32_t column, const uint8_t **value,
                        SQLLEN *indicator) {
  const BlockCursor *cursor = statement->columns.block_cursor.get();
  if (!cursor || cursor->row_by_values || cursor->current == 0) return false;
  const size_t at = static_cast<size_t>(column - 1) * cursor->rows + (cursor->current - 1);
  *indicator = cursor->indicators[at];
  *value = cursor->cells.data() + at * VALUE_BUFFER;
  return true;
}

bool block_cursor_refuses(StatementRecord *statement, bool reads_current_row) {
  BlockCursor *cursor = statement->columns.block_cursor.get();
  if (!cursor) return false;
  if (reads_current_row) {
    if (cursor->positions && !cursor->row_by_values && cursor->current > 0) {
      if (!position_on(statement, cursor->current)) return true;
      cursor->row_by_values = true;
    }
    return false;
  }
  if (cursor->current < cursor->fetched || cursor->stop_result != SQL_SUCCESS) {
    record_warning(statement->session,
                   "Function sequence error: the next rows of this result have been fetched for "
                   "tav_getNewBlock, which must read them",
                   "HY010", 0);
    return true;
  }
  block_cursor_end(statement);
  return false;
}

void block_cursor_end(StatementRecord *statement) {
  if (!statement->columns.block_cursor) return;
  if (statement->stmt) restore_statement(statement->stmt);
  statement->columns.block_cursor.reset();
}
