/*
 * Runs the shared ZVMainQueueSuite on QtMainQueue, with QtTraits driving the Qt event loop, and
 * adds two Qt checks: a delayed task fires on its timer alone, and tasks left at destruction are
 * freed without running.
 */
#include "sdk/platform/qt/QtMainQueue.h"

#include <QTest>

#include "ZVMainQueueSuite.h"

namespace {

struct QtTraits {
  using Queue = QtMainQueue;
  static std::unique_ptr<Queue> Make(ZVMainQueueClock clock) { return std::make_unique<Queue>(std::move(clock)); }
  // The queue itself is not used: qWaitFor processes Qt events until done holds or 120 s pass.
  static bool RunUntil(Queue&, const std::function<bool()>& done) {
    return QTest::qWaitFor([&] { return done(); }, 120000);
  }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, ZVMainQueueSuite, QtTraits);

TEST(QtMainQueue, DelayedTaskRunsByTheTimerWithoutOtherPosts) {
  QtMainQueue queue;
  bool ran = false;
  queue.PostDelayed(std::chrono::milliseconds(5), [&] { ran = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 120000));
}

TEST(QtMainQueue, TasksLeftAtDestructionAreDroppedUnrun) {
  // Each closure holds a copy of alive, so watch expires only once the queue has destroyed both
  // closures.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    QtMainQueue queue;
    queue.Post([alive] { ADD_FAILURE() << "ran after destruction"; });
    queue.PostDelayed(std::chrono::milliseconds(0), [alive] { ADD_FAILURE() << "ran after destruction"; });
    alive.reset();
  }
  // Events are processed after the queue is gone, so a task still posted would run here and trip
  // ADD_FAILURE.
  QCoreApplication::processEvents();
  EXPECT_TRUE(watch.expired()) << "the closures were freed with the queue";
}
