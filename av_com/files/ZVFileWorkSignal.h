// How a file-transfer worker that lives until Stop learns of new work: the
// owner hands work in under its queue lock and the idle worker sleeps
// until then (or until its stop).  Whether work waits or is under way is
// readable from any thread.  Every call but Notify and Busy is made with
// the owner's queue lock held, the lock that guards the queue too, so a
// hand-in and the worker's decision to go idle never cross.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "av_com/comHelper/ZVMutex.h"

class ZVFileWorkSignal {
 public:
  // Owner, lock held: work was handed in; Notify after unlocking.
  void Added() {
    added_ = true;
    busy_ = true;
  }
  // Owner, lock held: work under way on another thread than the worker's;
  // the worker is not woken.
  void Taken() { busy_ = true; }
  // Any thread, lock not held: wakes the idle worker.
  void Notify() { wake_.notify_all(); }
  // Worker, lock held through lock: sleeps until work was handed in since
  // it last looked; false when stopped.
  bool Wait(std::unique_lock<ZVMutex>& lock, std::stop_token stop) {
    wake_.wait(lock, stop, [this] { return added_; });
    if (stop.stop_requested()) return false;
    added_ = false;
    return true;
  }
  // Lock held: nothing waits any more, until the next Added.
  void Idle() {
    added_ = false;
    busy_ = false;
  }
  // Any thread.
  bool Busy() const { return busy_; }

 private:
  std::condition_variable_any wake_;
  bool added_ = false;             // guarded by the owner's queue lock
  std::atomic<bool> busy_{false};  // written under it
};
