#include "av_com/comHelper/ZVThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"

namespace {

struct Gate {
  CZVEvent_C release;
  std::atomic<bool> finished{false};
};

void* WaitForGate(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  gate->release.Wait(10000);
  gate->finished = true;
  return nullptr;
}

TEST(ZVThread, WaitForExitOnZeroHandleDoesNothing) {
  ZVThreadHandle handle = 0;
  ZVWaitForThreadExit_C(&handle);
  EXPECT_EQ(handle, 0u);
  ZVWaitForThreadExit_C(nullptr);
}

TEST(ZVThread, WaitReturnsOnlyAfterTheThreadEnded) {
  Gate gate;
  ZVThreadHandle handle = 0;
  ASSERT_EQ(ZVCreateThread_C(&WaitForGate, &gate, &handle), 1);
  ASSERT_NE(handle, 0u);
  std::thread releaser([&] {
    ZVSleep_C(50);
    gate.release.Set();
  });
  ZVWaitForThreadExit_C(&handle);
  EXPECT_TRUE(gate.finished);
  EXPECT_EQ(handle, 0u);
  releaser.join();
}

TEST(ZVThread, CreateWithoutProcedureFailsWithZeroHandle) {
  ZVThreadHandle handle = 123;
  EXPECT_EQ(ZVCreateThread_C(nullptr, nullptr, &handle), 0);
  EXPECT_EQ(handle, 0u);
}

void* JoinSelf(void* arg) {
  auto* handle = static_cast<ZVThreadHandle*>(arg);
  ZVWaitForThreadExit_C(handle);  // must not deadlock
  return nullptr;
}

TEST(ZVThread, AThreadJoiningItselfDoesNotHang) {
  static ZVThreadHandle handle = 0;
  static CZVEvent_C started;
  // Atomics, not an event: the thread is detached, and a static event
  // could be destroyed at exit while the thread still signals it.
  static std::atomic<bool> done{false};
  static std::atomic<bool> cleared{false};
  auto proc = [](void*) -> void* {
    started.Wait(10000);
    JoinSelf(&handle);
    // Only this thread touches the handle once it runs; the test learns
    // the outcome through the atomics.
    cleared = handle == 0;
    done = true;
    return nullptr;
  };
  ASSERT_EQ(ZVCreateThread_C(proc, nullptr, &handle), 1);
  started.Set();
  for (int i = 0; i < 2000 && !done.load(); ++i) ZVSleep_C(5);
  ASSERT_TRUE(done.load());
  EXPECT_TRUE(cleared);
}

TEST(ZVThread, InterlockedStepsReturnNewAndExchangeReturnsOldValue) {
  volatile int64_t value = 5;
  EXPECT_EQ(ZVInterlockedIncrement_C(&value), 6);
  EXPECT_EQ(ZVInterlockedDecrement_C(&value), 5);
  EXPECT_EQ(ZVInterlockedExchange_C(&value, 42), 5);
  EXPECT_EQ(value, 42);
}

TEST(ZVThread, InterlockedIncrementIsAtomicAcrossThreads) {
  volatile int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ZVInterlockedIncrement_C(&counter);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(ZVThread, StopThreadWakesTheLoopThroughItsStopCallbackAndJoins) {
  CZVEvent_C wake;
  std::atomic<bool> finished{false};
  std::jthread thread;
  ASSERT_TRUE(ZVStartThread(&thread, [&](std::stop_token st) {
    std::stop_callback on_stop(st, [&] { wake.Set(); });
    // Waits far longer than any test may run: only the stop ends it.
    while (!st.stop_requested()) wake.Wait(3600 * 1000);
    finished = true;
  }));
  ZVStopThread(&thread);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(thread.joinable());
  ZVStopThread(&thread);  // a stopped thread: nothing
}

TEST(ZVThread, StopThreadFromTheThreadItselfDetachesInsteadOfJoining) {
  CZVEvent_C done;
  std::atomic<bool> stop_seen{false};
  auto* thread = new std::jthread;
  CZVEvent_C started;
  ASSERT_TRUE(ZVStartThread(thread, [&, thread](std::stop_token st) {
    started.Wait(10000);
    ZVStopThread(thread);  // must not deadlock or throw
    stop_seen = st.stop_requested();
    delete thread;  // a loop that ends its own owner
    done.Set();
  }));
  started.Set();
  ASSERT_TRUE(done.Wait(10000));
  EXPECT_TRUE(stop_seen);
}

}  // namespace
