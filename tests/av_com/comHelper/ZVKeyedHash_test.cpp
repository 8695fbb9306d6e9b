// The keyed hash: SipHash-1-3 as OpenSSL computes it, the word forms equal
// to the hash of their bytes, and keys that all share one bucket of a
// table under the standard hash spread over its buckets under this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "ZvTestVectors.h"
#include "av_com/comHelper/ZVKeyedHash.h"

namespace {

constexpr ZVSipKey kReferenceKey{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};

TEST(ZVKeyedHash, SipHash13MatchesOpenSsl) {
  const auto rows = ReadVectorTable("siphash13_vectors.txt");
  ASSERT_GE(rows.size(), 10u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    SCOPED_TRACE("length " + row[0]);
    std::vector<uint8_t> message(std::stoul(row[0]));
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> bytes = HexBytes(row[1]);
    ASSERT_EQ(bytes.size(), 8u);
    uint64_t expected = 0;
    for (size_t i = 0; i < 8; ++i) expected |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    EXPECT_EQ(ZVSipHash13(kReferenceKey, message.data(), message.size()), expected);
  }
}

TEST(ZVKeyedHash, WordsHashAsTheirBytes) {
  struct Row {
    const char* name;
    uint64_t first, second;
  };
  const Row rows[] = {
      {"zero", 0, 0},
      {"one bit", 1, 0},
      {"high bits", 0xFFFFFFFF00000000ull, 0x8000000000000001ull},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::array<uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
      bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(r.first >> (8 * i));
      bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(r.second >> (8 * i));
    }
    EXPECT_EQ(ZVKeyedHash64(r.first), ZVKeyedHash(bytes.data(), 8));
    EXPECT_EQ(ZVKeyedHash128(r.first, r.second), ZVKeyedHash(bytes.data(), 16));
    EXPECT_EQ(ZVKeyedHasher{}(r.first), static_cast<size_t>(ZVKeyedHash64(r.first)));
  }
  const std::string text = "user@example.com";
  EXPECT_EQ(ZVKeyedHasher{}(text), ZVKeyedHasher{}(std::string_view(text)));
  EXPECT_EQ(ZVKeyedHasher{}(text), static_cast<size_t>(ZVKeyedHash(text.data(), text.size())));
}

TEST(ZVKeyedHash, TheKeyIsDrawnOnceAndIsNoConstant) {
  const ZVSipKey& key = ZVKeyedHashKey();
  EXPECT_EQ(&key, &ZVKeyedHashKey());
  EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
  EXPECT_FALSE(key.k0 == kReferenceKey.k0 && key.k1 == kReferenceKey.k1);
}

// Integer keys a multiple of the bucket count apart all land in one bucket
// of the standard hash (the identity); under the keyed hash no bucket
// holds more than a few.
TEST(ZVKeyedHash, KeysThatShareABucketUnderTheStandardHashSpread) {
  constexpr size_t kKeys = 20000;
  std::unordered_set<uint64_t> plain;
  plain.rehash(kKeys);
  const uint64_t stride = plain.bucket_count();
  std::unordered_set<uint64_t, ZVKeyedHasher> keyed;
  keyed.rehash(kKeys);
  for (uint64_t i = 0; i < 2000; ++i) plain.insert(7 + i * stride);
  for (uint64_t i = 0; i < kKeys; ++i) keyed.insert(7 + i * stride);
  EXPECT_EQ(plain.bucket_size(plain.bucket(7)), 2000u);  // what the keyed hash prevents
  size_t longest = 0;
  for (size_t b = 0; b < keyed.bucket_count(); ++b) longest = std::max(longest, keyed.bucket_size(b));
  // 20,000 keys in at least as many buckets: the fullest holds about 8 of
  // random keys; 40 would take a key that chose them.
  EXPECT_LT(longest, 40u);
}

}  // namespace
