// SipHash-2-4 against values that OpenSSL's SIPHASH (8-byte output) gave
// for the reference key 00..0f and the messages 00, 01, .. of each length:
// across the 8-byte block edge and the tail bytes.
#include "av_com/comHelper/ZVSipHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ZVSipHash, ReferenceKeyAndCountingMessages) {
  const ZVSipKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  struct Row {
    size_t length;
    uint64_t tag;
  };
  const Row rows[] = {
      {0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
      {8, 0x93f5f5799a932462ull}, {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    std::vector<uint8_t> message(r.length);
    for (size_t i = 0; i < r.length; ++i) message[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ZVSipHash24(key, message.data(), message.size()), r.tag);
  }
  EXPECT_EQ(ZVSipHash24(key, nullptr, 0), 0x726fdb47dd0e0e31ull);
}

// Every key bit and every message bit changes the tag.
TEST(ZVSipHash, EachKeyAndMessageBitCounts) {
  const ZVSipKey key{0x0123456789abcdefull, 0xfedcba9876543210ull};
  std::vector<uint8_t> message(20, 0x5a);
  const uint64_t tag = ZVSipHash24(key, message.data(), message.size());
  for (int bit = 0; bit < 128; ++bit) {
    ZVSipKey other = key;
    (bit < 64 ? other.k0 : other.k1) ^= 1ull << (bit % 64);
    EXPECT_NE(ZVSipHash24(other, message.data(), message.size()), tag) << "key bit " << bit;
  }
  for (size_t bit = 0; bit < message.size() * 8; ++bit) {
    std::vector<uint8_t> changed = message;
    changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_NE(ZVSipHash24(key, changed.data(), changed.size()), tag) << "message bit " << bit;
  }
}

}  // namespace
