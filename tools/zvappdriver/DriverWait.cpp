/*
 * Runs local event loops: a polled wait bounded by a deadline, and a single pass over posted
 * events.
 */
#include "tools/zvappdriver/DriverWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

bool DriverWaitUntil(const std::function<bool()>& done, int timeout_ms) {
  if (done()) return true;
  const QDeadlineTimer deadline(timeout_ms);
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || deadline.hasExpired()) loop.quit();
  });
  poll.start();
  // Returns at once once the application is quitting.
  loop.exec();
  // Checked again, so a condition met on the last tick still counts as true.
  return done();
}

void DriverSettle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
