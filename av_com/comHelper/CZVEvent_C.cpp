#include "av_com/comHelper/CZVEvent_C.h"

#include <chrono>
#include <new>

int CZVEvent_C::Set() {
  // Notified under the lock: a waiter that returns may destroy the event at
  // once, so nothing here may touch it after the lock is released.
  std::scoped_lock lock(mutex_);
  ++count_;
  cond_.notify_one();
  return 1;
}

int CZVEvent_C::Reset() {
  std::scoped_lock lock(mutex_);
  count_ = 0;
  return 1;
}

bool CZVEvent_C::Wait(uint32_t timeout_ms) {
  if (timeout_ms == kZVWaitForever) {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [this] { return count_ > 0; });
    --count_;
    return true;
  }
  // The deadline is taken once, so spurious wake-ups wait only for the rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(mutex_);
  if (!cond_.wait_until(lock, deadline, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

int32_t CZVEvent_C::Count() {
  std::scoped_lock lock(mutex_);
  return count_;
}

CZVEvent_C* CZVEvent_C_Create(int, int) { return new (std::nothrow) CZVEvent_C(); }

int CZVEvent_C_Set(CZVEvent_C* event) { return event != nullptr ? event->Set() : 0; }

int CZVEvent_C_Reset(CZVEvent_C* event) { return event != nullptr ? event->Reset() : 0; }

bool CZVEvent_C_Wait(CZVEvent_C* event, uint32_t timeout_ms) { return event != nullptr && event->Wait(timeout_ms); }

int CZVEvent_C_Destroy(CZVEvent_C* event) {
  delete event;
  return 1;
}
