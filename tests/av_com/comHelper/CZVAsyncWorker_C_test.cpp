#include "av_com/comHelper/CZVAsyncWorker_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWaitMs = 10000;

// Items are heap ints the callback takes over and frees, so the leak checker
// sees any item that was lost.  The callback tells the test when it starts an
// item and may hold it until the test opens the gate.
struct Consumer {
  std::mutex mutex;
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  CZVEvent_C started;
  CZVEvent_C gate;
  bool hold = false;
  CZVAsyncWorker_C* worker = nullptr;
  int stop_at = -1;     // this item makes the callback stop the worker
  int destroy_at = -1;  // this item makes the callback destroy the worker
  // An atomic, not an event: after a Destroy from the callback nothing joins
  // the worker thread, and the test may end before an event's Set returns.
  std::atomic<bool> stopped{false};

  bool WaitStopped() {
    for (int i = 0; i < 10000 && !stopped.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stopped.load();
  }

  std::vector<int> Seen() {
    std::scoped_lock lock(mutex);
    return seen;
  }

  static void Take(void* item, void* user) {
    auto* self = static_cast<Consumer*>(user);
    const int value = *static_cast<int*>(item);
    delete static_cast<int*>(item);
    {
      std::scoped_lock lock(self->mutex);
      self->seen.push_back(value);
      self->threads.push_back(std::this_thread::get_id());
    }
    self->started.Set();
    if (self->hold) self->gate.Wait(kWaitMs);
    if (value == self->stop_at) {
      EXPECT_EQ(CZVAsyncWorker_C_Stop(self->worker), 1);
      self->stopped.store(true);
    }
    if (value == self->destroy_at) {
      EXPECT_EQ(CZVAsyncWorker_C_Destroy(self->worker), 1);
      self->stopped.store(true);
    }
  }
};

int Post(CZVAsyncWorker_C* worker, int value) {
  auto* item = new int(value);
  const int accepted = CZVAsyncWorker_C_PostData(worker, item);
  if (accepted == 0) delete item;  // refused items stay with the poster
  return accepted;
}

TEST(CZVAsyncWorker, StoppedWorkerRefusesItems) {
  Consumer consumer;
  CZVAsyncWorker_C* worker = CZVAsyncWorker_C_Create(3, &Consumer::Take, &consumer);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(Post(worker, 1), 0);
  EXPECT_EQ(CZVAsyncWorker_C_Stop(worker), 0);
  ASSERT_EQ(CZVAsyncWorker_C_Start(worker), 1);
  EXPECT_EQ(Post(worker, 2), 1);
  ASSERT_TRUE(consumer.started.Wait(kWaitMs));
  EXPECT_EQ(CZVAsyncWorker_C_Stop(worker), 1);
  EXPECT_EQ(Post(worker, 3), 0);
  EXPECT_EQ(CZVAsyncWorker_C_Destroy(worker), 1);
  EXPECT_EQ(consumer.Seen(), std::vector<int>{2});
}

TEST(CZVAsyncWorker, FullWorkerRefusesUntilTheThreadTakesOne) {
  Consumer consumer;
  consumer.hold = true;
  CZVAsyncWorker_C* worker = CZVAsyncWorker_C_Create(3, &Consumer::Take, &consumer);
  ASSERT_EQ(CZVAsyncWorker_C_Start(worker), 1);
  ASSERT_EQ(Post(worker, 1), 1);
  ASSERT_TRUE(consumer.started.Wait(kWaitMs));  // item 1 is out of the queue, held
  struct Row {
    int item;
    int accepted;
  };
  const Row rows[] = {{2, 1}, {3, 1}, {4, 1}, {5, 0}, {6, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.item);
    EXPECT_EQ(Post(worker, r.item), r.accepted);
  }
  EXPECT_EQ(CZVAsyncWorker_C_GetCount(worker), 3);
  consumer.gate.Set();  // item 1 done; the thread takes item 2 next
  ASSERT_TRUE(consumer.started.Wait(kWaitMs));
  EXPECT_EQ(Post(worker, 7), 1);
  EXPECT_EQ(Post(worker, 8), 0);
  for (int i = 0; i < 10; ++i) consumer.gate.Set();
  EXPECT_EQ(CZVAsyncWorker_C_Destroy(worker), 1);
  EXPECT_EQ(consumer.Seen(), (std::vector<int>{1, 2, 3, 4, 7}));
}

TEST(CZVAsyncWorker, StopHandsTheWaitingItemsToTheCallbackInOrder) {
  Consumer consumer;
  consumer.hold = true;
  CZVAsyncWorker_C* worker = CZVAsyncWorker_C_Create(100, &Consumer::Take, &consumer);
  ASSERT_EQ(CZVAsyncWorker_C_Start(worker), 1);
  ASSERT_EQ(Post(worker, 1), 1);
  ASSERT_TRUE(consumer.started.Wait(kWaitMs));
  for (int i = 2; i <= 6; ++i) ASSERT_EQ(Post(worker, i), 1);
  // Stop joins the thread, which holds item 1 until the gate opens.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 10; ++i) consumer.gate.Set();
  });
  EXPECT_EQ(CZVAsyncWorker_C_Stop(worker), 1);
  opener.join();
  EXPECT_EQ(CZVAsyncWorker_C_GetCount(worker), 0);
  const std::vector<int> seen = consumer.Seen();
  ASSERT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // Items 2.. were handed over by Stop, on the stopping thread.
  EXPECT_NE(consumer.threads[0], std::this_thread::get_id());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(consumer.threads[i], std::this_thread::get_id());
  EXPECT_EQ(CZVAsyncWorker_C_Stop(worker), 0);
  EXPECT_EQ(CZVAsyncWorker_C_Destroy(worker), 1);
}

TEST(CZVAsyncWorker, DestroyImpliesStopAndLosesNoItem) {
  Consumer consumer;
  consumer.hold = true;
  CZVAsyncWorker_C* worker = CZVAsyncWorker_C_Create(10, &Consumer::Take, &consumer);
  ASSERT_EQ(CZVAsyncWorker_C_Start(worker), 1);
  ASSERT_EQ(Post(worker, 1), 1);
  ASSERT_TRUE(consumer.started.Wait(kWaitMs));
  ASSERT_EQ(Post(worker, 2), 1);
  for (int i = 0; i < 10; ++i) consumer.gate.Set();
  EXPECT_EQ(CZVAsyncWorker_C_Destroy(worker), 1);
  EXPECT_EQ(consumer.Seen(), (std::vector<int>{1, 2}));
}

TEST(CZVAsyncWorker, RestartAfterStopRunsAgain) {
  Consumer consumer;
  CZVAsyncWorker_C* worker = CZVAsyncWorker_C_Create(10, &Consumer::Take, &consumer);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(CZVAsyncWorker_C_Start(worker), 1);
    ASSERT_EQ(Post(worker, round), 1);
    ASSERT_TRUE(consumer.started.Wait(kWaitMs));
  }
  // A Start while running stops the old thread first.
  EXPECT_EQ(CZVAsyncWorker_C_Start(worker), 1);
  EXPECT_EQ(CZVAsyncWorker_C_Destroy(worker), 1);
  EXPECT_EQ(consumer.Seen(), (std::vector<int>{0, 1, 2}));
}

TEST(CZVAsyncWorker, StopFromItsOwnCallbackNeverJoinsItself) {
  Consumer consumer;
  CZVAsyncWorker_C* worker = CZVAsyncWorker_C_Create(10, &Consumer::Take, &consumer);
  consumer.worker = worker;
  consumer.stop_at = 1;
  consumer.hold = true;
  ASSERT_EQ(CZVAsyncWorker_C_Start(worker), 1);
  ASSERT_EQ(Post(worker, 1), 1);
  ASSERT_TRUE(consumer.started.Wait(kWaitMs));
  ASSERT_EQ(Post(worker, 2), 1);
  consumer.gate.Set();
  consumer.gate.Set();
  ASSERT_TRUE(consumer.WaitStopped());
  // Item 2 was handed over by the Stop inside the callback.
  EXPECT_EQ(consumer.Seen(), (std::vector<int>{1, 2}));
  EXPECT_EQ(Post(worker, 3), 0);
  EXPECT_EQ(CZVAsyncWorker_C_Destroy(worker), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the detached thread leaves
}

TEST(CZVAsyncWorker, DestroyFromItsOwnCallbackFreesAfterTheCallback) {
  Consumer consumer;
  CZVAsyncWorker_C* worker = CZVAsyncWorker_C_Create(10, &Consumer::Take, &consumer);
  consumer.worker = worker;
  consumer.destroy_at = 1;
  ASSERT_EQ(CZVAsyncWorker_C_Start(worker), 1);
  ASSERT_EQ(Post(worker, 1), 1);
  ASSERT_TRUE(consumer.WaitStopped());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the detached thread frees it
  EXPECT_EQ(consumer.Seen(), std::vector<int>{1});
}

TEST(CZVAsyncWorker, NullWorkerIsRefused) {
  int item = 0;
  EXPECT_EQ(CZVAsyncWorker_C_Start(nullptr), 0);
  EXPECT_EQ(CZVAsyncWorker_C_PostData(nullptr, &item), 0);
  EXPECT_EQ(CZVAsyncWorker_C_Stop(nullptr), 0);
  EXPECT_EQ(CZVAsyncWorker_C_Destroy(nullptr), 0);
}

}  // namespace
