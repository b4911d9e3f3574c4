// support/strfunc.cpp — text helpers that follow the ODBC rules for caller-supplied buffers.
//
// A copy reports the text's full length and answers 1 when it had to cut (or could not store
// anything), 0 when the whole text fitted with its terminator. A buffer of size 0 or less is
// never written, which is how ODBC callers ask for a length alone. Lengths that do not fit
// their 16- or 32-bit out-values saturate at the largest value instead of wrapping negative.
#include <climits>
#include <cstdint>
#include <cstring>

#include "zo_memsys.h"

namespace {

int16_t saturate16(size_t n) { return n > INT16_MAX ? int16_t(INT16_MAX) : int16_t(n); }

int32_t saturate32(size_t n) { return n > INT32_MAX ? int32_t(INT32_MAX) : int32_t(n); }

// Copies what fits of `text` (length `n`) into `buffer` of `size` elements with a terminator.
template <typename Char>
int copy_bounded(Char *buffer, int size, const char *text, size_t n) {
  if (!buffer || size <= 0) return 1;
  size_t room = size_t(size) - 1;
  size_t take = n < room ? n : room;
  for (size_t i = 0; i < take; i++) buffer[i] = Char(static_cast<unsigned char>(text[i]));
  buffer[take] = 0;
  return n <= room ? 0 : 1;
}

unsigned char fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

}  // namespace

ZO_BEGIN_DECLS

int string_compare(const char *a, const char *b) {
  if (!a || !b) return a == b ? 0 : 1;
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return 1;
  return *a == *b ? 0 : 1;
}

int copy_str_buffer(char *buffer, int size, int16_t *full_length, const char *text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (full_length) *full_length = saturate16(n);
  return copy_bounded(buffer, size, text, n);
}

int copy_str_bufferl(char *buffer, int size, int32_t *full_length, const char *text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (full_length) *full_length = saturate32(n);
  return copy_bounded(buffer, size, text, n);
}

int copy_nstr_bufferl(uint16_t *buffer, int size, int32_t *full_length, const char *text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (full_length) *full_length = saturate32(n);
  return copy_bounded(buffer, size, text, n);
}

// Appends after the text already in the buffer, looking no further than its size. A buffer
// with no terminator inside its size is full: it is terminated at its last byte and nothing
// is added.
int cat_str_buffer(char *buffer, int size, int16_t *length, const char *text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (length) {
    int32_t so_far = *length > 0 ? *length : 0;
    *length = saturate16(size_t(so_far) + (n > INT16_MAX ? size_t(INT16_MAX) : n));
  }
  if (!buffer || size <= 0) return 1;
  size_t used = strnlen(buffer, size_t(size));
  if (used == size_t(size)) {
    buffer[size - 1] = 0;
    return 1;
  }
  return copy_bounded(buffer + used, int(size_t(size) - used), text, n);
}

char *string_duplicate(const char *text, void *head) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(zo_mem_alloc(head, n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

char *safe_strtok(char *text, const char *delimiters, char **cursor) {
  if (!cursor) return nullptr;
  if (!delimiters) delimiters = "";
  char *s = text ? text : *cursor;
  if (!s) return nullptr;
  s += std::strspn(s, delimiters);
  if (!*s) {
    *cursor = s;
    return nullptr;
  }
  char *end = s + std::strcspn(s, delimiters);
  if (*end) *end++ = 0;
  *cursor = end;
  return s;
}

ZO_END_DECLS
