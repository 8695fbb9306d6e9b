// How long the GUI thread was kept from its event loop: a 10 ms timer
// notes how late each of its ticks comes; the longest lateness since the
// last look is the longest time the windows could not react (a parse, a
// list build or a wait on the GUI thread).  For the "stall" command.  The
// timer runs only from the first look on: a driver that never asks wakes
// no one 100 times a second (the benchmarks count the client's wake-ups).
//
// Each lateness is told twice: as the clock saw it, and without the time
// the thread was ready but waited for a processor (its run delay, which
// the kernel counts in /proc/thread-self/schedstat).  On a busy machine the
// scheduler alone can keep a ready thread off the processor for seconds;
// what is left is the client's own work and waits, the stall a test can
// judge whatever else runs beside it.  Where the kernel does not count run
// delays, both figures are the clock's.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class StallWatcher : public QObject {
 public:
  StallWatcher();
  ~StallWatcher() override;

  struct Longest {
    qint64 own_ms = 0;   // without the waits for a processor
    qint64 wall_ms = 0;  // as the clock saw it
  };
  // The longest gaps between two ticks beyond the timer's own interval
  // since the last call, in milliseconds; starts a new period.  The first
  // call starts the watch and gives 0.
  Longest TakeLongest();

 private:
  void Tick();
  // The thread's run delay so far; zero when the kernel does not tell.
  std::chrono::nanoseconds RunDelay() const;

  static constexpr std::chrono::milliseconds kInterval{10};
  QTimer timer_;
  int schedstat_ = -1;  // the GUI thread's /proc/thread-self/schedstat
  std::chrono::steady_clock::time_point last_;
  std::chrono::nanoseconds last_delay_{};
  std::chrono::steady_clock::duration longest_own_{};
  std::chrono::steady_clock::duration longest_wall_{};
};
