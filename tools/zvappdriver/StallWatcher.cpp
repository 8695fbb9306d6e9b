#include "tools/zvappdriver/StallWatcher.h"

StallWatcher::StallWatcher() {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void StallWatcher::Tick() {
  const auto now = std::chrono::steady_clock::now();
  const auto late = now - last_ - kInterval;
  if (late > longest_) longest_ = late;
  last_ = now;
}

qint64 StallWatcher::TakeLongest() {
  if (!timer_.isActive()) {
    last_ = std::chrono::steady_clock::now();
    timer_.start(kInterval);
    return 0;
  }
  // The time since the last tick counts too: a stall may still be going.
  Tick();
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count();
  longest_ = {};
  return ms;
}
