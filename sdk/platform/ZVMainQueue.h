// The main-thread work queue: the one place where work meant for "the main
// thread" is handed over.  The application runs a Qt implementation
// (QtMainQueue); tests and programs without windows run HeadlessMainQueue,
// whose loop the caller drives.
//
// Any thread may post.  Tasks run one at a time on the main thread: posted
// tasks in the order they were posted, delayed tasks when they are due.
// InvokeAndWait is the only blocking hand-off: its wait is bounded, and
// CancelWaiters frees every waiter at shutdown, so an engine thread blocked
// on the main thread can always be joined.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "av_com/comHelper/ZVMutex.h"

// The clock that decides when a delayed task is due.  Production reads
// std::chrono::steady_clock; tests hand in a clock they move by hand.
using ZVMainQueueClock = std::function<std::chrono::steady_clock::time_point()>;
ZVMainQueueClock ZVSteadyMainQueueClock();

// Shared state of one delayed task; held by the queue and by the handles.
struct ZVDelayedTaskState {
  enum : int { kPending = 0, kRunning = 1, kDone = 2, kCancelled = 3 };
  std::atomic<int> state{kPending};

  // Main thread: claims the task for running; false once it was cancelled.
  bool TryStart() {
    int expected = kPending;
    return state.compare_exchange_strong(expected, kRunning);
  }
  void Finish() { state.store(kDone); }
  bool TryCancel() {
    int expected = kPending;
    return state.compare_exchange_strong(expected, kCancelled);
  }
};

// A handle to a task given to PostDelayed.  Copies refer to the same task;
// dropping every handle does not cancel it.
class ZVDelayedTaskHandle {
 public:
  ZVDelayedTaskHandle() = default;
  explicit ZVDelayedTaskHandle(std::shared_ptr<ZVDelayedTaskState> state) : state_(std::move(state)) {}

  // Any thread.  True when the task had not started and now never runs;
  // false when it has run, is running, was cancelled before, or the handle
  // is empty.
  bool Cancel() { return state_ != nullptr && state_->TryCancel(); }

 private:
  std::shared_ptr<ZVDelayedTaskState> state_;
};

class ZVMainQueue {
 public:
  using Task = std::function<void()>;

  ZVMainQueue() = default;
  virtual ~ZVMainQueue() = default;
  ZVMainQueue(const ZVMainQueue&) = delete;
  ZVMainQueue& operator=(const ZVMainQueue&) = delete;

  // Any thread.  Runs the task on the main thread after every task posted
  // before it.  A task posted while the queue goes away is dropped.
  virtual void Post(Task task) = 0;

  // Any thread.  Runs the task on the main thread once the queue's clock
  // has moved on by the delay; tasks due at the same moment run in the
  // order they were posted.
  virtual ZVDelayedTaskHandle PostDelayed(std::chrono::milliseconds delay, Task task) = 0;

  // Any thread.
  [[nodiscard]] virtual bool IsMainThread() const = 0;

  // Any thread.  Runs the task on the main thread and returns once it has
  // run: at once, inline, when called on the main thread; otherwise through
  // Post, behind the tasks already posted.  Returns false, without the task
  // having run, when the time-out passes first or the waiters were
  // cancelled; such a task never runs later.  A task that has already
  // started when the time-out passes is waited for, and true is returned.
  [[nodiscard]] bool InvokeAndWait(Task task, std::chrono::milliseconds timeout);

  // Any thread, at shutdown.  Fails every InvokeAndWait now waiting, and
  // every later one called off the main thread, at once.  Posted tasks are
  // not affected.
  void CancelWaiters();

 private:
  ZVMutex wait_lock_;
  ZVCondition wait_changed_;
  bool waiters_cancelled_ ZV_GUARDED_BY(wait_lock_) = false;
};
