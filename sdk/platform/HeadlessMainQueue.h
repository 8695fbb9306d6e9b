// The main queue of tests and programs without windows: the thread that
// creates it is its main thread, and that thread runs the queue by calling
// RunPending or RunUntil.  Nothing runs between those calls.
//
// Post, PostDelayed, InvokeAndWait and CancelWaiters: any thread.
// RunPending, RunUntil and the destructor: the main thread only.  Threads
// that may still post must be stopped first (CancelWaiters frees those
// blocked in InvokeAndWait).
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "sdk/platform/ZVDelayedTasks.h"
#include "sdk/platform/ZVMainQueue.h"
#include "av_com/comHelper/ZVMutex.h"

class HeadlessMainQueue final : public ZVMainQueue {
 public:
  // The clock decides when delayed tasks are due.
  explicit HeadlessMainQueue(ZVMainQueueClock clock = ZVSteadyMainQueueClock());
  ~HeadlessMainQueue() override;

  void Post(Task task) override;
  ZVDelayedTaskHandle PostDelayed(std::chrono::milliseconds delay, Task task) override;
  [[nodiscard]] bool IsMainThread() const override;

  // Main thread.  Runs every task posted before the call and every delayed
  // task due by the clock now, not those they post in turn.  Returns how
  // many ran.
  size_t RunPending();

  // Main thread.  Runs tasks as they come until `done` holds (checked before
  // the first wait and after each batch) or `timeout` has passed on the
  // steady clock.  Returns whether `done` holds.  Delayed tasks are waited
  // for by the queue's clock; a fake clock moved by another thread is seen
  // at the next post.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  const ZVMainQueueClock clock_;
  const std::thread::id main_thread_;
  ZVDelayedTasks delayed_;
  ZVMutex lock_;
  ZVCondition posted_;
  std::deque<Task> tasks_ ZV_GUARDED_BY(lock_);
  // Counts posts of either kind, so a sleeping RunUntil sees a new delayed
  // task that is due before the one it sleeps towards.
  uint64_t posts_ ZV_GUARDED_BY(lock_) = 0;
};
