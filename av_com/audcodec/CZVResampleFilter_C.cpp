/*
 * Implements the resample filter component. SetParam copies the 40-byte record and any extra bytes
 * into owned storage, Open builds a CZVResampler from that record, and Convert runs each frame's
 * samples through the resampler into a new buffer frame from the frame manager. SetParam must
 * therefore come before Open. A filter that is not open, or was switched off with SetEnable,
 * passes frames through with an added reference. The resampler keeps its state between Convert
 * calls, so one filter serves one continuous stream.
 */
#include "av_com/audcodec/CZVResampleFilter_C.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "av_com/audcodec/CZVResampler.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/IZVAVFrameInterface_C.h"

namespace {

const ZV_COM_OBJ_INFO_* Info() { return ZVComObjInfoOf<CLSID_ZVAudioResample>(); }

// One filter per conversion; a user thread at a time (no lock).
class CZVResampleFilter_C final : public ZVComponent<CZVResampleFilter_C, IZVAVFilterInterface_C> {
 public:
  explicit CZVResampleFilter_C(IZVAVFrameManagerInterface_C* frames)
      : ZVComponent(Info(), {IID_IUnknown, CLSID_ZVAudioResample}), frames_(frames) {
    param_.size = sizeof(ZVResampleParam);
  }

  int32_t SetParam(const void* record, int32_t size) override {
    // Handing back the pointer that GetParam returned changes nothing, and it avoids a memcpy onto
    // itself.
    if (record == &param_) return 1;
    // A shorter record would be read past its end.
    if (record == nullptr || size < static_cast<int32_t>(sizeof(ZVResampleParam))) return 0;
    // Only the known 40 bytes are taken; anything a longer record holds beyond them is ignored.
    std::memcpy(&param_, record, sizeof(param_));
    // GetParam reports 40 whatever the caller's size field said.
    param_.size = sizeof(ZVResampleParam);
    extra_.clear();
    if (param_.extra != nullptr && param_.extra_size != 0) {
      const auto* bytes = static_cast<const uint8_t*>(param_.extra);
      extra_.assign(bytes, bytes + param_.extra_size);
    }
    // After this, extra points into the filter's own copy, never into the caller's memory.
    param_.extra = extra_.empty() ? nullptr : extra_.data();
    return 1;
  }

  const void* GetParam(int32_t* size) override {
    if (size != nullptr) *size = static_cast<int32_t>(param_.size);
    return &param_;
  }

  int32_t GetFilterType() override { return kZVFilterTypeAudioResample; }

  int32_t Open(int32_t, int32_t) override {
    // Cleared first, so a failed Open leaves the filter passing frames through.
    open_ = 0;
    resampler_ = CZVResampler::Make(param_.out_channels, param_.in_channels, param_.out_rate, param_.in_rate);
    if (!resampler_) return 0;
    open_ = 1;
    return 1;
  }

  // Nothing is done in place; the caller gets the frame with a reference.
  IZVAVFrameInterface_C* Process(IZVAVFrameInterface_C* frame) override {
    if (frame != nullptr) frame->AddRef();
    return frame;
  }

  int32_t Close() override {
    open_ = 0;
    resampler_.reset();
    return 1;
  }

  IZVAVFrameInterface_C* Convert(IZVAVFrameInterface_C* frame) override {
    if (frame == nullptr) return nullptr;
    // Not open, or no resampler: the frame is returned as it is, with a reference for the caller.
    if (open_ == 0 || !resampler_) {
      frame->AddRef();
      return frame;
    }
    if (frames_ == nullptr) return nullptr;
    const int32_t length = frame->GetLength();
    const uint8_t* data = frame->GetData();
    if (length < 0 || (length > 0 && data == nullptr)) return nullptr;
    // Samples per channel. For example, 480 bytes of stereo give 480 / 2 / 2 = 120, and a trailing
    // odd byte is dropped.
    const int32_t n = length / 2 / resampler_->in_channels();
    const int32_t out_channels = resampler_->out_channels();

    // Room for the result: the customary twice-the-need estimate, but never
    // less than the most the resampler can write for this block in its
    // present state, so a short block or an odd rate pair cannot overrun it.
    const int64_t estimate =
        static_cast<int64_t>(out_channels) * (static_cast<int64_t>(n) * param_.out_rate / param_.in_rate) * 4;
    // Example: 120 stereo samples at 16000 going to mono at 8000. The estimate is 1 × (120 × 8000
    // / 16000) × 4 = 240. The resampler decimates by 2 with a unit step, so needed is (120 / 2 +
    // 1) × 1 × 2 = 122. The frame gets 240 bytes.
    const int64_t needed = resampler_->MaxOutputPerChannel(n) * out_channels * 2;
    const int64_t bytes = std::max<int64_t>({estimate, needed, 4});
    // GetBufferFrame takes an int32_t size, so a larger request gives no frame.
    if (bytes > std::numeric_limits<int32_t>::max()) return nullptr;
    IZVAVFrameInterface_C* out = frames_->GetBufferFrame(static_cast<int32_t>(bytes), param_.out_pcm_flag);
    if (out == nullptr) return nullptr;
    // Frame bytes carry no alignment promise for int16_t; go through copies.
    std::vector<int16_t> in_samples(static_cast<size_t>(n) * resampler_->in_channels());
    if (!in_samples.empty()) std::memcpy(in_samples.data(), data, in_samples.size() * 2);
    // Sized from the same byte count as the frame, so Resample's capacity limit also keeps the
    // copy below within the frame.
    std::vector<int16_t> out_samples(static_cast<size_t>(bytes / 2));
    const int32_t produced =
        resampler_->Resample(in_samples.data(), n, out_samples.data(), static_cast<int64_t>(out_samples.size()));
    // Samples per channel times channels times two bytes.
    const int32_t out_length = produced * out_channels * 2;
    if (out_length > 0) std::memcpy(out->GetData(), out_samples.data(), static_cast<size_t>(out_length));
    // The length is set even when nothing was produced, so the caller then gets an empty frame.
    out->SetLength(out_length);
    return out;
  }

  // Enabling does not make a resampler; Convert still passes frames through until Open succeeds.
  void SetEnable(int32_t enable) override { open_ = enable; }
  int32_t IsEnabled() override { return open_; }

 private:
  friend class ZVComponent<CZVResampleFilter_C, IZVAVFilterInterface_C>;
  ~CZVResampleFilter_C() = default;

  IZVAVFrameManagerInterface_C* frames_;
  int32_t open_ = 0;
  ZVResampleParam param_{};
  std::vector<uint8_t> extra_;
  std::unique_ptr<CZVResampler> resampler_;
};

}  // namespace

// The frame manager may be null here; an open filter then returns null from Convert.
ZVHRESULT CZVResampleFilter_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  IZVAVFrameManagerInterface_C* frames = registry != nullptr ? registry->GetAVFrameManager() : nullptr;
  *out = static_cast<IZVAVFilterInterface_C*>(new CZVResampleFilter_C(frames));
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVResampleFilter_C_GetComObjInfo() { return Info(); }

ZVComBuiltInProvider CZVResampleFilter_C_BuiltIn() {
  return {CLSID_ZVAudioResample, CZVResampleFilter_C_CreateInstance, CZVResampleFilter_C_GetComObjInfo};
}
