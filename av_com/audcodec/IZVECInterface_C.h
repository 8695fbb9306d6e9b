// The echo canceller's interface: far-end (played) frames go in with
// Playback, each near-end (captured) frame comes out cleaned by Capture.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

class IZVECInterface_C : public IZVComObject {
 public:
  // frame_bytes of 16-bit mono samples at sample_rate; the filter spans
  // tail_frames frames.  1 when the canceller exists, else 0.  May be
  // called again; earlier state is dropped.
  virtual int32_t Init(int32_t frame_bytes, int32_t sample_rate, int32_t tail_frames) = 0;
  // One far-end frame of frame_bytes / 2 samples.
  virtual void Playback(const int16_t* far_end) = 0;
  // One near-end frame in, the cleaned frame out (both frame_bytes / 2
  // samples; they may be the same buffer).
  virtual void Capture(const int16_t* near_end, int16_t* out) = 0;
  virtual void Reset() = 0;
  virtual void Reserved() = 0;

 protected:
  ~IZVECInterface_C() = default;
};
