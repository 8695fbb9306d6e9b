// The 0xADCB check word of the frames.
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
