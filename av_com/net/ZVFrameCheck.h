// The 0xADCB check word of the frames, and the little-endian field access
// the local servers still use.
#pragma once

#include <cstdint>

#include <cstddef>

// The standard CRC-32 (the one of ZVCRC32_Calc and zlib).
uint32_t ZVFrameCrc32(const uint8_t* bytes, size_t n);

// The low 16 bits of the CRC-32 of n bytes; any thread.
uint16_t ZVFrameCheck(const uint8_t* bytes, int32_t n);

// Whether a frame of n >= 4 bytes carries the magic and the check of its
// bytes from offset 4 to its end.
bool ZVFrameCheckValid(const uint8_t* frame, int32_t n);

// Left for the local servers only, until they read and write frames
// through ZVByteReader / ZVByteWriter like the engine does; no new users.
inline uint16_t ZVLoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ZVLoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void ZVStoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
