// The audio device and audio mixer interfaces, with the callbacks they call.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVComManagerInterface.h"

class IZVAVFrameInterface_C;
class IZVAudioDevInterface_C;
class IZVAudioMixerInterface_C;

// Capture callback: (frame, user data, 0, device) per captured 480-byte
// block; play-mixed callback: (frame, user data, tick, device) per mixed
// playback block.  The frame is released by the device after the call.
using ZVAudioDevDataCB = int32_t (*)(IZVAVFrameInterface_C* frame, void* user, uint32_t tick,
                                     IZVAudioDevInterface_C* device);
// Called once per device with (0, name, name, parameter); names are UTF-8.
using ZVAudioDevEnumCB = int32_t (*)(int32_t index, const char* name, const char* description, void* param);
// Mixer output: (frame, user data, 15 for mixed input or 0 for silence, mixer).
using ZVAudioMixerOutputCB = int32_t (*)(IZVAVFrameInterface_C* frame, void* user, int32_t kind,
                                         IZVAudioMixerInterface_C* mixer);

// Open results.
inline constexpr int32_t kZVAudioOpenOK = 0;
inline constexpr int32_t kZVAudioOpenNoCapture = 1;
inline constexpr int32_t kZVAudioOpenNoPlayback = 2;
inline constexpr int32_t kZVAudioOpenFailed = 3;

// Every block the device and the mixer move.
inline constexpr int32_t kZVAudioBlockBytes = 480;

class IZVAudioDevInterface_C : public IZVComObject {
 public:
  virtual int32_t SetCallback(ZVAudioDevDataCB capture, ZVAudioDevDataCB play_mixed, void* user) = 0;
  // Only the device indexes, the PCM flag and the buffer factor are read.
  virtual int32_t Open(void* owner, int32_t record_index, int32_t play_index, uint32_t pcm_flag, int32_t echo_cancel,
                       int32_t flag1, int32_t voice_stimulated, int32_t buffer_factor, int32_t factor,
                       int32_t flag2) = 0;
  // Any thread (the receive worker); always 1.
  virtual int32_t PlayData(int32_t stream_id, IZVAVFrameInterface_C* frame) = 0;
  virtual int32_t IsPlaying() = 0;
  virtual int32_t StartPlay() = 0;
  virtual int32_t StopPlay() = 0;
  virtual int32_t IsPlaying2() = 0;
  virtual int32_t IsRecording() = 0;
  virtual int32_t StartRecord() = 0;
  virtual int32_t StopRecord() = 0;
  virtual int32_t IsRecord() = 0;
  virtual int32_t Reserved18() = 0;
  virtual int32_t Reserved19() = 0;
  virtual int32_t SetEchoCancel(int32_t flag, int32_t value) = 0;
  virtual int32_t SetNoiseSuppress(int32_t flag) = 0;
  virtual int32_t SetVoiceStimulated(int32_t flag) = 0;
  virtual int32_t Reserved23() = 0;
  virtual int32_t SetAutoGain(int32_t flag, int32_t value) = 0;
  // Slots 25, 28 and 29 hold no operation; nothing calls them.
  virtual int32_t Unused25() = 0;
  virtual int32_t EnumerateOutputDevice(ZVAudioDevEnumCB callback, void* param) = 0;
  virtual int32_t EnumerateInputDevice(ZVAudioDevEnumCB callback, void* param) = 0;
  virtual int32_t Unused28() = 0;
  virtual int32_t Unused29() = 0;

 protected:
  ~IZVAudioDevInterface_C() = default;
};

class IZVAudioMixerInterface_C : public IZVComObject {
 public:
  virtual int32_t Start(uint32_t out_pcm_flag, ZVAudioMixerOutputCB callback, void* user) = 0;
  virtual void Stop() = 0;
  // 1 when the stream's ring had room for the whole block; 0 otherwise or
  // when refused.  Any thread.
  virtual int32_t InputData(int32_t stream_id, const uint8_t* data, int32_t length, uint32_t pcm_flag) = 0;
  virtual int32_t SetBufferSize(int32_t value1, int32_t size, int32_t value2) = 0;

 protected:
  ~IZVAudioMixerInterface_C() = default;
};
