// TEMPORARY stand-in for the memory cell and the allocator until the
// comHelper versions land; deleted then.  Same names and shapes as those.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

// Class ids handed to ZVFillComObjInfo and to the interface lists of the cell and allocator
// components.
inline constexpr GUID CLSID_ZVMemCell = {0x79B13EA1, 0x83FB, 0x5698, {0x12, 0x34, 0x23, 0x49, 0x34, 0x58, 0x19, 0x11}};
inline constexpr GUID CLSID_ZVMemAllocator = {0x79B13EA1, 0x83FB, 0x5698, {0x12, 0x34, 0x23, 0x49, 0x34, 0x58, 0x19, 0x22}};

// A byte buffer with a capacity and a separately set length. The destructor is protected, so no
// code deletes a cell through this interface.
class IZVMemCellInterface_C : public IZVComObject {
 public:
  virtual int32_t Alloc(const void* source, int32_t length) = 0;
  virtual int32_t GetCapacity() = 0;
  virtual int32_t GetLength() = 0;
  virtual void SetLength(int32_t length) = 0;
  virtual int32_t IsFree() = 0;
  virtual uint8_t* GetData() = 0;

 protected:
  ~IZVMemCellInterface_C() = default;
};

// GetMemCellOut returns the same cell it stores in *out, and null in both when the buffer could
// not be allocated.
class IZVMemAllocatorInterface_C : public IZVComObject {
 public:
  virtual int32_t Init() = 0;
  virtual IZVMemCellInterface_C* GetMemCell(int32_t length) = 0;
  virtual IZVMemCellInterface_C* GetMemCellOut(int32_t length, IZVMemCellInterface_C** out) = 0;

 protected:
  ~IZVMemAllocatorInterface_C() = default;
};

class ZVComManagerInterface;
ZVHRESULT CZVMemAllocator_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
