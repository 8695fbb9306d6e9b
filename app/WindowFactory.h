// Where every window of the application is made: one replaceable function
// per identifier of the window layouts ("log in", "loginV", "login",
// "meeting") and per segue ("logIn", "goodgo"), each taking what the
// opening window hands over.  Tests replace a function to put a spy in a
// window's place.  Windows not built yet have none (an empty function): the
// caller logs and opens nothing.
//
// GUI thread only.  A window function returns a top-level window that
// deletes itself when closed (or null); the caller shows it.
#pragma once

#include <functional>
#include <memory>

#include <QVariantMap>

class QWidget;
class ZVLogViewController;

// "log in": the login window, also the initial window.
struct LogInHandOver {};
// "loginV": the shared room-join controller, never shown.
struct LoginVHandOver {};
// "login": the room-join window.
struct LoginHandOver {};
// "meeting": the meeting room window.
struct MeetingHandOver {};
// Segue "logIn": from the login window to the main window, with the login
// record.
struct LogInSegueHandOver {
  QVariantMap userInfoDic;
};
// Segue "goodgo": from the room-join window to the meeting room window.
struct GoodgoHandOver {
  ZVLogViewController* sender = nullptr;
};

class WindowFactory {
 public:
  // The application's own windows.
  WindowFactory();

  std::function<QWidget*(const LogInHandOver&)> logIn;
  std::function<std::unique_ptr<ZVLogViewController>(const LoginVHandOver&)> loginV;
  std::function<QWidget*(const LoginHandOver&)> login;
  std::function<QWidget*(const MeetingHandOver&)> meeting;
  std::function<QWidget*(const LogInSegueHandOver&)> logInSegue;
  std::function<QWidget*(const GoodgoHandOver&)> goodgo;
};
