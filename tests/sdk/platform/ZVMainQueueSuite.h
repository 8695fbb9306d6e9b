// The behaviour every main queue shares, as a typed suite.  A program
// instantiates it with a traits type:
//   using Queue = ...;
//   static std::unique_ptr<Queue> Make(ZVMainQueueClock clock);
//   // Runs the queue on this (the main) thread until done() holds or a
//   // generous bound passes; whether done() holds.
//   static bool RunUntil(Queue& queue, const std::function<bool()>& done);
// The test thread is the queue's main thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/platform/ZVMainQueue.h"

// A steady clock the test moves by hand.
class ZvFakeSteadyClock {
 public:
  ZVMainQueueClock Clock() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(now_.load())); };
  }
  void Advance(std::chrono::milliseconds by) {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> now_{std::chrono::steady_clock::now().time_since_epoch().count()};
};

template <class Traits>
class ZVMainQueueSuite : public ::testing::Test {
 protected:
  using Queue = typename Traits::Queue;

  void SetUp() override { queue_ = Traits::Make(clock_.Clock()); }
  void TearDown() override { queue_.reset(); }

  bool RunUntil(const std::function<bool()>& done) { return Traits::RunUntil(*queue_, done); }

  // Runs everything posted so far (and what is due by the clock now): a
  // marker posted last has run once they all have.
  void Drain() {
    bool marker = false;
    queue_->Post([&] { marker = true; });
    ASSERT_TRUE(RunUntil([&] { return marker; }));
  }

  ZvFakeSteadyClock clock_;
  std::unique_ptr<Queue> queue_;
};

TYPED_TEST_SUITE_P(ZVMainQueueSuite);

TYPED_TEST_P(ZVMainQueueSuite, PostedTasksRunInOrderOnTheMainThreadFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::vector<int>> seen(kThreads);  // touched only on the main thread
  std::atomic<int> count{0};
  std::atomic<bool> off_main{false};
  {
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          this->queue_->Post([&, t, i] {
            if (!this->queue_->IsMainThread()) off_main = true;
            seen[t].push_back(i);
            ++count;
          });
        }
      });
    }
    ASSERT_TRUE(this->RunUntil([&] { return count == kThreads * kPerThread; }));
  }
  EXPECT_FALSE(off_main);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TYPED_TEST_P(ZVMainQueueSuite, DelayedTasksRunWhenDueInOrderAndCancelledOnesNever) {
  using std::chrono::milliseconds;
  std::string log;
  this->queue_->PostDelayed(milliseconds(30), [&] { log += "A"; });
  ZVDelayedTaskHandle b = this->queue_->PostDelayed(milliseconds(10), [&] { log += "B"; });
  this->queue_->PostDelayed(milliseconds(20), [&] { log += "C"; });
  this->queue_->PostDelayed(milliseconds(10), [&] { log += "D"; });
  ZVDelayedTaskHandle e = this->queue_->PostDelayed(milliseconds(15), [&] { log += "E"; });
  ZVDelayedTaskHandle f = this->queue_->PostDelayed(milliseconds(40), [&] { log += "F"; });

  this->Drain();
  EXPECT_EQ(log, "") << "nothing is due before the clock moves";

  EXPECT_TRUE(e.Cancel());
  EXPECT_FALSE(e.Cancel()) << "a second cancel finds nothing to cancel";
  // Cancelled from another thread, as an engine thread would.
  std::jthread([&] { EXPECT_TRUE(f.Cancel()); }).join();

  this->clock_.Advance(milliseconds(15));
  this->Drain();
  EXPECT_EQ(log, "BD") << "equal delays keep the order posted";
  EXPECT_FALSE(b.Cancel()) << "a task that ran cannot be cancelled";

  this->clock_.Advance(milliseconds(100));
  this->Drain();
  EXPECT_EQ(log, "BDCA");
  EXPECT_FALSE(ZVDelayedTaskHandle().Cancel());
}

TYPED_TEST_P(ZVMainQueueSuite, InvokeAndWaitOnTheMainThreadRunsInline) {
  bool ran = false;
  bool on_main = false;
  EXPECT_TRUE(this->queue_->InvokeAndWait(
      [&] {
        ran = true;
        on_main = this->queue_->IsMainThread();
      },
      std::chrono::milliseconds(0)));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(on_main);
}

TYPED_TEST_P(ZVMainQueueSuite, InvokeAndWaitFromAWorkerBlocksUntilTheMainThreadRanIt) {
  std::string order;  // written on the main thread only while the worker waits
  std::atomic<bool> returned{false};
  bool result = false;
  bool on_main = false;
  std::jthread worker([&] {
    EXPECT_FALSE(this->queue_->IsMainThread());
    result = this->queue_->InvokeAndWait(
        [&] {
          order += "task ";
          on_main = this->queue_->IsMainThread();
        },
        std::chrono::minutes(5));
    returned = true;
    this->queue_->Post([] {});  // wakes the main thread's loop to see it
  });
  ASSERT_TRUE(this->RunUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(order, "task ");
  EXPECT_TRUE(on_main);
}

TYPED_TEST_P(ZVMainQueueSuite, InvokeAndWaitTimedOutReturnsFalseAndTheTaskNeverRunsLater) {
  std::atomic<bool> ran{false};
  bool result = true;
  // The main thread does not run the queue while the worker waits.
  std::jthread([&] {
    result = this->queue_->InvokeAndWait([&] { ran = true; }, std::chrono::milliseconds(20));
  }).join();
  EXPECT_FALSE(result);
  this->Drain();
  EXPECT_FALSE(ran);
}

TYPED_TEST_P(ZVMainQueueSuite, CancelWaitersFreesWaitersNowAndLater) {
  std::atomic<bool> ran{false};
  std::atomic<bool> posting{false};
  bool first = true;
  std::jthread waiter([&] {
    posting = true;
    first = this->queue_->InvokeAndWait([&] { ran = true; }, std::chrono::hours(1));
  });
  while (!posting) std::this_thread::yield();
  this->queue_->CancelWaiters();
  waiter.join();  // does not return unless the waiter was freed
  EXPECT_FALSE(first);

  bool later = true;
  std::jthread([&] { later = this->queue_->InvokeAndWait([&] { ran = true; }, std::chrono::hours(1)); }).join();
  EXPECT_FALSE(later);

  this->Drain();
  EXPECT_FALSE(ran) << "a task whose waiter gave up never runs";
}

TYPED_TEST_P(ZVMainQueueSuite, ATaskAlreadyRunningIsWaitedForWhenItsWaiterIsCancelled) {
  std::atomic<bool> returned{false};
  bool result = false;
  bool finished = false;
  std::jthread worker([&] {
    result = this->queue_->InvokeAndWait(
        [&] {
          // Shutdown begins while this task runs: its waiter must stay until
          // the task is over, as the task may use the waiter's data.
          this->queue_->CancelWaiters();
          finished = true;
        },
        std::chrono::minutes(5));
    returned = true;
    this->queue_->Post([] {});  // wakes the main thread's loop to see it
  });
  ASSERT_TRUE(this->RunUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(result);
}

REGISTER_TYPED_TEST_SUITE_P(ZVMainQueueSuite, PostedTasksRunInOrderOnTheMainThreadFromSeveralThreads,
                            DelayedTasksRunWhenDueInOrderAndCancelledOnesNever, InvokeAndWaitOnTheMainThreadRunsInline,
                            InvokeAndWaitFromAWorkerBlocksUntilTheMainThreadRanIt,
                            InvokeAndWaitTimedOutReturnsFalseAndTheTaskNeverRunsLater,
                            CancelWaitersFreesWaitersNowAndLater,
                            ATaskAlreadyRunningIsWaitedForWhenItsWaiterIsCancelled);
