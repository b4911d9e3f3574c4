// service/rows.cpp — row blocks: the four block formats in which a result's rows travel
// (tav_getNewBlock and its opt-in bulk form, tav_getBlock, jdbc_blockFetch and
// jdbc_blockFetch1, jdbc_blockFetchBC through bound columns).
//
// A row block packs as many rows as fit into about 2000 bytes; a value that does not fit the
// 256-byte value buffer, or a block that fills up, ends the call early and the client goes on
// with the same row in the next call. Every write into a client's block goes through a
// Block, which refuses to pass the capacity the client announced; before a row is fetched the
// call checks that the whole row fits, so a fetched row is never lost. Integers inside blocks
// are little-endian whatever the conversation negotiated.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "block_cursor.h"
#include "service.h"
#include "readahead.h"
#include "rows_internal.h"
#include "service_functions.h"
#include "zo_bytes.h"

namespace {

constexpr SQLLEN VALUE_SIZE = static_cast<SQLLEN>(VALUE_BUFFER);  // one value read, NUL included
constexpr int32_t ROW_BLOCK = 2000;   // a row block closes once a value passes this
constexpr int32_t FIRST_BLOCK = 850;  // the first-generation block (its data may reach this)
constexpr int32_t FIRST_BLOCK_FULL = FIRST_BLOCK - 2 * static_cast<int32_t>(VALUE_BUFFER);
constexpr int32_t BOUND_SPARE = 4;  // bytes after each buffer and each bound row entry

// The fetch area holds, behind the value buffer, what a continuation call must know about the
// value that ended the previous call: its null flag, whether it was complete, and its column.
constexpr size_t KEPT_FLAG = VALUE_BUFFER;
constexpr size_t KEPT_COMPLETE = VALUE_BUFFER + 1;
constexpr size_t KEPT_COLUMN = VALUE_BUFFER + 2;  // two bytes, little-endian

// A client's out block: writes past the capacity are refused, never made.
struct Block {
  char *data;
  int32_t capacity;
  int32_t used = 0;

  bool room(int64_t bytes) const { return bytes >= 0 && used + bytes <= capacity; }
  bool put(const void *bytes, size_t n) {
    if (!room(static_cast<int64_t>(n))) return false;
    if (n) memcpy(data + used, bytes, n);
    used += static_cast<int32_t>(n);
    return true;
  }
  bool put_byte(uint8_t b) { return put(&b, 1); }
  bool put_le32(uint32_t v) {
    uint8_t w[4];
    zo::put_le32(std::span<uint8_t, 4>(w), v);
    return put(w, 4);
  }
  bool put_le16(uint16_t v) {
    uint8_t w[2];
    zo::put_le16(std::span<uint8_t, 2>(w), v);
    return put(w, 2);
  }
  // Overwrites a word already written.
  void set_le32(int32_t at, uint32_t v) {
    if (at < 0 || at + 4 > used) return;
    zo::put_le32(std::span<uint8_t, 4>(reinterpret_cast<uint8_t *>(data) + at, 4), v);
  }
  bool zeros(size_t n) {
    if (!room(static_cast<int64_t>(n))) return false;
    if (n) memset(data + used, 0, n);
    used += static_cast<int32_t>(n);
    return true;
  }
};

// Takes an out block's capacity from its length word and sets the length to 0.
Block take_block(int32_t *length, char *data) {
  Block b{data, data && *length > 0 ? *length : 0};
  *length = 0;
  return b;
}

void record_too_small(StatementRecord *statement, const char *what) {
  record_warningf(statement->session, "HY090", 0, "Buffer too small for %s", what);
}

// The C type in which a row block reads a column: wide columns as narrow characters for a
// client without wide support, as their raw bytes otherwise; narrow ones as wide characters
// for a client that asked for them.
SQLSMALLINT new_block_type(int16_t transfer, int16_t unicode) {
  if (transfer == SQL_C_WCHAR) return unicode == 0 ? SQL_C_CHAR : SQL_C_BINARY;
  if (transfer == SQL_C_CHAR && unicode == 2) return SQL_C_WCHAR;
  return transfer;
}

void keep_value_state(ColumnBuffers &buffers, uint8_t flag, bool complete, int32_t column) {
  buffers.fetch_area[KEPT_FLAG] = flag;
  buffers.fetch_area[KEPT_COMPLETE] = complete ? 1 : 0;
  zo::put_le16(std::span<uint8_t, 2>(buffers.fetch_area + KEPT_COLUMN, 2),
               static_cast<uint16_t>(column));
}

bool kept_complete(const ColumnBuffers &buffers, int32_t column) {
  return buffers.fetch_area[KEPT_COMPLETE] == 1 &&
         zo::get_le16(std::span<const uint8_t, 2>(buffers.fetch_area + KEPT_COLUMN, 2)) == column;
}

// Null flags a row-block call must have room for, so that every call makes progress: at most,
// after a complete row (nextColumn one past the last column), its leading zeros and the whole
// next row. Asked of every call, so that a client learns at its first call, not in the middle
// of the result.
int32_t flags_asked(int32_t columns) { return 2 * columns + 1; }

// The statement of a row-block call, its result described; fails unless nextColumn is 0 (a
// new row), a column of the result, or one past the last (the continued row has ended).
SQLRETURN block_statement(int32_t hStmt, int16_t nextColumn, StatementRecord **out) {
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  SQLRETURN rc = tav_setupResultSet(statement);
  if (!SQL_SUCCEEDED(rc)) return rc;
  const int32_t columns = statement->columns.column_count;
  if (nextColumn < 0 || nextColumn > columns + 1) {
    record_warningf(statement->session, "07009", 0,
                    "Invalid descriptor index %d (the result has %d columns)", nextColumn, columns);
    return SQL_ERROR;
  }
  *out = statement;
  return rc;
}

// ---------------------------------------------------------------------------------------------
// The row block of tav_getNewBlock

struct NewBlockCall {
  StatementRecord *statement;
  int32_t columns;
  Block positions, data, nulls;
  int32_t limit;     // data bytes the block may grow to
  int32_t rows = 0;  // row entries closed in this call
  int32_t row_start = 0;
  int32_t row_bytes = 0;
  bool room_stop = false;  // the call stopped inside a row because the block was full

  int32_t table() const { return 4 * columns; }
  // Whether a further row fits entirely: its offset table, one value buffer of reserve, its
  // start-position word plus the closing word, and one null flag per column.
  bool row_fits(int32_t first_column) const {
    return data.used + table() + static_cast<int32_t>(VALUE_BUFFER) <= limit && positions.room(8) &&
           nulls.room(columns - first_column + 1);
  }
  void begin_row() {
    row_start = data.used;
    row_bytes = 0;
    data.zeros(static_cast<size_t>(table()));
  }
  void set_end(int32_t column, int32_t end) {
    data.set_le32(row_start + 4 * (column - 1), static_cast<uint32_t>(end));
  }
  void close_row() { positions.put_le32(static_cast<uint32_t>(data.used)); }
};

// Ends a call that stopped inside a row: the last start-position word points past the part
// sent, and readColumn tells the client where to go on.
int16_t end_partial(NewBlockCall &call, int16_t *readColumn, int32_t read_column) {
  call.close_row();
  *readColumn = static_cast<int16_t>(read_column);
  return SQL_SUCCESS;
}

// Ends a call after complete rows: their start positions and one closing word of 0.
int16_t end_complete(NewBlockCall &call, SQLRETURN result) {
  call.positions.put_le32(0);
  return result;
}

enum class RowOutcome { complete, ended, failed };

enum class ValueRead { value, nothing_more, failed };

// Reads one value of the current row for a row block into the fetch area. A continued value
// that was complete when the previous call ended, like one the driver has nothing more of,
// gives nothing more and takes the null flag kept for it; a failed read is recorded.
ValueRead read_block_value(StatementRecord *statement, int32_t column, SQLSMALLINT c_type,
                           bool continued, Block &nulls, SQLRETURN *rc, SQLLEN *indicator,
                           const uint8_t **value) {
  ColumnBuffers &buffers = statement->columns;
  if (continued && kept_complete(buffers, column)) {
    nulls.put_byte(buffers.fetch_area[KEPT_FLAG]);
    return ValueRead::nothing_more;
  }
  if (block_cursor_value(statement, column, value, indicator)) return ValueRead::value;
  *value = buffers.fetch_area;
  *indicator = 0;
  memset(buffers.fetch_area, 0, VALUE_BUFFER);
  *rc = SQLGetData(statement->stmt, static_cast<SQLUSMALLINT>(column), c_type, buffers.fetch_area,
                   VALUE_SIZE, indicator);
  if (*rc == SQL_NO_DATA) {
    nulls.put_byte(buffers.fetch_area[KEPT_FLAG]);
    return ValueRead::nothing_more;
  }
  if (*rc != SQL_SUCCESS && *rc != SQL_SUCCESS_WITH_INFO) {
    record_stmt(statement);
    return ValueRead::failed;
  }
  return ValueRead::value;
}

// Reads the columns of the current row from `first` on into the block; `continuing`: the row
// began in an earlier call, whose last value may already have been sent whole.
RowOutcome read_new_row(NewBlockCall &call, int32_t first, bool continuing, int16_t *readColumn,
                        SQLRETURN *rc_out) {
  StatementRecord *statement = call.statement;
  ColumnBuffers &buffers = statement->columns;
  for (int32_t column = first; column <= call.columns; column++) {
    const int16_t transfer = buffers.transfer_types[static_cast<size_t>(column - 1)];
    const SQLSMALLINT c_type = new_block_type(transfer, statement->session->unicode);
    const int32_t start = call.row_bytes;

    SQLRETURN rc = SQL_SUCCESS;
    SQLLEN indicator = 0;
    const uint8_t *value = nullptr;
    const ValueRead got = read_block_value(statement, column, c_type, column == first && continuing,
                                           call.nulls, &rc, &indicator, &value);
    if (got == ValueRead::failed) {
      *rc_out = rc;
      return RowOutcome::failed;
    }
    if (got == ValueRead::nothing_more) {
      call.set_end(column, start);
      continue;
    }
    // Some drivers count a wide value read as narrow characters in bytes of the wide form.
    if (transfer == SQL_C_WCHAR && c_type == SQL_C_CHAR && indicator > VALUE_SIZE)
      indicator = (indicator + VALUE_SIZE - 2) / 2;
    const uint8_t flag = indicator == SQL_NULL_DATA ? 1 : 0;
    call.nulls.put_byte(flag);

    if (rc == SQL_SUCCESS_WITH_INFO && flag == 0) {
      // A value reported cut, whatever its length: the whole buffer travels, the end offset
      // gives the value's total length where the driver knows it, and the client continues
      // this column in its next call, so no byte is lost.
      call.data.put(value, VALUE_BUFFER);
      const SQLLEN total = indicator == SQL_NO_TOTAL ? VALUE_SIZE : indicator;
      call.set_end(column, clamp_i32(start + total));
      call.row_bytes += static_cast<int32_t>(VALUE_BUFFER);
      keep_value_state(buffers, flag, false, column);
      end_partial(call, readColumn, column == call.columns ? column + 1 : column);
      return RowOutcome::ended;
    }
    const SQLLEN n = delivered_bytes(c_type, SQL_SUCCESS, indicator, VALUE_SIZE);
    const bool full = call.data.used + n + static_cast<SQLLEN>(VALUE_BUFFER) > call.limit;
    call.data.put(value, static_cast<size_t>(n));
    call.row_bytes += static_cast<int32_t>(n);
    call.set_end(column, call.row_bytes);
    if (full) {
      call.room_stop = true;
      keep_value_state(buffers, flag, true, column);
      end_partial(call, readColumn, column);
      return RowOutcome::ended;
    }
  }
  call.close_row();
  call.rows++;
  return RowOutcome::complete;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers the row-wise getters share (rows_internal.h)

void record_stmt(StatementRecord *statement) {
  extract_error(statement->session, statement->stmt, SQL_HANDLE_STMT);
}

// The result's column count; -1 after recording why when it cannot be read.
SQLSMALLINT column_count(StatementRecord *statement) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(statement->stmt, &count))) {
    record_stmt(statement);
    return -1;
  }
  return count;
}

// Bytes of a value that a SQLGetData into a buffer of `size` bytes delivered. A cut character
// value carries size - 1 bytes, a cut wide one the whole characters before its terminator.
SQLLEN delivered_bytes(SQLSMALLINT c_type, SQLRETURN rc, SQLLEN indicator, SQLLEN size) {
  SQLLEN cut = c_type == SQL_C_CHAR    ? size - 1
               : c_type == SQL_C_WCHAR ? (size & ~SQLLEN{1}) - 2
                                       : size;
  cut = std::max<SQLLEN>(cut, 0);
  if (indicator == SQL_NULL_DATA) return 0;
  if (indicator == SQL_NO_TOTAL) return cut;
  if (rc == SQL_SUCCESS_WITH_INFO && indicator >= size) return cut;
  return std::clamp<SQLLEN>(indicator, 0, cut);
}

void forget_kept_value(StatementRecord *statement) {
  statement->columns.fetch_area[KEPT_COMPLETE] = 0;
}

// Fetches the next row; what was kept about the previous row's last value no longer applies.
SQLRETURN fetch_row(StatementRecord *statement) {
  forget_kept_value(statement);
  return SQLFetch(statement->stmt);
}

// ---------------------------------------------------------------------------------------------
// Bound-fetch helpers

int32_t ALIGNBUF(SQLLEN size) {
  SQLLEN x = size + 1 >= 255 ? 256 : size + 1;
  if (x > 0 && x % 4) x += 4 - x % 4;
  return static_cast<int32_t>(x);
}

SQLSMALLINT map_bind_ctype(SQLSMALLINT type) {
  switch (type) {
    case SQL_TYPE_DATE: return SQL_DATE;
    case SQL_TYPE_TIME: return SQL_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
    default: return type;
  }
}

SQLSMALLINT map_bind_sqltype(SQLSMALLINT type) { return map_bind_ctype(type); }

// ---------------------------------------------------------------------------------------------
// tav_getNewBlock

namespace {

// Reads one row block of the statement's described result into the three blocks; the data
// closes once a value passes `target` bytes.
int16_t fill_new_block(StatementRecord *statement, int16_t nextColumn, Block positions, Block data,
                       Block nulls, BlockOutcome &out, int32_t target = ROW_BLOCK) {
  const int32_t columns = statement->columns.column_count;
  // Wide rows get a block that holds at least one of them, as far as the client's block goes.
  const int32_t limit = std::min(data.capacity, std::max(target, 4 * columns + 1024));
  NewBlockCall call{statement, columns, positions, data, nulls, limit};
  const int32_t first = nextColumn == 0 ? 1 : nextColumn;
  if (!call.row_fits(first) || !call.nulls.room(flags_asked(columns))) {
    record_too_small(statement, "one row of the result");
    return SQL_ERROR;
  }

  auto finish = [&](int16_t result) {
    out.positions_length = call.positions.used;
    out.data_length = call.data.used;
    out.nulls_length = call.nulls.used;
    return result;
  };
  auto fail = [&](SQLRETURN result) {
    // A failed value read discards the description, so that the next call makes it again.
    tav_reset_bc(statement);
    out.read_column = 0;
    return result;
  };

  // A bulk read may fetch its rows a rowset at a time; a statement already reading that way
  // goes on so whichever block call reads it.
  const bool rowsets = target == BULK_BLOCK_MAX;
  SQLRETURN rc = SQL_SUCCESS;
  int32_t column = 1;
  bool continuing = nextColumn != 0;
  if (nextColumn == 0) {
    rc = block_cursor_next_row(statement, rowsets);
    if (rc == SQL_NO_DATA) return finish(end_complete(call, SQL_SUCCESS));
    if (!SQL_SUCCEEDED(rc)) return rc;
  } else {
    // The continued row: its flags start at index nextColumn, the flags before it are 0.
    call.nulls.zeros(static_cast<size_t>(nextColumn));
    column = nextColumn;
  }

  for (;;) {
    if (column <= columns) {
      call.begin_row();
      RowOutcome outcome = read_new_row(call, column, continuing, &out.read_column, &rc);
      if (outcome == RowOutcome::failed) return fail(rc);
      if (outcome == RowOutcome::ended) {
        if (call.room_stop) out.follow = out.read_column;
        return finish(SQL_SUCCESS);
      }
    }
    // A row is fetched only when all of it fits behind the rows already in the block. A block
    // that stops here says "row complete" (one past the last column), since 0 would tell the
    // client that the result has ended; its next call fetches the next row first.
    if (!call.row_fits(1)) {
      out.read_column = static_cast<int16_t>(columns + 1);
      out.follow = out.read_column;
      return finish(SQL_SUCCESS);
    }
    rc = block_cursor_next_row(statement, rowsets);
    if (rc == SQL_NO_DATA) return finish(end_complete(call, SQL_SUCCESS));
    if (!SQL_SUCCEEDED(rc)) return finish(end_complete(call, rc));
    column = 1;
    continuing = false;
  }
}

// The block thread's reading: the call a client makes next, with the capacities it gave.
void read_ahead_block(StatementRecord *statement, HeldBlock &block) {
  auto buffer = [](std::vector<char> &v) {
    return Block{v.data(), static_cast<int32_t>(v.size())};
  };
  block.outcome = BlockOutcome{};
  block.result = fill_new_block(statement, block.next_column, buffer(block.positions),
                                buffer(block.data), buffer(block.nulls), block.outcome);
}

// The block thread's reading for a bulk-fetch stream: the next block of the stream.
void read_ahead_bulk_block(StatementRecord *statement, HeldBlock &block) {
  auto buffer = [](std::vector<char> &v) {
    return Block{v.data(), static_cast<int32_t>(v.size())};
  };
  block.outcome = BlockOutcome{};
  block.result =
      fill_new_block(statement, block.next_column, buffer(block.positions), buffer(block.data),
                     buffer(block.nulls), block.outcome, BULK_BLOCK_MAX);
}

// Whether the result's next rows may be read early, asked of the driver once per result. The
// cursor must not show other changes as it moves (forward-only or static), and no statement
// may update through it by name: it is read-only, or its name was never set or read. Every
// other way of reading the cursor is refused while a block is held (refuse_while_read_ahead).
bool result_allows_read_ahead(StatementRecord *statement) {
  int8_t &known = statement->columns.read_ahead;
  if (known < 0) {
    SQLULEN type = SQL_CURSOR_DYNAMIC, concurrency = SQL_CONCUR_LOCK;
    const bool asked =
        SQL_SUCCEEDED(SQLGetStmtAttr(statement->stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr)) &&
        SQL_SUCCEEDED(
            SQLGetStmtAttr(statement->stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
    const bool steady = type == SQL_CURSOR_FORWARD_ONLY || type == SQL_CURSOR_STATIC;
    const bool unnamed = concurrency == SQL_CONCUR_READ_ONLY || !statement->cursor_named;
    known = asked && steady && unnamed ? 1 : 0;
  }
  return known == 1;
}

// Hands the block read ahead to the client, when its blocks can take it.
int16_t hand_over_block(StatementRecord *statement, const HeldBlock &held, Block &positions,
                        Block &data, Block &nulls, BlockOutcome &out) {
  const BlockOutcome &kept = held.outcome;
  if (!positions.room(kept.positions_length) || !data.room(kept.data_length) ||
      !nulls.room(kept.nulls_length)) {
    record_too_small(statement, "the next rows of the result");
    return SQL_ERROR;
  }
  positions.put(held.positions.data(), static_cast<size_t>(kept.positions_length));
  data.put(held.data.data(), static_cast<size_t>(kept.data_length));
  nulls.put(held.nulls.data(), static_cast<size_t>(kept.nulls_length));
  out = kept;
  const int16_t result = held.result;
  readahead_take(statement);
  return result;
}

}  // namespace

namespace {

// The blocks of one row-block reply, in the client's buffers.
struct RowBlockReply {
  Block positions, data, nulls;
  BlockOutcome out;
};

// One row-block call on the statement: the block held for it when there is one, else one read
// now, whose data closes near `target` bytes.
int16_t row_block_call(StatementRecord *statement, int16_t nextColumn, RowBlockReply &reply,
                       int32_t target) {
  if (const HeldBlock *held = readahead_held(statement)) {
    // The block held goes on exactly where the last call stopped; a call that starts elsewhere
    // would skip its rows.
    if (nextColumn != held->next_column) {
      refuse_while_read_ahead(statement);
      return SQL_ERROR;
    }
    return hand_over_block(statement, *held, reply.positions, reply.data, reply.nulls, reply.out);
  }
  return fill_new_block(statement, nextColumn, reply.positions, reply.data, reply.nulls, reply.out,
                        target);
}

}  // namespace

int16_t tav_getNewBlock(int32_t hStmt, int16_t nextColumn, int16_t *readColumn,
                        int32_t *startPositions_length, char *startPositions,
                        int32_t *tableDataBlock_length, char *tableDataBlock,
                        int32_t *wasNulls_length, char *wasNulls) {
  *readColumn = 0;
  RowBlockReply reply{take_block(startPositions_length, startPositions),
                      take_block(tableDataBlock_length, tableDataBlock),
                      take_block(wasNulls_length, wasNulls),
                      {}};
  StatementRecord *statement = nullptr;
  SQLRETURN rc = block_statement(hStmt, nextColumn, &statement);
  if (!SQL_SUCCEEDED(rc)) return rc;

  const int16_t result = row_block_call(statement, nextColumn, reply, ROW_BLOCK);
  const BlockOutcome &out = reply.out;
  *readColumn = out.read_column;
  *startPositions_length = out.positions_length;
  *tableDataBlock_length = out.data_length;
  *wasNulls_length = out.nulls_length;

  // A result read with block calls in a row, whose last block stopped only for room, gets its
  // next block read while this reply travels.
  const uint64_t call = readahead_call_number();
  if (result == SQL_SUCCESS && out.follow >= 0 && statement->last_block_call + 1 == call &&
      result_allows_read_ahead(statement)) {
    const int32_t capacities[3] = {reply.positions.capacity, reply.data.capacity,
                                   reply.nulls.capacity};
    readahead_start(statement, read_ahead_block, out.follow, capacities);
  }
  statement->last_block_call = call;
  return result;
}

// ---------------------------------------------------------------------------------------------
// tav_getBulkBlocks: row blocks of the client's size, several for one request

void *tav_getBulkBlocks(ParamRecord *params) {
  auto *rpc = reinterpret_cast<RpcHandle *>(params[BULK_RPC].value);
  const int32_t hStmt = static_cast<int32_t>(params[BULK_STMT].value);
  int16_t next_column = static_cast<int16_t>(params[BULK_NEXT_COLUMN].value);
  const int16_t window =
      std::clamp(static_cast<int16_t>(params[BULK_WINDOW].value), int16_t{1}, BULK_WINDOW_MAX);
  auto block_of = [](const ParamRecord &r) {
    return Block{reinterpret_cast<char *>(r.value), r.value != 0 && r.length > 0 ? r.length : 0};
  };
  const Block positions = block_of(params[BULK_POSITIONS]), data = block_of(params[BULK_DATA]),
              nulls = block_of(params[BULK_NULLS]);
  // Each block is what the next tav_getNewBlock call would have given, with the client's block
  // size; the next one follows unasked only after a block that stopped for room alone.
  for (int16_t sent = 1;; sent++) {
    readahead_begin_call(false);
    RowBlockReply reply{positions, data, nulls, {}};
    reply.data.capacity = std::min(data.capacity, BULK_BLOCK_MAX);
    StatementRecord *statement = nullptr;
    int16_t result = block_statement(hStmt, next_column, &statement);
    if (SQL_SUCCEEDED(result)) {
      result = row_block_call(statement, next_column, reply, BULK_BLOCK_MAX);
      statement->last_block_call = readahead_call_number();
    }
    const bool more = result == SQL_SUCCESS && reply.out.follow >= 0 && sent < window;
    // The next block of this request is read on the block thread while this one travels; it is
    // handed over by the next turn of this loop, so nothing stays held after the request.
    if (more && result_allows_read_ahead(statement)) {
      const int32_t capacities[3] = {reply.positions.capacity, reply.data.capacity,
                                     reply.nulls.capacity};
      readahead_start(statement, read_ahead_bulk_block, reply.out.follow, capacities, true);
    }
    params[BULK_READ_COLUMN].value = SQL_SUCCEEDED(result) ? reply.out.read_column : 0;
    params[BULK_POSITIONS].length = reply.out.positions_length;
    params[BULK_DATA].length = reply.out.data_length;
    params[BULK_NULLS].length = reply.out.nulls_length;
    params[BULK_MORE].value = more ? 1 : 0;
    params[BULK_RESULT].value = result;
    // The last reply goes out when this returns; a reply that cannot be sent ends the
    // conversation, which the runtime reports once this returns.
    if (!more || RPCSendReply(rpc) != 0) return nullptr;
    next_column = reply.out.read_column;
  }
}

// ---------------------------------------------------------------------------------------------
// tav_getBlock: the first-generation block, values back to back with 16-bit end offsets

namespace {

struct FirstBlockCall {
  StatementRecord *statement;
  int32_t columns;
  Block positions, data, nulls;
  int32_t full_at;  // a complete value read while the block holds more than this ends it
  int16_t rows = 0;

  bool row_fits(int32_t first) const {
    const int32_t values = columns - first + 1;
    return positions.room(2 * values) && nulls.room(values + 1) && rows < INT16_MAX;
  }
};

// The C type of a first-generation read: binary columns as bytes, all others as characters.
SQLSMALLINT first_block_type(int16_t transfer) {
  return transfer == SQL_C_BINARY ? SQL_C_BINARY : SQL_C_CHAR;
}

RowOutcome read_first_row(FirstBlockCall &call, int32_t first, int16_t *readColumn,
                          SQLRETURN *rc_out) {
  StatementRecord *statement = call.statement;
  ColumnBuffers &buffers = statement->columns;
  for (int32_t column = first; column <= call.columns; column++) {
    const SQLSMALLINT c_type =
        first_block_type(buffers.transfer_types[static_cast<size_t>(column - 1)]);
    const int32_t start = call.data.used;
    SQLRETURN rc = SQL_SUCCESS;
    SQLLEN indicator = 0;
    const uint8_t *value = nullptr;
    const ValueRead got = read_block_value(statement, column, c_type, column == first && first > 1,
                                           call.nulls, &rc, &indicator, &value);
    if (got == ValueRead::failed) {
      *rc_out = rc;
      return RowOutcome::failed;
    }
    if (got == ValueRead::nothing_more) {
      call.positions.put_le16(static_cast<uint16_t>(start));
      continue;
    }
    const uint8_t flag = indicator == SQL_NULL_DATA ? 1 : 0;
    call.nulls.put_byte(flag);
    if (rc == SQL_SUCCESS_WITH_INFO && flag == 0) {
      // A cut value: 256 bytes travel and the end offset, one past them, says that more
      // follows in the next call.
      call.data.put(value, VALUE_BUFFER);
      call.positions.put_le16(static_cast<uint16_t>(start + VALUE_SIZE + 1));
      keep_value_state(buffers, flag, false, column);
      *readColumn = static_cast<int16_t>(column == call.columns ? column + 1 : column);
      return RowOutcome::ended;
    }
    const bool full = call.data.used > call.full_at;
    const SQLLEN n = delivered_bytes(c_type, SQL_SUCCESS, indicator, VALUE_SIZE);
    call.data.put(value, static_cast<size_t>(n));
    call.positions.put_le16(static_cast<uint16_t>(call.data.used));
    if (full) {
      keep_value_state(buffers, flag, true, column);
      *readColumn = static_cast<int16_t>(column);
      return RowOutcome::ended;
    }
  }
  return RowOutcome::complete;
}

}  // namespace

int16_t tav_getBlock(int32_t hStmt, int16_t nextColumn, int16_t *readColumn, int16_t *rowCount,
                     int32_t *startPositions_length, char *startPositions,
                     int32_t *tableDataBlock_length, char *tableDataBlock, int32_t *wasNulls_length,
                     char *wasNulls) {
  *readColumn = 0;
  *rowCount = 0;
  Block positions = take_block(startPositions_length, startPositions);
  Block data = take_block(tableDataBlock_length, tableDataBlock);
  Block nulls = take_block(wasNulls_length, wasNulls);
  StatementRecord *statement = nullptr;
  SQLRETURN rc = block_statement(hStmt, nextColumn, &statement);
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  const int32_t columns = statement->columns.column_count;
  // Before a value the block holds at most full_at + 256 bytes, after it 256 more.
  const int32_t full_at =
      std::min(FIRST_BLOCK_FULL, data.capacity - 2 * static_cast<int32_t>(VALUE_BUFFER));
  FirstBlockCall call{statement, columns, positions, data, nulls, full_at};
  const int32_t first = nextColumn == 0 ? 1 : nextColumn;
  // After a complete row (one past the last column) the call reads the next row whole.
  if (full_at < 0 || !call.row_fits(first > columns ? 1 : first)) {
    record_too_small(statement, "one row of the result");
    return SQL_ERROR;
  }
  auto finish = [&](SQLRETURN result, bool closing_flag) {
    if (closing_flag) call.nulls.put_byte(0);
    *rowCount = call.rows;
    *startPositions_length = call.positions.used;
    *tableDataBlock_length = call.data.used;
    *wasNulls_length = call.nulls.used;
    return static_cast<int16_t>(result);
  };

  int32_t column = first;
  if (nextColumn == 0) {
    rc = fetch_row(statement);
    if (rc == SQL_NO_DATA) return finish(SQL_SUCCESS, true);
    if (rc != SQL_SUCCESS) record_stmt(statement);
    if (!SQL_SUCCEEDED(rc)) return finish(rc, false);
    call.rows++;
  }
  for (;;) {
    if (column <= columns) {
      RowOutcome outcome = read_first_row(call, column, readColumn, &rc);
      // The values read so far stay in the block; the failing result tells the client.
      if (outcome == RowOutcome::failed) return finish(rc, true);
      if (outcome == RowOutcome::ended) return finish(SQL_SUCCESS, true);
    }
    if (!call.row_fits(1)) {
      // Stopped before a row that might not fit: "row complete", never the end of the data.
      *readColumn = static_cast<int16_t>(columns + 1);
      return finish(SQL_SUCCESS, true);
    }
    rc = fetch_row(statement);
    if (rc == SQL_NO_DATA) return finish(SQL_SUCCESS, true);
    if (rc != SQL_SUCCESS) record_stmt(statement);
    if (!SQL_SUCCEEDED(rc)) return finish(rc, true);
    call.rows++;
    column = 1;
  }
}

// ---------------------------------------------------------------------------------------------
// jdbc_blockFetch and jdbc_blockFetch1: rows of character values

namespace {

constexpr SQLLEN CHAR_VALUE_MAX = VALUE_SIZE - 1;

// Stores one row entry of character values read into the fetch area. `keep_cut` says what a
// cut value contributes: its first 255 bytes, or nothing. Sets *cut when a value was cut and
// *failed to the first failing read's result.
void store_char_row(StatementRecord *statement, int32_t columns, Block &data, bool keep_cut,
                    bool *cut, SQLRETURN *failed) {
  const int32_t row_start = data.used;
  data.zeros(static_cast<size_t>(4 * columns));
  int32_t row_bytes = 0;
  uint8_t *value = statement->columns.fetch_area;
  for (int32_t column = 1; column <= columns; column++) {
    SQLLEN indicator = 0;
    memset(value, 0, VALUE_BUFFER);
    SQLRETURN rc = SQLGetData(statement->stmt, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, value,
                              VALUE_SIZE, &indicator);
    SQLLEN n = 0;
    if (rc == SQL_SUCCESS) {
      n = delivered_bytes(SQL_C_CHAR, rc, indicator, VALUE_SIZE);
    } else if (rc == SQL_SUCCESS_WITH_INFO) {
      // The row cannot be continued here: the cut is reported with the driver's warning.
      record_stmt(statement);
      *cut = true;
      n = keep_cut ? delivered_bytes(SQL_C_CHAR, rc, indicator, VALUE_SIZE) : 0;
    } else if (rc != SQL_NO_DATA) {
      record_stmt(statement);
      if (*failed == SQL_SUCCESS) *failed = rc;
    }
    data.put(value, static_cast<size_t>(n));
    row_bytes += static_cast<int32_t>(n);
    data.set_le32(row_start + 4 * (column - 1), static_cast<uint32_t>(row_bytes));
  }
}

// A block of row entries, each closed by a start-position word holding its end.
struct RowEntryCall {
  StatementRecord *statement;
  Block &positions, &data;
  int64_t largest_row;  // the most one row's entry can take
  int32_t rows = 0;
  SQLRETURN failed = SQL_SUCCESS;
  bool too_small = false;
};

// Fetches rows into the block until `wanted` are in, the next one might not fit, the result
// ends, or a fetch fails. `store(&failed)` writes the entry of the row just fetched; it may set
// failed to stop. A block that cannot take even one row is too small, which is recorded.
template <typename Store>
void fill_row_entries(RowEntryCall &call, int32_t wanted, Store store) {
  while (call.rows < wanted && call.failed == SQL_SUCCESS) {
    if (!call.data.room(call.largest_row) || !call.positions.room(4)) {
      if (call.rows > 0) break;
      record_too_small(call.statement, "one row of the result");
      call.too_small = true;
      return;
    }
    SQLRETURN rc = fetch_row(call.statement);
    if (rc == SQL_NO_DATA) break;
    if (rc != SQL_SUCCESS) record_stmt(call.statement);
    if (!SQL_SUCCEEDED(rc)) {
      call.failed = rc;
      break;
    }
    store(&call.failed);
    call.positions.put_le32(static_cast<uint32_t>(call.data.used));
    call.rows++;
  }
}

// The answer of a filled block: its row count and lengths, and the call's result. A row that
// only brought a warning (a value cut) still gives 0: the warning stays readable with
// jdbc_getWarnings.
int16_t end_row_entries(const RowEntryCall &call, int16_t *rowCount, int32_t *positions_length,
                        int32_t *data_length) {
  if (call.too_small) return SQL_ERROR;
  *rowCount = static_cast<int16_t>(call.rows);
  *positions_length = call.positions.used;
  *data_length = call.data.used;
  return call.failed;
}

}  // namespace

int16_t jdbc_blockFetch(int32_t hStmt, int16_t fetchSize, int16_t *rowCount,
                        int32_t *startPositions_length, char *startPositions,
                        int32_t *tableDataBlock_length, char *tableDataBlock) {
  *rowCount = 0;
  Block positions = take_block(startPositions_length, startPositions);
  Block data = take_block(tableDataBlock_length, tableDataBlock);
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  const SQLSMALLINT columns = column_count(statement);
  if (columns < 0) return SQL_ERROR;
  if (fetchSize < 0) return SQL_SUCCESS;
  const int32_t wanted = std::min<int32_t>(fetchSize + 1, INT16_MAX);
  // The largest entry a row can make: its offset table and 255 bytes per value.
  const int64_t largest_row = int64_t{4 + CHAR_VALUE_MAX} * columns;
  RowEntryCall call{statement, positions, data, largest_row};
  fill_row_entries(call, wanted, [&](SQLRETURN *failed) {
    bool cut = false;
    store_char_row(statement, columns, data, true, &cut, failed);
  });
  return end_row_entries(call, rowCount, startPositions_length, tableDataBlock_length);
}

int16_t jdbc_blockFetch1(int32_t hStmt, int32_t *rowDataBlock_length, char *rowDataBlock) {
  Block data = take_block(rowDataBlock_length, rowDataBlock);
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  SQLSMALLINT columns = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(statement->stmt, &columns))) columns = 3;
  if (!data.room(int64_t{4 + CHAR_VALUE_MAX} * columns)) {
    record_too_small(statement, "one row of the result");
    return SQL_ERROR;
  }
  SQLRETURN rc = fetch_row(statement);
  if (!SQL_SUCCEEDED(rc)) return SQL_ERROR;
  bool cut = false;
  SQLRETURN failed = SQL_SUCCESS;
  store_char_row(statement, columns, data, false, &cut, &failed);
  // A row in which no value contributed a byte is sent as an empty block. A cut value gives 0
  // all the same; its warning stays readable with jdbc_getWarnings.
  *rowDataBlock_length = data.used > 4 * columns ? data.used : 0;
  return failed;
}

// ---------------------------------------------------------------------------------------------
// jdbc_blockFetchBC: rows through bound columns

namespace {

// Binds every column of the result into a zero-filled row buffer; the ODBC result.
SQLRETURN bind_result(StatementRecord *statement) {
  SQLRETURN rc = tav_setupResultSet(statement);
  if (!SQL_SUCCEEDED(rc)) return rc;
  ColumnBuffers &buffers = statement->columns;
  const auto columns = static_cast<size_t>(buffers.column_count);
  try {
    buffers.buffer_sizes.assign(columns, 0);
    buffers.buffer_offsets.assign(columns, 0);
    buffers.row_indicators.assign(columns, 0);
  } catch (const std::bad_alloc &) {
    tav_reset_bc(statement);
    record_warning(statement->session, "Internal TAV Error: out of memory", "HY013", 0);
    return SQL_ERROR;
  }
  int32_t offset = 0;
  for (size_t i = 0; i < columns; i++) {
    const auto column = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN display = 0;
    SQLSMALLINT sql_type = 0, digits = 0, nullable = 0;
    SQLULEN size_described = 0;
    SQLColAttribute(statement->stmt, column, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
    SQLSMALLINT name_length = 0;
    SQLCHAR name[VALUE_BUFFER];
    SQLDescribeCol(statement->stmt, column, name, sizeof name, &name_length, &sql_type,
                   &size_described, &digits, &nullable);
    int32_t size = display <= 0 || sql_type == SQL_LONGVARCHAR ? 256 : ALIGNBUF(display);
    buffers.buffer_sizes[i] = size;
    buffers.buffer_offsets[i] = offset;
    offset += size + BOUND_SPARE;
  }
  try {
    buffers.row_buffer.assign(static_cast<size_t>(offset), 0);
  } catch (const std::bad_alloc &) {
    tav_reset_bc(statement);
    record_warning(statement->session, "Internal TAV Error: out of memory", "HY013", 0);
    return SQL_ERROR;
  }
  for (size_t i = 0; i < columns; i++) {
    const SQLSMALLINT c_type = first_block_type(buffers.transfer_types[i]);
    rc = SQLBindCol(statement->stmt, static_cast<SQLUSMALLINT>(i + 1), map_bind_ctype(c_type),
                    buffers.row_buffer.data() + buffers.buffer_offsets[i], buffers.buffer_sizes[i],
                    &buffers.row_indicators[i]);
    if (rc != SQL_SUCCESS) record_stmt(statement);
    if (!SQL_SUCCEEDED(rc)) {
      tav_reset_bc(statement);
      return rc;
    }
  }
  return SQL_SUCCESS;
}

}  // namespace

int16_t jdbc_blockFetchBC(int32_t hStmt, int16_t fetchSize, int16_t *rowCount,
                          int32_t *startPositions_length, char *startPositions,
                          int32_t *tableDataBlock_length, char *tableDataBlock) {
  *rowCount = 0;
  Block positions = take_block(startPositions_length, startPositions);
  Block data = take_block(tableDataBlock_length, tableDataBlock);
  StatementRecord *statement = live_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (refuse_while_read_ahead(statement)) return SQL_ERROR;
  ColumnBuffers &buffers = statement->columns;
  // Bound whenever the bound-fetch arrays are absent, also after a block call described it.
  if (buffers.column_count == -1 ||
      buffers.buffer_sizes.size() != static_cast<size_t>(buffers.column_count)) {
    if (buffers.column_count != -1) tav_reset_bc(statement);
    SQLRETURN rc = bind_result(statement);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  const int32_t columns = buffers.column_count;
  int64_t largest_row = 4 * int64_t{columns} + BOUND_SPARE;
  for (int32_t size : buffers.buffer_sizes) largest_row += size;

  RowEntryCall call{statement, positions, data, largest_row};
  fill_row_entries(call, fetchSize, [&](SQLRETURN *) {
    const int32_t row_start = data.used;
    data.zeros(static_cast<size_t>(4 * columns));
    int32_t row_bytes = 0;
    for (int32_t i = 0; i < columns; i++) {
      const auto at = static_cast<size_t>(i);
      const int32_t size = buffers.buffer_sizes[at];
      const bool binary = first_block_type(buffers.transfer_types[at]) == SQL_C_BINARY;
      const SQLLEN indicator = buffers.row_indicators[at];
      const SQLLEN n = indicator < 0 ? 0 : std::min<SQLLEN>(indicator, binary ? size : size - 1);
      data.put(buffers.row_buffer.data() + buffers.buffer_offsets[at], static_cast<size_t>(n));
      row_bytes += static_cast<int32_t>(n);
      data.set_le32(row_start + 4 * i, static_cast<uint32_t>(row_bytes));
    }
    data.zeros(BOUND_SPARE);
  });
  return end_row_entries(call, rowCount, startPositions_length, tableDataBlock_length);
}
