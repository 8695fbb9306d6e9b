#include "av_com/comHelper/ZVCRC32.h"

#include <zlib.h>

#include <algorithm>

void ZVCRC32_InitTable(uint32_t table[kZVCRC32TableSize]) {
  // zlib's own table: the same CRC as crc32() by construction.
  const z_crc_t* zlib_table = ::get_crc_table();
  std::copy(zlib_table, zlib_table + kZVCRC32TableSize, table);
}

uint32_t ZVCRC32_Calc(const uint32_t[kZVCRC32TableSize], const void* data, size_t length) {
  if (data == nullptr) return 0;
  return static_cast<uint32_t>(::crc32_z(0L, static_cast<const Bytef*>(data), length));
}
