#include "av_com/net/ZVFrameCheck.h"

#include <zlib.h>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/IZVSocketPackerInterface.h"

uint32_t ZVFrameCrc32(const uint8_t* bytes, size_t n) {
  // Every frame is checked once when built and once when read, so this is
  // the hottest loop of the transport: zlib's crc32 is the fastest we have.
  if (bytes == nullptr) return 0;
  return static_cast<uint32_t>(::crc32_z(0L, bytes, n));
}

uint16_t ZVFrameCheck(const uint8_t* bytes, int32_t n) {
  if (bytes == nullptr || n <= 0) return 0;
  return static_cast<uint16_t>(ZVFrameCrc32(bytes, static_cast<size_t>(n)) & 0xFFFF);
}

bool ZVFrameCheckValid(const uint8_t* frame, int32_t n) {
  if (frame == nullptr || n < 4) return false;
  if (ZVByteReader(frame, 2).GetU16() != kZVFrameMagic) return false;
  return ZVByteReader(frame + 2, 2).GetU16() == ZVFrameCheck(frame + 4, n - 4);
}
