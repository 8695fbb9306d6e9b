// The login window, the initial window of the application and the one a
// user switch opens again.  Here it carries the application's Help menu;
// its modes, fields and logins come with the login window's own code.
//
// GUI thread only; an application context must be installed.
#pragma once

#include <QWidget>

class QMenuBar;

class ViewController : public QWidget {
  Q_OBJECT

 public:
  explicit ViewController(QWidget* parent = nullptr);

 private:
  QMenuBar* menuBar_ = nullptr;
};
