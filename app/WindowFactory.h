// Where every window of the application is made: one replaceable function
// per identifier of the window layouts ("log in", "loginV", "login") and
// per segue ("logIn", "goodgo", which opens the meeting room window), each
// taking what the opening window hands over.  A factory is made empty;
// AppWindows() gives the application's own windows.  Tests replace a
// function to put a spy in a window's place.  A window with no function
// opens nothing: the caller logs it.
//
// GUI thread only.  A window function returns a top-level window that
// deletes itself when closed (or null); the caller shows it.
#pragma once

#include <functional>
#include <memory>

#include "app/HandOver.h"

class MainViewController;
class QWidget;
class ZVLogViewController;

class WindowFactory {
 public:
  std::function<QWidget*(const LogInHandOver&)> logIn;
  std::function<std::unique_ptr<ZVLogViewController>(const LoginVHandOver&)> loginV;
  std::function<QWidget*(const LoginHandOver&)> login;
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
