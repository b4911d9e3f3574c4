// zo_bytes.h — explicit encoders and decoders of fixed-width integers.
//
// Wire packets, the blocks of the service functions and the statistics segment are written
// byte by byte through these, never by casting a record onto the bytes.
#ifndef ZO_BYTES_H
#define ZO_BYTES_H

#include <cstdint>
#include <span>

namespace zo {

inline void put_le16(std::span<uint8_t, 2> out, uint16_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
}
inline void put_le32(std::span<uint8_t, 4> out, uint32_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
}
inline void put_le64(std::span<uint8_t, 8> out, uint64_t v) {
  for (int i = 0; i < 8; i++) out[i] = uint8_t(v >> (8 * i));
}
inline void put_be32(std::span<uint8_t, 4> out, uint32_t v) {
  out[0] = uint8_t(v >> 24);
  out[1] = uint8_t(v >> 16);
  out[2] = uint8_t(v >> 8);
  out[3] = uint8_t(v);
}
inline uint16_t get_le16(std::span<const uint8_t, 2> in) { return uint16_t(in[0] | (in[1] << 8)); }
inline uint32_t get_le32(std::span<const uint8_t, 4> in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
inline uint64_t get_le64(std::span<const uint8_t, 8> in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= uint64_t(in[i]) << (8 * i);
  return v;
}
inline uint32_t get_be32(std::span<const uint8_t, 4> in) {
  return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
}

}  // namespace zo

#endif
