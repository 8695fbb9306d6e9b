// A keyed hash for every table and index whose keys come from outside the
// process: another member's graph keys, ids and addresses in packets, names
// a client signs up with.  A fixed hash lets whoever writes the keys compute
// thousands that share one bucket, and each look-up then walks them all;
// SipHash-1-3 under a 128-bit key drawn once per process from getrandom
// leaves him nothing to compute with, at about 20 ns a short key.
//
// Threads: any.  The key is drawn at the first use and never changes, so a
// hash stays the same for the life of the process (and differs between
// processes: never store or send one).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "av_com/comHelper/ZVSipHash.h"

// The process's key: 16 bytes from getrandom (from /dev/urandom where that
// call is missing), drawn on first use.
const ZVSipKey& ZVKeyedHashKey();

inline uint64_t ZVKeyedHash(const void* data, size_t length) { return ZVSipHash13(ZVKeyedHashKey(), data, length); }
// The words hashed as their little-endian bytes, one after the other.
uint64_t ZVKeyedHash64(uint64_t value);
uint64_t ZVKeyedHash128(uint64_t first, uint64_t second);

// The hasher of std::unordered_map and std::unordered_set for keys from
// outside: integers, texts and fixed byte arrays (addresses).  Transparent,
// so a table of std::string is searched by a std::string_view.
struct ZVKeyedHasher {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return ZVKeyedHash(text.data(), text.size()); }
  size_t operator()(const std::string& text) const { return (*this)(std::string_view(text)); }
  size_t operator()(const char* text) const { return (*this)(std::string_view(text)); }
  template <std::integral T>
  size_t operator()(T value) const {
    return ZVKeyedHash64(static_cast<uint64_t>(value));
  }
  template <size_t N>
  size_t operator()(const std::array<uint8_t, N>& bytes) const {
    return ZVKeyedHash(bytes.data(), N);
  }
};
