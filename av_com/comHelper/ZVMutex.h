// The plain (non-recursive) lock of our own code, which the thread-safety
// analysis knows: a std::mutex declared as a capability
// (ZVThreadAnnotations.h), for records whose fields say ZV_GUARDED_BY.
// Meets Lockable, so std::scoped_lock, std::lock_guard and std::unique_lock
// work as with std::mutex, and are understood by the analysis as they stand
// (ZVLockGuards.h).  A wait on a condition takes ZVCondition (a
// std::condition_variable over the lock underneath); a wait that also stops
// on a std::stop_token takes std::condition_variable_any with the
// std::unique_lock.  A wait's predicate that reads guarded fields says
// ZV_REQUIRES(lock) on the lambda: the analysis sees a lambda as a function
// of its own and does not know that the wait calls it under the lock.
//
// Which lock to take (the one place this is written; the annotations
// header and docs/building.md point here):
// - CZVLocker_C (recursive, CZVLocker_C.h) for the engine's shared records
//   that carry a locker by design (the timer, dispatcher and worker lists,
//   socket groups and send queues, the session's queues and handler lists,
//   the audio rings, the frame pools), where a callback that runs under the
//   lock may call back into the same object and take it again.
// - ZVMutex for every other lock: one that guards fields of our own and is
//   never taken twice by one thread.  A second take would deadlock, and
//   the analysis reports it wherever it sees both (a function that takes
//   the lock, or says ZV_REQUIRES, taking it again), rather than letting a
//   re-entry pass unseen.
// - Never std::mutex or std::recursive_mutex: the analysis does not see them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "av_com/comHelper/ZVLockGuards.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"

class ZV_CAPABILITY("mutex") ZVMutex {
 public:
  ZVMutex() = default;
  ZVMutex(const ZVMutex&) = delete;
  ZVMutex& operator=(const ZVMutex&) = delete;

  void lock() ZV_ACQUIRE() { mutex_.lock(); }
  void unlock() ZV_RELEASE() { mutex_.unlock(); }
  bool try_lock() ZV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class ZVCondition;
  std::mutex mutex_;
};

template <>
inline constexpr bool kZVAnnotatedLock<ZVMutex> = true;

// The condition variable of ZVMutex: std::condition_variable's waits, over a
// std::unique_lock<ZVMutex> that holds the lock.  The wait gives the lock
// back and takes it again before it returns, so to the analysis the lock is
// held throughout, as it is for the caller's code.
class ZVCondition {
 public:
  ZVCondition() = default;
  ZVCondition(const ZVCondition&) = delete;
  ZVCondition& operator=(const ZVCondition&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(std::unique_lock<ZVMutex>& lock) {
    Inner inner(lock);
    cv_.wait(inner.lock);
  }
  template <class Predicate>
  void wait(std::unique_lock<ZVMutex>& lock, Predicate pred) {
    Inner inner(lock);
    cv_.wait(inner.lock, std::move(pred));
  }
  template <class Rep, class Period>
  std::cv_status wait_for(std::unique_lock<ZVMutex>& lock, const std::chrono::duration<Rep, Period>& rel) {
    Inner inner(lock);
    return cv_.wait_for(inner.lock, rel);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<ZVMutex>& lock, const std::chrono::duration<Rep, Period>& rel, Predicate pred) {
    Inner inner(lock);
    return cv_.wait_for(inner.lock, rel, std::move(pred));
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(std::unique_lock<ZVMutex>& lock, const std::chrono::time_point<Clock, Duration>& at) {
    Inner inner(lock);
    return cv_.wait_until(inner.lock, at);
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(std::unique_lock<ZVMutex>& lock, const std::chrono::time_point<Clock, Duration>& at, Predicate pred) {
    Inner inner(lock);
    return cv_.wait_until(inner.lock, at, std::move(pred));
  }

 private:
  // The std::mutex under the caller's held lock, lent to the standard wait
  // and given back still held (the wait always returns with it locked).
  struct Inner {
    explicit Inner(std::unique_lock<ZVMutex>& held) : lock(held.mutex()->mutex_, std::adopt_lock) {}
    ~Inner() { lock.release(); }
    Inner(const Inner&) = delete;
    Inner& operator=(const Inner&) = delete;
    std::unique_lock<std::mutex> lock;
  };

  std::condition_variable cv_;
};
