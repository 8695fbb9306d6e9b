// What the board a client keeps (CZVEWBData_C) costs in memory per graph:
// a status list of N 16-byte graph records (the header alone, type 15, no
// points: the least a member can send a graph in) from sixteen members,
// applied to a new board; the bytes malloc hands out for the board, its
// graphs and its tables (mallinfo2's bytes in use and mapped, before and
// after), divided by N.  The list itself is made before the first reading and the
// counts of the process's one-time tables are taken out by a warm-up
// board.  The figure the board must stay under is 64 bytes a graph.
//
// The source uses only what the board offered before its graphs were made
// compact, so the same file measures the earlier board when built in its
// tree (docs/performance.md has both figures).
//
//  - BM_BoardBytesPerGraph/N: counter bytes_per_graph.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A status list of count 16-byte graphs: page 0, owner, sequence, type 15.
Bytes SixteenByteGraphs(uint32_t count) {
  Bytes list;
  list.reserve(8 + static_cast<size_t>(count) * 20);
  PutU32(list, count);
  for (uint32_t i = 0; i < count; ++i) {
    PutU32(list, 16);
    PutU32(list, 0);
    PutU32(list, 5000 + i % 16);
    PutU32(list, i);
    PutU32(list, kEWBEmpty);
  }
  PutU32(list, 0);
  return list;
}

// The main arena's bytes in use and the blocks malloc maps on their own
// (the large arrays); one thread, so no other arena.
size_t InUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_BoardBytesPerGraph(benchmark::State& state) {
  ZVLog_SetConsoleHook([](const char*, size_t) {});
  const auto count = static_cast<uint32_t>(state.range(0));
  const Bytes list = SixteenByteGraphs(count);
  {
    // The process's one-time tables (the log's, the graphs' pool's, the
    // allocator's own).
    const Bytes one = SixteenByteGraphs(20000);
    CZVEWBData_C warm(nullptr, nullptr, nullptr, 1);
    warm.EWBRcvData(0, one.data(), one.size(), 2);
  }
  double per_graph = 0;
  for (auto _ : state) {
    const size_t before = InUse();
    auto board = std::make_unique<CZVEWBData_C>(nullptr, nullptr, nullptr, 1);
    board->EWBRcvData(0, list.data(), list.size(), 2);
    const size_t after = InUse();
    per_graph = static_cast<double>(after - before) / count;
    benchmark::DoNotOptimize(board->RecordsReceived());
    state.PauseTiming();
    board.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_graph"] = per_graph;
}
BENCHMARK(BM_BoardBytesPerGraph)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
