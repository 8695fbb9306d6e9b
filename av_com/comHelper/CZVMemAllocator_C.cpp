/*
 * Makes memory cells: each cell comes from CZVMemCell_C::NewWithStorage as a single block holding
 * both object and storage, with this allocator recorded as its owner. QueryInterface hands out a
 * fresh empty cell in place of the allocator itself.
 */
#include "av_com/comHelper/CZVMemAllocator_C.h"

#include <new>

CZVMemAllocator_C::CZVMemAllocator_C()
    : ZVComponent(CZVMemAllocator_C_GetComObjInfo(), {IID_IUnknown, CLSID_ZVMemAllocator}) {}

ZVHRESULT CZVMemAllocator_C::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  if (iid == IID_IUnknown || iid == CLSID_ZVMemCell) {
    // Each query makes a new zero-length cell. *out is written even when the cell cannot be made,
    // in which case it is null.
    IZVMemCellInterface_C* cell = GetMemCell(0);
    *out = cell;
    return cell != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
  }
  *out = nullptr;
  return kZV_E_NOINTERFACE;
}

IZVMemCellInterface_C* CZVMemAllocator_C::GetMemCell(int32_t length) {
  // Negative lengths are rejected here before NewWithStorage is reached.
  if (length < 0) return nullptr;
  // Object and storage in one block: cells are made for every frame sent
  // and received.
  CZVMemCell_C* cell = CZVMemCell_C::NewWithStorage(length);
  if (cell == nullptr) return nullptr;
  cell->SetOwner(this);
  return cell;
}

IZVMemCellInterface_C* CZVMemAllocator_C::GetMemCellOut(int32_t length, IZVMemCellInterface_C** out) {
  IZVMemCellInterface_C* cell = GetMemCell(length);
  if (out != nullptr) *out = cell;
  return cell;
}

const ZV_COM_OBJ_INFO_* CZVMemAllocator_C_GetComObjInfo() { return ZVComObjInfoOf<CLSID_ZVMemAllocator>(); }

ZVHRESULT CZVMemAllocator_C_CreateInstance(ZVComManagerInterface* /*registry*/, const GUID& /*clsid*/, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* allocator = new (std::nothrow) CZVMemAllocator_C();
  *out = static_cast<IZVMemAllocatorInterface_C*>(allocator);
  // When allocation fails, *out is set to null and the call returns kZV_NOT_REGISTERED.
  return allocator != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}
