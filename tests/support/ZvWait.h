// Bounded waits on a condition for tests of threaded code: the condition is
// polled every 2 ms up to a generous deadline, never a fixed sleep standing
// in for it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Whether pred became true within timeout_ms.
inline bool ZvWaitUntil(const std::function<bool()>& pred, int timeout_ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
