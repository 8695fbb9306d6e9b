// The application's main queue over Qt's event loop: tasks are queued
// calls into the GUI thread (never a blocking queued connection), delayed
// tasks wait for one main-thread QTimer armed for the earliest of them.
//
// Construct and destroy on the thread of the QCoreApplication, after the
// application object exists and before it goes.  Post, PostDelayed,
// InvokeAndWait and CancelWaiters: any thread, as long as the queue lives;
// threads that post must be stopped before it is destroyed (CancelWaiters
// first frees those blocked in InvokeAndWait).
//
// Delayed tasks that are due run at the first turn of the queue after they
// fall due: when the timer fires, or before the next posted task, whichever
// comes first, so a test that moves a fake clock sees them run by posting.
#pragma once

#include <memory>

#include "sdk/platform/ZVDelayedTasks.h"
#include "sdk/platform/ZVMainQueue.h"

class QObject;
class QThread;
class QTimer;

class QtMainQueue final : public ZVMainQueue {
 public:
  explicit QtMainQueue(ZVMainQueueClock clock = ZVSteadyMainQueueClock());
  ~QtMainQueue() override;

  void Post(Task task) override;
  ZVDelayedTaskHandle PostDelayed(std::chrono::milliseconds delay, Task task) override;
  [[nodiscard]] bool IsMainThread() const override;

 private:
  // Main thread.
  void RunDue();
  void ArmTimer();

  const ZVMainQueueClock clock_;
  QThread* const main_thread_;
  ZVDelayedTasks delayed_;
  // Target of every queued call; deleting it drops the calls not yet made.
  std::unique_ptr<QObject> context_;
  QTimer* timer_ = nullptr;  // child of context_
};
