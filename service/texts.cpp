// service/texts.cpp — reading text arguments and writing out values within their bounds.
//
// A client's block is untrusted: a text is its bytes up to the first NUL or the block's end,
// and every write into an out block goes through put_out_text or put_out_bytes, which never
// pass the capacity the client sent.
#include <algorithm>
#include <cstring>
#include <limits>

#include "service.h"

InText in_text(int32_t length, const char *data) {
  if (length <= 0 || !data) return InText{std::string(), false};
  size_t n = strnlen(data, static_cast<size_t>(length));
  return InText{std::string(data, n), true};
}

bool put_out_text(int32_t *out_length, char *out, std::string_view text) {
  int32_t capacity = *out_length;
  if (capacity <= 0 || !out) {
    *out_length = 0;
    return !text.empty();
  }
  size_t room = static_cast<size_t>(capacity) - 1;
  size_t n = std::min(room, text.size());
  memcpy(out, text.data(), n);
  out[n] = '\0';
  *out_length = static_cast<int32_t>(n);
  return n < text.size();
}

bool put_out_bytes(int32_t *out_length, char *out, std::span<const uint8_t> bytes) {
  int32_t capacity = *out_length;
  if (capacity <= 0 || !out) {
    *out_length = 0;
    return !bytes.empty();
  }
  size_t n = std::min(static_cast<size_t>(capacity), bytes.size());
  if (n) memcpy(out, bytes.data(), n);
  *out_length = static_cast<int32_t>(n);
  return n < bytes.size();
}

int32_t clamp_i32(SQLLEN value) {
  return static_cast<int32_t>(std::clamp<SQLLEN>(value, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

int16_t clamp_i16(SQLLEN value) {
  return static_cast<int16_t>(std::clamp<SQLLEN>(value, std::numeric_limits<int16_t>::min(),
                                                 std::numeric_limits<int16_t>::max()));
}
