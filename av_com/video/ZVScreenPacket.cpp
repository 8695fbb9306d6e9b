/*
 * Parses screen packets. ZVScreenReadHead reads the codec id and the 40-byte bitmap header, works
 * out the palette size, and records the offsets of the palette, the region count and the first
 * region. ZVScreenReadRegion then walks the regions one at a time from a position the caller
 * holds, refusing any region that is over the limits or runs past the packet.
 */
#include "av_com/video/ZVScreenPacket.h"

#include "av_com/comHelper/ZVByteReader.h"

uint32_t CZVScreenDec_GetPaletteCount(uint32_t bits_per_pixel, uint32_t colours_used) {
  switch (bits_per_pixel) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return colours_used != 0 ? colours_used : 256;
    default:
      return 0;
  }
}

bool CZVScreenDec_IsRegionTooLarge(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t data_length) {
  return x > kZVScreenMaxRegionSide || y > kZVScreenMaxRegionSide || width > kZVScreenMaxRegionSide ||
         height > kZVScreenMaxRegionSide || data_length > kZVScreenMaxRegionData;
}

bool ZVScreenReadHead(const uint8_t* packet, size_t length, ZVScreenPacketHead* head) {
  if (head == nullptr) return false;
  ZVByteReader r(packet, length);
  ZVScreenPacketHead h;
  h.codec_id = r.GetU8();
  r.GetU32();  // header size
  h.width = static_cast<int32_t>(r.GetU32());
  h.height = static_cast<int32_t>(r.GetU32());
  r.GetU16();  // planes
  h.bits_per_pixel = r.GetU16();
  r.Skip(16);  // compression, image size, resolutions
  const uint32_t colours_used = r.GetU32();
  r.GetU32();  // colours important
  if (r.Failed()) return false;
  h.palette_count = CZVScreenDec_GetPaletteCount(h.bits_per_pixel, colours_used);
  if (h.palette_count > kZVScreenMaxPalette) return false;
  // One id byte plus the 40-byte header puts the palette at 41, and the region count follows
  // palette_count x 4 bytes later: 41 + 1024 = 1065 for 256 entries.
  h.palette_offset = r.Position();
  r.Skip(static_cast<size_t>(h.palette_count) * 4);
  h.region_count_offset = r.Position();
  h.region_count = r.GetU8();
  if (r.Failed()) return false;
  h.regions_offset = r.Position();
  *head = h;
  return true;
}

bool ZVScreenReadRegion(const uint8_t* packet, size_t length, size_t* position, ZVScreenRegion* region) {
  if (position == nullptr || region == nullptr || *position > length) return false;
  ZVByteReader r(packet + *position, length - *position);
  ZVScreenRegion g;
  g.head_offset = *position;
  g.x = r.GetU16();
  g.y = r.GetU16();
  g.width = r.GetU16();
  g.height = r.GetU16();
  g.data_length = r.GetU32();
  if (r.Failed() || CZVScreenDec_IsRegionTooLarge(g.x, g.y, g.width, g.height, g.data_length)) return false;
  g.data = r.GetView(g.data_length);
  if (g.data == nullptr) return false;
  *position += kZVScreenRegionHeadSize + g.data_length;
  *region = g;
  return true;
}
