#include "app/windows/room/SmallFrame.h"

#include <QMouseEvent>

#include "app/windows/room/BigVideoView.h"

SmallFrame::SmallFrame(QWidget* parent) : QWidget(parent) {}

void SmallFrame::swapWithBigView() {
  QWidget* view = ZVFirstChildWidget(this);
  QWidget* area = parentWidget();
  if (view == nullptr || area == nullptr) return;
  view->setGeometry(0, 0, area->width(), area->height() - kRowHeight);
  QWidget* big = nullptr;
  for (QObject* sibling : area->children()) {
    if (sibling->isWidgetType() && sibling->property(kBigViewMark).toBool()) big = static_cast<QWidget*>(sibling);
  }
  if (big == nullptr) return;
  // setParent hides a widget: each move ends with show().
  view->setParent(big);
  view->show();
  QWidget* earlier = ZVFirstChildWidget(big);
  earlier->setGeometry(rect());
  earlier->setParent(this);
  earlier->show();
}

void SmallFrame::mousePressEvent(QMouseEvent* event) {
  swapWithBigView();
  QWidget::mousePressEvent(event);
}
