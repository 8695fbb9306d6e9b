/*
 * Implements the adapter's two per-direction helpers. EnsureRing makes a direction's ring once,
 * through the registry reached from the frame manager. Convert turns a frame into the target PCM
 * flag through a resample filter cached in that Direction, reusing it while the source and target
 * flags stay the same and rebuilding it otherwise. Every failed setup clears both flags, so the
 * next call starts over.
 */
#include "av_com/audcodec/CZVPCMAdapter_C.h"

#include "av_com/audcodec/CZVResampleFilter_C.h"
#include "av_com/comHelper/ZVComClsids.h"

int32_t CZVPCMAdapter_C::EnsureRing(Direction& d, int32_t capacity) {
  // An existing ring is kept whatever capacity is asked for now; only the first successful call
  // sizes it.
  if (d.ring) return 1;
  ZVComManagerInterface* registry = frames_ != nullptr ? frames_->GetComManager() : nullptr;
  if (registry == nullptr) return 0;
  ZVComPtr<IZVRingBufferInterface_C> ring;
  if (registry->CreateInstance(CLSID_ZVRingBuffer, ring.OutPtr()) != kZV_OK || !ring) return 0;
  // Create must report exactly the capacity asked for, or d.ring stays empty.
  if (ring->Create(capacity) != capacity) return 0;  // the handle releases the failed ring
  d.ring = std::move(ring);
  return 1;
}

IZVAVFrameInterface_C* CZVPCMAdapter_C::Convert(Direction& d, IZVAVFrameInterface_C* frame, uint32_t target) {
  if (frame == nullptr) return nullptr;
  const uint32_t flag = frame->GetPCMFlag();
  // Already in the target format: the extra reference lets the caller release whatever it gets
  // back.
  if (flag == target) {
    frame->AddRef();
    return frame;
  }
  ZV_WAVE_FORMAT_ in_format{};
  if (frame->GetWaveFormat(flag, &in_format) == 0) return nullptr;

  // A filter is kept while both formats stay: a codec converts to one coder
  // format, but a filter made for another target would hand out the wrong
  // format under the new flag.
  if (d.source_flag == 0 || d.source_flag != flag || d.target_flag != target || !d.filter) {
    d.source_flag = flag;
    d.target_flag = target;
    // The old filter goes first, so a failed rebuild leaves no filter for the wrong formats.
    d.filter.reset();
    ZV_WAVE_FORMAT_ out_format{};
    ZVComManagerInterface* registry = frames_ != nullptr ? frames_->GetComManager() : nullptr;
    ZVComPtr<IZVAVFilterInterface_C> filter;
    if (frame->GetWaveFormat(target, &out_format) == 0 || registry == nullptr ||
        registry->CreateInstance(CLSID_ZVAudioResample, filter.OutPtr()) != kZV_OK || !filter) {
      // Zeroed flags force a full rebuild on the next call.
      d.source_flag = 0;
      d.target_flag = 0;
      return nullptr;
    }
    ZVResampleParam param{};
    param.size = sizeof(ZVResampleParam);
    param.out_channels = out_format.nChannels;
    param.out_rate = static_cast<int32_t>(out_format.nSamplesPerSec);
    param.in_channels = in_format.nChannels;
    param.in_rate = static_cast<int32_t>(in_format.nSamplesPerSec);
    param.in_pcm_flag = flag;
    param.out_pcm_flag = target;
    if (filter->SetParam(&param, sizeof(param)) == 0 || filter->Open(0, 0) == 0) {
      d.source_flag = 0;
      d.target_flag = 0;
      return nullptr;
    }
    d.filter = std::move(filter);
  }
  return d.filter->Convert(frame);
}
