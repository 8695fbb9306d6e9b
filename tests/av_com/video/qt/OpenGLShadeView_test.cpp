// The renderer with its Qt view on a real display: pictures handed over on a
// decode thread show on the screen in the colours of the view's matrix, each
// drawn once, with nothing drawn while no picture comes and the window
// around the view left to raster drawing; rectangles, presses, closing and
// deleted parents behave on the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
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
// How long the GUI thread runs on to see that nothing more is drawn; a
// slower machine only makes the check weaker, never fails it.
constexpr int kSettleMs = 300;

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

OpenGLShadeView* FindView(QWidget& parent) { return OpenGLShadeView::FindIn(parent); }

// What the screen shows in the view's own window: what its swaps put there.
QImage OnScreen(OpenGLShadeView& view) { return view.screen()->grabWindow(view.winId()).toImage(); }

int CountViewsAnywhere() {
  const auto widgets = QApplication::allWidgets();
  return static_cast<int>(std::count_if(widgets.begin(), widgets.end(),
                                        [](QWidget* w) { return w->objectName() == OpenGLShadeView::kObjectName; }));
}

// A shown window of the picture's size, filled with a colour no picture of
// these tests draws, standing in for the remote video view.
class ParentWindow {
 public:
  explicit ParentWindow(std::unique_ptr<QWidget> window = std::make_unique<QWidget>()) : window_(std::move(window)) {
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
  EXPECT_EQ(view->Container()->geometry(), QRect(0, 0, kWidth, kHeight)) << "the view covers its parent's bounds";
  EXPECT_EQ(view->size(), QSize(kWidth, kHeight));
  // Both what the view holds (a grab draws it again) and what its swap put
  // on the screen.
  struct Source {
    const char* name;
    std::function<QImage()> image;
  };
  const Source sources[] = {{"the view's picture", [&] { return view->GrabPicture(); }},
                            {"the screen", [&] { return OnScreen(*view); }}};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    QImage image;
    auto matches = [&](int i) {
      const int x = image.width() * (i % 2 == 0 ? 1 : 3) / 4;
      const int y = image.height() * (i < 2 ? 1 : 3) / 4;
      return Near(image.pixelColor(x, y), ExpectedRgb(quadrants[i]));
    };
    // The swap reaches the screen after the paint that counted the picture.
    // (The checks below say what differs when the wait runs out.)
    (void)QTest::qWaitFor(
        [&] {
          image = source.image();
          return !image.isNull() && matches(0) && matches(1) && matches(2) && matches(3);
        },
        kWaitMs);
    ASSERT_FALSE(image.isNull());
    const char* names[4] = {"top left", "top right", "bottom left", "bottom right"};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(names[i]);
      const QColor got =
          image.pixelColor(image.width() * (i % 2 == 0 ? 1 : 3) / 4, image.height() * (i < 2 ? 1 : 3) / 4);
      EXPECT_TRUE(matches(i)) << "got " << Describe(got) << ", want " << Describe(ExpectedRgb(quadrants[i]));
    }
  }
  ZvSaveScreenshot(parent.get(), "OpenGLShadeView_QuadrantsInTheMatrixColours");
}

TEST(OpenGLShadeView, SetRectGivesGeometryAndViewport) {
  ParentWindow parent;
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
  renderer->GLVideoRender_SetRect(10, 20, 330, 260);

  OpenGLShadeView* view = WaitForPictures(parent.get(), 1);
  ASSERT_NE(view, nullptr);
  const QWidget* container = view->Container();
  ASSERT_TRUE(QTest::qWaitFor([&] { return container->geometry() == QRect(10, 20, 320, 240); }, kWaitMs))
      << "geometry stayed " << container->geometry().x() << "," << container->geometry().y() << " "
      << container->geometry().width() << "x" << container->geometry().height();
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->size() == QSize(320, 240); }, kWaitMs)) << "the window follows";
  // A grab draws once more; the viewport is what that draw set.
  ASSERT_FALSE(view->GrabPicture().isNull());
  ZvSaveScreenshot(parent.get(), "OpenGLShadeView_SetRectGivesGeometryAndViewport");
  view->makeCurrent();
  GLint viewport[4] = {};
  view->context()->functions()->glGetIntegerv(GL_VIEWPORT, viewport);
  view->doneCurrent();
  const double ratio = view->devicePixelRatio();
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
  const QImage image = view->GrabPicture();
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

TEST(OpenGLShadeView, MovedToAnotherWindowDrawsThere) {
  // The remote view widget outlives a room window: it is moved into the
  // next one and its first window goes.
  auto first = std::make_unique<ParentWindow>();
  auto* holder = new QWidget(&first->get());
  holder->setGeometry(0, 0, kWidth, kHeight);
  holder->show();
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(holder, kWidth, kHeight));
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
  ASSERT_NE(WaitForPictures(*holder, 1), nullptr);

  ParentWindow second;
  holder->setParent(&second.get());
  holder->show();
  first.reset();
  const Yuv now = {120, 90, 200};
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, now));
  OpenGLShadeView* view = FindView(*holder);
  ASSERT_NE(view, nullptr);
  QColor got;
  const bool shows = QTest::qWaitFor(
      [&] {
        const QImage image = OnScreen(*view);
        if (image.isNull()) return false;
        got = image.pixelColor(image.width() / 2, image.height() / 2);
        return Near(got, ExpectedRgb(now));
      },
      kWaitMs);
  ZvSaveScreenshot(second.get(), "OpenGLShadeView_MovedToAnotherWindowDrawsThere");
  EXPECT_TRUE(shows) << "got " << Describe(got) << ", want " << Describe(ExpectedRgb(now));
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

// A parent that records where presses reach it.
class PressRecorder final : public QWidget {
 public:
  std::vector<QPoint> presses;

 protected:
  void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->position().toPoint()); }
};

TEST(OpenGLShadeView, EachNewPictureIsDrawnOnceAndNothingWithoutOne) {
  ParentWindow parent;
  // A raster sibling that repaints on its own, as a window's lists and
  // meters do.
  auto* label = new QLabel(QStringLiteral("0"), &parent.get());
  label->setGeometry(0, 0, 80, 20);
  label->show();
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
  OpenGLShadeView* view = WaitForPictures(parent.get(), 1);
  ASSERT_NE(view, nullptr);
  // Whatever the first show and expose asked for is drawn by now.
  QTest::qWait(kSettleMs);
  const uint64_t paints = view->Paints();
  const uint64_t shown = view->PicturesShown();
  constexpr uint64_t kPictures = 6;
  for (uint64_t i = 1; i <= kPictures; ++i) {
    RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {static_cast<uint8_t>(40 + 20 * i), 128, 128}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->PicturesShown() == shown + i; }, kWaitMs)) << "picture " << i;
  }
  // No picture now, while the sibling keeps repainting.
  for (int i = 1; i <= 20; ++i) {
    label->setText(QString::number(i));
    label->repaint();
    QTest::qWait(10);
  }
  QTest::qWait(kSettleMs);
  ZvSaveScreenshot(parent.get(), "OpenGLShadeView_EachNewPictureIsDrawnOnceAndNothingWithoutOne");
  EXPECT_EQ(view->PicturesShown() - shown, kPictures);
  EXPECT_EQ(view->Paints() - paints, kPictures) << "a draw without a new picture, or a picture not drawn";
  // The window around the view is drawn by raster and shown as it is, not
  // composed with the view through OpenGL for each picture.
  ASSERT_NE(parent.get().windowHandle(), nullptr);
  EXPECT_EQ(parent.get().windowHandle()->surfaceType(), QSurface::RasterSurface);
}

TEST(OpenGLShadeView, PressOnTheViewReachesTheWidgetsUnderIt) {
  auto recorder = std::make_unique<PressRecorder>();
  PressRecorder* under = recorder.get();
  ParentWindow parent(std::move(recorder));
  RendererPtr renderer = MakeQtRenderer();
  ASSERT_TRUE(renderer->GLVideoRender_Open(&parent.get(), kWidth, kHeight));
  RenderOnDecodeThread(renderer.get(), Flat(kWidth, kHeight, {200, 128, 128}));
  renderer->GLVideoRender_SetRect(10, 20, 330, 260);
  OpenGLShadeView* view = WaitForPictures(parent.get(), 1);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->Container()->geometry() == QRect(10, 20, 320, 240); }, kWaitMs));
  // Through the window system, as a user's click on the video comes.
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 7));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 7));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !under->presses.empty(); }, kWaitMs));
  EXPECT_EQ(under->presses.size(), 1u);
  EXPECT_EQ(under->presses.front(), QPoint(15, 27)) << "in the parent's coordinates";
}

}  // namespace
