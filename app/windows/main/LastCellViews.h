// The closing rows under the main window's room list: for the invited
// rooms a row "Join Other Room" that opens the pane for any other room,
// for the hosted rooms a row with the create-meeting button.  The list
// itself never shows its last entry, so these rows stand in for it.
//
// GUI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class JoinInfoLastCellView final : public QWidget {
  Q_OBJECT

 public:
  explicit JoinInfoLastCellView(QWidget* parent = nullptr);

  QLabel* leftImageView = nullptr;
  QLabel* roomName = nullptr;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class HostInfoLastCellView final : public QWidget {
  Q_OBJECT

 public:
  explicit HostInfoLastCellView(QWidget* parent = nullptr);

  QPushButton* creatMeetingBtn = nullptr;
};
