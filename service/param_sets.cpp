// service/param_sets.cpp — parameter-set blocks: a whole set of parameter values in one call
// (tav_pset_one_go), read by the same setters as single values.
//
// The block comes from the client: its record count and every value length are checked
// against the bytes received before anything is set.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "service.h"
#include "params_internal.h"
#include "service_functions.h"
#include "zo_bytes.h"

namespace {

// Takes apart a block of parameter records and sets them all on one statement. The block starts
// with a 32-bit record count, and each record is a header of this size followed by its value
// bytes. tav_pset_one_go parses the whole block, checks the lengths of the input values and only
// then calls tav_setParamNew for each parameter, which picks a setter by type. Parsed records hold
// views into the received block, so the block must stay in memory until the last setter has copied
// its value.
constexpr size_t PSET_HEADER = 16;

// The bytes of a value that its type reads as integers.
size_t value_minimum(int32_t type) {
  // Dates and times are three 32-bit words and a timestamp is seven, hence 12 and 28 bytes. Type 0
  // is a NULL whose single word names the SQL type. Text and binary may have any length, including
  // none.
  switch (type) {
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return 12;
    case SQL_TYPE_TIMESTAMP: return 28;
    case 0: return 4;
    default: return 0;
  }
}

// A word that the value does not fully contain reads as 0. Output-only records skip the minimum
// check, so they can be shorter than their type's words.
int32_t value_word(std::span<const uint8_t> value, size_t index) {
  if (value.size() < (index + 1) * 4) return 0;
  return static_cast<int32_t>(zo::get_le32(value.subspan(index * 4).first<4>()));
}

// The copy gives atoi a terminated string, which the received bytes need not be.
std::string value_text(std::span<const uint8_t> value) {
  const char *p = reinterpret_cast<const char *>(value.data());
  return std::string(p, strnlen(p, value.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Internal operations

bool parse_parameter_set(std::span<const uint8_t> block, std::vector<ParameterSetRecord> &records,
                         std::string &why) {
  // After a failure the vector may still hold the records parsed up to that point, so callers must
  // go by the result and not by its contents.
  records.clear();
  if (block.size() < 4) {
    why = "the block has no record count";
    return false;
  }
  int32_t count = static_cast<int32_t>(zo::get_le32(block.first<4>()));
  size_t at = 4;
  // Dividing the remaining size avoids an overflowing multiplication and bounds the reserve below.
  // A 36-byte block has 32 bytes after the count, room for at most two headers, so a count of 3 is
  // refused.
  if (count < 0 || static_cast<size_t>(count) > (block.size() - at) / PSET_HEADER) {
    why = "the record count " + std::to_string(count) + " does not fit the block";
    return false;
  }
  records.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; i++) {
    // The count check covered headers alone; earlier values may have used up the space. In a
    // 36-byte block with two records, a 4-byte first value leaves 12 bytes, too few for the second
    // header.
    if (block.size() - at < PSET_HEADER) {
      why = "record " + std::to_string(i + 1) + " runs past the block";
      return false;
    }
    // Reads the k-th little-endian word of the current header: the third is the output flag and
    // the fourth the value length.
    auto word = [&](size_t k) {
      return static_cast<int32_t>(zo::get_le32(block.subspan(at + 4 * k).first<4>()));
    };
    ParameterSetRecord record{word(0), word(1), word(2) != 0, {}};
    int32_t length = word(3);
    at += PSET_HEADER;
    // Compares with what is left instead of adding to the position, so a large length cannot wrap
    // around.
    if (length < 0 || static_cast<size_t>(length) > block.size() - at) {
      why = "record " + std::to_string(i + 1) + " has a value length past the block";
      return false;
    }
    if (record.number < 1 || record.number > MAX_PARAMETER) {
      why = "record " + std::to_string(i + 1) + " names parameter " + std::to_string(record.number);
      return false;
    }
    record.value = block.subspan(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    records.push_back(record);
  }
  return true;
}

// Receives the type already settled by the caller. The room argument reaches the text and binary
// setters alone, since the other types have a fixed size.
SQLRETURN tav_setParamNew(StatementRecord *statement, int32_t number, int32_t type,
                          std::span<const uint8_t> value, SQLSMALLINT direction, size_t room) {
  auto word = [&](size_t k) { return value_word(value, k); };
  switch (type) {
    case SQL_INTEGER:
      // An integer travels as decimal text here, unlike the date and time types, which travel as
      // binary words.
      return set_int(statement, number, static_cast<int32_t>(atoi(value_text(value).c_str())),
                     direction);
    case SQL_TYPE_DATE:
      return set_timestamp(statement, number, word(0), word(1), word(2), 0, 0, 0, 0, direction);
    case SQL_TYPE_TIME:
      // A time is bound as a timestamp on 1 January 1900: set_timestamp adds 1900 to the year 0
      // given here.
      return set_timestamp(statement, number, 0, 1, 1, word(0), word(1), word(2), 0, direction);
    case SQL_TYPE_TIMESTAMP:
      return set_timestamp(statement, number, word(0), word(1), word(2), word(3), word(4), word(5),
                           word(6), direction);
    // The low 16 bits carry a signed SQL type: the word for -7 is FFFFFFF9 in hex, its low half
    // FFF9, and that reads as -7 again.
    case 0: return set_null(statement, number, static_cast<int16_t>(word(0) & 0xffff), direction);
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return set_lob(statement, number, SQL_LONGVARBINARY, value, direction, room);
    default: return set_text(statement, number, value_text(value), direction, room);
  }
}

int16_t tav_pset_one_go(int32_t hStmt, int32_t pset_length, const char *pset) {
  StatementRecord *statement = param_statement(hStmt);
  if (!statement) return SQL_INVALID_HANDLE;
  std::vector<ParameterSetRecord> records;
  std::string why;
  if (!parse_parameter_set(in_bytes(pset_length, pset), records, why)) {
    record_warning(statement->session, "Invalid parameter set: " + why, "HY090", 0);
    return SQL_ERROR;
  }
  // An input value paired with an output declaration is read as the output's type.
  auto output_for = [&](int32_t number) -> const ParameterSetRecord * {
    // The first output declaration wins when a number is declared more than once.
    for (const ParameterSetRecord &r : records)
      if (r.is_output && r.number == number) return &r;
    return nullptr;
  };
  auto has_input = [&](int32_t number) {
    for (const ParameterSetRecord &r : records)
      if (!r.is_output && r.number == number) return true;
    return false;
  };
  // Every input value is measured before the first one is set, so a value that is too short leaves
  // the statement's parameters untouched.
  for (const ParameterSetRecord &r : records) {
    if (r.is_output) continue;
    const ParameterSetRecord *out = output_for(r.number);
    int32_t type = out ? out->type : r.type;
    if (r.value.size() < value_minimum(type)) {
      record_warningf(statement->session, "HY090", 0,
                      "Invalid parameter set: the value of parameter %" PRId32
                      " is too short for type %" PRId32,
                      r.number, type);
      return SQL_ERROR;
    }
  }
  SQLRETURN result = SQL_SUCCESS;
  // The three passes set inputs without an output, then pairs, then outputs without an input. A
  // failure does not stop the others; worse keeps it as the result.
  for (const ParameterSetRecord &r : records)
    if (!r.is_output && !output_for(r.number))
      result =
          worse(result, tav_setParamNew(statement, r.number, r.type, r.value, SQL_PARAM_INPUT, 0));
  for (const ParameterSetRecord &r : records) {
    if (r.is_output) continue;
    const ParameterSetRecord *out = output_for(r.number);
    if (!out) continue;
    // The output record's value length counts as requested room: an input of 3 bytes paired with
    // an output of 200 asks for 200.
    size_t room = std::max(r.value.size(), out->value.size());
    result = worse(result, tav_setParamNew(statement, r.number, out->type, r.value,
                                           SQL_PARAM_INPUT_OUTPUT, room));
  }
  // An output without an input is still bound with its record's value as initial content, and that
  // value's size is the room it asks for.
  for (const ParameterSetRecord &r : records)
    if (r.is_output && !has_input(r.number))
      result = worse(result, tav_setParamNew(statement, r.number, r.type, r.value, SQL_PARAM_OUTPUT,
                                             r.value.size()));
  return result;
}
