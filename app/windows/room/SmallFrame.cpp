#include "app/windows/room/SmallFrame.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include "app/windows/room/BigVideoView.h"

SmallFrame::SmallFrame(QWidget* parent) : QWidget(parent) {}

void SmallFrame::swapWithBigView() {
  QWidget* view = ZVFirstChildWidget(this);
  QWidget* area = parentWidget();
  if (view == nullptr || area == nullptr) return;
  QWidget* big = nullptr;
  for (QObject* sibling : area->children()) {
    if (sibling->isWidgetType() && sibling->property(kBigViewMark).toBool()) big = static_cast<QWidget*>(sibling);
  }
  if (big == nullptr) return;
  // The area over the row of frames, as the big view covers it.
  view->setGeometry(big->rect());
  // setParent hides a widget: each move ends with show().
  view->setParent(big);
  view->show();
  QWidget* earlier = ZVFirstChildWidget(big);
  earlier->setGeometry(rect());
  earlier->setParent(this);
  earlier->show();
  // What came into the big view is laid out as a resize lays it out (4:3,
  // centred): at the area's full size the whiteboard page would sit in
  // black bands, and differ from its place after the next resize.
  if (auto* bigView = dynamic_cast<BigVideoView*>(big)) bigView->relayout();
}

void SmallFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The frames follow the window's size: the view fills its frame.
  if (QWidget* view = ZVFirstChildWidget(this)) view->setGeometry(rect());
}

void SmallFrame::mousePressEvent(QMouseEvent* event) {
  swapWithBigView();
  QWidget::mousePressEvent(event);
}
