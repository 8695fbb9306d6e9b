// Layout of a screen packet: codec id, the shared area's 40-byte bitmap
// header, its palette, and the changed regions.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kZVScreenBitmapHeaderSize = 40;
inline constexpr size_t kZVScreenRegionHeadSize = 12;
inline constexpr uint32_t kZVScreenMaxRegionSide = 5000;
inline constexpr uint32_t kZVScreenMaxRegionData = 0xA00000;
inline constexpr uint32_t kZVScreenMaxPalette = 256;

// Palette entries carried for a colour depth: 0 for 24 bits, 2 for 1 bit,
// 16 for 4 bits, for 8 bits the colours used when not 0 and else 256; any
// other depth 0.
uint32_t CZVScreenDec_GetPaletteCount(uint32_t bits_per_pixel, uint32_t colours_used);

// A region beyond these limits ends the reading of its packet.
bool CZVScreenDec_IsRegionTooLarge(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t data_length);

struct ZVScreenPacketHead {
  uint8_t codec_id = 0;
  int32_t width = 0;  // of the shared area
  int32_t height = 0;
  uint16_t bits_per_pixel = 0;
  uint32_t palette_count = 0;
  size_t palette_offset = 0;  // 41
  uint8_t region_count = 0;
  size_t region_count_offset = 0;
  size_t regions_offset = 0;  // first region head
};

struct ZVScreenRegion {
  uint16_t x = 0, y = 0, width = 0, height = 0;
  uint32_t data_length = 0;
  size_t head_offset = 0;  // of the 12-byte region head
  const uint8_t* data = nullptr;
};

// False when the packet is shorter than its head and palette, or declares
// more than 256 palette entries (they would not fit any palette buffer).
bool ZVScreenReadHead(const uint8_t* packet, size_t length, ZVScreenPacketHead* head);

// Reads the region at *position and moves past it.  False when the region
// head or its data run past the packet, or the region is over the limits.
bool ZVScreenReadRegion(const uint8_t* packet, size_t length, size_t* position, ZVScreenRegion* region);
