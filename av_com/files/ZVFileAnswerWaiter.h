// The wait of a file-transfer worker for the file server's answer to its
// last request.  The worker arms it with the answer it expects before it
// sends the request and then waits; the connection's receive thread hands
// the answer in, or reports the link dropped; a stop ends every wait and
// pause at once, until the owner restarts the waiter for a new worker.
//
// The owner keeps the answer's own fields (results, handles, bytes) and
// guards them with Lock(): the fill functions run under it, and the worker
// reads the fields under it after the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "av_com/comHelper/ZVMutex.h"

// Awaited is the owner's enum class of answers; its kNone means none.
template <class Awaited>
class ZVFileAnswerWaiter {
 public:
  enum class Outcome { kAnswered, kDropped, kStopped, kTimedOut };

  ZVFileAnswerWaiter() = default;
  ZVFileAnswerWaiter(const ZVFileAnswerWaiter&) = delete;
  ZVFileAnswerWaiter& operator=(const ZVFileAnswerWaiter&) = delete;

  ZVMutex& Lock() ZV_RETURN_CAPABILITY(lock_) { return lock_; }

  // Any thread: ends every wait and pause, now and until Restart.  Set
  // under the lock so that a worker about to wait cannot miss it.
  void Stop() {
    {
      std::scoped_lock lock(lock_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

  // Before a new worker starts (none runs): waits and pauses wait again.
  void Restart() {
    std::scoped_lock lock(lock_);
    stopped_ = false;
  }

  bool Stopped() {
    std::scoped_lock lock(lock_);
    return stopped_;
  }

  // Worker: sleeps unless a stop comes first; false when stopped.
  bool Pause(uint32_t ms) {
    std::unique_lock lock(lock_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [&]() ZV_REQUIRES(lock_) { return stopped_; });
    return !stopped_;
  }

  // Worker, before sending the request: expects `what`; reset runs under
  // the lock to clear the owner's answer fields.
  template <class Reset>
  void Arm(Awaited what, Reset reset) {
    std::scoped_lock lock(lock_);
    awaited_ = what;
    answered_ = false;
    dropped_ = false;
    CallLocked(reset);
  }
  void Arm(Awaited what) {
    Arm(what, [] {});
  }

  // Worker: waits up to timeout_ms for the answer, a drop or a stop, in
  // that order of precedence; afterwards nothing is awaited.
  Outcome Wait(uint32_t timeout_ms) {
    std::unique_lock lock(lock_);
    wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                   [&]() ZV_REQUIRES(lock_) { return answered_ || dropped_ || stopped_; });
    awaited_ = Awaited::kNone;
    if (answered_) return Outcome::kAnswered;
    if (dropped_) return Outcome::kDropped;
    if (stopped_) return Outcome::kStopped;
    return Outcome::kTimedOut;
  }

  // Receive thread: an answer of kind `what`.  Unless it is awaited and not
  // yet answered it is ignored (false); else fill runs under the lock and
  // returns whether it answers the wait (false leaves the worker waiting).
  template <class Fill>
  bool Answer(Awaited what, Fill fill) {
    {
      std::scoped_lock lock(lock_);
      if (awaited_ != what || answered_) return false;
      if (!CallLocked(fill)) return false;
      answered_ = true;
    }
    wake_.notify_all();
    return true;
  }

  // Receive thread: the link dropped.  fill(awaiting) runs under the lock,
  // with whether an answer is awaited; a wait under way ends as dropped.
  template <class Fill>
  void Drop(Fill fill) {
    {
      std::scoped_lock lock(lock_);
      // A drop after the answer arrived leaves that answer to the worker.
      const bool awaiting = awaited_ != Awaited::kNone && !answered_;
      CallLocked(fill, awaiting);
      if (!awaiting) return;
      dropped_ = true;
    }
    wake_.notify_all();
  }

 private:
  // Calls the owner's function under this lock.  The owner's function says
  // so in the owner's words (ZV_REQUIRES(waiter_.Lock())), which the
  // analysis cannot tie to lock_ here: it is the same lock, and callers of
  // this must hold it.
  template <class F, class... Args>
  auto CallLocked(F& f, Args&&... args) ZV_REQUIRES(lock_) ZV_NO_THREAD_SAFETY_ANALYSIS {
    return f(std::forward<Args>(args)...);
  }

  ZVMutex lock_;
  ZVCondition wake_;
  Awaited awaited_ ZV_GUARDED_BY(lock_) = Awaited::kNone;
  bool answered_ ZV_GUARDED_BY(lock_) = false;
  bool dropped_ ZV_GUARDED_BY(lock_) = false;
  bool stopped_ ZV_GUARDED_BY(lock_) = false;
};
