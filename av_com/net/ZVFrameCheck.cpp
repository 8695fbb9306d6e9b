#include "av_com/net/ZVFrameCheck.h"

#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/IZVSocketPackerInterface.h"

namespace {

// Every frame is checked once when built, once more inside its TCP frame and
// once when read, so the CRC is the hottest loop of the transport.  Eight
// tables derived from the standard one let it take 8 bytes per step; the
// result is the same CRC-32 as ZVCRC32_Calc (a test holds the two equal).
struct SlicedTables {
  SlicedTables() {
    ZVCRC32_InitTable(t[0]);
    for (int k = 1; k < 8; ++k) {
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
  uint32_t t[8][256];
};

const SlicedTables& Tables() {
  static const SlicedTables tables;
  return tables;
}

}  // namespace

uint32_t ZVFrameCrc32(const uint8_t* bytes, size_t n) {
  const auto& t = Tables().t;
  uint32_t crc = 0xFFFFFFFFu;
  while (n >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, bytes, 4);  // little-endian host, as ZVUnaligned.h requires
    std::memcpy(&hi, bytes + 4, 4);
    lo ^= crc;
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
          t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    bytes += 8;
    n -= 8;
  }
  while (n-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *bytes++) & 0xFF];
  return ~crc;
}

uint16_t ZVFrameCheck(const uint8_t* bytes, int32_t n) {
  if (bytes == nullptr || n <= 0) return static_cast<uint16_t>(ZVFrameCrc32(nullptr, 0) & 0xFFFF);
  return static_cast<uint16_t>(ZVFrameCrc32(bytes, static_cast<size_t>(n)) & 0xFFFF);
}

bool ZVFrameCheckValid(const uint8_t* frame, int32_t n) {
  if (frame == nullptr || n < 4) return false;
  if (ZVByteReader(frame, 2).GetU16() != kZVFrameMagic) return false;
  return ZVByteReader(frame + 2, 2).GetU16() == ZVFrameCheck(frame + 4, n - 4);
}
