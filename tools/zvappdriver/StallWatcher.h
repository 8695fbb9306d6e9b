// How long the GUI thread was kept from its event loop: a 10 ms timer
// notes how late each of its ticks comes; the longest lateness since the
// last look is the longest time the windows could not react (a parse, a
// list build or a wait on the GUI thread).  For the "stall" command.  The
// timer runs only from the first look on: a driver that never asks wakes
// no one 100 times a second (the benchmarks count the client's wake-ups).
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class StallWatcher : public QObject {
 public:
  StallWatcher();
  // The longest gap between two ticks beyond the timer's own interval
  // since the last call, in milliseconds; starts a new period.  The first
  // call starts the watch and gives 0.
  qint64 TakeLongest();

 private:
  void Tick();

  static constexpr std::chrono::milliseconds kInterval{10};
  QTimer timer_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::steady_clock::duration longest_{};
};
