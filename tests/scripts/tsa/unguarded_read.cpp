// refused: a guarded field read without its lock.
#include "av_com/comHelper/ZVMutex.h"

class Counter {
 public:
  int Peek() const { return value_; }

 private:
  mutable ZVMutex lock_;
  int value_ ZV_GUARDED_BY(lock_) = 0;
};

int PeekOnce() { return Counter().Peek(); }
