// Recursive lock guarding a shared record.
#pragma once

#include <mutex>

// The same thread may lock again while it holds the lock and must unlock as
// many times; callbacks that run under a lock can therefore call back into the
// object that holds it.  Meets BasicLockable, so std::scoped_lock works.
class CZVLocker_C {
 public:
  CZVLocker_C() = default;
  CZVLocker_C(const CZVLocker_C&) = delete;
  CZVLocker_C& operator=(const CZVLocker_C&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  bool TryLock() { return mutex_.try_lock(); }

  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  std::recursive_mutex mutex_;
};

// The record-and-function form of the same lock, for callers that hold it by
// pointer.  Destroy(nullptr) is a no-op.
CZVLocker_C* CZVLocker_C_Create();
void CZVLocker_C_Destroy(CZVLocker_C* locker);
void CZVLocker_C_Lock(CZVLocker_C* locker);
void CZVLocker_C_Unlock(CZVLocker_C* locker);
