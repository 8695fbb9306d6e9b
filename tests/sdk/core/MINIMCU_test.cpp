// The mini-MCU: the region maths and layout bytes, and a mini-MCU session
// with two peers that called it on loopback: both get the layout (method
// 59, event 1019 at each), relayed audio skips its source, and only the
// one channel-43 packet the MCU passes on reaches the other member.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "SessionTestSupport.h"
#include "ZvNetPeers.h"
#include "av_com/endpoint/ZVPeerEndpoint.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/MINIMCU.h"

namespace {

constexpr uint32_t kMcuHid = 0x0C0C0C0C;
constexpr uint32_t kPeerA = 0x0A0A0A0A;
constexpr uint32_t kPeerB = 0x0B0B0B0B;

bool operator==(const MINIMCURect& a, const MINIMCURect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(MiniMCURegions, DefaultCanvasForOneToFourRegions) {
  struct Row {
    const char* name;
    int count;
    std::vector<MINIMCURect> want;
  };
  const Row rows[] = {
      {"one: the whole canvas", 1, {{0, 0, 1920, 1080}}},
      {"two: halves of the canvas's aspect, centred", 2, {{0, 272, 960, 808}, {960, 272, 1920, 808}}},
      {"three: two on top, one centred below", 3, {{0, 0, 960, 544}, {960, 0, 1920, 544}, {480, 544, 1440, 1080}}},
      {"four: a 2 x 2 grid, the odd row of 8 below",
       4,
       {{0, 0, 960, 544}, {960, 0, 1920, 544}, {0, 544, 960, 1080}, {960, 544, 1920, 1080}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MINIMCURect got[kMiniMCUMaxRegions] = {};
    ASSERT_TRUE(MINIMCU_ComputeRegions(r.count, kMiniMCUCanvasWidth, kMiniMCUCanvasHeight, got));
    for (int i = 0; i < r.count; ++i) EXPECT_TRUE(got[i] == r.want[static_cast<size_t>(i)]) << "region " << i;
  }
  MINIMCURect none[kMiniMCURegionSlots] = {};
  EXPECT_FALSE(MINIMCU_ComputeRegions(5, kMiniMCUCanvasWidth, kMiniMCUCanvasHeight, none));
  EXPECT_FALSE(MINIMCU_ComputeRegions(0, kMiniMCUCanvasWidth, kMiniMCUCanvasHeight, none));
}

TEST(MiniMCURegions, LayoutBytes) {
  const std::vector<MINIMCURegionEntry> list = {{7, 0, {0, 272, 960, 808}, 0}, {9, 1, {960, 272, 1920, 808}, 0}};
  const std::vector<uint8_t> want = {0x80, 0x07, 0, 0,    0x38, 0x04, 0,    0,    2,    7,    0,   0,
                                     0,    0,    0, 0,    0x10, 0x01, 0xC0, 0x03, 0x28, 0x03, 9,   0,
                                     0,    0,    0, 0xC0, 0x03, 0x10, 0x01, 0x80, 0x07, 0x28, 0x03};
  EXPECT_EQ(MINIMCU_LayoutBytes(1920, 1080, list), want);
}

struct Session {
  explicit Session(uint32_t hid, const char* name) : registry(MakeRegistry()) {
    am = SZVProtocolAM_Create(registry.get(), &ZV_EP_CreateSessionPeer);
    owner.Attach(am);
    am->m_pAMParam->HID = hid;
    std::strncpy(am->m_pAMParam->UserName, name, sizeof(am->m_pAMParam->UserName) - 1);
    for (int32_t channel : {3, 14, 43}) {
      SZVProtocolAM_RegisterTutorCallback(am, 1, channel, &TutorRecorder::Callback, tutor.User(channel));
    }
  }
  ~Session() { SZVProtocolAM_Destroy(am); }
  // In-room data of a channel that arrived, by source.
  std::vector<TutorRecorder::Data> Got(uint32_t channel) {
    std::vector<TutorRecorder::Data> out;
    for (TutorRecorder::Data& d : tutor.Got()) {
      if ((d.channel & 0xFF) == channel || (d.channel & 0xFFFF) == channel) out.push_back(std::move(d));
    }
    return out;
  }
  ZVComPtr<ZVComManagerInterface> registry;
  FakeOwner owner;
  TutorRecorder tutor;
  SZVProtocolAM* am = nullptr;
};

// The caller offers a call on the listening callee's port; the callee
// accepts and both are connected.
void Call(Session& callee, uint16_t port, Session& caller) {
  SZVProtocolAM_SetServer(caller.am, "127.0.0.1", port);
  ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_NewTcp(caller.am);
  ASSERT_TRUE(master);
  ASSERT_EQ(CreateTcpCntSocket(caller.am, master.get(), 0), 1);
  IZVTCPSocketInterface* connection = master.get();
  SZVProtocolAM_SetTcp(caller.am, &SZVProtocolAM::m_sktCntMaster, std::move(master));
  ZVMParam* param = caller.am->m_pAMParam;
  param->MD5Pass = 1;
  std::strncpy(param->Password, "not-for-the-callee", sizeof(param->Password) - 1);
  ZV_USERINFO own{};
  std::strncpy(own.szUserName, "caller", sizeof(own.szUserName) - 1);
  ZVMasterLoginPacket offer;
  ASSERT_TRUE(ZVLogin_BuildMasterLogin(param, &own, false, &offer));
  const size_t offers = callee.owner.With(kZVEventPeerCall).size();
  ASSERT_GT(connection->SendData(offer.bytes.data(), static_cast<int32_t>(offer.bytes.size()), 1, 0, 1, 0), 0);
  ASSERT_TRUE(callee.owner.WaitFor(kZVEventPeerCall, offers + 1));
  ASSERT_TRUE(caller.owner.WaitFor(kZVEventPeerCall));
  const uint32_t caller_id = caller.am->m_pAMParam->HID;
  ASSERT_TRUE(ZV_EP_AcceptCall(ZV_EP_OfSession(callee.am), caller_id, 1));
  ASSERT_TRUE(caller.owner.WaitFor(kZVEventPeerConnected));
}

// The last layout event 1019 a session raised.
std::vector<uint8_t> LastLayout(Session& s) {
  const auto events = s.owner.With(kMiniMCUEventLayout);
  return events.empty() ? std::vector<uint8_t>{} : events.back().data;
}

TEST(MiniMCU, LaysOutTellsRelaysAndPassesOnForTwoPeers) {
  ZvLogCapture log;
  Session hub(kMcuHid, "hub");
  Session a(kPeerA, "peer-a");
  Session b(kPeerB, "peer-b");
  const uint16_t port = ZvFreePort();
  hub.am->m_pAMParam->ListenPort = port;
  MINIMCU* mcu = CreateMINIMCU(nullptr, hub.am, 1);
  ASSERT_NE(mcu, nullptr);
  EXPECT_EQ(mcu->own_id, kMcuHid);
  EXPECT_EQ(ZV_EP_OfSession(hub.am)->mini_mcu.load(), 1);
  EXPECT_EQ(ZV_EP_OfSession(hub.am)->limit.load(), 3);
  ASSERT_NO_FATAL_FAILURE(Call(hub, port, a));
  ASSERT_NO_FATAL_FAILURE(Call(hub, port, b));
  ASSERT_TRUE(hub.owner.WaitFor(kZVEventPeerConnected, 2));

  // The first member alone floats over the own video and fills the canvas.
  MINIMCU_OnConnectionEstablished(mcu, kPeerA, 0);
  EXPECT_EQ(hub.owner.With(kMiniMCUEventFloat).back().data, (Bytes{1, 0, 0, 0}));
  ASSERT_TRUE(a.owner.WaitFor(kMiniMCUEventLayout));
  // With a single entry the peer names the sender in it.
  EXPECT_EQ(LastLayout(a), MINIMCU_LayoutBytes(1920, 1080, {{kMcuHid, 0, {0, 0, 1920, 1080}, 0}}));

  // With the second the canvas holds three regions: own, then the members.
  MINIMCU_OnConnectionEstablished(mcu, kPeerB, 0);
  EXPECT_EQ(hub.owner.With(kMiniMCUEventFloat).back().data, (Bytes{0, 0, 0, 0}));
  // Entries go by user id; regions by member order after the own one.
  const std::vector<uint8_t> by_region = MINIMCU_LayoutBytes(
      1920, 1080,
      {{kPeerA, 1, {960, 0, 1920, 544}, 0}, {kPeerB, 2, {480, 544, 1440, 1080}, 0}, {kMcuHid, 0, {0, 0, 960, 544}, 0}});
  EXPECT_EQ(LastLayout(hub), by_region);
  ASSERT_TRUE(a.owner.WaitFor(kMiniMCUEventLayout, 2));
  // B was connected already when the first layout went out.
  ASSERT_TRUE(b.owner.WaitFor(kMiniMCUEventLayout, 2));
  EXPECT_EQ(LastLayout(a), by_region);
  EXPECT_EQ(LastLayout(b), by_region);
  // Each member was asked for a video of its region's size; the own video
  // was handed to the session's handlers at region 0's size, the bytes the
  // format leaves open zero.
  EXPECT_TRUE(log.Contains("MINIMCU:Send Open or stop video cmd to user:bOpen:1,user:168430090,channel:0, size:0*0"));
  EXPECT_TRUE(
      log.Contains("MINIMCU:Send Open or stop video cmd to user:bOpen:1,user:168430090,channel:0, size:960*544"));
  EXPECT_TRUE(
      log.Contains("MINIMCU:Send Open or stop video cmd to user:bOpen:1,user:185273099,channel:0, size:960*536"));
  ASSERT_FALSE(hub.Got(14).empty());
  EXPECT_EQ(hub.Got(14).back().source, kMiniMCUMonitorSource);
  EXPECT_EQ(hub.Got(14).back().bytes,
            (Bytes{0xC0, 0x03, 0x20, 0x02, 0xC0, 0x03, 0x20, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Audio of A goes to B only; the own audio to both, named with the own id.
  const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6};
  MINIMCU_RelayAudio(mcu, block.data(), static_cast<int32_t>(block.size()), 5, kPeerA);
  ASSERT_TRUE(WaitUntil([&] { return !b.Got(3).empty(); }));
  EXPECT_EQ(b.Got(3)[0].source, kPeerA);
  EXPECT_EQ(b.Got(3)[0].bytes, block);
  MINIMCU_RelayAudio(mcu, block.data(), static_cast<int32_t>(block.size()), 6, 0);
  ASSERT_TRUE(WaitUntil([&] { return !a.Got(3).empty() && b.Got(3).size() >= 2; }));
  for (const TutorRecorder::Data& d : a.Got(3)) EXPECT_EQ(d.source, kMcuHid) << "A never hears itself";
  // A block over 2040 bytes is dropped with a log line.
  const std::vector<uint8_t> large(2041, 7);
  MINIMCU_RelayAudio(mcu, large.data(), static_cast<int32_t>(large.size()), 0, kPeerA);
  EXPECT_TRUE(log.Contains("MINIMCU: audio block of 2041 bytes from user[168430090] dropped"));

  // Channel 43 from A: only the packet of kind 0x22 with 500 at byte 6 is
  // passed on, to B and not back to A.
  auto send43 = [&](std::vector<uint8_t> body) {
    std::vector<uint8_t> p(kZVDirectHeadSize + body.size());
    size_t at = 0;
    ASSERT_TRUE(SZVProtocolAM_PackDirectHead(p.data(), p.size(), &at, kPeerA, kMiniMCUChannel43Word));
    std::copy(body.begin(), body.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
    ASSERT_GT(SZVProtocolAM_SendCmd(a.am, p.data(), static_cast<int32_t>(p.size()), 1, 0, 1, 1), 0);
  };
  const std::vector<uint8_t> passed = {0x22, 0, 0, 0, 0, 0, 0xF4, 0x01, 0, 0, 9};
  send43({0x21, 0, 0, 0, 0, 0, 0xF4, 0x01, 0, 0});  // another kind
  send43({0x22, 0, 0, 0, 0, 0, 0xF5, 0x01, 0, 0});  // another value
  send43({0x22, 0, 0, 0, 0, 0, 0xF4});              // cut short
  send43(passed);
  ASSERT_TRUE(WaitUntil([&] { return !b.Got(43).empty(); }));
  const auto got = b.Got(43);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].source, kPeerA);
  EXPECT_EQ(got[0].bytes, passed);
  EXPECT_TRUE(a.Got(43).empty());

  // A hang-up lays out again for the one left.
  MINIMCU_OnConnectionHangup(mcu, kPeerB);
  EXPECT_EQ(hub.owner.With(kMiniMCUEventFloat).back().data, (Bytes{1, 0, 0, 0}));
  DestroyMINIMCU(mcu);
  EXPECT_EQ(ZV_EP_OfSession(hub.am)->mini_mcu.load(), 0);
  EXPECT_EQ(ZV_EP_OfSession(hub.am)->limit.load(), 1);
}

}  // namespace
