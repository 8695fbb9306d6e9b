// The application's delegate: the start (the join service brings the SDK
// object up, and the shared room-join controller is made), the Help menu with the maker's web site (the
// place of the dock menu), the user switch, and the SDK's shut-down when the
// application quits.
//
// It is also the SDK object's one delegate for the whole run: each callback
// becomes the signal of the same name on the context's AppEvents, so the
// windows listen there and never hold the SDK's delegate place.  The one
// answer the SDK waits for, whether a new remote video is taken, comes from
// the limit the meeting room window sets in the context while it is open.
// Windows never call it: they ask the context (the Help menu, the limit) or
// emit an AppEvents signal (the user switch).
//
// GUI thread only, except the SDK callbacks, which any thread may make; the
// context, and its events object, must outlive the object.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>

#include "sdk/facade/dARazaravARADelegate.h"

class AppContext;
class QMenu;
class QWidget;

// The Help menu's item: the maker's name and web site, from the [About]
// group of app.ini.  An item needs both.
struct AboutSettings {
  QString title;
  QUrl url;
  bool valid() const { return !title.isEmpty() && url.isValid(); }
  // Reads the file; only http and https addresses are taken (one log line
  // for another).
  static AboutSettings Read(const QString& iniPath);
};

class AppDelegate : public QObject, public dARazaravARADelegate {
  Q_OBJECT

 public:
  AppDelegate(AppContext& context, AboutSettings about, QObject* parent = nullptr);
  ~AppDelegate() override;

  // Starts the SDK object through the context's join service, makes the
  // shared room-join controller and starts taking the windows' requests
  // (the user switch).
  void applicationDidFinishLaunching();
  // A new menu on every call, object name "DockMenu", titled "Help": one
  // item for the maker's web site when app.ini names it, else none.
  QMenu* applicationDockMenu(QWidget* parent);
  // Opens the maker's web site in the default browser.
  void aboutDockAction();
  // At quit: closes the open windows marked as having business with the
  // SDK (the meeting room window leaves its room), then shuts the SDK object down, so its
  // threads end and its configuration is written back.
  void applicationWillTerminate();
  // The user switch (AppEvents::changeUserRequested): closes every open
  // window once, turns the automatic login off and opens a new login
  // window.
  void changeuserok();

  // The login window made by the last user switch.
  QWidget* win() const { return win_; }

  // ---- dARazaravARADelegate: each emits its AppEvents signal on the GUI
  // thread (queued there from another thread).
  void OnLoginError(int32_t code) override;
  void OnLoginRoomOK() override;
  void OnRoomList() override;
  void OnUserLogin(uint32_t user_id) override;
  void OnUserLogout(uint32_t user_id) override;
  // Receive worker: answered from the context's remote-view limit, without
  // the GUI thread.
  bool IsCanRcvNewVideo(uint32_t user_id, int32_t channel, int32_t count) override;
  void OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index) override;
  void OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index) override;
  void OnRcvChat(const I_ChatFrame* frame) override;
  void OnRcvChatDropped(uint64_t count) override;
  void OnChatLineFate(uint32_t line, CGlobalChatFate fate) override;
  void OnChatLinesMissed(uint32_t count) override;
  void OnUserViewMyVideo(uint32_t user_id, int32_t channel, uint8_t view) override;
  void OnUserCastMyVideo(uint32_t user_id, int32_t channel, uint8_t cast) override;
  void OnUserCastMyAudio(uint32_t user_id, uint8_t cast) override;
  void OnAdminModeChanged(uint8_t admin_mode) override;
  void OnSpeakFreeModeChanged(uint8_t speak_free) override;
  void OnGroupDiscussModeChanged(uint8_t group_discuss) override;
  void OnStatusChanged(uint32_t bits, uint8_t set) override;
  void OnSetAsSpeaker(uint8_t speaker) override;
  void OnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set) override;
  void ExitMeeting(int32_t code) override;
  void OnKickedOut(uint32_t reason) override;
  void OnLinkDown() override;
  void OnLinkBack() override;
  void OnBoardRecordsRefused(uint32_t user_id) override;
  void OnReconnecting(int32_t sub_code) override;
  void OnReconnectWait(uint32_t wait_ms, int32_t code) override;

 private:
  enum class Delivery { kDirectOnGuiThread, kAlwaysQueued };
  // Runs fire(events) on the events object's thread: at once when called
  // there and direct delivery is asked for, else queued.
  template <typename Emit>
  void Deliver(Emit fire, Delivery delivery = Delivery::kDirectOnGuiThread);

  AppContext& context_;
  const AboutSettings about_;
  QPointer<QWidget> win_;
};
