/*
 * Tests the screen-packet parsers against hand-built byte buffers: the palette size chosen from
 * bit depth and declared colour count, the head reader that finds the palette and the region
 * count, and the region reader that advances a shared position. Head assembles a head as the
 * parser expects it, and each region test appends one region after such a head, so every region is
 * read starting from the head's end.
 */
#include "av_com/video/ZVScreenPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Both helpers write little-endian; Put16 of 0x1234 appends 0x34 then 0x12.
void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The layout is one leading byte and 40 bytes of fields, then palette_entries four-byte entries of
// 0x11, then the one-byte region count. With no palette the count sits at offset 41, so regions
// start at 42.
Bytes Head(uint16_t bpp, uint32_t colours_used, uint32_t palette_entries, uint8_t regions) {
  Bytes p = {3};
  Put32(p, 40);
  Put32(p, 800);
  Put32(p, 600);
  Put16(p, 1);
  Put16(p, bpp);
  p.resize(p.size() + 16, 0);
  Put32(p, colours_used);
  Put32(p, 0);
  p.resize(p.size() + palette_entries * 4, 0x11);
  p.push_back(regions);
  return p;
}

TEST(ZVScreenPacket, PaletteCounts) {
  struct Row {
    uint32_t bpp, used, count;
  };
  // Up to 8 bits, a count of zero means 2^bpp entries and larger counts are capped there (4 bits
  // with 99 gives 16); above 8 bits there is never a palette.
  const Row rows[] = {{24, 0, 0}, {1, 0, 2}, {4, 99, 16}, {8, 0, 256}, {8, 16, 16}, {16, 5, 0}, {32, 0, 0}};
  for (const Row& r : rows) EXPECT_EQ(CZVScreenDec_GetPaletteCount(r.bpp, r.used), r.count) << r.bpp << "/" << r.used;
}

TEST(ZVScreenPacket, HeadParsesPaletteAndRegionCount) {
  struct Row {
    const char* name;
    uint16_t bpp;
    uint32_t used;
    uint32_t entries;
    bool ok;
    size_t regions_at;
  };
  const Row rows[] = {
      {"24 bits, no palette", 24, 0, 0, true, 42},
      {"8 bits, 256 colours", 8, 0, 256, true, 42 + 1024},
      {"8 bits, 16 colours", 8, 16, 16, true, 42 + 64},
      {"8 bits declaring 300 colours is refused", 8, 300, 300, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes p = Head(r.bpp, r.used, r.entries, 2);
    ZVScreenPacketHead h;
    ASSERT_EQ(ZVScreenReadHead(p.data(), p.size(), &h), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(h.width, 800);
    EXPECT_EQ(h.height, 600);
    EXPECT_EQ(h.region_count, 2);
    EXPECT_EQ(h.regions_offset, r.regions_at);
    // Every cut of the head is refused.
    for (size_t cut = 0; cut < p.size(); ++cut) EXPECT_FALSE(ZVScreenReadHead(p.data(), cut, &h)) << cut;
  }
}

TEST(ZVScreenPacket, RegionsAreBoundedByThePacketAndTheLimits) {
  struct Row {
    const char* name;
    uint16_t x, y, w, h;
    uint32_t length;
    size_t present;
    bool ok;
  };
  const Row rows[] = {
      {"whole region", 1, 2, 30, 40, 5, 5, true},
      {"data cut short", 1, 2, 30, 40, 5, 4, false},
      {"width above 5000", 0, 0, 5001, 1, 1, 1, false},
      {"y above 5000", 0, 5001, 1, 1, 1, 1, false},
      {"data length above 10 MiB", 0, 0, 1, 1, 0xA00001, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes p = Head(24, 0, 0, 1);
    const size_t at = p.size();
    // A region is x, y, width and height as 16-bit values, a 32-bit data length, then that many
    // data bytes.
    for (uint16_t v : {r.x, r.y, r.w, r.h}) Put16(p, v);
    Put32(p, r.length);
    p.resize(p.size() + r.present, 0x5A);
    size_t position = at;
    ZVScreenRegion g;
    EXPECT_EQ(ZVScreenReadRegion(p.data(), p.size(), &position, &g), r.ok);
    if (r.ok) {
      EXPECT_EQ(position, p.size());
      EXPECT_EQ(g.width, 30);
      EXPECT_EQ(g.data[0], 0x5A);
    } else {
      // A refused region leaves the position where it was.
      EXPECT_EQ(position, at);
    }
  }
  // A position already past the end is refused even with no buffer at all.
  size_t beyond = 1000;
  ZVScreenRegion g;
  EXPECT_FALSE(ZVScreenReadRegion(nullptr, 0, &beyond, &g));
}

}  // namespace
