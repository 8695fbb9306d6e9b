// The delayed tasks of one main queue, ordered by when they are due.  Both
// main queues keep theirs here and run what TakeDue hands back.
//
// Add and NextDue may be called from any thread (own lock); TakeDue on the
// main thread, which then runs each task that TryStart still lets through.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sdk/platform/ZVMainQueue.h"
#include "av_com/comHelper/ZVMutex.h"

class ZVDelayedTasks {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Entry {
    std::shared_ptr<ZVDelayedTaskState> state;
    ZVMainQueue::Task task;
  };

  // Any thread.  *now_earliest is set when the new task is due before every
  // other one, so the caller re-arms its timer.
  ZVDelayedTaskHandle Add(TimePoint due, ZVMainQueue::Task task, bool* now_earliest = nullptr);

  // Main thread.  Removes every task due at `now`, earliest first (equal
  // times in the order added), cancelled ones left out.
  std::vector<Entry> TakeDue(TimePoint now);

  // Any thread.  When the earliest task that is still pending is due.
  std::optional<TimePoint> NextDue();

  // Drops every task unrun.
  void Clear();

  // Runs one taken entry unless it was cancelled meanwhile; whether it ran.
  static bool Run(Entry& entry);

 private:
  ZVMutex lock_;
  // Keyed by (due time, order added), so equal times keep their order.
  std::map<std::pair<TimePoint, uint64_t>, Entry> tasks_ ZV_GUARDED_BY(lock_);
  uint64_t next_order_ ZV_GUARDED_BY(lock_) = 0;
};
