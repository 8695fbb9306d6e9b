// refused: a wait's predicate reads a guarded field, but the lambda does not
// say that it runs under the lock.
#include "av_com/comHelper/ZVMutex.h"

class Gate {
 public:
  void WaitOpen() {
    std::unique_lock<ZVMutex> lock(lock_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  ZVMutex lock_;
  ZVCondition opened_;
  bool open_ ZV_GUARDED_BY(lock_) = false;
};

void WaitOnce() { Gate().WaitOpen(); }
