/*
 * Implements the far-end queue and the Speex echo-cancelling component. Init checks the frame and
 * tail sizes, builds the echo state and, when possible, a preprocessor tied to it with denoising
 * on, then sizes the queue. Playback pushes far-end frames. Capture marks the queue started,
 * cancels echo against the oldest waiting frame (or copies the near end through when none waits),
 * pops, then runs the preprocessor on the result. Push drops frames until the first Capture, so
 * the queue only fills once capture is running.
 */
#include "av_com/audcodec/CZVSpeexAEC_C.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "av_com/comHelper/ZVComClsids.h"

void ZVEchoFarQueue::Reset(int32_t frame_samples) {
  // A negative size becomes 0, and every queue operation then does nothing.
  frame_samples_ = std::max(frame_samples, 0);
  position_ = 0;
  started_ = false;
  // Six frames: five may wait, and one more arrives while they do.
  samples_.assign(static_cast<size_t>(frame_samples_) * 6, 0);
}

void ZVEchoFarQueue::Push(const int16_t* frame) {
  if (!started_ || frame == nullptr || frame_samples_ == 0) return;
  // With 160-sample frames, a push at position 800 still fits, ending at 960, the buffer's end; at
  // 960 the frame is dropped.
  if (position_ > 5 * frame_samples_) return;
  const size_t n = static_cast<size_t>(frame_samples_);
  const bool was_empty = position_ == 0;
  std::memcpy(samples_.data() + position_, frame, n * 2);
  position_ += frame_samples_;
  // The first frame after the queue ran dry goes in twice, one frame of
  // slack against capture running a little ahead of playback.
  if (was_empty) {
    std::memcpy(samples_.data() + position_, frame, n * 2);
    position_ += frame_samples_;
  }
}

const int16_t* ZVEchoFarQueue::Front() const {
  if (frame_samples_ == 0 || position_ < frame_samples_) return nullptr;
  return samples_.data();
}

void ZVEchoFarQueue::Pop() {
  // A partial remainder is discarded, so the next Push counts as one after running dry and goes in
  // twice.
  if (frame_samples_ == 0 || position_ < frame_samples_) {
    position_ = 0;
    return;
  }
  position_ -= frame_samples_;
  // The source and destination overlap, hence memmove.
  std::memmove(samples_.data(), samples_.data() + frame_samples_, static_cast<size_t>(position_) * 2);
}

namespace {

const ZV_COM_OBJ_INFO_* Info() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, CLSID_ZVSpeexAEC, "zVSpeex AEC filter", kZVCatGeneral, 1);
    return i;
  }();
  return &info;
}

struct EchoStateFree {
  void operator()(SpeexEchoState* s) const { speex_echo_state_destroy(s); }
};
struct PreprocessStateFree {
  void operator()(SpeexPreprocessState* s) const { speex_preprocess_state_destroy(s); }
};

constexpr int64_t kMaxTailSamples = 96000;

class CZVSpeexAEC_C final : public ZVComponent<CZVSpeexAEC_C, IZVECInterface_C> {
 public:
  CZVSpeexAEC_C() : ZVComponent(Info(), {IID_IUnknown, CLSID_ZVSpeexAEC}) {}

  int32_t Init(int32_t frame_bytes, int32_t sample_rate, int32_t tail_frames) override {
    // The preprocessor holds a pointer to the echo state, so it is released first.
    preprocess_.reset();
    echo_.reset();
    frame_bytes_ = frame_bytes;
    sample_rate_ = sample_rate;
    tail_frames_ = tail_frames;
    // A failed Init leaves no stale far-end frames behind.
    queue_.Reset(0);
    // Whole 16-bit samples and a tail of at most two seconds at 48 kHz,
    // far beyond any room's echo; anything else leaves no canceller rather
    // than a state sized from garbage.
    if (frame_bytes < 2 || frame_bytes % 2 != 0 || frame_bytes > 65536 || sample_rate <= 0 || tail_frames <= 0 ||
        static_cast<int64_t>(frame_bytes / 2) * tail_frames > kMaxTailSamples) {
      return 0;
    }
    const int samples = frame_bytes / 2;
    // The tail is given in samples. For example, 320-byte frames with tail_frames 10 give
    // 160-sample frames and a 1600-sample tail.
    echo_.reset(speex_echo_state_init(samples, samples * tail_frames));
    if (!echo_) return 0;
    int rate = sample_rate;
    speex_echo_ctl(echo_.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    preprocess_.reset(speex_preprocess_state_init(samples, sample_rate));
    // The preprocessor is optional; without it, Capture skips that stage.
    if (preprocess_) {
      speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_ECHO_STATE, echo_.get());
      int on = 1;
      speex_preprocess_ctl(preprocess_.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
    queue_.Reset(samples);
    return 1;
  }

  void Playback(const int16_t* far_end) override {
    if (echo_) queue_.Push(far_end);
  }

  void Capture(const int16_t* near_end, int16_t* out) override {
    if (!echo_ || near_end == nullptr || out == nullptr) return;
    queue_.MarkStarted();
    const size_t n = static_cast<size_t>(frame_bytes_ / 2);
    if (const int16_t* far = queue_.Front()) {
      speex_echo_cancellation(echo_.get(), near_end, far, out);
    } else if (out != near_end) {
      std::memmove(out, near_end, n * 2);
    }
    // Pops even when no frame was waiting, which empties any partial remainder.
    queue_.Pop();
    if (preprocess_) speex_preprocess_run(preprocess_.get(), out);
  }

  void Reset() override {
    // Only the echo state is reset; the queue and the preprocessor keep their state.
    if (echo_) speex_echo_state_reset(echo_.get());
  }
  void Reserved() override {}

 private:
  friend class ZVComponent<CZVSpeexAEC_C, IZVECInterface_C>;
  ~CZVSpeexAEC_C() = default;

  int32_t frame_bytes_ = 0;
  int32_t sample_rate_ = 0;
  std::unique_ptr<SpeexEchoState, EchoStateFree> echo_;
  std::unique_ptr<SpeexPreprocessState, PreprocessStateFree> preprocess_;
  int32_t tail_frames_ = 0;
  ZVEchoFarQueue queue_;
};

}  // namespace

// The registry and clsid are not used; the object needs nothing from them.
ZVHRESULT CZVSpeexAEC_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = static_cast<IZVECInterface_C*>(new CZVSpeexAEC_C());
  return kZV_OK;
}

const ZV_COM_OBJ_INFO_* CZVSpeexAEC_C_GetComObjInfo() { return Info(); }

ZVComBuiltInProvider CZVSpeexAEC_C_BuiltIn() {
  return {CLSID_ZVSpeexAEC, CZVSpeexAEC_C_CreateInstance, CZVSpeexAEC_C_GetComObjInfo};
}
