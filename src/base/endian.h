// Fixed-width integers read from and appended to byte buffers in a stated
// byte order, as file formats lay them out. The readers read exactly 2 or 4
// bytes at `p`; the caller has checked that they are there.
#pragma once

#include <cstdint>

namespace endian {

constexpr uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
constexpr uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline uint16_t le16(const char* p) { return le16(reinterpret_cast<const uint8_t*>(p)); }
inline uint32_t le32(const char* p) { return le32(reinterpret_cast<const uint8_t*>(p)); }
inline uint16_t be16(const char* p) { return be16(reinterpret_cast<const uint8_t*>(p)); }
inline uint32_t be32(const char* p) { return be32(reinterpret_cast<const uint8_t*>(p)); }

// Appends the low 16 or all 32 bits of `v`, least significant byte first, to
// a string or vector of bytes.
template <typename Bytes>
void appendLE16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<typename Bytes::value_type>(v & 0xff));
  out.push_back(static_cast<typename Bytes::value_type>((v >> 8) & 0xff));
}
template <typename Bytes>
void appendLE32(Bytes& out, uint32_t v) {
  appendLE16(out, v & 0xffff);
  appendLE16(out, v >> 16);
}

}  // namespace endian
