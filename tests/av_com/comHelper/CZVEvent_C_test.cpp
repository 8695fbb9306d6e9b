/*
 * Tests a counting event, where each Set adds one signal and each successful Wait takes one, so
 * signals are counted and never merged. The cases cover a zero timeout that polls without
 * blocking, Reset dropping the stored count, a timed wait that blocks for its full timeout, and a
 * Set from another thread waking a blocked waiter. They also cover a stress run of concurrent
 * setters and waiters, a waiter freeing the event once its Wait returns, and the pointer-taking C
 * functions answering 0 or false for null.
 */
#include "av_com/comHelper/CZVEvent_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(CZVEvent, TwoSetsLetTwoWaitsReturnAtOnce) {
  CZVEvent_C event;
  event.Set();
  event.Set();
  // Two Sets leave a count of two, so two zero-timeout Waits succeed and the third finds the count
  // at zero.
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST(CZVEvent, ResetDiscardsCountedSignals) {
  CZVEvent_C event;
  event.Set();
  event.Set();
  event.Reset();
  EXPECT_EQ(event.Count(), 0);
  EXPECT_FALSE(event.Wait(20));
}

TEST(CZVEvent, WaitWithZeroTimeoutAndNoSignalReturnsFalse) {
  CZVEvent_C event;
  EXPECT_FALSE(event.Wait(0));
}

TEST(CZVEvent, TimedWaitLastsAtLeastItsTimeout) {
  CZVEvent_C event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(60));
  // The steady clock is used so that a wall-clock change cannot shorten the measured interval.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST(CZVEvent, SetFromAnotherThreadWakesTheWaiter) {
  CZVEvent_C event;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  // The long timeout only bounds a hung test, since the Set arrives after about 20 ms.
  EXPECT_TRUE(event.Wait(10000));
  setter.join();
  // The Wait consumed the only signal, so nothing is left counted.
  EXPECT_EQ(event.Count(), 0);
}

TEST(CZVEvent, EverySetIsTakenOnceAmongManySettersAndWaiters) {
  // Four setters and four waiters at once: every Set wakes or is counted
  // (a lost wake-up would leave the waiters short until the bound).
  constexpr int kThreads = 4;
  constexpr int kSetsEach = 20000;
  CZVEvent_C event;
  std::atomic<int> taken{0};
  std::atomic<bool> give_up{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each waiter stops once all 4 × 20000 = 80000 Sets are taken, or when the main thread gives
      // up; the 100 ms timeout lets it recheck both conditions.
      while (taken.load() < kThreads * kSetsEach && !give_up.load()) {
        if (event.Wait(100)) ++taken;
      }
    });
  }
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kSetsEach; ++n) event.Set();
    });
  }
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (taken.load() < kThreads * kSetsEach && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This releases waiters that would otherwise loop if signals had been lost.
  give_up = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(taken.load(), kThreads * kSetsEach);
  // Taking exactly as many signals as Sets, with a zero count left over, shows that no signal was
  // dropped or taken twice.
  EXPECT_EQ(event.Count(), 0);
}

TEST(CZVEvent, AWaiterMayDestroyTheEventOnceItsWaitReturns) {
  // The setter's Set may still be running when the waiter frees the event:
  // under AddressSanitizer a Set that touched the event afterwards fails.
  for (int round = 0; round < 2000; ++round) {
    auto* event = new CZVEvent_C;
    std::thread waiter([event] {
      EXPECT_TRUE(event->Wait(60000));
      delete event;
    });
    event->Set();
    waiter.join();
  }
}

TEST(CZVEvent, RecordFormHandlesNullAndCounts) {
  CZVEvent_C* event = CZVEvent_C_Create(0, 0);
  ASSERT_NE(event, nullptr);
  // The C form answers 1 on success and 0 for a null event, and Wait on null answers false.
  EXPECT_EQ(CZVEvent_C_Set(event), 1);
  EXPECT_TRUE(CZVEvent_C_Wait(event, 0));
  EXPECT_FALSE(CZVEvent_C_Wait(nullptr, 0));
  EXPECT_EQ(CZVEvent_C_Set(nullptr), 0);
  EXPECT_EQ(CZVEvent_C_Destroy(event), 1);
}

}  // namespace
