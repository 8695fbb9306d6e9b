// Counting event with a bounded wait.
#pragma once

#include <atomic>
#include <cstdint>

// A timeout that never runs out: the wait ends only with a Set.
inline constexpr uint32_t kZVWaitForever = 0xFFFFFFFFu;

// Every Set adds one to the count and wakes one waiter; every successful Wait
// takes one.  A Set before the Wait is therefore never lost, several Sets let
// as many Waits return at once, and Reset drops what was counted.  Waits are
// measured on the monotonic clock, so a change of the wall clock neither
// shortens nor stretches them.
//
// The count and the number of sleeping waiters share one atomic word, and
// a waiter sleeps on the count itself (a futex): Set is one atomic step
// plus, only when someone sleeps, one wake-up, and takes no lock.  (With a
// mutex and a condition variable each Set woke a waiter that then had to
// wait for the mutex the setter held, and a setter arriving meanwhile
// waited for the waiter: two more thread switches per signal under load.)
// After its atomic step Set touches the event no more, so a waiter may
// destroy the event as soon as its Wait returns.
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
  // Low 32 bits: the count; high 32 bits: the threads asleep in Wait.
  static constexpr uint64_t kCountMask = 0xFFFFFFFFu;
  static constexpr uint64_t kOneWaiter = uint64_t{1} << 32;

  // Takes one from the count when it is above 0.
  bool TryTake();
  // The count's 32-bit half of data_, the word a waiter sleeps on.
  uint32_t* CountWord();

  std::atomic<uint64_t> data_{0};
};

// Record-and-function form; the two creation arguments are ignored.
CZVEvent_C* CZVEvent_C_Create(int manual_reset = 0, int initial_state = 0);
int CZVEvent_C_Set(CZVEvent_C* event);
int CZVEvent_C_Reset(CZVEvent_C* event);
bool CZVEvent_C_Wait(CZVEvent_C* event, uint32_t timeout_ms);
int CZVEvent_C_Destroy(CZVEvent_C* event);
