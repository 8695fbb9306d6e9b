// The SDK object's remote video on the local meeting server, Bob's object
// on a headless main queue with a recording renderer: Alice's cast starts
// on a receive worker and is shown in Bob's view, and her leaving ends it
// before the delegate hears she left; streams the server injects from
// other sources fill the views, a refused one is stopped at its sender
// (seen at the server's packet tap), and an accepted one gets a new view
// made on the main queue that the next packet binds.  Events that reach
// Bob's main thread late cannot undo newer ones: an end of a stream that
// started again, a data view switch queued before a screen frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CoreSendSink.h"
#include "FakeVideoRender.h"
#include "MediaRoomSupport.h"
#include "VidRegistry.h"
#include "VideoRoomSupport.h"
#include "VideoStreamSupport.h"
#include "ZvLogCapture.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"

namespace {

using videoroom::kAlice;
using videoroom::kBob;
using videoroom::kLobby;
constexpr uint32_t kCarol = 3001;
constexpr uint32_t kDan = 3002;

class MediaOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRenderBook::Get().Reset();
    ASSERT_TRUE(server_.Start(Options()));
  }
  virtual ZVMeetingServerOptions Options() const { return {}; }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 80);
    bob_.reset();
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }
  bool RunUntilCall(const std::string& call) {
    return bob_->Pump([&] {
      const auto calls = bob_->delegate.Calls();
      return std::find(calls.begin(), calls.end(), call) != calls.end();
    });
  }
  // Bob's packets to the server that end with the packet.
  bool BobSent(const std::vector<uint8_t>& packet) {
    for (const ZVServerTapRecord& r : server_.TakeTap(kBob)) {
      if (r.to_member || r.packet.size() < packet.size()) continue;
      if (std::equal(packet.begin(), packet.end(), r.packet.end() - static_cast<std::ptrdiff_t>(packet.size()))) {
        return true;
      }
    }
    return false;
  }

  ZvLogCapture log_;
  ProgramDir program_;
  ZVMeetingServer server_;
  ZVHeadlessViewFactory views_{FakeVideoRender::Row()};
  std::unique_ptr<MediaRoomBob<>> bob_ = std::make_unique<MediaRoomBob<>>(server_);
};

TEST_F(MediaOnServer, AMembersVideoIsShownAndEndsBeforeHerLeaving) {
  ASSERT_TRUE(bob_->Enter(&views_, kLobby));
  dARazaravARA& sdk = bob_->sdk;
  ZVRView* view = sdk.RVideoCreate(0);
  ASSERT_NE(view, nullptr);
  sdk.RVideoSetFrame(0, {0, 0, videoroom::kW, videoroom::kH});
  videoroom::Member alice;
  ASSERT_NO_FATAL_FAILURE(videoroom::VideoRoomEnter(server_, alice, "alice", "alice123", FakeVideoRender::Row()));
  ASSERT_TRUE(bob_->Sees(kAlice));
  EXPECT_TRUE(sdk.ViewUserVideo(kAlice, 0, true));
  {
    const videoroom::VideoRoomCaster cast(alice.g.get());
    ASSERT_TRUE(RunUntilCall("OnStartRcvVideo(1001,0,0)"));
    EXPECT_NE(bob_->delegate.start_thread, std::this_thread::get_id()) << "on the receive worker";
    void* native = view->NativeView();
    ASSERT_TRUE(bob_->Pump([&] { return FakeRenderBook::Get().Count(native, FakeRenderOp::kPicture) >= 5; }));
    EXPECT_EQ(FakeRenderBook::Get().LastRect(native).right, videoroom::kW);
    const std::vector<uint8_t> shown = FakeRenderBook::Get().LastPicture(native);
    ASSERT_EQ(shown.size(), static_cast<size_t>(videoroom::kW * videoroom::kH * 3 / 2));
    EXPECT_GT(cast.BestPsnr(shown.data()), 25.0);
    uint32_t user = 0;
    int32_t channel = -1;
    ASSERT_TRUE(sdk.RVideoGetUserFromIndex(0, user, channel));
    EXPECT_EQ(user, kAlice);
    EXPECT_EQ(channel, 0);
  }
  bob_->delegate.Clear();
  CGlobal_LogoutServer(alice.g.get());
  ASSERT_TRUE(RunUntilCall("OnUserLogout(1001)"));
  const std::vector<std::string> calls = bob_->delegate.Calls();
  const auto stop = std::find(calls.begin(), calls.end(), "OnStopRcvVideo(1001,0,0)");
  ASSERT_NE(stop, calls.end());
  EXPECT_EQ(*(stop + 1), "OnUserLogout(1001)");
  EXPECT_FALSE(sdk.IsRVideoIsDecoding(0));
}

TEST_F(MediaOnServer, InjectedSourcesFillTheViewsOrAreStoppedAtTheirSender) {
  ASSERT_TRUE(bob_->Enter(&views_, kLobby));
  dARazaravARA& sdk = bob_->sdk;
  ASSERT_NE(sdk.RVideoCreate(0), nullptr);
  server_.AddPhantomMember(kLobby, kCarol, "carol");
  server_.AddPhantomMember(kLobby, kDan, "dan");
  ASSERT_TRUE(bob_->Sees(kCarol));
  ASSERT_TRUE(bob_->Sees(kDan));
  VidRegistry reg;
  ASSERT_TRUE(reg.ok());
  const std::vector<VideoWirePacket> stream = VideoStream::Make(reg, 176, 144, 6, 3);
  ASSERT_EQ(stream.size(), 6u);
  auto inject = [&](uint32_t source, size_t i) {
    ASSERT_TRUE(server_.InjectRoomData(kBob, source, videoroom::kVideoDataChannel, 0, stream[i].bytes,
                                       ZVServerTransport::kTcp));
  };
  sdk.ViewUserVideo(kCarol, 0, true);
  sdk.ViewUserVideo(kDan, 0, true);

  // Carol takes the one view.
  inject(kCarol, 0);
  ASSERT_TRUE(RunUntilCall("OnStartRcvVideo(3001,0,0)"));

  // Dan finds none; the delegate refuses: Dan is told to stop.
  server_.SetTap(kBob, true);
  inject(kDan, 0);
  ASSERT_TRUE(RunUntilCall("IsCanRcvNewVideo(3002,0,1)"));
  const std::vector<uint8_t> stop = CGlobal_UserRelayPacket(kBob, kCGlobalCmdStopViewVideo, kDan, LeBytes().U32(0).b);
  ASSERT_TRUE(bob_->Pump([&] { return BobSent(stop); }));
  EXPECT_FALSE(sdk.IsViewUserVideo(kDan, 0));

  // Asked again and accepted: one more view on the main queue, bound by
  // the next packet.
  bob_->delegate.yes = true;
  sdk.ViewUserVideo(kDan, 0, true);
  inject(kDan, 0);
  ASSERT_TRUE(bob_->Pump([&] { return sdk.RVideoViewCount() == 2; }));
  inject(kDan, 1);
  ASSERT_TRUE(RunUntilCall("OnStartRcvVideo(3002,0,1)"));
  EXPECT_EQ(views_.Views().back().name, "ZVRView");
  EXPECT_EQ(views_.Views().back().index, 1);
}

// The same room on a server of the hand-off tests' own address, Bob in it
// and his main thread run only when a test says so.
class LateEventsOnServer : public MediaOnServer {
 protected:
  static constexpr const char* kAddress = "127.0.0.111";
  ZVMeetingServerOptions Options() const override {
    ZVMeetingServerOptions options;
    options.bind_address = kAddress;
    return options;
  }
  void SetUp() override {
    MediaOnServer::SetUp();
    ASSERT_TRUE(bob_->Enter(&views_, kLobby, kAddress));
    // The room entry's own messages are all in before a test counts.
    ASSERT_TRUE(bob_->Pump([&] { return Called("OnLoginRoomOK()"); }));
  }
  bool Inject(uint32_t source, uint16_t channel, uint16_t sub, const std::vector<uint8_t>& bytes) {
    return server_.InjectRoomData(kBob, source, channel, sub, bytes, ZVServerTransport::kTcp);
  }
  bool Called(const std::string& call) {
    const auto calls = bob_->delegate.Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

// Carol stops her camera and starts it again while Bob's window is busy:
// the end reaches the main thread after her stream was taken in again,
// and used to unbind it.
TEST_F(LateEventsOnServer, ALateEndOfVideoLeavesTheStreamStartedAgainBound) {
  dARazaravARA& sdk = bob_->sdk;
  ASSERT_NE(sdk.RVideoCreate(0), nullptr);
  server_.AddPhantomMember(kLobby, kCarol, "carol");
  ASSERT_TRUE(bob_->Pump([&] { return Called("OnUserLogin(3001)"); }));
  VidRegistry reg;
  ASSERT_TRUE(reg.ok());
  const std::vector<VideoWirePacket> stream = VideoStream::Make(reg, 176, 144, 4, 2);
  sdk.ViewUserVideo(kCarol, 0, true);
  ASSERT_TRUE(Inject(kCarol, videoroom::kVideoDataChannel, 0, stream[0].bytes));
  ASSERT_TRUE(bob_->Pump([&] { return Called("OnStartRcvVideo(3001,0,0)"); }));
  ASSERT_TRUE(bob_->Pump([&] { return sdk.QueuedHandOffs() == 0; }));
  bob_->delegate.Clear();

  // Channel 8: sub-command 0 ends her stream, 1 starts it; then a data
  // view switch, queued behind the end once the worker has seen all three.
  constexpr uint16_t kVideoCastChannel = 8;
  ASSERT_TRUE(Inject(kCarol, kVideoCastChannel, 0, LeBytes().U32(0).b));
  ASSERT_TRUE(Inject(kCarol, kVideoCastChannel, 1, LeBytes().U32(0).b));
  ASSERT_TRUE(Inject(kCarol, 17, 0, {}));
  ASSERT_TRUE(ZvWaitUntil([&] { return sdk.QueuedHandOffs() == 2; }, 60000)) << sdk.QueuedHandOffs();
  EXPECT_TRUE(sdk.IsViewUserVideo(kCarol, 0));

  ASSERT_TRUE(bob_->Pump([&] { return sdk.QueuedHandOffs() == 0; }));
  EXPECT_FALSE(Called("OnStopRcvVideo(3001,0,0)"));
  EXPECT_TRUE(sdk.IsRVideoIsDecoding(0));
  uint32_t user = 0;
  int32_t channel = -1;
  ASSERT_TRUE(sdk.RVideoGetUserFromIndex(0, user, channel));
  EXPECT_EQ(user, kCarol);
  EXPECT_TRUE(log_.Contains("EndRcvVideo UID[3001] Channel[0]: started again since, left bound"));

  // An end that is not followed by a start still ends the stream.
  ASSERT_TRUE(Inject(kCarol, kVideoCastChannel, 0, LeBytes().U32(0).b));
  ASSERT_TRUE(bob_->Pump([&] { return Called("OnStopRcvVideo(3001,0,0)"); }));
  EXPECT_FALSE(sdk.IsRVideoIsDecoding(0));
}

// Dan switches the room to the whiteboard again and again while Bob's
// window is busy; then a screen frame comes.  It used to wait for the main
// thread outside the hand-off's order, overtake the switches still queued
// and be hidden by them until its next frame.
TEST_F(LateEventsOnServer, AScreenFrameIsNotHiddenByADataViewSwitchQueuedBeforeIt) {
  dARazaravARA& sdk = bob_->sdk;
  server_.AddPhantomMember(kLobby, kDan, "dan");
  ASSERT_TRUE(bob_->Pump([&] { return Called("OnUserLogin(3002)") && sdk.QueuedHandOffs() == 0; }));
  constexpr size_t kSwitches = 3 * kZVHandOffBatch;
  for (size_t i = 0; i < kSwitches; ++i) ASSERT_TRUE(Inject(kDan, 17, 0, {}));
  ASSERT_TRUE(ZvWaitUntil([&] { return sdk.QueuedHandOffs() == kSwitches; }, 60000)) << sdk.QueuedHandOffs();

  // The screen decoder's frame, on a thread of its own as it arrives.
  I_SCREEN_DEC_FRAME frame{};
  std::atomic<bool> returned{false};
  std::thread decoder([&] {
    sdk.SendMsg_ScreenData(&frame);
    returned.store(true);
  });
  const bool queued = ZvWaitUntil([&] { return sdk.QueuedHandOffs() == kSwitches + 1; });
  EXPECT_TRUE(queued) << "the frame is not in the hand-off's order";
  const bool shown = bob_->Pump([&] { return returned.load() && sdk.QueuedHandOffs() == 0; });
  decoder.join();
  ASSERT_TRUE(shown);
  EXPECT_EQ(sdk.DataViewShowType(), kZVDataViewScreen);
}

}  // namespace
