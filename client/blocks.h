// client/blocks.h — decoders of the blocks that describe and carry a result: the column-info
// block of tav_getColumnInfoArray and the row blocks of tav_getNewBlock.
//
// The server packs values into blocks of about 2000 bytes. A row that does not fit, or a value
// longer than the server's 256-byte value buffer, ends a block early; the next call continues
// that row at the column the server named, and the bytes of a long value arrive in pieces that
// are joined here. Everything read from a block is checked against the block's own length, so a
// damaged or hostile block gives an error text, never a read past its end. Integers inside
// blocks are 32-bit little-endian whatever the conversation negotiated.
//
// Header-only, so the end-to-end tests decode with the same code as the client.
#ifndef ZOTAV_CLIENT_BLOCKS_H
#define ZOTAV_CLIENT_BLOCKS_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zo_bytes.h"

namespace zosql {

// The server's value buffer: a value that fills it was cut and continues in the next call.
inline constexpr size_t VALUE_BUFFER = 256;

// ODBC type codes the decoder needs.
enum : int16_t {
  C_CHAR = 1,
  C_WCHAR = -8,
  C_BINARY = -2,
  T_WLONGVARCHAR = -10,
  T_WVARCHAR = -9,
  T_WCHAR = -8,
  T_LONGVARBINARY = -4,
  T_VARBINARY = -3,
  T_BINARY = -2,
};

struct ColumnDesc {
  std::string name;
  std::string label;
  int32_t size = 0;
  int32_t sql_type = 0;
  int32_t digits = 0;
  int32_t nullable = 0;
};

// A value of a result row: absent for NULL, else its bytes as they travelled.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

inline uint32_t word_at(std::span<const uint8_t> bytes, size_t index) {
  return zo::get_le32(bytes.subspan(4 * index).first<4>());
}

// A decimal item of a column-info entry; false unless the whole item is an int32.
inline bool parse_int_item(std::string_view item, int32_t *out) {
  if (item.empty() || item.size() > 11) return false;
  std::string copy(item);
  char *end = nullptr;
  errno = 0;
  long v = strtol(copy.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// One column-info entry: six end offsets, then name, label, size, type, digits, nullability.
inline bool decode_column_entry(std::span<const uint8_t> entry, ColumnDesc *out,
                                std::string *error) {
  constexpr size_t TABLE = 24;
  if (entry.size() < TABLE) {
    *error = "column-info entry shorter than its offset table";
    return false;
  }
  const size_t room = entry.size() - TABLE;
  std::string_view items[6];
  size_t begin = 0;
  for (size_t k = 0; k < 6; k++) {
    size_t end = word_at(entry, k);
    if (end < begin || end > room) {
      *error = "column-info entry with an offset outside the entry";
      return false;
    }
    items[k] =
        std::string_view(reinterpret_cast<const char *>(entry.data()) + TABLE + begin, end - begin);
    begin = end;
  }
  out->name.assign(items[0]);
  out->label.assign(items[1]);
  if (!parse_int_item(items[2], &out->size) || !parse_int_item(items[3], &out->sql_type) ||
      !parse_int_item(items[4], &out->digits) || !parse_int_item(items[5], &out->nullable)) {
    *error = "column-info entry with a malformed number";
    return false;
  }
  return true;
}

// How many entries a tav_getColumnInfoArray reply made with nextColumn `next` holds, from its
// readColumn: a block that ended early counts its entries; the call that reached the last
// column reports the column count. 0 when readColumn fits neither.
inline size_t column_entries(int16_t next, int16_t read_column, int16_t count) {
  if (next < 1 || next > count || read_column < 1) return 0;
  const int32_t left = count - next + 1;
  if (read_column == count) return static_cast<size_t>(left);
  return read_column < left ? static_cast<size_t>(read_column) : 0;
}

// The entries of one tav_getColumnInfoArray reply. `expected` is how many columns the call
// covered (column_entries); each start-position word ends one entry.
inline bool decode_column_block(std::span<const uint8_t> positions, std::span<const uint8_t> data,
                                size_t expected, std::vector<ColumnDesc> *out, std::string *error) {
  if (expected == 0 || positions.size() / 4 < expected) {
    *error = "column-info reply with fewer start positions than columns";
    return false;
  }
  size_t begin = 0;
  for (size_t i = 0; i < expected; i++) {
    size_t end = word_at(positions, i);
    if (end < begin || end > data.size()) {
      *error = "column-info start position outside the block";
      return false;
    }
    ColumnDesc d;
    if (!decode_column_entry(data.subspan(begin, end - begin), &d, error)) return false;
    out->push_back(std::move(d));
    begin = end;
  }
  return true;
}

// The C type in which the server reads a column into a row block, from the column's SQL type
// and the session's unicode flag.
inline int16_t block_fetch_type(int32_t sql_type, int16_t unicode) {
  if (sql_type == T_WLONGVARCHAR || sql_type == T_WVARCHAR || sql_type == T_WCHAR)
    return unicode == 0 ? C_CHAR : C_BINARY;
  if (sql_type == T_LONGVARBINARY || sql_type == T_VARBINARY || sql_type == T_BINARY)
    return C_BINARY;
  return unicode == 2 ? C_WCHAR : C_CHAR;
}

// The bytes of a value that filled the value buffer, without the terminator the driver put at
// its end: a character value keeps 255 bytes, a wide one 254, binary data all 256.
inline size_t data_of_full_buffer(int16_t fetch_type) {
  if (fetch_type == C_CHAR) return VALUE_BUFFER - 1;
  if (fetch_type == C_WCHAR) return VALUE_BUFFER - 2;
  return VALUE_BUFFER;
}

// UTF-16LE (the drivers' wide characters) as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1])
                                                                      << 8);
  };
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

// The out-block capacities of a bulk-fetch request (tav_getBulkBlocks) whose row blocks may
// carry `data` bytes of rows of `columns` columns, raised to what one row needs at least (its
// offset table and a value buffer): every row entry takes at least four bytes of data a
// column, so a block never holds more start positions or null flags than these.
struct BulkCapacities {
  int32_t positions, data, nulls;
};
inline BulkCapacities bulk_capacities(int32_t data, size_t columns) {
  const int32_t n = static_cast<int32_t>(columns);
  data = std::max(data, 4 * n + 2048);
  const int32_t rows = data / (4 * std::max(n, 1)) + 2;
  return {4 * rows + 64, data, rows * n + 2 * n + 64};
}

// Joins the row blocks of one result into rows. Feed it every reply of tav_getNewBlock in
// order; it says which nextColumn the following call must pass (the reply's readColumn) and
// when the result is done (a reply with readColumn 0).
//
// readColumn k of a reply names where the next call goes on: inside column k of the last row
// entry, or, one past the last column, with the next row. In the latter case the last row is
// complete, unless its last value was cut: then `tail_column` names that column, whose rest the
// caller reads with a getter (jdbc_getDataXL in `tail_type`), handing each piece to add_tail
// and then calling end_tail, before the next block call.
struct RowAssembler {
  std::vector<int16_t> fetch_types;  // per column, block_fetch_type
  Row pending;                       // the row a block ended inside
  bool in_row = false;
  int16_t next_column = 0;  // nextColumn of the next call
  int16_t tail_column = 0;  // the long last column whose rest a getter reads
  bool done = false;

  explicit RowAssembler(const std::vector<ColumnDesc> &columns, int16_t unicode) {
    for (const ColumnDesc &c : columns)
      fetch_types.push_back(block_fetch_type(c.sql_type, unicode));
  }
  size_t columns() const { return fetch_types.size(); }
  int16_t tail_type() const {
    return tail_column > 0 ? fetch_types[static_cast<size_t>(tail_column - 1)] : 0;
  }

  // Decodes one reply made with nextColumn == next_column; complete rows are appended to
  // `rows`. False, with the reason, when the reply does not fit the rules of a row block.
  bool feed(int16_t read_column, std::span<const uint8_t> positions, std::span<const uint8_t> data,
            std::span<const uint8_t> nulls, std::vector<Row> *rows, std::string *error) {
    const size_t n = columns();
    const size_t words = positions.size() / 4;
    const bool partial = read_column != 0;
    if (n == 0 || read_column < 0 || static_cast<size_t>(read_column) > n + 1 || words == 0 ||
        positions.size() % 4 != 0) {
      *error = "row block with an impossible column or start-position count";
      return false;
    }
    if (tail_column > 0) {
      *error = "row block asked for before the long value's rest was read";
      return false;
    }
    if (!partial && word_at(positions, words - 1) != 0) {
      *error = "row block without its closing start-position word";
      return false;
    }
    const size_t entries = partial ? words : words - 1;
    if (partial && entries == 0) {
      *error = "row block that stopped without a row";
      return false;
    }
    // nextColumn one past the last column: the row had ended and this call began a new one.
    const bool continuing = next_column > 0 && static_cast<size_t>(next_column) <= n;
    if (continuing != in_row) {
      *error = continuing ? "row block continuing a row that never began"
                          : "row block that left a row unfinished";
      return false;
    }
    // A continuation call's flags start at the index of its first column.
    size_t flag = static_cast<size_t>(next_column);
    size_t begin = 0;
    bool last_cut = false;
    for (size_t e = 0; e < entries; e++) {
      const size_t end = word_at(positions, e);
      if (end < begin || end > data.size() || end - begin < 4 * n) {
        *error = "row entry outside the block or shorter than its offset table";
        return false;
      }
      std::span<const uint8_t> entry = data.subspan(begin, end - begin);
      const size_t room = entry.size() - 4 * n;
      const bool continues = e == 0 && continuing;
      const bool last_partial = partial && e + 1 == entries;
      const size_t first = continues ? static_cast<size_t>(next_column) : 1;
      const size_t last = last_partial ? std::min<size_t>(static_cast<size_t>(read_column), n) : n;
      if (!continues) pending.assign(n, Value{});
      if (last < first) {
        *error = "row entry with no columns to carry";
        return false;
      }
      for (size_t c = first; c <= last; c++) {
        if (flag >= nulls.size()) {
          *error = "row block with fewer null flags than values";
          return false;
        }
        const bool is_null = nulls[flag++] != 0;
        const size_t from = c == first ? 0 : word_at(entry, c - 2);
        const size_t to = word_at(entry, c - 1);
        // Only the value that ended a call early may claim more bytes than its entry holds: its
        // end offset gives its whole length, and only the first piece is here.
        const bool cut_here = last_partial && c == last;
        if (to > room && !cut_here) {
          *error = "row entry with a value past its end";
          return false;
        }
        const size_t stored_end = std::min(to, room);
        if (from > stored_end) {
          *error = "row entry with offsets that run backwards";
          return false;
        }
        if (is_null) {
          pending[c - 1].reset();
          continue;
        }
        size_t take = stored_end - from;
        // A full value buffer of characters was cut (a whole value leaves room for its NUL).
        const bool cut =
            cut_here && (to > room || (take == VALUE_BUFFER && fetch_types[c - 1] != C_BINARY));
        if (cut_here && take == VALUE_BUFFER) take = data_of_full_buffer(fetch_types[c - 1]);
        last_cut = cut;
        const char *bytes = reinterpret_cast<const char *>(entry.data()) + 4 * n + from;
        if (continues && c == first && pending[c - 1]) pending[c - 1]->append(bytes, take);
        else pending[c - 1] = std::string(bytes, take);
      }
      if (!last_partial) {
        rows->push_back(finish_row());
      } else if (static_cast<size_t>(read_column) <= n) {
        in_row = true;
      } else if (last_cut) {
        in_row = true;
        tail_column = static_cast<int16_t>(n);
      } else {
        rows->push_back(finish_row());
      }
      begin = end;
    }
    next_column = read_column;
    done = !partial;
    return true;
  }

  // A piece of the long last column's rest, as the getter delivered it.
  void add_tail(std::string_view bytes) {
    if (tail_column > 0 && pending[static_cast<size_t>(tail_column - 1)])
      pending[static_cast<size_t>(tail_column - 1)]->append(bytes);
  }
  // The long last column has been read to its end: its row is complete.
  void end_tail(std::vector<Row> *rows) {
    if (tail_column == 0) return;
    tail_column = 0;
    rows->push_back(finish_row());
  }

  Row finish_row() {
    in_row = false;
    Row row = std::move(pending);
    for (size_t c = 0; c < row.size(); c++)
      if (row[c] && fetch_types[c] == C_WCHAR) row[c] = utf16le_to_utf8(*row[c]);
    pending.clear();
    return row;
  }
};

// Reads the rest of the assembler's long last column: `get_chunk(cType, column, &piece)` makes
// one jdbc_getDataXL call and returns its result, 1 while more of the value remains and 0 with
// its last piece. False, with the reason, when a call fails or brings nothing while more remains.
template <typename GetChunk>
bool read_tail(RowAssembler &a, GetChunk get_chunk, std::vector<Row> *rows, std::string *error) {
  while (a.tail_column > 0) {
    std::string piece;
    const int16_t rc = get_chunk(a.tail_type(), a.tail_column, &piece);
    if (rc != 0 && rc != 1) {
      *error = "the rest of a long value could not be read (result " + std::to_string(rc) + ")";
      return false;
    }
    if (rc == 1 && piece.empty()) {
      *error = "the rest of a long value came without bytes";
      return false;
    }
    a.add_tail(piece);
    if (rc == 0) a.end_tail(rows);
  }
  return true;
}

}  // namespace zosql

#endif
