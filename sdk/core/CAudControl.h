// The audio control block of the CGlobal record: the audio device, voice
// channel and mixer of the audio path and the state of voice casting.
//
// The audio path's functions own what is in it and run on the facade's
// thread (device, casting), the device's mixing thread (capture, send), the
// receive workers (play) and the timer thread (voice activation).  The
// levels and ticks are written by one of them and read by others, so they
// are atomics.  The device and mixer pointers change only under
// device_lock (held shared around PlayData), the voice channel only under
// channel_lock (held shared by every user of the channel), so no thread
// calls into an object that is being released.  CGlobal_Create fills only the half mode (from
// aclient.dat) and the voice target group; CGlobal_Destroy releases what
// the block owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVMutex.h"
#include "sdk/core/HalfModeFloor.h"

class IZVAudioDevInterface_C;
class IZVAudioMixerInterface_C;
struct CZVAudioED_C;
struct CZVAsyncWorker_C;

// A hook of the audio path that no part of this system sets.
struct ZVAudHook {
  void (*fn)(void* user) = nullptr;
  void* user = nullptr;
};

struct CAudControl {
  IZVAudioDevInterface_C* device = nullptr;  // owned (one reference)
  CZVAudioED_C* voice_channel = nullptr;     // owned
  std::atomic<uint8_t> casting{0};
  std::atomic<int16_t> mic_level{0};
  std::atomic<int16_t> play_level{0};
  std::atomic<int32_t> target_group{-1};  // -1: a single user, target_user
  std::atomic<uint32_t> target_user{0};
  int32_t last_codec_index = 0;
  uint8_t aec_applied = 0;
  std::atomic<uint32_t> last_source{0};
  std::atomic<int16_t> last_source_level{0};
  ZVAudHook level_hook, captured_hook, mixed_hook, decoded_hook;
  std::atomic<uint32_t> last_loud_tick{0};
  std::atomic<uint8_t> half_mode{0};  // AudioHalfMode; a member's other mode 37 sets it too
  uint8_t half_duplex = 0;
  int32_t capture_mode = 0;
  IZVAudioMixerInterface_C* mixer = nullptr;  // owned (one reference)
  uint8_t play_mute = 0;
  uint8_t capture_mute = 0;
  std::atomic<uint8_t> voice_activated{0};
  std::atomic<uint32_t> last_capture_tick{0};
  void* device_owner = nullptr;  // the facade's message object
  GUID device_clsid{};
  uint8_t reserved[2] = {};
  std::atomic<uint8_t> destroying{0};
  CZVAsyncWorker_C* work_queue = nullptr;  // owned; nothing creates it

  // ---- Beyond the block's own fields ----
  std::shared_mutex device_lock;
  std::shared_mutex channel_lock;
  // The voice channel's encoder side belongs to one thread at a time: the
  // capture thread encodes while the facade's thread opens and closes.
  ZVMutex encoder_lock;
  // The clock of the stamps and checks; null: the monotonic tick.
  std::atomic<uint32_t (*)()> tick{nullptr};
  // Half mode's floor (HalfModeFloor.h), and whose was the last loud
  // block received (stored before last_loud_tick).
  HalfModeFloor floor;
  std::atomic<uint32_t> last_loud_source{0};
  // The sequence of the next voice packet sent (its low 4 bits).
  std::atomic<uint32_t> send_sequence{0};
  // The voice bit was cleared because the voice was held off.
  std::atomic<bool> held_reported{false};
};
