// The PortAudio back end: the system's default input and output (on a
// desktop through the PulseAudio or PipeWire ALSA plugin).
#pragma once

#include <atomic>

#include "av_com/auddev/ZVAudioBackend.h"

// Declared here so this header needs no portaudio.h; the callbacks take it only by pointer.
struct PaStreamCallbackTimeInfo;

class ZVPortAudioBackend final : public ZVAudioBackend {
 public:
  ZVPortAudioBackend();
  ~ZVPortAudioBackend() override;
  ZVPortAudioBackend(const ZVPortAudioBackend&) = delete;
  ZVPortAudioBackend& operator=(const ZVPortAudioBackend&) = delete;

  std::vector<std::string> InputDevices() override;
  std::vector<std::string> OutputDevices() override;
  bool OpenCapture(const ZVAudioStreamDesc& desc, ZVAudioCaptureFn fn) override;
  void SetCaptureOn(bool on) override { capture_on_ = on; }
  bool IsCaptureOn() override { return capture_on_; }
  bool OpenPlayback(const ZVAudioStreamDesc& desc, ZVAudioPlaybackFn fn) override;
  bool IsPlaying() override;
  void Close() override;

 private:
  // Static, with PortAudio's callback signature; self is the back end, passed as user data when
  // the stream opens.
  static int CaptureCallback(const void* input, void* output, unsigned long frames,
                             const PaStreamCallbackTimeInfo* time, unsigned long flags, void* self);
  static int PlaybackCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, unsigned long flags, void* self);
  std::vector<std::string> Devices(bool input);

  // False when Pa_Initialize failed: device lists are then empty, every open fails and the
  // destructor skips Pa_Terminate.
  bool initialised_ = false;
  // Null while no stream is open; held as void* to keep PortAudio types out of this header.
  void* capture_stream_ = nullptr;  // PaStream
  void* play_stream_ = nullptr;
  ZVAudioStreamDesc play_desc_;
  ZVAudioCaptureFn capture_fn_;
  ZVAudioPlaybackFn play_fn_;
  // Atomic because PortAudio's thread reads it in the capture callback.
  std::atomic<bool> capture_on_{false};
};
