// The TCP path against its plain baselines, each measured in the same
// benchmark so a loaded machine slows both alike; the "ratio" counter is
// path / baseline (above 1: the path is faster).
//   BM_FrameCheck: a single frame with its check word around a 1000-byte
//     payload, against zlib's crc32 over the same 1000 bytes.
//   BM_Tcp/<payload>: payloads from one TCP component to another (packed,
//     split), against plain blocking send/recv of the same payloads.
//   BM_UdpSeal/<payload>: datagrams from a UDP component to the address it
//     seals for (a member's to the room server), against the same component
//     sending them unsealed.
//   BM_UdpOpenSeal/<payload>: frames handed to a client's UDP component
//     from the room server's address sealed for it (the seal opened, its
//     number taken, the frame delivered), against the same frames unsealed
//     to a component that opens no seals; also the cost of refusing each
//     of the same frames unsealed (a forger's), counted per datagram.
// Run inside a loopback-only namespace:
//   unshare -rn bash -c 'ip link set lo up; build/rel/bench/net/net_bench'
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stop_token>
#include <thread>

#include "TcpTestSupport.h"
#include "UdpTestSupport.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/net/ZVDatagramSeal.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void SetRatio(benchmark::State& state, double path_bytes, double path_s, double base_bytes, double base_s) {
  const double path = path_s > 0 ? path_bytes / path_s : 0;
  const double base = base_s > 0 ? base_bytes / base_s : 0;
  state.counters["path_MBps"] = path / 1e6;
  state.counters["base_MBps"] = base / 1e6;
  state.counters["ratio"] = base > 0 ? path / base : 0;
}

ZVComPtr<IZVSocketPackerInterface> MakePacker() {
  void* out = nullptr;
  CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, &out);
  return ZVComPtr<IZVSocketPackerInterface>::Adopt(static_cast<IZVSocketPackerInterface*>(out));
}

// Framing: cell from the allocator, header, copy, check word, release.
void BM_FrameCheck(benchmark::State& state) {
  constexpr int kPayload = 1000;
  constexpr int kRound = 512;
  auto packer = MakePacker();
  auto allocator = MakeAllocator();
  const auto payload = Pattern(kPayload);
  Clock::duration path{};
  Clock::duration base{};
  int64_t rounds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kRound; ++i) {
      auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->PackSingle(payload.data(), kPayload, allocator.get()));
      benchmark::DoNotOptimize(cell->GetData()[2]);
    }
    const auto t1 = Clock::now();
    uLong crc = 0;
    for (int i = 0; i < kRound; ++i) {
      crc = ::crc32(0L, payload.data(), kPayload);
      benchmark::DoNotOptimize(crc);
    }
    const auto t2 = Clock::now();
    path += t1 - t0;
    base += t2 - t1;
    ++rounds;
  }
  const double bytes = static_cast<double>(rounds) * kRound * kPayload;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  SetRatio(state, bytes, Seconds(path), bytes, Seconds(base));
}
BENCHMARK(BM_FrameCheck);

class CountingReceiver {
 public:
  static void Callback(const uint8_t* data, int32_t length, int32_t, IZVTCPSocketInterface*, void* user) {
    auto* self = static_cast<CountingReceiver*>(user);
    if (data != nullptr && length > 0) self->bytes.fetch_add(length, std::memory_order_release);
  }
  std::atomic<int64_t> bytes{0};
};

template <class F>
bool WaitFor(F done, int timeout_ms = 20000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Component pair and plain pair, one round each per iteration.
constexpr int32_t kMaxSendQueue = 1000;

void BM_Tcp(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int64_t per_round = std::max<int64_t>(16, (2 << 20) / static_cast<int64_t>(size));
  const int64_t round_bytes = per_round * static_cast<int64_t>(size);
  const auto payload = Pattern(size);

  auto manager = MakeManager();
  PlainListener listener;
  auto client = MakeTcp(manager.get(), kZVSocketTCPClient);
  Receiver client_rx;
  if (client->Connect(&Receiver::Callback, &client_rx, "127.0.0.1", listener.port(), 2, nullptr, 0, nullptr, 0, nullptr,
                      nullptr, 0) != 1) {
    state.SkipWithError("connect failed");
    return;
  }
  CountingReceiver sink;
  auto server = MakeTcp(manager.get(), kZVSocketTCPAccepted);
  server->Attach(&CountingReceiver::Callback, &sink, listener.Accept(), 0, 0, nullptr, nullptr);
  manager->AddSocket(server.get(), 0);
  client->SetMaxSendQueue(kMaxSendQueue);

  PlainListener plain_listener;
  const int sender = PlainConnect(plain_listener.port());
  const int receiver = plain_listener.Accept();
  std::atomic<int64_t> plain_received{0};
  std::jthread reader;
  const bool reading = ZVStartThread(&reader, [&](std::stop_token stop) {
    // A stop shuts the socket down, which ends the recv waiting on it.
    std::stop_callback wake(stop, [receiver] { ::shutdown(receiver, SHUT_RDWR); });
    std::vector<uint8_t> buffer(64 * 1024);
    while (!stop.stop_requested()) {
      const ssize_t n = ::recv(receiver, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      plain_received.fetch_add(n, std::memory_order_release);
    }
  });
  if (!reading) state.SkipWithError("the reader thread did not start");

  Clock::duration path{};
  Clock::duration base{};
  int64_t path_sent = 0;
  int64_t base_sent = 0;
  bool failed = !reading;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int64_t i = 0; i < per_round && !failed; ++i) {
      while (client->SendData(payload.data(), static_cast<int32_t>(size), 1, 0, 2, 1) != static_cast<int32_t>(size)) {
        if (client->IsConnected() == 0) {
          failed = true;
          break;
        }
        // A full queue is waited out as the session's sender does it (on
        // the queue's condition), not by spinning, which would take the
        // processor from the threads that empty it.
        client->WaitSendQueueAtMost(kMaxSendQueue, 100);
      }
    }
    path_sent += round_bytes;
    failed = failed || !WaitFor([&] { return sink.bytes.load(std::memory_order_acquire) >= path_sent; });
    const auto t1 = Clock::now();
    for (int64_t i = 0; i < per_round; ++i) WriteAll(sender, payload.data(), size);
    base_sent += round_bytes;
    failed = failed || !WaitFor([&] { return plain_received.load(std::memory_order_acquire) >= base_sent; });
    const auto t2 = Clock::now();
    path += t1 - t0;
    base += t2 - t1;
    if (failed) {
      state.SkipWithError("a round did not arrive");
      break;
    }
  }
  state.SetBytesProcessed(path_sent);
  SetRatio(state, static_cast<double>(path_sent), Seconds(path), static_cast<double>(base_sent), Seconds(base));
  ZVStopThread(&reader);
  ::shutdown(sender, SHUT_RDWR);
  ::close(sender);
  ::close(receiver);
  client->Close();
  server->Close();
}
BENCHMARK(BM_Tcp)->Arg(64)->Arg(1024)->Arg(16 * 1024)->Arg(64 * 1024)->UseRealTime()->MinTime(1.0);

// The seal's cost on the send path: the tag over the datagram, the copy
// behind the header, the lock around the sequence number.  The receiver
// never reads; what the kernel drops costs the sender the same.
void BM_UdpSeal(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  constexpr int kRound = 512;
  const auto payload = Pattern(size);
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  UdpCollector unused;
  PlainUdp receiver;
  if (!OpenOnLoopback(sender.get(), &unused)) {
    state.SkipWithError("the UDP component did not open");
    return;
  }
  ZVDatagramSealing* sealing = ZVDatagramSealingOf(sender.get());
  const ZVSipKey key{0x0123456789abcdefull, 0xfedcba9876543210ull};
  Clock::duration path{};
  Clock::duration base{};
  int64_t rounds = 0;
  const auto send_round = [&] {
    for (int i = 0; i < kRound; ++i) {
      benchmark::DoNotOptimize(
          sender->SendTo(kLoopback, receiver.port(), payload.data(), static_cast<int32_t>(size), 1, 0, 0, 1));
    }
  };
  for (auto _ : state) {
    sealing->SealTo(kLoopback, receiver.port(), 1002, key);
    const auto t0 = Clock::now();
    send_round();
    const auto t1 = Clock::now();
    sealing->StopSealing();
    send_round();
    const auto t2 = Clock::now();
    path += t1 - t0;
    base += t2 - t1;
    ++rounds;
  }
  const double bytes = static_cast<double>(rounds) * kRound * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  SetRatio(state, bytes, Seconds(path), bytes, Seconds(base));
  state.counters["sealed_ns_per_datagram"] =
      rounds > 0 ? Seconds(path) * 1e9 / (static_cast<double>(rounds) * kRound) : 0;
  state.counters["plain_ns_per_datagram"] =
      rounds > 0 ? Seconds(base) * 1e9 / (static_cast<double>(rounds) * kRound) : 0;
  sender->Close();
}
BENCHMARK(BM_UdpSeal)->Arg(64)->Arg(1024)->UseRealTime()->MinTime(1.0);

int64_t g_frames_delivered = 0;
void CountFrame(const uint8_t*, int32_t, int32_t, const sockaddr_in*, void*) { ++g_frames_delivered; }

// The seal's cost on the receive path, without the kernel: the receive
// step's handling of one datagram (the lock, the seal's parse, the window,
// the tag, the frame's unpacking and delivery).  The same component
// handles the three kinds in turn, so a loaded machine slows all alike.
void BM_UdpOpenSeal(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  constexpr int kRound = 512;
  auto manager = MakeManager();
  manager->SetSenderID(1, 1002);
  auto client = MakeUdp(manager.get());
  client->SetBindIP("127.0.0.1");
  if (client->Open(&CountFrame, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr) != 1) {
    state.SkipWithError("the UDP component did not open");
    return;
  }
  ZVDatagramSealing* sealing = ZVDatagramSealingOf(client.get());
  const ZVSipKey key{0x0123456789abcdefull, 0xfedcba9876543210ull};
  constexpr uint16_t kServerPort = 0x3930;  // any: nothing is sent there
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = kLoopback;
  server.sin_port = kServerPort;
  auto allocator = MakeAllocator();
  const auto payload = Pattern(size);
  auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(
      manager->Packer()->PackSingle(payload.data(), static_cast<int32_t>(size), allocator.get()));
  const std::vector<uint8_t> frame = CellBytes(cell.get());
  std::vector<std::vector<uint8_t>> sealed(kRound);
  // The receive step hands the socket its own buffer, which a handler may
  // change: each datagram is copied there first, as recvfrom would.
  std::array<uint8_t, kZVUDPReceiveBuffer> work{};
  uint64_t sequence = 0;
  Clock::duration opened{};
  Clock::duration plain{};
  Clock::duration refused{};
  int64_t rounds = 0;
  const int64_t delivered_before = g_frames_delivered;
  const auto handle = [&](const std::vector<uint8_t>& datagram) {
    const size_t n = std::min(datagram.size(), work.size());
    std::memcpy(work.data(), datagram.data(), n);
    client->HandleDatagram(work.data(), static_cast<int32_t>(n), server);
  };
  for (auto _ : state) {
    for (auto& d : sealed) d = ZVSeal_Wrap(key, kZVRoomServerSender, ++sequence, frame.data(), frame.size());
    sealing->OpenSealsFrom(kLoopback, kServerPort, kZVRoomServerSender, key);
    const auto t0 = Clock::now();
    for (const auto& d : sealed) handle(d);
    const auto t1 = Clock::now();
    for (int i = 0; i < kRound; ++i) handle(frame);
    const auto t2 = Clock::now();
    sealing->StopSealing();
    for (int i = 0; i < kRound; ++i) handle(frame);
    const auto t3 = Clock::now();
    opened += t1 - t0;
    refused += t2 - t1;
    plain += t3 - t2;
    ++rounds;
  }
  if (g_frames_delivered - delivered_before != 2 * rounds * kRound) {
    state.SkipWithError("not every opened or plain frame was delivered");
  }
  const double datagrams = static_cast<double>(rounds) * kRound;
  const double bytes = datagrams * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  SetRatio(state, bytes, Seconds(opened), bytes, Seconds(plain));
  state.counters["sealed_ns_per_datagram"] = datagrams > 0 ? Seconds(opened) * 1e9 / datagrams : 0;
  state.counters["plain_ns_per_datagram"] = datagrams > 0 ? Seconds(plain) * 1e9 / datagrams : 0;
  state.counters["refused_ns_per_datagram"] = datagrams > 0 ? Seconds(refused) * 1e9 / datagrams : 0;
  client->Close();
}
BENCHMARK(BM_UdpOpenSeal)->Arg(64)->Arg(1024)->UseRealTime()->MinTime(1.0);

}  // namespace
