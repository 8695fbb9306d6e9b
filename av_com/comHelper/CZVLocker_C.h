// Recursive lock guarding a shared record.
#pragma once

#include <mutex>
#include <utility>

#include "av_com/comHelper/ZVLockGuards.h"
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

template <>
inline constexpr bool kZVAnnotatedLock<CZVLocker_C> = true;

// The record-and-function form of the same lock, for callers that hold it by
// pointer.  Destroy(nullptr) is a no-op, as are Lock and Unlock of null.
CZVLocker_C* CZVLocker_C_Create();
void CZVLocker_C_Destroy(CZVLocker_C* locker);
void CZVLocker_C_Lock(CZVLocker_C* locker) ZV_ACQUIRE(locker);
void CZVLocker_C_Unlock(CZVLocker_C* locker) ZV_RELEASE(locker);
