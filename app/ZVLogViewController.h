// The room-join controller, in two roles.
//
// The shared instance (the window factory's "loginV"): its class operation
// getCurrentMeetingSDK makes it at application start and starts the SDK
// object with the application's SDK delegate; it is kept in the application
// context and never shown.  The main window asks it to build and send the
// login string of a room join (the three join operations); in IP mode it
// takes the answers of a join itself (awaitJoinAnswer) and shows them
// without a window.
//
// The window "login" (Role::kWindow, deleted on close): shown right after a
// join was sent, it takes the join's answers from the moment it comes on
// screen until it closes, waits with a busy bar, and either opens the
// meeting room window ("goodgo") or shows the refusal and posts
// "OnloginRoomFail".
//
// The answers (OnLoginError, OnLoginRoomOK, OnRoomList) are the AppEvents
// signals of those names; an instance acts on them only while it takes
// them, so one answer reaches one of the two roles.
//
// GUI thread only; an application context must be installed.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QProgressBar;
class ZVLoginString;

class ZVLogViewController : public QWidget {
  Q_OBJECT

 public:
  enum class Role { kShared, kWindow };

  explicit ZVLogViewController(Role role = Role::kShared, QWidget* parent = nullptr);
  ~ZVLogViewController() override;

  // The shared instance; the first call makes it and calls InitSDK with
  // the desktop's application type and the application's SDK delegate.
  // Later calls only return it.
  static ZVLogViewController& getCurrentMeetingSDK();
  // The SDK object's own clear; nothing in the application calls it.
  static void clearCurrentMeetingSDK();

  // The joins: the default master list, then the pairs in this order, sent
  // with LoginServer as UTF-8.  The room id goes as the caller gives it and
  // becomes the joined room.  False (one log line) when no default master
  // is configured or the login was not started: the caller then opens no
  // window and calls refuse(1000) on the shared instance.
  // A guest's display name (nickName), when given, goes last as NickName:
  // a signed-in user entering as a guest shows under his account's name.
  bool UMXMeeting_JoinUserRoom(const QString& userName, const QString& roomId, const QString& roomPassword,
                               const QString& nickName = QString());
  // Without a room password (nullopt) no Classpwd pair is written; an empty
  // one writes it empty.
  bool UMXMeeting_JoinEnterpriseRoom(const QString& enterpriseName, const QString& userName, const QString& password,
                                     const QString& roomId, const std::optional<QString>& roomPassword);
  // The own room, keys "password" and "roomId" in lower case, company "umx".
  bool UMXMeeting_JoinMyRoom(const QString& userName, const QString& password, const QString& roomId);

  void getRoomInfo(const QString& name);
  QString giveRoom() const { return roomName_; }
  // The room a join asks for, checked against the room list when the SDK
  // answers with it; IP-mode callers, who write their own string, set it.
  void setJoinedRoom(uint32_t roomId) { joinedRoom_ = roomId; }
  uint32_t joinedRoom() const { return joinedRoom_; }

  void gotoMeeting();
  void postClose();

  // The refusal: the sheet with refusalText(code); when it ends
  // "OnloginRoomFail" is posted once and the window closes.
  void refuse(int32_t code);
  // 255 is the empty text, not looked up; codes outside the table are
  // "Unknow Error".
  static QString refusalText(int32_t code);
  // The refusal sheet while it is open, else null.
  QMessageBox* refusalSheet() const { return sheet_; }

  // The shared instance takes the answers of the join sent next (IP mode,
  // where no room-join window opens), until one has come or a room-join
  // window comes on screen.
  void awaitJoinAnswer() { awaitingAnswer_ = true; }
  // Whether the SDK's join answers are this instance's now.
  bool takesAnswers() const;

  // The answers, as the SDK names them.
  void OnLoginError(int32_t code);
  void OnLoginRoomOK();
  // A join whose room was not entered (unknown, or a wrong room password):
  // the room list is read, the login ends, and the refusal follows, 9 when
  // the joined room was in the list, else 11.
  void OnRoomList();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool Send(const char* operation, const ZVLoginString& text, const QString& roomId, const char* logPrefix);
  void alertSheetDidEnd();
  // Posts "OnloginRoomFail" unless this refusal posted it already.
  void ReportFail();

  Role role_;
  QProgressBar* chrysanthemum_ = nullptr;
  QString roomName_;
  uint32_t joinedRoom_ = 0;
  bool appeared_ = false;
  // The window: on screen and not yet closed.
  bool listening_ = false;
  // The shared instance: awaitJoinAnswer was called and no answer came.
  bool awaitingAnswer_ = false;
  // An answer (success or refusal) ended the wait.
  bool answered_ = false;
  // The refusal now shown has posted "OnloginRoomFail".
  bool failReported_ = false;
  QPointer<QMessageBox> sheet_;
};
