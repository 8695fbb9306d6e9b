// The main window's pane for any other room: the user types its number and
// password and presses join.  A press disables the button; with both
// fields filled the number (read as a whole number, so "0012" is 12) and
// the password go to the main window.
//
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QPushButton;

class JoinInfoLastViewController final : public QWidget {
  Q_OBJECT

 public:
  explicit JoinInfoLastViewController(QWidget* parent = nullptr);

  QPushButton* join = nullptr;
  QLineEdit* roomId = nullptr;
  QLineEdit* roomPass = nullptr;

  void joinstate(bool enabled);

 signals:
  // JoinInfoLastViewControllerDelegate: the room id as the decimal text of
  // a whole number.
  void LastjoinMeeting(JoinInfoLastViewController* pane, const QString& roomId, const QString& roomPass);

 private:
  void JoinMeeting();
};
