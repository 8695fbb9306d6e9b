#include "av_com/comHelper/CZVEvent_C.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <new>

namespace {

static_assert(std::endian::native == std::endian::little, "the count is the low half of the word");
static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free);

// Sleeps while *word holds expected, at most the relative time (none:
// without limit).  Returns on a wake, a changed word, a signal or the time.
void FutexWait(uint32_t* word, uint32_t expected, const timespec* relative) {
  (void)syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

// Only the address is used: the kernel finds sleepers by it, and a word
// freed meanwhile wakes no one (or, reused, gives a spurious wake-up, which
// every futex user allows for).
void FutexWakeOne(uint32_t* word) { (void)syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace

uint32_t* CZVEvent_C::CountWord() { return reinterpret_cast<uint32_t*>(&data_); }

int CZVEvent_C::Set() {
  uint64_t d = data_.load(std::memory_order_relaxed);
  do {
    // The count stays a signed 32-bit figure.
    if ((d & kCountMask) >= static_cast<uint64_t>(INT32_MAX)) return 1;
  } while (!data_.compare_exchange_weak(d, d + 1, std::memory_order_seq_cst, std::memory_order_relaxed));
  if ((d >> 32) != 0) FutexWakeOne(CountWord());
  return 1;
}

int CZVEvent_C::Reset() {
  uint64_t d = data_.load(std::memory_order_relaxed);
  while (!data_.compare_exchange_weak(d, d & ~kCountMask, std::memory_order_seq_cst, std::memory_order_relaxed)) {
  }
  return 1;
}

bool CZVEvent_C::TryTake() {
  uint64_t d = data_.load(std::memory_order_relaxed);
  while ((d & kCountMask) > 0) {
    if (data_.compare_exchange_weak(d, d - 1, std::memory_order_seq_cst, std::memory_order_relaxed)) return true;
  }
  return false;
}

bool CZVEvent_C::Wait(uint32_t timeout_ms) {
  if (TryTake()) return true;
  if (timeout_ms == 0) return false;
  // The deadline is taken once, so spurious wake-ups wait only for the rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  data_.fetch_add(kOneWaiter, std::memory_order_seq_cst);
  for (;;) {
    // A Set after the waiter counted itself either is seen here or changes
    // the word before the futex compares it, so none is slept through.
    uint64_t d = data_.load(std::memory_order_seq_cst);
    while ((d & kCountMask) > 0) {
      if (data_.compare_exchange_weak(d, d - 1 - kOneWaiter, std::memory_order_seq_cst, std::memory_order_relaxed)) {
        return true;
      }
    }
    if (timeout_ms == kZVWaitForever) {
      FutexWait(CountWord(), 0, nullptr);
      continue;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec relative{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    FutexWait(CountWord(), 0, &relative);
  }
  const uint64_t after = data_.fetch_sub(kOneWaiter, std::memory_order_seq_cst) - kOneWaiter;
  // A Set may have woken this waiter just as its time ran out: the count it
  // left is passed on to a waiter still asleep.
  if ((after & kCountMask) > 0 && (after >> 32) != 0) FutexWakeOne(CountWord());
  return false;
}

int32_t CZVEvent_C::Count() { return static_cast<int32_t>(data_.load(std::memory_order_seq_cst) & kCountMask); }

CZVEvent_C* CZVEvent_C_Create(int, int) { return new (std::nothrow) CZVEvent_C(); }

int CZVEvent_C_Set(CZVEvent_C* event) { return event != nullptr ? event->Set() : 0; }

int CZVEvent_C_Reset(CZVEvent_C* event) { return event != nullptr ? event->Reset() : 0; }

bool CZVEvent_C_Wait(CZVEvent_C* event, uint32_t timeout_ms) { return event != nullptr && event->Wait(timeout_ms); }

int CZVEvent_C_Destroy(CZVEvent_C* event) {
  delete event;
  return 1;
}
