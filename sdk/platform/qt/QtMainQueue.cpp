/*
 * Runs tasks on the application's thread by queuing lambdas on a QObject that lives there, while
 * delayed tasks wait in a ZVDelayedTasks list behind one single-shot QTimer armed for the earliest
 * of them. Every posted task and every timer firing first runs the delayed tasks already due, and
 * the timer path then re-arms. PostDelayed may be called from any thread, and it asks the main
 * thread to re-arm only when the new task became the earliest.
 */
#include "sdk/platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "av_com/comHelper/ZVLog.h"

QtMainQueue::QtMainQueue(ZVMainQueueClock clock)
    : clock_(std::move(clock)),
      main_thread_(QCoreApplication::instance() != nullptr ? QCoreApplication::instance()->thread()
                                                           : QThread::currentThread()),
      context_(std::make_unique<QObject>()) {
  if (QThread::currentThread() != main_thread_) {
    ZVLog_Printf(0, "QtMainQueue made off the application's thread\n");
  }
  timer_ = new QTimer(context_.get());
  timer_->setSingleShot(true);
  // Coarse timers may fire up to 5% late and out of step; the tasks' own
  // order comes from the list, but their lateness should stay small.
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] {
    RunDue();
    ArmTimer();
  });
}

QtMainQueue::~QtMainQueue() {
  CancelWaiters();
  // Deleting the context drops its pending queued calls, which capture `this`, and the timer, so
  // none of them can run once the list is cleared.
  context_.reset();
  delayed_.Clear();
}

void QtMainQueue::Post(Task task) {
  QMetaObject::invokeMethod(
      context_.get(),
      [this, task = std::move(task)] {
        RunDue();
        task();
      },
      Qt::QueuedConnection);
}

ZVDelayedTaskHandle QtMainQueue::PostDelayed(std::chrono::milliseconds delay, Task task) {
  bool earliest = false;
  ZVDelayedTaskHandle handle = delayed_.Add(clock_() + delay, std::move(task), &earliest);
  // The timer belongs to the main thread: only there may it be re-armed.
  if (earliest)
    QMetaObject::invokeMethod(
        context_.get(), [this] { ArmTimer(); }, Qt::QueuedConnection);
  return handle;
}

bool QtMainQueue::IsMainThread() const { return QThread::currentThread() == main_thread_; }

void QtMainQueue::RunDue() {
  for (ZVDelayedTasks::Entry& entry : delayed_.TakeDue(clock_())) ZVDelayedTasks::Run(entry);
}

void QtMainQueue::ArmTimer() {
  const auto next = delayed_.NextDue();
  if (!next.has_value()) {
    timer_->stop();
    return;
  }
  // Rounds up so the timer never fires a fraction early, before the task is due: 2.3 ms left arms
  // 3 ms.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - clock_());
  // QTimer takes an int, so an overdue task (negative time left) arms 0 and very long delays are
  // capped.
  timer_->start(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 0x7FFFFFFF));
}
