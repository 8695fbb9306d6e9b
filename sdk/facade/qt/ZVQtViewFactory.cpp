/*
 * Builds the desktop views as QWidgets wrapped in platform-view objects. QtView forwards frame,
 * visibility and resize reports to a widget it holds by guarded pointer, and QtImageView adds the
 * picture calls, which go to ZVQtImageWidget. The image widget turns each ZVImage into either a
 * fill colour or a QImage over the image's own RGBX bytes, and paints it scaled into the rectangle
 * last set, but only while picture painting is on. The factory picks the renderer row and the
 * camera source from its settings.
 */
#include "sdk/facade/qt/ZVQtViewFactory.h"

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>

#include <string_view>
#include <utility>

#include "av_com/video/qt/ZVQtRenderSurface.h"
#include "sdk/facade/ZVSyntheticCameraSource.h"
#include "sdk/facade/ZVV4L2CameraSource.h"

void ZVQtViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize is reported only while a handler is set, as the widget's geometry relative to its
  // parent.
  if (on_resize) {
    const QRect g = geometry();
    on_resize(ZVRect{static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
                     static_cast<double>(g.height())});
  }
}

void ZVQtImageWidget::SetImage(std::shared_ptr<const ZVImage> image) {
  pixels_ = std::move(image);
  fill_.reset();
  // A plain page (a fill colour and a positive size) wins over pixels: the colour is kept and the
  // pixels dropped, so paintEvent fills rect_ instead of drawing an image.
  if (pixels_ != nullptr && pixels_->fill && pixels_->width > 0 && pixels_->height > 0) {
    fill_ = QColor::fromRgb(*pixels_->fill);
    pixels_.reset();
    image_ = QImage();
  } else if (pixels_ == nullptr || pixels_->width <= 0 || pixels_->height <= 0 ||
             pixels_->pixels.size() < static_cast<size_t>(pixels_->width) * static_cast<size_t>(pixels_->height) * 4) {
    // A null image, a non-positive size, or fewer bytes than width * height * 4 (640x480 needs
    // 1,228,800) clears the picture, so nothing is drawn rather than reading past the buffer.
    pixels_.reset();
    image_ = QImage();
  } else {
    // The pixels are never changed once made and pixels_ keeps them, so
    // the QImage reads them in place.
    image_ =
        QImage(pixels_->pixels.data(), pixels_->width, pixels_->height, pixels_->width * 4, QImage::Format_RGBX8888);
  }
  // With painting off the picture is kept but no repaint is asked for.
  if (paint_pictures_) update();
}

void ZVQtImageWidget::SetImageRect(const ZVRect& rect) {
  const QRectF placed(rect.x, rect.y, rect.width, rect.height);
  // The preview sets the same place with every picture: only a move needs
  // a repaint of its own.
  if (placed == rect_) return;
  rect_ = placed;
  if (paint_pictures_) update();
}

void ZVQtImageWidget::paintEvent(QPaintEvent*) {
  if ((image_.isNull() && !fill_) || !paint_pictures_) return;
  QPainter painter(this);
  // rect_ may reach past the widget, and the clip keeps the drawing inside it.
  painter.setClipRect(rect());
  if (fill_) {
    painter.fillRect(rect_, *fill_);
    return;
  }
  // rect_ is generally not the image's own size, so the scaling is filtered.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect_, image_);
}

namespace {

template <class Base, class Widget>
class QtView : public Base {
 public:
  QtView(Widget* widget, const char* name) : widget_(widget) {
    widget_->setObjectName(QString::fromUtf8(name));
    // The lambda captures this, so the destructor clears it before the widget can outlive the
    // view.
    widget_->on_resize = [this](const ZVRect& frame) {
      if (handler_) handler_(frame);
    };
  }
  ~QtView() override {
    if (widget_ != nullptr) {
      widget_->on_resize = nullptr;
      // The widget is deleted only if it still exists; if a window deleted it first, the QPointer
      // is already null and nothing is done.
      delete widget_.data();
    }
  }

  void SetFrame(const ZVRect& frame) override {
    if (widget_ == nullptr) return;
    // The frame is truncated to whole pixels, so x 10.7 becomes 10.
    widget_->setGeometry(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
                         static_cast<int>(frame.height));
  }
  ZVRect Frame() const override {
    if (widget_ == nullptr) return {};
    const QRect g = widget_->geometry();
    return ZVRect{static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
                  static_cast<double>(g.height())};
  }
  void SetResizeHandler(std::function<void(const ZVRect&)> handler) override { handler_ = std::move(handler); }
  void SetHidden(bool hidden) override {
    if (widget_ != nullptr) widget_->setHidden(hidden);
  }
  // Once the widget is gone this is null.
  void* NativeView() override { return static_cast<QWidget*>(widget_.data()); }

 protected:
  QPointer<Widget> widget_;
  std::function<void(const ZVRect&)> handler_;
};

class QtImageView final : public QtView<IZVImagePlatformView, ZVQtImageWidget> {
 public:
  QtImageView(ZVQtImageWidget* widget, const char* name, bool paints) : QtView(widget, name), paints_(paints) {}
  bool PaintsPictures() const override { return paints_; }
  void SetImageRect(const ZVRect& rect) override {
    if (widget_ != nullptr) widget_->SetImageRect(rect);
  }
  void SetImage(std::shared_ptr<const ZVImage> image) override {
    if (widget_ != nullptr) widget_->SetImage(std::move(image));
  }

 private:
  // A copy of the widget's setting, which never changes: the capture
  // thread asks, and must not touch the widget.
  const bool paints_;
};

}  // namespace

std::unique_ptr<IZVImagePlatformView> ZVQtViewFactory::CreateImageView(const char* name) {
  auto* widget = new ZVQtImageWidget;
  widget->SetPaintPictures(paint_pictures_);
  // A null name counts as empty; only the view named ZVSVideoView gets the black background.
  if (std::string_view(name != nullptr ? name : "") == "ZVSVideoView") {
    // The camera's preview sits on black, as a video layer does.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
  }
  return std::make_unique<QtImageView>(widget, name, paint_pictures_);
}

std::unique_ptr<IZVPlatformView> ZVQtViewFactory::CreateRVideoView(int32_t index) {
  auto* widget = new ZVQtViewWidget;
  widget->setProperty("viewIndex", index);
  return std::make_unique<QtView<IZVPlatformView, ZVQtViewWidget>>(widget, "ZVRView");
}

// The row set by UseRenderer if any, otherwise the Qt renderer.
ZVComBuiltInProvider ZVQtViewFactory::RendererComponent() { return renderer_ ? *renderer_ : ZVQtVideoRender_BuiltIn(); }

std::unique_ptr<IZVCameraSource> ZVQtViewFactory::CreateCameraSource() {
  if (synthetic_camera_) return std::make_unique<ZVSyntheticCameraSource>();
  return std::make_unique<ZVV4L2CameraSource>();
}
