// What page changes cost the download manager when each names a new
// document of 999 pages, as a member may send them:
//
//  - BM_NewDocumentPageChanges/N: N page changes handed to the manager as
//    the receive worker hands them (StartDownloadFile), until the manager
//    has taken every one up.  The downloader reaches no file server, so
//    what is timed is the bookkeeping: the lists, the page names, the
//    look at the disk for each name queued.
//
//  - BM_NewDocumentPageChangesOneByOne/N: the same, each taken up before
//    the next is handed in, so none is folded or dropped.
//
// Counters: per_change_us (the whole, per page change), caller_us (what
// the callers spent in StartDownloadFile, per page change) and applied
// (the page changes the manager took up; the rest were dropped waiting
// for newer ones).  The same
// source builds against the manager before its requests went to a thread
// of its own (then a call returns with everything done), for the baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZvTempDir.h"
#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/ZVMtDownloadFile.h"

namespace {

using Clock = std::chrono::steady_clock;

void Quiet(const char*, size_t) {}

// Waits until the manager has taken up what it was handed (at once where
// a call does everything itself).
template <class Manager>
void WaitTakenUp(Manager& m) {
  if constexpr (requires { m.Settled(); }) {
    while (!m.Settled()) std::this_thread::yield();
  }
}

// The page changes the manager took up (all of them where a call does
// everything itself).
template <class Manager>
double Applied(Manager& m, int changes) {
  if constexpr (requires { m.Counts().applied; }) {
    return static_cast<double>(m.Counts().applied);
  } else {
    return changes;
  }
}

// N page changes as fast as the callers hand them in; with one_by_one,
// each is taken up before the next comes (nothing waits to be folded or
// dropped).
void NewDocumentPageChanges(benchmark::State& state, bool one_by_one) {
  ZVLog_SetConsoleHook(&Quiet);
  const int changes = static_cast<int>(state.range(0));
  ZvTempDir dir;
  const std::string folder = dir.Sub("download") + "/";
  CZOvaPtrArray_C no_servers;
  uint64_t base = 100000;
  double caller_s = 0;
  double whole_s = 0;
  double applied = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<ZVMtDownloadFile>(nullptr, folder.c_str());
    manager->SetFileSrvList(&no_servers);
    std::vector<std::string> names;
    for (int i = 0; i < changes; ++i) {
      const std::string b = std::to_string(base++);
      names.push_back("101\\temp\\" + b + "\\" + b + "_999_1.jpg");
    }
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    for (const std::string& n : names) {
      const Clock::time_point call = Clock::now();
      manager->StartDownloadFile(n, 0);
      caller_s += std::chrono::duration<double>(Clock::now() - call).count();
      if (one_by_one) WaitTakenUp(*manager);
    }
    WaitTakenUp(*manager);
    whole_s += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    applied += Applied(*manager, changes);
    manager.reset();
    state.ResumeTiming();
  }
  ZVLog_SetConsoleHook(nullptr);
  const double n = static_cast<double>(state.iterations()) * changes;
  state.counters["per_change_us"] = whole_s * 1e6 / n;
  state.counters["caller_us"] = caller_s * 1e6 / n;
  state.counters["applied"] = applied / static_cast<double>(state.iterations());
}

void BM_NewDocumentPageChanges(benchmark::State& state) { NewDocumentPageChanges(state, false); }
void BM_NewDocumentPageChangesOneByOne(benchmark::State& state) { NewDocumentPageChanges(state, true); }
BENCHMARK(BM_NewDocumentPageChanges)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NewDocumentPageChangesOneByOne)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
