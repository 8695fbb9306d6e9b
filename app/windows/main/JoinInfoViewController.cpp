/*
 * Builds the invited-room pane on RoomInfoPane with its own join button. The button is handed to
 * the base constructor, found again by its object name "join" and wired to JoinMeeting, which
 * disables it and signals the main window.
 */
#include "app/windows/main/JoinInfoViewController.h"

#include <QPushButton>

#include "app/AppText.h"
#include "app/ShareUserInfo.h"

namespace {

QPushButton* MakeJoin() {
  auto* button = new QPushButton(CodeText("Join Meeting"));
  button->setObjectName(QStringLiteral("join"));
  // The picture name is chosen once, from the language set when the button is made.
  button->setProperty(
      "imageName", ShareUserInfo::sharedManager().ENG ? QStringLiteral("参加会议 ENG") : QStringLiteral("参加会议-1"));
  return button;
}

}  // namespace

JoinInfoViewController::JoinInfoViewController(QWidget* parent) : RoomInfoPane(MakeJoin(), "JoinInfoView", parent) {
  join = findChild<QPushButton*>(QStringLiteral("join"));
  connect(join, &QPushButton::clicked, this, &JoinInfoViewController::JoinMeeting);
}

void JoinInfoViewController::joinstate(bool enabled) { join->setEnabled(enabled); }

void JoinInfoViewController::JoinMeeting() {
  join->setEnabled(!join->isEnabled());
  emit joinMeeting(this);
}
