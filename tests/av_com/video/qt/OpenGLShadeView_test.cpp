// The renderer with its Qt view on a real display: pictures handed over on a
// decode thread come out of the view's framebuffer in the colours of the
// view's matrix; rectangles, closing and deleted parents behave on the GUI
// thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "ZvGuiTest.h"
#include "av_com/video/CZVGLVideoRender_C.h"
#include "av_com/video/qt/OpenGLShadeView.h"
#include "av_com/video/qt/ZVQtRenderSurface.h"

namespace {

using RendererPtr = ZVComPtr<IZVVideoRenderInterface_C>;

// Bounds for waiting on the GUI thread's queued work; a wait ends as soon as
// its condition holds.
constexpr int kWaitMs = 60000;

constexpr int kWidth = 352;
constexpr int kHeight = 288;

struct Yuv {
  uint8_t y;
  uint8_t u;
  uint8_t v;
};

// The view's conversion: full-range luma, chroma centred on 0.5, and the
// matrix of its fragment shader, clamped as the framebuffer clamps.
QColor ExpectedRgb(Yuv p) {
  const double y = p.y / 255.0;
  const double u = p.u / 255.0 - 0.5;
  const double v = p.v / 255.0 - 0.5;
  auto channel = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); };
  return QColor(channel(y + 1.57481 * v), channel(y - 0.18732 * u - 0.46813 * v), channel(y + 1.8556 * u));
}

// A picture of four flat quadrants (top left, top right, bottom left,
// bottom right) in one I420 buffer with packed rows.
std::vector<uint8_t> Quadrants(int width, int height, const Yuv (&q)[4]) {
  std::vector<uint8_t> buffer(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* y = buffer.data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) y[r * width + c] = q[(r >= height / 2 ? 2 : 0) + (c >= width / 2 ? 1 : 0)].y;
  }
  for (int r = 0; r < height / 2; ++r) {
    for (int c = 0; c < width / 2; ++c) {
      const Yuv& p = q[(r >= height / 4 ? 2 : 0) + (c >= width / 4 ? 1 : 0)];
      u[r * (width / 2) + c] = p.u;
      v[r * (width / 2) + c] = p.v;
    }
  }
  return buffer;
}

std::vector<uint8_t> Flat(int width, int height, Yuv p) { return Quadrants(width, height, {p, p, p, p}); }

// Hands a picture over as the decode thread does: on a thread of its own.
void RenderOnDecodeThread(IZVVideoRenderInterface_C* renderer, const std::vector<uint8_t>& picture) {
  std::jthread decode([&] { EXPECT_EQ(renderer->GLVideoRender_RenderI420(picture.data(), 0, 0, 0), 1); });
}

bool Near(const QColor& got, const QColor& want) {
  return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
         std::abs(got.blue() - want.blue()) <= 2;
}

std::string Describe(const QColor& c) {
  return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ")";
}

RendererPtr MakeQtRenderer() {
  const ZVComBuiltInProvider row = ZVQtVideoRender_BuiltIn();
  RendererPtr renderer;
  EXPECT_EQ(row.create(nullptr, row.clsid, renderer.OutPtr()), kZV_OK);
  return renderer;
}

OpenGLShadeView* FindView(QWidget& parent) {
  return dynamic_cast<OpenGLShadeView*>(parent.findChild<QOpenGLWidget*>(OpenGLShadeView::kObjectName));
}

int CountViewsAnywhere() {
  const auto widgets = QApplication::allWidgets();
  return static_cast<int>(std::count_if(widgets.begin(), widgets.end(),
                                        [](QWidget* w) { return w->objectName() == OpenGLShadeView::kObjectName; }));
}

// A shown window of the picture's size, filled with a colour no picture of
// these tests draws, standing in for the remote video view.
class ParentWindow {
 public:
  ParentWindow() : window_(std::make_unique<QWidget>()) {
    window_->resize(kWidth, kHeight);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Background());
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kWaitMs));
  }
  QWidget& get() { return *window_; }
  QWidget* release() { return window_.release(); }

  static QColor Background() { return QColor(255, 0, 255); }

 private:
  std::unique_ptr<QWidget> window_;
};

// Waits until the view exists, has a context and has uploaded `pictures`.
OpenGLShadeView* WaitForPictures(QWidget& parent, uint64_t pictures) {
  OpenGLShadeView* view = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] {
        view = FindView(parent);
        return view != nullptr && view->isValid() && view->PicturesShown() >= pictures;
      },
      kWaitMs);
  return shown ? view : nullptr;
}

TEST(OpenGLShadeView, QuadrantsInTheMatrixColours) {
  ParentWindow parent;
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
  const Yuv quadrants[4] = {{200, 128, 128}, {120, 90, 200}, {150, 170, 90}, {100, 100, 100}};
  RenderOnDecodeThread(renderer.get(), Quadrants(kWidth, kHeight, quadrants));

  OpenGLShadeView* view = WaitForPictures(parent.get(), 1);
  ASSERT_NE(view, nullptr) << "the picture never reached the view";
  EXPECT_EQ(view->size(), QSize(kWidth, kHeight)) << "the view covers its parent's bounds";
  const QImage image = view->grabFramebuffer();
  ASSERT_FALSE(image.isNull());
  ZvSaveScreenshot(parent.get(), "OpenGLShadeView_QuadrantsInTheMatrixColours");
  const struct {
    const char* name;
    int x;
    int y;
  } centres[4] = {{"top left", image.width() / 4, image.height() / 4},
                  {"top right", image.width() * 3 / 4, image.height() / 4},
                  {"bottom left", image.width() / 4, image.height() * 3 / 4},
                  {"bottom right", image.width() * 3 / 4, image.height() * 3 / 4}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(centres[i].name);
    const QColor got = image.pixelColor(centres[i].x, centres[i].y);
    const QColor want = ExpectedRgb(quadrants[i]);
    EXPECT_TRUE(Near(got, want)) << "got " << Describe(got) << ", want " << Describe(want);
  }
}

TEST(OpenGLShadeView, SetRectGivesGeometryAndViewport) {
  ParentWindow parent;
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
  renderer->GLVideoRender_SetRect(10, 20, 330, 260);

  OpenGLShadeView* view = WaitForPictures(parent.get(), 1);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->geometry() == QRect(10, 20, 320, 240); }, kWaitMs))
      << "geometry stayed " << view->geometry().x() << "," << view->geometry().y() << " " << view->geometry().width()
      << "x" << view->geometry().height();
  // A grab draws once more; the viewport is what that draw set.
  ASSERT_FALSE(view->grabFramebuffer().isNull());
  ZvSaveScreenshot(parent.get(), "OpenGLShadeView_SetRectGivesGeometryAndViewport");
  view->makeCurrent();
  GLint viewport[4] = {};
  view->context()->functions()->glGetIntegerv(GL_VIEWPORT, viewport);
  view->doneCurrent();
  const double ratio = view->devicePixelRatioF();
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], std::lround(320 * ratio));
  EXPECT_EQ(viewport[3], std::lround(240 * ratio));
}

TEST(OpenGLShadeView, TwoPicturesBeforeOnePaintDrawOnlyTheNewer) {
  ParentWindow parent;
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
  const Yuv older = {60, 200, 60};
  const Yuv newer = {120, 90, 200};
  // Both arrive before the GUI thread runs again.
  {
    const std::vector<uint8_t> first = Flat(kWidth, kHeight, older);
    const std::vector<uint8_t> second = Flat(kWidth, kHeight, newer);
    std::jthread decode([&] {
      EXPECT_EQ(renderer->GLVideoRender_RenderI420(first.data(), 0, 0, 0), 1);
      EXPECT_EQ(renderer->GLVideoRender_RenderI420(second.data(), 0, 0, 0), 1);
    });
  }
  OpenGLShadeView* view = WaitForPictures(parent.get(), 1);
  ASSERT_NE(view, nullptr);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->PicturesShown(), 1u) << "the older picture was uploaded as well";
  const QImage image = view->grabFramebuffer();
  ZvSaveScreenshot(parent.get(), "OpenGLShadeView_TwoPicturesBeforeOnePaintDrawOnlyTheNewer");
  const QColor got = image.pixelColor(image.width() / 2, image.height() / 2);
  EXPECT_TRUE(Near(got, ExpectedRgb(newer))) << "got " << Describe(got) << ", want " << Describe(ExpectedRgb(newer));
}

TEST(OpenGLShadeView, ClosedBeforeTheQueuedDrawLeavesNoView) {
  struct Row {
    const char* name;
    bool view_made_first;
    bool by_release;
  };
  const Row rows[] = {
      {"closed before the view is made", false, false},
      {"closed after the view is made", true, false},
      {"last reference released", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParentWindow parent;
    RendererPtr renderer = MakeQtRenderer();
    ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
    if (r.view_made_first) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return FindView(parent.get()) != nullptr; }, kWaitMs));
    }
    // The draw is queued, then the display closes before the GUI thread
    // runs it.
    RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
    if (r.by_release) {
      renderer.reset();
    } else {
      renderer->GLVideoRender_Close();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(FindView(parent.get()), nullptr);
    EXPECT_EQ(CountViewsAnywhere(), 0);
    // The parent shows its own background where the picture would be.
    const QImage image = parent.get().grab().toImage();
    ZvSaveScreenshot(parent.get(), std::string("OpenGLShadeView_ClosedBeforeTheQueuedDraw_") +
                                       (r.view_made_first ? (r.by_release ? "released" : "after") : "before"));
    const QColor got = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_TRUE(Near(got, ParentWindow::Background())) << "got " << Describe(got);
  }
}

TEST(OpenGLShadeView, ParentDeletedBeforeTheViewIsMade) {
  ParentWindow parent;
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
  delete parent.release();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(CountViewsAnywhere(), 0);
  // Everything after the parent has gone finds no view and does nothing.
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
  renderer->GLVideoRender_SetRect(10, 20, 330, 260);
  renderer->GLVideoRender_Close();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(CountViewsAnywhere(), 0);
}

TEST(OpenGLShadeView, ParentDeletedUnderAnOpenDisplay) {
  ParentWindow parent;
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
  ASSERT_NE(WaitForPictures(parent.get(), 1), nullptr);
  delete parent.release();
  EXPECT_EQ(CountViewsAnywhere(), 0) << "the view goes with its parent";
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {100, 100, 100}));
  renderer->GLVideoRender_SetRect(10, 20, 330, 260);
  renderer.reset();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(CountViewsAnywhere(), 0);
}

TEST(OpenGLShadeView, NoParentGivesAHiddenZeroSizeView) {
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(nullptr, kWidth, kHeight));
  QWidget* view = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QWidget* w : QApplication::allWidgets()) {
          if (w->objectName() == OpenGLShadeView::kObjectName) view = w;
        }
        return view != nullptr;
      },
      kWaitMs));
  EXPECT_EQ(view->size(), QSize(0, 0));
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(view->isVisible());
  renderer->GLVideoRender_Close();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(CountViewsAnywhere(), 0);
}

}  // namespace
