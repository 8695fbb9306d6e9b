// The room-join controller, in two roles.  The joins themselves (the SDK's
// start, the login strings, the joined room, the refusal texts) are the
// application context's JoinService; this class shows what comes of them.
//
// The shared instance (the window factory's "loginV"): its class operation
// getCurrentMeetingSDK makes it on first use; it is kept in the
// application context and never shown.  In IP mode it takes the answers of
// a join itself (awaitJoinAnswer) and shows them without a window, and a
// join that could not be sent shows its refusal through it.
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

class QProgressBar;

class ZVLogViewController : public QWidget {
  Q_OBJECT

 public:
  enum class Role { kShared, kWindow };

  explicit ZVLogViewController(Role role = Role::kShared, QWidget* parent = nullptr);
  ~ZVLogViewController() override;

  // The shared instance; the first call makes it.  Later calls only
  // return it.
  static ZVLogViewController& getCurrentMeetingSDK();
  // The SDK object's own clear; nothing in the application calls it.
  static void clearCurrentMeetingSDK();

  void gotoMeeting();
  void postClose();

  // The refusal: the sheet with JoinService::refusalText(code); when it
  // ends "OnloginRoomFail" is posted once and the window closes.
  void refuse(int32_t code);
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
  void alertSheetDidEnd();
  // Posts "OnloginRoomFail" unless this refusal posted it already.
  void ReportFail();

  Role role_;
  QProgressBar* chrysanthemum_ = nullptr;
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
