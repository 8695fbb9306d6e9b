// What the audio device needs from the system's sound: device lists, a
// capture stream that delivers 16-bit samples to a callback and a playback
// stream that asks a callback for them.  Two back ends serve it: PortAudio
// (the real devices) and a file back end (WAV file or generator in,
// file out) for tests and headless runs.  Which one runs is a process-wide
// setting read when a device opens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ZVAudioStreamDesc {
  double sample_rate = 11025;
  int32_t channels = 1;  // samples are interleaved 16-bit
};

// Called on the back end's capture thread with frames x channels samples.
using ZVAudioCaptureFn = std::function<void(const int16_t* samples, int32_t frames)>;
// Called on the back end's playback thread to fill frames x channels samples.
using ZVAudioPlaybackFn = std::function<void(int16_t* samples, int32_t frames)>;

// Every method but the two callbacks is called by the owning device on one
// thread at a time.
class ZVAudioBackend {
 public:
  virtual ~ZVAudioBackend() = default;
  virtual std::vector<std::string> InputDevices() = 0;
  virtual std::vector<std::string> OutputDevices() = 0;
  // Default input; the stream exists but delivers nothing until switched on.
  virtual bool OpenCapture(const ZVAudioStreamDesc& desc, ZVAudioCaptureFn fn) = 0;
  virtual void SetCaptureOn(bool on) = 0;
  virtual bool IsCaptureOn() = 0;
  // Default output, started at once.
  virtual bool OpenPlayback(const ZVAudioStreamDesc& desc, ZVAudioPlaybackFn fn) = 0;
  virtual bool IsPlaying() = 0;
  // While idle() holds, the device has nothing to play: a back end that can
  // rests its playback instead of pulling silence, and WakePlayback ends the
  // rest.  Set before OpenPlayback; idle() is called on the playback thread.
  virtual void SetPlaybackIdle(std::function<bool()> idle) { (void)idle; }
  // The device has sound to play again.  Any thread holding no device lock.
  virtual void WakePlayback() {}
  // Stops both streams; no callback runs after it returns.
  virtual void Close() = 0;
};

enum class ZVAudioBackendKind { kPortAudio, kFile };

// Makes the capture samples of the file back end: fills frames x channels
// samples starting at frame position `position`.
using ZVAudioGeneratorFn = std::function<void(int16_t* samples, int32_t frames, int32_t channels, uint64_t position)>;

struct ZVAudioBackendSettings {
  ZVAudioBackendKind kind = ZVAudioBackendKind::kPortAudio;
  // File back end.  Capture: the WAV file when set, else the generator,
  // else silence.  Playback: written to play_file as WAV when set, else
  // pulled and dropped.  no_input / no_output make that side absent.
  std::string capture_wav;
  ZVAudioGeneratorFn generator;
  std::string play_file;
  bool no_input = false;
  bool no_output = false;
  // Frames per callback: by default one block of the device (480 bytes of
  // 11025 Hz mono, 21.8 ms).  Its mixing thread takes whole blocks, so
  // smaller pieces would only wake this thread and that one more often.
  int32_t frames_per_buffer = 240;
};

void ZVSetAudioBackendSettings(const ZVAudioBackendSettings& settings);
ZVAudioBackendSettings ZVGetAudioBackendSettings();
// The back end the settings name.
std::unique_ptr<ZVAudioBackend> ZVCreateAudioBackend(const ZVAudioBackendSettings& settings);
