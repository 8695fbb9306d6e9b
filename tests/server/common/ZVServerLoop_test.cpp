#include "server/common/ZVServerLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

ZVServerLoop::Handlers CountingHandlers(std::atomic<int>* rounds) {
  ZVServerLoop::Handlers h;
  h.connections = [](std::vector<ZVServerLoop::Watch>*) {};
  h.connection_ready = [](uint32_t, bool, bool) {};
  h.round_done = [rounds] { ++*rounds; };
  return h;
}

TEST(ZVServerLoop, PostedWorkRunsOnTheLoopThreadInOrder) {
  ZVServerLoop loop;
  ASSERT_TRUE(loop.Open());
  std::atomic<int> rounds{0};
  ASSERT_TRUE(loop.Start(CountingHandlers(&rounds)));
  std::vector<int> order;
  std::thread::id ran_on;
  for (int i = 0; i < 5; ++i) loop.Post([&order, i] { order.push_back(i); });
  loop.RunAndWait([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // A round calls round_done after its posted work, so the work above may
  // have run while that round is still going.  Work posted now runs in the
  // next round, after the first one's round_done.
  loop.RunAndWait([] {});
  EXPECT_GE(rounds.load(), 1);
  loop.Stop();
}

// Stop wakes a loop asleep in its poll and still runs what was posted
// before it; the loop can be started again afterwards.
TEST(ZVServerLoop, StopRunsWhatWasPostedAndTheLoopStartsAgain) {
  ZVServerLoop loop;
  ASSERT_TRUE(loop.Open());
  std::atomic<int> rounds{0};
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(loop.Start(CountingHandlers(&rounds)));
    std::atomic<bool> ran{false};
    loop.Post([&] { ran = true; });
    loop.Stop();
    EXPECT_TRUE(ran.load());
  }
}

}  // namespace
