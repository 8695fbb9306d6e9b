// The driver's stall watcher on this thread's event loop: a stall made by
// the thread's own work or by a wait on it counts in both figures; one made
// by a thread that holds the processor (a real-time spinner pinned to the
// same processor, as a busy machine's scheduler can) counts only as the
// clock saw it.  Each row's stall is 300 ms; the bounds leave room for a
// loaded machine under the sanitizers.
#include "tools/zvappdriver/StallWatcher.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStall{300};

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "stall_watcher_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs this thread's event loop until done holds (looked at every 10 ms).
void RunUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  look.start(10);
  loop.exec();
}

milliseconds ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::duration_cast<milliseconds>(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

// The event loop's thread computes for kStall of its own processor time.
bool OwnWork() {
  std::atomic<bool> done{false};
  QTimer::singleShot(0, [&] {
    const milliseconds end = ThreadCpu() + kStall;
    volatile unsigned sink = 0;
    while (ThreadCpu() < end) sink = sink + 1;
    done = true;
  });
  RunUntil([&] { return done.load(); });
  return true;
}

// The event loop's thread waits (sleeps) for kStall.
bool Wait() {
  std::atomic<bool> done{false};
  QTimer::singleShot(0, [&] {
    std::this_thread::sleep_for(kStall);
    done = true;
  });
  RunUntil([&] { return done.load(); });
  return true;
}

// A real-time thread spins for kStall on this thread's processor, which
// keeps this thread from running however ready it is; false when this
// process may not make a real-time thread.
bool ProcessorTaken() {
  cpu_set_t before;
  CPU_ZERO(&before);
  if (sched_getaffinity(0, sizeof before, &before) != 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
  std::atomic<int> state{0};  // 1: spinning, 2: done, -1: not allowed
  std::thread spinner([&] {
    const sched_param fifo{1};
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) != 0) {
      state = -1;
      return;
    }
    state = 1;
    const auto end = std::chrono::steady_clock::now() + kStall;
    while (std::chrono::steady_clock::now() < end) {
    }
    state = 2;
  });
  RunUntil([&] { return state.load() != 0 && state.load() != 1; });
  spinner.join();
  (void)sched_setaffinity(0, sizeof before, &before);
  return state.load() == 2;
}

// Looks at the watcher, runs a few ticks, makes the stall and looks again.
StallWatcher::Longest Watch(bool (*stall)(), bool* made) {
  StallWatcher watcher;
  EXPECT_EQ(watcher.TakeLongest().wall_ms, 0) << "the first look starts the watch";
  const auto start = std::chrono::steady_clock::now();
  RunUntil([&] { return std::chrono::steady_clock::now() - start > milliseconds(50); });
  *made = stall();
  return watcher.TakeLongest();
}

TEST(StallWatcher, OwnWorkAndWaitsCountAsTheThreadsOwn) {
  App();
  struct Row {
    const char* name;
    bool (*stall)();
  };
  const Row rows[] = {
      {"the thread's own work", OwnWork},
      {"a wait on the thread", Wait},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool made = false;
    const StallWatcher::Longest longest = Watch(r.stall, &made);
    ASSERT_TRUE(made);
    EXPECT_GE(longest.wall_ms, kStall.count() * 8 / 10);
    EXPECT_GE(longest.own_ms, kStall.count() * 8 / 10) << "as the clock saw it: " << longest.wall_ms;
  }
}

TEST(StallWatcher, AProcessorTakenByAnotherThreadCountsOnlyOnTheClock) {
  App();
  bool made = false;
  const StallWatcher::Longest longest = Watch(ProcessorTaken, &made);
  if (!made) GTEST_SKIP() << "this process may not make a real-time thread (CI runs the tests as root)";
  EXPECT_GE(longest.wall_ms, kStall.count() * 8 / 10);
  EXPECT_LE(longest.own_ms, longest.wall_ms / 2) << "as the clock saw it: " << longest.wall_ms;
}

}  // namespace
