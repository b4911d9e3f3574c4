// service/cursors.cpp — scrollable cursors and positioned updates: cursor set-up, moving with
// SQLExtendedFetch, and the update row of bound cells that SQLSetPos sends to the driver.
//
// The update row is one row of cells per row of the rowset, each column's cell being its value
// space (display size + 1 bytes) followed by an SQLLEN indicator cell at an aligned offset; a
// cell whose indicator holds SQL_COLUMN_IGNORE was never set. The row exists from the moment a
// client describes it (tav2_ShipLengths or tav_ucs_one_go) until the statement's result ends
// (tav_reset_result), and "no update row" is the column count NO_UPDATE_ROW, never a count the
// driver could report. Columns are bound into the row only for the positioned call that needs
// them and unbound right after, so the driver holds no address of a row that is about to go.
//
// Some drivers (SQLite's) write every column of the row in a positioned update or insert, read a
// cell marked SQL_COLUMN_IGNORE as a value (an unset cell would reach the table as an empty
// text), go on serving each row as first fetched, and report success also when the key they
// fetched finds no row. For them the unset cells of an update are first filled with the row's
// current values: what an earlier update through the cursor wrote, else a refresh through the
// bound cells, so the update writes back what is there; those of an insert are NULL, and a
// column with a DEFAULT left out of one refuses the insert. A current value that does not fit
// its cell, or a floating-point number the driver serves rounded, refuses the update rather than
// changing it, and a row the driver did not mark as changed is an error. The client's cells are
// put back afterwards.
//
// Every length, column number and record in the blocks comes from the client: a block is
// checked whole before any cell changes, and every copy stays inside its cell's value space.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "readahead.h"
#include "service.h"
#include "service_functions.h"
#include "zo_bytes.h"

namespace {

constexpr int32_t DISPLAY_SIZE_LIMIT = 8000;  // the widest cell; unknown widths get this much
constexpr size_t UPDATE_ROW_LIMIT = 256u * 1024u * 1024u;  // the whole row buffer, all rows
constexpr SQLUSMALLINT STATUS_UNSET = 99;  // a row-status entry that no fetch has written yet

constexpr char NO_VALUES[] = "Unable to update/insert when no values have been set";
constexpr char TOO_MANY_CHANGES[] =
    "Too many rows changed through this cursor: run the query again to change more";
constexpr char ROW_NOT_FOUND[] =
    "Row %llu of the rowset was not found as it was fetched: it was deleted, or its key changed, "
    "since";
constexpr char ROUNDED_NUMBER[] =
    "Positioned update refused: column %d holds a number the driver reads back rounded; set its "
    "value too";
constexpr char DEFAULT_LEFT_OUT[] =
    "Positioned insert refused: column %d has a default the driver would replace by NULL; set its "
    "value";
constexpr char VALUE_TOO_LONG[] =
    "Positioned update refused: the current value of column %d (%lld bytes) does not fit its cell "
    "of %zu bytes";
constexpr char MEMORY_FAILED[] = "Memory management error";
constexpr char CONCURRENCY_REFUSED[] = "ODBC Driver does not support the requested concurrency";
constexpr char STATIC_REFUSED[] =
    "ODBC Driver does not support the requested cursor type (SQL_CURSOR_STATIC or "
    "SQL_CURSOR_KEYSET_DRIVEN)";
constexpr char DYNAMIC_REFUSED[] =
    "ODBC Driver does not support the requested cursor type (SQL_CURSOR_DYNAMIC or "
    "SQL_CURSOR_KEYSET_DRIVEN)";

void record_statement_error(StatementRecord *statement) {
  extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
}

// The statement a client value names, while it is active and has an ODBC statement.
StatementRecord *cursor_statement(int32_t hStmt) {
  StatementRecord *statement = active_statement_from_handle(hStmt);
  if (!statement || statement->stmt == SQL_NULL_HSTMT) return nullptr;
  return statement;
}

// ---- The update row ---------------------------------------------------------------------------

bool has_update_row(const CursorState &cursor) { return cursor.column_count != NO_UPDATE_ROW; }

int32_t cell_display_size(int32_t display_size) {
  return display_size <= 0 || display_size > DISPLAY_SIZE_LIMIT ? DISPLAY_SIZE_LIMIT : display_size;
}

size_t value_space(const ColumnDescription &column) {
  return static_cast<size_t>(cell_display_size(column.display_size)) + 1;
}

size_t align_indicator(size_t offset) {
  constexpr size_t a = alignof(SQLLEN);
  return (offset + a - 1) / a * a;
}

// The indicator cell of a column in one row of the rowset (row 0 is the one clients set).
SQLLEN cell_indicator(std::span<const uint8_t> row_buffer, const CursorState &cursor,
                      const ColumnDescription &column, size_t row = 0) {
  SQLLEN value = 0;
  memcpy(&value,
         row_buffer.data() + row * static_cast<size_t>(cursor.row_length) + column.indicator_offset,
         sizeof value);
  return value;
}

SQLLEN cell_indicator(const CursorState &cursor, const ColumnDescription &column) {
  return cell_indicator(cursor.row_buffer, cursor, column);
}

void set_cell_indicator(CursorState &cursor, const ColumnDescription &column, SQLLEN value,
                        size_t row = 0) {
  memcpy(cursor.row_buffer.data() + row * static_cast<size_t>(cursor.row_length) +
             column.indicator_offset,
         &value, sizeof value);
}

int count_set_cells(const CursorState &cursor) {
  if (!has_update_row(cursor)) return 0;
  int set = 0;
  for (const ColumnDescription &column : cursor.columns)
    if (cell_indicator(cursor, column) != SQL_COLUMN_IGNORE) set++;
  return set;
}

void unbind_columns(StatementRecord *statement) {
  if (statement->stmt) SQLFreeStmt(statement->stmt, SQL_UNBIND);
}

// Unbinds first: the driver may still hold addresses inside the old row.
void release_update_row(StatementRecord *statement) {
  CursorState &cursor = statement->cursor;
  if (has_update_row(cursor) || !cursor.row_buffer.empty()) unbind_columns(statement);
  cursor.row_buffer = {};
  cursor.row_length = 0;
  cursor.columns = {};
  cursor.column_count = NO_UPDATE_ROW;
}

int32_t rowset_rows(const CursorState &cursor) { return std::max(cursor.rowset_size, 1); }

// Describes the result into a fresh update row with every cell unset.
SQLRETURN jdbc2_preparebindRow(StatementRecord *statement) {
  release_update_row(statement);
  CursorState &cursor = statement->cursor;
  uint16_t count = 0;
  SQLRETURN rc = GetColDescriptions(statement, &count, cursor.columns);
  if (!SQL_SUCCEEDED(rc) || count == 0 || cursor.columns.size() != count) {
    release_update_row(statement);
    return SQL_SUCCEEDED(rc) ? SQL_ERROR : rc;
  }
  size_t length = 0;
  for (ColumnDescription &column : cursor.columns) {
    column.cell_offset = static_cast<int32_t>(length);
    column.indicator_offset = static_cast<int32_t>(align_indicator(length + value_space(column)));
    length = static_cast<size_t>(column.indicator_offset) + sizeof(SQLLEN);
  }
  length = align_indicator(length);  // each row starts aligned for its indicator cells
  const size_t rows = static_cast<size_t>(rowset_rows(cursor));
  bool allocated = length <= UPDATE_ROW_LIMIT / rows;
  if (allocated) {
    try {
      cursor.row_buffer.assign(length * rows, 0);
    } catch (const std::bad_alloc &) {
      allocated = false;
    }
  }
  if (!allocated) {
    release_update_row(statement);
    record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
    return SQL_ERROR;
  }
  cursor.row_length = static_cast<int32_t>(length);
  cursor.column_count = count;
  for (size_t row = 0; row < rows; row++)
    for (const ColumnDescription &column : cursor.columns)
      set_cell_indicator(cursor, column, SQL_COLUMN_IGNORE, row);
  return rc;
}

// Sets one cell: length -1 is NULL, 0 or more a value of that many bytes.
SQLRETURN tav2_setCelln(StatementRecord *statement, int column_number,
                        std::span<const uint8_t> value) {
  CursorState &cursor = statement->cursor;
  ColumnDescription &column = cursor.columns[static_cast<size_t>(column_number - 1)];
  uint8_t *cell = cursor.row_buffer.data() + column.cell_offset;
  memset(cell, 0, value_space(column));
  if (!value.empty()) memcpy(cell, value.data(), value.size());
  set_cell_indicator(cursor, column, static_cast<SQLLEN>(value.size()));
  return SQL_SUCCESS;
}

void set_null_cell(StatementRecord *statement, int column_number) {
  CursorState &cursor = statement->cursor;
  set_cell_indicator(cursor, cursor.columns[static_cast<size_t>(column_number - 1)], SQL_NULL_DATA);
}

bool column_in_range(StatementRecord *statement, int64_t column) {
  const CursorState &cursor = statement->cursor;
  if (has_update_row(cursor) && column >= 1 && column <= cursor.column_count) return true;
  record_warningf(statement->session, "07009", 0, "Invalid descriptor index %" PRId64, column);
  return false;
}

// A value must leave room for the terminator in its cell.
bool value_fits(StatementRecord *statement, int column_number, size_t length) {
  const ColumnDescription &column =
      statement->cursor.columns[static_cast<size_t>(column_number - 1)];
  if (length < value_space(column)) return true;
  record_warningf(statement->session, "22001", 0,
                  "String data, right truncated: %zu bytes for column %d of %zu", length,
                  column_number, value_space(column) - 1);
  return false;
}

bool is_binary_type(SQLSMALLINT type) {
  return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// The buffer length a cell is bound with: a binary column's own length where it is smaller.
size_t bound_length(const ColumnDescription &column) {
  const size_t space = value_space(column);
  if (is_binary_type(column.sql_type) && column.length > 0)
    return std::min(static_cast<size_t>(column.length), space);
  return space;
}

// Whether a value of `length` bytes read into the cell arrived whole (text needs its terminator).
bool fits_cell(const ColumnDescription &column, SQLLEN length) {
  if (length < 0) return length == SQL_NULL_DATA;
  const size_t bound = bound_length(column);
  return is_binary_type(column.sql_type) ? static_cast<size_t>(length) <= bound
                                         : static_cast<size_t>(length) < bound;
}

// Binds every cell of the row as the driver's source and target of positioned calls. Some
// drivers (SQLite's) clear a column's indicator when it is bound, which would turn every cell
// into an empty value: the cells are kept as they were across the binding.
SQLRETURN jdbc2_bindRow(StatementRecord *statement) {
  CursorState &cursor = statement->cursor;
  if (!has_update_row(cursor)) {
    record_warning(statement->session, NO_VALUES, "HY001", 0);
    return SQL_ERROR;
  }
  std::vector<uint8_t> cells;
  try {
    cells = cursor.row_buffer;
  } catch (const std::bad_alloc &) {
    record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
    return SQL_ERROR;
  }
  if (cursor.rowset_size > 1) {
    // Rows of the rowset follow each other in the row buffer: row-wise binding.
    SQLRETURN rc =
        SQLSetStmtAttr(statement->stmt, SQL_ATTR_ROW_BIND_TYPE,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(cursor.row_length)), 0);
    if (rc != SQL_SUCCESS) record_statement_error(statement);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  SQLRETURN rc = SQL_SUCCESS;
  for (const ColumnDescription &column : cursor.columns) {
    rc = SQLBindCol(
        statement->stmt, column.number, is_binary_type(column.sql_type) ? SQL_C_BINARY : SQL_C_CHAR,
        cursor.row_buffer.data() + column.cell_offset, static_cast<SQLLEN>(bound_length(column)),
        reinterpret_cast<SQLLEN *>(cursor.row_buffer.data() + column.indicator_offset));
    if (!SQL_SUCCEEDED(rc)) {
      record_statement_error(statement);
      unbind_columns(statement);
      break;
    }
  }
  std::copy(cells.begin(), cells.end(), cursor.row_buffer.begin());
  return rc;
}

// ---- Value records of tav_ucs_one_go ----------------------------------------------------------

struct CellRecord {
  int32_t column;
  int32_t type;
  std::span<const uint8_t> value;
};

constexpr size_t RECORD_HEADER = 16;

int32_t block_word(std::span<const uint8_t> block, size_t at) {
  return static_cast<int32_t>(zo::get_le32(block.subspan(at).first<4>()));
}

// The bytes a value of this type needs at least.
size_t value_minimum(int32_t type) {
  switch (type) {
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return 12;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return 28;
    default: return 0;
  }
}

// Splits the block into its records; false, after recording why, for any record that does not
// lie wholly inside the block.
bool parse_cell_records(StatementRecord *statement, std::span<const uint8_t> block,
                        std::vector<CellRecord> &records) {
  auto refuse = [&](const char *why) {
    record_warningf(statement->session, "HY090", 0, "Invalid value block: %s", why);
    return false;
  };
  if (block.size() < 4) return refuse("no record count");
  const int32_t count = block_word(block, 0);
  if (count < 0) return refuse("negative record count");
  size_t at = 4;
  for (int32_t i = 0; i < count; i++) {
    if (block.size() - at < RECORD_HEADER) return refuse("record header past the block");
    CellRecord record{block_word(block, at), block_word(block, at + 4), {}};
    const int32_t length = block_word(block, at + 12);
    at += RECORD_HEADER;
    if (length < 0 || static_cast<size_t>(length) > block.size() - at)
      return refuse("value past the block");
    if (static_cast<size_t>(length) < value_minimum(record.type))
      return refuse("value too short for its type");
    record.value = block.subspan(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    try {
      records.push_back(record);
    } catch (const std::bad_alloc &) {
      record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
      return false;
    }
  }
  return true;
}

std::string value_text(std::span<const uint8_t> value) {
  const auto *begin = reinterpret_cast<const char *>(value.data());
  return std::string(begin, strnlen(begin, value.size()));
}

int32_t value_word(std::span<const uint8_t> value, size_t index) {
  return block_word(value, 4 * index);
}

// The ODBC text forms of dates, times and timestamps: the row binds its cells as characters.
bool datetime_text(StatementRecord *statement, int32_t type, std::span<const uint8_t> value,
                   std::string &text) {
  char out[96];
  const int64_t year = int64_t{value_word(value, 0)} + 1900;
  switch (type) {
    case SQL_TYPE_DATE:
      snprintf(out, sizeof out, "%04" PRId64 "-%02d-%02d", year, value_word(value, 1),
               value_word(value, 2));
      break;
    case SQL_TYPE_TIME:
      snprintf(out, sizeof out, "%02d:%02d:%02d", value_word(value, 0), value_word(value, 1),
               value_word(value, 2));
      break;
    default: {
      const int32_t fraction = value_word(value, 6);
      if (fraction < 0 || fraction > 999999999) {
        record_warningf(statement->session, "22008", 0, "Timestamp fraction %d out of range",
                        fraction);
        return false;
      }
      int n = snprintf(out, sizeof out, "%04" PRId64 "-%02d-%02d %02d:%02d:%02d", year,
                       value_word(value, 1), value_word(value, 2), value_word(value, 3),
                       value_word(value, 4), value_word(value, 5));
      if (fraction > 0 && n > 0) {
        char digits[16];
        snprintf(digits, sizeof digits, "%09d", fraction);
        size_t used = strlen(digits);
        while (used > 1 && digits[used - 1] == '0') used--;
        digits[used] = 0;
        snprintf(out + n, sizeof out - static_cast<size_t>(n), ".%s", digits);
      }
    }
  }
  text = out;
  return true;
}

// Sets the cell of one value record in the form its binding carries.
SQLRETURN tav_bindColNew(StatementRecord *statement, const CellRecord &record) {
  std::string text;
  bool formed = true;  // the cell holds `text` rather than the received bytes
  switch (record.type) {
    case 0: set_null_cell(statement, record.column); return SQL_SUCCESS;
    case SQL_INTEGER: text = std::to_string(atoi(value_text(record.value).c_str())); break;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      if (!datetime_text(statement, record.type, record.value, text)) return SQL_ERROR;
      break;
    default: formed = false; break;
  }
  std::span<const uint8_t> bytes = record.value;
  if (formed) bytes = std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  if (!value_fits(statement, record.column, bytes.size())) return SQL_ERROR;
  return tav2_setCelln(statement, record.column, bytes);
}

// ---- Cursor set-up and moving -----------------------------------------------------------------

SQLRETURN scroll_info(StatementRecord *statement, SQLUSMALLINT info, SQLUINTEGER *mask) {
  *mask = 0;
  SQLHDBC dbc = statement->connection ? statement->connection->dbc : SQL_NULL_HDBC;
  SQLRETURN rc = SQLGetInfo(dbc, info, mask, sizeof *mask, nullptr);
  if (rc != SQL_SUCCESS && dbc) extract_error(statement->session, dbc, SQL_HANDLE_DBC);
  return rc;
}

SQLRETURN set_statement_option(StatementRecord *statement, SQLINTEGER attribute, SQLULEN value) {
  SQLRETURN rc = SQLSetStmtAttr(statement->stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  if (rc != SQL_SUCCESS) record_statement_error(statement);
  return rc;
}

// The concurrency the driver offers for a request other than read-only, or -1.
int16_t offered_concurrency(SQLUINTEGER mask) {
  if (mask & SQL_SCCO_LOCK) return SQL_CONCUR_LOCK;
  if (mask & SQL_SCCO_OPT_ROWVER) return SQL_CONCUR_ROWVER;
  if (mask & SQL_SCCO_OPT_VALUES) return SQL_CONCUR_VALUES;
  return -1;
}

// The cursor type the driver offers for a request (forward-only, keyset-driven, dynamic or
// static), or -1 with the refusal's text.
int16_t offered_cursor_type(int16_t requested, SQLUINTEGER mask, const char **refusal) {
  if (requested == SQL_CURSOR_STATIC) {
    *refusal = STATIC_REFUSED;
    if (mask & SQL_SO_STATIC) return SQL_CURSOR_STATIC;
  } else if (requested == SQL_CURSOR_DYNAMIC) {
    *refusal = DYNAMIC_REFUSED;
    if (mask & SQL_SO_DYNAMIC) return SQL_CURSOR_DYNAMIC;
  } else {
    return requested;
  }
  return mask & SQL_SO_KEYSET_DRIVEN ? int16_t{SQL_CURSOR_KEYSET_DRIVEN} : int16_t{-1};
}

// The four cursor types and four concurrencies ODBC names; a client value outside them is
// refused before the driver sees it.
bool known_cursor_type(int16_t type) { return type >= 0 && type <= int16_t{SQL_CURSOR_STATIC}; }
bool known_concurrency(int16_t concurrency) {
  return concurrency >= SQL_CONCUR_READ_ONLY && concurrency <= SQL_CONCUR_VALUES;
}

// The row-status array has one entry per row of the rowset, at least one. It only grows: a
// driver may keep the address of the array it was last given.
bool reserve_row_status(StatementRecord *statement, size_t rows) {
  std::vector<SQLUSMALLINT> &status = statement->cursor.row_status;
  rows = std::max<size_t>(rows, 1);
  try {
    if (status.size() < rows) status.assign(rows, 0);
    else std::fill(status.begin(), status.end(), 0);
  } catch (const std::bad_alloc &) {
    record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
    return false;
  }
  return true;
}

// The rowset size the driver will use for the next SQLExtendedFetch.
size_t driver_rowset(StatementRecord *statement) {
  SQLULEN size = 1;
  if (!SQL_SUCCEEDED(SQLGetStmtAttr(statement->stmt, SQL_ROWSET_SIZE, &size, 0, nullptr))) size = 1;
  return static_cast<size_t>(std::clamp<SQLULEN>(size, 1, MAX_ROWSET_SIZE));
}

// One SQLExtendedFetch into the row-status array; rows receives the count the driver reports.
SQLRETURN DoExtendedFetch(StatementRecord *statement, SQLUSMALLINT fetch_type, SQLLEN row,
                          SQLULEN *rows) {
  *rows = 0;
  CursorState &cursor = statement->cursor;
  const size_t rowset = driver_rowset(statement);
  if (!reserve_row_status(statement, rowset)) return SQL_ERROR;
  // Cells bound for fewer rows than the driver will write must not stay bound.
  if (has_update_row(cursor) && rowset > static_cast<size_t>(rowset_rows(cursor)))
    unbind_columns(statement);
  cursor.row_status[0] = STATUS_UNSET;
  return SQLExtendedFetch(statement->stmt, fetch_type, row, rows, cursor.row_status.data());
}

// ---- Drivers that write every column ----------------------------------------------------------

// Drivers, by the file name they report, whose positioned updates and inserts set every column
// of the row and take a cell marked SQL_COLUMN_IGNORE for a value.
constexpr std::string_view EVERY_COLUMN_DRIVERS[] = {"libsqlite3odbc", "sqlite3odbc",
                                                     "libsqliteodbc", "sqliteodbc"};

bool writes_every_column(StatementRecord *statement) {
  SQLHDBC dbc = statement->connection ? statement->connection->dbc : SQL_NULL_HDBC;
  char name[256] = {};
  if (!dbc || !SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, nullptr)))
    return false;
  std::string_view file(name, strnlen(name, sizeof name));
  if (size_t slash = file.rfind('/'); slash != std::string_view::npos)
    file.remove_prefix(slash + 1);
  for (std::string_view driver : EVERY_COLUMN_DRIVERS) {
    if (!file.starts_with(driver)) continue;
    const std::string_view rest = file.substr(driver.size());
    if (rest.empty() || rest.front() == '.' || rest.front() == '-') return true;
  }
  return false;
}

// The rows of the rowset a positioned call on `row` works on (0: all of them).
struct RowRange {
  size_t first, end;
};

RowRange operation_rows(const CursorState &cursor, SQLSETPOSIROW row) {
  if (row == 0) return {0, static_cast<size_t>(rowset_rows(cursor))};
  return {static_cast<size_t>(row) - 1, static_cast<size_t>(row)};
}

uint8_t *cell_at(CursorState &cursor, const ColumnDescription &column, size_t row) {
  return cursor.row_buffer.data() + row * static_cast<size_t>(cursor.row_length) +
         column.cell_offset;
}

// What an update through a driver that writes every column needs besides the bound cells: the
// client's cells as they were, and each row as the driver serves it.
struct EveryColumnUpdate {
  std::vector<uint8_t> given;
  std::vector<std::string> fetched;  // per row of the operation
};

// The bytes a cell holds by its indicator: nothing for NULL, the value for a length.
std::string_view cell_bytes(CursorState &cursor, const ColumnDescription &column, size_t row) {
  const SQLLEN indicator = cell_indicator(cursor.row_buffer, cursor, column, row);
  const size_t length =
      indicator > 0 ? std::min(static_cast<size_t>(indicator), value_space(column)) : 0;
  return {reinterpret_cast<const char *>(cell_at(cursor, column, row)), length};
}

// One row of cells as a text: each column's indicator, then its bytes.
std::string row_image(CursorState &cursor, size_t row) {
  std::string image;
  for (const ColumnDescription &column : cursor.columns) {
    const SQLLEN indicator = cell_indicator(cursor.row_buffer, cursor, column, row);
    image.append(reinterpret_cast<const char *>(&indicator), sizeof indicator);
    image += cell_bytes(cursor, column, row);
  }
  return image;
}

WrittenRow *written_row(CursorState &cursor, const std::string &fetched) {
  for (WrittenRow &written : cursor.written_rows)
    if (written.fetched == fetched) return &written;
  return nullptr;
}

const WrittenCell *written_cell(const WrittenRow *written, uint16_t column) {
  if (!written) return nullptr;
  for (const WrittenCell &cell : written->cells)
    if (cell.column == column) return &cell;
  return nullptr;
}

void put_cell(CursorState &cursor, const ColumnDescription &column, size_t row, SQLLEN indicator,
              std::string_view bytes) {
  uint8_t *cell = cell_at(cursor, column, row);
  memset(cell, 0, value_space(column));
  memcpy(cell, bytes.data(), std::min(bytes.size(), value_space(column) - 1));
  set_cell_indicator(cursor, column, indicator, row);
}

bool is_character_type(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return true;
    default: return false;
  }
}

// Whether a current value is a floating-point number (written with a point or an exponent, as
// even a whole one is) in a column that keeps numbers as numbers: the driver serves it rounded
// to 15 digits, so writing it back could change it. Texts, bytes and integers come back as they
// are.
bool is_rounded_number(const ColumnDescription &column, std::string_view value) {
  if (is_character_type(column.sql_type) || is_binary_type(column.sql_type) || value.empty())
    return false;
  const std::string text(value);
  char *end = nullptr;
  strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != 0) return false;
  return text.find_first_not_of("+-0123456789") != std::string::npos;
}

// Gives each unset cell of the rows an update writes the row's current value: what an earlier
// update through this cursor wrote, else the value read through the bound cells (a refresh);
// the client's values are put back over what the refresh read into theirs. False, after
// recording why, when the refresh fails or a current value would not come back as it is.
bool keep_unset_cells(StatementRecord *statement, SQLSETPOSIROW row, EveryColumnUpdate &update) {
  CursorState &cursor = statement->cursor;
  SQLRETURN rc = SQLSetPos(statement->stmt, row, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
  if (!SQL_SUCCEEDED(rc)) {
    record_statement_error(statement);
    return false;
  }
  const RowRange rows = operation_rows(cursor, row);
  const std::span<const uint8_t> given = update.given;
  for (size_t r = rows.first; r < rows.end; r++) {
    update.fetched.push_back(row_image(cursor, r));
    const WrittenRow *written = written_row(cursor, update.fetched.back());
    for (const ColumnDescription &column : cursor.columns) {
      const SQLLEN set = cell_indicator(given, cursor, column, r);
      const size_t at = static_cast<size_t>(cell_at(cursor, column, r) - cursor.row_buffer.data());
      if (set != SQL_COLUMN_IGNORE) {
        memcpy(cursor.row_buffer.data() + at, given.data() + at, value_space(column));
        set_cell_indicator(cursor, column, set, r);
      } else if (const WrittenCell *cell = written_cell(written, column.number)) {
        put_cell(cursor, column, r, cell->indicator, cell->value);
      } else if (const SQLLEN current = cell_indicator(cursor.row_buffer, cursor, column, r);
                 !fits_cell(column, current)) {
        record_warningf(statement->session, "22001", 0, VALUE_TOO_LONG, column.number,
                        static_cast<long long>(current), bound_length(column));
        return false;
      } else if (is_rounded_number(column, cell_bytes(cursor, column, r))) {
        record_warningf(statement->session, "HY000", 0, ROUNDED_NUMBER, column.number);
        return false;
      }
    }
  }
  return true;
}

// The memory kept for the values written through one cursor, at most.
constexpr size_t WRITTEN_LIMIT = 16u * 1024u * 1024u;

// The bytes remembering the client's cells of the rows would take.
size_t written_size(CursorState &cursor, const EveryColumnUpdate &update, RowRange rows) {
  size_t size = 0;
  for (size_t r = rows.first; r < rows.end; r++) {
    size += update.fetched[r - rows.first].size();
    for (const ColumnDescription &column : cursor.columns)
      if (cell_indicator(update.given, cursor, column, r) != SQL_COLUMN_IGNORE)
        size += sizeof(WrittenCell) + value_space(column);
  }
  return size;
}

// Remembers the client's cells of each row the update changed, by the row the driver serves.
void remember_written(CursorState &cursor, const EveryColumnUpdate &update, RowRange rows,
                      std::span<const SQLUSMALLINT> status) {
  for (size_t r = rows.first; r < rows.end; r++) {
    if (status[r] != SQL_ROW_UPDATED) continue;
    const std::string &fetched = update.fetched[r - rows.first];
    WrittenRow *written = written_row(cursor, fetched);
    if (!written) {
      cursor.written_rows.push_back({fetched, {}});
      written = &cursor.written_rows.back();
      cursor.written_bytes += fetched.size();
    }
    for (const ColumnDescription &column : cursor.columns) {
      const SQLLEN indicator = cell_indicator(update.given, cursor, column, r);
      if (indicator == SQL_COLUMN_IGNORE) continue;
      std::string value(cell_bytes(cursor, column, r));
      cursor.written_bytes += sizeof(WrittenCell) + value.size();
      auto same =
          std::find_if(written->cells.begin(), written->cells.end(),
                       [&](const WrittenCell &cell) { return cell.column == column.number; });
      if (same != written->cells.end()) *same = {column.number, indicator, std::move(value)};
      else written->cells.push_back({column.number, indicator, std::move(value)});
    }
  }
}

// One text attribute of a result column, "" when the driver has none.
std::string column_text(SQLHSTMT stmt, uint16_t column, SQLUSMALLINT field) {
  char text[512] = {};
  if (!SQL_SUCCEEDED(SQLColAttribute(stmt, column, field, text, sizeof text, nullptr, nullptr)))
    return "";
  return std::string(text, strnlen(text, sizeof text));
}

// The text of one column of the current row of a catalog result, "" for NULL or a failure.
std::string catalog_text(SQLHSTMT stmt, SQLUSMALLINT column, bool *is_null = nullptr) {
  char text[512] = {};
  SQLLEN indicator = SQL_NULL_DATA;
  if (!SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &indicator)))
    indicator = SQL_NULL_DATA;
  if (is_null) *is_null = indicator == SQL_NULL_DATA;
  return indicator == SQL_NULL_DATA ? "" : std::string(text, strnlen(text, sizeof text));
}

// Whether the table column behind a result column has a DEFAULT, which a driver writing every
// column would replace by NULL in a new row. The catalog's names are patterns: only the row of
// exactly this table and column counts.
bool has_default(StatementRecord *statement, const ColumnDescription &column) {
  const std::string table = column_text(statement->stmt, column.number, SQL_DESC_BASE_TABLE_NAME);
  const std::string name = column_text(statement->stmt, column.number, SQL_DESC_BASE_COLUMN_NAME);
  if (table.empty() || name.empty() || !statement->connection) return false;
  SQLHSTMT probe = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, statement->connection->dbc, &probe)))
    return false;
  bool found = false;
  if (SQL_SUCCEEDED(SQLColumns(probe, nullptr, 0, nullptr, 0, (SQLCHAR *)table.c_str(), SQL_NTS,
                               (SQLCHAR *)name.c_str(), SQL_NTS))) {
    while (!found && SQL_SUCCEEDED(SQLFetch(probe))) {
      bool no_default = true;
      if (catalog_text(probe, 3) != table || catalog_text(probe, 4) != name) continue;
      // The word NULL is a default of NULL, which the insert writes anyway.
      const std::string fallback = catalog_text(probe, 13, &no_default);
      found = !no_default && strcasecmp(fallback.c_str(), "NULL") != 0;
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, probe);
  return found;
}

// A new row's unset cells are NULL: the driver would read them as empty texts. False, after
// recording why, when a column left out has a DEFAULT, which NULL would replace.
bool null_unset_cells(StatementRecord *statement, SQLSETPOSIROW row) {
  CursorState &cursor = statement->cursor;
  const RowRange rows = operation_rows(cursor, row);
  for (size_t r = rows.first; r < rows.end; r++)
    for (const ColumnDescription &column : cursor.columns) {
      if (cell_indicator(cursor.row_buffer, cursor, column, r) != SQL_COLUMN_IGNORE) continue;
      if (has_default(statement, column)) {
        record_warningf(statement->session, "HY000", 0, DEFAULT_LEFT_OUT, column.number);
        return false;
      }
      set_cell_indicator(cursor, column, SQL_NULL_DATA, r);
    }
  return true;
}

// Readies the bound cells of an update or insert for a driver that writes every column; false,
// after recording why, when the operation cannot be made to write only what the client set.
bool complete_cells(StatementRecord *statement, SQLSETPOSIROW row, SQLUSMALLINT operation,
                    EveryColumnUpdate &update) {
  CursorState &cursor = statement->cursor;
  try {
    update.given = cursor.row_buffer;
    if (operation == SQL_ADD) return null_unset_cells(statement, row);
    if (!keep_unset_cells(statement, row, update)) return false;
  } catch (const std::bad_alloc &) {
    record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
    return false;
  }
  if (cursor.written_bytes + written_size(cursor, update, operation_rows(cursor, row)) >
      WRITTEN_LIMIT) {
    record_warning(statement->session, TOO_MANY_CHANGES, "HY000", 0);
    return false;
  }
  return true;
}

// The client's cells as they were before an operation filled them in.
void restore_cells(CursorState &cursor, const std::vector<uint8_t> &given) {
  if (given.size() == cursor.row_buffer.size())
    std::copy(given.begin(), given.end(), cursor.row_buffer.begin());
}

// An update or insert reads the cells of the rows it names, which must lie inside the row buffer.
bool rows_inside_update_row(StatementRecord *statement, SQLSETPOSIROW row) {
  const size_t rows = static_cast<size_t>(rowset_rows(statement->cursor));
  if (row > rows || driver_rowset(statement) > rows) {
    record_warningf(statement->session, "HY107", 0, "Row value %llu out of range",
                    static_cast<unsigned long long>(row));
    return false;
  }
  return true;
}

// The state a row of the operation must reach for it to have taken effect.
SQLUSMALLINT effect_status(SQLUSMALLINT operation) {
  switch (operation) {
    case SQL_UPDATE: return SQL_ROW_UPDATED;
    case SQL_DELETE: return SQL_ROW_DELETED;
    default: return SQL_ROW_ADDED;
  }
}

// SQLSetPos through a driver that writes every column. Such a driver finds the row by the key
// it first fetched and reports success also when no row had it (the row was deleted, or its key
// changed, since): each row's status, which it marks only for a row it changed, tells.
SQLRETURN every_column_set_pos(StatementRecord *statement, SQLSETPOSIROW row,
                               SQLUSMALLINT operation, const EveryColumnUpdate *update) {
  CursorState &cursor = statement->cursor;
  const RowRange rows = operation_rows(cursor, row);
  std::vector<SQLUSMALLINT> status;
  try {
    status.assign(std::max(rows.end, driver_rowset(statement)), SQL_ROW_NOROW);
  } catch (const std::bad_alloc &) {
    record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
    return SQL_ERROR;
  }
  SQLRETURN rc = SQLSetStmtAttr(statement->stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
  if (SQL_SUCCEEDED(rc)) {
    rc = SQLSetPos(statement->stmt, row, operation, SQL_LOCK_NO_CHANGE);
    if (rc != SQL_SUCCESS) record_statement_error(statement);
  } else {
    record_statement_error(statement);
  }
  SQLSetStmtAttr(statement->stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (update) {
    try {
      remember_written(cursor, *update, rows, status);
    } catch (const std::bad_alloc &) {
      // The row changed; only a later update of it through this cursor could now undo that.
      record_warning(statement->session, MEMORY_FAILED, "HY013", 0);
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  for (size_t r = rows.first; r < rows.end; r++) {
    if (status[r] == effect_status(operation)) continue;
    record_warningf(statement->session, "HY000", 0, ROW_NOT_FOUND,
                    static_cast<unsigned long long>(r + 1));
    return SQL_ERROR;
  }
  return rc;
}

// Positions, updates, adds or deletes with the row's cells bound where the operation sends
// them; the columns are unbound and the client's cells restored afterwards whatever happened.
SQLRETURN positioned(StatementRecord *statement, SQLSETPOSIROW row, SQLUSMALLINT operation,
                     int16_t *row_status) {
  const bool sends_values = operation == SQL_UPDATE || operation == SQL_ADD;
  const bool every_column =
      (sends_values || operation == SQL_DELETE) && writes_every_column(statement);
  EveryColumnUpdate update;
  if (sends_values) {
    if (count_set_cells(statement->cursor) == 0) {
      record_warning(statement->session, NO_VALUES, "HY001", 0);
      unbind_columns(statement);
      return SQL_ERROR;
    }
    if (!rows_inside_update_row(statement, row)) {
      unbind_columns(statement);
      return SQL_ERROR;
    }
    SQLRETURN bound = jdbc2_bindRow(statement);
    if (!SQL_SUCCEEDED(bound)) return bound;
    if (every_column && !complete_cells(statement, row, operation, update)) {
      unbind_columns(statement);
      restore_cells(statement->cursor, update.given);
      return SQL_ERROR;
    }
  }
  SQLRETURN rc;
  if (every_column) {
    rc = every_column_set_pos(statement, row, operation,
                              operation == SQL_UPDATE ? &update : nullptr);
  } else {
    rc = SQLSetPos(statement->stmt, row, operation, SQL_LOCK_NO_CHANGE);
    if (rc != SQL_SUCCESS) record_statement_error(statement);
  }
  if (row_status && !statement->cursor.row_status.empty())
    *row_status = static_cast<int16_t>(statement->cursor.row_status[0]);
  unbind_columns(statement);
  restore_cells(statement->cursor, update.given);
  return rc;
}

// The less successful of two results: an error first, then success with information.
SQLRETURN worse(SQLRETURN a, SQLRETURN b) {
  if (!SQL_SUCCEEDED(a)) return a;
  if (!SQL_SUCCEEDED(b)) return b;
  return a == SQL_SUCCESS_WITH_INFO ? a : b;
}

}  // namespace

SQLRETURN PrepareForExtendedFetch(StatementRecord *statement, int16_t concurrency,
                                  int16_t cursor_type, int32_t rowset_size) {
  if (rowset_size < 1 || rowset_size > MAX_ROWSET_SIZE) {
    record_warningf(statement->session, "HY024", 0, "Invalid rowset size %d (1 to %d)", rowset_size,
                    MAX_ROWSET_SIZE);
    return SQL_ERROR;
  }
  if (!known_cursor_type(cursor_type)) {
    record_warningf(statement->session, "HY024", 0, "Invalid cursor type %d", cursor_type);
    return SQL_ERROR;
  }
  if (!known_concurrency(concurrency)) {
    record_warningf(statement->session, "HY024", 0, "Invalid concurrency %d", concurrency);
    return SQL_ERROR;
  }
  SQLUINTEGER mask = 0;
  SQLRETURN rc;
  if (concurrency != SQL_CONCUR_READ_ONLY) {
    rc = scroll_info(statement, SQL_SCROLL_CONCURRENCY, &mask);
    if (!SQL_SUCCEEDED(rc)) return rc;
    concurrency = offered_concurrency(mask);
    if (concurrency < 0) {
      record_warning(statement->session, CONCURRENCY_REFUSED, "HY001", 0);
      return SQL_ERROR;
    }
  }
  rc = set_statement_option(statement, SQL_ATTR_CONCURRENCY, static_cast<SQLULEN>(concurrency));
  if (!SQL_SUCCEEDED(rc)) return rc;

  if (cursor_type != SQL_CURSOR_FORWARD_ONLY) {
    rc = scroll_info(statement, SQL_SCROLL_OPTIONS, &mask);
    if (!SQL_SUCCEEDED(rc)) return rc;
    const char *refusal = nullptr;
    cursor_type = offered_cursor_type(cursor_type, mask, &refusal);
    if (cursor_type < 0) {
      record_warning(statement->session, refusal, "HY001", 0);
      return SQL_ERROR;
    }
  }
  rc = set_statement_option(statement, SQL_ATTR_CURSOR_TYPE,
                            static_cast<SQLULEN>(static_cast<uint16_t>(cursor_type)));
  if (!SQL_SUCCEEDED(rc)) {
    reserve_row_status(statement, static_cast<size_t>(rowset_rows(statement->cursor)));
    return rc;
  }
  rc = set_statement_option(statement, SQL_ROWSET_SIZE, static_cast<SQLULEN>(rowset_size));
  if (SQL_SUCCEEDED(rc)) statement->cursor.rowset_size = rowset_size;
  if (!reserve_row_status(statement, static_cast<size_t>(rowset_rows(statement->cursor))))
    return SQL_ERROR;
  return rc;
}

int16_t jdbc2_createStatement(int32_t hStmt, int16_t resultSetType, int16_t resultSetConcurrency) {
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return PrepareForExtendedFetch(statement, resultSetConcurrency, resultSetType, 1);
}

int16_t jdbc2_prepareStatement(int32_t hStmt, int32_t sql_length, const char *sql) {
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  tav_reset_result(statement);
  InText text = in_text(sql_length, sql);
  SQLRETURN prepare_result = SQL_SUCCESS;
  return tav_prepare(statement, text.present ? text.text.c_str() : nullptr, &prepare_result);
}

int16_t sql_ExtendedFetch(int32_t hStmt, int16_t fetchType, int32_t irow) {
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  SQLULEN rows = 0;
  SQLRETURN rc = DoExtendedFetch(statement, static_cast<SQLUSMALLINT>(fetchType), irow, &rows);
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) record_statement_error(statement);
  return SQL_SUCCEEDED(rc) ? SQL_SUCCESS : rc;
}

int16_t sql_MoveLast(int32_t hStmt, int32_t *offset) {
  *offset = 0;
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  // Counting starts from the first row whatever row the cursor is on.
  SQLULEN rows = 0;
  int64_t count = 0;
  SQLRETURN rc = DoExtendedFetch(statement, SQL_FETCH_FIRST, 1, &rows);
  while (SQL_SUCCEEDED(rc)) {
    count += static_cast<int64_t>(rows);
    rc = DoExtendedFetch(statement, SQL_FETCH_NEXT, 1, &rows);
  }
  if (rc == SQL_NO_DATA) rc = DoExtendedFetch(statement, SQL_FETCH_LAST, 1, &rows);
  if (!SQL_SUCCEEDED(rc)) {
    *offset = rc - 1000;
    if (rc == SQL_NO_DATA) return SQL_SUCCESS;
    record_statement_error(statement);
    return rc;
  }
  *offset = clamp_i32(static_cast<SQLLEN>(count));
  return SQL_SUCCESS;
}

int16_t sql_SetPos(int32_t hStmt, int32_t row, int16_t operation, int16_t *rowStatus) {
  *rowStatus = 0;
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  if (row < 0) {
    record_warningf(statement->session, "HY107", 0, "Row value %d out of range", row);
    return SQL_ERROR;
  }
  return positioned(statement, static_cast<SQLSETPOSIROW>(row),
                    static_cast<SQLUSMALLINT>(operation), rowStatus);
}

int16_t jdbc2_deleteRow(int32_t hStmt) {
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  clear_warnings(statement->session);
  if (writes_every_column(statement))
    return every_column_set_pos(statement, 1, SQL_DELETE, nullptr);
  SQLRETURN rc = SQLSetPos(statement->stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
  if (rc != SQL_SUCCESS) record_statement_error(statement);
  return rc;
}

int16_t jdbc2_updateRow(int32_t hStmt) {
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  return positioned(statement, 0, SQL_UPDATE, nullptr);
}

int16_t tav2_ShipLengths(int32_t hStmt, int32_t rows_length, const char *rows) {
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (rows_length < 0 || rows_length % 4 != 0) {
    record_warningf(statement->session, "HY090", 0, "Invalid length block of %d bytes",
                    rows_length);
    return SQL_ERROR;
  }
  // Columns beyond the lengths received are not sent: their lengths read as "not set".
  const auto block =
      std::span(reinterpret_cast<const uint8_t *>(rows), static_cast<size_t>(rows_length));
  const size_t received = std::min<size_t>(block.size() / 4, MAX_UPDATE_CELLS);
  std::fill(std::begin(statement->update_cell_lengths), std::end(statement->update_cell_lengths),
            -2);
  for (size_t i = 0; i < received; i++)
    statement->update_cell_lengths[i] = block_word(block, 4 * i);
  return jdbc2_preparebindRow(statement);
}

int16_t tav2_ShipDataStrings(int32_t hStmt, int32_t rows_length, const char *rows) {
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  CursorState &cursor = statement->cursor;
  if (!has_update_row(cursor)) {
    record_warning(statement->session, NO_VALUES, "HY001", 0);
    return SQL_ERROR;
  }
  const auto block = std::span(reinterpret_cast<const uint8_t *>(rows),
                               static_cast<size_t>(std::max(rows_length, 0)));
  const int columns = std::min<int>(cursor.column_count, MAX_UPDATE_CELLS);
  // The whole walk is checked before a cell changes.
  size_t at = 0;
  for (int c = 1; c <= columns; c++) {
    const int32_t length = statement->update_cell_lengths[c - 1];
    if (length <= 0) continue;
    if (static_cast<size_t>(length) > block.size() - at) {
      record_warningf(statement->session, "HY090", 0,
                      "Value of column %d (%d bytes) past the end of the block", c, length);
      return SQL_ERROR;
    }
    if (!value_fits(statement, c, static_cast<size_t>(length))) return SQL_ERROR;
    at += static_cast<size_t>(length);
  }
  at = 0;
  for (int c = 1; c <= columns; c++) {
    const int32_t length = statement->update_cell_lengths[c - 1];
    if (length == SQL_NULL_DATA) set_null_cell(statement, c);
    if (length < 0) continue;  // below -1: the column is not sent
    tav2_setCelln(statement, c, block.subspan(at, static_cast<size_t>(length)));
    at += static_cast<size_t>(length);
  }
  return SQL_SUCCESS;
}

// Values travel as strings (tav2_ShipDataStrings); this older form carries nothing to keep.
int16_t tav2_ShipData(int32_t hStmt, int32_t rows_length, const char *rows) {
  (void)rows_length;
  (void)rows;
  return cursor_statement(hStmt) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

int16_t tav_ucs_one_go(int32_t hStmt, int32_t pset_length, const char *pset) {
  StatementRecord *statement = cursor_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  const auto block = std::span(reinterpret_cast<const uint8_t *>(pset),
                               static_cast<size_t>(std::max(pset_length, 0)));
  std::vector<CellRecord> records;
  if (!parse_cell_records(statement, block, records)) return SQL_ERROR;
  SQLRETURN prepared = jdbc2_preparebindRow(statement);
  if (!SQL_SUCCEEDED(prepared)) return prepared;
  for (const CellRecord &record : records)
    if (!column_in_range(statement, record.column)) {
      release_update_row(statement);
      return SQL_ERROR;
    }
  for (const CellRecord &record : records) {
    SQLRETURN rc = tav_bindColNew(statement, record);
    if (!SQL_SUCCEEDED(rc)) {
      release_update_row(statement);
      return rc;
    }
  }
  return worse(prepared, jdbc2_bindRow(statement));
}
