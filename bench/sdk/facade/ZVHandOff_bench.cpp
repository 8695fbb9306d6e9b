// What handing a received chat line to the window costs the receiving
// thread, and what a flood of them does to the window.
//
//  - BM_PlainCopy: the baseline, a copy of the line's text.
//  - BM_QueuedHandOff: the receiving thread copies the line into the
//    hand-off queue and goes on; the main thread drains it (the time per
//    iteration is per line, the drain included, on one thread).
//  - BM_WaitingHandOff: the old hand-off, the receiving thread waiting
//    for the main thread to have handled each line (InvokeAndWait), the
//    main thread running its queue.
//  Each by line size, 100 bytes and 4 kB.
//
//  - BM_Flood: 3,000 lines sent by a receiving thread as fast as it can,
//    to a window that takes 200 µs per line; arg 0 the old waiting
//    hand-off, 1 the queue.  Counters: lines_per_s (lines the window took
//    up, per second until the last was handled or the count shown),
//    shown (lines the window took up), receiver_held_ms (how long the
//    receiving thread was kept from its next packet), longest_stall_ms
//    (the longest the main thread spent in one task, the time the window
//    could not react).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sdk/facade/ZVHandOffQueue.h"
#include "sdk/platform/HeadlessMainQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PlainCopy(benchmark::State& state) {
  const std::string line(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::string copy(line.data(), line.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_PlainCopy)->Arg(100)->Arg(4096);

void BM_QueuedHandOff(benchmark::State& state) {
  std::string line(static_cast<size_t>(state.range(0)), 'x');
  HeadlessMainQueue main;
  size_t taken = 0;
  ZVHandOffQueue queue(main, [&](ZVHandOffItem& item) { taken += static_cast<size_t>(item.chat.length); });
  const I_ChatFrame frame{0, line.data(), static_cast<int32_t>(line.size()), 7};
  int n = 0;
  for (auto _ : state) {
    queue.PushChat(frame);
    // The main thread takes up what came, a batch at a time.
    if (++n % 64 == 0) main.RunPending();
  }
  main.RunPending();
  benchmark::DoNotOptimize(taken);
}
BENCHMARK(BM_QueuedHandOff)->Arg(100)->Arg(4096);

void BM_WaitingHandOff(benchmark::State& state) {
  std::string line(static_cast<size_t>(state.range(0)), 'x');
  HeadlessMainQueue main;
  std::atomic<bool> done{false};
  std::atomic<int64_t> lines{0};
  size_t taken = 0;
  const int64_t per_round = 20000;
  for (auto _ : state) {
    done.store(false);
    const auto start = Clock::now();
    std::thread receiver([&] {
      for (int64_t i = 0; i < per_round; ++i) {
        const I_ChatFrame frame{0, line.data(), static_cast<int32_t>(line.size()), 7};
        (void)main.InvokeAndWait([&] { taken += static_cast<size_t>(frame.length); }, std::chrono::seconds(5));
      }
      // RunUntil looks at `done` when a task has run: the end is posted,
      // or the main thread would sleep to its deadline.
      main.Post([&] { done.store(true); });
    });
    main.RunUntil([&] { return done.load(); }, std::chrono::minutes(5));
    receiver.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / per_round);
    lines += per_round;
  }
  benchmark::DoNotOptimize(taken);
}
BENCHMARK(BM_WaitingHandOff)->Arg(100)->Arg(4096)->UseManualTime()->Iterations(3);

// The window's cost of one line: a row and a cell widget, stood in for by
// busy work.
void WindowTakesLine() {
  const auto end = Clock::now() + std::chrono::microseconds(200);
  while (Clock::now() < end) {
  }
}

void BM_Flood(benchmark::State& state) {
  const bool queued = state.range(0) != 0;
  constexpr int kLines = 3000;
  double lines_per_s = 0, held_ms = 0, stall_ms = 0, shown = 0;
  for (auto _ : state) {
    HeadlessMainQueue main;
    std::atomic<int> handled{0};
    std::atomic<bool> sent{false};
    std::atomic<uint64_t> dropped{0};
    ZVHandOffQueue queue(main, [&](ZVHandOffItem& item) {
      if (item.kind == ZVHandOffItem::Kind::kDropped) {
        dropped.fetch_add(item.dropped);
        return;
      }
      WindowTakesLine();
      handled.fetch_add(1);
    });
    std::string text(100, 'x');
    const auto start = Clock::now();
    Clock::time_point sender_done;
    std::thread receiver([&] {
      for (int i = 0; i < kLines; ++i) {
        const I_ChatFrame frame{0, text.data(), static_cast<int32_t>(text.size()), 7};
        if (queued) {
          queue.PushChat(frame);
        } else {
          (void)main.InvokeAndWait(
              [&] {
                WindowTakesLine();
                handled.fetch_add(1);
              },
              std::chrono::seconds(5));
        }
      }
      sender_done = Clock::now();
      sent.store(true);
    });
    // The main thread runs its tasks one at a time; the longest is the
    // longest the window could not react.
    Clock::duration longest{};
    const auto all_in = [&] {
      return sent.load() && static_cast<uint64_t>(handled.load()) + dropped.load() >= static_cast<uint64_t>(kLines) &&
             queue.Size() == 0;
    };
    while (!all_in()) {
      const auto before = Clock::now();
      if (main.RunPending() == 0) {
        std::this_thread::yield();
        continue;
      }
      longest = std::max(longest, Clock::now() - before);
    }
    const auto end = Clock::now();
    receiver.join();
    lines_per_s = handled.load() / std::chrono::duration<double>(end - start).count();
    held_ms = std::chrono::duration<double, std::milli>(sender_done - start).count();
    stall_ms = std::chrono::duration<double, std::milli>(longest).count();
    shown = handled.load();
  }
  state.counters["lines_per_s"] = lines_per_s;
  state.counters["shown"] = shown;
  state.counters["receiver_held_ms"] = held_ms;
  state.counters["longest_stall_ms"] = stall_ms;
}
BENCHMARK(BM_Flood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
