// The cost of gathering a web answer from its body chunks: the request
// layer's answer buffer against a plain std::string append of the same
// chunks, for answers of 64 KiB to 10 MiB, in the client's body blocks and
// in the small chunks a slow peer's stream can hand over.  The "ratio" rows
// time both in the same iterations and report answer time / string time;
// the "per_byte_ns" counter shows whether the cost stays linear in size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "av_com/net/ZVHttpClient.h"
#include "sdk/core/CGlobalHttp.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSmallChunk = 511;

void AppendAnswer(const std::string& chunk, uint32_t size) {
  ZVHttpAnswer answer;
  for (uint32_t at = 0; at < size; at += static_cast<uint32_t>(chunk.size())) {
    const auto n = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), size - at);
    if (!ZVHttpDownload_Append(&answer, chunk.data(), n)) std::abort();
  }
  benchmark::DoNotOptimize(answer.data.get());
}

void AppendString(const std::string& chunk, uint32_t size) {
  std::string text;
  for (uint32_t at = 0; at < size; at += static_cast<uint32_t>(chunk.size())) {
    const auto n = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), size - at);
    text.append(chunk.data(), n);
  }
  benchmark::DoNotOptimize(text.data());
}

void SetCounters(benchmark::State& state, uint32_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_Answer(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const std::string chunk(static_cast<size_t>(state.range(1)), 'r');
  for (auto _ : state) AppendAnswer(chunk, size);
  SetCounters(state, size);
}

void BM_StringBaseline(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const std::string chunk(static_cast<size_t>(state.range(1)), 'r');
  for (auto _ : state) AppendString(chunk, size);
  SetCounters(state, size);
}

// Both in each iteration, so a loaded machine slows both alike.
void BM_Ratio(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const std::string chunk(static_cast<size_t>(state.range(1)), 'r');
  double answer_s = 0;
  double string_s = 0;
  // The two take turns going first: whichever runs second finds the heap
  // as the first left it (a freed block of megabytes raises the allocator's
  // threshold for mapping fresh pages), which is no part of either's cost.
  bool string_first = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (string_first) {
      AppendString(chunk, size);
    } else {
      AppendAnswer(chunk, size);
    }
    const auto t1 = Clock::now();
    if (string_first) {
      AppendAnswer(chunk, size);
    } else {
      AppendString(chunk, size);
    }
    const auto t2 = Clock::now();
    string_s += std::chrono::duration<double>(string_first ? t1 - t0 : t2 - t1).count();
    answer_s += std::chrono::duration<double>(string_first ? t2 - t1 : t1 - t0).count();
    string_first = !string_first;
  }
  state.counters["ratio"] = string_s > 0 ? answer_s / string_s : 0;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["per_byte_ns"] = iterations > 0 ? answer_s * 1e9 / iterations / size : 0;
  state.counters["baseline_per_byte_ns"] = iterations > 0 ? string_s * 1e9 / iterations / size : 0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int64_t chunk : {int64_t{kZVHttpBodyBlock}, int64_t{kSmallChunk}}) {
    for (const int64_t size :
         {int64_t{64} << 10, int64_t{256} << 10, int64_t{1} << 20, int64_t{4} << 20, int64_t{kZVHttpAnswerMax}}) {
      b->Args({size, chunk});
    }
  }
  b->ArgNames({"size", "chunk"})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_StringBaseline)->Apply(Sizes);
BENCHMARK(BM_Answer)->Apply(Sizes);
BENCHMARK(BM_Ratio)->Apply(Sizes);
