// The user-switch window, opened from the main window's "Switch user".
// Shortly after it is made it asks for the application's user switch
// (AppEvents::changeUserRequested): every open window closes, this one too,
// automatic login is turned off and a fresh login window opens.  Opening
// only a new login window would leave the old main window open beside the
// next login's.
//
// GUI thread only; an application context must be installed.
#pragma once

#include <QWidget>

class QLabel;

class changeUserViewController : public QWidget {
  Q_OBJECT

 public:
  explicit changeUserViewController(QWidget* parent = nullptr);

  // The switch, Timing::changeUsers after the window was made.
  void changeusers();
  // The window's button action: does nothing.
  void changeUser();

 private:
  // The current user's picture, name and balance, as laid out; nothing
  // fills them.
  QLabel* imageView_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* moneyLeft_ = nullptr;
};
