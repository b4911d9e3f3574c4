// rpc/flts.cpp — the float store format: floats and doubles travel as IEEE 754 values, least
// significant byte first, whatever the host's own format is.
//
// A format is described field by field (exponent, mantissa, sign), so converting between two
// formats is one table-driven routine. On this platform the native descriptors equal the stored
// ones and every conversion leaves the bytes alone; a host with another layout supplies its own
// native descriptors.
#include <cstring>

#include "rpc_internal.h"

namespace {

// Packs one bit field into a word: byte index in bits 0-7, shift within that byte in bits 8-15,
// width in bits 16-23. For example, field(6, 4, 4) is 0x040406, the upper four bits of byte 6. The
// three functions below take the word apart again.
constexpr int32_t field(int byte, int shift, int width) { return byte | shift << 8 | width << 16; }
int field_byte(int32_t f) { return f & 0xFF; }
int field_shift(int32_t f) { return (f >> 8) & 0xFF; }
int field_width(int32_t f) { return (f >> 16) & 0xFF; }

bool valid_field(int32_t f, int size) {
  // A field lies within one byte, so shift plus width may not pass 8. A width of at least 1 also
  // guarantees that the mantissa loop of float_to_float advances on each pass.
  return field_byte(f) < size && field_width(f) >= 1 && field_width(f) <= 8 &&
         field_shift(f) + field_width(f) <= 8;
}

bool valid_format(const FloatFormat &ff) {
  // The limits match fixed storage: 16 is the size of the source copy in float_to_float, while 4
  // and 32 are the lengths of the exponent and mantissa arrays.
  if (ff.size < 1 || ff.size > 16 || ff.exponent_count < 0 || ff.exponent_count > 4 ||
      ff.mantissa_count < 0 || ff.mantissa_count > 32 || !valid_field(ff.sign, ff.size))
    return false;
  for (int i = 0; i < ff.exponent_count; i++)
    if (!valid_field(ff.exponent[i], ff.size)) return false;
  for (int i = 0; i < ff.mantissa_count; i++)
    if (!valid_field(ff.mantissa[i], ff.size)) return false;
  return true;
}

uint32_t get_field(const uint8_t *bytes, int32_t f) {
  return (uint32_t(bytes[field_byte(f)]) >> field_shift(f)) & ((1u << field_width(f)) - 1);
}

void put_field(uint8_t *bytes, int32_t f, uint32_t v) {
  // Only the field's own bits change, because fields share bytes: byte 7 of a stored double holds
  // the sign and the top seven exponent bits.
  uint32_t mask = ((1u << field_width(f)) - 1) << field_shift(f);
  uint8_t &b = bytes[field_byte(f)];
  b = uint8_t((b & ~mask) | ((v << field_shift(f)) & mask));
}

}  // namespace

extern "C" {

const FloatFormat stored_double = {4,
                                   8,
                                   1023,
                                   2,
                                   {field(7, 0, 7), field(6, 4, 4)},
                                   7,
                                   {field(6, 0, 4), field(5, 0, 8), field(4, 0, 8), field(3, 0, 8),
                                    field(2, 0, 8), field(1, 0, 8), field(0, 0, 8)},
                                   field(7, 7, 1)};
// The copy carries the same identity, which makes float_to_float return before it touches the
// data.
const FloatFormat native_double = stored_double;
const FloatFormat stored_float = {16,
                                  4,
                                  127,
                                  2,
                                  {field(3, 0, 7), field(2, 7, 1)},
                                  3,
                                  {field(2, 0, 7), field(1, 0, 8), field(0, 0, 8)},
                                  field(3, 7, 1)};
const FloatFormat native_float = stored_float;

// Converts in place, so data needs room for the larger of the two formats. A null argument or an
// invalid descriptor leaves the bytes unchanged.
void float_to_float(const FloatFormat *from, const FloatFormat *to, void *data) {
  if (from == nullptr || to == nullptr || data == nullptr) return;
  if (from->identity == to->identity) return;
  if (!valid_format(*from) || !valid_format(*to)) return;
  auto *out = static_cast<uint8_t *>(data);
  uint8_t src[16];
  // The source is copied aside first because the output overwrites the same memory, which must
  // start at zero for fields that receive no bits.
  std::memcpy(src, out, size_t(from->size));
  std::memset(out, 0, size_t(to->size));

  uint32_t sign = get_field(src, from->sign);
  int64_t exponent = 0;
  // Exponent fields are listed most significant first. For the double 1.0 they hold 63 and 15,
  // giving 63 * 16 + 15 = 1023.
  for (int i = 0; i < from->exponent_count; i++)
    exponent = (exponent << field_width(from->exponent[i])) + get_field(src, from->exponent[i]);
  // A zero exponent is kept as it is, so that zero stays zero. Otherwise the bias is exchanged:
  // 1023 becomes 1023 + 127 - 1023 = 127 on the way from double to float.
  if (exponent != 0) exponent += to->bias - from->bias;
  // Filled from the last field backwards, since the low bits are taken off first: 127 puts 1 into
  // the one-bit field of a float and 63 into the seven-bit one.
  for (int i = to->exponent_count - 1; i >= 0; i--) {
    int w = field_width(to->exponent[i]);
    put_field(out, to->exponent[i], uint32_t(exponent) & ((1u << w) - 1));
    exponent >>= w;
  }
  put_field(out, to->sign, sign);

  // The mantissa as one bit stream, most significant bit first; extra source bits are cut.
  int si = 0, di = 0;
  int s_left = from->mantissa_count > 0 ? field_width(from->mantissa[0]) : 0;
  int d_left = to->mantissa_count > 0 ? field_width(to->mantissa[0]) : 0;
  uint32_t d_value = 0;
  while (si < from->mantissa_count && di < to->mantissa_count) {
    // Each pass moves as many bits as both current fields can still handle. From double to float
    // the first passes move 4 bits, then 3, which completes the float's seven-bit field.
    int n = s_left < d_left ? s_left : d_left;
    uint32_t bits = (get_field(src, from->mantissa[si]) >> (s_left - n)) & ((1u << n) - 1);
    d_value = (d_value << n) | bits;
    s_left -= n;
    d_left -= n;
    if (d_left == 0) {
      put_field(out, to->mantissa[di], d_value);
      d_value = 0;
      if (++di < to->mantissa_count) d_left = field_width(to->mantissa[di]);
    }
    if (s_left == 0 && ++si < from->mantissa_count) s_left = field_width(from->mantissa[si]);
  }
  // When the source runs out inside a target field, the collected bits belong at its upper end. A
  // float's 23 bits fill 4 + 8 + 8 of a double's mantissa, and the last 3 are shifted up by 5.
  if (di < to->mantissa_count && d_left < field_width(to->mantissa[di]))
    put_field(out, to->mantissa[di], d_value << d_left);
}

void float_to_store(void *data) { float_to_float(&native_float, &stored_float, data); }
void store_to_float(void *data) { float_to_float(&stored_float, &native_float, data); }
void double_to_store(void *data) { float_to_float(&native_double, &stored_double, data); }
void store_to_double(void *data) { float_to_float(&stored_double, &native_double, data); }

// Gives the 1-based position of the highest set bit, and 0 for 0. RPC_INT64 (0x20) gives 6.
int bitno(uint32_t type) {
  int n = 0;
  while (type != 0) {
    n++;
    type >>= 1;
  }
  return n;
}

}  // extern "C"
