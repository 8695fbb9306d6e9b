// The memory allocator: the factory of memory cells.  It keeps no pool and no
// state, so any thread may use it.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZVMemCell_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComClsids.h"

class IZVMemAllocatorInterface_C : public IZVComObject {
 public:
  // Does nothing; 1.
  virtual int32_t Init() = 0;
  // A new cell of length uninitialised bytes (none for 0), capacity and
  // length both length, one reference for the caller; null for a negative
  // length or when memory runs out.
  virtual IZVMemCellInterface_C* GetMemCell(int32_t length) = 0;
  // As GetMemCell; the cell is also stored in *out when out is given.  The
  // one reference is the caller's, however it is reached.
  virtual IZVMemCellInterface_C* GetMemCellOut(int32_t length, IZVMemCellInterface_C** out) = 0;

 protected:
  ~IZVMemAllocatorInterface_C() = default;
};

// Built-in 4 of the registry; the socket manager also calls it directly.
ZVHRESULT CZVMemAllocator_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVMemAllocator_C_GetComObjInfo();

class CZVMemAllocator_C final : public ZVComponent<CZVMemAllocator_C, IZVMemAllocatorInterface_C> {
 public:
  CZVMemAllocator_C();

  // Answers with a new empty cell, never with the allocator: the base
  // interface or the cell's identifier give kZV_OK and a cell (1 with out
  // null when none can be made); any other identifier gives
  // kZV_E_NOINTERFACE with out null; a null out gives kZV_E_POINTER.
  ZVHRESULT QueryInterface(const GUID& iid, void** out) override;

  int32_t Init() override { return 1; }
  IZVMemCellInterface_C* GetMemCell(int32_t length) override;
  IZVMemCellInterface_C* GetMemCellOut(int32_t length, IZVMemCellInterface_C** out) override;

 private:
  friend class ZVComponent<CZVMemAllocator_C, IZVMemAllocatorInterface_C>;
  ~CZVMemAllocator_C() = default;
};
