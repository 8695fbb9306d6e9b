// Test-only access to the helper library's internals: reference counts,
// the registry's tables, a ring's read position and a shifted tick.
// Production code never includes this file.  Call on the test's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/CZVRingBuffer_C.h"
#include "av_com/comHelper/ZVComBase.h"

// Moves the millisecond tick by a fixed amount (0 puts it back), so a test
// can run code across the 2^32 wrap.  Defined in ZVTime.cpp.
void ZVTime_SetTickOffset(uint32_t offset);

struct ComHelperTestHooks {
  // The reference count of any component built on ZVComponent.
  template <class Derived, class Interface>
  static int64_t RefCount(const ZVComponent<Derived, Interface>& component) {
    return component.RefCount();
  }

  // The registry's component rows, in registration order, and its modules.
  static size_t EntryCount(const CZVComManager_C& registry) {
    std::scoped_lock lock(registry.lists_mutex_);
    return registry.entries_.size();
  }
  static GUID EntryClsid(const CZVComManager_C& registry, size_t index) {
    std::scoped_lock lock(registry.lists_mutex_);
    return index < registry.entries_.size() ? registry.entries_[index].clsid : GUID_NULL;
  }
  static size_t ModuleCount(const CZVComManager_C& registry) {
    std::scoped_lock lock(registry.lists_mutex_);
    return registry.modules_.size();
  }

  static int32_t ReadPosition(const CZVRingBuffer_C& ring) { return ring.read_; }
};
