// "zVAudio Mixer": mixes any number of PCM input streams, each in its own
// ring (resampled to the output format when it differs), into one stream of
// 480-byte blocks paced at real time by its own thread.  While no stream
// exists the thread sleeps and nothing is output; the first input wakes it
// and the pacing starts from there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "av_com/auddev/ZVAudioDevInterface.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/CZVRingBuffer_C.h"
#include "av_com/comHelper/IZVAVFilterInterface_C.h"
#include "av_com/comHelper/IZVAVFrameInterface_C.h"
#include "av_com/comHelper/ZVThread.h"

ZVHRESULT CZVAudioMixer_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVAudioMixer_C_GetComObjInfo();
// The registry's built-in row (built-in 9) for ZVInitComManager_C.
ZVComBuiltInProvider CZVAudioMixer_C_BuiltIn();

class CZVAudioMixer_C final : public ZVComponent<CZVAudioMixer_C, IZVAudioMixerInterface_C> {
 public:
  explicit CZVAudioMixer_C(ZVComManagerInterface* registry);
  CZVAudioMixer_C(const CZVAudioMixer_C&) = delete;
  CZVAudioMixer_C& operator=(const CZVAudioMixer_C&) = delete;

  int32_t Start(uint32_t out_pcm_flag, ZVAudioMixerOutputCB callback, void* user) override;
  void Stop() override;
  int32_t InputData(int32_t stream_id, const uint8_t* data, int32_t length, uint32_t pcm_flag) override;
  int32_t SetBufferSize(int32_t value1, int32_t size, int32_t value2) override;

 private:
  friend class ZVComponent<CZVAudioMixer_C, IZVAudioMixerInterface_C>;
  friend struct AuddevTestHooks;
  ~CZVAudioMixer_C();

  struct Stream {
    int32_t id = 0;
    uint32_t last_tick = 0;
    bool started = false;
    ZVComPtr<IZVRingBufferInterface_C> ring;
    bool ready = false;
    uint32_t last_flag = 0;
    ZVComPtr<IZVAVFilterInterface_C> filter;
  };

  uint32_t Now() const;
  int32_t Prepare(uint32_t out_pcm_flag, ZVAudioMixerOutputCB callback, void* user);
  ZVComPtr<IZVRingBufferInterface_C> NewRing(int32_t size);
  // No stream: the mixing thread sleeps until the first input.
  bool Idle();
  void Run(std::stop_token st);
  void MixOnce();

  int32_t buffer_size_ = 14400;
  bool doubled_ = false;
  uint32_t out_flag_ = 0;
  ZV_WAVE_FORMAT_ out_format_{};
  CZVEvent_C event_;
  // Between Start and Stop: input is taken.
  std::atomic<bool> started_{false};
  std::vector<std::unique_ptr<Stream>> streams_;  // sorted by id
  CZVLocker_C lock_;
  ZVAudioMixerOutputCB callback_ = nullptr;
  void* user_ = nullptr;
  ZVComManagerInterface* registry_ = nullptr;
  ZVComPtr<IZVAVFrameManagerInterface_C> frames_;
  std::function<uint32_t()> tick_;  // the monotonic tick when empty
  std::jthread thread_;             // last: stopped and joined before the members it uses die
};
