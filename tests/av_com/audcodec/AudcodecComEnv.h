// A registry with the shared frame manager and the resample filter, as the
// SDK core sets it up, for tests of the components that need them.
#pragma once

#include <cstring>
#include <vector>

#include "ZvFrameComEnv.h"
#include "av_com/audcodec/CZVResampleFilter_C.h"
#include "av_com/audcodec/ZVAudCodecComponents.h"

namespace zvtest {

class ComEnv : public ZvFrameComEnv {
 public:
  ComEnv() : ZvFrameComEnv({CZVResampleFilter_C_BuiltIn()}) {
    for (size_t i = 0; i < kZVAudCodecComponentCount; ++i) {
      const ZVComBuiltInProvider& row = ZVAudCodecComponents()[i];
      (void)registry()->RegisterBuiltIn(row.clsid, row.create, row.info);
    }
  }

  // A buffer frame holding a copy of the samples.
  ZVComPtr<IZVAVFrameInterface_C> Frame(const int16_t* samples, size_t count, uint32_t flag) const {
    auto f = ZVComPtr<IZVAVFrameInterface_C>::Adopt(frames()->GetBufferFrame(static_cast<int32_t>(count * 2), flag));
    if (f && count > 0) std::memcpy(f->GetData(), samples, count * 2);
    return f;
  }
  ZVComPtr<IZVAVFrameInterface_C> Frame(const std::vector<int16_t>& samples, uint32_t flag) const {
    return Frame(samples.data(), samples.size(), flag);
  }
};

inline std::vector<int16_t> Samples(IZVAVFrameInterface_C* frame) {
  std::vector<int16_t> s(static_cast<size_t>(frame->GetLength()) / 2);
  if (!s.empty()) std::memcpy(s.data(), frame->GetData(), s.size() * 2);
  return s;
}

}  // namespace zvtest
