// Temporary bounds-checked little-endian reader and writer, with the same
// interface as the shared ZVByteReader/ZVByteWriter of comHelper; it goes
// away as soon as those land.  Kept in its own namespace so that both can be
// linked into one program meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zv_wire_standin {

// Reads little-endian values with a sticky failure. The first read past the end marks the reader
// failed; from then on every read returns 0 or null and Remaining is 0.
class ZVByteReader {
 public:
  ZVByteReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data == nullptr ? 0 : size) {}

  // Get returns 0 on failure, so the narrowing casts also yield 0.
  uint8_t GetU8() { return static_cast<uint8_t>(Get(1)); }
  uint16_t GetU16() { return static_cast<uint16_t>(Get(2)); }
  uint32_t GetU32() { return static_cast<uint32_t>(Get(4)); }
  uint64_t GetU64() { return Get(8); }
  // On failure the output is zero-filled, so callers never see bytes left over from earlier use.
  bool GetBytes(void* out, size_t n) {
    const uint8_t* p = Take(n);
    if (p == nullptr) {
      if (n != 0) memset(out, 0, n);
      return false;
    }
    if (n != 0) memcpy(out, p, n);
    return true;
  }
  // The pointer points into the caller's buffer. It is null on failure and is only usable while
  // that buffer lives.
  const uint8_t* GetView(size_t n) { return Take(n); }
  bool Skip(size_t n) { return Take(n) != nullptr; }
  bool Ok() const { return !failed_; }
  bool Failed() const { return failed_; }
  size_t Position() const { return pos_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return failed_ ? 0 : size_ - pos_; }

 private:
  // Bytes are combined low byte first: the bytes 01 02 read as a U16 give 0x0201.
  uint64_t Get(size_t n) {
    const uint8_t* p = Take(n);
    uint64_t v = 0;
    if (p != nullptr) {
      for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
  }
  const uint8_t* Take(size_t n) {
    // pos_ never exceeds size_, so size_ - pos_ cannot wrap, and the test also refuses an n so
    // large that pos_ + n would overflow.
    if (failed_ || n > size_ - pos_) {
      failed_ = true;
      return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Writes into a caller-owned buffer of fixed capacity. After the first write that does not fit,
// every later write fails and Ok stays false.
class ZVByteWriter {
 public:
  ZVByteWriter(void* data, size_t capacity)
      : data_(static_cast<uint8_t*>(data)), capacity_(data == nullptr ? 0 : capacity) {}

  bool PutU8(uint8_t v) { return Put(v, 1); }
  bool PutU16(uint16_t v) { return Put(v, 2); }
  bool PutU32(uint32_t v) { return Put(v, 4); }
  bool PutU64(uint64_t v) { return Put(v, 8); }
  bool PutBytes(const void* data, size_t n) {
    uint8_t* p = Take(n);
    if (p == nullptr) return false;
    if (n != 0) memcpy(p, data, n);
    return true;
  }
  bool PutZeros(size_t n) {
    uint8_t* p = Take(n);
    if (p == nullptr) return false;
    if (n != 0) memset(p, 0, n);
    return true;
  }
  bool Ok() const { return !failed_; }
  size_t Position() const { return pos_; }

 private:
  // Stores the low byte first: 0x1234 with n 2 writes 34 12.
  bool Put(uint64_t v, size_t n) {
    uint8_t* p = Take(n);
    if (p == nullptr) return false;
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
  }
  // Same bound test as the reader: a write that does not fit writes nothing and sets the failure.
  uint8_t* Take(size_t n) {
    if (failed_ || n > capacity_ - pos_) {
      failed_ = true;
      return nullptr;
    }
    uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  uint8_t* data_;
  size_t capacity_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace zv_wire_standin
