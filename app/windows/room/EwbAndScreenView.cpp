/*
 * Keeps the first two child widgets covering the whole container after every resize.
 */
#include "app/windows/room/EwbAndScreenView.h"

#include <QResizeEvent>

EwbAndScreenView::EwbAndScreenView(QWidget* parent) : QWidget(parent) { setObjectName("ewb"); }

void EwbAndScreenView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  int sized = 0;
  for (QObject* child : children()) {
    // Children that are not widgets are skipped and do not count towards the two.
    if (!child->isWidgetType()) continue;
    static_cast<QWidget*>(child)->setGeometry(0, 0, width(), height());
    if (++sized == 2) break;
  }
}
