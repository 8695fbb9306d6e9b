// A plain (non-recursive) lock that the thread-safety analysis knows: a
// std::mutex declared as a capability (ZVThreadAnnotations.h), for records
// whose fields say ZV_GUARDED_BY.  Meets Lockable, so std::scoped_lock and
// std::lock_guard work as with std::mutex; a condition variable needs
// std::condition_variable_any.
#pragma once

#include <mutex>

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
  std::mutex mutex_;
};

// The standard guards of this lock, declared as scoped capabilities so the
// analysis sees the lock held for the guard's lifetime.
template <>
class ZV_SCOPED_CAPABILITY std::scoped_lock<ZVMutex> {
 public:
  using mutex_type = ZVMutex;
  explicit scoped_lock(ZVMutex& m) ZV_ACQUIRE(m) : m_(m) { m_.lock(); }
  scoped_lock(std::adopt_lock_t, ZVMutex& m) ZV_REQUIRES(m) : m_(m) {}
  ~scoped_lock() ZV_RELEASE() { m_.unlock(); }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  ZVMutex& m_;
};

template <>
class ZV_SCOPED_CAPABILITY std::lock_guard<ZVMutex> {
 public:
  using mutex_type = ZVMutex;
  explicit lock_guard(ZVMutex& m) ZV_ACQUIRE(m) : m_(m) { m_.lock(); }
  lock_guard(ZVMutex& m, std::adopt_lock_t) ZV_REQUIRES(m) : m_(m) {}
  ~lock_guard() ZV_RELEASE() { m_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  ZVMutex& m_;
};
