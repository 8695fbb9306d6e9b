// refused: a guarded field read after the unique_lock gave its lock back.
#include "av_com/comHelper/ZVMutex.h"

class Counter {
 public:
  int TakeAndPeek() {
    std::unique_lock<ZVMutex> lock(lock_);
    ++value_;
    lock.unlock();
    return value_;
  }

 private:
  ZVMutex lock_;
  int value_ ZV_GUARDED_BY(lock_) = 0;
};

int TakeOnce() { return Counter().TakeAndPeek(); }
