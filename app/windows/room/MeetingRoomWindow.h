// The meeting room window: the window a user sits in for the whole meeting
// (the segue "goodgo" of the room-join window opens it).  It takes the
// SDK's room events (the AppEvents signals of the SDK callbacks' names)
// from its construction until it leaves the room, and while it is open the
// SDK takes up to kMaxRemoteViews remote videos.
//
// Layout, as child widgets in this order: `rootView` (the background)
// holding the member list area ("memberArea"), the video area
// `veryBigvIEW`, the area of the mode segment and own buttons
// ("controlArea") and the chat area `bigChatView`.  `veryBigvIEW` has no
// layout: it holds the big view `bigVedioView`, the four small frames
// `subVedioView0` .. `subVedioView3` and the paging buttons `leftHaveNew`
// (the count of `leftAry`, pages right) and `rightHaveNew` (the count of
// `rightAry`, pages left), placed by hand as a fixed scene would place them.
//
// The SDK's views (camera, screen, whiteboard, remote videos) belong to the
// SDK object for the whole process; the window only borrows their widgets.
// While it is open they stay inside this top-level window (an OpenGL
// widget moved to another window gets a new context): views paged out of
// the frames wait in a hidden holder.  Before the window is destroyed it
// takes every SDK view out of its tree (hidden, without parent), so the
// next room window finds them whole.
//
// Construction runs the load steps in order; the member list, chat and
// modes steps are the hooks below, filled in MeetingRoomMembers.cpp,
// MeetingRoomChat.cpp and MeetingRoomModes.cpp.  The first showEvent
// builds the video area once; a queued call then emits "OnLoginRoomOK" and
// "miniwindow".  Timing::roomTimerStart after construction the refresh
// timer starts (every Timing::roomRefresh, running f5theMeetingState).
//
// Threads: GUI thread only.  The SDK's video callbacks come from a receive
// worker: the application's SDK delegate answers the new-video question
// from the limit this window sets, and queues the announcements here (a
// window closed meanwhile does not get them).  An application context with
// an SDK must be installed while the window lives.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/facade/ZVSDKRecords.h"

class AppEvents;
class ISdk;
class MemberList;
class MemberRoll;
class QLabel;
class StoppedVideoViews;
class QPushButton;
class QTimer;
class BigVideoView;
class EwbAndScreenView;
class SmallFrame;
class MeetingChat;
class MeetingModes;
struct I_ChatFrame;
struct ZVSDK_User;

class MeetingRoomWindow : public QWidget {
  Q_OBJECT

 public:
  // The SDK accepts remote views while it holds fewer than this many.
  static constexpr int32_t kMaxRemoteViews = 17;
  static constexpr int kSmallFrames = 4;
  // The room numbers of the two demo rooms, titled by name.
  static constexpr uint32_t kDemoHallRoom = 1275;
  static constexpr uint32_t kHdMeetingRoom = 1276;

  explicit MeetingRoomWindow(QWidget* parent = nullptr);
  ~MeetingRoomWindow() override;

  // The title of a room: the two demo rooms by their texts, any other by
  // its name as the engine gives it.
  static QString RoomTitle(const ZVSDK_RoomInfo& room);

  // ---- The SDK's callbacks (routed to the concerns' methods below) ----
  void OnUserLogin(uint32_t user_id);
  void OnUserLogout(uint32_t user_id);
  void OnRcvChat(const I_ChatFrame* frame);
  void OnAdminModeChanged(uint8_t admin_mode);
  void OnSpeakFreeModeChanged(uint8_t speak_free);
  void OnStatusChanged(uint32_t bits, uint8_t set);
  void OnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set);
  // A stream was bound to remote view view_index: the view is placed.
  void OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index);

  // ---- Video area ----
  // Paging: the row of frames moves one view on (videoGoRight takes the
  // first of leftAry into frame 3) or back (videoGoLeft takes the first of
  // rightAry into frame 0).  Nothing happens while that list is empty.
  void videoGoRight();
  void videoGoLeft();
  // Places remote view view_index as a new announcement does (GUI thread).
  void placeRemoteView(int32_t view_index);

  BigVideoView* bigVedioView() const { return bigVedioView_; }
  SmallFrame* subVedioView(int n) const { return subVedioView_[static_cast<size_t>(n)]; }
  QPushButton* leftHaveNew() const { return leftHaveNew_; }
  QPushButton* rightHaveNew() const { return rightHaveNew_; }
  QWidget* veryBigvIEW() const { return veryBigvIEW_; }
  // Views waiting after frame 3 and views paged out before frame 0, first
  // in front; no entry is ever empty.
  QList<QWidget*> leftAry() const;
  QList<QWidget*> rightAry() const;
  // The whiteboard-and-screen container, the first content of the big view.
  EwbAndScreenView* ewb() const { return ewb_; }
  // The remote view placed last.
  QWidget* RVedio0() const { return RVedio0_; }

  // ---- The areas the other concerns fill (each has a layout) ----
  QWidget* rootView() const { return rootView_; }
  QWidget* memberArea() const { return memberArea_; }
  QWidget* bigChatView() const { return bigChatView_; }
  QWidget* controlArea() const { return controlArea_; }

  // ---- Member list and room events (MeetingRoomMembers.cpp) ----
  // The member list (usersAry: memberList()->users()).
  MemberList* memberList() const { return members_; }
  // The SDK ended the meeting: 0 (kick-out, server log-out) shows a notice
  // on a window on screen, saying why when the server's reason is known
  // (OnKickedOut came first), then the window closes; 2 (our own leave)
  // does nothing.
  void ExitMeeting(int32_t code);
  // The stream of remote view view_index ended: the view is hidden where it
  // is until its next stream starts.
  void OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index);

  // ---- A lost session (MeetingRoomReconnect.cpp) ----
  // The SDK lost the session and logs in again now (OnReconnecting), or an
  // attempt failed with code and the next comes after wait_ms
  // (OnReconnectWait): the notice bar shows over the video area (with the
  // time of the next attempt), the member list keeps its last members,
  // greyed, and my own casts are remembered.  When the SDK ends its
  // attempts (a final refusal, or its give-up time passed) it reports a
  // login error, and the window closes with that code.
  void OnReconnecting(int32_t sub_code);
  void OnReconnectWait(uint32_t wait_ms, int32_t code);
  // The session re-attaches a lost room link before any re-login: the
  // window turns away at once; a link back that way ends the loss with the
  // session as it was (nothing to resume).
  void OnLinkDown();
  void OnLinkBack();
  // The room was entered (again): after a loss the notice goes, the list
  // is filled from the new session and my casts resume as they were.
  void OnRoomEntered();
  // The server says how many lines meant for me it could not keep while
  // my link was down (0: none): at a re-attach, and at a new login that
  // took my place back.
  void OnChatLinesMissed(uint32_t count);
  // The attempts ended with this refusal: the window closes (leaving the
  // room) and tells the main window why ("roomLost").  A guest, who has no
  // main window, is told on a notice first, and the window closes when he
  // dismisses it.  Ignored while the session is not away.
  void OnReconnectFailed(int32_t code);
  // Whether the session is away (between a loss and the room entered
  // again), and the notice bar ("reconnectNotice") that says so.
  [[nodiscard]] bool away() const { return away_; }
  QLabel* reconnectNotice() const { return reconnectNotice_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ISdk& Sdk() const;
  void buildLayout();
  // The SDK's room events, through sdkLink_; the new-video limit.
  void listenToSdk();
  // Stops both when the room is left or the window goes.
  void stopListeningToSdk();
  // The lost-session events, on link (MeetingRoomReconnect.cpp).
  void listenForReconnection(AppEvents& events, QObject* link);
  // The notice bar, made hidden in the video area.
  void buildReconnectNotice();
  // My own voice and camera casts and my status bits, as the SDK says now.
  void rememberOwnCasts();
  // Back in the room; resume: my casts are started again (a new session).
  void comeBack(bool resume);
  // The loss is over: the notice goes and the lists and controls are the
  // room's again.
  void endAway();
  // The server put me out of the room (ExitMeeting after a kick-out): a
  // loss it ends is over, and later loss reports change nothing.
  void removedFromRoom();
  // The first report of a loss: the window turns away.
  void goAway(int32_t sub_code);
  void showNotice(uint32_t next_try_ms);
  // The SDK logs in again: a new session, whose room announces its
  // pictures anew.
  void reloginStarts();
  // viewWillAppear: the video area, once.
  void buildVideoArea();
  // viewDidAppear.
  void didAppear();
  // 0.1 s after construction: the refresh timer.
  void method();
  // The leave sequence's first step: the refresh timer stops for good.
  void stopRefreshTimer();
  // The big view, frames and buttons in the video area.
  void placeVideoArea();

 public:
  // The small frames' size in a video area of that size: 4:3, as wide as
  // the row allows, at most a quarter of the area's height.
  static QSize SmallFrameSize(int areaWidth, int areaHeight);

 private:
  // Both paging titles and the buttons' visibility from the two lists;
  // run after every change of either.
  void pagingChanged();
  // A small frame's view (its first child widget), or null.
  QWidget* frameView(int n) const;
  // Puts view into frame n (or takes the frame's view out, for null).
  void putInFrame(int n, QWidget* view);
  void park(QWidget* view);
  // Whether the window shows or keeps the view anywhere already.
  bool isPlaced(const QWidget* view) const;
  // Takes every SDK view out of the window's tree.
  void releaseSdkViews();

  // ---- Member list (MeetingRoomMembers.cpp) ----
  // Load: the member list; the member table's tracking; the own portrait;
  // the member-row notifications.
  void loadMemberList();
  void installMemberTracking();
  void showOwnPortrait();
  void observeMemberRowNotifications();
  // The SDK's callbacks for the member list; OnUserLogout answers the
  // position the member had in the list (nullopt when it held him not).
  void membersOnUserLogin(uint32_t user_id);
  std::optional<int> membersOnUserLogout(uint32_t user_id);
  void membersOnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set);
  // The refresh's step: the member list filled again.
  void membersRefill();
  // Before a remote view is placed: a view stopped before shows again.
  void membersOnStartRcvVideo(int32_t view_index);
  void membersOnStopRcvVideo(int32_t view_index);

  // ---- Chat (MeetingRoomChat.cpp) ----
  void initChatArray();
  void initChatView();
  void initChat();
  void chatOnUserLogin(uint32_t user_id);
  // position: what membersOnUserLogout answered.
  void chatOnUserLogout(uint32_t user_id, std::optional<int> position);
  // The frame is valid only during the call.
  void chatOnRcvChat(const I_ChatFrame* frame);
  void chatOnRcvChatDropped(quint64 count);
  // The whiteboard keeps no more of the member's drawings: the chat says so.
  void chatOnBoardRecordsRefused(uint32_t user_id);
  void chatOnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set);

  // ---- Modes, own controls and leaving (MeetingRoomModes.cpp) ----
  void setOwnButtonImages();
  void yinliang();
  void initWhite();
  void hideWhiteboardButton();
  // The one-second refresh.
  void f5theMeetingState();
  void modesOnAdminModeChanged(uint8_t admin_mode);
  void modesOnSpeakFreeModeChanged(uint8_t speak_free);
  void modesOnStatusChanged(uint32_t bits, uint8_t set);
  // The window closes: the leave sequence.
  void stopAction();

  // ---- State of the video area ----
  bool ENG_ = false;
  bool builtVideoArea_ = false;
  QWidget* rootView_ = nullptr;
  QWidget* memberArea_ = nullptr;
  QWidget* veryBigvIEW_ = nullptr;
  QWidget* controlArea_ = nullptr;
  QWidget* bigChatView_ = nullptr;
  BigVideoView* bigVedioView_ = nullptr;
  std::array<SmallFrame*, kSmallFrames> subVedioView_{};
  QPushButton* leftHaveNew_ = nullptr;
  QPushButton* rightHaveNew_ = nullptr;
  // Hidden: the views of leftAry and rightAry wait here.
  QWidget* holder_ = nullptr;
  EwbAndScreenView* ewb_ = nullptr;
  // The SDK's views, borrowed.
  QPointer<QWidget> screen_;
  QPointer<QWidget> viewEwb_;
  QPointer<QWidget> SVideo_;
  QPointer<QWidget> RVedio0_;
  QList<QPointer<QWidget>> remoteViews_;
  QList<QPointer<QWidget>> leftAry_;
  QList<QPointer<QWidget>> rightAry_;
  QTimer* timer_ = nullptr;

  // ---- State of the member list (MeetingRoomMembers.cpp) ----
  MemberList* members_ = nullptr;
  StoppedVideoViews* stoppedViews_ = nullptr;

  // ---- State of the chat (MeetingRoomChat.cpp) ----
 public:
  // The chat's controls and lists.
  MeetingChat* chat() const { return chat_; }

 private:
  // The chat's targets follow the member list's members.
  const MemberRoll& chatUsers() const;
  MeetingChat* chat_ = nullptr;

  // ---- State of the modes and own controls (MeetingRoomModes.cpp) ----
 public:
  // The mode segment, own buttons, whiteboard controls and options button.
  MeetingModes* modes() const { return modes_; }

 private:
  MeetingModes* modes_ = nullptr;
  // The leave sequence ran: a second close does not leave again.
  bool left_ = false;
  // The receiver of the SDK's room events; deleting it ends them.
  QObject* sdkLink_ = nullptr;
  // The server's reason of a kick-out (AppEvents::OnKickedOut), for the
  // notice of the ExitMeeting that follows it.
  std::optional<uint32_t> kickOutReason_;

  // ---- State of a lost session (MeetingRoomReconnect.cpp) ----
  bool away_ = false;
  QLabel* reconnectNotice_ = nullptr;
  // My casts as last seen in the room, resumed after a loss.
  bool castingVoice_ = false;
  bool castingVideo_ = false;
  // My status bits as last seen in the room: the grants a new session may
  // not have given back.
  uint32_t statusHeld_ = 0;
  // The SDK reported a re-login: only the room's entry ends the loss.
  bool relogin_ = false;
  // The server told what it could not keep for me since the loss: what I
  // may have missed is known.
  bool missedTold_ = false;
  // I entered as a guest: no main window tells me why a lost session ended.
  bool guest_ = false;
  // The server put me out of the room: no loss is shown from then on.
  bool removed_ = false;
};
