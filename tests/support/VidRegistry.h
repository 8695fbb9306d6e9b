// A registry with the frame manager and the video codec, as the SDK core
// sets it up, for the video codec tests.
#pragma once

#include <vector>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/vidcodec/CZVVideoCodec_C.h"
#include "av_com/video/ZVAVFrameInterface.h"

class VidRegistry {
 public:
  VidRegistry() {
    const ZVComBuiltInProvider providers[] = {CZVAVFrameManager_C_BuiltIn()};
    registry_ = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(providers, 1));
    void* object = nullptr;
    ok_ = registry_->CreateInstance(CLSID_ZVAVFrameManager, &object) == kZV_OK;
    frames_ = ZVComPtr<IZVAVFrameManagerInterface_C>::Adopt(static_cast<IZVAVFrameManagerInterface_C*>(object));
    registry_->SetAVFrameManager(frames_.get());
    ok_ = ok_ && CZVVideoCodec_C_Register(registry_.get()) == 4;
  }
  ~VidRegistry() { registry_->SetAVFrameManager(nullptr); }

  // Frame manager made and the codec registered under its four identifiers.
  bool ok() const { return ok_; }
  ZVComManagerInterface* registry() const { return registry_.get(); }
  IZVAVFrameManagerInterface_C* frames() const { return frames_.get(); }

  // A new codec object by class identifier, or null.
  ZVComPtr<IZVCodecInterface_C> Create(const GUID& clsid) const {
    void* object = nullptr;
    if (registry_->CreateInstance(clsid, &object) != kZV_OK) return {};
    return ZVComPtr<IZVCodecInterface_C>::Adopt(static_cast<IZVCodecInterface_C*>(object));
  }

  // A planar 4:2:0 picture frame over the caller's bytes.
  ZVComPtr<IZVAVFrameInterface_C> Wrap(std::vector<uint8_t>& picture, int w, int h, int32_t time_stamp = 0) const {
    ZV_VIDEO_FORMAT_ format{};
    format.csp = kZVCspYV12;
    format.width = static_cast<uint16_t>(w);
    format.height = static_cast<uint16_t>(h);
    format.size = static_cast<uint32_t>(picture.size());
    format.y_stride = static_cast<uint16_t>(w);
    format.uv_stride = static_cast<uint16_t>(w / 2);
    auto frame = ZVComPtr<IZVAVFrameInterface_C>::Adopt(frames_->WrapVideoFrame(&format, picture.data()));
    if (frame) frame->SetTimeStamp(time_stamp);
    return frame;
  }

 private:
  ZVComPtr<ZVComManagerInterface> registry_;
  ZVComPtr<IZVAVFrameManagerInterface_C> frames_;
  bool ok_ = false;
};
