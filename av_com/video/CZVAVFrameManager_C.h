// The frame manager: makes, recycles and destroys AV frames.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/video/CZVAVFrame_C.h"
#include "av_com/video/ZVAVFrameInterface.h"

// Frames that reach their last release come back here.  Up to the pool
// count of pictures, and twice the pool count of buffers and of wrappers,
// wait in their pools for reuse; the rest are destroyed.  Any thread may
// call; each pool is guarded by its own lock, held for a whole walk.
class CZVAVFrameManager_C final : public ZVComponent<CZVAVFrameManager_C, IZVAVFrameManagerInterface_C> {
 public:
  explicit CZVAVFrameManager_C(ZVComManagerInterface* registry);

  void SetPoolParam(int32_t count, int32_t idle_ms) override;
  void SetComManager(ZVComManagerInterface* registry) override { registry_ = registry; }
  IZVAVFrameInterface_C* GetVideoFrame(int32_t width, int32_t height, uint32_t csp, int32_t y_stride,
                                       int32_t uv_stride) override;
  IZVAVFrameInterface_C* GetVideoFrameByFormat(const ZV_VIDEO_FORMAT_* format) override;
  IZVAVFrameInterface_C* WrapVideoFrame(const ZV_VIDEO_FORMAT_* format, uint8_t* data) override;
  IZVAVFrameInterface_C* GetBufferFrame(int32_t size, uint32_t pcm_flag) override;
  IZVAVFrameInterface_C* WrapBuffer(uint8_t* data, int32_t size, uint32_t pcm_flag) override;
  void FreeFrame(IZVAVFrameInterface_C* frame) override;
  void FreeAll() override;
  ZVComManagerInterface* GetComManager() override { return registry_; }
  int32_t GetWaveFormat(uint32_t flag, ZV_WAVE_FORMAT_* format) override;
  uint32_t FourCCToCsp(uint32_t fourcc, int32_t bit_count) override;
  IZVAVFrameInterface_C* GetVideoFrameBySize(int32_t width, int32_t height, uint32_t csp, int32_t size) override;

 private:
  friend class ZVComponent<CZVAVFrameManager_C, IZVAVFrameManagerInterface_C>;
  friend struct VideoTestHooks;
  ~CZVAVFrameManager_C();

  struct Pool {
    CZOvaPtrList_C frames;
    CZVLocker_C lock;
  };

  // Takes from the pool the first frame that fits, destroying frames of
  // other sizes that have idled too long; null when none fits.
  CZVAVFrame_C* TakeFromPool(Pool& pool, uint32_t size, bool match_data_size);
  CZVAVFrame_C* TakeWrapper();
  // Common hand-out: one reference, flag 0, stamped now, manager kept alive.
  IZVAVFrameInterface_C* HandOut(CZVAVFrame_C* frame);
  void Recycle(CZVAVFrame_C* frame);
  void DrainPool(Pool& pool);

  Pool video_;
  Pool buffer_;
  Pool wrapper_;
  int32_t pool_count_ = 5;
  int32_t idle_ms_ = 2000;
  ZVComManagerInterface* registry_;
};
