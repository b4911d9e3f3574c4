// service/results.cpp — what a result looks like: its column count, the column-info block,
// single-column descriptions and attributes, the full description kept for positioned
// updates, and the per-column transfer types that the row functions read values in.
//
// Every text and block goes out through a bounded writer: the client's capacity, not the
// driver's buffer length, decides how much is written. Integers inside blocks are 32-bit
// little-endian whatever byte order the conversation negotiated.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "service.h"
#include "service_functions.h"
#include "zo_bytes.h"

namespace {

constexpr size_t NAME_BUFFER = 257;   // SQLDescribeCol name buffer of the column-info block
constexpr size_t LABEL_BUFFER = 300;  // label and text attribute buffer
constexpr size_t SINGLE_NAME = 129;   // name buffer of tav_getColumnInfo
constexpr size_t SINGLE_LABEL = 100;  // bytes of the label that tav_getColumnInfo sends
constexpr size_t DESCRIPTION_TEXT = 10006;
constexpr int32_t INFO_BLOCK = 4000;    // the column-info block never grows beyond this
constexpr int32_t LARGEST_ENTRY = 594;  // room kept free before each entry
constexpr int32_t ENTRY_TABLE = 24;     // six end-offset words
constexpr SQLLEN DISPLAY_SIZE_CAP = 8000;

// ODBC reports dates and times by their ODBC 2 codes to some callers; clients expect the
// ODBC 3 codes.
SQLSMALLINT odbc3_type(SQLSMALLINT type) {
  switch (type) {
    case SQL_DATE: return SQL_TYPE_DATE;
    case SQL_TIME: return SQL_TYPE_TIME;
    case SQL_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return type;
  }
}

// The column size as the column-info block carries it: cut to 16 bits, as the client reads it.
int16_t size_as_i16(SQLULEN size) { return static_cast<int16_t>(static_cast<uint16_t>(size)); }

struct DescribedColumn {
  std::string name;
  std::string label;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = 0;
};

// Text of a terminated buffer that the driver may have filled up to its end.
std::string buffer_text(const SQLCHAR *buffer, size_t size) {
  return std::string(reinterpret_cast<const char *>(buffer),
                     strnlen(reinterpret_cast<const char *>(buffer), size));
}

// A text attribute into a zeroed buffer of `size` bytes; the ODBC result.
SQLRETURN text_attribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLCHAR *buffer,
                         SQLSMALLINT size, SQLSMALLINT *length) {
  memset(buffer, 0, static_cast<size_t>(size));
  SQLSMALLINT reported = 0;
  SQLRETURN rc = SQLColAttribute(stmt, column, field, buffer, size, &reported, nullptr);
  if (length) *length = reported;
  return rc;
}

// A numeric attribute; the driver writes a full SQLLEN, so it lands in one. The character
// buffer is there for drivers that write a text even when asked for a number.
SQLRETURN numeric_attribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLLEN *value) {
  alignas(16) SQLCHAR scratch[LABEL_BUFFER] = {};
  SQLSMALLINT reported = 0;
  *value = 0;
  return SQLColAttribute(stmt, column, field, scratch, sizeof scratch, &reported, value);
}

// The name that replaces both the driver's name and label of a catalog result's column, or
// null when the statement has none for it.
const char *override_name(const StatementRecord *statement, SQLUSMALLINT column) {
  if (!statement->name_override || column < 1 || column >= statement->name_override_limit)
    return nullptr;
  return statement->name_override[column - 1];
}

// Name, type, size, digits, nullability and label of one column. On a failed describe the
// column has empty texts and zeros.
DescribedColumn describe_for_block(StatementRecord *statement, SQLUSMALLINT column) {
  DescribedColumn d;
  SQLCHAR name[NAME_BUFFER] = {};
  SQLSMALLINT name_length = 0;
  SQLRETURN rc = SQLDescribeCol(statement->stmt, column, name, sizeof name, &name_length, &d.type,
                                &d.size, &d.digits, &d.nullable);
  if (!SQL_SUCCEEDED(rc)) return DescribedColumn{};
  d.name = buffer_text(name, sizeof name);
  SQLCHAR label[LABEL_BUFFER];
  if (SQL_SUCCEEDED(
          text_attribute(statement->stmt, column, SQL_DESC_LABEL, label, sizeof label, nullptr)))
    d.label = buffer_text(label, sizeof label);
  else extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
  if (const char *alias = override_name(statement, column)) d.name = d.label = alias;
  return d;
}

// One column-info entry: six end offsets and the six items.
std::vector<uint8_t> column_entry(const DescribedColumn &d) {
  char numbers[4][16];
  snprintf(numbers[0], sizeof numbers[0], "%d", size_as_i16(d.size));
  snprintf(numbers[1], sizeof numbers[1], "%d", odbc3_type(d.type));
  snprintf(numbers[2], sizeof numbers[2], "%d", d.digits);
  snprintf(numbers[3], sizeof numbers[3], "%d", d.nullable);
  const std::string_view items[6] = {d.name,     d.label,    numbers[0],
                                     numbers[1], numbers[2], numbers[3]};
  std::vector<uint8_t> entry(ENTRY_TABLE);
  uint32_t end = 0;
  for (int i = 0; i < 6; i++) {
    end += static_cast<uint32_t>(items[i].size());
    zo::put_le32(std::span<uint8_t, 4>(entry.data() + 4 * i, 4), end);
  }
  for (const auto &item : items) entry.insert(entry.end(), item.begin(), item.end());
  return entry;
}

void put_word(char *block, size_t index, uint32_t value) {
  zo::put_le32(std::span<uint8_t, 4>(reinterpret_cast<uint8_t *>(block) + 4 * index, 4), value);
}

// Column count of the statement's result; the ODBC result.
SQLRETURN result_columns(StatementRecord *statement, SQLSMALLINT *count) {
  *count = 0;
  SQLRETURN rc = SQLNumResultCols(statement->stmt, count);
  if (!SQL_SUCCEEDED(rc)) *count = 0;
  return rc;
}

// The transfer type in which the row functions read a column of this SQL type.
int16_t transfer_type(SQLLEN sql_type) {
  switch (sql_type) {
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR: return SQL_C_WCHAR;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY: return SQL_C_BINARY;
    default: return SQL_C_CHAR;
  }
}

// The statement of a column-attribute call whose column number ODBC can take; 0 is the
// bookmark column, a larger one the driver judges.
SQLRETURN attribute_statement(int32_t hStmt, int32_t column, StatementRecord **out) {
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (column < 0 || column > UINT16_MAX) {
    record_warningf(statement->session, "07009", 0, "Invalid descriptor index %d", column);
    return SQL_ERROR;
  }
  *out = statement;
  return SQL_SUCCESS;
}

}  // namespace

StatementRecord *live_statement(int32_t hStmt) {
  StatementRecord *statement = statement_from_handle(hStmt);
  if (!statement || statement->stmt == SQL_NULL_HSTMT) return nullptr;
  return statement;
}

// ---------------------------------------------------------------------------------------------
// Column count and the column-info block

int16_t jdbc_getColumnCount(int32_t hStmt, int16_t *columnCount) {
  *columnCount = 0;
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(result_columns(statement, &count))) {
    extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
    return 0;
  }
  *columnCount = count;
  return 0;
}

int16_t tav_getColumnInfoArray(int32_t hStmt, int16_t nextColumn, int16_t *readColumn,
                               int32_t *startPositionsBlock_length, char *startPositionsBlock,
                               int32_t *tableDataBlock_length, char *tableDataBlock) {
  const int32_t position_capacity = std::max(*startPositionsBlock_length, 0);
  const int32_t data_capacity = std::max(*tableDataBlock_length, 0);
  *readColumn = 0;
  *startPositionsBlock_length = 0;
  *tableDataBlock_length = 0;
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  SessionRecord *session = statement->session;

  SQLSMALLINT count = 0;
  SQLRETURN rc = result_columns(statement, &count);
  if (!SQL_SUCCEEDED(rc) || count <= 0) {
    extract_error(session, statement->stmt, SQL_HANDLE_STMT);
    return rc;
  }
  if (nextColumn < 1 || nextColumn > count) {
    record_warningf(session, "07009", 0, "Invalid descriptor index %d (the result has %d columns)",
                    nextColumn, count);
    return SQL_ERROR;
  }
  // Words the start positions can take: the client never gets more than its capacity.
  const int32_t word_capacity = position_capacity / 4;
  const int32_t block_limit = std::min(data_capacity, INFO_BLOCK);

  int32_t used = 0;
  int32_t entries = 0;
  for (SQLSMALLINT column = nextColumn; column <= count; column++) {
    const bool room_for_largest = used <= INFO_BLOCK - LARGEST_ENTRY;
    DescribedColumn d;
    std::vector<uint8_t> entry;
    bool fits = room_for_largest;
    if (fits) {
      d = describe_for_block(statement, static_cast<SQLUSMALLINT>(column));
      entry = column_entry(d);
      // One word for this entry and one spare for the closing word of an early end.
      fits = used + static_cast<int32_t>(entry.size()) <= block_limit &&
             entries + (column == count ? 1 : 2) <= word_capacity;
    }
    if (!fits) {
      if (entries == 0) {
        record_warning(session, "Column-info block too small for one column description", "HY090",
                       0);
        return SQL_ERROR;
      }
      // The block ends before this column; readColumn counts its entries, in a continuation
      // call too, and the client goes on with nextColumn + readColumn.
      put_word(startPositionsBlock, static_cast<size_t>(entries), 0);
      *readColumn = static_cast<int16_t>(entries);
      *startPositionsBlock_length = 4 * (entries + 1);
      *tableDataBlock_length = used;
      return SQL_SUCCESS;
    }
    memcpy(tableDataBlock + used, entry.data(), entry.size());
    used += static_cast<int32_t>(entry.size());
    put_word(startPositionsBlock, static_cast<size_t>(entries), static_cast<uint32_t>(used));
    entries++;
  }
  // The last column was reached: the positions cover every column of the result, the words
  // beyond this call's entries carrying 0, as far as the client's capacity reaches.
  const int32_t words = std::min<int32_t>(count, word_capacity);
  for (int32_t i = entries; i < words; i++)
    put_word(startPositionsBlock, static_cast<size_t>(i), 0);
  *readColumn = count;
  *startPositionsBlock_length = 4 * words;
  *tableDataBlock_length = used;
  return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Single columns and attributes

int16_t tav_getColumnInfo(int32_t hStmt, int16_t columnNumber, int32_t *columnName_length,
                          char *columnName, int32_t *columnLabel_length, char *columnLabel,
                          int16_t *columnSize, int16_t *columnType, int16_t *scale,
                          int16_t *nullable) {
  const int32_t name_capacity = *columnName_length;
  const int32_t label_capacity = *columnLabel_length;
  *columnName_length = 0;
  *columnLabel_length = 0;
  *columnSize = *columnType = *scale = *nullable = 0;
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  SQLSMALLINT count = 0;
  result_columns(statement, &count);
  if (columnNumber < 1 || columnNumber > count) {
    record_warningf(statement->session, "07009", 0,
                    "Invalid descriptor index %d (the result has %d columns)", columnNumber, count);
    return SQL_ERROR;
  }
  const auto column = static_cast<SQLUSMALLINT>(columnNumber);

  SQLCHAR name[SINGLE_NAME] = {};
  SQLSMALLINT name_length = 0, type = 0, digits = 0, null_code = 0;
  SQLULEN size = 0;
  const auto name_size = static_cast<SQLSMALLINT>(
      std::clamp<int32_t>(name_capacity, 1, static_cast<int32_t>(SINGLE_NAME)));
  if (SQL_SUCCEEDED(SQLDescribeCol(statement->stmt, column, name, name_size, &name_length, &type,
                                   &size, &digits, &null_code))) {
    *columnName_length = name_capacity;
    const char *alias = override_name(statement, column);
    put_out_text(columnName_length, columnName, alias ? alias : buffer_text(name, sizeof name));
    *columnSize = size_as_i16(size);
    *columnType = odbc3_type(type);
    *scale = digits;
    *nullable = null_code;
  }
  // The label travels as a fixed 100-byte field, zero-filled after the text.
  SQLCHAR label[LABEL_BUFFER] = {};
  const auto label_size = static_cast<SQLSMALLINT>(
      std::clamp<int32_t>(label_capacity, 1, static_cast<int32_t>(LABEL_BUFFER)));
  if (!SQL_SUCCEEDED(
          text_attribute(statement->stmt, column, SQL_DESC_LABEL, label, label_size, nullptr)))
    memset(label, 0, sizeof label);
  if (const char *alias = override_name(statement, column)) {
    memset(label, 0, sizeof label);
    strncpy(reinterpret_cast<char *>(label), alias, SINGLE_LABEL - 1);
  }
  label[LABEL_BUFFER - 1] = 0;
  *columnLabel_length = label_capacity;
  put_out_bytes(columnLabel_length, columnLabel, std::span<const uint8_t>(label, SINGLE_LABEL));
  return 0;
}

int16_t Jsql_col_attribute_int(int32_t hStmt, int32_t column, int16_t field_id, int32_t *yesno) {
  *yesno = 0;
  StatementRecord *statement = nullptr;
  SQLRETURN ready = attribute_statement(hStmt, column, &statement);
  if (ready != SQL_SUCCESS) return ready;
  SQLLEN value = 0;
  SQLRETURN rc = numeric_attribute(statement->stmt, static_cast<SQLUSMALLINT>(column),
                                   static_cast<SQLUSMALLINT>(field_id), &value);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
    extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
  else *yesno = clamp_i32(value);
  return rc;
}

int16_t Jsql_col_attribute_string(int32_t hStmt, int32_t column, int16_t field_id,
                                  int32_t *value_length, char *value) {
  const int32_t capacity = *value_length;
  *value_length = 0;
  StatementRecord *statement = nullptr;
  SQLRETURN ready = attribute_statement(hStmt, column, &statement);
  if (ready != SQL_SUCCESS) return ready;
  SQLCHAR text[LABEL_BUFFER];
  const auto size = static_cast<SQLSMALLINT>(
      std::clamp<int32_t>(capacity, 1, static_cast<int32_t>(LABEL_BUFFER)));
  SQLRETURN rc = text_attribute(statement->stmt, static_cast<SQLUSMALLINT>(column),
                                static_cast<SQLUSMALLINT>(field_id), text, size, nullptr);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
    return rc;
  }
  *value_length = capacity;
  const std::string attribute = buffer_text(text, static_cast<size_t>(size));
  if (put_out_text(value_length, value, attribute) || rc == SQL_SUCCESS_WITH_INFO) {
    if (rc == SQL_SUCCESS_WITH_INFO)
      extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
    else record_warning(statement->session, "String data, right truncated", "01004", 0);
    return SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

// ---------------------------------------------------------------------------------------------
// The full description kept for positioned updates

SQLRETURN GetColDescriptions(StatementRecord *statement, uint16_t *column_count,
                             std::vector<ColumnDescription> &columns) {
  *column_count = 0;
  columns.clear();
  if (!statement || statement->stmt == SQL_NULL_HSTMT) return SQL_INVALID_HANDLE;
  SQLHSTMT stmt = statement->stmt;
  SQLSMALLINT count = 0;
  SQLRETURN rc = result_columns(statement, &count);
  if (!SQL_SUCCEEDED(rc) || count <= 0) return rc;
  try {
    columns.assign(static_cast<size_t>(count), ColumnDescription{});
  } catch (const std::bad_alloc &) {
    columns.clear();
    record_warning(statement->session, "Internal TAV Error: out of memory", "HY013", 0);
    return SQL_ERROR;
  }
  std::vector<SQLCHAR> text(DESCRIPTION_TEXT);
  int described = 0;
  SQLRETURN last = SQL_SUCCESS;
  for (SQLSMALLINT i = 0; i < count; i++) {
    ColumnDescription &c = columns[static_cast<size_t>(i)];
    const auto column = static_cast<SQLUSMALLINT>(i + 1);
    c.number = column;
    std::fill(text.begin(), text.end(), 0);
    SQLSMALLINT name_length = 0;
    last = SQLDescribeCol(stmt, column, text.data(), static_cast<SQLSMALLINT>(text.size()),
                          &name_length, &c.sql_type, &c.size, &c.decimal_digits, &c.nullable);
    if (!SQL_SUCCEEDED(last)) continue;
    c.described = 1;
    described++;
    c.name = buffer_text(text.data(), text.size());
    // Each attribute on its own: a driver lacking one still describes the others.
    auto flag = [&](SQLUSMALLINT field) {
      SQLLEN v = 0;
      return SQL_SUCCEEDED(numeric_attribute(stmt, column, field, &v)) && v == 1 ? 1 : 0;
    };
    auto number = [&](SQLUSMALLINT field) {
      SQLLEN v = 0;
      return SQL_SUCCEEDED(numeric_attribute(stmt, column, field, &v)) ? v : SQLLEN{0};
    };
    c.auto_increment = flag(SQL_COLUMN_AUTO_INCREMENT);
    c.case_sensitive = flag(SQL_COLUMN_CASE_SENSITIVE);
    c.display_size = clamp_i32(std::min(number(SQL_COLUMN_DISPLAY_SIZE), DISPLAY_SIZE_CAP));
    SQLSMALLINT label_length = 0;
    if (SQL_SUCCEEDED(text_attribute(stmt, column, SQL_COLUMN_LABEL, text.data(),
                                     static_cast<SQLSMALLINT>(text.size()), &label_length)))
      c.label = buffer_text(text.data(), text.size());
    c.length = clamp_i32(number(SQL_COLUMN_LENGTH));
  }
  if (described == 0) {
    columns.clear();
    extract_error(statement->session, stmt, SQL_HANDLE_STMT);
    return SQL_SUCCEEDED(last) ? SQL_ERROR : last;
  }
  *column_count = static_cast<uint16_t>(count);
  return last;
}

// ---------------------------------------------------------------------------------------------
// Transfer types of the row functions

SQLRETURN tav_setupResultSet(StatementRecord *statement) {
  ColumnBuffers &buffers = statement->columns;
  if (buffers.column_count != -1) return SQL_SUCCESS;
  SQLSMALLINT count = 0;
  SQLRETURN rc = SQLNumResultCols(statement->stmt, &count);
  if (rc != SQL_SUCCESS) extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (count < 0) count = 0;
  try {
    buffers.transfer_types.assign(static_cast<size_t>(count), SQL_C_CHAR);
  } catch (const std::bad_alloc &) {
    record_warning(statement->session, "Internal TAV Error: out of memory", "HY013", 0);
    return SQL_ERROR;
  }
  buffers.column_count = count;
  for (SQLSMALLINT i = 0; i < count; i++) {
    // The concise type as SQLDescribeCol reports it: some drivers answer the attribute
    // SQL_DESC_CONCISE_TYPE with a C type, which would send binary columns as hex text.
    // The name buffer is real: a driver manager mapping to a wide driver fails on none.
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0, nullable = 0, name_length = 0;
    SQLCHAR name[NAME_BUFFER];
    rc = SQLDescribeCol(statement->stmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name,
                        &name_length, &type, &size, &digits, &nullable);
    if (rc != SQL_SUCCESS) extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
    if (!SQL_SUCCEEDED(rc)) {
      tav_reset_bc(statement);
      return rc;
    }
    buffers.transfer_types[static_cast<size_t>(i)] = transfer_type(type);
  }
  return SQL_SUCCESS;
}
