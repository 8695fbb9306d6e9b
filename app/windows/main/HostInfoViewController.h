// The main window's pane of a hosted room: the room's fields and the start
// button, which stays enabled when pressed (the main window enables and
// disables it).
//
// GUI thread only.
#pragma once

#include "app/windows/main/RoomInfoPane.h"

class HostInfoViewController final : public RoomInfoPane {
  Q_OBJECT

 public:
  explicit HostInfoViewController(QWidget* parent = nullptr);

  QPushButton* host = nullptr;

  void hoststate(bool enabled);

 signals:
  // HostInfoViewControllerDelegate: the start button sends joinMeeting;
  // hostMeeting is part of the protocol but the pane never sends it.
  void joinMeeting(HostInfoViewController* pane);
  void hostMeeting(HostInfoViewController* pane);
};
