// SipHash (Aumasson and Bernstein), the keyed 64-bit pseudo-random function,
// in its two common strengths: 2-4 for tags only the holder of the 128-bit
// key can make, cheap enough for every datagram; 1-3 for the hash of tables
// whose keys come from outside (see ZVKeyedHash.h).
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

// SipHash-1-3: one compression round per 8-byte word and three finishing
// rounds, the output read as a little-endian word.  Same contract.
uint64_t ZVSipHash13(const ZVSipKey& key, const void* data, size_t length);
