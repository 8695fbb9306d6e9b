// Every access holds the lock its field names: clang's analysis accepts it.
#include <mutex>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVMutex.h"

struct Record {
  CZVLocker_C* shared_lock = nullptr;  // held by pointer, as the session lock is
  int shared ZV_GUARDED_BY(shared_lock) = 0;
  ZVMutex own_lock;
  int own ZV_GUARDED_BY(own_lock) = 0;
  int* list ZV_PT_GUARDED_BY(own_lock) = nullptr;
};

inline CZVLocker_C& SharedLock(Record* r) ZV_RETURN_CAPABILITY(r->shared_lock) { return *r->shared_lock; }

void Bump(Record* r) ZV_REQUIRES(r->own_lock) { ++r->own; }

int Use(Record* r) {
  {
    std::scoped_lock lock(SharedLock(r));
    r->shared = 1;
  }
  {
    std::lock_guard<CZVLocker_C> lock(*r->shared_lock);
    r->shared = 2;
  }
  std::scoped_lock lock(r->own_lock);
  Bump(r);
  *r->list = r->own;
  return r->own;
}
