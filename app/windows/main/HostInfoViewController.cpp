/*
 * Builds the host pane: a Start Meeting button handed to RoomInfoPane, whose click emits
 * joinMeeting with this pane and whose enabled state hoststate sets.
 */
#include "app/windows/main/HostInfoViewController.h"

#include <QPushButton>

#include "app/AppText.h"
#include "app/ShareUserInfo.h"

namespace {

QPushButton* MakeHost() {
  auto* button = new QPushButton(CodeText("Start Meeting"));
  button->setObjectName(QStringLiteral("host"));
  button->setProperty(
      "imageName", ShareUserInfo::sharedManager().ENG ? QStringLiteral("开始会议 ENG") : QStringLiteral("开始会议-1"));
  return button;
}

}  // namespace

HostInfoViewController::HostInfoViewController(QWidget* parent) : RoomInfoPane(MakeHost(), "HostInfoView", parent) {
  // The button is found again by the object name MakeHost gave it, because the base constructor
  // receives it before this member can be set.
  host = findChild<QPushButton*>(QStringLiteral("host"));
  connect(host, &QPushButton::clicked, this, [this] { emit joinMeeting(this); });
}

void HostInfoViewController::hoststate(bool enabled) { host->setEnabled(enabled); }
