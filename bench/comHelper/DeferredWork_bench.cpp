// Firing jitter of the timer thread against its 5 ms tick, the cost of one
// walk of its list, and the message rate of the dispatcher with one and four
// posting threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVMsgDispatcher_C.h"
#include "av_com/comHelper/ZVTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The probe has period 0, so it fires at every check of the list; the gap
// between two firings is the real tick.  The other entries fire at every
// check too, which is the heaviest walk that many entries can make.
struct Probe {
  std::vector<Clock::time_point> firings;
  size_t wanted = 0;
  CZVEvent_C done;
  static void Fire(uint32_t, void* user) {
    auto* self = static_cast<Probe*>(user);
    if (self->firings.size() >= self->wanted) return;
    self->firings.push_back(Clock::now());
    if (self->firings.size() == self->wanted) self->done.Set();
  }
};

void Filler(uint32_t, void* user) {
  static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
}

void BM_TimerJitter(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  constexpr size_t kFirings = 100;  // about half a second per run
  std::vector<double> jitter_us;
  double interval_sum_us = 0;
  for (auto _ : state) {
    ZVTimer* timer = ZVTimer_Create();
    std::atomic<uint64_t> filler_calls{0};
    Probe probe;
    probe.wanted = kFirings + 1;
    probe.firings.reserve(probe.wanted);
    for (int i = 1; i < entries; ++i) ZVTimer_AddTimer(timer, 100 + i, 0, &Filler, &filler_calls);
    ZVTimer_AddTimer(timer, 1, 0, &Probe::Fire, &probe);
    probe.done.Wait(60000);
    ZVTimer_Destroy(timer);
    for (size_t i = 1; i < probe.firings.size(); ++i) {
      const double gap_us = std::chrono::duration<double, std::micro>(probe.firings[i] - probe.firings[i - 1]).count();
      interval_sum_us += gap_us;
      jitter_us.push_back(gap_us - kZVTimerTickMs * 1000.0);
    }
  }
  if (jitter_us.empty()) return;
  std::vector<double> sorted = jitter_us;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double q) { return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))]; };
  state.counters["tick_mean_us"] = interval_sum_us / static_cast<double>(jitter_us.size());
  state.counters["jitter_p50_us"] = at(0.50);
  state.counters["jitter_p99_us"] = at(0.99);
  state.counters["jitter_max_us"] = sorted.back();
}
BENCHMARK(BM_TimerJitter)->Arg(1)->Arg(100)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

uint32_t FixedTick(void*) { return 1000; }

// The cost of one check of the list with the lock held, every entry due:
// what a tick adds to the 5 ms wait before the next check.
void BM_TimerWalk(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  ZVTimer* timer = ZVTimer_CreateManual(&FixedTick, nullptr);
  std::atomic<uint64_t> filler_calls{0};
  for (int i = 0; i < entries; ++i) ZVTimer_AddTimer(timer, 100 + i, 0, &Filler, &filler_calls);
  for (auto _ : state) benchmark::DoNotOptimize(ZVTimer_CheckTimers(timer));
  ZVTimer_Destroy(timer);
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_TimerWalk)->Arg(1)->Arg(100)->Arg(1000);

struct Sink {
  std::atomic<uint64_t> handled{0};
  uint64_t target = 0;
  CZVEvent_C done;
};

int32_t Count(uint32_t, int32_t, int32_t, void* pointer) {
  auto* sink = static_cast<Sink*>(pointer);
  if (sink->handled.fetch_add(1, std::memory_order_relaxed) + 1 == sink->target) sink->done.Set();
  return 0;
}

// Each iteration: every posting thread posts its share, and the iteration
// ends when the dispatcher thread has handled them all.
void BM_DispatcherPostRate(benchmark::State& state) {
  const int posters = static_cast<int>(state.range(0));
  constexpr int kPerPoster = 20000;
  CZVMsgDispatcher_C* dispatcher = CZVMsgDispatcher_C_Create();
  CZVMsgDispatcher_C_AddHandler(dispatcher, 1, &Count);
  CZVMsgDispatcher_C_AddRangeHandler(dispatcher, 1000, 2000, &Count);  // a handler that never matches
  Sink sink;
  uint64_t total = 0;
  for (auto _ : state) {
    sink.handled.store(0);
    sink.target = static_cast<uint64_t>(posters) * kPerPoster;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kPerPoster; ++i) CZVMsgDispatcher_C_PostMessage(dispatcher, 1, i, 0, &sink);
      });
    }
    for (auto& thread : threads) thread.join();
    sink.done.Wait(60000);
    total += sink.target;
  }
  CZVMsgDispatcher_C_Destroy(dispatcher);
  state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_DispatcherPostRate)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
