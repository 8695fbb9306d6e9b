// The window smoke test: Qt draws an OpenGL widget on this display and the
// pixels come back.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTest>

#include <cstdlib>

#include "ZvGuiTest.h"

namespace {

// Each frame only clears to colour_, so every pixel read back should hold that colour; paintGL's
// gl calls rely on initializeGL resolving the functions first.
class ClearedWidget : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  explicit ClearedWidget(QColor colour) : colour_(colour) {}

 protected:
  void initializeGL() override { initializeOpenGLFunctions(); }
  void paintGL() override {
    glClearColor(colour_.redF(), colour_.greenF(), colour_.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }

 private:
  QColor colour_;
};

TEST(OpenGLWidget, ClearedColourIsReadBack) {
  // 51, 153 and 204 are 0.2, 0.6 and 0.8 of 255, so the float channels passed to glClearColor come
  // back as whole bytes.
  const QColor colour(51, 153, 204);
  ClearedWidget widget(colour);
  widget.setObjectName("OpenGLSmoke");
  widget.resize(160, 120);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  // The check comes after exposure because the widget's context is only made once it is shown.
  ASSERT_TRUE(widget.isValid()) << "no OpenGL context on this display";

  const QImage image = widget.grabFramebuffer();
  ASSERT_FALSE(image.isNull());
  ZvSaveScreenshot(widget, "OpenGLWidget_ClearedColourIsReadBack");
  const struct {
    const char* name;
    int x;
    int y;
  } points[] = {{"top left", 0, 0},
                {"centre", image.width() / 2, image.height() / 2},
                {"bottom right", image.width() - 1, image.height() - 1}};
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    const QColor got = image.pixelColor(point.x, point.y);
    // A margin of 2 per channel allows for rounding when float colours become 8-bit pixels.
    EXPECT_LE(std::abs(got.red() - colour.red()), 2);
    EXPECT_LE(std::abs(got.green() - colour.green()), 2);
    EXPECT_LE(std::abs(got.blue() - colour.blue()), 2);
  }
}

}  // namespace
