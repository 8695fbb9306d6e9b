// A registry with the frame manager, the resample filter, the mixer and the
// audio device, as the SDK core sets it up.
#pragma once

#include "av_com/auddev/CZVAudioMixer_C.h"
#include "av_com/auddev/CZVIOSSound_C.h"
#include "av_com/audcodec/CZVResampleFilter_C.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace zvtest {

class AudioEnv {
 public:
  AudioEnv() {
    const ZVComBuiltInProvider rows[] = {CZVAVFrameManager_C_BuiltIn(), CZVResampleFilter_C_BuiltIn(),
                                         CZVAudioMixer_C_BuiltIn()};
    registry_ = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C(rows, 3));
    const ZVComBuiltInProvider dev = CZVIOSSound_C_BuiltIn();
    (void)registry_->RegisterBuiltIn(dev.clsid, dev.create, dev.info);
    (void)registry_->CreateInstance(CLSID_ZVAVFrameManager, frames_.OutPtr());
    frames_->SetComManager(registry_.get());
    registry_->SetAVFrameManager(frames_.get());
  }
  ~AudioEnv() { registry_->SetAVFrameManager(nullptr); }

  ZVComManagerInterface* registry() const { return registry_.get(); }
  IZVAVFrameManagerInterface_C* frames() const { return frames_.get(); }

  template <class T>
  ZVComPtr<T> Create(const GUID& clsid) const {
    ZVComPtr<T> p;
    (void)registry_->CreateInstance(clsid, p.OutPtr());
    return p;
  }

 private:
  ZVComPtr<ZVComManagerInterface> registry_;
  ZVComPtr<IZVAVFrameManagerInterface_C> frames_;
};

}  // namespace zvtest
