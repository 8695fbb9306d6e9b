// "zVSpeex AEC filter": SpeexDSP's echo canceller followed by its
// preprocessor (denoising, residual echo) behind IZVECInterface_C.
// Nothing in the system creates one yet; the audio device has the place.
// Playback and Capture must be serialised by the user.
#pragma once

#include <cstdint>
#include <vector>

#include "av_com/audcodec/IZVECInterface_C.h"
#include "av_com/comHelper/CZVComManager_C.h"

// The far-end frames waiting for the near-end frames that carry their echo.
// Playback and capture run on different clocks; the queue keeps at most six
// frames so that a stalled capture side cannot grow it, and starts one frame
// deep so that the echo path includes at least one frame of delay.
class ZVEchoFarQueue {
 public:
  void Reset(int32_t frame_samples);
  // Dropped before the first MarkStarted and while more than five frames wait.
  void Push(const int16_t* frame);
  void MarkStarted() { started_ = true; }
  // The oldest frame, or null when less than a frame waits (the queue is
  // then emptied); Pop removes it.
  const int16_t* Front() const;
  void Pop();
  bool Started() const { return started_; }
  int32_t Position() const { return position_; }

 private:
  int32_t frame_samples_ = 0;
  int32_t position_ = 0;
  bool started_ = false;
  std::vector<int16_t> samples_;
};

ZVHRESULT CZVSpeexAEC_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVSpeexAEC_C_GetComObjInfo();
// {CLSID_ZVSpeexAEC, create, info} for the SDK core's RegisterBuiltIn.
ZVComBuiltInProvider CZVSpeexAEC_C_BuiltIn();
