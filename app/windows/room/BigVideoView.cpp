#include "app/windows/room/BigVideoView.h"

#include <QResizeEvent>

#include <cmath>

#include "av_com/comHelper/ZVLog.h"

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
  if (inner.size() == 2) {
    for (QWidget* w : inner) w->setGeometry(0, 0, placed.width(), placed.height());
  }
}

void BigVideoView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}
