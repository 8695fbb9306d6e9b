#include "av_com/net/ZVFrameCheck.h"

#include "av_com/net/IZVSocketPackerInterface.h"

namespace {
struct CrcTable {
  CrcTable() { ZVCRC32_InitTable(entries); }
  uint32_t entries[256];
};
}  // namespace

uint16_t ZVFrameCheck(const uint8_t* bytes, int32_t n) {
  static const CrcTable table;
  return static_cast<uint16_t>(ZVCRC32_Calc(table.entries, bytes, static_cast<size_t>(n)) & 0xFFFF);
}

bool ZVFrameCheckValid(const uint8_t* frame, int32_t n) {
  if (frame == nullptr || n < 4) return false;
  if (ZVLoadLE16(frame) != kZVFrameMagic) return false;
  return ZVLoadLE16(frame + 2) == ZVFrameCheck(frame + 4, n - 4);
}
