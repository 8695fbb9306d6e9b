// Test-only access to the audio device library's internals: the clocks a
// test sets before it starts a mixer, passes run by hand on a mixer whose
// thread never started, and what the queues and rings hold.  Production
// code never includes this file.  Call on the test's thread, with the
// object's own thread not running unless a function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "av_com/auddev/CMixWave.h"
#include "av_com/auddev/CZVAudioMixer_C.h"
#include "av_com/auddev/CZVIOSSound_C.h"

struct AuddevTestHooks {
  // CMixWave: streams that still count as speaking, and the blocks one
  // stream has queued (-1 when it has no slot).  Any thread.
  static int32_t ActiveCount(CMixWave& mix) {
    std::scoped_lock lock(mix.lock_);
    return mix.active_;
  }
  static int32_t Queued(CMixWave& mix, int32_t stream_id) {
    std::scoped_lock lock(mix.lock_);
    for (const CMixWave::Stream& s : mix.streams_) {
      if (s.id == stream_id) return static_cast<int32_t>(s.blocks.size());
    }
    return -1;
  }

  // CZVAudioMixer_C: the millisecond clock (before Start), a start that
  // leaves the thread out so MixOnce paces the test, and what it holds.
  static void SetTick(CZVAudioMixer_C& mixer, std::function<uint32_t()> tick) { mixer.tick_ = std::move(tick); }
  static int32_t StartWithoutThread(CZVAudioMixer_C& mixer, uint32_t out_pcm_flag, ZVAudioMixerOutputCB callback,
                                    void* user) {
    return mixer.Prepare(out_pcm_flag, callback, user);
  }
  static void MixOnce(CZVAudioMixer_C& mixer) { mixer.MixOnce(); }
  static int32_t StreamCount(CZVAudioMixer_C& mixer) {
    std::scoped_lock lock(mixer.lock_);
    return static_cast<int32_t>(mixer.streams_.size());
  }
  static int32_t StreamRingSize(CZVAudioMixer_C& mixer, int32_t stream_id) {
    std::scoped_lock lock(mixer.lock_);
    for (const auto& s : mixer.streams_) {
      if (s->id == stream_id) return s->ring->GetFreeSize() + s->ring->GetDataSize();
    }
    return -1;
  }
  static int32_t BufferSize(const CZVAudioMixer_C& mixer) { return mixer.buffer_size_; }

  // CZVIOSSound_C: the mixer's clock (before Open), the scale, the play
  // ring's size, the mixer, and the process-wide count of quiet blocks.
  static void SetTick(CZVIOSSound_C& device, std::function<uint32_t()> tick) { device.tick_ = std::move(tick); }
  static int32_t Scale(const CZVIOSSound_C& device) { return device.scale_; }
  static int32_t PlayRingSize(CZVIOSSound_C& device) {
    std::scoped_lock lock(device.lock_);
    return device.play_ring_ ? device.play_ring_->GetFreeSize() + device.play_ring_->GetDataSize() : 0;
  }
  static CMixWave* Mixer(CZVIOSSound_C& device) { return device.mixer_.get(); }
  static void ResetQuietCounter() { CZVIOSSound_C::quiet_blocks_ = 0; }
  static int32_t QuietCounter() { return CZVIOSSound_C::quiet_blocks_; }
};
