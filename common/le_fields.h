#pragma once

// Little-endian field access, one byte at a time, so that no record is ever
// laid over a buffer and the host's byte order does not matter. PE files and
// DAT sound banks store their fields this way. Callers check the bounds
// first.

#include <cstdint>

namespace tabulon {

inline uint32_t read_int16_le_buf(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8);
}

inline uint32_t read_int32_le_buf(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

inline void write_int16_le_buf(uint8_t* dest, uint32_t value) {
  dest[0] = static_cast<uint8_t>(value);
  dest[1] = static_cast<uint8_t>(value >> 8);
}

inline void write_int32_le_buf(uint8_t* dest, uint32_t value) {
  dest[0] = static_cast<uint8_t>(value);
  dest[1] = static_cast<uint8_t>(value >> 8);
  dest[2] = static_cast<uint8_t>(value >> 16);
  dest[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace tabulon
