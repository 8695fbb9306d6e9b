// Video receive into a real view on a display (Xvfb under scripts/test.sh):
// Alice casts on the local meeting server, Bob's remote video draws with
// the Qt renderer into a shown window, and the view's framebuffer, grabbed,
// shows Alice's picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <memory>
#include <vector>

#include "VideoRoomSupport.h"
#include "ZvGuiTest.h"
#include "ZvLogCapture.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/video/qt/OpenGLShadeView.h"
#include "av_com/video/qt/ZVQtRenderSurface.h"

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

TEST(VideoReceiveGui, CastPicturesShowInARealView) {
  ZvLogCapture log;
  ZVMeetingServer server;
  ASSERT_TRUE(server.Start(ZVMeetingServerOptions{}));
  {
    ProgramDir program;
    Member alice;
    Member bob;
    VideoRoomEnter(server, alice, "alice", "alice123", ZVQtVideoRender_BuiltIn());
    VideoRoomEnter(server, bob, "bob", "bob123", ZVQtVideoRender_BuiltIn());
    ASSERT_TRUE(
        ZvWaitUntil([&] { return VideoRoomLists(alice.g.get(), kBob) && VideoRoomLists(bob.g.get(), kAlice); }));

    // Bob's remote video view: a shown window of the cast's size.
    auto window = std::make_unique<QWidget>();
    window->resize(kW, kH);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kWaitMs));
    const int32_t view = CGlobal_RVideoCreate(bob.g.get(), &CLSID_ZVOpenGLRender, window.get(), 0);
    ASSERT_EQ(view, 0);
    CGlobal_RVideoSetDisplayRect(bob.g.get(), view, 1, 0, 0, kW, kH);
    {
      const VideoRoomCaster cast(alice.g.get());
      OpenGLShadeView* shade = nullptr;
      double best = 0;
      // The view shows one of the fed pictures once decoding has begun.
      const bool matched = QTest::qWaitFor(
          [&] {
            shade = OpenGLShadeView::FindIn(*window);
            if (shade == nullptr || !shade->isValid() || shade->PicturesShown() < 5) return false;
            const QImage image = shade->GrabPicture();
            if (image.width() != kW || image.height() != kH) return false;
            best = cast.BestPsnr(Luma(image).data());
            return best > 25.0;
          },
          kWaitMs);
      ZvSaveScreenshot(*window, "VideoReceiveGui_CastPicturesShowInARealView");
      EXPECT_TRUE(matched) << "best luma PSNR " << best;
    }
    // Bob's record goes before the window: unbinding closes the renderer.
    CGlobal_RVideoStopAll(bob.g.get());
    bob.g.reset();
  }
  server.Stop();
  SZVProtocolAM_SetLoginKey(nullptr, 0);
}

}  // namespace
