// Little-endian integers of the FL Studio project format, read from and appended to byte
// buffers. Readers take an offset that the caller has already checked against the size.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace daw::flstudio {

// The first event identifiers of each value size: below 64 one byte, below 128 two bytes,
// below 192 four bytes, from 192 on a variable-length value.
inline constexpr unsigned kWordEvents = 64;
inline constexpr unsigned kDwordEvents = 128;
inline constexpr unsigned kDataEvents = 192;

// Item indexes of playlist records from this value on name a pattern (the index minus it).
inline constexpr int64_t kPatternItemBase = 20480;

inline uint16_t readU16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

inline uint32_t readU32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}

inline int32_t readI32(std::string_view b, size_t at) {
  const uint32_t u = readU32(b, at);
  int32_t v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

inline float readF32(std::string_view b, size_t at) {
  const uint32_t u = readU32(b, at);
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

inline void appendU8(std::string& out, uint8_t v) { out += static_cast<char>(v); }

inline void appendU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

inline void appendU32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline void appendI32(std::string& out, int32_t v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  appendU32(out, u);
}

inline void appendF32(std::string& out, float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  appendU32(out, u);
}

inline void appendF64(std::string& out, double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  appendU32(out, static_cast<uint32_t>(u & 0xFFFFFFFF));
  appendU32(out, static_cast<uint32_t>(u >> 32));
}

}  // namespace daw::flstudio
