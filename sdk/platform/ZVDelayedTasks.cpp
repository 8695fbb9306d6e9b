#include "sdk/platform/ZVDelayedTasks.h"

ZVDelayedTaskHandle ZVDelayedTasks::Add(TimePoint due, ZVMainQueue::Task task, bool* now_earliest) {
  auto state = std::make_shared<ZVDelayedTaskState>();
  std::scoped_lock lock(lock_);
  auto [it, added] = tasks_.emplace(std::pair{due, next_order_++}, Entry{state, std::move(task)});
  if (now_earliest != nullptr) *now_earliest = it == tasks_.begin();
  return ZVDelayedTaskHandle(std::move(state));
}

std::vector<ZVDelayedTasks::Entry> ZVDelayedTasks::TakeDue(TimePoint now) {
  std::vector<Entry> due;
  std::vector<Entry> cancelled;  // their closures die after the lock is released
  std::scoped_lock lock(lock_);
  auto it = tasks_.begin();
  for (; it != tasks_.end() && it->first.first <= now; ++it) {
    const bool pending = it->second.state->state.load() == ZVDelayedTaskState::kPending;
    (pending ? due : cancelled).push_back(std::move(it->second));
  }
  tasks_.erase(tasks_.begin(), it);
  return due;
}

std::optional<ZVDelayedTasks::TimePoint> ZVDelayedTasks::NextDue() {
  std::vector<Entry> cancelled;  // declared before the lock: freed after it
  std::scoped_lock lock(lock_);
  // Cancelled tasks at the front are dropped here, so a long delay that was
  // cancelled neither keeps its closure alive nor holds a timer armed.
  while (!tasks_.empty() && tasks_.begin()->second.state->state.load() != ZVDelayedTaskState::kPending) {
    cancelled.push_back(std::move(tasks_.begin()->second));
    tasks_.erase(tasks_.begin());
  }
  if (tasks_.empty()) return std::nullopt;
  return tasks_.begin()->first.first;
}

void ZVDelayedTasks::Clear() {
  std::map<std::pair<TimePoint, uint64_t>, Entry> dropped;
  {
    std::scoped_lock lock(lock_);
    dropped.swap(tasks_);
  }
  // The closures die here, outside the lock: their destructors may post.
}

bool ZVDelayedTasks::Run(Entry& entry) {
  if (!entry.state->TryStart()) return false;
  entry.task();
  entry.state->Finish();
  return true;
}
