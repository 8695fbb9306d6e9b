// What a joiner pays to apply a board he receives as a status list, by
// record count: BM_ApplyBoard runs the whiteboard receiver (CZVEWBData_C,
// graphs behind a hash index on document, owner and sequence);
// BM_ApplyBoardLinear, the baseline in the same run, applies the same
// records to a list searched from the front for every record, as the
// receiver did before.  Records are 16 bytes (an empty graph each, the
// smallest a member can draw), all new, as a board drawn by one member.
// Counter records_per_s.  The linear baseline stops at 100,000 records:
// beyond that it runs for minutes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/files/CZVEWBGraph_C.h"

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A status list of count empty graphs of one owner: count, each record
// behind its length, a closing word.
std::vector<uint8_t> StatusList(uint32_t count) {
  std::vector<uint8_t> list;
  list.reserve(8 + static_cast<size_t>(count) * 20);
  PutU32(list, count);
  for (uint32_t i = 0; i < count; ++i) {
    PutU32(list, 16);
    PutU32(list, 0);     // page
    PutU32(list, 5000);  // owner
    PutU32(list, i);     // sequence
    PutU32(list, kEWBEmpty);
  }
  PutU32(list, 0);
  return list;
}

// The receiver's old look-up: every record searched the whole list.
class LinearBoard {
 public:
  void Apply(const uint8_t* data, size_t length) {
    ZVEWBRecordHeader header;
    if (!ZVEWBReadHeader(data, length, &header)) return;
    const uint8_t* body = data + header.body_offset;
    const size_t body_length = length - header.body_offset;
    for (const auto& g : graphs_) {
      if (g->document_id == header.document_id && g->owner == header.owner && g->sequence == header.sequence) {
        g->Parse(body, body_length);
        return;
      }
    }
    auto graph =
        std::make_unique<CZVEWBGraph_C>(header.type, header.document_id, header.sequence, header.owner, header.page);
    if (graph->Parse(body, body_length)) graphs_.push_back(std::move(graph));
  }
  size_t Size() const { return graphs_.size(); }

 private:
  std::vector<std::unique_ptr<CZVEWBGraph_C>> graphs_;
};

void ApplyLinear(LinearBoard& board, const std::vector<uint8_t>& list) {
  size_t at = 4;
  while (at + 4 <= list.size()) {
    const uint32_t n = static_cast<uint32_t>(list[at]) | (static_cast<uint32_t>(list[at + 1]) << 8) |
                       (static_cast<uint32_t>(list[at + 2]) << 16) | (static_cast<uint32_t>(list[at + 3]) << 24);
    at += 4;
    if (n == 0 || at + n > list.size()) break;
    board.Apply(list.data() + at, n);
    at += n;
  }
}

// The receiver logs a line per status list; nothing per record.
void Quiet() {
  ZVLog_SetConsoleHook([](const char*, size_t) {});
}

void BM_ApplyBoard(benchmark::State& state) {
  Quiet();
  const auto count = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> list = StatusList(count);
  for (auto _ : state) {
    CZVEWBData_C board(nullptr, nullptr, nullptr, 1);
    board.EWBRcvData(0, list.data(), list.size(), 2);
    benchmark::DoNotOptimize(board.RecordsReceived());
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyBoard)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

void BM_ApplyBoardLinear(benchmark::State& state) {
  Quiet();
  const auto count = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> list = StatusList(count);
  for (auto _ : state) {
    LinearBoard board;
    ApplyLinear(board, list);
    benchmark::DoNotOptimize(board.Size());
  }
  state.counters["records_per_s"] = benchmark::Counter(
      static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyBoardLinear)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
