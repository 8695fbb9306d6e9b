// Video receive end to end on the local meeting server, two SDK core
// records in one process: Alice (1001) casts synthetic pictures, Bob's
// tutor forward plays the facade's part (binds a free remote video to the
// sender and hands the packets in) and Bob's fake renderer shows them.
// Packets dropped in Bob's forward make his decoder ask for a key frame,
// seen at the server's packet tap; a combined stream injected by the
// server is asked for in the server's form and its loss is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreSendSink.h"
#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "FakeVideoRender.h"
#include "VidRegistry.h"
#include "VidTestUtil.h"
#include "VideoRoomSupport.h"
#include "VideoStreamSupport.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/vidcodec/CZVVideoDec_C.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/core/CZVVideoEncAndSend.h"
#include "server/ZVMeetingServer.h"

namespace {

using namespace videoroom;

// The decode handle's clock in the combined-stream test.
std::atomic<uint32_t> g_tick{1000000};
uint32_t Tick() { return g_tick.load(); }

class VideoOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRenderBook::Get().Reset();
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 60);
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  void Enter(Member& m, const std::string& user, const std::string& password) {
    VideoRoomEnter(server_, m, user, password, FakeVideoRender::Row());
  }
  // Bob's packets to the server that end with packet.
  size_t SentByBob(const std::vector<uint8_t>& packet) {
    for (const ZVServerTapRecord& r : server_.TakeTap(kBob)) {
      if (r.to_member || r.packet.size() < packet.size()) continue;
      if (std::equal(packet.begin(), packet.end(), r.packet.end() - static_cast<std::ptrdiff_t>(packet.size()))) {
        ++bob_requests_;
      }
    }
    return bob_requests_;
  }
  size_t LinesWith(const std::string& text) { return LogLinesWith(log_, text); }

  ZvLogCapture log_;
  ZVMeetingServer server_;
  size_t bob_requests_ = 0;
  int bob_view_ = 0;
};

TEST_F(VideoOnServer, CastPicturesAreShownAndALossAsksForAKeyFrame) {
  ProgramDir program;
  Member alice;
  Member bob;
  Enter(alice, "alice", "alice123");
  Enter(bob, "bob", "bob123");
  ASSERT_TRUE(ZvWaitUntil([&] { return VideoRoomLists(alice.g.get(), kBob) && VideoRoomLists(bob.g.get(), kAlice); }));

  const int32_t view = CGlobal_RVideoCreate(bob.g.get(), &CLSID_ZVOpenGLRender, &bob_view_, 0);
  ASSERT_EQ(view, 0);
  CGlobal_RVideoSetDisplayRect(bob.g.get(), view, 1, 0, 0, kW, kH);
  server_.SetTap(kBob, true);

  {
    const VideoRoomCaster cast(alice.g.get());
    // Pictures of Alice's size whose content is the source's.
    ASSERT_TRUE(
        ZvWaitUntil([&] { return FakeRenderBook::Get().Count(&bob_view_, FakeRenderOp::kPicture) >= 10; }, 60000));
    EXPECT_EQ(FakeRenderBook::Get().OpenSize(&bob_view_), std::make_pair(kW, kH));
    const std::vector<uint8_t> shown = FakeRenderBook::Get().LastPicture(&bob_view_);
    ASSERT_EQ(shown.size(), static_cast<size_t>(kW * kH * 3 / 2));
    EXPECT_GT(cast.BestPsnr(shown.data()), 30.0);

    // Two packets lost once on the way: the decoder asks, and each raise
    // sends one request to Alice.
    {
      std::scoped_lock lock(bob.video.mutex);
      bob.video.drop_after = bob.video.packets + 3;
      bob.video.drop_count = 2;
    }
    const std::vector<uint8_t> request =
        CGlobal_UserRelayPacket(kBob, kRVideoAskKeyFrame, kAlice, LeBytes().U32s({kAlice, 0}).b);
    ASSERT_TRUE(ZvWaitUntil([&] { return SentByBob(request) >= 1; }, 60000));
    ASSERT_TRUE(
        ZvWaitUntil([&] { return SentByBob(request) == LinesWith("RVideo Ask User KeyFrame[1001 - 0]"); }, 10000))
        << "one request per raise";
  }

  EXPECT_EQ(CGlobal_RVideoFindUser(bob.g.get(), kAlice), view);
}

// The server's combined stream (source -16): Bob's request takes the server
// form, and a gap shows as loss.
TEST_F(VideoOnServer, CombinedStreamAsksTheServerAndReportsLoss) {
  ProgramDir program;
  Member bob;
  Enter(bob, "bob", "bob123");
  VidRegistry reg;
  ASSERT_TRUE(reg.ok());
  const std::vector<VideoWirePacket> stream = VideoStream::Make(reg, 176, 144, 40, 15);
  ASSERT_EQ(stream.size(), 40u);
  ASSERT_TRUE(stream[15].key && stream[30].key && !stream[20].key);

  const int32_t view = CGlobal_RVideoCreate(bob.g.get(), &CLSID_ZVOpenGLRender, &bob_view_, 0);
  ASSERT_EQ(view, 0);
  CGlobal_RVideoSetDisplayRect(bob.g.get(), view, 1, 0, 0, 176, 144);
  g_tick = 1000000;
  CZVVideoDec_SetTickSource(CGlobal_RVideoAt(bob.g.get(), view)->decoder, &Tick);
  ASSERT_TRUE(CGlobal_RVideoBindUser(bob.g.get(), view, kRVideoCombinedUser, 0));
  server_.SetTap(kBob, true);
  auto inject = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      ASSERT_TRUE(server_.InjectRoomData(kBob, kRVideoCombinedUser, kVideoDataChannel, 0, stream[i].bytes,
                                         ZVServerTransport::kTcp));
    }
  };
  auto decoded = [&](size_t i) {
    const int32_t seq = CZVVideoDec_GetPacketSeq(stream[i].bytes.data(), static_cast<int32_t>(stream[i].bytes.size()));
    CZVVideoDecAndDisplay* o = CGlobal_RVideoAt(bob.g.get(), view);
    return ZvWaitUntil([&] { return CZVVideoDec_GetLastDecodedSeq(o->decoder) == seq; });
  };

  // No key frame in six packets: one request, to the server.
  inject(1, 7);
  uint32_t room = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(bob.g->status));
    room = bob.g->status->CurRoom.dwRoomID;
  }
  EXPECT_EQ(room, kLobby);
  const std::vector<uint8_t> request = LeBytes().U32s({kRVideoAskKeyFrame, kLobby}).U8(0).U8(0).b;
  ASSERT_TRUE(ZvWaitUntil([&] { return SentByBob(request) == 1; }));

  inject(15, 20);
  ASSERT_TRUE(decoded(19));
  EXPECT_EQ(CGlobal_RVideoGetMCULoss(bob.g.get()), 0);
  // Five seconds on, a gap: packet 20 never comes.
  g_tick += 6000;
  inject(21, 40);
  ASSERT_TRUE(decoded(39));
  EXPECT_GT(CGlobal_RVideoGetMCULoss(bob.g.get()), 0);
  EXPECT_EQ(FakeRenderBook::Get().OpenSize(&bob_view_), std::make_pair(176, 144));
  EXPECT_EQ(CGlobal_RVideoGetUserFromView(bob.g.get(), &bob_view_), uint64_t{kRVideoCombinedUser});
}

}  // namespace
