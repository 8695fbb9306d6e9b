// Network detection: the loss arithmetic over hand-fed answers, the timer
// pass on a hand-moved clock, and whole detections of a logged-in session
// against the local meeting server, which loses chosen probes or answers.
#include "av_com/protocol/ZVDetectNet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "server/ZVMeetingServer.h"
#include "ProtocolTestHooks.h"

namespace {

// One probe answer as fed to the detector; in the rows below a gap in x while y stays steady
// counts as a lost probe, and a gap in y counts as a lost answer.
struct Answer {
  uint32_t x;
  uint32_t y;
};

// Answers whose x and y both run from `from` to `to` inclusive, so nothing is lost in that range.
std::vector<Answer> Straight(uint32_t from, uint32_t to) {
  std::vector<Answer> out;
  for (uint32_t i = from; i <= to; ++i) out.push_back({i, i});
  return out;
}

std::vector<Answer> Join(std::vector<std::vector<Answer>> parts) {
  std::vector<Answer> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Packs each answer as 8 bytes, x then y in host byte order, and hands it to the detector as if it
// came off the wire, one call per answer.
void Feed(SZVProtocolAM* am, const std::vector<Answer>& answers) {
  for (const Answer& a : answers) {
    uint8_t payload[8];
    memcpy(payload, &a.x, 4);
    memcpy(payload + 4, &a.y, 4);
    ZVDetectNet_OnRcvAck(am, payload, sizeof payload);
  }
}

// The reliable-UDP loss percentages that FakeRudp reports; signed, so that a row can feed a
// negative value.
struct Rudp {
  int32_t up = 0;
  int32_t down = 0;
};

// Writes each word least significant byte first, the layout the probe header is compared against
// byte for byte.
Bytes Join32(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

// Loss source put in place of the reliable-UDP figures: r->up when the up direction is asked for,
// r->down otherwise.
int32_t FakeRudp(SZVProtocolAM*, uint8_t up, void* user) {
  const auto* r = static_cast<const Rudp*>(user);
  return up != 0 ? r->up : r->down;
}

// Hand-moved clock, read through ManualTick whenever the detector asks for the time.
std::atomic<uint32_t> g_tick{0};
uint32_t ManualTick(void*) { return g_tick.load(); }

// Timings for hand-driven tests: probe_count probes with no spacing between them.
ZVDetectNetTimings Quick(int32_t count) {
  ZVDetectNetTimings t;
  t.probe_count = count;
  t.spacing_ms = 0;
  // The real timer thread never fires in the hand-driven tests.
  t.tick_ms = 0x7FFFFFFF;
  return t;
}

// A fresh protocol object per test, with reliable-UDP figures taken from rudp_. log_ is declared
// before h_, so the capture is still alive while the object is destroyed.
class DetectArithmetic : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(h_.am, nullptr);
    am_ = h_.am;
    detect_ = am_->net_detect;
    ASSERT_NE(detect_, nullptr);
    // The hook keeps a pointer to rudp_, so a row that overwrites rudp_ changes what the detector
    // reads next.
    ProtocolTestHooks::SetDetectRUDPLossSource(detect_, &FakeRudp, &rudp_);
  }
  void TearDown() override { h_.Destroy(); }

  std::pair<uint32_t, uint32_t> Rates() {
    uint32_t up = 0, down = 0;
    ZVDetectNet_GetLostRate(am_, &up, &down);
    return {up, down};
  }

  ZvLogCapture log_;
  ProtocolHolder h_;
  SZVProtocolAM* am_ = nullptr;
  ZVDetectNet* detect_ = nullptr;
  Rudp rudp_;
};

TEST_F(DetectArithmetic, LossCountsAndPercentagesPerAnswerSequence) {
  struct Row {
    const char* name;
    int32_t count;
    std::vector<Answer> answers;
    Rudp rudp;
    uint32_t up_loss;    // before the result
    uint32_t down_loss;  // before the result
    const char* line;
    uint32_t up_pct;
    uint32_t down_pct;
  };
  // In the "one lost probe" row, x runs 0 to 4 then 6 to 9, so probe 5 never arrived: 1 of 10 up,
  // 10%; y runs 0 to 8 with no gap, so nothing is lost down. The stored figures are the larger of
  // the computed and reliable-UDP figures, clamped to 0..100, as the "wins" and "clamped" rows
  // show.
  const Row rows[] = {
      {"every probe answered, Y = X",
       500,
       Straight(0, 499),
       {0, 0},
       0,
       0,
       "End Detect UDPLost Up[0%][0/500] Down[0%][0/500]",
       0,
       0},
      {"every probe answered: the stored figures are the reliable-UDP ones",
       500,
       Straight(0, 499),
       {7, 3},
       0,
       0,
       "End Detect UDPLost Up[0%][0/500] Down[0%][0/500]",
       7,
       3},
      {"one lost probe: X 4 to 6, Y 4 to 5",
       10,
       Join({Straight(0, 4), {{6, 5}, {7, 6}, {8, 7}, {9, 8}}}),
       {},
       1,
       0,
       "End Detect UDPLost Up[10%][1/10] Down[0%][0/9]",
       10,
       0},
      {"one lost answer: Y jumps by 2",
       10,
       Join({Straight(0, 2), Straight(4, 9)}),
       {},
       0,
       1,
       "End Detect UDPLost Up[0%][0/10] Down[11%][1/10]",
       0,
       11},
      {"computed loss above the reliable-UDP figure wins",
       10,
       Join({Straight(0, 4), {{6, 5}, {7, 6}, {8, 7}, {9, 8}}}),
       {4, 30},
       1,
       0,
       "End Detect UDPLost Up[10%][1/10] Down[0%][0/9]",
       10,
       30},
      {"unanswered probes at the end count both ways",
       10,
       Straight(0, 7),
       {},
       0,
       0,
       "End Detect UDPLost Up[20%][2/10] Down[22%][2/10]",
       20,
       22},
      {"the first answers lost on the way back",
       10,
       Straight(2, 9),
       {},
       0,
       2,
       "End Detect UDPLost Up[0%][0/10] Down[22%][2/10]",
       0,
       22},
      {"first probes lost on the way up",
       10,
       {{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 7}},
       {},
       2,
       0,
       "End Detect UDPLost Up[20%][2/10] Down[0%][0/8]",
       20,
       0},
      {"duplicates are ignored",
       10,
       Join({Straight(0, 3), Straight(3, 3), Straight(3, 9), Straight(9, 9)}),
       {},
       0,
       0,
       "End Detect UDPLost Up[0%][0/10] Down[0%][0/10]",
       0,
       0},
      {"a late answer is ignored, its place counted as lost",
       10,
       Join({Straight(0, 1), Straight(3, 3), Straight(2, 2), Straight(4, 9)}),
       {},
       0,
       1,
       "End Detect UDPLost Up[0%][0/10] Down[11%][1/10]",
       0,
       11},
      {"an answer going back does not wrap to a total loss",
       10,
       Join({Straight(0, 5), {{4, 4}, {5, 3}, {3, 5}}}),
       {},
       0,
       0,
       "End Detect UDPLost Up[40%][4/10] Down[44%][4/10]",
       40,
       44},
      {"Y above X is ignored",
       10,
       Join({Straight(0, 4), {{5, 9}}, Straight(5, 9)}),
       {},
       0,
       0,
       "End Detect UDPLost Up[0%][0/10] Down[0%][0/10]",
       0,
       0},
      {"a probe number beyond the burst is ignored",
       10,
       Join({Straight(0, 9), {{10, 10}, {0xFFFFFFFF, 9}}}),
       {},
       0,
       0,
       "End Detect UDPLost Up[0%][0/10] Down[0%][0/10]",
       0,
       0},
      {"only the last probe answered",
       10,
       {{9, 0}},
       {},
       9,
       0,
       "End Detect UDPLost Up[90%][9/10] Down[100%][0/1]",
       90,
       100},
      {"reliable-UDP figures out of range are clamped",
       10,
       Straight(0, 9),
       {-5, 250},
       0,
       0,
       "End Detect UDPLost Up[0%][0/10] Down[0%][0/10]",
       0,
       100},
  };
  // All rows share one object; the log, rudp_ and timings are reset per row, and the burst resets
  // the counters.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log_.Clear();
    rudp_ = r.rudp;
    ProtocolTestHooks::SetDetectTimings(detect_, Quick(r.count));
    // Not running: the burst only clears the counters.
    ZVDetectNet_SendUDPProbes(detect_);
    Feed(am_, r.answers);
    {
      std::scoped_lock lock(detect_->count_lock);
      EXPECT_EQ(detect_->up_loss, r.up_loss);
      EXPECT_EQ(detect_->down_loss, r.down_loss);
      // After any accepted answer in a burst, answers_seen reads 1, however many answers came.
      EXPECT_EQ(detect_->answers_seen, 1);
    }
    // Computes the result directly, with no timer pass; it writes both the UDP and the
    // reliable-UDP lines and stores the percentages.
    ZVDetectNet_EndDetectUDPLost(detect_);
    EXPECT_TRUE(log_.Contains(r.line)) << r.line;
    const std::string rudp_line =
        "End Detect RUDPLost Up[" + std::to_string(r.rudp.up) + "%] Down[" + std::to_string(r.rudp.down) + "%]";
    EXPECT_TRUE(log_.Contains(rudp_line)) << rudp_line;
    EXPECT_EQ(Rates(), std::make_pair(r.up_pct, r.down_pct));
  }
  // No detection was ever started, so no row sent a real probe.
  EXPECT_EQ(detect_->probes_sent.load(), 0u);
}

TEST_F(DetectArithmetic, AnswersCountOnlyWithinABurst) {
  ProtocolTestHooks::SetDetectTimings(detect_, Quick(10));
  auto seen = [&] {
    std::scoped_lock lock(detect_->count_lock);
    return detect_->answers_seen;
  };
  Feed(am_, Straight(0, 3));
  EXPECT_EQ(seen(), 0) << "before any burst";
  ZVDetectNet_SendUDPProbes(detect_);
  Feed(am_, Straight(0, 3));
  EXPECT_EQ(seen(), 1);
  ZVDetectNet_Stop(am_);
  EXPECT_EQ(seen(), 0) << "a burst cut short makes no result";
  Feed(am_, Straight(4, 5));
  EXPECT_EQ(seen(), 0) << "answers after the stop";
  ZVDetectNet_SendUDPProbes(detect_);
  Feed(am_, Straight(0, 9));
  ZVDetectNet_EndDetectUDPLost(detect_);
  {
    std::scoped_lock lock(detect_->count_lock);
    detect_->answers_seen = 0;  // as the timer pass leaves it
  }
  Feed(am_, {{9, 9}});
  EXPECT_EQ(seen(), 0) << "stragglers after the result";
}

TEST_F(DetectArithmetic, ShortAnswersAreDropped) {
  ProtocolTestHooks::SetDetectTimings(detect_, Quick(10));
  ZVDetectNet_SendUDPProbes(detect_);
  const uint8_t seven[7] = {};
  ZVDetectNet_OnRcvAck(am_, seven, sizeof seven);
  // A null payload that claims 8 bytes is dropped as well, though only the 7-byte drop is checked
  // in the log.
  ZVDetectNet_OnRcvAck(am_, nullptr, 8);
  std::scoped_lock lock(detect_->count_lock);
  EXPECT_EQ(detect_->answers_seen, 0);
  EXPECT_TRUE(log_.Contains("ZVDetectNet: probe answer of 7 bytes dropped"));
}

TEST_F(DetectArithmetic, TimerPassStartsDetectionsAndComputesAfterTheAnswersGoQuiet) {
  ProtocolTestHooks::SetDetectClock(detect_, &ManualTick, nullptr);
  ZVDetectNetTimings t = Quick(10);
  t.interval_ms = 120000;
  t.answer_wait_ms = 5000;
  ProtocolTestHooks::SetDetectTimings(detect_, t);
  auto starts = [&] {
    int n = 0;
    for (const std::string& line : log_.Lines()) n += line.find("Start Detect Net ") != std::string::npos ? 1 : 0;
    return n;
  };
  // Near the wrap of the tick, so the periods are taken across it.
  g_tick = 0xFFFFFF00u;
  // 0xFFFFFF00 lies 256 ms before the tick wraps, so the 119999 added next crosses zero; the
  // elapsed time must still come out as 119999.
  ZVDetectNet_Start(am_);

  // The own send transport is not UDP: detections come and go, no probe.
  ZVDetectNet_OnTimer(detect_);
  // The first pass starts a detection at once, without waiting out the interval.
  EXPECT_EQ(starts(), 1);
  g_tick += 119999;
  ZVDetectNet_OnTimer(detect_);
  EXPECT_EQ(starts(), 1) << "the interval has not passed";
  g_tick += 1;
  ZVDetectNet_OnTimer(detect_);
  // Exactly 120000 ms since the last start, the full interval, so a new detection starts.
  EXPECT_EQ(starts(), 2);
  EXPECT_FALSE(log_.Contains("Start DetectUDPLost"));
  EXPECT_FALSE(log_.Contains("Failed to Call Server UDP"));
  EXPECT_EQ(detect_->probes_sent.load(), 0u);

  // UDP, but no data socket: the call fails, and the next pass tries again.
  {
    // Poses as a UDP sender whose server call worked, written under the session lock like the
    // other status fields.
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    am_->status->MyUserInfo.nSendProtocol = 1;
    am_->status->bUDPCallOK = 1;
  }
  g_tick += 120000;
  ZVDetectNet_OnTimer(detect_);
  EXPECT_EQ(starts(), 3);
  // This fixture has no data socket, so the call fails.
  EXPECT_TRUE(log_.Contains("Failed to Call Server UDP"));
  g_tick += 1000;
  // Only 1000 ms later, far under the interval, yet a detection starts: a failed call is retried
  // on the next pass.
  ZVDetectNet_OnTimer(detect_);
  EXPECT_EQ(starts(), 4);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    // The failed call cleared bUDPCallOK.
    EXPECT_EQ(am_->status->bUDPCallOK, 0);
    am_->status->MyUserInfo.nSendProtocol = 0;
  }
  ZVDetectNet_OnTimer(detect_);  // not UDP: the start is taken, no call

  // Answers: the result comes once 5000 ms have passed since the last one.
  rudp_ = {};
  // A burst by hand; the answers are fed at the current tick, so the wait is counted from here.
  ZVDetectNet_SendUDPProbes(detect_);
  Feed(am_, Join({Straight(0, 4), {{6, 5}, {7, 6}, {8, 7}, {9, 8}}}));
  // 4999 ms after the last answer is under answer_wait_ms of 5000, so no result; one more ms
  // reaches it, and the figures match the table's "one lost probe" row.
  g_tick += 4999;
  ZVDetectNet_OnTimer(detect_);
  EXPECT_FALSE(log_.Contains("End Detect UDPLost"));
  g_tick += 1;
  ZVDetectNet_OnTimer(detect_);
  EXPECT_TRUE(log_.Contains("End Detect UDPLost Up[10%][1/10] Down[0%][0/9]"));
  EXPECT_EQ(Rates(), std::make_pair(10u, 0u));

  // A burst without a single answer computes nothing: the figures stay.
  log_.Clear();
  // A burst with no answers: 60000 ms is far past the wait, but nothing is computed, and the
  // earlier 10/0 figures stay.
  ZVDetectNet_SendUDPProbes(detect_);
  g_tick += 60000;
  ZVDetectNet_OnTimer(detect_);
  EXPECT_FALSE(log_.Contains("End Detect UDPLost"));
  EXPECT_EQ(Rates(), std::make_pair(10u, 0u));

  // Stopped: a pass does nothing.
  ZVDetectNet_Stop(am_);
  log_.Clear();
  // 200000 ms is past both the interval and the wait, yet a stopped detector logs no line with
  // "Detect".
  g_tick += 200000;
  ZVDetectNet_OnTimer(detect_);
  EXPECT_FALSE(log_.Contains("Detect"));
}

TEST_F(DetectArithmetic, StartWritesTheProbeHeader) {
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    am_->status->MyUserInfo.dwUserID = 1002;
    am_->status->CurRoom.dwRoomID = 101;
  }
  ProtocolTestHooks::SetDetectTimings(detect_, Quick(500));
  // Start fills the probe packet; the stop that follows leaves the packet in place for inspection.
  ZVDetectNet_Start(am_);
  ZVDetectNet_Stop(am_);
  std::scoped_lock lock(detect_->count_lock);
  ASSERT_EQ(detect_->packet.size(), 132u);
  EXPECT_EQ(detect_->packet_length, 132u);
  // 132 bytes: a 32-byte head of eight little-endian words, holding the user ID 1002 twice and the
  // room ID 101, then 100 zero bytes.
  const Bytes expected = Join32({0x02215204, 1002, 0, 0, 100, 1002, 101, 100});
  EXPECT_EQ(Bytes(detect_->packet.begin(), detect_->packet.begin() + 32), expected);
  EXPECT_EQ(Bytes(detect_->packet.begin() + 32, detect_->packet.end()), Bytes(100, 0));
}

// ---------------------------------------------------------------- against the local server

constexpr uint32_t kLobby = 101;
const char kLoginKey[] = "zvdemokey";

class DetectSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The login key is set without a protocol object, and TearDown clears it again so it doesn't
    // carry into other tests.
    SZVProtocolAM_SetLoginKey(kLoginKey, strlen(kLoginKey));
    // The server starts before the object is made, so its master port is known when the parameters
    // are filled in.
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
    holder_ = std::make_unique<ProtocolHolder>();
    am_ = holder_->am;
    ASSERT_NE(am_, nullptr);
    owner_.Attach(am_);
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    ZVMParam* p = am_->m_pAMParam;
    p->HttpTunnel = 0;
    p->ServerUTF8 = 1;
    strcpy(p->ServerListenIP, "127.0.0.1");
    p->ServerListenPort = server_.MasterPort();
    strcpy(p->Password, "bob123");
    p->MD5Pass = 1;
    p->m_nAutoLoginRoomID = -1;
    strcpy(am_->status->MyUserInfo.szUserName, "bob");
    strcpy(am_->status->MyUserInfo.szNickName, "bob");
  }
  // Logs out, then destroys the object while the server still runs. owner_ is declared after
  // holder_ and would otherwise be destroyed first while still registered as the callback's user
  // pointer.
  void TearDown() override {
    if (am_ != nullptr) SZVProtocolAM_LogoutServer(am_);
    holder_.reset();
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  // Logs in, waits for the room list, and copies the lobby entry under the lock so that no pointer
  // into the list is held once the lock is released. It then enters the room and waits until the
  // server counts one member.
  void EnterRoom() {
    ASSERT_EQ(SZVProtocolAM_LoginServer(am_), 1);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomList));
    ZV_SROOM room{};
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      const ZV_SROOM* r = CRoomList_Find(am_->status->pRoomList, kLobby);
      ASSERT_NE(r, nullptr);
      room = *r;
    }
    LoginRoom(am_, &room);
    ASSERT_TRUE(owner_.WaitFor(kZVEventRoomLogin));
    ASSERT_TRUE(WaitUntil([&] { return server_.RoomMembers(kLobby).size() == 1; }));
  }

  // Restarts the detection with these timings and the own send transport;
  // its first pass then starts a detection.
  void Restart(const ZVDetectNetTimings& t, int32_t send_transport) {
    ZVDetectNet_Stop(am_);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      am_->status->MyUserInfo.nSendProtocol = send_transport;
    }
    ProtocolTestHooks::SetDetectTimings(am_->net_detect, t);
    ZVDetectNet_Start(am_);
  }

  // An interval of 600000 ms allows only the first pass's detection within a test; the real timer
  // fires every 20 ms, and the result follows 300 ms after the last answer.
  static ZVDetectNetTimings Fast(int32_t count, uint32_t spacing_ms) {
    ZVDetectNetTimings t;
    t.probe_count = count;
    t.spacing_ms = spacing_ms;
    t.interval_ms = 600000;
    t.answer_wait_ms = 300;
    t.tick_ms = 20;
    return t;
  }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  std::unique_ptr<ProtocolHolder> holder_;
  SZVProtocolAM* am_ = nullptr;
  FakeOwner owner_;
};

TEST_F(DetectSession, ReportsTheLossTheServerMakes) {
  EnterRoom();
  struct Row {
    const char* name;
    std::set<uint32_t> lost_probes;
    std::set<uint32_t> lost_answers;
    const char* line;
    uint32_t up;
    uint32_t down;
  };
  // Lost probes 3, 13, 23 and 33 make 4 of 40 lost up, 10%, and the server answers the 36 it
  // keeps; lost answers 5 and 15 make 2 of 40 down, 5%.
  const Row rows[] = {
      {"no loss", {}, {}, "End Detect UDPLost Up[0%][0/40] Down[0%][0/40]", 0, 0},
      {"every tenth probe lost on the way up",
       {3, 13, 23, 33},
       {},
       "End Detect UDPLost Up[10%][4/40] Down[0%][0/36]",
       10,
       0},
      {"two answers lost on the way back", {}, {5, 15}, "End Detect UDPLost Up[0%][0/40] Down[5%][2/40]", 0, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    server_.SetLostProbes(r.lost_probes);
    server_.SetLostProbeAnswers(r.lost_answers);
    log_.Clear();
    // Rows share one session, so the server's probe count is taken as a difference from here.
    const uint32_t before = server_.LossProbesReceived();
    Restart(Fast(40, 2), 1);
    // The reliable-UDP line marks the end of the result.
    ASSERT_TRUE(WaitForLine(log_, "End Detect RUDPLost"));
    EXPECT_TRUE(log_.Contains("Start Detect Net "));
    EXPECT_TRUE(log_.Contains("Start DetectUDPLost"));
    EXPECT_TRUE(log_.Contains(r.line)) << r.line;
    // Nothing goes by reliable UDP here, so its figures are 0.
    EXPECT_TRUE(log_.Contains("End Detect RUDPLost Up[0%] Down[0%]"));
    uint32_t up = 0, down = 0;
    ZVDetectNet_GetLostRate(am_, &up, &down);
    EXPECT_EQ(up, r.up);
    EXPECT_EQ(down, r.down);
    // The server counts all 40 probes, even in the row where it drops four of them.
    EXPECT_EQ(server_.LossProbesReceived() - before, 40u);
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    // The call to the server worked, so bUDPCallOK stays 1.
    EXPECT_EQ(am_->status->bUDPCallOK, 1);
  }
}

TEST_F(DetectSession, NoProbeUnlessTheOwnSendTransportIsUdp) {
  EnterRoom();
  // Transports 0, 2 and -1; none of them is the 1 that the probing tests use.
  for (int32_t transport : {0, 2, -1}) {
    SCOPED_TRACE(transport);
    log_.Clear();
    ZVDetectNetTimings t = Fast(40, 2);
    // A 30 ms interval makes several detections start within the wait.
    t.interval_ms = 30;
    Restart(t, transport);
    // Several detections come and go.
    ASSERT_TRUE(WaitUntil([&] {
      int n = 0;
      for (const std::string& line : log_.Lines()) n += line.find("Start Detect Net ") != std::string::npos ? 1 : 0;
      return n >= 3;
    }));
    ZVDetectNet_Stop(am_);
    EXPECT_FALSE(log_.Contains("Start DetectUDPLost"));
  }
  // Counted across all three transports.
  EXPECT_EQ(am_->net_detect->probes_sent.load(), 0u);
  EXPECT_EQ(server_.LossProbesReceived(), 0u);
}

TEST_F(DetectSession, StoppingDuringABurstEndsItAtTheNextProbe) {
  enum class How { kStop, kLeaveRoom, kDestroy };
  struct Row {
    const char* name;
    How how;
  };
  for (const Row& r : {Row{"stop", How::kStop}, Row{"leaving the room", How::kLeaveRoom},
                       Row{"destroying the session", How::kDestroy}}) {
    SCOPED_TRACE(r.name);
    // Clears the events so that the WaitFor calls in EnterRoom wait for this row's events, not the
    // previous row's.
    owner_.Clear();
    EnterRoom();
    const uint32_t before = server_.LossProbesReceived();
    ZVDetectNet* detect = am_->net_detect;
    const uint32_t sent_before = detect->probes_sent.load();
    // 500 probes 20 ms apart: ten seconds unless stopped.
    Restart(Fast(500, 20), 1);
    // At least three probes have gone, so the burst is running when it is ended.
    ASSERT_TRUE(WaitUntil([&] { return detect->probes_sent.load() - sent_before >= 3; }));
    uint32_t sent = 0;
    switch (r.how) {
      case How::kStop:
        ZVDetectNet_Stop(am_);
        // Read after the stop returns; the checks below show that the count does not grow after
        // it.
        sent = detect->probes_sent.load() - sent_before;
        break;
      case How::kLeaveRoom:
        SZVProtocolAM_LogoutServer(am_);
        sent = detect->probes_sent.load() - sent_before;
        break;
      // With the session gone, detect is not read again and only the server's count is checked;
      // am_ is null, so TearDown skips the logout.
      case How::kDestroy:
        holder_.reset();
        am_ = nullptr;
        sent = 0;
        break;
    }
    if (r.how != How::kDestroy) {
      EXPECT_LT(sent, 500u);
      // Probes may still be in flight, so this waits until the server has seen every sent probe
      // before checking for equality.
      ASSERT_TRUE(WaitUntil([&] { return server_.LossProbesReceived() - before >= sent; }))
          << sent << " sent, " << server_.LossProbesReceived() - before << " received";
      EXPECT_EQ(detect->probes_sent.load() - sent_before, sent) << "nothing sent after the stop returned";
      EXPECT_EQ(server_.LossProbesReceived() - before, sent);
      EXPECT_FALSE(log_.Contains("End Detect UDPLost"));
    } else {
      EXPECT_LT(server_.LossProbesReceived() - before, 500u);
    }
    // The stop row still logs out, so every row but the destroy row leaves the room and the room
    // check below can pass.
    if (r.how == How::kStop) SZVProtocolAM_LogoutServer(am_);
    // A destroyed session leaves its place open for a re-attach; the others
    // have left.
    if (r.how != How::kDestroy) {
      ASSERT_TRUE(WaitUntil([&] { return server_.RoomMembers(kLobby).empty(); }));
    }
  }
}

}  // namespace
