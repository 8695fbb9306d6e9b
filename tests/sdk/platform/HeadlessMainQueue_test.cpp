/*
 * Runs the shared main-queue suite against HeadlessMainQueue and adds checks for behaviour of this
 * queue alone. RunPending runs only the tasks queued when it starts. RunUntil gives up at its
 * bound when a task is due only by a fake clock that never moves. The thread that built the queue
 * is its main thread. Tasks still queued at destruction are freed without running.
 */
#include "sdk/platform/HeadlessMainQueue.h"

#include <gtest/gtest.h>

#include "ZVMainQueueSuite.h"

namespace {

struct HeadlessTraits {
  using Queue = HeadlessMainQueue;
  static std::unique_ptr<Queue> Make(ZVMainQueueClock clock) { return std::make_unique<Queue>(std::move(clock)); }
  static bool RunUntil(Queue& queue, const std::function<bool()>& done) {
    // The two-minute bound only stops a hung test; the suite's conditions are expected to hold
    // long before it.
    return queue.RunUntil(done, std::chrono::minutes(2));
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Headless, ZVMainQueueSuite, HeadlessTraits);

TEST(HeadlessMainQueue, RunPendingRunsWhatWasPostedBeforeNotWhatThoseTasksPost) {
  HeadlessMainQueue queue;
  std::string log;
  queue.Post([&] {
    log += "1";
    queue.Post([&] { log += "3"; });
  });
  queue.Post([&] { log += "2"; });
  // The first pass counts 2. The task posted from inside task 1 joins the queue behind this pass,
  // so it waits for the second pass.
  EXPECT_EQ(queue.RunPending(), 2u);
  EXPECT_EQ(log, "12");
  EXPECT_EQ(queue.RunPending(), 1u);
  EXPECT_EQ(log, "123");
  EXPECT_EQ(queue.RunPending(), 0u);
}

TEST(HeadlessMainQueue, RunUntilReturnsFalseWhenTheConditionNeverHolds) {
  ZvFakeSteadyClock clock;
  HeadlessMainQueue queue(clock.Clock());
  bool ran = false;
  // Due only by the fake clock, which does not move.
  queue.PostDelayed(std::chrono::milliseconds(1), [&] { ran = true; });
  EXPECT_FALSE(queue.RunUntil([] { return false; }, std::chrono::milliseconds(20)));
  EXPECT_FALSE(ran);
}

TEST(HeadlessMainQueue, RunUntilWakesForADelayedTaskByTheRealClock) {
  HeadlessMainQueue queue;
  bool ran = false;
  queue.PostDelayed(std::chrono::milliseconds(5), [&] { ran = true; });
  // The task is due by the real clock after 5 ms, so RunUntil wakes for it without any help from
  // the test.
  EXPECT_TRUE(queue.RunUntil([&] { return ran; }, std::chrono::minutes(2)));
}

TEST(HeadlessMainQueue, OnlyTheCreatingThreadIsTheMainThread) {
  HeadlessMainQueue queue;
  EXPECT_TRUE(queue.IsMainThread());
  bool other = true;
  std::jthread([&] { other = queue.IsMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(HeadlessMainQueue, TasksLeftAtDestructionAreDroppedUnrun) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    HeadlessMainQueue queue;
    queue.Post([alive] { ADD_FAILURE() << "ran after destruction"; });
    queue.PostDelayed(std::chrono::milliseconds(0), [alive] { ADD_FAILURE() << "ran after destruction"; });
    alive.reset();
  }
  // The two closures held the only other references to alive, so the weak pointer expires only if
  // destroying the queue freed them.
  EXPECT_TRUE(watch.expired()) << "the closures were freed with the queue";
}
