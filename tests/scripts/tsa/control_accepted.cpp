// accepted: the same three shapes written right, so a refused case fails for
// its fault and not for a broken set-up.
#include "av_com/comHelper/ZVMutex.h"

class Counter {
 public:
  int Peek() const {
    std::scoped_lock lock(lock_);
    return value_;
  }
  int TakeAndPeek() {
    std::unique_lock<ZVMutex> lock(lock_);
    const int taken = ++value_;
    lock.unlock();
    return taken;
  }
  void WaitPositive() {
    std::unique_lock<ZVMutex> lock(lock_);
    changed_.wait(lock, [this]() ZV_REQUIRES(lock_) { return value_ > 0; });
  }

 private:
  mutable ZVMutex lock_;
  ZVCondition changed_;
  int value_ ZV_GUARDED_BY(lock_) = 0;
};

int UseOnce() {
  Counter c;
  c.TakeAndPeek();
  c.WaitPositive();
  return c.Peek();
}
