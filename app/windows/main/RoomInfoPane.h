// What the invited-room and hosted-room panes of the main window share:
// the room's fields, which the main window fills from the selected row,
// and a button that starts the join.  The number of participants and the
// room type, with their captions, are never shown.
//
// GUI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class RoomInfoPane : public QWidget {
  Q_OBJECT

 public:
  QLabel* roomName = nullptr;
  QLabel* roomId = nullptr;
  QLabel* roomSubject = nullptr;
  QLabel* roomTime = nullptr;
  QLabel* roomPeople = nullptr;
  QLabel* roomPeopleLabel = nullptr;
  QLabel* roomType = nullptr;
  QLabel* roomTypeLabel = nullptr;

 protected:
  // button: the pane's join button, named and pictured by the pane.
  RoomInfoPane(QPushButton* button, const char* objectName, QWidget* parent);
};
