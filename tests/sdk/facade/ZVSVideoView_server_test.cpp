// My camera on the local meeting server: Bob's SDK object, headless with
// the synthetic camera, in the Lobby beside Alice's core record.  Alice
// asks to view Bob's camera and her decoder shows the pattern's quadrant
// colours; when she stops, Bob's cast stops.  StartCastVideo sets Bob's
// video bit at the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FakeVideoRender.h"
#include "MediaRoomSupport.h"
#include "VideoRoomSupport.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/facade/ZVSyntheticCameraSource.h"

namespace {

using videoroom::kAlice;
using videoroom::kBob;
using videoroom::kLobby;
constexpr int kW = 320;
constexpr int kH = 240;

class CameraOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeRenderBook::Get().Reset();
    ASSERT_TRUE(server_.Start(ZVMeetingServerOptions{}));
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 80);
    bob_.reset();
    server_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }
  // Bob in the Lobby with his camera previewing at 320 x 240, and Alice.
  void Enter() {
    ASSERT_TRUE(bob_->Enter(&views_, kLobby));
    ASSERT_NO_FATAL_FAILURE(videoroom::VideoRoomEnter(server_, alice_, "alice", "alice123", FakeVideoRender::Row()));
    ASSERT_TRUE(bob_->Sees(kAlice));
    bob_->sdk.Global()->video_config.size.cx = kW;
    camera_ = bob_->sdk.SVideoCreate();
    ASSERT_NE(camera_, nullptr);
    bob_->sdk.SVideoPreview(true);
    ASSERT_TRUE(bob_->Pump([&] { return camera_->Width() == kW; }));
  }

  ZvLogCapture log_;
  ProgramDir program_;
  ZVMeetingServer server_;
  ZVHeadlessViewFactory views_;
  std::unique_ptr<MediaRoomBob<>> bob_ = std::make_unique<MediaRoomBob<>>(server_);
  videoroom::Member alice_;
  ZVSVideoView* camera_ = nullptr;
  int alice_view_ = 0;
};

// Near a pattern colour in BT.601 studio range.
bool NearYuv(const std::vector<uint8_t>& pic, int x, int y, int r, int g, int b) {
  const int yy = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
  const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
  const size_t ysize = static_cast<size_t>(kW) * kH;
  const size_t c = static_cast<size_t>(y / 2) * (kW / 2) + x / 2;
  return std::abs(pic[static_cast<size_t>(y) * kW + x] - yy) < 16 && std::abs(pic[ysize + c] - u) < 16 &&
         std::abs(pic[ysize + ysize / 4 + c] - v) < 16;
}

TEST_F(CameraOnServer, AViewerDecodesThePatternAndHisLeavingStopsTheCast) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_EQ(CGlobal_RVideoCreate(alice_.g.get(), &CLSID_ZVOpenGLRender, &alice_view_, 0), 0);
  CGlobal_RVideoSetDisplayRect(alice_.g.get(), 0, 1, 0, 0, kW, kH);
  EXPECT_FALSE(camera_->IsCapture());

  // Alice asks for Bob's camera: his first viewer starts the sending.
  CGlobal_SendViewUserVideo(alice_.g.get(), kBob, 0, 1);
  ASSERT_TRUE(bob_->Pump([&] { return camera_->IsCapture(); }));
  // Her decoder shows the four quadrants (the stripe moves, so some
  // picture leaves the four points clear).
  ASSERT_TRUE(bob_->Pump([&] {
    if (FakeRenderBook::Get().OpenSize(&alice_view_) != std::make_pair(kW, kH)) return false;
    const std::vector<uint8_t> pic = FakeRenderBook::Get().LastPicture(&alice_view_);
    return pic.size() == static_cast<size_t>(kW * kH * 3 / 2) && NearYuv(pic, 80, 60, 200, 30, 30) &&
           NearYuv(pic, 240, 60, 30, 200, 30) && NearYuv(pic, 240, 180, 30, 30, 200) &&
           NearYuv(pic, 80, 180, 220, 220, 220);
  }));

  // She stops: no viewer is left, the cast ends.
  CGlobal_SendViewUserVideo(alice_.g.get(), kBob, 0, 0);
  ASSERT_TRUE(bob_->Pump([&] { return !camera_->IsCapture(); }));
  EXPECT_FALSE(bob_->sdk.IsCastVideo(0));
}

TEST_F(CameraOnServer, StartCastVideoSetsTheVideoBitAtTheServer) {
  ASSERT_NO_FATAL_FAILURE(Enter());
  EXPECT_TRUE(bob_->sdk.StartCastVideo(true, 0));
  ASSERT_TRUE(bob_->Pump([&] { return (server_.UserStatus(kBob) & 0x8) != 0; }));
  EXPECT_FALSE(bob_->sdk.StartCastVideo(false, 0));
  ASSERT_TRUE(bob_->Pump([&] { return (server_.UserStatus(kBob) & 0x8) == 0; }));
}

}  // namespace
