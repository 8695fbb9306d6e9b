// Reliable delivery through a lossy forwarder: two UDP components on
// loopback, a seeded path that drops, duplicates and reorders between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "UdpTestSupport.h"
#include "ZvLossyForwarder.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/ZVFrameCheck.h"
#include "NetTestHooks.h"

namespace {

constexpr int kRunLength = 5000;
// Datagrams after the run: a mode 1 receiver sees a gap only when a later
// datagram of the stream arrives, so the run's last ones need followers.
constexpr int kTrailer = 40;

// Counts deliveries per run index; warm-up and trailer datagrams are kept
// apart by their first byte.
class RunCounter {
 public:
  static void OnReceive(const uint8_t* data, int32_t length, int32_t, const sockaddr_in*, void* user) {
    auto* self = static_cast<RunCounter*>(user);
    if (length < 5 || data[0] != 'R') return;
    const uint32_t index = ZVByteReader(data + 1, 4).GetU32();
    std::scoped_lock lock(self->mutex_);
    if (index < self->counts_.size()) ++self->counts_[index];
  }
  RunCounter() : counts_(kRunLength, 0) {}
  struct Tally {
    int arrived = 0;     // indices delivered at least once
    int duplicated = 0;  // indices delivered more than once
  };
  Tally Count() {
    std::scoped_lock lock(mutex_);
    Tally t;
    for (int c : counts_) {
      if (c > 0) ++t.arrived;
      if (c > 1) ++t.duplicated;
    }
    return t;
  }

 private:
  std::mutex mutex_;
  std::vector<int> counts_;
};

struct LossResult {
  RunCounter::Tally tally;
  int32_t raw_loss = 0;  // the figure the measuring side reported last
  int64_t dropped = 0;
  int64_t seen = 0;
  bool drained = false;
};

std::vector<uint8_t> Payload(uint8_t kind, uint32_t index) {
  std::vector<uint8_t> p = Pattern(64, index);
  p[0] = kind;
  ZVByteWriter(p.data() + 1, 4).PutU32(index);
  return p;
}

// Both ends and the path run on one clock of the test's own, one
// millisecond a step, and a step ends only when nothing is in flight any
// more: every datagram sent has been read and handled at the other end.  So
// the path's round trip is 0 ms on that clock however loaded the machine is,
// and each run is the same whatever the machine's speed.
class Lockstep {
 public:
  Lockstep(CZVUDPSocket_C* a, CZVUDPSocket_C* b, ZvLossyForwarder* path) : a_(a), b_(b), path_(path) {}
  uint32_t Now() const { return now_; }
  // Waits until the counts on both sides of the path agree, twice in a row
  // (a reply may be on its way between two readings).
  bool Settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int64_t last[7] = {-1, -1, -1, -1, -1, -1, -1};
    while (std::chrono::steady_clock::now() < end) {
      const int64_t now[7] = {NetTestHooks::DatagramsOut(*a_),
                              path_->ReceivedFrom(true),
                              NetTestHooks::DatagramsOut(*b_),
                              path_->ReceivedFrom(false),
                              path_->Decided(),
                              path_->SentTo(true),
                              path_->SentTo(false)};
      const bool balanced = now[0] == now[1] && now[2] == now[3] && now[4] == now[1] + now[3] &&
                            now[5] == NetTestHooks::DatagramsIn(*a_) && now[6] == NetTestHooks::DatagramsIn(*b_);
      if (balanced && std::equal(now, now + 7, last)) return true;
      std::copy(now, now + 7, last);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return false;
  }
  // One millisecond: the path's held datagrams that are due, the workers
  // every tenth step, each followed by a wait until all is handled.
  bool Step() {
    ++now_;
    path_->Step();
    bool settled = Settle();
    if (now_ % 10 == 0) {
      NetTestHooks::Processor(*a_)->WorkerPass();
      settled = Settle() && settled;
      NetTestHooks::Processor(*b_)->WorkerPass();
      settled = Settle() && settled;
    }
    return settled;
  }

 private:
  CZVUDPSocket_C* a_;
  CZVUDPSocket_C* b_;
  ZvLossyForwarder* path_;
  std::atomic<uint32_t> now_{50000};
};

// Runs kRunLength datagrams, one a millisecond, from a sender to a receiver
// through the forwarder with reliable delivery in the given mode, then lets
// the sender's held copies run out.
LossResult RunThroughLoss(int32_t mode, ZvLossConfig config) {
  LossResult result;
  config.stepped = true;
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  auto receiver = MakeUdp(manager.get());
  UdpCollector unused;
  RunCounter counter;
  sender->SetBindIP("127.0.0.1");
  receiver->SetBindIP("127.0.0.1");
  EXPECT_EQ(sender->Open(&UdpCollector::OnReceive, &unused, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(receiver->Open(&RunCounter::OnReceive, &counter, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 1);
  ZvLossyForwarder path(config, sender->GetLocalPort(), receiver->GetLocalPort());
  Lockstep clock(sender.get(), receiver.get(), &path);
  // The session's settings: hold time 500 ms, at most 3 resends.  The
  // worker passes are the test's steps.  Round-trip probes every 100 ms
  // instead of every 10 s, so a run of a few seconds has a measured path.
  ZVRUDPTimings timings;
  timings.slow_every = 10;
  timings.answer_max_age_ms = 200;
  timings.probe_min_gap_ms = 200;
  for (CZVUDPSocket_C* end : {sender.get(), receiver.get()}) {
    EXPECT_EQ(end->StartRUDP(mode, 20, 500, 3), 1);
    CRUDPProcessor* processor = NetTestHooks::Processor(*end);
    processor->Start(mode, 20, 500, 3, false);
    processor->SetTimings(timings);
    processor->SetClock([&clock] { return clock.Now(); });
  }
  CRUDPProcessor* measuring =
      mode == 2 ? NetTestHooks::Processor(*sender.get()) : NetTestHooks::Processor(*receiver.get());
  const bool up = mode == 2;
  uint16_t sequence = 0;
  bool settled = true;
  // Warm-up on the same stream until the side that recovers has measured
  // its round trip (the first figure, 200, allows no recovery).
  for (uint32_t warm = 0; warm < 5000; ++warm) {
    const int32_t rtt = NetTestHooks::Rtt(*measuring, kLoopback, path.port());
    if (rtt >= 0 && rtt < 200) break;
    const auto p = Payload('W', warm);
    sender->SendToEx(kLoopback, path.port(), p.data(), 64, 1, &sequence, 1, 7, 1, 0, 1);
    settled = clock.Step() && settled;
  }
  EXPECT_LT(NetTestHooks::Rtt(*measuring, kLoopback, path.port()), 200);

  // The run, then followers: a lost-list receiver sees a gap only behind a
  // later datagram of the stream.
  for (uint32_t i = 0; i < kRunLength + kTrailer; ++i) {
    const auto p = Payload(i < kRunLength ? 'R' : 'T', i);
    EXPECT_EQ(sender->SendToEx(kLoopback, path.port(), p.data(), 64, 1, &sequence, 1, 7, 1, 0, 1), 64);
    settled = clock.Step() && settled;
    // Figures are recomputed every 3 s; keep the last one reported.
    const int32_t figure =
        up ? sender->GetRawLoss(kLoopback, path.port(), 1) : receiver->GetRawLoss(kLoopback, path.port(), 0);
    if (figure > 0) result.raw_loss = figure;
  }
  // Nothing can arrive any more once the sender holds nothing to resend and
  // the path holds nothing back.
  for (int i = 0; i < 2000; ++i) {
    if (NetTestHooks::SentCount(*NetTestHooks::Processor(*sender.get())) == 0 && path.HeldCount() == 0) {
      result.drained = true;
      break;
    }
    settled = clock.Step() && settled;
  }
  EXPECT_TRUE(settled) << "every step ended with nothing in flight";
  result.tally = counter.Count();
  result.dropped = path.DataDropped();
  result.seen = path.DataSeen();
  sender->Close();
  receiver->Close();
  // The clock goes with this frame; nothing may read it afterwards.
  NetTestHooks::Processor(*sender.get())->SetClock(nullptr);
  NetTestHooks::Processor(*receiver.get())->SetClock(nullptr);
  return result;
}

// The loss figure the receiver's formula gives for a share p of first
// transmissions lost and then recovered: lost / (received + lost), where the
// recovered ones count as received.
double ExpectedFigure(double p) { return 100.0 * p / (1.0 + p); }

struct ExactRow {
  const char* name;
  int32_t mode;
  double loss;
  uint32_t seed;
};

void RunExact(const ExactRow& r) {
  ZvLossConfig config;
  config.data_loss = r.loss;
  config.duplicate = 0.05;
  config.reorder = 0.05;
  config.seed = r.seed;
  const LossResult result = RunThroughLoss(r.mode, config);
  EXPECT_TRUE(result.drained);
  std::printf("%s: %d of %d arrived, %d duplicated, %lld of %lld first transmissions dropped, figure %d%%\n", r.name,
              result.tally.arrived, kRunLength, result.tally.duplicated, static_cast<long long>(result.dropped),
              static_cast<long long>(result.seen), result.raw_loss);
  EXPECT_EQ(result.tally.arrived, kRunLength) << "seed " << r.seed;
  EXPECT_EQ(result.tally.duplicated, 0) << "seed " << r.seed;
  const double measured = 100.0 * static_cast<double>(result.dropped) / static_cast<double>(result.seen);
  EXPECT_NEAR(measured, 100 * r.loss, 3) << "the path dropped what it was asked to";
  EXPECT_NEAR(result.raw_loss, ExpectedFigure(r.loss), 4) << "the reported figure";
}

TEST(ReliableUdpLoss, Mode1At10Percent) { RunExact({"lost lists, 10 %", 1, 0.10, 101}); }
TEST(ReliableUdpLoss, Mode1At30Percent) { RunExact({"lost lists, 30 %", 1, 0.30, 103}); }
TEST(ReliableUdpLoss, Mode2At10Percent) { RunExact({"receipts, 10 %", 2, 0.10, 201}); }
TEST(ReliableUdpLoss, Mode2At30Percent) { RunExact({"receipts, 30 %", 2, 0.30, 203}); }

// Half of every datagram lost, control messages and retransmissions too:
// recovery is bounded by the resend and request limits, but nothing may be
// delivered twice.
void RunHalf(int32_t mode, uint32_t seed) {
  ZvLossConfig config;
  config.data_loss = 0.5;
  config.other_loss = 0.5;
  config.duplicate = 0.05;
  config.reorder = 0.05;
  config.seed = seed;
  const LossResult result = RunThroughLoss(mode, config);
  EXPECT_TRUE(result.drained);
  std::printf("mode %d, 50 %% on every datagram: %d of %d arrived (%.1f %%), %d duplicated, figure %d%%\n", mode,
              result.tally.arrived, kRunLength, 100.0 * result.tally.arrived / kRunLength, result.tally.duplicated,
              result.raw_loss);
  ::testing::Test::RecordProperty("arrived", result.tally.arrived);
  EXPECT_EQ(result.tally.duplicated, 0) << "seed " << seed;
  EXPECT_GE(result.tally.arrived, kRunLength * 4 / 10) << "at least what the path let through";
}

TEST(ReliableUdpLoss, Mode1At50PercentEverywhere) { RunHalf(1, 105); }
TEST(ReliableUdpLoss, Mode2At50PercentEverywhere) { RunHalf(2, 205); }

}  // namespace
