/*
 * Keeps the big view's first child at a centred 4:3 rectangle on every resize. A press in the free
 * bands picks dragTarget_, and the moves and releases that follow are forwarded to it until no
 * button is held. forwarding_ keeps a forwarded event that comes back up here from being handled a
 * second time.
 */
#include "app/windows/room/BigVideoView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "av_com/comHelper/ZVLog.h"

// For 800 x 400, 200 >= 133.3, so the rectangle is 533.3 x 400 at (133.3, 0); for 400 x 600, 100 <
// 200, so it is 400 x 300 at (0, 150).
QRectF FourByThreeRect(double w, double h) {
  double width = w;
  double height = 3.0 * w / 4.0;
  if (w / 4.0 >= h / 3.0) {
    width = 4.0 * h / 3.0;
    height = h;
  }
  return QRectF((w - width) / 2.0, (h - height) / 2.0, width, height);
}

QRect FourByThreePixels(double w, double h) {
  const QRectF r = FourByThreeRect(w, h);
  // Each value is rounded on its own with halves away from zero, for example 533.33 becomes 533
  // and 133.33 becomes 133.
  const auto whole = [](double v) { return static_cast<int>(std::lround(v)); };
  return QRect(whole(r.x()), whole(r.y()), whole(r.width()), whole(r.height()));
}

QWidget* ZVFirstChildWidget(const QWidget* parent) {
  if (parent == nullptr) return nullptr;
  for (QObject* child : parent->children()) {
    if (child->isWidgetType()) return static_cast<QWidget*>(child);
  }
  return nullptr;
}

BigVideoView::BigVideoView(QWidget* parent) : QWidget(parent) {
  setObjectName("bigVedioView");
  setProperty(kBigViewMark, true);
}

void BigVideoView::relayout() {
  QWidget* first = ZVFirstChildWidget(this);
  if (first == nullptr) return;
  const QRectF exact = FourByThreeRect(width(), height());
  ZVLog_Printf(0, "W = %f,H = %f", exact.width(), exact.height());
  const QRect placed = FourByThreePixels(width(), height());
  first->setGeometry(placed);
  QList<QWidget*> inner;
  for (QObject* child : first->children()) {
    if (child->isWidgetType()) inner.push_back(static_cast<QWidget*>(child));
  }
  // Only with exactly two inner widgets are they stretched over the child; otherwise they keep
  // their own geometry.
  if (inner.size() == 2) {
    for (QWidget* w : inner) w->setGeometry(0, 0, placed.width(), placed.height());
  }
}

void BigVideoView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

namespace {

// The point of rect nearest to p: p itself inside, else on the edge.
QPointF Nearest(const QRect& rect, const QPointF& p) {
  // QRect's right() and bottom() are its last pixel, so the clamped point stays inside the child.
  return {std::clamp(p.x(), static_cast<qreal>(rect.left()), static_cast<qreal>(rect.right())),
          std::clamp(p.y(), static_cast<qreal>(rect.top()), static_cast<qreal>(rect.bottom()))};
}

}  // namespace

void BigVideoView::forward(QMouseEvent& event, QWidget& target) {
  QWidget* first = ZVFirstChildWidget(this);
  if (first == nullptr || !first->isAncestorOf(&target)) return;
  const QPointF at = target.mapFrom(this, Nearest(first->geometry(), event.position()));
  QMouseEvent moved(event.type(), at, event.globalPosition(), event.button(), event.buttons(), event.modifiers(),
                    event.pointingDevice());
  // An event the target ignores comes back up its parents to this view.
  forwarding_ = true;
  QApplication::sendEvent(&target, &moved);
  forwarding_ = false;
  // The original event takes the forwarded event's acceptance, so a forward the target ignores
  // stays ignored.
  event.setAccepted(moved.isAccepted());
}

void BigVideoView::mousePressEvent(QMouseEvent* event) {
  QWidget* first = ZVFirstChildWidget(this);
  // A press that comes back up from a forward, arrives during a drag, or finds no visible, sized
  // child gets the default handling.
  if (forwarding_ || dragTarget_ || first == nullptr || first->isHidden() || first->geometry().isEmpty()) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint edge = first->mapFrom(this, Nearest(first->geometry(), event->position())).toPoint();
  QWidget* target = first->childAt(edge);
  dragTarget_ = target != nullptr ? target : first;
  forward(*event, *dragTarget_);
  // The press is this view's either way: the move and release that follow
  // come here, and go on to the same widget.
  event->accept();
}

void BigVideoView::mouseMoveEvent(QMouseEvent* event) {
  if (dragTarget_ && !forwarding_) {
    forward(*event, *dragTarget_);
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void BigVideoView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragTarget_ || forwarding_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  QPointer<QWidget> target = dragTarget_;
  // The drag ends with the last button.
  if (event->buttons() == Qt::NoButton) dragTarget_.clear();
  if (target) forward(*event, *target);
}
