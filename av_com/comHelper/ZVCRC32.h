// CRC-32 of IEEE 802.3 (the one zlib computes), table-driven: the packer runs
// it over every frame it builds and checks.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kZVCRC32TableSize = 256;

// Fills the 256 entries; the table is only read afterwards, so one table may
// serve several threads.
void ZVCRC32_InitTable(uint32_t table[kZVCRC32TableSize]);

// Initial value 0xFFFFFFFF, result complemented; 0 for no bytes.
uint32_t ZVCRC32_Calc(const uint32_t table[kZVCRC32TableSize], const void* data, size_t length);
