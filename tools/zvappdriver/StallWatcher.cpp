#include "tools/zvappdriver/StallWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

StallWatcher::StallWatcher() {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

StallWatcher::~StallWatcher() {
  if (schedstat_ >= 0) ::close(schedstat_);
}

std::chrono::nanoseconds StallWatcher::RunDelay() const {
  if (schedstat_ < 0) return {};
  // "<time on a processor> <time waiting for one> <time slices>", in ns.
  char text[96];
  const ssize_t n = ::pread(schedstat_, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  text[n] = '\0';
  char* end = nullptr;
  (void)std::strtoull(text, &end, 10);
  if (end == text) return {};
  const char* delay = end;
  const unsigned long long ns = std::strtoull(delay, &end, 10);
  if (end == delay) return {};
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

void StallWatcher::Tick() {
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds delay = RunDelay();
  const auto late = now - last_ - kInterval;
  const auto own = late - (delay - last_delay_);
  if (late > longest_wall_) longest_wall_ = late;
  if (own > longest_own_) longest_own_ = own;
  last_ = now;
  last_delay_ = delay;
}

StallWatcher::Longest StallWatcher::TakeLongest() {
  if (!timer_.isActive()) {
    // Opened here, on the GUI thread: thread-self names the opener.
    if (schedstat_ < 0) schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    last_ = std::chrono::steady_clock::now();
    last_delay_ = RunDelay();
    timer_.start(kInterval);
    return {};
  }
  // The time since the last tick counts too: a stall may still be going.
  Tick();
  const Longest out{std::chrono::duration_cast<std::chrono::milliseconds>(longest_own_).count(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(longest_wall_).count()};
  longest_own_ = {};
  longest_wall_ = {};
  return out;
}
