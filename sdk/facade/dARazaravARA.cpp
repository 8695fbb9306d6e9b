#include "sdk/facade/dARazaravARA.h"

#include <mutex>
#include <optional>
#include <string>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalDirectory.h"
#include "sdk/platform/ZVMainQueue.h"
#include "sdk/platform/ZVXdgDirs.h"

dARazaravARA::dARazaravARA() = default;

dARazaravARA::~dARazaravARA() {
  if (IsInited()) UnInitSDK();
  life_->alive.store(false);
  msg_observer_.Reset();
  interrupt_observer_.Reset();
}

dARazaravARA& dARazaravARA::getCurrentSDK() {
  static dARazaravARA sdk;
  return sdk;
}

// ---------------------------------------------------------------- lifecycle

void dARazaravARA::SetPlatform(ZVMainQueue* queue, ZVNotificationCenter* center, IZVSecretStore* secrets) {
  queue_ = queue;
  center_ = center;
  secrets_ = secrets;
}

bool dARazaravARA::InitSDK(int32_t app_type, dARazaravARADelegate* delegate) {
  if (IsInited()) {
    ZVLog_Printf(0, "zVMeeting SDK is Inited!");
    return false;
  }
  if (queue_ == nullptr || center_ == nullptr) {
    ZVLog_Printf(0, "InitSDK: no main queue or notification centre; SetPlatform comes first");
    return false;
  }
  // The program's own XDG folders (made 0700) take the place of a folder
  // in the home directory: settings in the configuration folder,
  // downloaded pages in the cache folder.
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  if (!dirs) {
    ZVLog_Printf(0, "InitSDK: the program's folders cannot be made; not started");
    return false;
  }
  life_ = std::make_shared<Life>();
  RegistMsgNotify();
  ZVLog_Printf(0, "WorkDir[%s]", dirs->ConfigDir().c_str());
  CGlobal* g = CGlobal_Create(dirs->ConfigDir().c_str(), dirs->CacheDir().c_str(), "", secrets_);
  if (g == nullptr) {
    ZVLog_Printf(0, "InitSDK: the session record cannot be made; not started");
    msg_observer_.Reset();
    interrupt_observer_.Reset();
    return false;
  }
  g->facade = this;
  SetGlobal(g);
  m_nAppType = app_type;
  SetDelegate(delegate);
  const uint32_t hid = GetHID();
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    if (app_type == 1 || app_type == 2) g->param->ServerType = 1;
    g->param->HID = hid;
  }
  ZVLog_Printf(0, "HID[%X]", hid);
  CGlobal_RegisterStaticComponents(g);
  CGlobal_SetDownloadCallback(g, &CGlobal_FacadeDownloadOK, static_cast<IZVSDKFacade*>(this));
  m_pMainMsg = CMainWndMsg::initWithGlobal(g, this);
  return true;
}

void dARazaravARA::UnInitSDK() {
  CGlobal* g = Global();
  if (g == nullptr) return;
  // Engine threads blocked on the main thread go first, or the joins below
  // would wait for them; and nothing reaches the main thread any more.
  if (queue_ != nullptr) queue_->CancelWaiters();
  life_->alive.store(false);
  msg_observer_.Reset();
  interrupt_observer_.Reset();
  SetGlobal(nullptr);
  // Joins every engine thread; the translator stays until then, since
  // the forwards call into it.
  CGlobal_Destroy(g);
  m_pMainMsg.reset();
  SetDelegate(nullptr);
  m_nAppType = 0;
  m_nDataViewShowType = 0;
}

void dARazaravARA::SetDelegate(dARazaravARADelegate* delegate) { m_delegateMeetingSDK->Set(delegate); }

uint32_t dARazaravARA::GetHID() { return static_cast<uint32_t>(CGlobal_GetHID()); }

bool dARazaravARA::OnMainThread() const { return queue_ != nullptr && queue_->IsMainThread(); }

void dARazaravARA::CallDelegate(const std::function<void(dARazaravARADelegate&)>& fn) {
  std::unique_lock lock(m_delegateMeetingSDK->Lock());
  dARazaravARADelegate* d = m_delegateMeetingSDK->Current();
  if (d == nullptr) return;
  // The main thread sets and destroys delegates itself, so it needs no
  // lock during the call, and holding none lets a delegate shut the SDK
  // down (joining engine threads that may be waiting for this lock).
  if (OnMainThread()) lock.unlock();
  fn(*d);
}

bool dARazaravARA::AskDelegateCanRcvNewVideo(uint32_t user_id, int32_t channel, int32_t count) {
  bool yes = false;
  CallDelegate([&](dARazaravARADelegate& d) { yes = d.IsCanRcvNewVideo(user_id, channel, count); });
  return yes;
}

// ---------------------------------------------------------------- hand-off

void dARazaravARA::SendMessageAndNotify(int32_t msg, intptr_t wparam, intptr_t lparam) {
  if (center_ == nullptr) return;
  auto m = std::make_shared<CMsgObj>(CMsgObj{msg, wparam, lparam, 1});
  center_->Post(kZVMsgNotification, std::shared_ptr<const CMsgObj>(std::move(m)));
}

void dARazaravARA::PostMessageAndNotify(int32_t msg, intptr_t wparam, intptr_t lparam) {
  if (center_ == nullptr) return;
  auto m = std::make_shared<CMsgObj>(CMsgObj{msg, wparam, lparam, 0});
  center_->Post(kZVMsgNotification, std::shared_ptr<const CMsgObj>(std::move(m)));
}

void dARazaravARA::RegistMsgNotify() {
  if (center_ == nullptr) return;
  msg_observer_ =
      center_->AddObserver(kZVMsgNotification, [this](const std::any& payload) { handle_ZOVANTW_MSG_IOS(payload); });
  interrupt_observer_ = center_->AddObserver(kZVDevInterruptNotification,
                                             [this](const std::any& payload) { handle_dev_interrupt(payload); });
}

void dARazaravARA::handle_ZOVANTW_MSG_IOS(const std::any& payload) {
  const auto* msg = std::any_cast<std::shared_ptr<const CMsgObj>>(&payload);
  if (msg == nullptr || *msg == nullptr) {
    ZVLog_Printf(0, "%s without a message, ignored", kZVMsgNotification);
    return;
  }
  HandOff(*msg);
}

void dARazaravARA::handle_dev_interrupt(const std::any& payload) {
  const int* value = std::any_cast<int>(&payload);
  if (value == nullptr) {
    ZVLog_Printf(0, "%s without a number, ignored", kZVDevInterruptNotification);
    return;
  }
  HandOff(std::make_shared<const CMsgObj>(CMsgObj{kZVMsgDeviceInterrupted, *value, 0, 1}));
}

void dARazaravARA::HandOff(const std::shared_ptr<const CMsgObj>& msg) {
  if (queue_ == nullptr) return;
  std::shared_ptr<Life> life = life_;
  auto task = [this, life, msg] {
    if (life->alive.load()) On_ZV_MSG_CB(*msg);
  };
  if (msg->bSendMsg == 0) {
    queue_->Post(std::move(task));
    return;
  }
  const std::chrono::milliseconds timeout(hand_off_timeout_ms_.load());
  if (!queue_->InvokeAndWait(std::move(task), timeout)) {
    ZVLog_Printf(0, "Message %d not taken up by the main thread within %lld ms, dropped", msg->nMsg,
                 static_cast<long long>(timeout.count()));
  }
}

void dARazaravARA::On_ZV_MSG_CB(const CMsgObj& msg) {
  struct Row {
    int32_t number;
    void (*run)(dARazaravARA& sdk, const CMsgObj& m);
  };
  // Pointer-sized parameters reach the handlers as the 32-bit values (or
  // pointers) the messages carry.
  static constexpr auto u32 = [](intptr_t v) { return static_cast<uint32_t>(v); };
  static const Row kRows[] = {
      {kZVMsgLoginMaster, [](dARazaravARA& s, const CMsgObj& m) { s.ResLoginMaster(u32(m.wParam)); }},
      {kZVMsgLoginRoom, [](dARazaravARA& s, const CMsgObj& m) { s.ResLoginRoom(u32(m.wParam)); }},
      {kZVMsgRoomList, [](dARazaravARA& s, const CMsgObj&) { s.OnShowRoomListView(); }},
      {kZVMsgRoomEntered, [](dARazaravARA& s, const CMsgObj&) { s.OnLoginRoomOKAndInitMainView(); }},
      {kZVMsgUserLogin, [](dARazaravARA& s, const CMsgObj& m) { s.OnUserLogin(u32(m.wParam)); }},
      {kZVMsgUserLogout, [](dARazaravARA& s, const CMsgObj& m) { s.OnUserLogout(u32(m.wParam)); }},
      {kZVMsgEWBData,
       [](dARazaravARA& s, const CMsgObj& m) {
         s.OnChangeShowDataView(kZVDataViewWhiteboard);
         if (m.lParam == kZVEWBDrawRecord) {
           s.EWBGraphDraw(reinterpret_cast<I_GraphDraw*>(m.wParam));
         } else if (m.lParam == kZVEWBRotation) {
           s.EWBSetRotaType(static_cast<int32_t>(m.wParam));
         }
       }},
      {kZVMsgScreenData,
       [](dARazaravARA& s, const CMsgObj& m) {
         s.OnChangeShowDataView(kZVDataViewScreen);
         s.ScreenDrawData(reinterpret_cast<I_SCREEN_DEC_FRAME*>(m.wParam));
       }},
      {kZVMsgDownloadOK,
       [](dARazaravARA& s, const CMsgObj& m) { s.OnDownloadOneFileOK(reinterpret_cast<const char*>(m.wParam)); }},
      {kZVMsgCreateRVideoView, [](dARazaravARA& s, const CMsgObj&) { s.OnCreateRVideoView(); }},
      {kZVMsgChatData,
       [](dARazaravARA& s, const CMsgObj& m) { s.OnRcvChatData(reinterpret_cast<I_ChatFrame*>(m.wParam)); }},
      {kZVMsgStartVideo, [](dARazaravARA& s, const CMsgObj& m) { s.OnStartVideo(u32(m.wParam), u32(m.lParam)); }},
      {kZVMsgAdminMode, [](dARazaravARA& s, const CMsgObj&) { s.OnAdminModeChanged(); }},
      {kZVMsgSpeakFreeMode, [](dARazaravARA& s, const CMsgObj&) { s.OnSpeakFreeModeChanged(); }},
      {kZVMsgGroupDiscussMode, [](dARazaravARA& s, const CMsgObj&) { s.OnGroupDiscussModeChanged(); }},
      {kZVMsgEndRcvVideo, [](dARazaravARA& s, const CMsgObj& m) { s.OnEndRcvVideo(u32(m.wParam), u32(m.lParam)); }},
      {kZVMsgStatusChanged,
       [](dARazaravARA& s, const CMsgObj& m) { s.OnStatusChanged(u32(m.wParam), static_cast<uint8_t>(m.lParam)); }},
      {kZVMsgShowDataView,
       [](dARazaravARA& s, const CMsgObj& m) { s.OnChangeShowDataView(static_cast<int32_t>(u32(m.wParam))); }},
      {kZVMsgSetAsSpeaker, [](dARazaravARA& s, const CMsgObj& m) { s.OnSetAsSpeaker(static_cast<uint8_t>(m.lParam)); }},
      {kZVMsgLogoutServer, [](dARazaravARA& s, const CMsgObj& m) { s.OnLogoutServer(u32(m.wParam), u32(m.lParam)); }},
      {kZVMsgStartAudio, [](dARazaravARA& s, const CMsgObj& m) { s.OnStartAudio(u32(m.wParam), u32(m.lParam)); }},
      {kZVMsgViewUserVideo, [](dARazaravARA& s, const CMsgObj& m) { s.OnViewUserVideo(u32(m.wParam), u32(m.lParam)); }},
      {kZVMsgUserStatusChanged,
       [](dARazaravARA& s, const CMsgObj& m) { s.OnUserStatusChanged(u32(m.wParam), u32(m.lParam)); }},
      {kZVMsgDeviceInterrupted, [](dARazaravARA& s, const CMsgObj& m) { s.OnDeviceInterrupted(u32(m.wParam)); }},
      // The common server message has a number but nothing to do.
      {kZVMsgCommon, [](dARazaravARA&, const CMsgObj&) {}},
  };
  for (const Row& row : kRows) {
    if (row.number == msg.nMsg) {
      row.run(*this, msg);
      return;
    }
  }
}

void dARazaravARA::OnChangeShowDataView(int32_t type) {
  if (type == m_nDataViewShowType) return;
  // The whiteboard and screen views follow the type once they exist.
  m_nDataViewShowType = type;
}

// ---------------------------------------------------------------- the core's hook

void dARazaravARA::SendMsg_EWBData(I_GraphDraw* change) {
  SendMessageAndNotify(kZVMsgEWBData, reinterpret_cast<intptr_t>(change), kZVEWBDrawRecord);
}

void dARazaravARA::SendMsg_ScreenData(I_SCREEN_DEC_FRAME* frame) {
  SendMessageAndNotify(kZVMsgScreenData, reinterpret_cast<intptr_t>(frame), 0);
}

void dARazaravARA::SendMsg_ChatData(I_ChatFrame* frame) {
  SendMessageAndNotify(kZVMsgChatData, reinterpret_cast<intptr_t>(frame), 0);
}

void dARazaravARA::SendMsg_DownloadOK(const char* local_path, void* user, uint32_t type, const char* text) {
  (void)user;
  (void)text;
  SendMessageAndNotify(kZVMsgDownloadOK, reinterpret_cast<intptr_t>(local_path), type);
}

uint8_t dARazaravARA::IsCastVideo(int32_t channel) {
  (void)channel;
  return 0;
}

uint8_t dARazaravARA::SVideoIsPreview() { return 0; }

// ---------------------------------------------------------------- filled by the media operations

void dARazaravARA::OnRcvVideoData(const uint8_t* data, uint32_t length, uint32_t source_id, int32_t channel) {
  (void)data;
  (void)length;
  (void)source_id;
  (void)channel;
}
void dARazaravARA::SVideoCastAndViewChange(uint32_t user_id, uint8_t to_cast) {
  (void)user_id;
  (void)to_cast;
}
void dARazaravARA::SVideoUserViewVideo(uint32_t user_id, uint16_t ask_width, uint16_t ask_height) {
  (void)user_id;
  (void)ask_width;
  (void)ask_height;
}
void dARazaravARA::VideoRestoreLastStatus(uint32_t user_id) { (void)user_id; }

// ---------------------------------------------------------------- handlers filled by later areas

// Login and room entry.
void dARazaravARA::ResLoginMaster(uint32_t code) { (void)code; }
void dARazaravARA::ResLoginRoom(uint32_t code) { (void)code; }
void dARazaravARA::OnShowRoomListView() {}
void dARazaravARA::OnLoginRoomOKAndInitMainView() {}
void dARazaravARA::OnLogoutServer(uint32_t code, uint32_t sub_code) {
  (void)code;
  (void)sub_code;
}
// Media operations.
void dARazaravARA::OnUserLogin(uint32_t user_id) { (void)user_id; }
void dARazaravARA::OnUserLogout(uint32_t user_id) { (void)user_id; }
void dARazaravARA::OnCreateRVideoView() {}
void dARazaravARA::OnStartVideo(uint32_t user_id, uint32_t sub_command) {
  (void)user_id;
  (void)sub_command;
}
void dARazaravARA::OnEndRcvVideo(uint32_t user_id, uint32_t channel) {
  (void)user_id;
  (void)channel;
}
void dARazaravARA::OnStartAudio(uint32_t user_id, uint32_t sub_command) {
  (void)user_id;
  (void)sub_command;
}
void dARazaravARA::OnViewUserVideo(uint32_t user_id, uint32_t channel) {
  (void)user_id;
  (void)channel;
}
void dARazaravARA::OnDeviceInterrupted(uint32_t value) { (void)value; }
void dARazaravARA::ScreenDrawData(I_SCREEN_DEC_FRAME* frame) { (void)frame; }
// Whiteboard.
void dARazaravARA::EWBGraphDraw(I_GraphDraw* change) { (void)change; }
void dARazaravARA::EWBSetRotaType(int32_t rotation) { (void)rotation; }
void dARazaravARA::OnDownloadOneFileOK(const char* path) { (void)path; }
// Room control.
void dARazaravARA::OnRcvChatData(I_ChatFrame* frame) { (void)frame; }
void dARazaravARA::OnAdminModeChanged() {}
void dARazaravARA::OnSpeakFreeModeChanged() {}
void dARazaravARA::OnGroupDiscussModeChanged() {}
void dARazaravARA::OnStatusChanged(uint32_t bits, uint8_t set) {
  (void)bits;
  (void)set;
}
void dARazaravARA::OnSetAsSpeaker(uint8_t speaker) { (void)speaker; }
void dARazaravARA::OnUserStatusChanged(uint32_t user_id, uint32_t bits) {
  (void)user_id;
  (void)bits;
}
