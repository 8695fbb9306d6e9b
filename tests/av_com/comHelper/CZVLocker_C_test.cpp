/*
 * Tests a recursive lock, used both through C-style functions and as a standard lockable. A thread
 * that holds it may lock again, and must unlock as many times before another thread's TryLock
 * succeeds. Used with std::scoped_lock, it serialises increments of a shared counter.
 */
#include "av_com/comHelper/CZVLocker_C.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CZVLocker, SameThreadMayLockAgain) {
  CZVLocker_C* locker = CZVLocker_C_Create();
  ASSERT_NE(locker, nullptr);
  CZVLocker_C_Lock(locker);
  CZVLocker_C_Lock(locker);
  CZVLocker_C_Unlock(locker);
  // Still held once: another thread cannot take it.
  bool other_got_it = true;
  // TryLock runs on a fresh thread because the owning thread would succeed recursively.
  std::thread([&] {
    other_got_it = locker->TryLock();
    if (other_got_it) locker->Unlock();
  }).join();
  EXPECT_FALSE(other_got_it);
  CZVLocker_C_Unlock(locker);
  std::thread([&] {
    other_got_it = locker->TryLock();
    if (other_got_it) locker->Unlock();
  }).join();
  EXPECT_TRUE(other_got_it);
  CZVLocker_C_Destroy(locker);
}

TEST(CZVLocker, GuardsASharedCounter) {
  CZVLocker_C locker;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::scoped_lock lock(locker);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads each add 20000, so any lost update would show as a total below 80000.
  EXPECT_EQ(counter, 80000);
}

}  // namespace
