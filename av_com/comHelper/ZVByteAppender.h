// A packet built by appending little-endian fields to a growing buffer, for
// builders that learn the length as they go.  Unlike ZVByteWriter it has no
// capacity and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class ZVByteAppender {
 public:
  ZVByteAppender() = default;
  // Most packets start with their command word.
  explicit ZVByteAppender(uint32_t word) { U32(word); }

  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Bytes(const void* p, size_t n) {
    if (n == 0) return;
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  void Zeros(size_t n) { b.insert(b.end(), n, 0); }
  // A fixed text field of width bytes: the text up to its NUL, at most
  // width - 1 bytes (null counts as empty), zero padded, so the far end
  // always finds a terminator.  A width of 0 appends nothing.
  void Text(const char* text, size_t width) {
    if (width == 0) return;
    const size_t n = text == nullptr ? 0 : strnlen(text, width - 1);
    Bytes(text, n);
    Zeros(width - n);
  }

  // The packet so far; callers take it with std::move when done.
  std::vector<uint8_t> b;
};
