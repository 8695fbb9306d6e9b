// Goodput of reliable delivery against plain datagrams on loopback, both
// through the same lossy forwarder in the same run: bytes of distinct
// payloads that reach the receiver's callback per second, for bursts of
// 1000-byte payloads.  A payload delivered again is counted apart.
// Run inside a loopback-only namespace:
//   unshare -n bash -c 'ip link set lo up; build/rel/bench/net/net_rudp_bench'
// Ratios: reliable / plain at the same loss.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>
#include <thread>

#include "UdpTestSupport.h"
#include "ZvLossyForwarder.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/ZVFrameCheck.h"

namespace {

constexpr int kBurst = 200;
constexpr int kPayload = 1000;

std::atomic<int64_t> g_delivered{0};
std::atomic<int64_t> g_again{0};
std::mutex g_seen_mutex;
std::vector<bool> g_seen;

// Payloads carry their number in their first four bytes.
void OnReceive(const uint8_t* data, int32_t length, int32_t, const sockaddr_in*, void*) {
  if (length != kPayload) return;
  const uint32_t index = ZVByteReader(data, 4).GetU32();
  std::scoped_lock lock(g_seen_mutex);
  if (index >= g_seen.size()) g_seen.resize(index + 1024);
  if (g_seen[index]) {
    ++g_again;
    return;
  }
  g_seen[index] = true;
  ++g_delivered;
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// mode 0: plain datagrams; 1 and 2: reliable delivery in that mode.
void BM_UdpGoodput(benchmark::State& state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const double loss = static_cast<double>(state.range(1)) / 100.0;
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  auto receiver = MakeUdp(manager.get());
  sender->SetBindIP("127.0.0.1");
  receiver->SetBindIP("127.0.0.1");
  sender->Open(&OnReceive, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
  receiver->Open(&OnReceive, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
  ZvLossConfig config;
  config.data_loss = loss;
  config.other_loss = mode == 0 ? loss : 0;
  config.seed = 7;
  ZvLossyForwarder path(config, sender->GetLocalPort(), receiver->GetLocalPort());
  const uint32_t owner = mode == 0 ? 0 : 1;
  uint16_t sequence = 0;
  auto payload = Pattern(kPayload);
  uint32_t next_index = 0;
  {
    std::scoped_lock lock(g_seen_mutex);
    g_seen.assign(1 << 20, false);
  }
  g_again = 0;
  if (mode != 0) {
    sender->StartRUDP(mode, 20, 500, 3);
    receiver->StartRUDP(mode, 20, 500, 3);
    ZVRUDPTimings timings;
    timings.slow_every = 10;
    timings.answer_max_age_ms = 1000;
    timings.probe_min_gap_ms = 200;
    sender->ProcessorForTest()->SetTimings(timings);
    receiver->ProcessorForTest()->SetTimings(timings);
    CRUDPProcessor* measuring = mode == 2 ? sender->ProcessorForTest() : receiver->ProcessorForTest();
    const uint8_t small[8] = {};
    WaitUntil(
        [&] {
          sender->SendToEx(kLoopback, path.port(), small, sizeof(small), 1, &sequence, owner, 7, 1, 0, 1);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          const int32_t rtt = measuring->RttForTest(kLoopback, path.port());
          return rtt >= 0 && rtt < 200;
        },
        15000);
  }
  int64_t delivered_total = 0;
  int64_t incomplete = 0;
  for (auto _ : state) {
    const int64_t before = g_delivered;
    const int64_t seen_before = path.FromASeen();
    const int64_t dropped_before = path.FromADropped();
    for (int i = 0; i < kBurst; ++i) {
      ZVByteWriter(payload.data(), 4).PutU32(next_index++);
      sender->SendToEx(kLoopback, path.port(), payload.data(), kPayload, 1, &sequence, owner, 7, 1, 0, 1);
    }
    bool complete = false;
    if (mode == 0) {
      // Plain datagrams: done when all that the path let through arrived.
      complete = WaitUntil(
          [&] {
            const int64_t passed = (path.FromASeen() - seen_before) - (path.FromADropped() - dropped_before);
            return path.FromASeen() - seen_before == kBurst && g_delivered - before >= passed;
          },
          5000);
    } else {
      // Reliable: done when all arrived.  A lost-list receiver sees a gap
      // only behind a later datagram, so small followers go while waiting.
      const uint8_t small[8] = {};
      complete = WaitUntil(
          [&] {
            if (mode == 1)
              sender->SendToEx(kLoopback, path.port(), small, sizeof(small), 1, &sequence, owner, 7, 1, 0, 1);
            if (g_delivered - before >= kBurst) return true;
            if (mode == 1) std::this_thread::sleep_for(std::chrono::microseconds(500));
            return false;
          },
          5000);
    }
    if (!complete) ++incomplete;
    delivered_total += g_delivered - before;
  }
  state.SetBytesProcessed(delivered_total * kPayload);
  state.counters["delivered_share"] =
      static_cast<double>(delivered_total) / static_cast<double>(state.iterations() * kBurst);
  state.counters["incomplete_bursts"] = static_cast<double>(incomplete);
  state.counters["delivered_again"] = static_cast<double>(g_again);
  sender->Close();
  receiver->Close();
}
BENCHMARK(BM_UdpGoodput)
    ->ArgNames({"mode", "loss"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({0, 10})
    ->Args({2, 10})
    ->Args({1, 10})
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
