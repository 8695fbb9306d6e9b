#include "av_com/auddev/CMixWave.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

namespace {
// A stream that sent nothing for this long has left.
constexpr uint32_t kQuietMs = 200;
// Two blocks of room must stay in the play ring before a pass may mix.
constexpr int32_t kPlayRoomNeeded = 960;
// Pass period while a sound path is open.
constexpr uint32_t kPollMs = 2;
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
    // The 2 ms poll follows the play ring's drain and the capture ring's
    // fill, which the sound back end moves without telling this thread.
    // Without a stream or capture the pass has nothing to do: a new stream's
    // first block and StartRecord set the event (a counting event, so a Set
    // between this check and the wait is kept).
    (void)event_.Wait(Busy() ? kPollMs : kZVWaitForever);
    if (st.stop_requested()) break;
    RunPass();
  }
}

void CMixWave::RunPass() {
  const int32_t free = settings_.play_free ? settings_.play_free() : kPlayRoomNeeded;
  if (free < kPlayRoomNeeded) {
    event_.Reset();
    return;
  }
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
      event_.Set();
    } else {
      event_.Reset();
    }
  }
  if (output_ != nullptr) output_(mix_.data(), mixed ? kSamples * 2 : 0, settings_.user);
}

bool CMixWave::PlayData(int32_t stream_id, const uint8_t* data, int32_t length) {
  if (stream_id == 0) return false;  // 0 marks a free stream
  bool full = false;
  bool queued = false;
  bool first = false;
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
      first = active_++ == 0;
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
  // The first stream opens the sound path: the thread may be asleep.
  if (first) Wake();
  return queued;
}
