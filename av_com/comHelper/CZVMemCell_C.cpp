#include "av_com/comHelper/CZVMemCell_C.h"

#include <cstring>
#include <new>

CZVMemCell_C::CZVMemCell_C() : ZVComponent(CZVMemCell_C_GetComObjInfo(), {IID_IUnknown, CLSID_ZVMemCell}) {}

int32_t CZVMemCell_C::Alloc(const void* source, int32_t length) {
  // Storage is never reused: a cell may be shrunk or grown, and a fresh
  // block is what every caller expects to own.
  data_.reset();
  capacity_ = 0;
  length_ = 0;
  if (length < 0) return 0;
  if (length == 0) return 1;
  data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
  if (data_ == nullptr) return 0;
  capacity_ = length;
  length_ = length;
  if (source != nullptr) std::memcpy(data_.get(), source, static_cast<size_t>(length));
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
