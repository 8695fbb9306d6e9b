#include "av_com/auddev/CMixWave.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {
// A stream that sent nothing for this long has left.
constexpr uint32_t kQuietMs = 200;
}  // namespace

CMixWave::CMixWave(Settings settings, OutputFn output) : output_(output), settings_(std::move(settings)) {}

CMixWave::~CMixWave() { Stop(); }

uint32_t CMixWave::Now() const { return settings_.tick ? settings_.tick() : ZVGetTickCount_C(); }

void CMixWave::Start() {
  if (thread_.joinable()) return;
  if (!ZVStartThread(&thread_, [this](std::stop_token st) { Run(st); })) {
    ZVLog_Printf(0, "CMixWave: the mixing thread did not start\n");
  }
}

void CMixWave::Stop() { ZVStopThread(&thread_); }

void CMixWave::Wake() { (void)event_.Set(); }

bool CMixWave::Playing() {
  std::scoped_lock lock(lock_);
  return active_ > 0;
}

bool CMixWave::Busy() { return Playing() || (settings_.capture_busy && settings_.capture_busy()); }

void CMixWave::Run(std::stop_token st) {
  std::stop_callback wake(st, [this] { event_.Set(); });
  while (!st.stop_requested()) {
    // A pass has work only when something changed: a block was queued, the
    // device's play ring made room or its capture ring holds a block (the
    // device wakes the thread for each), or a mixed block leaves room for
    // the next.  The one deadline of its own is a quiet stream's end.  The
    // event counts, so a wake between the pass and this wait is kept.
    uint32_t wait = NextQuietEndMs();
    // Freeing a quiet stream takes a pass, and a pass needs room in the
    // play ring: without room the device's wake comes first (else the
    // thread would spin while a device that plays nothing keeps it full).
    if (wait == 0 && !HasRoom()) wait = kZVWaitForever;
    (void)event_.Wait(wait);
    if (st.stop_requested()) break;
    RunPass();
  }
}

bool CMixWave::HasRoom() {
  waits_for_room_ = true;
  const bool room = !settings_.play_free || settings_.play_free() >= kPlayRoomNeeded;
  if (room) waits_for_room_ = false;
  return room;
}

uint32_t CMixWave::NextQuietEndMs() {
  std::scoped_lock lock(lock_);
  const uint32_t now = Now();
  uint32_t wait = kZVWaitForever;
  for (const Stream& s : streams_) {
    if (s.id == 0 || !s.blocks.empty()) continue;
    const uint32_t quiet = now - s.last_tick;
    wait = std::min(wait, quiet >= kQuietMs ? 0 : kQuietMs - quiet);
  }
  return wait;
}

void CMixWave::RunPass() {
  // Without room the pass ends; the device wakes the thread once its
  // playback has taken enough from the ring.
  if (!HasRoom()) return;
  bool mixed = false;
  {
    std::scoped_lock lock(lock_);
    mix_.fill(0);
    const uint32_t now = Now();
    int32_t active = 0;
    size_t longest = 0;
    std::array<bool, kStreams> ready{};
    int32_t ready_count = 0;
    for (int32_t i = 0; i < kStreams; ++i) {
      Stream& s = streams_[i];
      if (s.id == 0) continue;
      if (!s.blocks.empty()) {
        ready[i] = true;
        ++ready_count;
        ++active;
        longest = std::max(longest, s.blocks.size());
      } else if (now - s.last_tick >= kQuietMs) {
        s.id = 0;
        s.blocks.clear();
      } else {
        ++active;
      }
    }
    active_ = active;
    const size_t enough = static_cast<size_t>(settings_.max_blocks) * 3 / 5;
    if (active > 0 && (ready_count == active || longest >= enough)) {
      for (int32_t n = 0; n < kSamples; ++n) {
        int32_t sum = 0;
        for (int32_t i = 0; i < kStreams; ++i) {
          if (ready[i]) sum += streams_[i].blocks.front().samples[n];
        }
        mix_[n] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
      }
      for (int32_t i = 0; i < kStreams; ++i) {
        if (ready[i]) streams_[i].blocks.pop_front();
      }
      mixed = true;
      // The next pass starts at once: another block may be ready.
      event_.Set();
    }
  }
  if (output_ != nullptr) output_(mix_.data(), mixed ? kSamples * 2 : 0, settings_.user);
}

bool CMixWave::PlayData(int32_t stream_id, const uint8_t* data, int32_t length) {
  if (stream_id == 0) return false;  // 0 marks a free stream
  bool full = false;
  bool queued = false;
  {
    std::scoped_lock lock(lock_);
    Stream* stream = nullptr;
    Stream* free_stream = nullptr;
    for (Stream& s : streams_) {
      if (s.id == stream_id) stream = &s;
      if (s.id == 0) free_stream = &s;
    }
    if (stream == nullptr && free_stream != nullptr) {
      stream = free_stream;
      stream->id = stream_id;
      stream->blocks.clear();
      ++active_;
    }
    if (stream == nullptr) return false;
    const uint32_t now = Now();
    stream->last_tick = now;
    if (stream->blocks.size() >= static_cast<size_t>(settings_.max_blocks)) {
      full = true;
      // Dropped here, under the lock, so the mixing pass never sees a
      // queue being emptied under it.
      const int32_t play_free = settings_.play_free ? settings_.play_free() : kPlayRoomNeeded;
      if (play_free < kPlayRoomNeeded) {
        for (int32_t k = 0; k < 10 && !stream->blocks.empty(); ++k) stream->blocks.pop_front();
      }
    } else {
      Block block{};
      const int32_t bytes = std::clamp(length, 0, kSamples * 2);
      if (data != nullptr && bytes > 0) std::memcpy(block.samples.data(), data, static_cast<size_t>(bytes));
      block.tick = now;
      stream->blocks.push_back(block);
      queued = true;
    }
  }
  if (full) ZVLog_Printf(0, "Buffer full for mix!\n");
  // A new block may complete a mix: the thread waits for it.
  if (queued) Wake();
  return queued;
}
