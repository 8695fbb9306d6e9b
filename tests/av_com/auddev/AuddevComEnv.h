// A registry with the frame manager, the resample filter, the mixer and the
// audio device, as the SDK core sets it up.
#pragma once

#include "ZvFrameComEnv.h"
#include "av_com/auddev/CZVAudioMixer_C.h"
#include "av_com/auddev/CZVIOSSound_C.h"
#include "av_com/audcodec/CZVResampleFilter_C.h"

namespace zvtest {

class AudioEnv : public ZvFrameComEnv {
 public:
  AudioEnv() : ZvFrameComEnv({CZVResampleFilter_C_BuiltIn(), CZVAudioMixer_C_BuiltIn()}) {
    const ZVComBuiltInProvider dev = CZVIOSSound_C_BuiltIn();
    (void)registry()->RegisterBuiltIn(dev.clsid, dev.create, dev.info);
  }
};

}  // namespace zvtest
