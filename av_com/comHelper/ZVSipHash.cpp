/*
 * Computes SipHash with the compression and finishing round counts as template parameters, so both
 * exported strengths share one body. State is seeded from the two key halves, each full 8-byte
 * little-endian word is absorbed, then one last word holding the leftover bytes and the length,
 * and the finishing rounds fold the four words into the result.
 */
#include "av_com/comHelper/ZVSipHash.h"

namespace {

// Called only with the fixed amounts 13 to 32, so neither shift reaches 64.
constexpr uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;

  explicit State(const ZVSipKey& key)
      : v0(key.k0 ^ 0x736F6D6570736575ull),
        v1(key.k1 ^ 0x646F72616E646F6Dull),
        v2(key.k0 ^ 0x6C7967656E657261ull),
        v3(key.k1 ^ 0x7465646279746573ull) {}

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
};

// Reads n bytes as a little-endian word whatever the host's byte order; n of 0 gives 0.
uint64_t LoadLe(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// C compression rounds per word, D finishing rounds.
template <int C, int D>
uint64_t SipHash(const ZVSipKey& key, const void* data, size_t length) {
  State s(key);
  auto absorb = [&s](uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.Round();
    s.v0 ^= m;
  };
  // No data at all is an empty message.
  static const uint8_t kNone[1] = {0};
  // kNone only gives a non-null base; with length 0 no byte of it is read.
  const auto* p = data != nullptr ? static_cast<const uint8_t*>(data) : kNone;
  // E.g. length 11: one full word at offset 0, then a last block of 3 bytes with 11 in its top
  // byte.
  const size_t whole = length - length % 8;
  for (size_t i = 0; i < whole; i += 8) absorb(LoadLe(p + i, 8));
  // The last block: the remaining bytes and the length's low byte on top.
  absorb(LoadLe(p + whole, length - whole) | (static_cast<uint64_t>(length & 0xFF) << 56));
  // Flipping the low byte of v2 before the D rounds sets the finishing rounds apart from the
  // absorb steps.
  s.v2 ^= 0xFF;
  for (int i = 0; i < D; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

uint64_t ZVSipHash24(const ZVSipKey& key, const void* data, size_t length) { return SipHash<2, 4>(key, data, length); }

uint64_t ZVSipHash13(const ZVSipKey& key, const void* data, size_t length) { return SipHash<1, 3>(key, data, length); }
