/*
 * Ties a transparent Qt widget to the widget-free overlay: the widget passes paint events to Paint
 * and mouse presses, drags and releases to the overlay's DrawGraphStart, DrawGraphMove and
 * DrawGraphEnd. Redraw requests go through ScheduleFrame, whose single-shot timer folds every
 * request made while it runs into one update. Paint reads the board under the core's lock, brings
 * the page cache up to date within the budget, and then draws the cache. The factory functions
 * build this view on the image view's native widget and load image files as packed RGBX pixels.
 */
#include "sdk/facade/qt/ZVEWBGraphsView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/files/CZVEWBGraph_C.h"
#include "sdk/core/CGlobalBoardReader.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"

// The board keeps a text only as far as the page cache draws it.
static_assert(static_cast<size_t>(kZVEWBMaxTextUnits) == kEWBTextUnitsShown);

ZVEWBGraphsView::ZVEWBGraphsView(QWidget* parent, CGlobal* global)
    : ZVEWBGraphsOverlay(global), widget_(new Widget(parent, *this)) {
  widget_->setObjectName("ZVEWBGraphsView");
  frame_timer_ = new QTimer(widget_);
  frame_timer_->setSingleShot(true);
  // The timer is the widget's child, so it is destroyed with the widget and the captured raw
  // pointer is never called after that.
  QObject::connect(frame_timer_, &QTimer::timeout, widget_, [widget = widget_.data()] { widget->update(); });
  widget_->show();
}

// If something else deleted the widget first, the guarded pointer reads null and this delete does
// nothing.
ZVEWBGraphsView::~ZVEWBGraphsView() { delete widget_.data(); }

void ZVEWBGraphsView::SetFrame(const ZVRect& frame) {
  if (widget_ == nullptr) return;
  widget_->setGeometry(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
                       static_cast<int>(frame.height));
}

void ZVEWBGraphsView::setNeedsDisplay() { ScheduleFrame(); }

void ZVEWBGraphsView::ScheduleFrame() {
  // An active timer means a repaint is already due, so this request joins it.
  if (widget_ == nullptr || frame_timer_ == nullptr || frame_timer_->isActive()) return;
  const auto since = std::chrono::steady_clock::now() - last_paint_;
  // With a 16 ms interval and the last paint 5 ms ago, this waits 11 ms; if the last paint was 30
  // ms ago, the negative wait is clamped to 0 on the next line.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(frame_interval_ - since);
  frame_timer_->start(std::max(wait, std::chrono::milliseconds(0)));
}

ZVEWBPagePlace ZVEWBGraphsView::Place() const {
  ZVEWBPagePlace place;
  CGlobal_EWB_GetCurPage(m_pGlobal, &place.document_id, &place.page);
  place.rate = GetRate();
  // Maps page point (0, 0) to the widget, giving the origin the cache adds to each scaled page
  // point.
  Point_L2D(ZVEWBPagePoint{0, 0}, &place.x, &place.y);
  if (widget_ != nullptr) {
    place.size = widget_->size();
    place.pixel_ratio = widget_->devicePixelRatioF();
  }
  return place;
}

void ZVEWBGraphsView::Paint(QPainter& painter) {
  ++paints_;
  last_paint_ = std::chrono::steady_clock::now();
  const ZVEWBPagePlace place = Place();
  cache_.SetOwner(CGlobal_OwnUserID(m_pGlobal));
  drawn_ = true;
  // One frame's work at most under the board's lock: the receive worker
  // waits for it.
  const bool board = CGlobal_EWB_ReadBoard(
      m_pGlobal, [&](const ZVEWBGraphList& graphs) { drawn_ = cache_.Update(graphs, place, budget_); });
  // If the board could not be read, nothing is painted and no further frame is asked for.
  if (!board) return;
  cache_.Paint(painter);
  // Whatever the budget left undrawn is finished on the following frames.
  if (!drawn_) ScheduleFrame();
}

ZVEWBGraphsView::Widget::Widget(QWidget* parent, ZVEWBGraphsView& view) : QWidget(parent), view_(view) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

void ZVEWBGraphsView::Widget::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  view_.Paint(painter);
}

void ZVEWBGraphsView::Widget::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  view_.DrawGraphStart(event->position().x(), event->position().y());
}

void ZVEWBGraphsView::Widget::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  ZVLog_Printf(0, "GraphView mouseDragged");
  view_.DrawGraphMove(event->position().x(), event->position().y());
}

void ZVEWBGraphsView::Widget::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  ZVLog_Printf(0, "GraphView touchesEnded");
  view_.DrawGraphEnd(event->position().x(), event->position().y());
}

// ---------------------------------------------------------------- the factory's whiteboard part

std::unique_ptr<ZVEWBGraphsOverlay> ZVQtViewFactory::CreateEWBGraphsView(IZVImagePlatformView& image_view,
                                                                         CGlobal* global) {
  return std::make_unique<ZVEWBGraphsView>(static_cast<QWidget*>(image_view.NativeView()), global);
}

std::shared_ptr<const ZVImage> ZVQtViewFactory::LoadImageFile(const std::string& path) {
  QImage file(QString::fromStdString(path));
  if (file.isNull()) return nullptr;
  const QImage rgbx = file.convertToFormat(QImage::Format_RGBX8888);
  auto image = std::make_shared<ZVImage>();
  image->width = rgbx.width();
  image->height = rgbx.height();
  // Four bytes per pixel: with a width of 3, each row is 12 bytes and row y starts at byte 12 * y.
  const size_t row = static_cast<size_t>(rgbx.width()) * 4;
  image->pixels.resize(row * static_cast<size_t>(rgbx.height()));
  for (int y = 0; y < rgbx.height(); ++y) {
    const uchar* line = rgbx.constScanLine(y);
    std::copy(line, line + row, image->pixels.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(y)));
  }
  return image;
}
