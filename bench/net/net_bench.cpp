// Framing cost against a plain copy, and TCP throughput through two
// components against a plain blocking send/recv pair, both on loopback in
// the same run.  Run inside a loopback-only namespace:
//   unshare -n bash -c 'ip link set lo up; build/rel/bench/net/net_bench'
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "TcpTestSupport.h"

namespace {

constexpr size_t kPayload = 64 * 1024;
constexpr int kPacketsPerRound = 64;

void BM_Memcpy(benchmark::State& state) {
  const auto source = Pattern(kPayload);
  std::vector<uint8_t> target(kPayload);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kPayload);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_Memcpy);

// One payload into fragment frames with their check words (MTU 1024).
void BM_PackWithCheck(benchmark::State& state) {
  void* out = nullptr;
  CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, &out);
  auto packer = ZVComPtr<IZVSocketPackerInterface>::Adopt(static_cast<IZVSocketPackerInterface*>(out));
  auto allocator = MakeAllocator();
  const auto payload = Pattern(kPayload);
  for (auto _ : state) {
    auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(
        packer->Pack(payload.data(), static_cast<int32_t>(kPayload), allocator.get()));
    benchmark::DoNotOptimize(cell->GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_PackWithCheck);

class CountingReceiver {
 public:
  static void Callback(const uint8_t* data, int32_t length, int32_t, IZVTCPSocketInterface*, void* user) {
    auto* self = static_cast<CountingReceiver*>(user);
    if (data != nullptr && length > 0) self->packets.fetch_add(1, std::memory_order_release);
  }
  std::atomic<int64_t> packets{0};
};

void BM_TcpComponents(benchmark::State& state) {
  auto manager = MakeManager();
  PlainListener listener;
  auto client = MakeTcp(manager.get(), kZVSocketTCPClient);
  CountingReceiver sink;
  Receiver client_rx;
  if (client->Connect(&Receiver::Callback, &client_rx, "127.0.0.1", listener.port(), 2, nullptr, 0, nullptr, 0, nullptr,
                      nullptr, 0) != 1) {
    state.SkipWithError("connect failed");
    return;
  }
  auto server = MakeTcp(manager.get(), kZVSocketTCPAccepted);
  server->Attach(&CountingReceiver::Callback, &sink, listener.Accept(), 0, 0, nullptr, nullptr);
  manager->AddSocket(server.get(), 0);
  client->SetMaxSendQueue(1000);
  const auto payload = Pattern(kPayload);
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPacketsPerRound; ++i) SendRetrying(client.get(), payload);
    sent += kPacketsPerRound;
    while (sink.packets.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  state.SetBytesProcessed(static_cast<int64_t>(sent * kPayload));
  client->Close();
  server->Close();
}
BENCHMARK(BM_TcpComponents)->UseRealTime();

void BM_PlainBlockingTcp(benchmark::State& state) {
  PlainListener listener;
  const int sender = PlainConnect(listener.port());
  const int receiver = listener.Accept();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> received{0};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(kPayload);
    while (!stop) {
      const ssize_t n = ::recv(receiver, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received.fetch_add(n, std::memory_order_release);
    }
  });
  const auto payload = Pattern(kPayload);
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPacketsPerRound; ++i) WriteAll(sender, payload.data(), payload.size());
    sent += kPacketsPerRound * static_cast<int64_t>(kPayload);
    while (received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  state.SetBytesProcessed(sent);
  stop = true;
  ::shutdown(sender, SHUT_RDWR);
  reader.join();
  ::close(sender);
  ::close(receiver);
}
BENCHMARK(BM_PlainBlockingTcp)->UseRealTime();

}  // namespace
