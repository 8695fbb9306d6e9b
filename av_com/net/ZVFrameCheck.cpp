#include "av_com/net/ZVFrameCheck.h"

#include <libdeflate.h>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/IZVSocketPackerInterface.h"

uint32_t ZVFrameCrc32(const uint8_t* bytes, size_t n) {
  // Every frame is checked once when built and once when read, so this is
  // the hottest loop of the transport: libdeflate folds with carry-less
  // multiplication, about three times as fast as zlib's crc32 on 1 KiB
  // frames (the same CRC-32, the same values).
  if (bytes == nullptr) return 0;
  return ::libdeflate_crc32(0, bytes, n);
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
