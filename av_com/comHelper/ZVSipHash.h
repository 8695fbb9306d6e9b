// SipHash-2-4 (Aumasson and Bernstein), the keyed 64-bit pseudo-random
// function: a short tag that only the holder of the 128-bit key can make,
// cheap enough for every datagram.
#pragma once

#include <cstddef>
#include <cstdint>

// The key as two little-endian 64-bit halves (k0 from key bytes 0-7).
struct ZVSipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

// The 64-bit SipHash-2-4 of length bytes of data under key (data may be
// null when length is 0).  Any thread.
uint64_t ZVSipHash24(const ZVSipKey& key, const void* data, size_t length);
