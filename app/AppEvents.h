// The notifications between the application's windows, as the signals of
// one object that every window reaches through the application context.
// None carries an object; the member-row clicks carry the row's user
// information ("Button", "dwID", "nMainVidCap").
//
// The SDK's callbacks come here too, under their own names: the
// application's one SDK delegate (AppDelegate) emits them, so a window
// connects to the events it shows for as long as it lives and never holds
// the SDK's delegate place.  A window that waits for an answer of its own
// (a join, a login) ignores the answers while it waits for none.
//
// GUI thread only: emit and connect there.  AppDelegate moves a callback
// made on an engine thread to this thread before it emits.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

struct I_ChatFrame;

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
  // The meeting room window closed because the SDK gave up bringing the
  // lost session back; code is the final refusal (the room-join window's
  // refusal codes), for the main window to tell why.
  void roomLost(int32_t code);
  // "reload": contacts and room lists again; "reloadMoney": balance again.
  void reload();
  void reloadMoney();
  // The sign-up window made the account of this login name (its mobile
  // number or e-mail address): the login window offers it.
  void accountRegistered(const QString& loginName);
  // The user switch window asks for the switch; the application's delegate
  // makes it (changeuserok).
  void changeUserRequested();
  // The member rows' buttons.
  void clickVoiceBtn(const QVariantMap& userInfo);
  void clickViewVideoBtn(const QVariantMap& userInfo);
  void clickCastVideoBtn(const QVariantMap& userInfo);
  void clickSpeakerBtn(const QVariantMap& userInfo);

  // ---- The SDK's callbacks (dARazaravARADelegate), same names and values.
  void OnLoginError(int32_t code);
  void OnLoginRoomOK();
  void OnRoomList();
  void OnUserLogin(uint32_t user_id);
  void OnUserLogout(uint32_t user_id);
  // Always queued, even from the GUI thread: the SDK may hold its view
  // locks while it calls, and the receiver asks it for the view.
  void OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index);
  void OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index);
  // The record is valid only during the emission.
  void OnRcvChat(const I_ChatFrame* frame);
  // count chat lines were dropped where this is emitted (the SDK's queue
  // to the window was full).
  void OnRcvChatDropped(quint64 count);
  // One of my chat lines (its number from ISdk::SendChatData) did not
  // reach the room or waits for its member (fate: CGlobalChatFate); chat
  // lines meant for me that the server could not keep.
  void OnChatLineFate(uint32_t line, int fate);
  void OnChatLinesMissed(uint32_t count);
  void OnUserViewMyVideo(uint32_t user_id, int32_t channel, uint8_t view);
  void OnUserCastMyVideo(uint32_t user_id, int32_t channel, uint8_t cast);
  void OnUserCastMyAudio(uint32_t user_id, uint8_t cast);
  void OnAdminModeChanged(uint8_t admin_mode);
  void OnSpeakFreeModeChanged(uint8_t speak_free);
  void OnGroupDiscussModeChanged(uint8_t group_discuss);
  void OnStatusChanged(uint32_t bits, uint8_t set);
  void OnSetAsSpeaker(uint8_t speaker);
  void OnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set);
  // Always queued, as OnStartRcvVideo: the leave that causes it may run
  // inside the receiver's own handler.
  void ExitMeeting(int32_t code);
  // The server's reason for putting us out, just before ExitMeeting(0);
  // always queued, as ExitMeeting.
  void OnKickedOut(uint32_t reason);
  // The room link is lost and the session re-attaches it quietly, or it is
  // back that way.  A lost session: the SDK logs in again now (before every attempt), or
  // an attempt failed with code and the next comes after wait_ms.  The
  // session is back with OnLoginRoomOK (in a room) or OnRoomList (at the
  // master); the attempts have ended with one OnLoginError.
  void OnLinkDown();
  void OnLinkBack();
  // The whiteboard keeps no more of this member's drawings (once per member
  // while in the room).
  void OnBoardRecordsRefused(uint32_t user_id);
  void OnReconnecting(int32_t sub_code);
  void OnReconnectWait(uint32_t wait_ms, int32_t code);
};
