// Test-only access to the call managers' internals: the call state, the
// codec chosen, whether the library is up, the H.239 rules' tick and a
// status handled on the caller's thread.  Production code (the managers
// themselves) never includes this file; the tests and the fuzz targets do.
#pragma once

#include <cstdint>
#include <mutex>

#include "av_com/endpoint/CZVH323Manager_C.h"
#include "av_com/endpoint/CZVSipManager_C.h"

struct EndpointTestHooks {
  static int32_t CallState(CZVH323Manager_C& manager) {
    std::scoped_lock lock(manager.mutex_);
    return manager.call_state_;
  }
  static int32_t CallState(CZVSipManager_C& manager) {
    std::scoped_lock lock(manager.mutex_);
    return manager.call_state_;
  }
  static int32_t CodecKind(CZVSipManager_C& manager) {
    std::scoped_lock lock(manager.mutex_);
    return manager.codec_kind_;
  }
  static bool IsLibraryUp(const CZVH323Manager_C& manager) { return manager.library_up_.load(); }
  // The millisecond tick the H.239 rules read; set before the call starts.
  static void SetTick(CZVH323Manager_C& manager, uint32_t (*tick)()) { manager.tick_.store(tick); }
  // Handles one status as the worker would, on the calling thread.
  static void HandleStatus(CZVH323Manager_C& manager, int32_t value, int32_t status, const char* text1,
                           const char* text2, const char* token) {
    manager.OnConnectionStatusCB(value, status, text1, text2, token);
  }
};
