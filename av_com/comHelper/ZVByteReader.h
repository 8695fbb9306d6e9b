// Bounds-checked little-endian access to a byte span, for every parser and
// builder of wire records and file records.  A record is read or written
// field by field; any access past the end sets a sticky failure flag, reads
// then give zeros and writes store nothing, so a parser can read a whole
// record and check Ok() once at the end.
//
// Each object is used by one thread at a time; it does not own its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class ZVByteReader {
 public:
  ZVByteReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data == nullptr ? 0 : size) {}
  explicit ZVByteReader(std::span<const uint8_t> bytes) : ZVByteReader(bytes.data(), bytes.size()) {}

  uint8_t GetU8();
  uint16_t GetU16();
  uint32_t GetU32();
  uint64_t GetU64();

  // Copies n bytes to out; on failure out is zero-filled.
  bool GetBytes(void* out, size_t n);

  // The next n bytes, read in place, or null (and failure) when fewer remain
  // (check Ok(): a view of 0 bytes of an empty span may be null too).
  const uint8_t* GetView(size_t n);

  // A fixed-width text field of field_size bytes on the wire: out receives
  // its text up to the first NUL, cut to out_size - 1 bytes and always
  // terminated (when out_size is not 0), even when the field itself is not.
  bool GetText(char* out, size_t out_size, size_t field_size);

  bool Skip(size_t n);

  // One field at a byte offset, for a handler that has checked the
  // record's length and reads a field or two where it needs them: its
  // value, or 0 when the field does not lie wholly inside the size bytes.
  static uint16_t U16At(const void* data, size_t size, size_t offset);
  static uint32_t U32At(const void* data, size_t size, size_t offset);

  bool Ok() const { return !failed_; }
  bool Failed() const { return failed_; }
  size_t Position() const { return pos_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return failed_ ? 0 : size_ - pos_; }

 private:
  // The start of n readable bytes, advancing past them; null and failure
  // otherwise.  Compared as remaining bytes so that n near SIZE_MAX cannot
  // wrap around.
  const uint8_t* Take(size_t n);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

class ZVByteWriter {
 public:
  ZVByteWriter(void* data, size_t capacity)
      : data_(static_cast<uint8_t*>(data)), capacity_(data == nullptr ? 0 : capacity) {}
  explicit ZVByteWriter(std::span<uint8_t> bytes) : ZVByteWriter(bytes.data(), bytes.size()) {}

  bool PutU8(uint8_t v);
  bool PutU16(uint16_t v);
  bool PutU32(uint32_t v);
  bool PutU64(uint64_t v);
  bool PutBytes(const void* data, size_t n);
  // n zero bytes (reserved fields, padding).
  bool PutZeros(size_t n);

  // A fixed-width text field of field_size bytes: at most field_size - 1
  // bytes of text, cut at a UTF-8 character boundary (null counts as
  // empty), then zeros to the end of the
  // field, so the field is always terminated.  A field_size of 0 writes
  // nothing and fails.
  bool PutText(const char* text, size_t field_size);

  bool Ok() const { return !failed_; }
  bool Failed() const { return failed_; }
  size_t Position() const { return pos_; }
  size_t Capacity() const { return capacity_; }
  size_t Remaining() const { return failed_ ? 0 : capacity_ - pos_; }

 private:
  uint8_t* Take(size_t n);

  uint8_t* data_;
  size_t capacity_;
  size_t pos_ = 0;
  bool failed_ = false;
};
