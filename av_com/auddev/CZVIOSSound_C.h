// "OSX AudioDevice": the only audio device of the system.  It captures
// microphone blocks through the bridge into its capture ring and plays the
// mix of up to 16 remote speakers from its play ring; one mixing thread
// (CMixWave) both mixes playback and hands captured 480-byte blocks on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "av_com/auddev/CMixWave.h"
#include "av_com/auddev/ZVAudioDevInterface.h"
#include "av_com/auddev/zVAudioBridge.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/CZVRingBuffer_C.h"
#include "av_com/comHelper/IZVAVFrameInterface_C.h"

ZVHRESULT CZVIOSSound_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVIOSSound_C_GetComObjInfo();
// The row the SDK core registers for the device.
ZVComBuiltInProvider CZVIOSSound_C_BuiltIn();

class CZVIOSSound_C;

// Points back at the device; made at Open.
struct NSObjSnd {
  CZVIOSSound_C* pIOSSnd_C = nullptr;
  bool playbackWasInterrupted = false;
};

class CZVIOSSound_C final : public ZVComponent<CZVIOSSound_C, IZVAudioDevInterface_C> {
 public:
  explicit CZVIOSSound_C(ZVComManagerInterface* registry);
  CZVIOSSound_C(const CZVIOSSound_C&) = delete;
  CZVIOSSound_C& operator=(const CZVIOSSound_C&) = delete;

  int32_t SetCallback(ZVAudioDevDataCB capture, ZVAudioDevDataCB play_mixed, void* user) override;
  int32_t Open(void* owner, int32_t record_index, int32_t play_index, uint32_t pcm_flag, int32_t echo_cancel,
               int32_t flag1, int32_t voice_stimulated, int32_t buffer_factor, int32_t factor, int32_t flag2) override;
  int32_t PlayData(int32_t stream_id, IZVAVFrameInterface_C* frame) override;
  int32_t IsPlaying() override { return bridge_.IsPlaying() ? 1 : 0; }
  int32_t StartPlay() override { return 1; }
  int32_t StopPlay() override { return 1; }
  int32_t IsPlaying2() override { return IsPlaying(); }
  int32_t IsRecording() override { return bridge_.IsRecording() ? 1 : 0; }
  int32_t StartRecord() override;
  int32_t StopRecord() override;
  int32_t IsRecord() override { return capturing_ ? 1 : 0; }
  int32_t Reserved18() override { return 1; }
  int32_t Reserved19() override { return 0; }
  int32_t SetEchoCancel(int32_t, int32_t) override { return 1; }
  int32_t SetNoiseSuppress(int32_t) override { return 0; }
  int32_t SetVoiceStimulated(int32_t flag) override {
    voice_stimulated_ = flag != 0;
    return 1;
  }
  int32_t Reserved23() override { return 1; }
  int32_t SetAutoGain(int32_t, int32_t) override { return 0; }
  int32_t Unused25() override { return 0; }
  int32_t EnumerateOutputDevice(ZVAudioDevEnumCB callback, void* param) override {
    return bridge_.EnumerateOutputDevice(callback, param);
  }
  int32_t EnumerateInputDevice(ZVAudioDevEnumCB callback, void* param) override {
    return bridge_.EnumerateInputDevice(callback, param);
  }
  int32_t Unused28() override { return 0; }
  int32_t Unused29() override { return 0; }

  // Bridge capture thread: writes captured bytes into the capture ring.
  void WriteCaptured(const uint8_t* data, int32_t bytes);
  // Bridge playback thread: nothing is playing and every mixed byte has
  // been played, so the back end may rest until the next mixed block.
  bool PlaybackIdle();

 private:
  friend class ZVComponent<CZVIOSSound_C, IZVAudioDevInterface_C>;
  friend struct AuddevTestHooks;
  ~CZVIOSSound_C();

  ZVComPtr<IZVRingBufferInterface_C> NewRing(int32_t size);
  void Shutdown();
  int32_t PlayRingFree();
  // Capturing, or captured blocks still waiting in the capture ring.
  bool CaptureBusy();
  void Deliver(uint8_t* data, int32_t length);
  // Mixing thread.
  static void MixOutput(const int16_t* mix, int32_t length, void* user);
  void ProcessCaptured(uint8_t* block, int32_t length);
  // Bridge playback thread.
  static int32_t ReadPlayData(uint8_t* out, int32_t bytes, void* param);
  static void CaptureProc(const uint8_t*, int32_t, void*) {}

  IZVAVFrameManagerInterface_C* frames_ = nullptr;
  ZVComManagerInterface* registry_ = nullptr;
  int32_t scale_ = 0;
  uint32_t pcm_flag_ = 0;
  ZV_WAVE_FORMAT_ wave_format_{};
  ZVComPtr<IZVRingBufferInterface_C> capture_ring_;
  zVAudioBridge bridge_;
  std::unique_ptr<NSObjSnd> nsobj_;
  std::atomic<bool> capturing_{false};
  std::atomic<bool> voice_stimulated_{false};
  bool silence_ = false;  // mixing thread only
  ZVComPtr<IZVRingBufferInterface_C> hold_ring_;
  ZVComPtr<IZVRingBufferInterface_C> play_ring_;
  CZVLocker_C lock_;  // the three rings and unplayed_
  // Mixed bytes in the play ring not yet played: they lie at its head, since
  // the silence of a dry ring is only ever written behind them.
  int32_t unplayed_ = 0;
  std::atomic<ZVAudioDevDataCB> capture_cb_{nullptr};
  std::atomic<ZVAudioDevDataCB> play_mixed_cb_{nullptr};
  std::atomic<void*> user_{nullptr};
  std::function<uint32_t()> tick_;  // the mixer's tick; the monotonic tick when empty
  std::unique_ptr<CMixWave> mixer_;
  // Quiet blocks in a row taken from the capture ring so far; one count for
  // the whole process, shared by every device.
  static std::atomic<int32_t> quiet_blocks_;
};
