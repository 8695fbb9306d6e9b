// std::scoped_lock, std::lock_guard and std::unique_lock over our own lock
// types (ZVMutex, CZVLocker_C), as the standard ones behave, but declared as
// scoped capabilities so the thread-safety analysis sees the lock held for
// the guard's lifetime (the standard library's are not annotated).  A lock
// type opts in by setting kZVAnnotatedLock for itself right after its class,
// before any guard of it is used.
#pragma once

#include <mutex>
#include <utility>

#include "av_com/comHelper/ZVThreadAnnotations.h"

template <class M>
inline constexpr bool kZVAnnotatedLock = false;

template <class M>
requires kZVAnnotatedLock<M>
class ZV_SCOPED_CAPABILITY std::scoped_lock<M> {
 public:
  using mutex_type = M;
  explicit scoped_lock(M& m) ZV_ACQUIRE(m) : m_(m) { m_.lock(); }
  scoped_lock(std::adopt_lock_t, M& m) ZV_REQUIRES(m) : m_(m) {}
  ~scoped_lock() ZV_RELEASE() { m_.unlock(); }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  M& m_;
};

template <class M>
requires kZVAnnotatedLock<M>
class ZV_SCOPED_CAPABILITY std::lock_guard<M> {
 public:
  using mutex_type = M;
  explicit lock_guard(M& m) ZV_ACQUIRE(m) : m_(m) { m_.lock(); }
  lock_guard(M& m, std::adopt_lock_t) ZV_REQUIRES(m) : m_(m) {}
  ~lock_guard() ZV_RELEASE() { m_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  M& m_;
};

// For the guards that give the lock back and take it again (around a wait,
// a call made outside the lock) or start unlocked (std::defer_lock): the
// analysis follows lock() and unlock() on it.  Not movable: a lock handed
// between scopes is one the analysis cannot follow.
template <class M>
requires kZVAnnotatedLock<M>
class ZV_SCOPED_CAPABILITY std::unique_lock<M> {
 public:
  using mutex_type = M;
  explicit unique_lock(M& m) ZV_ACQUIRE(m) : m_(&m), owns_(true) { m_->lock(); }
  unique_lock(M& m, std::defer_lock_t) noexcept ZV_EXCLUDES(m) : m_(&m) {}
  unique_lock(M& m, std::adopt_lock_t) ZV_REQUIRES(m) : m_(&m), owns_(true) {}
  // For std::lock and std::try_lock, which take several locks in an order
  // of their own with these and hand them over with release(); code of
  // ours does not use them, as the analysis sees no lock held after them.
  unique_lock(M& m, std::try_to_lock_t) : m_(&m), owns_(m.try_lock()) {}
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
  [[nodiscard]] M* mutex() const noexcept { return m_; }
  M* release() noexcept {
    owns_ = false;
    return std::exchange(m_, nullptr);
  }

 private:
  M* m_;
  bool owns_ = false;
};

// std::scoped_lock of two and of three of these locks: the standard's
// deadlock-free std::lock, declared as taking each lock for the guard's
// lifetime.
template <class A, class B>
requires(kZVAnnotatedLock<A>&& kZVAnnotatedLock<B>) class ZV_SCOPED_CAPABILITY std::scoped_lock<A, B> {
 public:
  // std::lock takes the locks in an order of its own choosing, which the
  // analysis cannot follow; the attribute says what holds afterwards.
  scoped_lock(A& a, B& b) ZV_ACQUIRE(a, b) ZV_NO_THREAD_SAFETY_ANALYSIS : a_(a), b_(b) { std::lock(a_, b_); }
  ~scoped_lock() ZV_RELEASE() {
    a_.unlock();
    b_.unlock();
  }
  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  A& a_;
  B& b_;
};

template <class A, class B, class C>
requires(kZVAnnotatedLock<A>&& kZVAnnotatedLock<B>&& kZVAnnotatedLock<C>) class ZV_SCOPED_CAPABILITY
    std::scoped_lock<A, B, C> {
 public:
  // As above: std::lock's order is its own.
  scoped_lock(A& a, B& b, C& c) ZV_ACQUIRE(a, b, c) ZV_NO_THREAD_SAFETY_ANALYSIS : a_(a), b_(b), c_(c) {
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
  A& a_;
  B& b_;
  C& c_;
};
