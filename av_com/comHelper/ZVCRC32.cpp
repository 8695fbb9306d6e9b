#include "av_com/comHelper/ZVCRC32.h"

namespace {

uint32_t Reflect(uint32_t v, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

}  // namespace

void ZVCRC32_InitTable(uint32_t table[kZVCRC32TableSize]) {
  // Built in the MSB-first form of the polynomial and reflected, which gives
  // the same table as the reflected polynomial 0xEDB88320 run LSB first.
  constexpr uint32_t kPoly = 0x04C11DB7;
  for (uint32_t i = 0; i < kZVCRC32TableSize; ++i) {
    uint32_t c = Reflect(i, 8) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ kPoly : (c << 1);
    table[i] = Reflect(c, 32);
  }
}

uint32_t ZVCRC32_Calc(const uint32_t table[kZVCRC32TableSize], const void* data, size_t length) {
  if (data == nullptr) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
  return ~crc;
}
