// Two peer endpoints on loopback: one places a call on the other's listen
// port with a login offer, and they go through answer, UDP test, accept or
// refusal, hang-up and link supervision with real TCP and UDP sockets.
#include "av_com/endpoint/ZVPeerEndpoint.h"

#include <gtest/gtest.h>

#include "PeerTestSupport.h"
#include "ZvLogCapture.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionRecords.h"

namespace {

// Distinct HIDs, so each side's events can be told apart by the peer id they carry.
constexpr uint32_t kCallerHid = 0x11111111;
constexpr uint32_t kCalleeHid = 0x22222222;
// Loopback in network byte order, the form in which reliable-UDP registrations report the address.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Call events begin with three words: peer HID, call code, and a direction that is 0 on the
// callee's side and 1 on the caller's side in these tests.
bool IsCall(const PeerEvent& e, uint32_t peer, uint32_t code, uint32_t direction) {
  return e.U32(0) == peer && e.U32(4) == code && e.U32(8) == direction;
}

// A caller and a callee; the callee listens and has its UDP socket.
struct Pair {
  // ok records whether the callee began listening; each test asserts it before doing anything
  // else.
  Pair() { ok = callee.StartOnAnyPort(); }
  // Offers the call and waits until both sides see it ringing.
  bool Ring(const std::string& nickname = "Caller Nick") {
    if (!caller.Call(callee, nickname)) return false;
    // The callee must see an incoming event with direction 0 and the caller an outgoing one with
    // direction 1, both with code 23.
    return callee.WaitEvent(kZVEventPeerCall, [](const PeerEvent& e) { return IsCall(e, kCallerHid, 23, 0); }) &&
           caller.WaitEvent(kZVEventPeerCall, [](const PeerEvent& e) { return IsCall(e, kCalleeHid, 23, 1); });
  }
  // Rings, accepts, and waits until the three copies of the UDP test and
  // their answers have been handled, so nothing of the set-up is still in
  // flight.
  bool Connect() {
    // The capture starts before Ring, so no log line naming the answer handler is missed.
    ZvLogCapture log;
    auto answers = [&] {
      int n = 0;
      // Counts the handled UDP test answers by their log line.
      for (const auto& line : log.Lines()) n += line.find("EP:ZV_EP_OnRcvUDPTestACK") != std::string::npos ? 1 : 0;
      return n;
    };
    // Each step runs only if the previous one succeeded; waiting for all three answers and then
    // draining both sides keeps later timing checks free of set-up packets.
    return Ring() && ZV_EP_AcceptCall(callee.endpoint(), kCallerHid, 1) &&
           caller.WaitEvent(kZVEventPeerConnected).has_value() && callee.WaitEvent(kZVEventPeerConnected).has_value() &&
           caller.Until([&] { return answers() == 3; }) && caller.Drain() && callee.Drain();
  }
  // Members are built before the constructor body runs, so StartOnAnyPort acts on a complete
  // callee.
  PeerSide caller{kCallerHid, "caller"};
  PeerSide callee{kCalleeHid, "callee"};
  bool ok = false;
};

// Offer through answer and UDP test: the events, states and records each side should hold while
// ringing.
TEST(PeerEndpoint, OfferRingsBothSidesAndTheUdpTestOpensTheMediaPath) {
  ZvLogCapture log;
  Pair pair;
  ASSERT_TRUE(pair.ok);
  // The third argument is a password block; the end of the test checks that it reaches no log
  // line.
  ASSERT_TRUE(pair.caller.Call(pair.callee, "Caller Nick", "s3cret-block"));

  // Callee: event 1015 ringing, incoming, with the caller's address and
  // nickname from the offer's JSON part.
  auto offered = pair.callee.WaitEvent(kZVEventPeerCall);
  ASSERT_TRUE(offered);
  EXPECT_TRUE(IsCall(*offered, kCallerHid, kZVCallRinging, 0));
  EXPECT_EQ(offered->Text(0), "127.0.0.1");
  EXPECT_EQ(offered->Text(1), "Caller Nick");
  // The callee's own HID sits in the last four bytes of the event data.
  EXPECT_EQ(offered->U32(offered->data.size() - 4), kCalleeHid);
  EXPECT_EQ(ZV_EP_GetState(pair.callee.endpoint()), kZVEPRinging);
  EXPECT_EQ(pair.callee.SessionState(), kZVLoginStatePeer);
  EXPECT_EQ(ZV_EP_GetConnectionCount(pair.callee.endpoint()), 1);

  // Caller: answer 23 makes its record and event 1015 outgoing, with the
  // callee's user name; the login wait is woken and the result is 23.
  auto ringing = pair.caller.WaitEvent(kZVEventPeerCall);
  ASSERT_TRUE(ringing);
  EXPECT_TRUE(IsCall(*ringing, kCalleeHid, kZVCallRinging, 1));
  EXPECT_EQ(ringing->Text(1), "callee");
  EXPECT_EQ(ZV_EP_GetState(pair.caller.endpoint()), kZVEPCalling);
  // The caller's call result is the callee's answer code, 23 for ringing.
  EXPECT_EQ(pair.caller.Result(), kZVCallRinging);
  EXPECT_TRUE(pair.caller.Until([&] { return pair.caller.LoginWakes() >= 1; }));
  EXPECT_EQ(pair.caller.SessionState(), kZVLoginStatePeer);

  // UDP test: the callee learns the caller's port, the caller registers the
  // callee as its reliable-UDP peer.
  ASSERT_TRUE(pair.caller.Until([&] { return !pair.caller.RudpCalls().empty(); }));
  const auto calls = pair.caller.RudpCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].peer_id, kCalleeHid);
  EXPECT_EQ(calls[0].address, kLoopback);
  EXPECT_EQ(calls[0].port, pair.callee.UdpPort());
  {
    // Records are read under the endpoint lock, because the endpoint's own threads change them.
    std::scoped_lock lock(pair.callee.endpoint()->lock);
    ZV_EP_CONNECTION* record = ZV_EP_FindConnection(pair.callee.endpoint(), kCallerHid);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->udp_tested, 1);
    EXPECT_EQ(record->udp_port, pair.caller.UdpPort());
    // Not yet accepted, so the record stays in the ringing state although UDP is tested.
    EXPECT_EQ(record->call_state, kZVCallStateRingingHere);
  }
  // Three copies of the test arrive, one answer is enough: a second answer
  // for a tested connection changes nothing.
  ASSERT_TRUE(pair.caller.Drain());
  // Draining lets the later answers arrive; the registration count staying at 1 shows they changed
  // nothing.
  EXPECT_EQ(pair.caller.RudpCalls().size(), 1u);
  EXPECT_TRUE(log.Contains("bNAT:0"));
  // The password block of the offer is neither logged nor kept.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// The offer is built by the session's own master login code and sent on a raw dialled connection,
// once with local texts and once with UTF-8 texts.
TEST(PeerEndpoint, OfferWrittenByTheSessionsMasterLogin) {
  struct Row {
    const char* name;
    uint8_t server_utf8;  // 0x8D with 128-byte names, else 0x82 with 32
  };
  const Row rows[] = {{"local texts", 0}, {"UTF-8 texts", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PeerSide callee(kCalleeHid, "callee");
    ASSERT_TRUE(callee.StartOnAnyPort());
    PeerSide caller(kCallerHid, "caller");
    ZVMParam* param = caller.Param();
    param->ServerUTF8 = r.server_utf8;
    param->MD5Pass = 1;
    std::strncpy(param->Password, "never-seen-pw", sizeof(param->Password) - 1);
    ZV_USERINFO own{};
    std::strncpy(own.szUserName, "caller-login", sizeof(own.szUserName) - 1);
    std::strncpy(own.szNickName, "Nick From Login", sizeof(own.szNickName) - 1);
    ZVMasterLoginPacket offer;
    // The password is set only to show that the offer carries it without the callee reporting it.
    ASSERT_TRUE(ZVLogin_BuildMasterLogin(param, &own, false, &offer));
    ASSERT_TRUE(caller.Dial(callee.ListenPort()));
    ASSERT_TRUE(caller.SendOnDialled(offer.bytes));
    auto offered = callee.WaitEvent(kZVEventPeerCall);
    ASSERT_TRUE(offered);
    EXPECT_TRUE(IsCall(*offered, kCallerHid, kZVCallRinging, 0));
    EXPECT_EQ(offered->Text(1), "Nick From Login");
    // The word before the callee's HID carries the caller's ServerUTF8 value.
    EXPECT_EQ(offered->U32(offered->data.size() - 8), r.server_utf8);
    auto ringing = caller.WaitEvent(kZVEventPeerCall);
    ASSERT_TRUE(ringing);
    EXPECT_TRUE(IsCall(*ringing, kCalleeHid, kZVCallRinging, 1));
  }
}

// Accepting a ringing call moves both endpoints into the call and reports each side's connection.
TEST(PeerEndpoint, AnswerAcceptedConnectsBothSides) {
  Pair pair;
  ASSERT_TRUE(pair.ok);
  ASSERT_TRUE(pair.Ring());
  EXPECT_TRUE(ZV_EP_AcceptCall(pair.callee.endpoint(), kCallerHid, 1));
  for (PeerSide* side : {&pair.caller, &pair.callee}) {
    auto connected = side->WaitEvent(kZVEventPeerConnected);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->U32(0), side == &pair.caller ? kCalleeHid : kCallerHid);
    // Offset 8 holds the receiving side's own HID, and offset 12 holds 1.
    EXPECT_EQ(connected->U32(8), side == &pair.caller ? kCallerHid : kCalleeHid);
    EXPECT_EQ(connected->U32(12), 1u);
    EXPECT_EQ(ZV_EP_GetState(side->endpoint()), kZVEPInCall);
  }
  EXPECT_EQ(pair.caller.Result(), kZVCallAccepted);
  // Accepting again does nothing: the call is no longer ringing.
  EXPECT_FALSE(ZV_EP_AcceptCall(pair.callee.endpoint(), kCallerHid, 1));
  // Session sends in the peer state reach the other side.
  const std::vector<uint8_t> packet = JsonPacket(CNT_C2C_BYE, R"({"uid":1})");
  // With peer id 0 the whole packet counts as sent.
  EXPECT_EQ(ZV_EP_SendData(pair.callee.endpoint(), 0, packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 1, 1),
            static_cast<int32_t>(packet.size()));
  // Peer id 12345 matches no record, yet the 10 bytes still count as sent.
  EXPECT_EQ(ZV_EP_SendData(pair.callee.endpoint(), 12345, packet.data(), 10, 1, 0, 1, 1), 10);
}

// Refusing removes the callee's record and returns both sides to idle, and the caller sees code
// 24.
TEST(PeerEndpoint, RefusedCallReachesTheCallerAsCode24) {
  Pair pair;
  ASSERT_TRUE(pair.ok);
  ASSERT_TRUE(pair.Ring());
  // Accept flag 0 refuses; the call still returns true because a ringing call was found.
  EXPECT_TRUE(ZV_EP_AcceptCall(pair.callee.endpoint(), kCallerHid, 0));
  auto gone = pair.callee.WaitEvent(kZVEventPeerGone);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->U32(0), kCallerHid);
  EXPECT_EQ(gone->U32(4), static_cast<uint32_t>(kZVPeerGoneNormal));
  EXPECT_EQ(gone->U32(8), 0u);
  EXPECT_EQ(ZV_EP_GetConnectionCount(pair.callee.endpoint()), 0);
  EXPECT_EQ(ZV_EP_GetState(pair.callee.endpoint()), kZVEPIdle);
  EXPECT_EQ(pair.callee.SessionState(), kZVLoginStateIdle);
  // The caller's first call event is the ringing one, so the predicate waits for the later 24.
  auto refused = pair.caller.WaitEvent(kZVEventPeerCall, [](const PeerEvent& e) { return e.U32(4) == 24; });
  ASSERT_TRUE(refused);
  EXPECT_TRUE(IsCall(*refused, kCalleeHid, kZVCallRefused, 1));
  EXPECT_EQ(pair.caller.Result(), kZVCallRefused);
  EXPECT_TRUE(pair.caller.Until([&] { return ZV_EP_GetState(pair.caller.endpoint()) == kZVEPIdle; }));
}

// How the callee answers different offers and callee states; offers that do not ring must leave
// the session as it was.
TEST(PeerEndpoint, AdmissionCodes) {
  struct Row {
    const char* name;
    std::function<void(PeerSide& callee)> setup;
    std::function<std::vector<uint8_t>()> offer;
    uint8_t callee_mcu;
    int32_t code;
  };
  // extra is passed on to LoginOffer; the row names tie 0 to an offer that ends right after its
  // JSON length and 1 to one more byte.
  auto offer = [](const std::string& json, uint32_t hid = kCallerHid, int extra = -1) {
    return [=] { return LoginOffer("caller", "pw", hid, json, false, extra); };
  };
  const Row rows[] = {
      {"idle callee rings", nullptr, offer(R"({"nickname":"n","mcu":0})"), 0, kZVCallRinging},
      {"offer ending right after its JSON length", nullptr, offer("", kCallerHid, 0), 0, kZVCallRefused},
      {"JSON length 0 and one more byte", nullptr, offer("", kCallerHid, 1), 0, kZVCallRinging},
      {"peer id 0", nullptr, offer(R"({"mcu":0})", 0), 0, kZVCallRefused},
      {"callee already in a call", [](PeerSide& c) { ZV_EP_SetState(c.endpoint(), kZVEPInCall); },
       offer(R"({"mcu":0})"), 0, kZVCallBusy},
      {"callee in a room on a server", [](PeerSide& c) { c.SetInRoom(true); }, offer(R"({"mcu":0})"), 0, kZVCallBusy},
      {"both are mini-MCUs", nullptr, offer(R"({"mcu":1})"), 1, kZVCallBothMcu},
      {"JSON part that does not parse still counts", nullptr, offer("{not json"), 0, kZVCallRinging},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The fourth argument sets the callee's mcu flag, which only the both-MCU row turns on.
    PeerSide callee(kCalleeHid, "callee", "127.0.0.1", r.callee_mcu);
    ASSERT_TRUE(callee.StartOnAnyPort());
    if (r.setup) r.setup(callee);
    // Read after setup, so a refusal can be shown to leave the session state unchanged.
    const int32_t state_before = callee.SessionState();
    PeerSide caller(kCallerHid, "caller");
    ASSERT_TRUE(caller.Dial(callee.ListenPort()));
    ASSERT_TRUE(caller.SendOnDialled(r.offer()));
    auto answer = caller.WaitEvent(kZVEventPeerCall);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->U32(4), static_cast<uint32_t>(r.code));
    if (r.code == kZVCallRinging) {
      EXPECT_EQ(ZV_EP_GetConnectionCount(callee.endpoint()), 1);
    } else {
      // Refused without touching the session, and closed once answered;
      // the close may come after the answer has reached the caller.
      ASSERT_TRUE(callee.Drain());
      EXPECT_TRUE(callee.Until([&] { return ZV_EP_GetConnectionCount(callee.endpoint()) == 0; }));
      EXPECT_EQ(callee.SessionState(), state_before);
      EXPECT_EQ(callee.CountEvents(kZVEventPeerCall), 0);
      // The callee closes the dialled connection after refusing, and the caller sees exactly one
      // disconnect.
      EXPECT_TRUE(caller.Until([&] { return caller.DialledDisconnects() == 1; }));
    }
  }
}

// A mini-MCU callee rings the first three callers and answers the fourth with the full code;
// refusing the fourth leaves the record count at 3.
TEST(PeerEndpoint, MiniMcuWithEveryConnectionInUseAnswers6) {
  PeerSide mcu(kCalleeHid, "mcu", "127.0.0.1", 1);
  ASSERT_TRUE(mcu.StartOnAnyPort());
  std::vector<std::unique_ptr<PeerSide>> callers;
  for (uint32_t i = 0; i < 4; ++i) {
    callers.push_back(std::make_unique<PeerSide>(kCallerHid + i, "caller"));
    ASSERT_TRUE(callers.back()->Call(mcu, "n"));
    auto answer = callers.back()->WaitEvent(kZVEventPeerCall);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->U32(4), static_cast<uint32_t>(i < 3 ? kZVCallRinging : kZVCallMcuFull)) << i;
  }
  EXPECT_EQ(ZV_EP_GetConnectionCount(mcu.endpoint()), 3);
}

TEST(PeerEndpoint, HangUp) {
  struct Row {
    const char* name;
    bool by_caller;
    bool all;  // hang up every call (peer id 0)
  };
  const Row rows[] = {
      {"caller hangs up one peer", true, false},
      {"callee hangs up one peer", false, false},
      {"caller hangs up all", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pair pair;
    ASSERT_TRUE(pair.ok);
    ASSERT_TRUE(pair.Connect());
    PeerSide& hanging = r.by_caller ? pair.caller : pair.callee;
    PeerSide& other = r.by_caller ? pair.callee : pair.caller;
    const uint32_t other_hid = r.by_caller ? kCalleeHid : kCallerHid;
    const uint32_t own_hid = r.by_caller ? kCallerHid : kCalleeHid;
    // Peer id 0 hangs up every call; the hanging side clears its records at once, before the call
    // returns.
    EXPECT_TRUE(ZV_EP_HangupCall(hanging.endpoint(), r.all ? 0 : other_hid));
    EXPECT_EQ(ZV_EP_GetConnectionCount(hanging.endpoint()), 0);
    EXPECT_EQ(ZV_EP_GetState(hanging.endpoint()), kZVEPIdle);
    // One 1016 with reason 0 for one peer; none when hanging up all.
    EXPECT_EQ(hanging.CountEvents(kZVEventPeerGone), r.all ? 0 : 1);
    auto gone = other.WaitEvent(kZVEventPeerGone);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->U32(0), own_hid);
    EXPECT_EQ(gone->U32(4), static_cast<uint32_t>(kZVPeerGoneNormal));
    EXPECT_EQ(gone->U32(8), 0u);
    // The other side removes its record when the hang-up arrives, so this waits for it.
    EXPECT_TRUE(other.Until([&] { return ZV_EP_GetConnectionCount(other.endpoint()) == 0; }));
    ASSERT_TRUE(other.Drain());
    // After draining, the later close of the connection adds no second peer-gone event.
    EXPECT_EQ(other.CountEvents(kZVEventPeerGone), 1);
  }
  // A fresh pair with no call: hanging up all returns false because nothing is ended.
  Pair idle;
  EXPECT_FALSE(ZV_EP_HangupCall(idle.caller.endpoint(), 0));
}

// Silence is measured from the record's date: with the date at D, a tick of D + 20000 keeps the
// record and D + 20001 drops it.
TEST(PeerEndpoint, LinkLostAfterTwentySecondsOfSilence) {
  Pair pair;
  ASSERT_TRUE(pair.ok);
  ASSERT_TRUE(pair.Connect());
  ASSERT_TRUE(pair.callee.Drain());
  uint32_t last = 0;
  {
    std::scoped_lock lock(pair.callee.endpoint()->lock);
    // The test reads last_active as the baseline the record was dated with.
    last = ZV_EP_FindConnection(pair.callee.endpoint(), kCallerHid)->last_active;
  }
  // The caller's link check (method 58) dates the callee's record anew.
  pair.callee.SetTick(last + 15000);
  pair.caller.SetTick(last + 15000);
  ZV_EP_DetectLink(pair.caller.endpoint());
  ASSERT_TRUE(pair.callee.Until([&] {
    std::scoped_lock lock(pair.callee.endpoint()->lock);
    return ZV_EP_FindConnection(pair.callee.endpoint(), kCallerHid)->last_active == last + 15000 - 100;
  }));
  last += 15000 - 100;
  struct Row {
    const char* name;
    uint32_t silence_ms;
    bool dropped;
  };
  const Row rows[] = {
      {"20000 ms: stays", 20000, false},
      {"20001 ms: dropped with reason 2", 20001, true},
  };
  // The rows run in order on one pair, so the second row sees the record that the first row kept.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pair.callee.SetTick(last + r.silence_ms);
    ZV_EP_DetectLink(pair.callee.endpoint());
    EXPECT_EQ(ZV_EP_GetConnectionCount(pair.callee.endpoint()), r.dropped ? 0 : 1);
    EXPECT_EQ(pair.callee.CountEvents(kZVEventPeerGone), r.dropped ? 1 : 0);
  }
  auto gone = pair.callee.WaitEvent(kZVEventPeerGone);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->U32(0), kCallerHid);
  EXPECT_EQ(gone->U32(4), static_cast<uint32_t>(kZVPeerGoneTimeout));
  EXPECT_EQ(gone->U32(8), 0u);
  EXPECT_EQ(pair.callee.SessionState(), kZVLoginStateIdle);
  // The caller sees its connection closed and drops the callee (reason 1).
  auto closed = pair.caller.WaitEvent(kZVEventPeerGone);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->U32(4), static_cast<uint32_t>(kZVPeerGoneBlock));
}

// Packets naming the caller's HID on a different connection or address must not change the
// caller's record.
TEST(PeerEndpoint, UidOfAnotherConnectionIsIgnored) {
  Pair pair;
  ASSERT_TRUE(pair.ok);
  ASSERT_TRUE(pair.Connect());
  ASSERT_TRUE(pair.callee.Drain());
  uint32_t last = 0;
  {
    std::scoped_lock lock(pair.callee.endpoint()->lock);
    last = ZV_EP_FindConnection(pair.callee.endpoint(), kCallerHid)->last_active;
  }
  // A third party on its own connection to the callee's port claims to be
  // the caller.
  PeerSide forger(0x33333333, "forger", "127.0.0.2");
  ASSERT_TRUE(forger.Dial(pair.callee.ListenPort()));
  // The callee's tick moves on, so any forged packet that was obeyed would re-date the record away
  // from last.
  pair.callee.SetTick(last + 5000);
  const std::string claim = R"({"uid":)" + std::to_string(kCallerHid) + R"(,"code":0})";
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
  };
  const Row rows[] = {
      {"hang-up", JsonPacket(CNT_C2C_HANGUP, claim)},
      {"link detection", JsonPacket(CNT_C2C_LINK_DETECT, claim)},
      {"layout", JsonPacket(CNT_C2C_LAYOUT, R"({"uid":)" + std::to_string(kCallerHid) +
                                                R"(,"layinfo":[1,0,0,0,1,0,0,0,1,9,9,9,9,0,0,0,0,0,0,0,0,0]})")},
      {"call answer", JsonPacket(CNT_C2C_CALL_ACK, R"({"ack_code":0,"uid":)" + std::to_string(kCallerHid) + "}")},
      {"a new call with the caller's HID while its call is up",
       LoginOffer("forger", "pw", kCallerHid, R"({"nickname":"me","mcu":0})")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(forger.SendOnDialled(r.packet));
  }
  // The forged offer is answered busy on the forger's connection, after
  // every forged packet before it on that connection was handled.
  auto busy = forger.WaitEvent(kZVEventPeerCall);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->U32(4), static_cast<uint32_t>(kZVCallBusy));
  ASSERT_TRUE(pair.callee.Drain());
  auto record_of_caller = [&](auto check) {
    std::scoped_lock lock(pair.callee.endpoint()->lock);
    ZV_EP_CONNECTION* record = ZV_EP_FindConnection(pair.callee.endpoint(), kCallerHid);
    return record != nullptr && check(*record);
  };
  EXPECT_TRUE(record_of_caller([&](const ZV_EP_CONNECTION& r) {
    // The record is unchanged: still dated last, still connected, still holding its TCP
    // connection.
    return r.last_active == last && r.call_state == kZVCallStateConnected && r.tcp;
  }));
  EXPECT_EQ(pair.callee.CountEvents(kZVEventPeerGone), 0);
  EXPECT_EQ(pair.callee.CountEvents(kZVEventPeerLayout), 0);

  // A UDP test claiming the caller's HID from another address, then the
  // caller's own test: loopback keeps their order.
  const std::vector<uint8_t> udp_claim =
      JsonPacket(CNT_C2C_UDP_TEST, R"({"uid":)" + std::to_string(kCallerHid) + R"(,"uport-L":1})");
  // The forger needs a data UDP socket of its own to send the forged test.
  ASSERT_TRUE(forger.CreateDataUDPSocket());
  forger.SendUDP(kLoopback, pair.callee.UdpPort(), udp_claim.data(), static_cast<int32_t>(udp_claim.size()), 1);
  {
    std::scoped_lock lock(pair.caller.endpoint()->lock);
    ASSERT_TRUE(ZV_EP_SendUDPTest(pair.caller.endpoint(), ZV_EP_FindConnection(pair.caller.endpoint(), kCalleeHid)));
  }
  // The caller's genuine test dates the record at the callee's tick minus 100; once that shows,
  // the forged test sent earlier has already been handled.
  ASSERT_TRUE(pair.callee.Until(
      [&] { return record_of_caller([&](const ZV_EP_CONNECTION& r) { return r.last_active == last + 5000 - 100; }); }));
  ASSERT_TRUE(pair.callee.Drain());
  // The UDP port stays the caller's, so the forged test changed nothing.
  EXPECT_TRUE(record_of_caller([&](const ZV_EP_CONNECTION& r) { return r.udp_port == pair.caller.UdpPort(); }));
  EXPECT_EQ(ZV_EP_GetConnectionCount(pair.callee.endpoint()), 1);

  // The real caller's hang-up on its own connection is obeyed.
  EXPECT_TRUE(ZV_EP_HangupCall(pair.caller.endpoint(), kCalleeHid));
  EXPECT_TRUE(pair.callee.WaitEvent(kZVEventPeerGone).has_value());
}

// A second offer with a ringing caller's HID drops the first with reason 1 and rings again,
// leaving one record.
TEST(PeerEndpoint, SecondOfferFromTheSameCallerReplacesTheRingingOne) {
  Pair pair;
  ASSERT_TRUE(pair.ok);
  ASSERT_TRUE(pair.Ring());
  PeerSide again(kCallerHid, "caller");
  ASSERT_TRUE(again.Call(pair.callee, "Again"));
  auto replaced = pair.callee.WaitEvent(kZVEventPeerGone);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->U32(0), kCallerHid);
  EXPECT_EQ(replaced->U32(4), static_cast<uint32_t>(kZVPeerGoneBlock));
  auto offered = pair.callee.WaitEvent(kZVEventPeerCall, [](const PeerEvent& e) { return e.Text(1) == "Again"; });
  ASSERT_TRUE(offered);
  EXPECT_EQ(ZV_EP_GetConnectionCount(pair.callee.endpoint()), 1);
}

TEST(PeerEndpoint, LayoutFromThePeer) {
  Pair pair;
  ASSERT_TRUE(pair.ok);
  ASSERT_TRUE(pair.Connect());
  struct Row {
    const char* name;
    std::string layinfo;
    bool reported;
    uint32_t floats;
  };
  // The first two rows differ only in the ninth byte, 1 against 2, and only the first is expected
  // to report 1 floating video; the last row holds 1101 entries.
  const Row rows[] = {
      {"one entry: floats, carries the sender's uid", "[64,1,0,0,48,1,0,0,1,7,0,0,0,0,0,0,0,0,0,0,0,0]", true, 1},
      {"two entries", "[64,1,0,0,48,1,0,0,2,7,0,0,0,0,0,0,0,0,0,0,0,0]", true, 0},
      {"empty", "[]", false, 0},
      {"longer than 1024 bytes",
       "[" +
           [] {
             std::string s = "0";
             for (int i = 0; i < 1100; ++i) s += ",0";
             return s;
           }() +
           "]",
       false, 0},
  };
  // Starts far from the set-up ticks and rises by 1000 per row, so each marker gives a new date to
  // wait for.
  uint32_t tick = 2000000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    pair.caller.ClearEvents();
    const std::string body = R"({"uid":)" + std::to_string(kCalleeHid) + R"(,"layinfo":)" + r.layinfo + "}";
    // The callee's record of the caller holds the connection to send on.
    json_object* object = json_tokener_parse(body.c_str());
    ASSERT_NE(object, nullptr);
    {
      std::scoped_lock lock(pair.callee.endpoint()->lock);
      ZV_EP_CONNECTION* record = ZV_EP_FindConnection(pair.callee.endpoint(), kCallerHid);
      ASSERT_NE(record, nullptr);
      EXPECT_TRUE(ZV_EP_SendJsonCmd(pair.callee.endpoint(), record, CNT_C2C_LAYOUT, object, 1, 0));
    }
    json_object_put(object);
    // A marker after it on the same connection: a link check from the
    // callee, which dates the caller's record by the caller's tick.
    tick += 1000;
    pair.caller.SetTick(tick);
    ZV_EP_DetectLink(pair.callee.endpoint());
    // The marker follows the layout on the same connection, so once it is dated the layout has
    // been handled.
    ASSERT_TRUE(pair.caller.Until([&] {
      std::scoped_lock lock(pair.caller.endpoint()->lock);
      return ZV_EP_FindConnection(pair.caller.endpoint(), kCalleeHid)->last_active == tick - 100;
    }));
    if (r.reported) {
      auto layout = pair.caller.WaitEvent(kZVEventPeerLayout);
      ASSERT_TRUE(layout);
      EXPECT_EQ(layout->data.size(), 22u);
      if (r.floats == 1) {
        // For the one-entry row, the word at offset 9 is the callee's HID.
        EXPECT_EQ(layout->U32(9), kCalleeHid);
      }
      auto floats = pair.caller.WaitEvent(kZVEventLocalVideoFloat);
      ASSERT_TRUE(floats);
      EXPECT_EQ(floats->U32(0), r.floats);
    } else {
      EXPECT_EQ(pair.caller.CountEvents(kZVEventPeerLayout), 0);
    }
  }
}

// With no records, a JSON command is still packed, and the result depends only on packing.
TEST(PeerEndpoint, SendJsonCmdWithoutConnectionsAndPackFailure) {
  PeerSide side(kCallerHid, "alone");
  json_object* body = json_object_new_object();
  json_object_object_add(body, "uid", json_object_new_int(1));
  // Sending with no record and no connections still returns true.
  EXPECT_TRUE(ZV_EP_SendJsonCmd(side.endpoint(), nullptr, CNT_C2C_LINK_DETECT, body, 1, 0));
  // A null body fails.
  EXPECT_FALSE(ZV_EP_SendJsonCmd(side.endpoint(), nullptr, CNT_C2C_LINK_DETECT, nullptr, 1, 0));
  // A body of quotes doubles in the envelope: it no longer fits the buffer.
  ZvLogCapture log;
  json_object_object_add(body, "text", json_object_new_string(std::string(1000, '"').c_str()));
  EXPECT_FALSE(ZV_EP_SendJsonCmd(side.endpoint(), nullptr, CNT_C2C_LINK_DETECT, body, 1, 0));
  EXPECT_TRUE(log.Contains("EP:Failed to pack json msg:cmd:58, res:-1, buflen:2176"));
  json_object_put(body);
  // Every attempt takes a serial number.
  EXPECT_EQ(side.endpoint()->json_serial.load(), 2);
}

TEST(PeerEndpoint, StartListensOnTheDefaultPortWhenNoneIsSet) {
  PeerSide side(kCalleeHid, "callee");
  ZvLogCapture log;
  // With no listen port set, Start uses the default port and writes it back into the session
  // parameters.
  ASSERT_TRUE(ZV_EP_Start(side.endpoint()));
  EXPECT_EQ(side.Param()->ListenPort, kZVDefaultListenPort);
  EXPECT_EQ(ntohs(side.ListenPort()), kZVDefaultListenPort);
  EXPECT_TRUE(log.Contains("EP:Succeed to start EP , listen socket @port:11010"));
  // A second endpoint cannot take the same port.
  PeerSide other(kCallerHid, "caller");
  // The default port is already taken by the first endpoint, so this start fails and logs the
  // port.
  EXPECT_FALSE(ZV_EP_Start(other.endpoint()));
  EXPECT_TRUE(log.Contains("EP:Failed to create listen socket @port:11010"));
}

}  // namespace
