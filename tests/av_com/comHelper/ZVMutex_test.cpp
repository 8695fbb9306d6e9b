#include "av_com/comHelper/ZVMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

struct Box {
  ZVMutex lock;
  ZVCondition changed;
  int value ZV_GUARDED_BY(lock) = 0;
};

// Whether another thread could take the lock now.
bool FreeForOthers(ZVMutex& lock) {
  bool got = false;
  std::thread([&] {
    got = lock.try_lock();
    if (got) lock.unlock();
  }).join();
  return got;
}

// The wait gives the lock back while it sleeps (or the writer could never
// set the value) and holds it again when it returns.
TEST(ZVCondition, WaitGivesTheLockBackAndTakesItAgain) {
  Box box;
  std::unique_lock lock(box.lock);
  std::thread writer([&] {
    std::scoped_lock w(box.lock);
    box.value = 1;
    box.changed.notify_all();
  });
  box.changed.wait(lock, [&]() ZV_REQUIRES(box.lock) { return box.value == 1; });
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_FALSE(FreeForOthers(box.lock));
  lock.unlock();
  writer.join();
  EXPECT_TRUE(FreeForOthers(box.lock));
}

// A wait whose predicate never holds ends at its time-out, says false and
// still holds the lock; the guard gives it back once.
TEST(ZVCondition, WaitForEndsAtItsTimeOutHoldingTheLock) {
  Box box;
  {
    std::unique_lock lock(box.lock);
    EXPECT_FALSE(box.changed.wait_for(lock, std::chrono::milliseconds(1),
                                      [&]() ZV_REQUIRES(box.lock) { return box.value == 1; }));
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_FALSE(FreeForOthers(box.lock));
  }
  EXPECT_TRUE(FreeForOthers(box.lock));
}

// A guard that starts unlocked gives back nothing it did not take.
TEST(ZVMutexUniqueLock, DeferredGuardOwnsOnlyWhatItTook) {
  ZVMutex m;
  {
    std::unique_lock lock(m, std::defer_lock);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_TRUE(FreeForOthers(m));
    lock.lock();
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_FALSE(FreeForOthers(m));
  }
  EXPECT_TRUE(FreeForOthers(m));
}

}  // namespace
