// Recursive lock guarding a shared record.
#pragma once

#include <mutex>
#include <utility>

#include "av_com/comHelper/ZVThreadAnnotations.h"

// The same thread may lock again while it holds the lock and must unlock as
// many times; callbacks that run under a lock can therefore call back into the
// object that holds it.  Meets BasicLockable, so std::scoped_lock works.
// A capability for the thread-safety analysis (ZVThreadAnnotations.h), which
// does not follow a second lock by the same thread: a function that runs
// under the lock says so with ZV_REQUIRES rather than locking again.
class ZV_CAPABILITY("mutex") CZVLocker_C {
 public:
  CZVLocker_C() = default;
  CZVLocker_C(const CZVLocker_C&) = delete;
  CZVLocker_C& operator=(const CZVLocker_C&) = delete;

  void Lock() ZV_ACQUIRE() { mutex_.lock(); }
  void Unlock() ZV_RELEASE() { mutex_.unlock(); }
  bool TryLock() ZV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  void lock() ZV_ACQUIRE() { Lock(); }
  void unlock() ZV_RELEASE() { Unlock(); }
  bool try_lock() ZV_TRY_ACQUIRE(true) { return TryLock(); }

 private:
  std::recursive_mutex mutex_;
};

// std::scoped_lock and std::lock_guard of this lock, as the standard ones
// behave, but declared as scoped capabilities so the analysis sees the lock
// held for the guard's lifetime (the standard library's are not annotated).
template <>
class ZV_SCOPED_CAPABILITY std::scoped_lock<CZVLocker_C> {
 public:
  using mutex_type = CZVLocker_C;
  explicit scoped_lock(CZVLocker_C& m) ZV_ACQUIRE(m) : m_(m) { m_.lock(); }
  scoped_lock(std::adopt_lock_t, CZVLocker_C& m) ZV_REQUIRES(m) : m_(m) {}
  ~scoped_lock() ZV_RELEASE() { m_.unlock(); }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  CZVLocker_C& m_;
};

template <>
class ZV_SCOPED_CAPABILITY std::lock_guard<CZVLocker_C> {
 public:
  using mutex_type = CZVLocker_C;
  explicit lock_guard(CZVLocker_C& m) ZV_ACQUIRE(m) : m_(m) { m_.lock(); }
  lock_guard(CZVLocker_C& m, std::adopt_lock_t) ZV_REQUIRES(m) : m_(m) {}
  ~lock_guard() ZV_RELEASE() { m_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  CZVLocker_C& m_;
};

// std::unique_lock of this lock, for the guards that give the lock back
// and take it again (around a wait, a call made outside it) or start
// unlocked: the analysis follows lock() and unlock() on it.  Not movable.
template <>
class ZV_SCOPED_CAPABILITY std::unique_lock<CZVLocker_C> {
 public:
  using mutex_type = CZVLocker_C;
  explicit unique_lock(CZVLocker_C& m) ZV_ACQUIRE(m) : m_(&m), owns_(true) { m_->lock(); }
  unique_lock(CZVLocker_C& m, std::defer_lock_t) noexcept ZV_EXCLUDES(m) : m_(&m) {}
  unique_lock(CZVLocker_C& m, std::adopt_lock_t) ZV_REQUIRES(m) : m_(&m), owns_(true) {}
  // For std::lock and std::try_lock, which take several locks in an order
  // of their own with these and hand them over with release(); code of
  // ours does not use them, as the analysis sees no lock held after them.
  unique_lock(CZVLocker_C& m, std::try_to_lock_t) : m_(&m), owns_(m.try_lock()) {}
  ~unique_lock() ZV_RELEASE() {
    if (owns_) {
      m_->unlock();
    }
  }
  unique_lock(const unique_lock&) = delete;
  unique_lock& operator=(const unique_lock&) = delete;

  void lock() ZV_ACQUIRE() {
    m_->lock();
    owns_ = true;
  }
  void unlock() ZV_RELEASE() {
    owns_ = false;
    m_->unlock();
  }
  bool try_lock() ZV_TRY_ACQUIRE(true) {
    owns_ = m_->try_lock();
    return owns_;
  }
  [[nodiscard]] bool owns_lock() const noexcept { return owns_; }
  explicit operator bool() const noexcept { return owns_; }
  [[nodiscard]] CZVLocker_C* mutex() const noexcept { return m_; }
  CZVLocker_C* release() noexcept {
    owns_ = false;
    return std::exchange(m_, nullptr);
  }

 private:
  CZVLocker_C* m_;
  bool owns_ = false;
};

// std::scoped_lock of two and of three of these locks: the standard's
// deadlock-free std::lock, declared as taking each lock for the guard's
// lifetime.
template <>
class ZV_SCOPED_CAPABILITY std::scoped_lock<CZVLocker_C, CZVLocker_C> {
 public:
  // std::lock takes the locks in an order of its own choosing, which the
  // analysis cannot follow; the attribute says what holds afterwards.
  scoped_lock(CZVLocker_C& a, CZVLocker_C& b) ZV_ACQUIRE(a, b) ZV_NO_THREAD_SAFETY_ANALYSIS : a_(a), b_(b) {
    std::lock(a_, b_);
  }
  ~scoped_lock() ZV_RELEASE() {
    a_.unlock();
    b_.unlock();
  }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  CZVLocker_C& a_;
  CZVLocker_C& b_;
};

template <>
class ZV_SCOPED_CAPABILITY std::scoped_lock<CZVLocker_C, CZVLocker_C, CZVLocker_C> {
 public:
  // As above: std::lock's order is its own.
  scoped_lock(CZVLocker_C& a, CZVLocker_C& b, CZVLocker_C& c) ZV_ACQUIRE(a, b, c) ZV_NO_THREAD_SAFETY_ANALYSIS : a_(a),
                                                                                                                 b_(b),
                                                                                                                 c_(c) {
    std::lock(a_, b_, c_);
  }
  ~scoped_lock() ZV_RELEASE() {
    a_.unlock();
    b_.unlock();
    c_.unlock();
  }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  CZVLocker_C& a_;
  CZVLocker_C& b_;
  CZVLocker_C& c_;
};

// The record-and-function form of the same lock, for callers that hold it by
// pointer.  Destroy(nullptr) is a no-op, as are Lock and Unlock of null.
CZVLocker_C* CZVLocker_C_Create();
void CZVLocker_C_Destroy(CZVLocker_C* locker);
void CZVLocker_C_Lock(CZVLocker_C* locker) ZV_ACQUIRE(locker);
void CZVLocker_C_Unlock(CZVLocker_C* locker) ZV_RELEASE(locker);
