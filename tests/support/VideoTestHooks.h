// Test-only access to the video library's frame internals: a frame's
// reference count and what the manager's pools hold.  Production code never
// includes this file.  Call on the test's thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "av_com/video/CZVAVFrameManager_C.h"
#include "av_com/video/CZVAVFrame_C.h"

struct VideoTestHooks {
  static int64_t RefCount(const CZVAVFrame_C& frame) { return frame.RefCount(); }

  // Frames waiting in the video (0), buffer (1) and wrapper (2) pools.
  static int PooledCount(CZVAVFrameManager_C& manager, int pool) {
    CZVAVFrameManager_C::Pool& p = pool == 0 ? manager.video_ : (pool == 1 ? manager.buffer_ : manager.wrapper_);
    std::scoped_lock lock(p.lock);
    return p.frames.GetCount();
  }
};
