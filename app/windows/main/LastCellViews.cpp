/*
 * Builds the two 50 px rows that sit under the middle room list. The first is a plain widget with
 * a picture and the "Join Other Room" label, which raises clicked itself. The second holds the
 * create-meeting button, whose click the main window connects.
 */
#include "app/windows/main/LastCellViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "app/AppText.h"

JoinInfoLastCellView::JoinInfoLastCellView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LastCell"));
  setCursor(Qt::PointingHandCursor);
  leftImageView = new QLabel(this);
  leftImageView->setObjectName(QStringLiteral("leftImageView"));
  leftImageView->setProperty("imageName", QStringLiteral("普通房间"));
  leftImageView->setFixedSize(30, 30);
  roomName = new QLabel(CodeText("Join Other Room"), this);
  roomName->setObjectName(QStringLiteral("roomName"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->addWidget(leftImageView);
  layout->addWidget(roomName, 1);
  setFixedHeight(50);
}

void JoinInfoLastCellView::mouseReleaseEvent(QMouseEvent* event) {
  // Emits only when the left button is released inside the row, so a press dragged off the row
  // does not count. The base handler still runs after it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QWidget::mouseReleaseEvent(event);
}

HostInfoLastCellView::HostInfoLastCellView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HostCell"));
  creatMeetingBtn = new QPushButton(CodeText("New Meeting"), this);
  creatMeetingBtn->setObjectName(QStringLiteral("creatMeetingBtn"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->addWidget(creatMeetingBtn);
  setFixedHeight(50);
}
