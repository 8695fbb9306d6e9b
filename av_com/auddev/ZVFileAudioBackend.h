// The file back end: capture from a WAV file or a generator and playback
// into a WAV file, both paced at real time by the monotonic clock, so the
// device behaves as with a sound card in tests, CI and headless runs.  The
// capture thread sleeps while capture is switched off and the playback
// thread while the device has nothing to play (the file still gets the
// silence of that time), so an idle client's sound costs no wake-ups.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/comHelper/ZVMutex.h"

// A 16-bit PCM WAV image split into its format and samples.
struct ZVWavInfo {
  int32_t channels = 0;
  int32_t sample_rate = 0;
  std::vector<int16_t> samples;  // interleaved
};
// False for anything but a RIFF/WAVE image with a 16-bit PCM "fmt " chunk
// and a "data" chunk; every chunk length is checked against the bytes present
// (a data chunk cut short keeps the whole frames present).
bool ZVParseWav16(const uint8_t* data, size_t size, ZVWavInfo* out);

class ZVFileAudioBackend final : public ZVAudioBackend {
 public:
  explicit ZVFileAudioBackend(ZVAudioBackendSettings settings);
  ~ZVFileAudioBackend() override;
  ZVFileAudioBackend(const ZVFileAudioBackend&) = delete;
  ZVFileAudioBackend& operator=(const ZVFileAudioBackend&) = delete;

  std::vector<std::string> InputDevices() override;
  std::vector<std::string> OutputDevices() override;
  bool OpenCapture(const ZVAudioStreamDesc& desc, ZVAudioCaptureFn fn) override;
  void SetCaptureOn(bool on) override;
  bool IsCaptureOn() override { return capture_on_; }
  bool OpenPlayback(const ZVAudioStreamDesc& desc, ZVAudioPlaybackFn fn) override;
  bool IsPlaying() override { return playing_; }
  void SetPlaybackIdle(std::function<bool()> idle) override { play_idle_ = std::move(idle); }
  void WakePlayback() override;
  void Close() override;

 private:
  void CaptureLoop(std::stop_token st);
  void PlaybackLoop(std::stop_token st);
  void FinishPlayFile();
  // Playback thread: rests while the device has nothing to play.  True when
  // it rested (the time asleep is then owed to the file as silence).
  bool RestWhileIdle(std::stop_token& st);
  void WriteSilence(uint64_t frames);

  ZVAudioBackendSettings settings_;
  ZVAudioStreamDesc capture_desc_;
  ZVAudioStreamDesc play_desc_;
  ZVAudioCaptureFn capture_fn_;
  ZVAudioPlaybackFn play_fn_;
  ZVWavInfo wav_;
  bool have_wav_ = false;
  std::atomic<bool> capture_on_{false};
  std::atomic<bool> playing_{false};
  std::function<bool()> play_idle_;
  // Wakes the resting capture and playback threads; also taken around the
  // switching of capture_on_ (an atomic, read by the capture wait).
  ZVMutex wake_mutex_;
  std::condition_variable_any wake_cv_;
  bool play_wake_ ZV_GUARDED_BY(wake_mutex_) = false;
  std::FILE* play_file_ = nullptr;  // owned by the playback thread while it runs
  uint64_t play_bytes_ = 0;
  std::jthread capture_thread_;
  std::jthread play_thread_;
};
