// What one window hands to the window it opens: one record per identifier
// of the window layouts and per segue, and the contact list that the
// windows holding it share.  Kept apart from the window factory so that a
// window that only takes or gives a hand-over does not see the factory.
#pragma once

#include <memory>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

class ZVLogViewController;

// "log in": the login window, also the initial window.
struct LogInHandOver {};
// "loginV": the shared room-join controller, never shown.
struct LoginVHandOver {};
// "login": the room-join window.
struct LoginHandOver {};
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
