/*
 * Tests the little-endian byte reader and writer. It covers sequential reads and writes of fields,
 * a sticky failure state after which reads give zero and writes store nothing, bounds-checked
 * reads at a fixed offset, and fixed-width text fields that always come out NUL-terminated. The
 * writer test reads its own output back through the reader, so the two must agree on byte order.
 */
#include "av_com/comHelper/ZVByteReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Each field's bytes are stored least significant first; for example, 0x34, 0x12 must read as
// 0x1234. After the final view, nothing remains and the position equals the size.
TEST(ZVByteReader, ReadsLittleEndianFieldsInOrder) {
  const uint8_t bytes[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x08, 0x07,
                           0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 'a',  'b',  0xEE};
  ZVByteReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.GetU8(), 0x01);
  EXPECT_EQ(r.GetU16(), 0x1234);
  EXPECT_EQ(r.GetU32(), 0x12345678u);
  EXPECT_EQ(r.GetU64(), 0x0102030405060708ull);
  char two[2];
  EXPECT_TRUE(r.GetBytes(two, 2));
  EXPECT_EQ(memcmp(two, "ab", 2), 0);
  EXPECT_EQ(r.Remaining(), 1u);
  const uint8_t* view = r.GetView(1);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(*view, 0xEE);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Position(), sizeof bytes);
}

// Each row gives a reader too short for the requested field. The read must return zero, set
// Failed, and then report nothing remaining, even where some bytes were left (3 bytes for a u32).
TEST(ZVByteReader, ReadPastTheEndFailsAndStaysFailed) {
  struct Row {
    const char* name;
    size_t size;
    int field;  // 1, 2, 4, 8 bytes, or 0 for an 8-byte GetBytes, -1 for Skip(SIZE_MAX)
  };
  const Row rows[] = {
      {"u8 of nothing", 0, 1},      {"u16 of one byte", 1, 2}, {"u32 of three bytes", 3, 4},
      {"u64 of seven bytes", 7, 8}, {"bytes of seven", 7, 0},  {"skip that would wrap", 4, -1},
  };
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZVByteReader r(data, row.size);
    uint64_t v = 99;
    uint8_t buf[8];
    memset(buf, 0x55, sizeof buf);
    switch (row.field) {
      case 1:
        v = r.GetU8();
        break;
      case 2:
        v = r.GetU16();
        break;
      case 4:
        v = r.GetU32();
        break;
      case 8:
        v = r.GetU64();
        break;
      case 0:
        EXPECT_FALSE(r.GetBytes(buf, 8));
        for (uint8_t b : buf) EXPECT_EQ(b, 0);  // never half-filled
        v = 0;
        break;
      default:
        // Skip(SIZE_MAX) from position 0 would overflow a position-plus-count sum, so it must fail
        // instead of wrapping to a small position.
        EXPECT_FALSE(r.Skip(SIZE_MAX));
        v = 0;
        break;
    }
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.Remaining(), 0u);
    // Sticky: even a read that would fit now gives zero.
    if (row.size > 0) {
      EXPECT_EQ(r.GetU8(), 0);
    }
    // Once failed, even a zero-length view is refused.
    EXPECT_EQ(r.GetView(0), nullptr);
    EXPECT_TRUE(r.Failed());
  }
}

// The static readers return a field only if offset + width fits within size. Offset 3 of 6 needs
// bytes 3..6 for a u32, one past the end, so it gives 0, while the u16 needs only bytes 3..4 and
// gives 0x0504. Offset SIZE_MAX - 1 checks that the bound test itself does not overflow.
TEST(ZVByteReader, FieldAtAnOffsetReadsZeroUnlessWhollyInside) {
  const uint8_t data[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  struct Row {
    const char* name;
    size_t size;
    size_t offset;
    uint32_t u32;
    uint16_t u16;
  };
  const Row rows[] = {
      {"at the start", 6, 0, 0x04030201u, 0x0201},
      {"ending at the last byte", 6, 2, 0x06050403u, 0x0403},
      {"u32 one byte short, u16 fits", 6, 3, 0, 0x0504},
      {"both one byte short", 6, 5, 0, 0},
      {"offset past the end", 6, 7, 0, 0},
      {"offset that would wrap", 6, SIZE_MAX - 1, 0, 0},
      {"size cuts the field", 4, 1, 0, 0x0302},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ZVByteReader::U32At(data, row.size, row.offset), row.u32);
    EXPECT_EQ(ZVByteReader::U16At(data, row.size, row.offset), row.u16);
  }
  EXPECT_EQ(ZVByteReader::U32At(nullptr, 8, 0), 0u);
}

TEST(ZVByteReader, NullDataReadsAsEmpty) {
  // Null data with a non-zero size is treated as empty, so the first read fails.
  ZVByteReader r(nullptr, 100);
  EXPECT_EQ(r.Size(), 0u);
  EXPECT_EQ(r.GetU8(), 0);
  EXPECT_TRUE(r.Failed());
}

// GetText consumes the whole field, copies up to the first NUL and at most out_size - 1
// characters, and always terminates. Out is prefilled with 'Z' so that a missing terminator shows.
// For example, a 6-byte field into an out of 4 gives "abc". On failure, out must hold an empty
// string.
TEST(ZVByteReader, TextFieldsAreAlwaysTerminated) {
  struct Row {
    const char* name;
    std::vector<uint8_t> wire;
    size_t field;
    size_t out_size;
    const char* text;
    bool ok;
  };
  const Row rows[] = {
      {"short text, NUL padded", {'a', 'b', 0, 0, 0, 0}, 6, 16, "ab", true},
      {"field full, no NUL", {'a', 'b', 'c', 'd'}, 4, 16, "abcd", true},
      {"field wider than out", {'a', 'b', 'c', 'd', 'e', 'f'}, 6, 4, "abc", true},
      {"text after NUL ignored", {'x', 0, 'y', 'z'}, 4, 16, "x", true},
      {"field past the end", {'a', 'b'}, 4, 16, "", false},
      {"empty field", {}, 0, 16, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZVByteReader r(row.wire.data(), row.wire.size());
    char out[16];
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(r.GetText(out, row.out_size, row.field), row.ok);
    EXPECT_STREQ(out, row.text);
    EXPECT_EQ(r.Ok(), row.ok);
  }
}

TEST(ZVByteWriter, WritesLittleEndianFieldsInOrder) {
  uint8_t buf[32];
  memset(buf, 0xAA, sizeof buf);
  ZVByteWriter w(buf, sizeof buf);
  EXPECT_TRUE(w.PutU8(0x01));
  EXPECT_TRUE(w.PutU16(0x1234));
  EXPECT_TRUE(w.PutU32(0x12345678));
  EXPECT_TRUE(w.PutU64(0x0102030405060708ull));
  EXPECT_TRUE(w.PutBytes("ab", 2));
  EXPECT_TRUE(w.PutZeros(2));
  EXPECT_TRUE(w.PutText("hello", 4));  // cut to 3 and terminated
  // A null text fills its 2-byte field with zeros.
  EXPECT_TRUE(w.PutText(nullptr, 2));
  // Layout length: 1 + 2 + 4 + 8 + 2 + 2 + 4 + 2 = 25 bytes.
  const uint8_t want[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
                          0x02, 0x01, 'a',  'b',  0,    0,    'h',  'e',  'l',  0,    0,    0};
  ASSERT_EQ(w.Position(), sizeof want);
  EXPECT_EQ(memcmp(buf, want, sizeof want), 0);
  // The byte after the written region keeps its 0xAA, so no put writes past its field.
  EXPECT_EQ(buf[sizeof want], 0xAA);
  EXPECT_EQ(w.Remaining(), sizeof buf - sizeof want);

  // What was written reads back.
  ZVByteReader r(buf, w.Position());
  EXPECT_EQ(r.GetU8(), 0x01);
  EXPECT_EQ(r.GetU16(), 0x1234);
  EXPECT_EQ(r.GetU32(), 0x12345678u);
  EXPECT_EQ(r.GetU64(), 0x0102030405060708ull);
}

// Each row asks for more than the capacity allows, including a 6-byte text field into 5 and a text
// field of width 0 with 8 bytes free. The put must return false and set a sticky failure. The
// buffer must keep every 0xAA byte and the position must stay 0, so nothing is ever half written.
TEST(ZVByteWriter, WriteThatDoesNotFitStoresNothingAndStaysFailed) {
  struct Row {
    const char* name;
    size_t capacity;
    int field;  // 2, 4, 8 bytes; 0 text field of 6; -1 PutZeros(SIZE_MAX); -2 text field of 0
  };
  const Row rows[] = {
      {"u16 into one byte", 1, 2},    {"u32 into three", 3, 4},         {"u64 into seven", 7, 8},
      {"text field into five", 5, 0}, {"zeros that would wrap", 8, -1}, {"text field of size 0", 8, -2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t buf[8];
    memset(buf, 0xAA, sizeof buf);
    ZVByteWriter w(buf, row.capacity);
    bool ok = true;
    switch (row.field) {
      case 2:
        ok = w.PutU16(0xFFFF);
        break;
      case 4:
        ok = w.PutU32(0xFFFFFFFF);
        break;
      case 8:
        ok = w.PutU64(~0ull);
        break;
      case 0:
        ok = w.PutText("abc", 6);
        break;
      case -1:
        ok = w.PutZeros(SIZE_MAX);
        break;
      default:
        ok = w.PutText("abc", 0);
        break;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(w.Failed());
    EXPECT_FALSE(w.PutU8(1));  // sticky
    EXPECT_EQ(w.Position(), 0u);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xAA);
  }
}

}  // namespace
