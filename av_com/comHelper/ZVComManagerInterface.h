// The "ZV Com manager" registry: maps class identifiers to create functions,
// loads component libraries and carries the two shared objects.
#pragma once

#include "av_com/comHelper/ZVComBase.h"

class ZVComManagerInterface;
class IZVAVFrameManagerInterface_C;
class IZVSocketManagerInterface;

// One per loaded component library.
struct ZVComModuleRecord {
  void* library;
  uint32_t class_count;
};

// Create function of a component class: makes the object with one reference
// and stores it in *out (the registry looks only at *out).
using ZVComCreateFn = ZVHRESULT (*)(ZVComManagerInterface* registry, const GUID& clsid, void** out);
// Descriptor function: the address of the class's static descriptor.
using ZVComInfoFn = const ZV_COM_OBJ_INFO_* (*)();
// Entry that a component library exports as "reg_com_manager_c".
using ZVComModuleEntryFn = void (*)(ZVComManagerInterface* registry, ZVComModuleRecord* module);

inline constexpr GUID CLSID_ZVComManager = {
    0x79B13EA1, 0x83FB, 0x7865, {0x65, 0x65, 0x56, 0x56, 0x34, 0x58, 0x12, 0x78}};

class ZVComManagerInterface : public IZVComObject {
 public:
  // 1 when added, 0 when the class is already registered (the first stays).
  virtual int32_t RegisterComponent(const GUID& clsid, ZVComCreateFn create, ZVComInfoFn info,
                                    ZVComModuleRecord* module) = 0;
  // kZV_OK with a new object holding one reference for the caller, or
  // kZV_NOT_REGISTERED with *out null.
  virtual ZVHRESULT CreateInstance(const GUID& clsid, void** out) = 0;
  virtual IZVAVFrameManagerInterface_C* GetAVFrameManager() = 0;
  virtual void SetAVFrameManager(IZVAVFrameManagerInterface_C* manager) = 0;
  // 1 when the library was opened and has "reg_com_manager_c", else 0.
  virtual int32_t LoadModule(const char* path) = 0;
  virtual int32_t RegisterBuiltIn(const GUID& clsid, ZVComCreateFn create, ZVComInfoFn info) = 0;
  virtual IZVSocketManagerInterface* GetSocketManager() = 0;
  virtual void SetSocketManager(IZVSocketManagerInterface* manager) = 0;

 protected:
  ~ZVComManagerInterface() = default;
};
