// CRC-32 of IEEE 802.3, computed by zlib (which uses the machine's fastest
// way): the packer runs it over every frame it builds and checks.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kZVCRC32TableSize = 256;

// Fills the 256 entries with the byte-wise table of the polynomial, for
// callers that keep one; ZVCRC32_Calc does not need it.
void ZVCRC32_InitTable(uint32_t table[kZVCRC32TableSize]);

// Initial value 0xFFFFFFFF, result complemented; 0 for no bytes.  The table
// argument is not read (any table, or null, gives the same result).
uint32_t ZVCRC32_Calc(const uint32_t table[kZVCRC32TableSize], const void* data, size_t length);
