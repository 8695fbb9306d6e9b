#include "sdk/platform/ZVMainQueue.h"

#include <utility>

ZVMainQueueClock ZVSteadyMainQueueClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

namespace {

// Where one InvokeAndWait call stands; read and written under the queue's
// wait lock.
enum class CallStep { kQueued, kRunning, kDone, kAbandoned };

}  // namespace

bool ZVMainQueue::InvokeAndWait(Task task, std::chrono::milliseconds timeout) {
  if (IsMainThread()) {
    // Waiting here would wait for ourselves; the caller expects the work
    // done when we return, so it is done now.
    task();
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto step = std::make_shared<CallStep>(CallStep::kQueued);
  {
    std::scoped_lock lock(wait_lock_);
    if (waiters_cancelled_) return false;
  }
  Post([this, step, task = std::move(task)] {
    {
      std::scoped_lock lock(wait_lock_);
      if (*step == CallStep::kAbandoned) return;
      *step = CallStep::kRunning;
    }
    task();
    {
      std::scoped_lock lock(wait_lock_);
      *step = CallStep::kDone;
    }
    wait_changed_.notify_all();
  });

  std::unique_lock lock(wait_lock_);
  wait_changed_.wait_until(lock, deadline,
                           [&]() ZV_REQUIRES(wait_lock_) { return *step == CallStep::kDone || waiters_cancelled_; });
  if (*step == CallStep::kQueued) {
    // Given up before the main thread reached it: it must never run now,
    // since whatever it points at may be gone once we return.
    *step = CallStep::kAbandoned;
    return false;
  }
  // Started already: its work is under way on the main thread and may use
  // our caller's data, so we stay until it ends.
  wait_changed_.wait(lock, [&] { return *step == CallStep::kDone; });
  return true;
}

void ZVMainQueue::CancelWaiters() {
  {
    std::scoped_lock lock(wait_lock_);
    waiters_cancelled_ = true;
  }
  wait_changed_.notify_all();
}
