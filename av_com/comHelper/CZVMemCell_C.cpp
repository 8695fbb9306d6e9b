#include "av_com/comHelper/CZVMemCell_C.h"

#include <cstddef>
#include <cstring>
#include <new>

CZVMemCell_C::CZVMemCell_C() : ZVComponent(CZVMemCell_C_GetComObjInfo(), {IID_IUnknown, CLSID_ZVMemCell}) {}

CZVMemCell_C* CZVMemCell_C::NewWithStorage(int32_t length) {
  if (length < 0) return nullptr;
  // The storage starts behind the object, aligned as operator new aligns.
  constexpr size_t kHead =
      (sizeof(CZVMemCell_C) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  void* block = ::operator new(kHead + static_cast<size_t>(length), std::nothrow);
  if (block == nullptr) return nullptr;
  auto* cell = new (block) CZVMemCell_C();
  if (length > 0) {
    cell->data_ = static_cast<uint8_t*>(block) + kHead;
    cell->capacity_ = length;
    cell->length_ = length;
  }
  return cell;
}

int32_t CZVMemCell_C::Alloc(const void* source, int32_t length) {
  // Storage is never reused: a cell may be shrunk or grown, and a fresh
  // block is what every caller expects to own.
  heap_.reset();
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  if (length < 0) return 0;
  if (length == 0) return 1;
  heap_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
  if (heap_ == nullptr) return 0;
  data_ = heap_.get();
  capacity_ = length;
  length_ = length;
  if (source != nullptr) std::memcpy(data_, source, static_cast<size_t>(length));
  return 1;
}

void CZVMemCell_C::SetLength(int32_t length) {
  // A length beyond the storage would let readers run past it.
  if (length < 0) length = 0;
  if (length > capacity_) length = capacity_;
  length_ = length;
}

const ZV_COM_OBJ_INFO_* CZVMemCell_C_GetComObjInfo() { return ZVComObjInfoOf<CLSID_ZVMemCell>(); }

ZVHRESULT CZVMemCell_C_CreateInstance(ZVComManagerInterface* /*registry*/, const GUID& /*clsid*/, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* cell = new (std::nothrow) CZVMemCell_C();
  *out = static_cast<IZVMemCellInterface_C*>(cell);
  return cell != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}
