// The SDK object's views in a test window on a display (Xvfb under
// scripts/test.sh), with the Qt view factory and the application's main
// queue: Alice casts on the local meeting server and Bob's remote video
// view shows her picture; rectangles handed in through the core's screen
// hook are assembled and shown by the screen view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/platform/qt/QtMainQueue.h"

// Before the helpers' template is used: how the Qt main queue is run.
inline bool RunQueueUntil(QtMainQueue&, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

#include "MediaRoomSupport.h"
#include "VideoRoomSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "av_com/video/qt/OpenGLShadeView.h"
#include "av_com/video/qt/ZVQtRenderSurface.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"

namespace {

using namespace videoroom;

constexpr int kWaitMs = 60000;

// The luma of a grabbed picture: the view draws full-range BT.709, whose
// luma weights take it back (up to rounding and clamping).
std::vector<uint8_t> Luma(const QImage& image) {
  std::vector<uint8_t> y(static_cast<size_t>(kW) * kH);
  for (int r = 0; r < kH; ++r) {
    for (int c = 0; c < kW; ++c) {
      const QColor p = image.pixelColor(c, r);
      const double v = 0.2126 * p.red() + 0.7152 * p.green() + 0.0722 * p.blue();
      y[static_cast<size_t>(r) * kW + c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  }
  return y;
}

TEST(MediaGui, AMembersVideoAndASharedScreenShowInATestWindow) {
  ZvLogCapture log;
  ProgramDir program;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  ZVQtViewFactory views;
  {
    auto bob = std::make_unique<MediaRoomBob<QtMainQueue>>(server);
    ASSERT_TRUE(bob->Enter(&views, kLobby));
    dARazaravARA& sdk = bob->sdk;

    // The test window: the remote video view beside the screen view.
    ZVRView* video = sdk.RVideoCreate(0);
    ZVScreenView* screen = sdk.ScreenViewCreate();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(sdk.ScreenViewCreate(), screen) << "made once";
    QWidget window;
    auto* video_widget = static_cast<QWidget*>(video->NativeView());
    auto* screen_widget = static_cast<QWidget*>(screen->NativeView());
    video_widget->setParent(&window);
    screen_widget->setParent(&window);
    sdk.RVideoSetFrame(0, {0, 0, kW, kH});
    sdk.ScreenViewSetFrame({kW + 10, 0, 200, 100});
    window.resize(kW + 220, kH);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));

    // A shared screen of 200 x 100 in two rectangles from the screen
    // decoder's thread: a red left half (24 bits, B G R) and a blue right
    // half (16 bits, bottom-up RGB555).
    std::vector<uint8_t> left(100 * 100 * 3);
    for (size_t i = 0; i < left.size(); i += 3) left[i + 2] = 230;
    std::vector<uint8_t> right(100 * 100 * 2);
    for (size_t i = 0; i < right.size(); i += 2) right[i] = 0x1F;  // blue 31
    I_SCREEN_DEC_FRAME a{1,  200,     100, left.data(), static_cast<int32_t>(left.size()), 0, 0, 100, 100,
                         24, nullptr, 0,   kAlice};
    I_SCREEN_DEC_FRAME b{1,  200,     100, right.data(), static_cast<int32_t>(right.size()), 100, 0, 100, 100,
                         16, nullptr, 0,   kAlice};
    std::thread decoder([&] {
      sdk.SendMsg_ScreenData(&a);
      sdk.SendMsg_ScreenData(&b);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->ScreenWidth() == 200 && !screen->Changed(); }, kWaitMs));
    decoder.join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const QImage shot = screen_widget->grab().toImage();
          const QColor l = shot.pixelColor(50, 50);
          const QColor r = shot.pixelColor(150, 50);
          return l.red() > 200 && l.blue() < 40 && r.blue() > 200 && r.red() < 40;
        },
        kWaitMs))
        << "the assembled screen is shown";
    EXPECT_EQ(sdk.DataViewShowType(), kZVDataViewScreen);

    // Alice's video in Bob's remote video view.
    Member alice;
    ASSERT_NO_FATAL_FAILURE(VideoRoomEnter(server, alice, "alice", "alice123", ZVQtVideoRender_BuiltIn()));
    ASSERT_TRUE(bob->Sees(kAlice));
    sdk.ViewUserVideo(kAlice, 0, true);
    {
      const VideoRoomCaster cast(alice.g.get());
      OpenGLShadeView* shade = nullptr;
      double best = 0;
      const bool matched = QTest::qWaitFor(
          [&] {
            shade = OpenGLShadeView::FindIn(*video_widget);
            if (shade == nullptr || !shade->isValid() || shade->PicturesShown() < 5) return false;
            const QImage image = shade->GrabPicture();
            if (image.width() != kW || image.height() != kH) return false;
            best = cast.BestPsnr(Luma(image).data());
            return best > 25.0;
          },
          kWaitMs);
      ZvSaveScreenshot(window, "MediaGui_AMembersVideoAndASharedScreenShowInATestWindow");
      EXPECT_TRUE(matched) << "best luma PSNR " << best;
    }
    CGlobal_LogoutServer(alice.g.get());
    // Bob goes before the window: the views leave it with the SDK object.
    video_widget = nullptr;
    bob.reset();
    EXPECT_TRUE(window.findChildren<QWidget*>().isEmpty());
  }
  server.Stop();
  SZVProtocolAM_SetLoginKey(nullptr, 0);
}

}  // namespace
