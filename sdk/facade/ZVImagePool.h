// Pictures for views whose pixel buffers are used again: a view that shows
// a picture every frame (the camera preview) would otherwise allocate and
// zero a new buffer for each, megabytes a second.  A picture taken here is
// the caller's to fill until it shares it; once the last holder (the view,
// on the main thread) lets go, its buffer comes back for the next Take.
//
// Threads: Take on any one thread; the pictures may be let go on any
// thread, also after the pool itself is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/facade/IZVViewFactory.h"
#include "av_com/comHelper/ZVMutex.h"

class ZVImagePool {
 public:
  // Keeps at most `keep` buffers that came back.
  explicit ZVImagePool(size_t keep = 2);

  // A picture of width x height with room for its pixels (contents left
  // from an earlier picture); a buffer that came back is used first.
  std::shared_ptr<ZVImage> Take(int32_t width, int32_t height);

 private:
  struct Returned {
    ZVMutex lock;
    std::vector<std::unique_ptr<ZVImage>> images ZV_GUARDED_BY(lock);
    size_t keep = 0;
  };
  std::shared_ptr<Returned> returned_;
};
