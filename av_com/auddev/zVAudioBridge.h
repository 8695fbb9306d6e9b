// The device's bridge to the system's sound: it opens the back end's
// default input and output, writes captured samples into the device's
// capture ring and fills the output from the device's play ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/auddev/ZVAudioDevInterface.h"
#include "av_com/comHelper/CZVRingBuffer_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVAVFrameTypes.h"

class CZVIOSSound_C;

// The device's capture-process routine (kept, not called: capture goes
// through the capture ring) and its play-data routine (fills `bytes` bytes,
// returns how many it gave).
using ZVBridgeCaptureProcFn = void (*)(const uint8_t* data, int32_t bytes, void* param);
using ZVBridgeReadPlayDataFn = int32_t (*)(uint8_t* out, int32_t bytes, void* param);

class zVAudioBridge {
 public:
  zVAudioBridge() = default;
  ~zVAudioBridge() { DestroyAudioDevice(); }
  zVAudioBridge(const zVAudioBridge&) = delete;
  zVAudioBridge& operator=(const zVAudioBridge&) = delete;

  // 0, or 1 without input, 2 without output, 3 without either.  The device
  // indexes are accepted; the default devices serve.
  int32_t CreateAudioDevice(const ZV_WAVE_FORMAT_* format, int32_t capture_index, int32_t play_index,
                            CZVIOSSound_C* device);
  // Stops both streams; no bridge callback runs after it returns.
  void DestroyAudioDevice();
  void SetCallback(ZVBridgeCaptureProcFn capture_proc, ZVBridgeReadPlayDataFn read_play, void* param);
  int32_t EnumerateOutputDevice(ZVAudioDevEnumCB callback, void* param);
  int32_t EnumerateInputDevice(ZVAudioDevEnumCB callback, void* param);
  bool IsPlaying();
  bool IsRecording();
  void StartRecord();
  void StopRecord();
  void PauseRecord(bool pause);
  // The device has mixed sound again after its playback rested.  Mixing
  // thread, no device lock held.
  void WakePlayback();

 private:
  ZVAudioBackend* Backend();
  // Back-end threads.
  void OnCapture(const int16_t* samples, int32_t frames);
  void FillOutput(int16_t* samples, int32_t frames);

  CZVIOSSound_C* m_lpIOSSndDev = nullptr;
  std::atomic<bool> m_bCapture{false};
  bool m_microphone = false;  // the back end's capture stream exists
  bool m_player = false;      // the back end's playback stream exists
  ZVAudioStreamDesc m_asbd;
  ZVComPtr<IZVRingBufferInterface_C> m_pPlayBackRingBuffer;  // made and freed, never used
  ZVBridgeCaptureProcFn m_pfnOnCaptureAudioDataCB = nullptr;
  ZVBridgeReadPlayDataFn m_pfnReadPlayDataFromRingbuffer = nullptr;
  void* m_lpParam = nullptr;
  std::unique_ptr<ZVAudioBackend> backend_;
};
