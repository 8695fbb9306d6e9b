// The notifications between the application's windows, as the signals of
// one object that every window reaches through the application context.
// None carries an object; the member-row clicks carry the row's user
// information ("Button", "dwID", "nMainVidCap").
//
// GUI thread only: emit and connect there (engine answers reach the windows
// through their own queued hand-offs first).
#pragma once

#include <QObject>
#include <QVariantMap>

class AppEvents : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  // "OnLoginRoomOK" and "miniwindow": the meeting room window is on screen.
  void loginRoomOK();
  void miniwindow();
  // "OnLogoutRoomOK", then "zoomwindow": the meeting room window closed.
  void logoutRoomOK();
  void zoomwindow();
  // "OnloginRoomFail": a room join was refused.
  void loginRoomFail();
  // "reload": contacts and room lists again; "reloadMoney": balance again.
  void reload();
  void reloadMoney();
  // The member rows' buttons.
  void clickVoiceBtn(const QVariantMap& userInfo);
  void clickViewVideoBtn(const QVariantMap& userInfo);
  void clickCastVideoBtn(const QVariantMap& userInfo);
  void clickSpeakerBtn(const QVariantMap& userInfo);
};
