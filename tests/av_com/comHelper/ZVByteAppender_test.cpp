#include "av_com/comHelper/ZVByteAppender.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ZVByteAppender, AppendsLittleEndianFieldsAfterTheWord) {
  ZVByteAppender a(0x11223344);
  a.U8(0x01);
  a.U16(0x1234);
  a.U32(0x12345678);
  a.U64(0x0102030405060708ull);
  a.Bytes("ab", 2);
  a.Bytes(nullptr, 0);
  a.Zeros(2);
  const std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x08,
                                         0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 'a',  'b',  0,    0};
  EXPECT_EQ(a.b, expected);
}

TEST(ZVByteAppender, TextFieldsAreAlwaysTerminated) {
  struct Row {
    const char* name;
    const char* text;
    size_t width;
    std::vector<uint8_t> expected;
  };
  const Row rows[] = {
      {"short text, padded", "ab", 4, {'a', 'b', 0, 0}},
      {"text as long as the field, cut", "abcd", 4, {'a', 'b', 'c', 0}},
      {"null text, all zeros", nullptr, 3, {0, 0, 0}},
      {"width 0, nothing", "ab", 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVByteAppender a;
    a.Text(r.text, r.width);
    EXPECT_EQ(a.b, r.expected);
  }
}

// A chain gives the bytes of the same calls made one by one, in its order.
TEST(ZVByteAppender, ChainedFieldsKeepTheirOrder) {
  struct Row {
    const char* name;
    std::vector<uint8_t> (*chained)();
    std::vector<uint8_t> expected;
  };
  const Row rows[] = {
      {"numbers", [] { return ZVByteAppender().U8(1).U16(0x0302).U32(0x07060504).b; }, {1, 2, 3, 4, 5, 6, 7}},
      {"a word, then a run of bytes from a vector",
       [] {
         // The run is the lambda's own: GCC 12 at -O3, inlining the chain
         // into a run of unknown size, warns of an overflow on a path that
         // cannot be taken (-Wstringop-overflow in vector::insert).
         const std::vector<uint8_t> run = {0xAA, 0xBB};
         return ZVByteAppender(0x11223344).Bytes(run).Zeros(1).b;
       },
       {0x44, 0x33, 0x22, 0x11, 0xAA, 0xBB, 0}},
      {"text and a 64-bit field",
       [] { return ZVByteAppender().Text("a", 3).U64(9).Bytes("z", 1).b; },
       {'a', 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 'z'}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.chained(), r.expected);
  }
}

}  // namespace
