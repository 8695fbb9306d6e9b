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

#include <QString>
#include <QVariantList>
#include <QVariantMap>

class MainViewController;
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
// The signed-in user's contacts ("contacts" of the web login) or his
// company's department tree: one object that every window holding it
// shares, so members loaded later by any window stay in it.
using SharedContactList = std::shared_ptr<QVariantList>;

// Segue "logIn": from the login window to the main window, with the login
// record and the user's lists.
struct MainWindowHandover {
  // Web modes: "loginInfo" of the web login.
  QVariantMap userInfoDic;
  QVariantList joinInfoArray;
  QVariantList hostInfoArray;
  SharedContactList contactInfoArray = std::make_shared<QVariantList>();
  // 0 company member, 1 personal user.
  int logInStyle = 0;
  // IP build: "IsThereIP" of the build's settings and the three fields.
  QString isThereIP;
  QString userNameByIP;
  QString userPassByIP;
  QString userUrlByIP;
};
// Segue "createMeeting": from the main window to the create-or-add window,
// with the contact data the invitee chooser offers.
struct CreateMeetingHandOver {
  SharedContactList contactInfoArray;
  // 0 company member, 1 personal user.
  int logInStyle = 0;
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
  std::function<QWidget*(const MainWindowHandover&)> logInSegue;
  std::function<QWidget*(const GoodgoHandOver&)> goodgo;

  // Windows opened from a button, without a hand-over: the login window's
  // "registerBtn" and "forgetPassword", the main window's "Recharge" and
  // "Switch user".
  std::function<QWidget*()> registerAccount;
  std::function<QWidget*()> findBackPassword;
  std::function<QWidget*()> recharge;
  std::function<QWidget*()> changeUser;
  std::function<QWidget*(const CreateMeetingHandOver&)> createMeeting;
  // Segue "addContact": from the create-or-add window.
  std::function<QWidget*()> addContact;
  // The main window's contacts part (outline, contact pane, contact
  // changes): attached to the main window while it sets itself up.
  std::function<void(MainViewController&)> mainContacts;
};
