// The Qt view factory on a display (Xvfb under scripts/test.sh): the image
// view paints its picture into its rectangle, a view reports the resizes a
// layout makes, and a widget deleted with its window leaves the platform
// view harmless.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

#include "ZvGuiTest.h"
#include "sdk/facade/ZVSyntheticCameraSource.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"

namespace {

constexpr int kWaitMs = 20000;

std::shared_ptr<const ZVImage> Flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  auto image = std::make_shared<ZVImage>();
  image->width = w;
  image->height = h;
  image->pixels.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < image->pixels.size(); i += 4) {
    image->pixels[i] = r;
    image->pixels[i + 1] = g;
    image->pixels[i + 2] = b;
  }
  return image;
}

TEST(QtViewFactory, ImageViewPaintsThePictureIntoItsRectangle) {
  ZVQtViewFactory factory;
  auto view = factory.CreateImageView("ZVImageDataView");
  auto* widget = static_cast<QWidget*>(view->NativeView());
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->objectName(), "ZVImageDataView");
  view->SetFrame({0, 0, 200, 100});
  view->SetImageRect({50, 0, 100, 100});
  view->SetImage(Flat(8, 8, 250, 20, 30));
  widget->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget, kWaitMs));
  const QImage shot = widget->grab().toImage();
  ZvSaveScreenshot(*widget, "QtViewFactory_ImageViewPaintsThePictureIntoItsRectangle");
  const QColor inside = shot.pixelColor(100, 50);
  EXPECT_GT(inside.red(), 200);
  EXPECT_LT(inside.green(), 60);
  EXPECT_NE(shot.pixelColor(10, 50), inside);  // left of the rectangle: not the picture
}

std::shared_ptr<const ZVImage> Plain(int w, int h, uint32_t rgb) {
  auto image = std::make_shared<ZVImage>();
  image->width = w;
  image->height = h;
  image->fill = rgb;
  return image;
}

// A plain page (a colour and a size, no pixels: the whiteboard's paper)
// fills the picture rectangle; the next picture replaces it.
TEST(QtViewFactory, ImageViewFillsAPlainPageIntoItsRectangle) {
  struct Row {
    const char* name;
    std::vector<std::shared_ptr<const ZVImage>> images;  // set in this order
    bool red_inside;
  };
  const Row rows[] = {
      {"a plain red page", {Plain(1280, 960, 0xFA141E)}, true},
      {"a plain page without a size", {Plain(0, 0, 0xFA141E)}, false},
      {"a green picture after a red page", {Plain(1280, 960, 0xFA141E), Flat(8, 8, 20, 250, 30)}, false},
      {"a red page after a green picture", {Flat(8, 8, 20, 250, 30), Plain(1280, 960, 0xFA141E)}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVQtViewFactory factory;
    auto view = factory.CreateImageView("ZVImageDataView");
    auto* widget = static_cast<ZVQtImageWidget*>(view->NativeView());
    view->SetFrame({0, 0, 200, 100});
    view->SetImageRect({50, 0, 100, 100});
    for (const auto& image : r.images) view->SetImage(image);
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget, kWaitMs));
    const QImage shot = widget->grab().toImage();
    ZvSaveScreenshot(*widget, "QtViewFactory_ImageViewFillsAPlainPageIntoItsRectangle");
    const QColor inside = shot.pixelColor(100, 50);
    EXPECT_EQ(inside.red() > 200 && inside.green() < 60, r.red_inside) << inside.name().toStdString();
    EXPECT_FALSE(shot.pixelColor(10, 50).red() > 200 && shot.pixelColor(10, 50).green() < 60)
        << "left of the rectangle: not the page";
    EXPECT_TRUE(widget->Image().isNull() || !r.red_inside) << "a page keeps no picture";
  }
}

// With pictures not painted (a measurement without drawing) the view
// keeps its picture and the widget shows none of it.
TEST(QtViewFactory, ImageViewWithPaintingOffKeepsThePictureUnpainted) {
  ZVQtViewFactory factory;
  factory.PaintPictures(false);
  auto view = factory.CreateImageView("ZVImageDataView");
  auto* widget = static_cast<ZVQtImageWidget*>(view->NativeView());
  view->SetFrame({0, 0, 200, 100});
  view->SetImageRect({0, 0, 200, 100});
  view->SetImage(Flat(8, 8, 250, 20, 30));
  widget->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget, kWaitMs));
  EXPECT_FALSE(widget->Image().isNull()) << "the picture is kept";
  const QImage shot = widget->grab().toImage();
  ZvSaveScreenshot(*widget, "QtViewFactory_ImageViewWithPaintingOffKeepsThePictureUnpainted");
  EXPECT_GT(shot.pixelColor(100, 50).green(), 100) << "but not painted (the picture is red)";
}

TEST(QtViewFactory, ALayoutResizeReachesTheHandler) {
  ZVQtViewFactory factory;
  auto view = factory.CreateRVideoView(0);
  auto* widget = static_cast<QWidget*>(view->NativeView());
  EXPECT_EQ(widget->objectName(), "ZVRView");
  ZVRect seen;
  view->SetResizeHandler([&](const ZVRect& f) { seen = f; });
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(widget);
  window.resize(300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen.width == 300 && seen.height == 200; }, kWaitMs));
  window.resize(320, 240);
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen.width == 320 && seen.height == 240; }, kWaitMs));
  EXPECT_EQ(view->Frame(), seen);
}

TEST(QtViewFactory, AWidgetDeletedWithItsWindowLeavesTheViewHarmless) {
  ZVQtViewFactory factory;
  auto view = factory.CreateImageView("ZVScreenView");
  {
    QWidget window;
    static_cast<QWidget*>(view->NativeView())->setParent(&window);
  }
  EXPECT_EQ(view->NativeView(), nullptr);
  view->SetFrame({0, 0, 10, 10});
  view->SetImage(Flat(2, 2, 1, 2, 3));
  EXPECT_EQ(view->Frame(), ZVRect{});
}

}  // namespace

// The camera: the first V4L2 device by default; the synthetic pattern once
// chosen (a program without a camera device), which opens and delivers.
TEST(QtViewFactory, TheSyntheticCameraWhenChosen) {
  ZVQtViewFactory factory;
  EXPECT_EQ(dynamic_cast<ZVSyntheticCameraSource*>(factory.CreateCameraSource().get()), nullptr);
  factory.UseSyntheticCamera(true);
  const std::unique_ptr<IZVCameraSource> camera = factory.CreateCameraSource();
  ASSERT_NE(dynamic_cast<ZVSyntheticCameraSource*>(camera.get()), nullptr);
  EXPECT_EQ(camera->DeviceCount(), 1);
  EXPECT_TRUE(camera->Open(320, 240, 15));
}
