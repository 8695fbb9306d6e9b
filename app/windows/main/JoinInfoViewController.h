// The main window's pane of an invited room: its name, number, subject and
// time, and the join button, which is disabled by its own press (so one
// press sends one join) and enabled again by the main window.
//
// GUI thread only.
#pragma once

#include "app/windows/main/RoomInfoPane.h"

class JoinInfoViewController final : public RoomInfoPane {
  Q_OBJECT

 public:
  explicit JoinInfoViewController(QWidget* parent = nullptr);

  QPushButton* join = nullptr;

  void joinstate(bool enabled);

 signals:
  // JoinInfoViewControllerDelegate.
  void joinMeeting(JoinInfoViewController* pane);

 private:
  void JoinMeeting();
};
