/*
 * Runs a main-thread queue that its caller drives. Post and PostDelayed store work from any thread
 * and bump posts_ under lock_. RunPending and RunUntil, on the creating thread, take that work and
 * run it. Plain tasks wait in a deque, and delayed ones wait in delayed_, timed by the injected
 * clock. RunUntil sleeps on posted_ until a post, the next delayed due time or its deadline.
 */
#include "sdk/platform/HeadlessMainQueue.h"

#include <utility>
#include <vector>

HeadlessMainQueue::HeadlessMainQueue(ZVMainQueueClock clock)
    : clock_(std::move(clock)), main_thread_(std::this_thread::get_id()) {}

// Waiters in InvokeAndWait are failed first, since nothing will run their tasks now; the
// swapped-out closures die at the end, after lock_ is released.
HeadlessMainQueue::~HeadlessMainQueue() {
  CancelWaiters();
  std::deque<Task> dropped;
  {
    std::scoped_lock lock(lock_);
    dropped.swap(tasks_);
  }
  delayed_.Clear();
}

void HeadlessMainQueue::Post(Task task) {
  {
    std::scoped_lock lock(lock_);
    tasks_.push_back(std::move(task));
    // Counted so a RunUntil asleep in wait_until sees the change and wakes.
    ++posts_;
  }
  posted_.notify_one();
}

ZVDelayedTaskHandle HeadlessMainQueue::PostDelayed(std::chrono::milliseconds delay, Task task) {
  ZVDelayedTaskHandle handle = delayed_.Add(clock_() + delay, std::move(task));
  {
    std::scoped_lock lock(lock_);
    // Counted even though the task lives in delayed_, so a sleeping RunUntil recomputes its wake
    // time for an earlier due task.
    ++posts_;
  }
  posted_.notify_one();
  return handle;
}

bool HeadlessMainQueue::IsMainThread() const { return std::this_thread::get_id() == main_thread_; }

size_t HeadlessMainQueue::RunPending() {
  std::deque<Task> batch;
  {
    std::scoped_lock lock(lock_);
    // Swapping out lets tasks run without lock_, and tasks they post wait for the next call.
    batch.swap(tasks_);
  }
  size_t ran = 0;
  for (Task& task : batch) {
    task();
    ++ran;
  }
  std::vector<ZVDelayedTasks::Entry> due = delayed_.TakeDue(clock_());
  for (ZVDelayedTasks::Entry& entry : due) {
    if (ZVDelayedTasks::Run(entry)) ++ran;
  }
  return ran;
}

bool HeadlessMainQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint64_t seen = 0;
    {
      std::scoped_lock lock(lock_);
      // Read before the batch, so a post made during it makes the wait return at once.
      seen = posts_;
    }
    RunPending();
    if (done()) return true;
    auto wake = deadline;
    if (const auto next = delayed_.NextDue()) {
      // The gap on the queue clock becomes a real-time wait: the fake clock at 10 s with a task
      // due at 10.5 s wakes in 500 ms; a negative gap wakes at once.
      const auto left = *next - clock_();
      wake = std::min(wake, std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
    }
    std::unique_lock lock(lock_);
    posted_.wait_until(lock, wake, [&]() ZV_REQUIRES(lock_) { return posts_ != seen; });
    // Leaves only on a real timeout with nothing new posted; a wake for a delayed task goes round
    // again.
    if (posts_ == seen && std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      RunPending();
      return done();
    }
  }
}
