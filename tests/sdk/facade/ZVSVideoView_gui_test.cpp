// The camera view on a display (Xvfb under scripts/test.sh): the Qt view
// factory's camera widget shows the synthetic camera's pattern, aspect
// filled on black, drawn from the application's main queue.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <memory>

#include "ZvGuiTest.h"
#include "sdk/facade/ZVSVideoView.h"
#include "sdk/facade/ZVSyntheticCameraSource.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"
#include "sdk/platform/qt/QtMainQueue.h"

namespace {

constexpr int kWaitMs = 20000;

bool Near(const QColor& c, int r, int g, int b) {
  return std::abs(c.red() - r) < 24 && std::abs(c.green() - g) < 24 && std::abs(c.blue() - b) < 24;
}

TEST(CameraViewGui, TheQtCameraViewShowsThePattern) {
  QtMainQueue queue;
  ZVQtViewFactory factory;
  ZVSVideoView view(factory.CreateImageView("ZVSVideoView"), std::make_unique<ZVSyntheticCameraSource>(),
                    {0, 0, 300, 200}, nullptr, 0, &queue);
  auto* widget = static_cast<QWidget*>(view.NativeView());
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->objectName(), "ZVSVideoView");
  widget->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget, kWaitMs));
  ASSERT_TRUE(view.startCaptureSession());
  EXPECT_TRUE(view.IsPreview());
  // 320 x 240 filling 300 x 200: scaled to 300 x 225, 12.5 cut off above
  // and below.  Quadrant centres: red, green, blue, white clockwise.  The
  // stripe moves, so some frame leaves all four points clear.
  QImage shot;
  const bool shown = QTest::qWaitFor(
      [&] {
        shot = widget->grab().toImage();
        return Near(shot.pixelColor(75, 44), 200, 30, 30) && Near(shot.pixelColor(225, 44), 30, 200, 30) &&
               Near(shot.pixelColor(225, 156), 30, 30, 200) && Near(shot.pixelColor(75, 156), 220, 220, 220);
      },
      kWaitMs);
  ZvSaveScreenshot(*widget, "CameraViewGui_TheQtCameraViewShowsThePattern");
  EXPECT_TRUE(shown) << "top left " << shot.pixelColor(75, 44).name().toStdString();
  view.closeCaptureSession();
  EXPECT_FALSE(view.IsPreview());
}

}  // namespace
