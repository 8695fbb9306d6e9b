// What a room's board on the local meeting server costs its loop a record
// (ZVMeetingServerBoard::Drawn), the records one member's, as fast as
// they come:
//  - BM_BoardOneGraph/N: one graph grown by N records of one point each
//    (each point another, so none is the graph sent again);
//  - BM_BoardDistinctGraphs/N: N graphs of one point each, the baseline.
// Each record of one graph costs what a record of a graph of its own does:
// the board keeps one entry per graph, found through its index, whatever
// came under its key before.  Counter: records_per_s.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "server/ZVMeetingServerBoard.h"

namespace {

using Record = std::vector<uint8_t>;

constexpr uint32_t kDrawer = 1001;
// The largest record a list to a joiner carries (one packet of the
// server's packer, less the list's frame).
constexpr size_t kMaxRecord = 4096 * 1005 - 20;

// A one-point freehand record: graph sequence, the point x and y.
Record OnePoint(uint32_t sequence, uint32_t x, uint32_t y) {
  CZVEWBGraph_C g(kEWBFreehand, 0, sequence, kDrawer, 0);
  g.SetStyle(0xFF, 0, 2, 0, 0, 0);
  g.points.Add(ZVEWBPoint(x, y));
  return ZVEWBPackGraphRecord(g);
}

void Run(benchmark::State& state, bool one_graph) {
  ZVLog_SetConsoleHook([](const char*, size_t) {});
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<Record> records;
  records.reserve(n);
  for (uint32_t i = 0; i < n; ++i) records.push_back(OnePoint(one_graph ? 1 : i + 1, i % 1000, i / 1000));
  const ZVMeetingServerBoard::Member drawer{kDrawer, (uint64_t{1} << 63) | kDrawer, ZVMeetingServerBoard::Erase::kOwn,
                                            true};
  for (auto _ : state) {
    ZVMeetingServerBoard board(ZVEWBBoardBudget::Bounds{}, kMaxRecord);
    for (const Record& r : records) benchmark::DoNotOptimize(board.Drawn(drawer, r.data(), r.size()));
    benchmark::DoNotOptimize(board.Records());
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BoardOneGraph(benchmark::State& state) { Run(state, true); }
void BM_BoardDistinctGraphs(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_BoardOneGraph)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardDistinctGraphs)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
