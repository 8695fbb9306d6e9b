/*
 * Both classes follow one pattern: each field goes through the private Take, which returns the
 * next n bytes and advances the position, or else sets the failure flag and returns null. Values
 * are assembled or stored byte by byte through LoadLE and StoreLE. A failed Take makes every later
 * Take fail, so a whole record can be handled field by field and checked once.
 */
#include "av_com/comHelper/ZVByteReader.h"

#include <cstring>

#include "av_com/comHelper/ZVText.h"

namespace {

// Assembled byte by byte so the result is little-endian on any host and no
// load is misaligned.
uint64_t LoadLE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  // Walks from the highest byte down, shifting earlier bytes up: bytes 34 12 give 0x1234.
  for (size_t i = n; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}

void StoreLE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

const uint8_t* ZVByteReader::Take(size_t n) {
  // Testing failed_ first keeps failure sticky, even for a later Take of 0 bytes.
  if (failed_ || n > size_ - pos_) {
    failed_ = true;
    return nullptr;
  }
  const uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

uint8_t ZVByteReader::GetU8() {
  const uint8_t* p = Take(1);
  return p ? p[0] : 0;
}

uint16_t ZVByteReader::GetU16() {
  const uint8_t* p = Take(2);
  return p ? static_cast<uint16_t>(LoadLE(p, 2)) : 0;
}

uint32_t ZVByteReader::GetU32() {
  const uint8_t* p = Take(4);
  return p ? static_cast<uint32_t>(LoadLE(p, 4)) : 0;
}

uint16_t ZVByteReader::U16At(const void* data, size_t size, size_t offset) {
  // Offset 4 of a 5-byte span: Skip succeeds, then Take(2) finds 1 byte left and the read gives 0.
  ZVByteReader r(data, size);
  r.Skip(offset);
  return r.GetU16();
}

uint32_t ZVByteReader::U32At(const void* data, size_t size, size_t offset) {
  ZVByteReader r(data, size);
  r.Skip(offset);
  return r.GetU32();
}

uint64_t ZVByteReader::GetU64() {
  const uint8_t* p = Take(8);
  return p ? LoadLE(p, 8) : 0;
}

bool ZVByteReader::GetBytes(void* out, size_t n) {
  const uint8_t* p = Take(n);
  if (failed_) {
    if (out != nullptr && n > 0) memset(out, 0, n);
    return false;
  }
  if (n > 0) memcpy(out, p, n);
  return true;
}

const uint8_t* ZVByteReader::GetView(size_t n) { return Take(n); }

bool ZVByteReader::GetText(char* out, size_t out_size, size_t field_size) {
  const uint8_t* p = Take(field_size);
  // Without an output buffer the field is still consumed, and only the result is reported.
  if (out == nullptr || out_size == 0) return !failed_;
  if (failed_) {
    out[0] = '\0';
    return false;
  }
  size_t n = 0;
  while (n < field_size && n + 1 < out_size && p[n] != 0) ++n;
  if (n > 0) memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

bool ZVByteReader::Skip(size_t n) {
  Take(n);
  return !failed_;
}

uint8_t* ZVByteWriter::Take(size_t n) {
  if (failed_ || n > capacity_ - pos_) {
    failed_ = true;
    return nullptr;
  }
  uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

bool ZVByteWriter::PutU8(uint8_t v) {
  uint8_t* p = Take(1);
  if (p) p[0] = v;
  return p != nullptr;
}

bool ZVByteWriter::PutU16(uint16_t v) {
  uint8_t* p = Take(2);
  if (p) StoreLE(p, v, 2);
  return p != nullptr;
}

bool ZVByteWriter::PutU32(uint32_t v) {
  uint8_t* p = Take(4);
  if (p) StoreLE(p, v, 4);
  return p != nullptr;
}

bool ZVByteWriter::PutU64(uint64_t v) {
  uint8_t* p = Take(8);
  if (p) StoreLE(p, v, 8);
  return p != nullptr;
}

bool ZVByteWriter::PutBytes(const void* data, size_t n) {
  // A null source fails the writer before any space is taken.
  if (data == nullptr && n > 0) {
    failed_ = true;
    return false;
  }
  uint8_t* p = Take(n);
  if (!failed_ && n > 0) memcpy(p, data, n);
  return !failed_;
}

bool ZVByteWriter::PutZeros(size_t n) {
  uint8_t* p = Take(n);
  if (!failed_ && n > 0) memset(p, 0, n);
  return !failed_;
}

bool ZVByteWriter::PutText(const char* text, size_t field_size) {
  if (field_size == 0) {
    failed_ = true;
    return false;
  }
  uint8_t* p = Take(field_size);
  if (p == nullptr) return false;
  const size_t n = text == nullptr ? 0 : ZVText_Utf8Fit(text, strnlen(text, field_size), field_size - 1);
  if (n > 0) memcpy(p, text, n);
  // Zeros fill the field from the text's end, and n is at most field_size - 1, so at least one
  // terminator follows.
  memset(p + n, 0, field_size - n);
  return true;
}
