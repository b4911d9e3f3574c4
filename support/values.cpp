// support/values.cpp — value records: creation, sharing, copying, release, accessors, the
// mapping from ODBC SQL types, and the stored ("dm") form.
//
// Records and everything hanging off them are blocks of one pool. A record's out-of-line text
// or bytes and its long buffer are freed with it; the inline room behind a record goes with the
// record's own block. The stored form is written field by field in this machine's byte order,
// so padding inside the ODBC records never reaches it.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "sqlvalue_internal.h"
#include "zo_longbuf.h"
#include "zo_memsys.h"
#include "zo_sqlvalue.h"

namespace {

using zo_values::big_value;
using zo_values::make_big_signed;

// The header is three 32-bit words: the data length at 0 (negative marks a null), a second length
// at 4 that is nonzero only for binary values, and the value type at 8. The data follows at byte
// 12, so 'abc' takes 15 bytes in all.
constexpr size_t kDmHeader = 12;

// A missing record counts as null, so callers may test this first and then read the record freely.
bool is_null(const sql_value *v) { return !v || v->null_flag == ZO_VALUE_NULL; }

// Only these two types keep their data behind data.bytes. The long types keep theirs in
// long_buffer and must not take the paths that copy or free data.bytes.
bool has_bytes(const sql_value *v) {
  return v->type == ZO_VALUE_STRING || v->type == ZO_VALUE_BINARY;
}

// Converting an out-of-range or NaN double to an integer is undefined in C++, so those cases are
// settled before the cast. What remains is cut toward zero: 2.9 gives 2 and -2.9 gives -2, while
// 3e9 gives INT32_MAX.
int32_t saturate_int(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// Runs `fn` on a terminated form of the string's characters: the record's own when the text is
// terminated at its length (as every record of this library is), else a bounded copy.
template <typename T, typename Fn>
T with_terminated(const sql_value *v, Fn fn) {
  size_t len = 0;
  const char *chars = zo_values::string_chars(v, &len);
  if (chars[len] == '\0') return fn(chars);
  // The copy holds at most 127 characters and its terminator, so an unterminated text of 200
  // characters is parsed from its first 127. It lives only for this call: `fn` has to return a
  // finished value, not a pointer into the text.
  char copy[128];
  size_t n = len < sizeof copy - 1 ? len : sizeof copy - 1;
  std::memcpy(copy, chars, n);
  copy[n] = '\0';
  return fn(copy);
}

// strtoll stops at the first character that is no digit and saturates at the 64-bit limits, and
// the result is then clamped to 32 bits. '12abc' gives 12, 'abc' gives 0 and '3000000000' gives
// INT32_MAX.
int32_t text_to_int(const char *text) {
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// These helpers go through memcpy because a stored form may start at any address; a direct store
// or load through a cast pointer could be misaligned.
void put32(unsigned char *out, int32_t v) { std::memcpy(out, &v, sizeof v); }
void put16(unsigned char *out, uint16_t v) { std::memcpy(out, &v, sizeof v); }
void putu32(unsigned char *out, uint32_t v) { std::memcpy(out, &v, sizeof v); }
int32_t get32(const unsigned char *in) {
  int32_t v;
  std::memcpy(&v, in, sizeof v);
  return v;
}
uint16_t get16(const unsigned char *in) {
  uint16_t v;
  std::memcpy(&v, in, sizeof v);
  return v;
}
uint32_t getu32(const unsigned char *in) {
  uint32_t v;
  std::memcpy(&v, in, sizeof v);
  return v;
}

// Bytes of the stored data of a fixed-size type; -1 for types with variable or no data.
int32_t fixed_dm_size(int32_t type) {
  switch (type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT: return 4;
    case ZO_VALUE_DOUBLE:
    case ZO_VALUE_BIGINT: return 8;
    case ZO_VALUE_DATE:
    case ZO_VALUE_TIME: return 6;
    case ZO_VALUE_TIMESTAMP: return 16;
    case ZO_VALUE_NUMERIC: return 19;
    case ZO_VALUE_YEAR_MONTH:
    case ZO_VALUE_DAY_TIME: return 28;
    // These types store a bare header. For the long types this means that the contents of
    // long_buffer are not part of the stored form.
    case ZO_VALUE_EMPTY:
    case ZO_VALUE_NULL_LITERAL:
    case ZO_VALUE_LONG_CHAR:
    case ZO_VALUE_LONG_BINARY: return 0;
    default: return -1;
  }
}

// Expects room for fixed_dm_size bytes; value_to_dm_bounded checks that before it calls. Types
// without fixed data write nothing. The offsets are a format shared with read_fixed, so a change
// here needs the same change there.
void write_fixed(unsigned char *out, const sql_value *v) {
  const sql_value_data &d = v->data;
  switch (v->type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT: put32(out, d.integer); break;
    case ZO_VALUE_DOUBLE: std::memcpy(out, &d.real, 8); break;
    case ZO_VALUE_BIGINT: {
      int64_t b = big_value(d.big);
      std::memcpy(out, &b, 8);
      break;
    }
    case ZO_VALUE_DATE:
      // The year is signed but travels as 16 unsigned bits; read_fixed casts it back, so -1 is
      // stored as 65535 and returns as -1.
      put16(out, static_cast<uint16_t>(d.date.year));
      put16(out + 2, d.date.month);
      put16(out + 4, d.date.day);
      break;
    case ZO_VALUE_TIME:
      put16(out, d.time.hour);
      put16(out + 2, d.time.minute);
      put16(out + 4, d.time.second);
      break;
    case ZO_VALUE_TIMESTAMP:
      put16(out, static_cast<uint16_t>(d.timestamp.year));
      put16(out + 2, d.timestamp.month);
      put16(out + 4, d.timestamp.day);
      put16(out + 6, d.timestamp.hour);
      put16(out + 8, d.timestamp.minute);
      put16(out + 10, d.timestamp.second);
      putu32(out + 12, d.timestamp.fraction);
      break;
    case ZO_VALUE_NUMERIC:
      out[0] = d.numeric.precision;
      out[1] = static_cast<unsigned char>(d.numeric.scale);
      out[2] = d.numeric.sign;
      std::memcpy(out + 3, d.numeric.val, SQL_MAX_NUMERIC_LEN);
      break;
    case ZO_VALUE_YEAR_MONTH:
    case ZO_VALUE_DAY_TIME: {
      const SQL_INTERVAL_STRUCT &iv = d.interval;
      // Bytes 6 and 7 are never filled, nor are bytes 16 to 27 of a year-month interval. Clearing
      // the area first gives equal intervals equal stored bytes.
      std::memset(out, 0, 28);
      put32(out, static_cast<int32_t>(iv.interval_type));
      put16(out + 4, static_cast<uint16_t>(iv.interval_sign));
      if (v->type == ZO_VALUE_YEAR_MONTH) {
        putu32(out + 8, iv.intval.year_month.year);
        putu32(out + 12, iv.intval.year_month.month);
      } else {
        putu32(out + 8, iv.intval.day_second.day);
        putu32(out + 12, iv.intval.day_second.hour);
        putu32(out + 16, iv.intval.day_second.minute);
        putu32(out + 20, iv.intval.day_second.second);
        putu32(out + 24, iv.intval.day_second.fraction);
      }
      break;
    }
    default: break;
  }
}

// The inverse of write_fixed. It checks no length itself: both callers first compare the stored
// length with fixed_dm_size, which keeps the reads below inside the stored data.
void read_fixed(const unsigned char *in, int32_t type, sql_value_data *d) {
  switch (type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT: d->integer = get32(in); break;
    case ZO_VALUE_DOUBLE: std::memcpy(&d->real, in, 8); break;
    case ZO_VALUE_BIGINT: {
      int64_t b;
      std::memcpy(&b, in, 8);
      d->big = make_big_signed(b);
      break;
    }
    case ZO_VALUE_DATE:
      d->date.year = static_cast<SQLSMALLINT>(get16(in));
      d->date.month = get16(in + 2);
      d->date.day = get16(in + 4);
      break;
    case ZO_VALUE_TIME:
      d->time.hour = get16(in);
      d->time.minute = get16(in + 2);
      d->time.second = get16(in + 4);
      break;
    case ZO_VALUE_TIMESTAMP:
      d->timestamp.year = static_cast<SQLSMALLINT>(get16(in));
      d->timestamp.month = get16(in + 2);
      d->timestamp.day = get16(in + 4);
      d->timestamp.hour = get16(in + 6);
      d->timestamp.minute = get16(in + 8);
      d->timestamp.second = get16(in + 10);
      d->timestamp.fraction = getu32(in + 12);
      break;
    case ZO_VALUE_NUMERIC:
      d->numeric.precision = in[0];
      d->numeric.scale = static_cast<SQLSCHAR>(in[1]);
      d->numeric.sign = in[2];
      std::memcpy(d->numeric.val, in + 3, SQL_MAX_NUMERIC_LEN);
      break;
    case ZO_VALUE_YEAR_MONTH:
    case ZO_VALUE_DAY_TIME: {
      SQL_INTERVAL_STRUCT &iv = d->interval;
      // A year-month interval fills only two fields, so the rest of the structure is cleared to
      // keep leftovers of an earlier value out of it.
      std::memset(&iv, 0, sizeof iv);
      iv.interval_type = static_cast<SQLINTERVAL>(get32(in));
      iv.interval_sign = static_cast<SQLSMALLINT>(get16(in + 4));
      if (type == ZO_VALUE_YEAR_MONTH) {
        iv.intval.year_month.year = getu32(in + 8);
        iv.intval.year_month.month = getu32(in + 12);
      } else {
        iv.intval.day_second.day = getu32(in + 8);
        iv.intval.day_second.hour = getu32(in + 12);
        iv.intval.day_second.minute = getu32(in + 16);
        iv.intval.day_second.second = getu32(in + 20);
        iv.intval.day_second.fraction = getu32(in + 24);
      }
      break;
    }
    default: break;
  }
}

// Bytes a string or binary record can hold in the room it owns.
size_t owned_room(const sql_value *v) {
  // Inline room is whatever the record's block holds beyond the record itself, which can be more
  // than was asked for when NewValue rounded a small request up to ZO_VALUE_INLINE_ROOM.
  if (v->inline_flag) return zo_mem_length(v) - sizeof(sql_value);
  return v->data.bytes ? zo_mem_length(v->data.bytes) : 0;
}

// Gives a string or binary record room for `need` bytes; false when the pool has none.
bool ensure_room(sql_value *v, size_t need) {
  if (owned_room(v) >= need) return true;
  if (!v->owner) return false;
  auto *room = static_cast<unsigned char *>(zo_mem_alloc(v->owner, need));
  if (!room) return false;
  // The new block is already in hand here, so a failed allocation leaves the record as it was.
  // Inline room must not be freed, since it is part of the record's own block.
  if (!v->inline_flag && v->data.bytes) zo_mem_free(v->owner, v->data.bytes);
  // Clearing the flag tells release_value that the bytes are now a separate block to free. The
  // former inline room stays unused until the record goes.
  v->inline_flag = 0;
  v->data.bytes = room;
  return true;
}

// The data of a value's stored form: its size, the second length word and, for strings and
// binary values, the bytes (fixed types write their data from the record).
struct DmData {
  size_t size;
  int32_t second;
  const unsigned char *bytes;
};

// A null gives size 0, as does a string or binary value with no bytes or no positive length. Types
// unknown to fixed_dm_size are also written with size 0, though reading such a form back fails.
DmData dm_data(const sql_value *value) {
  DmData d = {0, 0, nullptr};
  if (is_null(value)) return d;
  if (has_bytes(value)) {
    d.size = value->data.bytes && value->length > 0 ? static_cast<size_t>(value->length) : 0;
    d.bytes = value->data.bytes;
    // The second word is data_length held between 0 and the stored size: with a length of 10, a
    // data_length of 25 is stored as 10 and one of -1 as 0.
    if (value->type == ZO_VALUE_BINARY)
      d.second = value->data_length < 0                             ? 0
                 : static_cast<size_t>(value->data_length) > d.size ? static_cast<int32_t>(d.size)
                                                                    : value->data_length;
  } else {
    int32_t fixed = fixed_dm_size(value->type);
    d.size = fixed > 0 ? static_cast<size_t>(fixed) : 0;
  }
  return d;
}

}  // namespace

namespace zo_values {

// Never returns a null pointer: a missing record, another type, missing characters or a length of
// zero or less all give an empty text of length 0. The null flag is not consulted, so callers that
// care about nulls test it first.
const char *string_chars(const sql_value *value, size_t *len) {
  if (!value || value->type != ZO_VALUE_STRING || !value->data.chars || value->length <= 0) {
    *len = 0;
    return "";
  }
  *len = static_cast<size_t>(value->length);
  return value->data.chars;
}

// Builds a record over a stored form without allocating. String and binary bytes still point into
// `in`, so the view must not outlive it, must not be released, and has to be read by length
// because no terminator is stored. `in` must hold the full header and the data length it
// announces.
bool dm_view(const void *in, sql_value *view) {
  const auto *bytes = static_cast<const unsigned char *>(in);
  std::memset(view, 0, sizeof *view);
  view->node_tag = ZO_NODE_VALUE;
  int32_t length = get32(bytes), second = get32(bytes + 4);
  view->type = get32(bytes + 8);
  // A null is accepted before its type is examined, so even a type without a known size makes a
  // valid view when the length is negative.
  if (length < 0) {
    view->null_flag = ZO_VALUE_NULL;
    return true;
  }
  if (has_bytes(view)) {
    // The const is dropped only because the record's field is not const; the stored bytes are not
    // to be written through the view.
    view->data.bytes = const_cast<unsigned char *>(bytes + kDmHeader);
    view->length = length;
    view->data_length = second < 0 ? 0 : second > length ? length : second;
    return true;
  }
  int32_t fixed = fixed_dm_size(view->type);
  // A fixed-size type must carry exactly its size; a 4-byte bigint, for instance, is refused
  // before read_fixed could run past it.
  if (fixed < 0 || length != fixed) return false;
  read_fixed(bytes + kDmHeader, view->type, &view->data);
  return true;
}

// Year-month intervals total in months and day-time ones in nanoseconds, so the two kinds of total
// are not comparable with each other. 128 bits are needed: the largest 32-bit day count is about
// 3.7e23 nanoseconds, far beyond the 9.2e18 of a signed 64-bit integer.
__int128 interval_total(const SQL_INTERVAL_STRUCT *iv) {
  const __int128 ns = 1000000000;
  // The year-month and day-second fields overlap in a union. Both sets are loaded here, but the
  // switch uses only those that interval_type says are valid.
  __int128 y = iv->intval.year_month.year, mo = iv->intval.year_month.month;
  __int128 d = iv->intval.day_second.day, h = iv->intval.day_second.hour;
  __int128 mi = iv->intval.day_second.minute, s = iv->intval.day_second.second;
  __int128 f = iv->intval.day_second.fraction;
  __int128 total = 0;
  switch (iv->interval_type) {
    case SQL_IS_YEAR: total = y * 12; break;
    case SQL_IS_MONTH: total = mo; break;
    case SQL_IS_YEAR_TO_MONTH: total = y * 12 + mo; break;
    case SQL_IS_DAY: total = d * 86400 * ns; break;
    case SQL_IS_HOUR: total = h * 3600 * ns; break;
    case SQL_IS_MINUTE: total = mi * 60 * ns; break;
    case SQL_IS_SECOND: total = s * ns + f; break;
    // One day and two hours become 26 hours, then 93600 seconds, then 93,600,000,000,000
    // nanoseconds, which equals the total of an interval of plain 26 hours.
    case SQL_IS_DAY_TO_HOUR: total = (d * 24 + h) * 3600 * ns; break;
    case SQL_IS_DAY_TO_MINUTE: total = ((d * 24 + h) * 60 + mi) * 60 * ns; break;
    case SQL_IS_DAY_TO_SECOND: total = (((d * 24 + h) * 60 + mi) * 60 + s) * ns + f; break;
    case SQL_IS_HOUR_TO_MINUTE: total = (h * 60 + mi) * 60 * ns; break;
    case SQL_IS_HOUR_TO_SECOND: total = ((h * 60 + mi) * 60 + s) * ns + f; break;
    case SQL_IS_MINUTE_TO_SECOND: total = (mi * 60 + s) * ns + f; break;
    default: break;
  }
  return iv->interval_sign == SQL_TRUE ? -total : total;
}

}  // namespace zo_values

ZO_BEGIN_DECLS

sql_value *NewValue(ZoMemHandle *pool, size_t data_length) {
  sql_value *v;
  if (data_length == 0) {
    v = static_cast<sql_value *>(newNode(sizeof(sql_value), ZO_NODE_VALUE, pool));
    if (!v) return nullptr;
  } else {
    size_t size;
    // Small requests all get the same block size under their own node tag; larger ones get a block
    // of exactly the record plus the request.
    if (data_length < ZO_VALUE_INLINE_ROOM) {
      size = sizeof(sql_value) + ZO_VALUE_INLINE_ROOM;
      v = static_cast<sql_value *>(zo_mem_alloc_node(pool, size, ZO_NODE_VALUE_INLINE));
    } else {
      // Without this test the sum below could wrap around and yield a block too small for the
      // record.
      if (data_length > SIZE_MAX - sizeof(sql_value)) return nullptr;
      size = sizeof(sql_value) + data_length;
      v = static_cast<sql_value *>(zo_mem_alloc(pool, size));
    }
    if (!v) return nullptr;
    std::memset(v, 0, size);
    // The clearing above also wiped the tag, so it is set afterwards. Inline records end up with
    // the same ZO_NODE_VALUE tag as plain ones and are told apart by inline_flag.
    v->node_tag = ZO_NODE_VALUE;
    v->inline_flag = 1;
    v->data.bytes = reinterpret_cast<unsigned char *>(v + 1);
  }
  v->owner = pool;
  return v;
}

// reference_count counts the holders beyond the first, so a fresh record has 0 and its first
// release frees it. After one sharing through duplicate_value_ex the count is 1: the first release
// lowers it to 0 and the second frees. `pool` must be the one the record came from.
void release_value(ZoMemHandle *pool, sql_value *value) {
  if (!value) return;
  if (value->reference_count >= 1) {
    value->reference_count--;
    return;
  }
  if (has_bytes(value) && !value->inline_flag && value->data.bytes)
    zo_mem_free(pool, value->data.bytes);
  if (value->long_buffer) zo_mem_free(pool, value->long_buffer);
  zo_mem_free(pool, value);
}

// Makes an independent record in `pool`, which may differ from the pool of the source. A missing
// source becomes a null literal, so a null result means only that memory ran out.
sql_value *duplicate_value(ZoMemHandle *pool, const sql_value *value) {
  if (!value) {
    sql_value *null_value = NewValue(pool, 0);
    if (!null_value) return nullptr;
    null_value->type = ZO_VALUE_NULL_LITERAL;
    null_value->null_flag = ZO_VALUE_NULL;
    return null_value;
  }
  // Text and bytes get inline room with one extra byte for a terminator, whether or not the source
  // was terminated; this also turns a dm_view record into one that stands alone.
  bool bytes = has_bytes(value) && value->data.bytes;
  size_t length = value->length > 0 ? static_cast<size_t>(value->length) : 0;
  sql_value *copy = NewValue(pool, bytes ? length + 1 : 0);
  if (!copy) return nullptr;
  // The room's address is saved because the copy of the whole record overwrites data.bytes with
  // the source's pointer. The fields that describe ownership and sharing are then reset for the
  // same reason.
  unsigned char *room = copy->data.bytes;
  std::memcpy(copy, value, sizeof *copy);
  copy->node_tag = ZO_NODE_VALUE;
  copy->owner = pool;
  copy->reference_count = 0;
  copy->copy_flag = 0;
  copy->long_buffer = nullptr;
  copy->inline_flag = bytes ? 1 : 0;
  if (bytes) {
    copy->data.bytes = room;
    std::memcpy(room, value->data.bytes, length);
    room[length] = 0;
    if (copy->type == ZO_VALUE_BINARY &&
        (copy->data_length < 0 || copy->data_length > copy->length))
      copy->data_length = static_cast<int32_t>(length);
  } else if (has_bytes(value)) {
    copy->data.bytes = nullptr;
  }
  if (value->long_buffer &&
      (value->type == ZO_VALUE_LONG_CHAR || value->type == ZO_VALUE_LONG_BINARY)) {
    // The long buffer is cloned, not shared, because release_value frees it along with each record
    // that points to it.
    copy->long_buffer = clone_long_buffer(value->long_buffer, pool);
    if (!copy->long_buffer) {
      // Freeing the record alone is enough: a long type has no bytes of its own, and its buffer
      // was not created.
      zo_mem_free(pool, copy);
      return nullptr;
    }
  }
  return copy;
}

// Shares the record when it already belongs to `pool` and copy_flag is clear, otherwise copies it.
// Each result needs its own release_value, and a change made through a shared record is seen by
// every holder.
sql_value *duplicate_value_ex(ZoMemHandle *pool, sql_value *value) {
  if (value && value->owner == pool && !value->copy_flag) {
    value->reference_count++;
    return value;
  }
  return duplicate_value(pool, value);
}

// Null and types without a numeric reading, such as dates or binary data, both give 0; callers
// that must tell a null from a zero look at the null flag.
int32_t get_int_from_value(const sql_value *value) {
  if (is_null(value)) return 0;
  switch (value->type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT: return value->data.integer;
    case ZO_VALUE_DOUBLE: return saturate_int(value->data.real);
    case ZO_VALUE_STRING: return with_terminated<int32_t>(value, text_to_int);
    case ZO_VALUE_NUMERIC: {
      int32_t out = 0;
      numeric_to_int(&value->data.numeric, &out);
      return out;
    }
    case ZO_VALUE_BIGINT: return biginttoint(value->data.big);
    default: return 0;
  }
}

double get_double_from_value(const sql_value *value) {
  if (is_null(value)) return 0.0;
  switch (value->type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT: return value->data.integer;
    case ZO_VALUE_DOUBLE: return value->data.real;
    case ZO_VALUE_STRING:
      // strtod reads the leading number and ignores what follows, so '1.5x' gives 1.5 in the C
      // locale and a text without a number gives 0.
      return with_terminated<double>(value, [](const char *t) { return std::strtod(t, nullptr); });
    case ZO_VALUE_NUMERIC: {
      double out = 0;
      numeric_to_double(&value->data.numeric, &out);
      return out;
    }
    case ZO_VALUE_BIGINT: return biginttodbl(value->data.big);
    default: return 0.0;
  }
}

// Integers, bits and bigints pass through exactly, which compare_numbers relies on; doubles,
// strings and numerics go through their conversion routines.
bigint get_bigint_from_value(const sql_value *value) {
  if (is_null(value)) return make_big_signed(0);
  switch (value->type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT: return inttobigint(value->data.integer);
    case ZO_VALUE_DOUBLE: return dbltobigint(value->data.real);
    case ZO_VALUE_STRING: return with_terminated<bigint>(value, string_to_bigint);
    case ZO_VALUE_NUMERIC: {
      bigint out;
      numeric_to_bigint(&value->data.numeric, &out);
      return out;
    }
    case ZO_VALUE_BIGINT: return value->data.big;
    default: return make_big_signed(0);
  }
}

// Returns the record's own characters, valid only as long as the record keeps them. The length is
// not passed on, so the text has to be terminated; for a dm_view record use string_chars instead.
const char *get_string_from_value(const sql_value *value) {
  if (is_null(value) || value->type != ZO_VALUE_STRING || !value->data.chars) return "";
  return value->data.chars;
}

// Reads data.integer whatever the type, so the value must be an integer or a bit, such as
// set_trivalue_in_value leaves behind.
int get_trivalue_from_value(const sql_value *value) {
  if (is_null(value)) return ZO_UNKNOWN;
  return value->data.integer != 0 ? ZO_TRUE : ZO_FALSE;
}

// Unknown is kept as a null integer, which get_trivalue_from_value turns back into ZO_UNKNOWN. The
// data is zeroed and nothing is freed, so the record must not own out-of-line bytes.
int set_trivalue_in_value(sql_value *value, int truth) {
  value->type = ZO_VALUE_INTEGER;
  value->length = 0;
  value->data_length = 0;
  std::memset(&value->data, 0, sizeof value->data);
  value->null_flag = truth == ZO_UNKNOWN ? ZO_VALUE_NULL : 0;
  value->data.integer = truth == ZO_TRUE ? 1 : 0;
  return truth;
}

// The record's type decides the conversion and does not change. Types outside the numeric ones are
// left untouched, null flag included, and still return 0.
int set_value_to_double(sql_value *value, double number) {
  switch (value->type) {
    case ZO_VALUE_INTEGER:
    case ZO_VALUE_BIT: value->data.integer = saturate_int(number); break;
    case ZO_VALUE_DOUBLE: value->data.real = number; break;
    case ZO_VALUE_NUMERIC: {
      // The target precision and scale come from the numeric already in the record, so they must
      // be set beforehand. The result goes through a local so that a failed conversion leaves them
      // intact; the value then becomes null and -2 is returned.
      SQL_NUMERIC_STRUCT n;
      if (zo_values::round_double_to_numeric(number, &n, value->data.numeric.precision,
                                             value->data.numeric.scale) != 0) {
        value->null_flag = ZO_VALUE_NULL;
        return -2;
      }
      value->data.numeric = n;
      break;
    }
    case ZO_VALUE_BIGINT: value->data.big = dbltobigint(number); break;
    default: return 0;
  }
  value->null_flag = 0;
  return 0;
}

// Copies the value and its type description field by field rather than the whole record, so the
// target keeps its own owner, reference count, inline flag and long buffer.
void set_value_to_interval(sql_value *value, const sql_value *interval) {
  value->type = interval->type;
  value->length = interval->length;
  value->data_length = interval->data_length;
  std::memcpy(
      reinterpret_cast<unsigned char *>(value) + offsetof(sql_value, precision_node),
      reinterpret_cast<const unsigned char *>(interval) + offsetof(sql_value, precision_node),
      sizeof value->precision_node);
  value->scale = interval->scale;
  value->leading_precision = interval->leading_precision;
  value->fraction_precision = interval->fraction_precision;
  value->null_flag = interval->null_flag;
  value->data = interval->data;
}

// Expresses the interval in its smallest field: 1 day 02:03:04 as day to second gives 86400 + 7200
// + 180 + 4 = 93784. The result is a magnitude, as interval_sign is not applied, and `fraction`
// may be null when it is not wanted.
int64_t get_long_from_interval(const sql_value *value, int64_t *fraction) {
  const SQL_INTERVAL_STRUCT &iv = value->data.interval;
  int64_t y = iv.intval.year_month.year, mo = iv.intval.year_month.month;
  int64_t d = iv.intval.day_second.day, h = iv.intval.day_second.hour;
  int64_t mi = iv.intval.day_second.minute, s = iv.intval.day_second.second;
  int64_t result = 0, f = 0;
  switch (iv.interval_type) {
    case SQL_IS_YEAR: result = y; break;
    case SQL_IS_MONTH: result = mo; break;
    case SQL_IS_DAY: result = d; break;
    case SQL_IS_HOUR: result = h; break;
    case SQL_IS_MINUTE: result = mi; break;
    case SQL_IS_SECOND:
      result = s;
      f = iv.intval.day_second.fraction;
      break;
    case SQL_IS_YEAR_TO_MONTH: result = y * 12 + mo; break;
    case SQL_IS_DAY_TO_HOUR: result = d * 24 + h; break;
    case SQL_IS_DAY_TO_MINUTE: result = d * 1440 + h * 60 + mi; break;
    case SQL_IS_DAY_TO_SECOND:
      result = d * 86400 + h * 3600 + mi * 60 + s;
      f = iv.intval.day_second.fraction;
      break;
    case SQL_IS_HOUR_TO_MINUTE: result = h * 60 + mi; break;
    case SQL_IS_HOUR_TO_SECOND:
      result = h * 3600 + mi * 60 + s;
      f = iv.intval.day_second.fraction;
      break;
    case SQL_IS_MINUTE_TO_SECOND:
      result = mi * 60 + s;
      f = iv.intval.day_second.fraction;
      break;
    default: break;
  }
  if (fraction) *fraction = f;
  return result;
}

// Several SQL types share one value type: the small integers and SQL_BIT all become
// ZO_VALUE_INTEGER, so ZO_VALUE_BIT never comes from here. Both the older and the newer ODBC codes
// for dates and times are accepted.
int32_t sql_to_value_type(int32_t sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR: return ZO_VALUE_STRING;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return ZO_VALUE_NUMERIC;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT: return ZO_VALUE_INTEGER;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return ZO_VALUE_DOUBLE;
    case SQL_DATE:
    case SQL_TYPE_DATE: return ZO_VALUE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME: return ZO_VALUE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return ZO_VALUE_TIMESTAMP;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR_TO_MONTH: return ZO_VALUE_YEAR_MONTH;
    case SQL_BIGINT: return ZO_VALUE_BIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY: return ZO_VALUE_BINARY;
    case SQL_LONGVARCHAR: return ZO_VALUE_LONG_CHAR;
    case SQL_LONGVARBINARY: return ZO_VALUE_LONG_BINARY;
    default:
      // The day-time intervals: DAY 103 to MINUTE TO SECOND 113, all but the year-month 107.
      if (sql_type >= SQL_INTERVAL_DAY && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return ZO_VALUE_DAY_TIME;
      return ZO_VALUE_UNKNOWN_SQL_TYPE;
  }
}

// Sizes here follow the narrower buffer types, not the stored form: code 5 takes 2 bytes and code
// 7 takes 4, where get_dm_length gives 4 and 8. Variable-length codes hand `length` back
// unchanged, and unknown codes give 0.
int32_t get_buffer_length(int32_t length, int32_t sql_type) {
  switch (sql_type) {
    case 1:
    case 12:
    case 99:
    case -2:
    case -3: return length;
    case 2:
    case 3: return 19;
    case 4:
    case 7:
    case -16:
    case -18: return 4;
    case 5:
    case -15:
    case -17: return 2;
    case 6:
    case 8:
    case -5:
    case -25:
    case -27: return 8;
    case 9:
    case 10:
    case 91:
    case 92: return 6;
    case 11:
    case 93: return 16;
    case -6:
    case -7:
    case -26:
    case -28: return 1;
    default: return sql_type >= 101 && sql_type <= 113 ? 28 : 0;
  }
}

// Must agree with fixed_dm_size for the value type that sql_to_value_type picks: SQL_SMALLINT
// becomes an integer and so takes 4 bytes, SQL_REAL becomes a double and takes 8. The header is
// not included.
int32_t get_dm_length(int32_t sql_type, int32_t length) {
  switch (sql_type) {
    case 1:
    case 12:
    case -2:
    case -3: return length;
    case 2:
    case 3: return 19;
    case 4:
    case 5:
    case -6:
    case -7: return 4;
    case 6:
    case 7:
    case 8:
    case -5: return 8;
    case 9:
    case 10:
    case 91:
    case 92: return 6;
    case 11:
    case 93: return 16;
    default: return sql_type >= 101 && sql_type <= 113 ? 28 : 0;
  }
}

// Header included, so a null value needs 12 bytes; -1 is returned only for a missing record. This
// is the room value_to_dm needs, as that call is given no limit.
int64_t value_dm_size(const sql_value *value) {
  if (!value) return -1;
  return static_cast<int64_t>(kDmHeader + dm_data(value).size);
}

int64_t value_to_dm(void *out, const sql_value *value) {
  return value_to_dm_bounded(out, SIZE_MAX, value);
}

int64_t value_to_dm_bounded(void *out, size_t capacity, const sql_value *value) {
  if (!value || !out) return -1;
  auto *bytes = static_cast<unsigned char *>(out);
  DmData d = dm_data(value);
  // The header is subtracted from the capacity instead of added to the size, so the test cannot
  // overflow. 'abc' in 14 bytes fails because 14 - 12 = 2 is less than 3, and nothing has been
  // written by then.
  if (capacity < kDmHeader || capacity - kDmHeader < d.size) return -1;
  // A null is marked by -1, which keeps it apart from an empty string of length 0. Its type is
  // still written.
  put32(bytes, is_null(value) ? -1 : static_cast<int32_t>(d.size));
  put32(bytes + 4, d.second);
  put32(bytes + 8, value->type);
  if (is_null(value)) return static_cast<int64_t>(kDmHeader);
  if (d.bytes) std::memcpy(bytes + kDmHeader, d.bytes, d.size);
  else write_fixed(bytes + kDmHeader, value);
  return static_cast<int64_t>(kDmHeader + d.size);
}

// Loads a stored form into an existing record, whose bytes become its own and not a view. Returns
// 0 on success and -1 for a type mismatch, a wrong fixed size or lack of room.
int dm_to_value(const void *in, sql_value *value) {
  const auto *bytes = static_cast<const unsigned char *>(in);
  int32_t length = get32(bytes), second = get32(bytes + 4), type = get32(bytes + 8);
  // A null fits a record of any type: it returns before the types are compared and leaves the
  // record's type and old data in place.
  if (length < 0) {
    value->null_flag = ZO_VALUE_NULL;
    return 0;
  }
  // A record whose type is still 0 takes the stored type; any other must match it, since no
  // conversion is done here.
  if (value->type == 0) value->type = type;
  if (type != value->type) return -1;
  if (has_bytes(value)) {
    // One byte more than the stored length makes room for the terminator, which the stored form
    // lacks but the string readers expect.
    size_t need = static_cast<size_t>(length) + 1;
    if (!ensure_room(value, need)) return -1;
    std::memcpy(value->data.bytes, bytes + kDmHeader, static_cast<size_t>(length));
    value->data.bytes[length] = 0;
    value->length = length;
    if (type == ZO_VALUE_BINARY)
      value->data_length = second < 0 ? 0 : second > length ? length : second;
  } else {
    int32_t fixed = fixed_dm_size(type);
    if (fixed < 0 || length != fixed) return -1;
    read_fixed(bytes + kDmHeader, type, &value->data);
  }
  value->null_flag = 0;
  value->copy_flag = 0;
  return 0;
}

// Gives the data length without the header, and 0 for a null. When a record is passed its type is
// used in place of the stored one; for fixed types the answer comes from the type, so a numeric
// gives 19 whatever length the header holds.
int64_t get_length_from_dm(const void *in, const sql_value *value) {
  const auto *bytes = static_cast<const unsigned char *>(in);
  int32_t length = get32(bytes);
  if (length < 0) return 0;
  int32_t type = value ? value->type : get32(bytes + 8);
  if (type == ZO_VALUE_STRING || type == ZO_VALUE_BINARY) return length;
  int32_t fixed = fixed_dm_size(type);
  return fixed > 0 ? fixed : 0;
}

ZO_END_DECLS
