// Reliable UDP streaming at a meeting's rate against the plain UDP
// component, both through the same seeded lossy forwarder in the same
// iteration.  Every datagram on the path is lossy at the given rate (data,
// resends, lost lists, receipts, probes).  Each run opens fresh sockets, so
// the reliable side starts with a peer it has never measured.
//   delivered:   distinct payloads that arrived / payloads sent (reliable)
//   resends_per: datagrams the sender put out beyond the first copies,
//                per payload
//   ratio:       reliable goodput / plain goodput (distinct payload bytes
//                from the first send until the last arrival or the path
//                has settled)
// Run inside a loopback-only namespace:
//   unshare -rn bash -c 'ip link set lo up; build/rel/bench/net/net_rudp_bench'
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "UdpTestSupport.h"
#include "ZvLossyForwarder.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "NetTestHooks.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPayload = 1000;
constexpr int kStream = 5000;
// Datagrams per second of the stream: a few video streams of a meeting.
constexpr int kRate = 10000;
constexpr int kSettleMs = 4000;

// Payloads carry their number in their first four bytes.
struct Sink {
  static void OnReceive(const uint8_t* data, int32_t length, int32_t, const sockaddr_in*, void* user) {
    if (length != kPayload) return;
    auto* self = static_cast<Sink*>(user);
    const uint32_t index = ZVByteReader(data, 4).GetU32();
    std::scoped_lock lock(self->mutex);
    if (index >= self->seen.size()) return;
    if (self->seen[index]) return;
    self->seen[index] = true;
    self->last = Clock::now();
    self->delivered.fetch_add(1, std::memory_order_release);
  }
  std::mutex mutex;
  std::vector<bool> seen = std::vector<bool>(kStream, false);
  Clock::time_point last{};
  std::atomic<int64_t> delivered{0};
};

struct RunResult {
  double seconds = 0;
  int64_t delivered = 0;
  int64_t resends = 0;
};

// mode 0: plain component datagrams; 1 and 2: reliable delivery.
// warm: the reliable side has measured its round trip to the receiver
// before the stream starts (short probe periods, then a wait for the
// answer), as on a path that has been in use for a while.
RunResult RunStream(int32_t mode, double loss, uint32_t seed, bool warm) {
  RunResult result;
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  auto receiver = MakeUdp(manager.get());
  Sink sink;
  sender->SetBindIP("127.0.0.1");
  receiver->SetBindIP("127.0.0.1");
  sender->Open(&Sink::OnReceive, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
  receiver->Open(&Sink::OnReceive, &sink, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
  if (mode != 0) {
    // As the session starts it: hold 500 ms, at most 3 resends.
    sender->StartRUDP(mode, 20, 500, 3);
    receiver->StartRUDP(mode, 20, 500, 3);
  }
  ZvLossConfig config;
  config.data_loss = loss;
  config.other_loss = loss;
  config.seed = seed;
  ZvLossyForwarder path(config, sender->GetLocalPort(), receiver->GetLocalPort());
  const uint32_t owner = mode == 0 ? 0 : 1;
  const uint8_t small[8] = {};
  uint16_t sequence = 0;
  auto payload = Pattern(kPayload);
  if (mode != 0 && warm) {
    ZVRUDPTimings timings;
    timings.slow_every = 10;
    timings.answer_max_age_ms = 1000;
    timings.probe_min_gap_ms = 200;
    NetTestHooks::Processor(*sender.get())->SetTimings(timings);
    const auto give_up = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < give_up) {
      sender->SendToEx(kLoopback, path.port(), small, sizeof(small), 1, &sequence, owner, 7, 1, 0, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const int32_t rtt = NetTestHooks::Rtt(*NetTestHooks::Processor(*sender.get()), kLoopback, path.port());
      if (rtt >= 0 && rtt < 200) break;
    }
  }
  const int64_t seen_before = path.FromASeen();
  const int64_t data_before = path.DataSeen();
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / kRate);
  const auto start = Clock::now();
  for (int i = 0; i < kStream; ++i) {
    const auto due = start + i * interval;
    while (Clock::now() < due) std::this_thread::yield();
    ZVByteWriter(payload.data(), 4).PutU32(static_cast<uint32_t>(i));
    sender->SendToEx(kLoopback, path.port(), payload.data(), kPayload, 1, &sequence, owner, 7, 1, 0, 1);
  }
  // After the stream: a real stream goes on, so small followers keep
  // coming (a lost-list receiver sees a gap only behind a later datagram).
  const auto end = Clock::now() + std::chrono::milliseconds(kSettleMs);
  auto last_change = Clock::now();
  int64_t last_count = -1;
  while (Clock::now() < end) {
    const int64_t now_count = sink.delivered.load(std::memory_order_acquire);
    if (now_count >= kStream) break;
    if (now_count != last_count) {
      last_count = now_count;
      last_change = Clock::now();
    }
    // Plain datagrams: done once everything the path let through is in
    // and nothing moved for a while.
    if (mode == 0 && path.FromASeen() >= kStream && now_count >= path.FromASeen() - path.FromADropped() &&
        Clock::now() - last_change > std::chrono::milliseconds(50)) {
      break;
    }
    if (mode == 1) sender->SendToEx(kLoopback, path.port(), small, sizeof(small), 1, &sequence, owner, 7, 1, 0, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::scoped_lock lock(sink.mutex);
    result.delivered = sink.delivered.load();
    result.seconds = std::chrono::duration<double>((sink.last > start ? sink.last : Clock::now()) - start).count();
  }
  // Everything from the sender beyond its first copies and the followers
  // (resends, and the few probes and statistics).
  result.resends = mode == 0 ? 0 : (path.FromASeen() - seen_before) - (path.DataSeen() - data_before);
  sender->Close();
  receiver->Close();
  return result;
}

void BM_UdpStream(benchmark::State& state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const double loss = static_cast<double>(state.range(1)) / 100.0;
  const bool warm = state.range(2) != 0;
  double plain_bytes = 0;
  double plain_s = 0;
  double path_bytes = 0;
  double path_s = 0;
  int64_t delivered = 0;
  int64_t resends = 0;
  int64_t runs = 0;
  uint32_t seed = 7;
  for (auto _ : state) {
    const RunResult plain = RunStream(0, loss, seed, false);
    const RunResult reliable = RunStream(mode, loss, seed, warm);
    ++seed;
    plain_bytes += static_cast<double>(plain.delivered) * kPayload;
    plain_s += plain.seconds;
    path_bytes += static_cast<double>(reliable.delivered) * kPayload;
    path_s += reliable.seconds;
    delivered += reliable.delivered;
    resends += reliable.resends;
    ++runs;
  }
  const double plain_rate = plain_s > 0 ? plain_bytes / plain_s : 0;
  const double path_rate = path_s > 0 ? path_bytes / path_s : 0;
  state.counters["path_MBps"] = path_rate / 1e6;
  state.counters["base_MBps"] = plain_rate / 1e6;
  state.counters["ratio"] = plain_rate > 0 ? path_rate / plain_rate : 0;
  state.counters["delivered"] = static_cast<double>(delivered) / static_cast<double>(runs * kStream);
  state.counters["resends_per"] = static_cast<double>(resends) / static_cast<double>(runs * kStream);
}
BENCHMARK(BM_UdpStream)
    ->ArgNames({"mode", "loss", "warm"})
    ->Args({2, 0, 0})
    ->Args({1, 0, 0})
    ->Args({2, 0, 1})
    ->Args({1, 0, 1})
    ->Args({2, 10, 0})
    ->Args({1, 10, 0})
    ->Args({2, 10, 1})
    ->Args({1, 10, 1})
    ->Args({2, 30, 0})
    ->Args({1, 30, 0})
    ->Args({2, 30, 1})
    ->Args({1, 30, 1})
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
