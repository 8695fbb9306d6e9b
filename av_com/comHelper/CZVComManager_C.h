// The "ZV Com manager" registry and the start-up function that makes it with
// the built-in classes.
//
// Built-ins: comHelper is the lowest library and cannot link to the folders
// that implement most built-in classes.  So comHelper keeps only their fixed
// registration order (kZVComBuiltInOrder); the create and descriptor
// functions come from the caller as a provider table.  A library that
// implements a built-in exposes a plain function that returns its provider
// rows, for example
//
//   // av_com/net/CZVSocketManager_C.h
//   ZVComBuiltInProvider CZVSocketManager_C_BuiltIn();  // {clsid, create, info}
//
// and the SDK core, which links to every library, collects the rows into one
// array and hands it to ZVInitComManager_C.  The order of the array does not
// matter; the registry registers in kZVComBuiltInOrder.  A built-in with no
// row is skipped with one log line, so a program that needs only part of the
// framework (a test, a tool) passes only what it links.  The memory allocator
// and the ring buffer live in comHelper and are always provided; a caller's
// row for one of them takes precedence (tests use that for fakes).  Nothing
// registers itself from a static initialiser.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/comHelper/ZVMutex.h"

// Where a built-in class's functions come from.
struct ZVComBuiltInProvider {
  GUID clsid;
  ZVComCreateFn create;
  ZVComInfoFn info;
};

inline constexpr size_t kZVComBuiltInCount = 10;
// Registration order of the built-in classes.
inline constexpr GUID kZVComBuiltInOrder[kZVComBuiltInCount] = {
    CLSID_ZVAVFrameManager,   // 1, av_com/video
    CLSID_ZVSocketManager,    // 2, av_com/net
    CLSID_ZVSocketPacker,     // 3, av_com/net
    CLSID_ZVMemAllocator,     // 4, comHelper
    CLSID_ZVRingBuffer,       // 5, comHelper
    CLSID_ZVColorSpace,       // 6, av_com/video
    CLSID_ZVAudioResample,    // 7, audio filters
    CLSID_ZVAVFilterChannel,  // 8, av_com/video
    CLSID_ZVAudioMixer,       // 9, audio filters
    CLSID_ZVDeInterlace,      // 10, av_com/video
};

// Makes the registry (one reference for the caller), creates the global
// component mutex when it does not exist yet and registers the built-ins in
// their fixed order, taking their functions from providers (count rows) and
// from comHelper's own.  Null when the registry cannot be made.  Called once
// at start-up on the thread that initialises the SDK.
ZVComManagerInterface* ZVInitComManager_C(const ZVComBuiltInProvider* providers = nullptr, size_t count = 0);

ZVHRESULT CZVComManager_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVComManager_C_GetComObjInfo();

// The registry.  Registration normally ends before other threads create
// components, but every operation may be called from any thread: the entry
// and module lists have a lock of their own (never held while a create
// function or a module entry runs, as those call back into the registry),
// and the colour-space cache is filled under the global component mutex.
class CZVComManager_C final : public ZVComponent<CZVComManager_C, ZVComManagerInterface> {
 public:
  CZVComManager_C();
  CZVComManager_C(const CZVComManager_C&) = delete;
  CZVComManager_C& operator=(const CZVComManager_C&) = delete;

  [[nodiscard]] int32_t RegisterComponent(const GUID& clsid, ZVComCreateFn create, ZVComInfoFn info,
                                          ZVComModuleRecord* module) override;
  [[nodiscard]] ZVHRESULT CreateInstance(const GUID& clsid, void** out) override;
  IZVAVFrameManagerInterface_C* GetAVFrameManager() override;
  void SetAVFrameManager(IZVAVFrameManagerInterface_C* manager) override;
  [[nodiscard]] int32_t LoadModule(const char* path) override;
  [[nodiscard]] int32_t RegisterBuiltIn(const GUID& clsid, ZVComCreateFn create, ZVComInfoFn info) override;
  IZVSocketManagerInterface* GetSocketManager() override;
  void SetSocketManager(IZVSocketManagerInterface* manager) override;

 private:
  friend class ZVComponent<CZVComManager_C, ZVComManagerInterface>;
  friend struct ComHelperTestHooks;
  // The destroy step: the cached colour space goes first, because its code
  // may live in a module library that is closed below.
  ~CZVComManager_C();

  struct Entry {
    ZVComCreateFn create;
    ZVComInfoFn info;
    GUID clsid;
    ZVComModuleRecord* module;
  };

  mutable ZVMutex lists_mutex_;
  std::vector<Entry> entries_ ZV_GUARDED_BY(lists_mutex_);  // registration order
  std::vector<std::unique_ptr<ZVComModuleRecord>> modules_ ZV_GUARDED_BY(lists_mutex_);
  // One reference; filled under the global component mutex.
  std::atomic<IZVComObject*> color_space_{nullptr};
  std::atomic<IZVAVFrameManagerInterface_C*> frame_manager_{nullptr};  // not owned
  std::atomic<IZVSocketManagerInterface*> socket_manager_{nullptr};    // not owned
};
