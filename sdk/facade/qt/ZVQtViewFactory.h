// The view factory of the desktop application: each platform view is a
// plain QWidget the application places in its windows.  The image view
// paints the newest picture (a QImage over the shared pixels, RGBX8888)
// scaled into its picture rectangle, or fills it with a plain page's
// colour; the remote video surface is the
// widget the renderer's OpenGL view becomes a child of.  The factory's
// renderer row is the Qt renderer (ZVQtVideoRender_BuiltIn), which
// InitSDK registers.
//
// GUI thread only; a QApplication exists before the first view is made.
// The application may parent a view's widget into a window; should the
// window delete it first, the platform view notices (guarded pointer) and
// does nothing more; otherwise destroying the platform view deletes the
// widget.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "sdk/facade/IZVViewFactory.h"

class ZVQtViewFactory final : public IZVViewFactory {
 public:
  std::unique_ptr<IZVImagePlatformView> CreateImageView(const char* name) override;
  std::unique_ptr<IZVPlatformView> CreateRVideoView(int32_t index) override;
  ZVComBuiltInProvider RendererComponent() override;
  // The first V4L2 capture device, or the synthetic pattern when chosen.
  std::unique_ptr<IZVCameraSource> CreateCameraSource() override;
  // A program without a camera device (the test driver) shows the
  // synthetic pattern instead.  Before the first camera view is made.
  void UseSyntheticCamera(bool on) { synthetic_camera_ = on; }
  // Another renderer row for the remote videos (one that draws nothing, to
  // measure a call without drawing).  Before the SDK comes up.
  void UseRenderer(ZVComBuiltInProvider row) { renderer_ = row; }
  // Off: image views keep their pictures without painting them, as the
  // headless factory's do, and say so (PaintsPictures), so the camera view
  // makes no preview picture for them (to measure a call without drawing,
  // as a peer without a self view).  Before the first image view is made.
  void PaintPictures(bool on) { paint_pictures_ = on; }
  // ZVEWBGraphsView.cpp: the overlay widget, and page files read by QImage.
  std::unique_ptr<ZVEWBGraphsOverlay> CreateEWBGraphsView(IZVImagePlatformView& image_view, CGlobal* global) override;
  std::shared_ptr<const ZVImage> LoadImageFile(const std::string& path) override;

 private:
  bool synthetic_camera_ = false;
  std::optional<ZVComBuiltInProvider> renderer_;
  bool paint_pictures_ = true;
};

// The widget behind every view: reports its resizes.
class ZVQtViewWidget : public QWidget {
 public:
  explicit ZVQtViewWidget(QWidget* parent = nullptr) : QWidget(parent) {}
  std::function<void(const ZVRect&)> on_resize;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The image view's widget: paints the picture into its rectangle.
class ZVQtImageWidget final : public ZVQtViewWidget {
 public:
  explicit ZVQtImageWidget(QWidget* parent = nullptr) : ZVQtViewWidget(parent) {}
  void SetImage(std::shared_ptr<const ZVImage> image);
  void SetImageRect(const ZVRect& rect);
  // Off: pictures are kept, never painted (no repaint is asked for them).
  void SetPaintPictures(bool on) { paint_pictures_ = on; }
  // The picture shown now (null image before the first, and for a plain
  // page, whose colour Fill() gives).
  const QImage& Image() const { return image_; }
  std::optional<QColor> Fill() const { return fill_; }
  QRectF ImageRect() const { return rect_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const ZVImage> pixels_;  // keeps image_'s bytes alive
  QImage image_;
  std::optional<QColor> fill_;  // a plain page's colour
  QRectF rect_;
  bool paint_pictures_ = true;
};
