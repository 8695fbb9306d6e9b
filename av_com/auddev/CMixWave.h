// The audio device's mixing thread: queues the 480-byte blocks of up to 16
// remote speakers and mixes them, one block per pass, for the device's play
// ring.  Each pass also gives the device the chance to hand on one captured
// block (through the output callback), so capture is delivered on this
// thread too.  A pass runs only when it may have work: a block queued
// (PlayData), the device's Wake (its play ring made room for a pass that
// waited for it, its capture ring holds a block, capture started), right
// after a pass that mixed, and when a quiet stream's time runs out;
// otherwise the thread sleeps.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVThread.h"

class CMixWave {
 public:
  static constexpr int32_t kStreams = 16;
  static constexpr int32_t kSamples = 240;
  // Two blocks of room must stay in the device's play ring before a pass
  // may mix.
  static constexpr int32_t kPlayRoomNeeded = 960;

  // Called on the mixing thread with no lock held: (mix buffer, 480 when a
  // block was mixed else 0, user data).
  using OutputFn = void (*)(const int16_t* mix, int32_t length, void* user);

  struct Settings {
    void* user = nullptr;                // the device
    int32_t max_blocks = 20;             // per stream
    std::function<int32_t()> play_free;  // free bytes of the device's play ring
    std::function<uint32_t()> tick;      // millisecond tick; the monotonic tick when empty
    // Whether the device has captured sound to hand on; with no stream
    // playing either, the thread sleeps until PlayData or Wake.
    std::function<bool()> capture_busy;
  };

  CMixWave(Settings settings, OutputFn output);
  ~CMixWave();
  CMixWave(const CMixWave&) = delete;
  CMixWave& operator=(const CMixWave&) = delete;

  void Start();
  // Stops and joins the thread.  Start and Stop: the owner's thread.
  void Stop();

  // Something a pass waits for has happened in the device (capture
  // started, a captured block is whole, the play ring made room): one
  // more pass.  Any thread, under none of the device's locks.
  void Wake();

  // Whether a pass has work: a stream is playing or capture is busy.  Any
  // thread.
  bool Busy();
  // Whether a stream is playing (queued, or within its quiet time).  Any
  // thread.
  bool Playing();
  // Whether the last pass found too little room in the play ring (or the
  // thread waits for room to free a quiet stream): only then does room
  // made in the ring need a Wake.  Any thread.
  bool WaitsForRoom() const { return waits_for_room_.load(); }

  // Queues the first 480 bytes of data (a shorter block is padded with
  // silence).  Any thread.  False when the block was not queued.
  bool PlayData(int32_t stream_id, const uint8_t* data, int32_t length);

  // One pass without the wait: what the thread does between two waits.
  // Tests call it directly on a mixer that was not started.
  void RunPass();

 private:
  friend struct AuddevTestHooks;

  struct Block {
    std::array<int16_t, kSamples> samples;
    uint32_t tick;
  };
  struct Stream {
    int32_t id = 0;  // 0 = free
    std::deque<Block> blocks;
    uint32_t last_tick = 0;
  };

  uint32_t Now() const;
  void Run(std::stop_token st);
  // Milliseconds until the first quiet stream may be freed; forever when
  // no stream is waiting out its quiet time.
  uint32_t NextQuietEndMs();
  // Whether the play ring has room for a pass; the thread waits for room
  // (WaitsForRoom) when it has not.
  bool HasRoom();

  CZVEvent_C event_;
  CZVLocker_C lock_;
  OutputFn output_;
  std::array<Stream, kStreams> streams_;
  int32_t active_ = 0;
  // Set before the ring is looked at, so a device that makes room after the
  // look sees it set and wakes the thread.
  std::atomic<bool> waits_for_room_{false};
  std::array<int16_t, kSamples> mix_{};
  Settings settings_;
  std::jthread thread_;  // last: stopped and joined before the members it uses die
};
