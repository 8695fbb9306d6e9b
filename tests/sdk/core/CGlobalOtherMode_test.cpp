// The one reader of channel-43 records: every operation's fields at their
// offsets, and a record cut anywhere before its last field read as
// incomplete with no field taken from it (nothing read past its end).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CoreSendSink.h"
#include "sdk/core/CGlobalOtherMode.h"

namespace {

// Expected values for every field the reader can set; a zero or empty field means the record must
// not have filled it.
struct Fields {
  uint8_t value = 0;
  uint8_t half_mode = 0;
  uint32_t room_status = 0;
  uint32_t vid_cap_status = 0;
  uint32_t main_vid_cap = 0;
  uint32_t cap_count = 0;
  std::optional<uint32_t> long_cap_count;
};

// Each builder fills one operation's fields and leaves the rest zero, so ExpectFields also checks
// that nothing else was set.
Fields Value(uint8_t v) {
  Fields f;
  f.value = v;
  return f;
}

Fields HalfMode(uint8_t mode) {
  Fields f;
  f.half_mode = mode;
  return f;
}

Fields RoomStatus(uint32_t word) {
  Fields f;
  f.room_status = word;
  return f;
}

// The fourth count stays empty unless a row supplies it, as only a type-6 record longer than 16
// bytes does.
Fields Devices(uint32_t status, uint32_t main, uint32_t count, std::optional<uint32_t> long_count = std::nullopt) {
  Fields f;
  f.vid_cap_status = status;
  f.main_vid_cap = main;
  f.cap_count = count;
  f.long_cap_count = long_count;
  return f;
}

// Compares all seven fields, the optional long count included.
void ExpectFields(const CGlobalOtherMode& m, const Fields& f) {
  EXPECT_EQ(m.value, f.value);
  EXPECT_EQ(m.half_mode, f.half_mode);
  EXPECT_EQ(m.room_status, f.room_status);
  EXPECT_EQ(m.vid_cap_status, f.vid_cap_status);
  EXPECT_EQ(m.main_vid_cap, f.main_vid_cap);
  EXPECT_EQ(m.cap_count, f.cap_count);
  EXPECT_EQ(m.long_cap_count, f.long_cap_count);
}

// The vector's size is narrowed to the reader's 32-bit length; an empty vector passes size 0.
std::optional<CGlobalOtherMode> Read(const std::vector<uint8_t>& bytes) {
  return CGlobal_ReadOtherMode(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(OtherModeRecord, EachOperationReadsItsFieldsAndNoMore) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    Fields want;
  };
  // Offsets by example: in {0, 1, 0xEE} the value is byte 1 and the trailing byte is ignored; for
  // 13 and 24 a 4-byte word at offset 1 is skipped and the status word sits at offset 5; for 6
  // three words sit at offsets 1, 5 and 9.
  const Row rows[] = {
      {"0 text chat banned", {0, 1, 0xEE}, Value(1)},
      {"1 voice activation", {1, 1}, Value(1)},
      {"7 group discussion", {7, 2}, Value(2)},
      {"10 attendees receive text", {10, 1}, Value(1)},
      {"16 version question", {16, 1}, Value(1)},
      {"23 room state wanted", {23, 3}, Value(3)},
      {"37 half-duplex mode follows", {37, 0, 1}, HalfMode(1)},
      {"37 with byte 1 set carries no mode", {37, 1}, Value(1)},
      {"13 room status notice", LeBytes().U8(13).U32(0x11111111).U32(0x80000204).b, RoomStatus(0x80000204)},
      {"24 room status answer", LeBytes().U8(24).U32(7).U32(0x80000001).U8(9).b, RoomStatus(0x80000001)},
      {"6 video devices", LeBytes().U8(6).U32s({5, 6, 7}).b, Devices(5, 6, 7)},
      {"6 of 16 bytes has no second count", LeBytes().U8(6).U32s({5, 6, 7}).U16(0).U8(0).b, Devices(5, 6, 7)},
      {"6 longer than 16 bytes", LeBytes().U8(6).U32s({1, 2, 3, 4}).b, Devices(1, 2, 3, 4)},
      {"12 carries nothing", {12}, {}},
      {"an unknown operation", {99, 1, 2, 3}, {}},
  };
  // In every row the operation is byte 0 and the record counts as complete.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<CGlobalOtherMode> m = Read(r.bytes);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->op, r.bytes[0]);
    EXPECT_TRUE(m->complete);
    ExpectFields(*m, r.want);
  }
}

TEST(OtherModeRecord, ARecordCutShortIsIncompleteAndYieldsNoField) {
  // Each full record, then every shorter cut of it that loses a field.
  struct Row {
    const char* name;
    std::vector<uint8_t> full;
    // The minimum length that still holds the last field: for 13, 1 + 4 + 4 = 9, so cuts of 1 to 8
    // bytes must all read as incomplete.
    size_t shortest_complete;
  };
  const Row rows[] = {
      {"0", {0, 1}, 2},
      {"1", {1, 1}, 2},
      {"7", {7, 1}, 2},
      {"10", {10, 1}, 2},
      {"16", {16, 1}, 2},
      {"23", {23, 3}, 2},
      {"37 with a mode", {37, 0, 1}, 3},
      {"13", LeBytes().U8(13).U32(1).U32(0x80000004).b, 9},
      {"24", LeBytes().U8(24).U32(1).U32(0x80000004).b, 9},
      {"6", LeBytes().U8(6).U32s({5, 6, 7}).b, 13},
  };
  for (const Row& r : rows) {
    // Cuts start at 1 so the operation byte is always present; zero bytes is checked after the
    // loop.
    for (size_t n = 1; n < r.shortest_complete; ++n) {
      SCOPED_TRACE(std::string(r.name) + " cut to " + std::to_string(n));
      // A copy of exactly n bytes, so the sanitizer sees any read beyond.
      const std::vector<uint8_t> cut(r.full.begin(), r.full.begin() + static_cast<std::ptrdiff_t>(n));
      const std::optional<CGlobalOtherMode> m = Read(cut);
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->op, r.full[0]);
      EXPECT_FALSE(m->complete);
      // An incomplete record must leave every field at its zero default.
      ExpectFields(*m, {});
    }
    const std::optional<CGlobalOtherMode> whole = Read(r.full);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->complete) << r.name;
  }
  // A null buffer or an empty one yields no record at all, unlike a cut record, which still
  // reports its operation.
  EXPECT_FALSE(CGlobal_ReadOtherMode(nullptr, 0).has_value());
  EXPECT_FALSE(Read({}).has_value());
}

}  // namespace
