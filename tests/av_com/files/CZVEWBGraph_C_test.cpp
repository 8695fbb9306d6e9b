/*
 * Checks how whiteboard graph bodies and records are laid out on the wire, how Parse and ReadBody
 * read them back, and how graphs live in ZVEWBGraphPool. Each case builds a graph through Styled
 * or the constructor and packs it with PackBody. It then compares the bytes with literal ones, or
 * parses them into a second graph and inspects that graph. Parse must append to points the graph
 * already holds and must leave the graph unchanged when it refuses a body. A received text is cut
 * to kEWBTextUnitsShown UTF-16 units, and each graph takes one pool cell that LiveCells counts.
 */
#include "av_com/files/CZVEWBGraph_C.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av_com/files/ZVEWBGraphPool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs in two passes. A null buffer only asks for the size, and the second call must write
// exactly that many bytes.
Bytes PackBody(const CZVEWBGraph_C& g) {
  Bytes out(g.Pack(nullptr));
  EXPECT_EQ(g.Pack(out.data()), out.size());
  return out;
}

// Every styled graph gets colour 0x00AABBCC, 0x00112233 and the bytes 5, 1 and 2, which show up in
// the bodies below. The constructor's 7, 100, 42 and 3 never appear in a body.
CZVEWBGraph_C Styled(uint32_t type, std::initializer_list<uint32_t> points) {
  CZVEWBGraph_C g(type, 7, 100, 42, 3);
  g.SetStyle(0x00AABBCC, 0x00112233, 5, 1, 2, 0);
  for (uint32_t p : points) g.points.Add(p);
  return g;
}

TEST(CZVEWBGraph, GoldenBodies) {
  struct Row {
    const char* name;
    uint32_t type;
    std::initializer_list<uint32_t> points;
    Bytes body;
  };
  // Freehand and line bodies hold the colour as 4 little-endian bytes, then 5, 1, a 32-bit point
  // count, and each point as two 16-bit halves, low half first, so 0x00020001 packs as 1,0,2,0.
  // Types 4 and 18 insert 0x00112233 and the byte 2 before the count. Types 12 and 17 hold only
  // count and points, and type 15 packs nothing even while it holds a point.
  const Row rows[] = {
      {"freehand, three points: colour width style, points",
       2,
       {0x00020001, 0x00040003, 0x00060005},
       {0xCC, 0xBB, 0xAA, 0x00, 5, 1, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}},
      {"line: no fill",
       3,
       {0x00010001, 0x00020002},
       {0xCC, 0xBB, 0xAA, 0x00, 5, 1, 2, 0, 0, 0, 1, 0, 1, 0, 2, 0, 2, 0}},
      {"shape: with fill",
       4,
       {0x00010001},
       {0xCC, 0xBB, 0xAA, 0x00, 5, 1, 0x33, 0x22, 0x11, 0x00, 2, 1, 0, 0, 0, 1, 0, 1, 0}},
      {"points only", 12, {0x00090008}, {1, 0, 0, 0, 8, 0, 9, 0}},
      {"mark 32: points only", 17, {}, {0, 0, 0, 0}},
      {"empty body", 15, {0x00010001}, {}},
      {"mark 8: with fill", 18, {}, {0xCC, 0xBB, 0xAA, 0x00, 5, 1, 0x33, 0x22, 0x11, 0x00, 2, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(PackBody(Styled(r.type, r.points)), r.body);
  }
}

TEST(CZVEWBGraph, TextBodyLengthsAndTail) {
  CZVEWBGraph_C g = Styled(kEWBText, {0x00010001, 0x00020002});
  Bytes body = PackBody(g);
  ASSERT_EQ(body.size(), 104u);  // 11 + 80 + 4 + 8 + a single NUL
  EXPECT_EQ(body.back(), 0);
  // Setting "abc" puts its three bytes before the NUL, so 104 becomes 107 and the last four bytes
  // are the text and its terminator.
  g.SetText("abc");
  body = PackBody(g);
  ASSERT_EQ(body.size(), 107u);
  EXPECT_EQ(Bytes(body.end() - 4, body.end()), (Bytes{'a', 'b', 'c', 0}));
  // The text block sits right after the attributes and is zeros without one.
  EXPECT_EQ(Bytes(body.begin() + 11, body.begin() + 91), Bytes(80, 0));
}

TEST(CZVEWBGraph, ParseRoundTripsAndAppendsPoints) {
  // For kEWBText a text and a block starting with 9 are also set, so both must survive Parse.
  for (uint32_t type : {2u, 3u, 4u, 8u, 12u, 15u, 16u, 17u, 18u, 19u, 33u}) {
    SCOPED_TRACE(type);
    CZVEWBGraph_C src = Styled(type, {0x00010002, 0x00030004});
    if (type == kEWBText) {
      src.SetText("hello");
      std::array<uint8_t, kEWBTextBlockSize> block{};
      block[0] = 9;
      src.SetTextBlock(block.data());
    }
    const Bytes body = PackBody(src);
    // dst already holds 0xDEAD, so a Parse that appends makes the repacked body one point (4
    // bytes) longer. kEWBEmpty packs nothing, so its size stays equal.
    CZVEWBGraph_C dst(type, 7, 100, 42, 3);
    dst.points.Add(0xDEAD);
    ASSERT_TRUE(dst.Parse(body.data(), body.size()));
    EXPECT_EQ(PackBody(dst).size(), body.size() + (type == kEWBEmpty ? 0 : 4));
    if (type != kEWBEmpty) {
      ASSERT_EQ(dst.points.GetSize(), 3);
      EXPECT_EQ(dst.points.GetAt(0), 0xDEADu);  // existing points stay
      EXPECT_EQ(dst.points.GetAt(2), 0x00030004u);
    }
    if (type == kEWBText) {
      EXPECT_EQ(dst.Text(), "hello");
      ASSERT_NE(dst.TextBlock(), nullptr);
      EXPECT_EQ(dst.TextBlock()[0], 9);
    }
  }
}

TEST(CZVEWBGraph, ShortOrHostileBodiesAreRefusedAndChangeNothing) {
  CZVEWBGraph_C text = Styled(kEWBText, {1});
  text.SetText("abc");
  const Bytes text_body = PackBody(text);
  Bytes no_nul = text_body;
  no_nul.back() = 'x';
  struct Row {
    const char* name;
    uint32_t type;
    Bytes body;
  };
  // The bodies are: attributes cut after 3 bytes; a count of 9 with one point present; a count of
  // 0xFFFFFFFF with no points; a text body cut inside the 80-byte block; a text body with its NUL
  // overwritten; a text body with both text and NUL removed; and an empty body where a count is
  // required.
  const Row rows[] = {
      {"freehand cut in the attributes", 2, {1, 2, 3}},
      {"count larger than the points", 2, {0, 0, 0, 0, 1, 1, 9, 0, 0, 0, 1, 0, 1, 0}},
      {"huge count", 12, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"text block cut", 8, Bytes(text_body.begin(), text_body.begin() + 50)},
      {"text without NUL", 8, no_nul},
      {"text missing", 8, Bytes(text_body.begin(), text_body.end() - 4)},
      {"empty body for points", 12, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Colour 77 and the empty point list must come through a refused Parse untouched, so no field
    // may be written before the whole body is checked.
    CZVEWBGraph_C g(r.type, 0, 0, 0, 0);
    g.colour = 77;
    EXPECT_FALSE(g.Parse(r.body.data(), r.body.size()));
    EXPECT_EQ(g.points.GetSize(), 0);
    EXPECT_EQ(g.colour, 77u);
  }
}

TEST(CZVEWBGraph, FirstAndDrawPoints) {
  struct Row {
    uint32_t type;
    std::vector<uint32_t> after_first;
    std::vector<uint32_t> after_draw;
  };
  // AddFirstPoint(10, 20) then AddDrawPoint(11, 21). Types 2 and 16 append each point. Types 3 and
  // 8 start with the point twice, and the draw replaces the second. Type 17 adds a second point
  // offset by 32, giving (42, 52), and types 18 and 19 offset it by 8, giving (18, 28); these
  // three ignore draws. Type 12 keeps only the first point.
  const auto P = ZVEWBPoint;
  const Row rows[] = {
      {2, {P(10, 20)}, {P(10, 20), P(11, 21)}},
      {16, {P(10, 20)}, {P(10, 20), P(11, 21)}},
      {3, {P(10, 20), P(10, 20)}, {P(10, 20), P(11, 21)}},
      {8, {P(10, 20), P(10, 20)}, {P(10, 20), P(11, 21)}},
      {17, {P(10, 20), P(42, 52)}, {P(10, 20), P(42, 52)}},
      {18, {P(10, 20), P(18, 28)}, {P(10, 20), P(18, 28)}},
      {19, {P(10, 20), P(18, 28)}, {P(10, 20), P(18, 28)}},
      {12, {P(10, 20)}, {P(10, 20)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    CZVEWBGraph_C g(r.type, 0, 0, 0, 0);
    g.AddFirstPoint(10, 20);
    std::vector<uint32_t> got(g.points.Data(), g.points.Data() + g.points.GetSize());
    EXPECT_EQ(got, r.after_first);
    g.AddDrawPoint(11, 21);
    got.assign(g.points.Data(), g.points.Data() + g.points.GetSize());
    EXPECT_EQ(got, r.after_draw);
  }
}

TEST(CZVEWBGraph, GoldenRecords) {
  // The header holds 0x0D, 0x0C and 0x0B, then the FF FF 00 00 marker, then 0x0A in the
  // document-id slot and the type 12, before the body.
  CZVEWBGraph_C g(kEWBPointsOnly, 0x0A, 0x0B, 0x0C, 0x0D);
  g.points.Add(0x00020001);
  struct Row {
    const char* name;
    Bytes record;
    Bytes golden;
  };
  // The page change (type 14) body holds 5, the string length 7, the string without a NUL and a
  // final 1. The clear (type 11) body is the single byte 1. The delete (type 9) body holds a count
  // of 1 followed by the 9 and 8 that also sit in its header.
  const Row rows[] = {
      {"graph record: extended header then body",
       ZVEWBPackGraphRecord(g),
       {0x0D, 0, 0, 0, 0x0C, 0, 0, 0, 0x0B, 0, 0, 0, 0xFF, 0xFF, 0, 0,
        0x0A, 0, 0, 0, 12,   0, 0, 0, 1,    0, 0, 0, 1,    0,    2, 0}},
      {"page change",
       ZVEWBPackPageChange(2, 5, "d\\1_3_2"),
       {2,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0,   0,   5,   0,   0,   0,
        14, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 'd',  '\\', '1', '_', '3', '_', '2', 1}},
      {"clear", ZVEWBPackClear(4, 6, 1), {4,    0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0xFF,
                                          0xFF, 0, 0, 6, 0, 0, 0, 11, 0, 0, 0, 1}},
      {"delete one graph", ZVEWBPackDelete(1, 9, 8, 6), {1, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0, 0, 6, 0,
                                                         0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0,    0,    8, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.record, r.golden);
  }
}

TEST(CZVEWBGraph, HeaderWithAndWithoutExtension) {
  // A plain header is three 32-bit words and the type at offset 12, so its body starts at 16. FF
  // FF 00 00 at offset 12 marks the extended form, which adds the document id at 16, moves the
  // type to 20 and starts the body at 24.
  const Bytes plain = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0};
  ZVEWBRecordHeader h;
  ASSERT_TRUE(ZVEWBReadHeader(plain.data(), plain.size(), &h));
  EXPECT_FALSE(h.extended);
  EXPECT_EQ(h.body_offset, 16u);
  EXPECT_EQ(h.type, 12u);
  const Bytes extended = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0};
  ASSERT_TRUE(ZVEWBReadHeader(extended.data(), extended.size(), &h));
  EXPECT_TRUE(h.extended);
  EXPECT_EQ(h.document_id, 7u);
  EXPECT_EQ(h.type, 8u);
  EXPECT_EQ(h.body_offset, 24u);
  // A buffer one byte short of either header length is refused.
  EXPECT_FALSE(ZVEWBReadHeader(extended.data(), 20, &h));
  EXPECT_FALSE(ZVEWBReadHeader(plain.data(), 15, &h));
}

// A text as a member stores it: UTF-16 little-endian, each zero byte
// written as 0xFF 0xFF.
std::string Stored(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) {
    // The low byte goes first, and a zero byte becomes the pair 0xFF 0xFF, so u'\x0100' is stored
    // as FF FF 01.
    for (const auto byte : {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)}) {
      if (byte == 0) {
        out += "\xFF\xFF";
      } else {
        out.push_back(static_cast<char>(byte));
      }
    }
  }
  return out;
}

// The units a view reads back from a stored text.
std::u16string Units(std::string_view stored) {
  std::string bytes;
  for (size_t i = 0; i < stored.size(); ++i) {
    // Only a full 0xFF 0xFF pair turns back into a zero byte; a lone 0xFF is copied as it is.
    if (static_cast<uint8_t>(stored[i]) == 0xFF && i + 1 < stored.size() &&
        static_cast<uint8_t>(stored[i + 1]) == 0xFF) {
      bytes.push_back('\0');
      ++i;
    } else {
      bytes.push_back(stored[i]);
    }
  }
  std::u16string out;
  // Bytes are taken two at a time, low first, and an odd last byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return out;
}

// A received text graph keeps its text only as far as a view shows it, cut
// between characters; a text that fits is kept whole.
TEST(CZVEWBGraph, ATextIsKeptAsFarAsItIsShown) {
  // U+1F600 is a surrogate pair. A cut that would fall between its two units must stop before the
  // pair instead.
  const std::u16string pair = u"\U0001F600";  // two units
  struct Row {
    const char* name;
    std::u16string text;
    size_t kept_units;
  };
  // With kEWBTextUnitsShown - 1 units before the pair, its first unit would be the last one shown,
  // so only the units before the pair are kept. With - 2 the pair ends exactly at the limit and is
  // kept. u'\x0100' takes three stored bytes per unit, which shows the cut is counted in units,
  // not in stored bytes.
  const Row rows[] = {
      {"short", u"hello", 5},
      {"exactly what is shown", std::u16string(kEWBTextUnitsShown, u'A'), kEWBTextUnitsShown},
      {"longer: cut at what is shown", std::u16string(kEWBTextUnitsShown + 900, u'B'), kEWBTextUnitsShown},
      {"a pair across the cut: before it", std::u16string(kEWBTextUnitsShown - 1, u'C') + pair + u"D",
       kEWBTextUnitsShown - 1},
      {"a pair just inside", std::u16string(kEWBTextUnitsShown - 2, u'E') + pair + u"F", kEWBTextUnitsShown},
      {"units with zero bytes (stored escaped)", std::u16string(kEWBTextUnitsShown + 5, u'\x0100'), kEWBTextUnitsShown},
      {"780 kB of text", std::u16string(390000, u'\x4E2D'), kEWBTextUnitsShown},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVEWBGraph_C src = Styled(kEWBText, {1, 2});
    src.SetText(Stored(r.text));
    const Bytes body = PackBody(src);
    CZVEWBGraph_C got(kEWBText, 7, 100, 42, 3);
    ASSERT_TRUE(got.Parse(body.data(), body.size()));
    const std::u16string units = Units(got.Text());
    EXPECT_EQ(units.size(), r.kept_units);
    EXPECT_EQ(units, r.text.substr(0, r.kept_units));
    // The kept text is a byte prefix of what was stored, escapes included.
    EXPECT_EQ(got.Text(), std::string_view(Stored(r.text)).substr(0, got.Text().size()));
    // The body sent again is the graph as held.
    const std::optional<CZVEWBGraph_C::Body> again =
        CZVEWBGraph_C(kEWBText, 7, 100, 42, 3).ReadBody(body.data(), body.size());
    // ReadBody on a fresh graph yields the body alone. SameAs must find it equal to what Parse
    // kept, so the cut text is what would be sent again.
    ASSERT_TRUE(again);
    EXPECT_TRUE(got.SameAs(*again));
  }
}

// A graph is its pool cell and, only when it has points or a text, one
// heap block; the cell's handle names it until it is deleted.
TEST(CZVEWBGraph, AGraphIsOneCellAndAtMostOneBlock) {
  // The size is pinned at 48 bytes, and each construction must add exactly one live pool cell.
  static_assert(sizeof(CZVEWBGraph_C) == 48);
  const size_t live = ZVEWBGraphPool::LiveCells();
  auto empty = std::make_unique<CZVEWBGraph_C>(kEWBEmpty, 1, 2, 3, 4);
  EXPECT_EQ(ZVEWBGraphPool::LiveCells(), live + 1);
  EXPECT_EQ(empty->points.HeapBytes(), 0u);
  // The handle is nonzero with its top bit clear, and CellOf maps it back to the same address.
  const uint32_t handle = ZVEWBGraphPool::HandleOf(empty.get());
  EXPECT_NE(handle, 0u);
  EXPECT_LT(handle, 0x80000000u);
  EXPECT_EQ(ZVEWBGraphPool::CellOf(handle), empty.get());
  auto stroke = std::make_unique<CZVEWBGraph_C>(kEWBFreehand, 1, 3, 3, 4);
  for (uint32_t i = 0; i < 5; ++i) stroke->points.Add(i);
  // A text set on a non-text graph is kept next to the points, and RemoveAll on the points leaves
  // it in place.
  stroke->SetText("not a text graph, but a text still goes with the points");
  EXPECT_EQ(stroke->points.GetSize(), 5);
  EXPECT_EQ(stroke->points.GetAt(4), 4u);
  // More than the 20 bytes that five 4-byte points need shows that the block holds the text as
  // well.
  EXPECT_GT(stroke->points.HeapBytes(), 5u * 4);
  stroke->points.RemoveAll();
  EXPECT_EQ(stroke->points.GetSize(), 0);
  EXPECT_EQ(stroke->Text(), "not a text graph, but a text still goes with the points");
  // Deleting both graphs gives their cells back, so the count returns to its starting value.
  empty.reset();
  stroke.reset();
  EXPECT_EQ(ZVEWBGraphPool::LiveCells(), live);
}

TEST(CZVEWBGraphDeathTest, ACellGivenBackTwiceEndsTheProcess) {
  // A second Free of the same cell must end the process with "not a live cell" in its output.
  void* cell = ZVEWBGraphPool::Allocate();
  ZVEWBGraphPool::Free(cell);
  EXPECT_DEATH(ZVEWBGraphPool::Free(cell), "not a live cell");
}

}  // namespace
