// Counting event with a bounded wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A timeout that never runs out: the wait ends only with a Set.
inline constexpr uint32_t kZVWaitForever = 0xFFFFFFFFu;

// Every Set adds one to the count and wakes one waiter; every successful Wait
// takes one.  A Set before the Wait is therefore never lost, several Sets let
// as many Waits return at once, and Reset drops what was counted.  Waits are
// measured on the monotonic clock, so a change of the wall clock neither
// shortens nor stretches them.
class CZVEvent_C {
 public:
  CZVEvent_C() = default;
  CZVEvent_C(const CZVEvent_C&) = delete;
  CZVEvent_C& operator=(const CZVEvent_C&) = delete;

  int Set();
  int Reset();
  // True when a signal was taken within timeout_ms, false on time-out;
  // kZVWaitForever waits for the signal alone.
  bool Wait(uint32_t timeout_ms);
  int32_t Count();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int32_t count_ = 0;
};

// Record-and-function form; the two creation arguments are ignored.
CZVEvent_C* CZVEvent_C_Create(int manual_reset = 0, int initial_state = 0);
int CZVEvent_C_Set(CZVEvent_C* event);
int CZVEvent_C_Reset(CZVEvent_C* event);
bool CZVEvent_C_Wait(CZVEvent_C* event, uint32_t timeout_ms);
int CZVEvent_C_Destroy(CZVEvent_C* event);
