// A packet built by appending little-endian fields to a growing buffer, for
// builders that learn the length as they go.  Unlike ZVByteWriter it has no
// capacity and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "av_com/comHelper/ZVText.h"

class ZVByteAppender {
 public:
  ZVByteAppender() = default;
  // Most packets start with their command word.
  explicit ZVByteAppender(uint32_t word) { U32(word); }

  // Each call returns the appender, so a record's fields read as one chain
  // in their wire order.
  ZVByteAppender& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  ZVByteAppender& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  ZVByteAppender& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  ZVByteAppender& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  ZVByteAppender& Bytes(const void* p, size_t n) {
    if (n == 0) return *this;
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
  ZVByteAppender& Bytes(const std::vector<uint8_t>& other) { return Bytes(other.data(), other.size()); }
  ZVByteAppender& Zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // A fixed text field of width bytes: the text up to its NUL, at most
  // width - 1 bytes cut at a UTF-8 character boundary (null counts as
  // empty), zero padded, so the far end always finds a terminator and a
  // whole last character.  A width of 0 appends nothing.
  ZVByteAppender& Text(const char* text, size_t width) {
    if (width == 0) return *this;
    const size_t n = text == nullptr ? 0 : ZVText_Utf8Fit(text, strnlen(text, width), width - 1);
    return Bytes(text, n).Zeros(width - n);
  }

  // The packet so far; callers take it with std::move when done.
  std::vector<uint8_t> b;
};
