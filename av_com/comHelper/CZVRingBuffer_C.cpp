/*
 * A fixed-capacity byte ring: Create sizes the storage, Write appends at read_ + length_ wrapped
 * once past capacity_, and Read takes bytes from read_ and advances it, each copying in at most
 * two memcpy pieces when the span crosses the end of the storage.
 */
#include "av_com/comHelper/CZVRingBuffer_C.h"

#include <algorithm>
#include <cstring>
#include <new>

CZVRingBuffer_C::CZVRingBuffer_C() : ZVComponent(CZVRingBuffer_C_GetComObjInfo(), {IID_IUnknown, CLSID_ZVRingBuffer}) {}

int32_t CZVRingBuffer_C::Create(int32_t size) {
  if (size < 0) return 0;
  // Old storage and state go before the size-0 check, so Create(0) leaves an empty ring of
  // capacity 0 that Write and Read refuse.
  data_.reset();
  read_ = 0;
  length_ = 0;
  capacity_ = 0;
  if (size == 0) return 0;
  data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (data_ == nullptr) return 0;
  capacity_ = size;
  return size;
}

int32_t CZVRingBuffer_C::Reset() {
  read_ = 0;
  length_ = 0;
  return capacity_;
}

int32_t CZVRingBuffer_C::Write(const void* source, int32_t count) {
  if (data_ == nullptr || capacity_ <= 0 || source == nullptr || count <= 0) return 0;
  const int32_t n = std::min(count, capacity_ - length_);
  if (n == 0) return 0;
  // read_ + length_ < 2 * capacity_ <= 2^32: no overflow in 64 bits.
  int64_t w = int64_t{read_} + length_;
  if (w >= capacity_) w -= capacity_;
  const auto* src = static_cast<const uint8_t*>(source);
  // With capacity 8, read_ 6 and length_ 1, writing 4 bytes gives w 7 and first 1: one byte lands
  // at index 7, the other three at 0 to 2.
  const int64_t first = std::min<int64_t>(n, capacity_ - w);
  std::memcpy(data_.get() + w, src, static_cast<size_t>(first));
  if (first < n) std::memcpy(data_.get(), src + first, static_cast<size_t>(n - first));
  length_ += n;
  return n;
}

int32_t CZVRingBuffer_C::Read(void* destination, int32_t count) {
  if (data_ == nullptr || capacity_ <= 0 || destination == nullptr || count <= 0) return 0;
  const int32_t n = std::min(count, length_);
  if (n == 0) return 0;
  auto* dst = static_cast<uint8_t*>(destination);
  const int32_t first = std::min(n, capacity_ - read_);
  std::memcpy(dst, data_.get() + read_, static_cast<size_t>(first));
  if (first < n) std::memcpy(dst + first, data_.get(), static_cast<size_t>(n - first));
  int64_t r = int64_t{read_} + n;
  // One subtraction suffices because n <= length_ <= capacity_ and read_ < capacity_, so r stays
  // below twice the capacity.
  if (r >= capacity_) r -= capacity_;
  read_ = static_cast<int32_t>(r);
  length_ -= n;
  return n;
}

const ZV_COM_OBJ_INFO_* CZVRingBuffer_C_GetComObjInfo() { return ZVComObjInfoOf<CLSID_ZVRingBuffer>(); }

ZVHRESULT CZVRingBuffer_C_CreateInstance(ZVComManagerInterface* /*registry*/, const GUID& /*clsid*/, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* ring = new (std::nothrow) CZVRingBuffer_C();
  *out = static_cast<IZVRingBufferInterface_C*>(ring);
  return ring != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}
