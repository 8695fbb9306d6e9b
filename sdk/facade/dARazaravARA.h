// The SDK object: the one object through which an application drives the
// meeting engine.  It starts and stops the engine (InitSDK, UnInitSDK),
// holds the one delegate, carries the web API of its base class, and hands
// every engine event to the main thread as a numbered message (CMsgObj)
// that On_ZV_MSG_CB turns into a handler call there.  It is also the
// core's facade hook (IZVSDKFacade) and the event translator's controller
// (IZVMainController).
//
// The hand-off: SendMessageAndNotify / PostMessageAndNotify post the
// message as the notification "ZOVANTI_MSG_IOS"; the observer, on the
// posting thread, queues it on the bounded hand-off queue
// (ZVHandOffQueue.h), which the main thread drains in the order its header
// states.  Chat lines, whiteboard records and downloaded paths are copied
// into that queue by the SendMsg_ hooks.  So a receive worker never waits
// for the window.  Only the messages whose pointer cannot be copied (2005,
// a decoded screen frame) or whose sender needs the result (2007, a new
// remote view) still wait, in their place in the queue's order (so they
// never overtake the events queued before them), bounded by the hand-off
// time-out (5 s); one not taken up in that time is dropped with one log
// line and never runs later.  On the main thread itself a waiting message
// runs at once.
//
// Threads: SetPlatform, InitSDK, UnInitSDK, SetDelegate and the handlers on
// the main thread (SetDelegate also on engine threads); the hand-off and the
// hook functions on any thread.  The application calls UnInitSDK at quit:
// it frees every waiting engine thread first (CancelWaiters, which lasts
// for the queue's life), then takes the engine down; messages still queued
// then do nothing.
//
// The login, room and room-control operations run on the main thread; they
// hand out the core's copies of the session's records (ZVSDKRecords.h),
// never pointers into the lists (the engine frees a user's record when he
// leaves), and take no lock of the session themselves.
//
// Before InitSDK: SetPlatform with the main queue and the notification
// centre (both outlive the object's initialised time) and, optionally, the
// secret store for the core and the view factory through which every view
// is made (IZVViewFactory.h; without one the object uses a headless
// factory of its own, so videos decode and nothing draws).  Several SDK
// objects in one process (tests) each need a notification centre of their
// own.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/IZVSDKFacade.h"
#include "sdk/facade/CMainWndMsg.h"
#include "sdk/facade/CMsgObj.h"
#include "sdk/facade/IZVViewFactory.h"
#include "sdk/facade/SZVAVParam.h"
#include "sdk/facade/ZVSDKRecords.h"
#include "sdk/facade/ZVRView.h"
#include "sdk/facade/ZVSVideoView.h"
#include "sdk/facade/ZVScreenView.h"
#include "sdk/facade/ZVEWBView.h"
#include "sdk/facade/ZVHandOffQueue.h"
#include "sdk/facade/dARazaravARADelegate.h"
#include "sdk/facade/zVUMXWebServices.h"
#include "sdk/platform/ZVNotificationCenter.h"
#include "av_com/comHelper/ZVMutex.h"

class ZVMainQueue;
class IZVSecretStore;
class ZVLoginString;
class ZVHeadlessViewFactory;

// The section of ZVSDKConfig.dat (keys Master0 to Master2) that holds the
// default master list LoginUMXServer writes in front of the caller's
// string; empty by default.
inline constexpr const char* kZVMasterSection = "UMXMaster";
inline constexpr int kZVDefaultMasterCount = 3;

// How long an engine thread waits for the main thread to take up a
// waiting message.
inline constexpr std::chrono::milliseconds kZVHandOffTimeout{5000};
// The application type of the desktop application.
inline constexpr int32_t kZVAppTypeDesktop = 2;

class dARazaravARA : public zVUMXWebServices, public IZVSDKFacade, public IZVMainController {
 public:
  dARazaravARA();
  // Un-initialises a still initialised object (UnInitSDK).
  ~dARazaravARA() override;
  dARazaravARA(const dARazaravARA&) = delete;
  dARazaravARA& operator=(const dARazaravARA&) = delete;

  // The process-wide object, made on the first call (main thread).
  static dARazaravARA& getCurrentSDK();
  // The process-wide object lives for the whole process: nothing to do.
  static void clearCurrentSDK() {}

  // ---- Lifecycle (main thread) ----

  // views: outlives every view made; its renderer row is registered by
  // InitSDK.
  void SetPlatform(ZVMainQueue* queue, ZVNotificationCenter* center, IZVSecretStore* secrets,
                   IZVViewFactory* views = nullptr);
  // The factory views are made through (the headless one of the object's
  // own when none was handed in).  Main thread.
  IZVViewFactory& Views();
  // Starts the engine once; false (one log line) when it is already
  // started ("zVMeeting SDK is Inited!", nothing changes) or cannot be.
  bool InitSDK(int32_t app_type, dARazaravARADelegate* delegate);
  void UnInitSDK();
  bool IsInited() const { return Global() != nullptr; }
  // Any thread.  Not owned; null clears.
  void SetDelegate(dARazaravARADelegate* delegate);
  uint32_t GetHID();

  // ---- Hand-off (any thread) ----

  void SendMessageAndNotify(int32_t msg, intptr_t wparam, intptr_t lparam) override;
  void PostMessageAndNotify(int32_t msg, intptr_t wparam, intptr_t lparam) override;
  void RegistMsgNotify();
  // The observers of "ZOVANTI_MSG_IOS" (payload std::shared_ptr<CMsgObj>)
  // and "ZOVANTI_MSG_DEV_INTERRUPT" (payload int).
  void handle_ZOVANTW_MSG_IOS(const std::any& payload);
  void handle_dev_interrupt(const std::any& payload);
  // Main thread: the dispatch table.  Numbers outside it are dropped.
  void On_ZV_MSG_CB(const CMsgObj& msg);
  void OnChangeShowDataView(int32_t type);
  int32_t DataViewShowType() const { return m_nDataViewShowType; }
  // Tests shorten the hand-off time-out.
  void SetHandOffTimeout(std::chrono::milliseconds timeout) { hand_off_timeout_ms_.store(timeout.count()); }
  // Any thread, at quit: drops every event queued for the window, refuses
  // later ones and frees every engine thread waiting for the main thread,
  // so leaving the room never waits for a window that no longer runs.
  // Until the next InitSDK.
  void StopHandOffs();
  // Any thread: the events queued for the main thread, and the chat lines
  // dropped past the queue's bound.
  size_t QueuedHandOffs() const;
  uint64_t DroppedChatLines() const;

  // Calls the delegate, when one is set.  On an engine thread the delegate
  // lock is held during the call; never wait for the main thread in fn.
  void CallDelegate(const std::function<void(dARazaravARADelegate&)>& fn);

  // ---- Login, room entry and room information (main thread) ----

  // The login parameter string (built with ZVLoginString) as UTF-8, or
  // with server_utf8 false converted to GB 18030 first.  True when a login
  // was started.  A login or reconnection under way is ended first: the
  // newest login wins.
  bool LoginServer(std::string_view text);
  bool LoginServer(std::string_view text, bool server_utf8);
  bool LoginServerOrg(std::string_view text, bool server_utf8);
  // The string without a server address: the default master list goes in
  // front.  False (one log line) when it names SrvIP or no default master
  // is configured.
  bool LoginUMXServer(std::string_view text);
  // The core's refusals (9: wrong room password, 11: unknown room) reach
  // the delegate as OnLoginError.
  void LoginRoom(uint32_t room_id);
  // stored: the enciphered password block of the room list.
  bool VerifyRoomPassword(std::span<const uint8_t> stored, std::string_view candidate);
  // The application's own leave: ExitMeeting(2) on the calling thread.
  void LogoutServer();
  void StopAll();
  void StopAllRVideo();
  // Copies of the session's records, taken under the session lock.
  std::optional<ZVSDK_UserInfo> GetMeInfo();
  std::optional<ZVSDK_UserInfo> GetUserInfo(uint32_t user_id);
  // Appends the online users not of type 4, 15 or 32, in list order.
  void GetAllUserInfo(std::vector<ZVSDK_User>& users);
  std::optional<ZVSDK_RoomInfo> GetRoomInfo(uint32_t room_id);
  std::optional<ZVSDK_RoomInfo> GetCurRoomInfo();
  void GetAllRoomInfo(std::vector<ZVSDK_Room>& rooms);
  bool IsServerUTF8();
  // The default master list, from ZVSDKConfig.dat in the settings folder;
  // empty entries for missing keys.
  std::vector<std::string> DefaultMasters();
  // Writes the default master list as the first pairs of a login string
  // (SrvIP, MasterIP_0, MasterIP_1), as every writer of a string for the
  // service's own masters starts.  False, with nothing written, when no
  // Master0 is configured.
  bool AddDefaultMasters(ZVLoginString& text);

  // ---- Room control (main thread) ----
  // The core checks the rights of the chair controls and drops a refused
  // one; the results are always true.

  bool SetUserPower(uint32_t user_id, uint32_t power, bool set);
  bool CastUserVideo(uint32_t user_id, int32_t channel, bool cast);
  bool CastUserAudio(uint32_t user_id, bool cast);
  bool SetUserSpeaker(uint32_t user_id, bool set);
  bool SetAdminMode(bool on);
  bool SetSpeakFreeMode(bool on);
  // Sends only when I am teacher, speaker or of user type 15.
  bool KickOutUser(uint32_t user_id, uint32_t limit_time);
  bool SetAssPower(uint32_t user_id, uint32_t power);
  bool RecallAssPower(uint32_t user_id, uint32_t power);
  bool RecallAllAssPower();
  bool RecallSpeakerPower();
  bool LetMeTryGetDataSharePower();
  void LetMeReleaseDataSharePower();

  bool IsAdminMode();
  bool IsSpeakFreeMode();
  // Unknown users give false.
  bool IsCastUserAudio(uint32_t user_id);
  bool IsCastUserVideo(uint32_t user_id, int32_t channel);
  bool IsUserSpeaker(uint32_t user_id);
  bool IsMeSpeaker();
  bool IsUserTeacher(uint32_t user_id);
  bool IsMeTeacher();
  bool IsMeHaveDataSharePower();
  bool IsHavePowerCastMyVideo();
  bool IsHavePowerCastUserVideo();
  bool IsHavePowerCastMyAudio();
  bool IsHavePowerCastUserAudio();

  // text: UTF-8.  Group 0 is the whole room.  The line's number, which
  // OnChatLineFate names should it not reach the room (0: not sent).
  uint32_t SendChatData(std::string_view text);
  uint32_t SendChatDataToUser(std::string_view text, uint32_t user_id);
  uint32_t SendChatData(std::string_view text, bool to_group, uint32_t user_or_group);

  // type: 0 all, 1 video, 2 audio, 3 screen.
  void SetNetSendProtocol(int32_t type, int32_t protocol);
  void SetNetRcvProtocol(int32_t type, int32_t protocol);
  // -1 for a type other than 0 to 3.
  int32_t GetNetSendProtocol(int32_t type);
  int32_t GetNetRcvProtocol(int32_t type);

  // ---- Remote video, voice, settings and the screen view (main thread) ----
  // Views belong to the SDK object until UnInitSDK, which destroys them.

  // The view at the display index; a new one when the index is the next
  // one; null (one log line) beyond that.
  ZVRView* RVideoCreate(int32_t index);
  void RVideoSetFrame(int32_t index, const ZVRect& frame);
  // The view bound to exactly (user, channel), or null.
  ZVRView* RVideoGetFromUser(uint32_t user_id, int32_t channel);
  // The stream the view at the index shows: false for an unknown index or
  // an unbound view.
  bool RVideoGetUserFromIndex(int32_t index, uint32_t& user_id, int32_t& channel);
  bool IsRVideoIsDecoding(int32_t index);
  // Starts or stops receiving a stream; always true.
  bool ViewUserVideo(uint32_t user_id, int32_t channel, bool view);
  bool IsViewUserVideo(uint32_t user_id, int32_t channel);
  void StopViewAllUserVideo();
  // The core's flag (CGlobal_SetRoomCombineStream).  Any thread.
  bool IsRoomCombineStream() const;
  void SetRoomCombineStream(bool on);
  void applicationWillEnterForeground();
  void applicationDidBecomeActive();
  // Number of remote video views.  Any thread.
  int32_t RVideoViewCount();

  // Whether my voice is sent afterwards; my status bit 0x4 follows it.
  bool StartCastAudio(bool start);
  bool IsCastAudio();
  // Whether my voice waits for the floor: cast in half mode and held off
  // while I talk, because another member is heard.  Any thread.
  bool IsMyVoiceHeld();
  // The microphone's and the playback's current levels.  Any thread.
  uint32_t GetMicVolume();
  uint32_t GetPlayVolume();
  void ChangeVideoFrontBack() {}
  void didRotateToInterfaceOrientation(int32_t orientation) { (void)orientation; }
  // Set false: the masked fields of the record are filled from the engine;
  // true: the engine's settings are changed from them.
  void ConfigAVParam(SZVAVParam* param, bool set);

  // The screen view, made once.
  ZVScreenView* ScreenViewCreate();
  void ScreenViewSetFrame(const ZVRect& frame);

  // ---- My camera (main thread) ----

  // The camera view, made once at (0, 0, 300, 200) for channel 0.
  ZVSVideoView* SVideoCreate();
  void SVideoSetFrame(const ZVRect& frame);
  void SVideoPreview(bool preview);
  ZVSVideoView* GetSVideoView() { return m_viewSVideo.get(); }
  // Whether my camera casts afterwards (the channel is not read).
  bool StartCastVideo(bool start, int32_t channel);
  // ---- The whiteboard (main thread; dARazaravARAEWB.cpp) ----
  // Without the page view every operation does nothing (and EWBIsCanDraw
  // answers false).  Rotation types reach the view through the 2004
  // handler EWBSetRotaType and are not applied.

  // The page view, made once through the view factory.
  ZVEWBView* EWBViewCreate();
  void EWBViewSetFrame(const ZVRect& frame);
  void EWBSetCanDraw(bool can_draw);
  bool EWBIsCanDraw();
  // Whether an undo, a clear, a stroke or a speaker's page turn reaches
  // the room now; while it does not (a reconnection, a give-back of the
  // board under way) the core refuses them.  True without the page view.
  bool EWBCanReachRoom();
  // Whether the shown page holds the user's drawings from before a
  // server's return (no longer his to take off: nobody can tell they were
  // his) and none of his since (CGlobal_EWB_OnlyOwnBeforeReturn).
  bool EWBOnlyOwnBeforeReturn();
  void EWBFlushAll();
  void EWBUndo();
  void EWBSetLine(float width);
  // Components 0 to 1.
  void EWBSetColor(double red, double green, double blue, double alpha);
  void EWBPageUp();
  void EWBPageDown();
  void EWBSetPage(int32_t page);
  void EWBSetBackImage(std::shared_ptr<const ZVImage> image);

  CMainWndMsg* MainMsg() const { return m_pMainMsg.get(); }
  int32_t AppType() const { return m_nAppType; }

  // ---- The core's facade hook (engine threads) ----

  void SendMsg_EWBData(I_GraphDraw* change) override;
  void SendMsg_ScreenData(I_SCREEN_DEC_FRAME* frame) override;
  void SendMsg_ChatData(I_ChatFrame* frame) override;
  // lParam of 2006 is the file type.
  void SendMsg_DownloadOK(const char* local_path, void* user, uint32_t type, const char* text) override;
  // The camera view's answers; 0 without one.
  uint8_t IsCastVideo(int32_t channel) override;
  uint8_t SVideoIsPreview() override;
  // The delegate's IsCanRcvNewVideo; false without a delegate.
  bool IsCanRcvNewVideo(uint32_t user_id, int32_t channel, int32_t count) override;
  // Sends message 2007 and waits: OnCreateRVideoView on the main thread.
  void CreateRVideoView() override;
  // The delegate's callbacks of the same names.
  void OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t index) override;
  void OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t index) override;

  // ---- Media operations the event translator calls (engine threads) ----

  void SVideoCastAndViewChange(uint32_t user_id, uint8_t to_cast) override;
  void SVideoUserViewVideo(uint32_t user_id, uint16_t ask_width, uint16_t ask_height) override;
  void VideoRestoreLastStatus(uint32_t user_id) override;

 protected:
  // ---- Message handlers (main thread), in table order ----
  virtual void ResLoginMaster(uint32_t code);
  virtual void ResLoginRoom(uint32_t code);
  virtual void OnShowRoomListView();
  virtual void OnLoginRoomOKAndInitMainView();
  virtual void OnUserLogin(uint32_t user_id);
  virtual void OnUserLogout(uint32_t user_id);
  // 2004 after the data view switch: a drawing record, or a page rotation.
  virtual void EWBGraphDraw(I_GraphDraw* change);
  virtual void EWBSetRotaType(int32_t rotation);
  // 2005 after the data view switch.
  virtual void ScreenDrawData(I_SCREEN_DEC_FRAME* frame);
  virtual void OnDownloadOneFileOK(const char* path);
  virtual void OnCreateRVideoView();
  virtual void OnRcvChatData(I_ChatFrame* frame);
  // The hand-off queue was full: count chat lines were dropped here.
  virtual void OnRcvChatDropped(uint64_t count);
  // 1106 and 1107: one of my lines did not reach the room (or waits for
  // its member); lines meant for me that the server could not keep.
  virtual void OnChatLineFate(uint32_t line, CGlobalChatFate fate);
  virtual void OnChatLinesMissed(uint32_t count);
  virtual void OnStartVideo(uint32_t user_id, uint32_t sub_command);
  virtual void OnAdminModeChanged();
  virtual void OnSpeakFreeModeChanged();
  virtual void OnGroupDiscussModeChanged();
  virtual void OnEndRcvVideo(uint32_t user_id, uint32_t channel);
  virtual void OnStatusChanged(uint32_t bits, uint8_t set);
  virtual void OnSetAsSpeaker(uint8_t speaker);
  virtual void OnLogoutServer(uint32_t code, uint32_t sub_code);
  virtual void OnStartAudio(uint32_t user_id, uint32_t sub_command);
  virtual void OnViewUserVideo(uint32_t user_id, uint32_t channel);
  virtual void OnUserStatusChanged(uint32_t user_id, uint32_t bits);
  virtual void OnDeviceInterrupted(uint32_t value);
  // 1001 and 1003: a lost session's re-login starts; one failed, the next
  // after wait_ms.
  virtual void OnReconnecting(uint32_t sub_code);
  // 1010 and 1011: the room link is lost and re-attached; it is back.
  virtual void OnLinkDown();
  virtual void OnLinkBack();
  virtual void OnReconnectWait(uint32_t wait_ms, int32_t code);
  // 2031: the member's whiteboard records are no longer kept.
  virtual void OnBoardRecordsRefused(uint32_t user_id);

 private:
  // The user's status word and type under the session lock; nullopt for
  // an unknown user.
  std::optional<std::pair<uint32_t, int32_t>> UserStatusAndType(uint32_t user_id);

  // Shared with every task this object queued: cleared at UnInitSDK and
  // destruction, so a queued message then does nothing.
  struct Life {
    std::atomic<bool> alive{true};
  };
  void HandOff(const std::shared_ptr<const CMsgObj>& msg);
  // Straight to the main queue, waiting when the message says so: for the
  // main thread's own messages and before the hand-off queue exists.
  void HandOffWaiting(const std::shared_ptr<const CMsgObj>& msg);
  bool OnMainThread() const;
  // Made with the platform and again at each InitSDK (main thread); engine
  // threads use it until UnInitSDK has joined them.
  void MakeHandOffs();
  void DeliverHandOff(ZVHandOffItem& item);

  ZVMainQueue* queue_ = nullptr;
  ZVNotificationCenter* center_ = nullptr;
  IZVSecretStore* secrets_ = nullptr;
  IZVViewFactory* views_ = nullptr;
  std::unique_ptr<ZVHeadlessViewFactory> own_views_;
  std::shared_ptr<ZVDelegateSlot> m_delegateMeetingSDK = std::make_shared<ZVDelegateSlot>();
  int32_t m_nAppType = 0;
  std::unique_ptr<CMainWndMsg> m_pMainMsg;
  int32_t m_nDataViewShowType = 0;  // main thread
  std::atomic<int64_t> hand_off_timeout_ms_{kZVHandOffTimeout.count()};
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  ZVObserverToken msg_observer_;
  ZVObserverToken interrupt_observer_;
  std::unique_ptr<ZVHandOffQueue> hand_offs_;

  // Remote video views by display index: they grow on the main thread
  // (message 2007, while the receive worker that asked waits) and are read
  // on any thread.
  ZVMutex rvideo_views_lock_;
  std::vector<std::unique_ptr<ZVRView>> m_arrViewRVideo ZV_GUARDED_BY(rvideo_views_lock_);
  std::unique_ptr<ZVScreenView> m_viewScreen;  // main thread
  void DropViews();
  uint32_t MyUserID();
  // The camera view: owned and used on the main thread; the receive
  // workers reach it through camera_ under camera_lock_, which UnInitSDK
  // clears (then ends the camera's sending) before the record goes.
  std::unique_ptr<ZVSVideoView> m_viewSVideo;
  ZVMutex camera_lock_;
  ZVSVideoView* camera_ ZV_GUARDED_BY(camera_lock_) = nullptr;
  void ShutdownCamera();

  // 2014: drawing follows the whiteboard right and the speaker bit.
  void EWBFollowRights(uint32_t bits, uint8_t set);
  // The page view forgets the room left (the core emptied its board).
  void EWBRoomLeft();
  std::unique_ptr<ZVEWBView> m_viewEWB;  // main thread
};
