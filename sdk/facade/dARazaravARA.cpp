/*
 * A process-wide facade that binds the meeting engine's session record (CGlobal) to the
 * application's main thread. SetPlatform supplies the main queue, notification centre, secret
 * store and view factory. InitSDK creates the record and registers observers, and UnInitSDK tears
 * them down in an order that keeps engine threads from waiting on the main thread. Engine events
 * arrive as CMsgObj messages through the notification centre; HandOff routes each either straight
 * to the main queue or through ZVHandOffQueue, which copies chat lines, board records and paths so
 * the sender need not wait. On_ZV_MSG_CB then dispatches each message to a handler, and handlers
 * reach the application through CallDelegate. The rest wraps engine calls for login, room entry,
 * room control and chat.
 */
#include "sdk/facade/dARazaravARA.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/ZVIniFile.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalChatDelivery.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalDirectory.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalRecords.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTransport.h"
#include "sdk/core/CGlobalVideoRcv.h"
#include "sdk/core/CZVVideoDecAndDisplay.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/ZVHeadlessViewFactory.h"
#include "sdk/platform/ZVMainQueue.h"
#include "sdk/platform/ZVXdgDirs.h"

dARazaravARA::dARazaravARA() = default;

// Main-queue tasks still waiting hold the same Life, so marking it dead makes them skip their
// work. Resetting the observers stops notifications from reaching this object.
dARazaravARA::~dARazaravARA() {
  if (IsInited()) UnInitSDK();
  life_->alive.store(false);
  msg_observer_.Reset();
  interrupt_observer_.Reset();
}

// A function-local static: built on the first call and destroyed at program exit, so every caller
// shares one facade.
dARazaravARA& dARazaravARA::getCurrentSDK() {
  static dARazaravARA sdk;
  return sdk;
}

// ---------------------------------------------------------------- lifecycle

void dARazaravARA::SetPlatform(ZVMainQueue* queue, ZVNotificationCenter* center, IZVSecretStore* secrets,
                               IZVViewFactory* views) {
  queue_ = queue;
  center_ = center;
  secrets_ = secrets;
  views_ = views;
  // Rebuilds the hand-off queue so that it posts to the new main queue; with a null queue none is
  // left, and HandOff then drops messages.
  MakeHandOffs();
}

// The old queue is stopped before it is replaced. The lambda holds its own shared_ptr to the
// current Life, so items delivered after that session's Life is marked dead are dropped. InitSDK
// makes a new Life and calls this again, which binds each session's queue to its own Life.
void dARazaravARA::MakeHandOffs() {
  if (hand_offs_) hand_offs_->Stop();
  if (queue_ == nullptr) {
    hand_offs_.reset();
    return;
  }
  std::shared_ptr<Life> life = life_;
  hand_offs_ = std::make_unique<ZVHandOffQueue>(*queue_, [this, life](ZVHandOffItem& item) {
    if (life->alive.load()) DeliverHandOff(item);
  });
}

// Without a platform factory, a headless one is built on first need and kept for the SDK's
// lifetime.
IZVViewFactory& dARazaravARA::Views() {
  if (views_ != nullptr) return *views_;
  if (!own_views_) own_views_ = std::make_unique<ZVHeadlessViewFactory>();
  return *own_views_;
}

// Order matters. The SDK refuses a second start, needs SetPlatform first, and needs the XDG
// folders. It makes a fresh Life, then the hand-off queue bound to it, then the observers, then
// the session record; if the record cannot be made, the observers are removed again.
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
  // A fresh Life leaves tasks from an earlier session bound to the old, dead one, so they stay
  // inert.
  life_ = std::make_shared<Life>();
  MakeHandOffs();
  RegistMsgNotify();
  ZVLog_Printf(0, "WorkDir[%s]", dirs->ConfigDir().c_str());
  CGlobal* g = CGlobal_Create(dirs->ConfigDir().c_str(), dirs->CacheDir().c_str(), "", secrets_);
  if (g == nullptr) {
    ZVLog_Printf(0, "InitSDK: the session record cannot be made; not started");
    msg_observer_.Reset();
    interrupt_observer_.Reset();
    return false;
  }
  // The facade pointer is set before the record is published, so the core's hooks can reach this
  // object from the start.
  g->facade = this;
  SetGlobal(g);
  m_nAppType = app_type;
  SetDelegate(delegate);
  const uint32_t hid = GetHID();
  CGlobal_SetClientIdentity(g, app_type, hid);
  ZVLog_Printf(0, "HID[%X]", hid);
  // The renderer that suits the factory's remote video surfaces.
  CGlobal_SetRendererComponent(g, Views().RendererComponent());
  CGlobal_RegisterStaticComponents(g);
  CGlobal_SetDownloadCallback(g, &CGlobal_FacadeDownloadOK, static_cast<IZVSDKFacade*>(this));
  // Made last, once the record, delegate and components are in place.
  m_pMainMsg = CMainWndMsg::initWithGlobal(g, this);
  return true;
}

void dARazaravARA::UnInitSDK() {
  CGlobal* g = Global();
  if (g == nullptr) return;
  // Engine threads blocked on the main thread go first, or the joins below
  // would wait for them; and nothing reaches the main thread any more.
  StopHandOffs();
  // From here, tasks still queued on the main thread find Life dead and do nothing.
  life_->alive.store(false);
  msg_observer_.Reset();
  interrupt_observer_.Reset();
  // The camera is shut down while the session record still exists.
  ShutdownCamera();
  // Clears the record that the wrappers read through Global() before it is destroyed.
  SetGlobal(nullptr);
  // Joins every engine thread; the translator stays until then, since
  // the forwards call into it.
  CGlobal_Destroy(g);
  // The remote videos' displays went with the record; their views now.
  DropViews();
  m_viewEWB.reset();
  m_pMainMsg.reset();
  // The delegate goes last, after every engine thread that could call it has been joined.
  SetDelegate(nullptr);
  m_nAppType = 0;
  m_nDataViewShowType = 0;
}

void dARazaravARA::SetDelegate(dARazaravARADelegate* delegate) { m_delegateMeetingSDK->Set(delegate); }

uint32_t dARazaravARA::GetHID() { return static_cast<uint32_t>(CGlobal_GetHID()); }

// CancelWaiters releases any thread blocked in InvokeAndWait, so it cannot hold up the joins in
// CGlobal_Destroy.
void dARazaravARA::StopHandOffs() {
  // The queue object stays until the next InitSDK: engine threads may push
  // to it until they are joined, and are refused.
  if (hand_offs_) hand_offs_->Stop();
  if (queue_ != nullptr) queue_->CancelWaiters();
}

size_t dARazaravARA::QueuedHandOffs() const { return hand_offs_ ? hand_offs_->Size() : 0; }

uint64_t dARazaravARA::DroppedChatLines() const { return hand_offs_ ? hand_offs_->DroppedChats() : 0; }

bool dARazaravARA::OnMainThread() const { return queue_ != nullptr && queue_->IsMainThread(); }

// On engine threads the lock is held for the whole call, so the main thread cannot swap or destroy
// the delegate mid-call. Without a delegate, fn does not run.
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
  // any_cast on a pointer returns null on a type mismatch instead of throwing, so a payload of the
  // wrong type is only logged.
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
  // The interrupt number travels in wParam as a waiting message, like the engine's own messages.
  HandOff(std::make_shared<const CMsgObj>(CMsgObj{kZVMsgDeviceInterrupted, *value, 0, 1}));
}

namespace {

// Messages whose parameters point at data of the sender's, valid only
// while it waits, or whose sender needs the handler to have run.
bool MustWait(const CMsgObj& msg) {
  // Whiteboard data waits only for draw records; a rotation carries its value in wParam and needs
  // no wait.
  switch (msg.nMsg) {
    case kZVMsgScreenData:
    case kZVMsgCreateRVideoView:
    case kZVMsgDownloadOK:
    case kZVMsgChatData:
      return true;
    case kZVMsgEWBData:
      return msg.lParam == kZVEWBDrawRecord;
    default:
      return false;
  }
}

}  // namespace

// Without a main queue, every message is dropped.
void dARazaravARA::HandOff(const std::shared_ptr<const CMsgObj>& msg) {
  if (queue_ == nullptr) return;
  // On the main thread a waiting message runs at once, as before.  What
  // the main thread raises itself goes straight to its queue, as before:
  // only engine threads need to be kept from waiting.
  if (OnMainThread() || !hand_offs_) {
    HandOffWaiting(msg);
    return;
  }
  // An engine thread's message keeps its place in the hand-off's order,
  // a waiting one too: a screen frame or a new remote view handled ahead
  // of the events queued before it would be undone by them (a data view
  // switch queued earlier would hide the screen it shows).
  if (MustWait(*msg)) {
    // The timeout is read on each call, so it can change at run time. A push that fails is logged
    // with its reason: either the queue has stopped or the main thread did not take the item in
    // time.
    const std::chrono::milliseconds timeout(hand_off_timeout_ms_.load());
    if (!hand_offs_->PushWaiting(*msg, timeout)) {
      if (hand_offs_->Stopped()) {
        ZVLog_Printf(0, "Message %d after the hand-off stopped, dropped", msg->nMsg);
      } else {
        ZVLog_Printf(0, "Message %d not taken up by the main thread within %lld ms, dropped", msg->nMsg,
                     static_cast<long long>(timeout.count()));
      }
    }
    return;
  }
  // A message that does not wait is queued without blocking; it is refused only after the queue
  // has stopped.
  if (!hand_offs_->PushMessage(*msg)) {
    ZVLog_Printf(0, "Message %d after the hand-off stopped, dropped", msg->nMsg);
  }
}

// The task holds the message's shared_ptr, so the message outlives the poster. A message with
// bSendMsg 0 is posted without waiting; otherwise the sender blocks until the main thread runs the
// task or the timeout ends, and on a timeout the message is logged as dropped.
void dARazaravARA::HandOffWaiting(const std::shared_ptr<const CMsgObj>& msg) {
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

// The table is built once (static) and searched in order by message number; unknown numbers are
// ignored. u32 cuts the pointer-sized parameter to 32 bits.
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
         // Any whiteboard message first switches the data view to the whiteboard, then either
         // draws the record or applies the rotation.
         s.OnChangeShowDataView(kZVDataViewWhiteboard);
         if (m.lParam == kZVEWBDrawRecord) {
           s.EWBGraphDraw(reinterpret_cast<I_GraphDraw*>(m.wParam));
         } else if (m.lParam == kZVEWBRotation) {
           s.EWBSetRotaType(static_cast<int32_t>(m.wParam));
         }
       }},
      {kZVMsgScreenData,
       [](dARazaravARA& s, const CMsgObj& m) {
         // A screen frame likewise brings the screen view to the front before it is drawn.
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
      {kZVMsgReconnecting, [](dARazaravARA& s, const CMsgObj& m) { s.OnReconnecting(u32(m.wParam)); }},
      {kZVMsgLinkDown, [](dARazaravARA& s, const CMsgObj&) { s.OnLinkDown(); }},
      {kZVMsgLinkBack, [](dARazaravARA& s, const CMsgObj&) { s.OnLinkBack(); }},
      {kZVMsgChatLine,
       [](dARazaravARA& s, const CMsgObj& m) {
         s.OnChatLineFate(u32(m.wParam), static_cast<CGlobalChatFate>(static_cast<uint8_t>(m.lParam)));
       }},
      {kZVMsgChatMissed, [](dARazaravARA& s, const CMsgObj& m) { s.OnChatLinesMissed(u32(m.wParam)); }},
      {kZVMsgBoardRefused, [](dARazaravARA& s, const CMsgObj& m) { s.OnBoardRecordsRefused(u32(m.wParam)); }},
      {kZVMsgReconnectWait,
       [](dARazaravARA& s, const CMsgObj& m) { s.OnReconnectWait(u32(m.wParam), static_cast<int32_t>(m.lParam)); }},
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

// The same type again changes nothing. Example: switching to the screen hides the whiteboard view
// and shows the screen view; switching back reverses both.
void dARazaravARA::OnChangeShowDataView(int32_t type) {
  if (type == m_nDataViewShowType) return;
  m_nDataViewShowType = type;
  // The application may lay the views one above the other: the one not
  // chosen is hidden, or it would cover the other.
  if (m_viewEWB) m_viewEWB->setHidden(type != kZVDataViewWhiteboard);
  if (m_viewScreen) m_viewScreen->setHidden(type == kZVDataViewWhiteboard);
}

// ---------------------------------------------------------------- the core's hook

void dARazaravARA::SendMsg_EWBData(I_GraphDraw* change) {
  // A null record, a call on the main thread, or no hand-off queue takes the notification path,
  // where the raw pointer is valid only while the sender waits. Otherwise PushBoard copies the
  // record and the engine thread goes on; the push result is ignored.
  if (change == nullptr || OnMainThread() || !hand_offs_) {
    SendMessageAndNotify(kZVMsgEWBData, reinterpret_cast<intptr_t>(change), kZVEWBDrawRecord);
    return;
  }
  (void)hand_offs_->PushBoard(*change);
}

void dARazaravARA::SendMsg_ScreenData(I_SCREEN_DEC_FRAME* frame) {
  // Screen frames always take the notification path, and MustWait makes the sender wait in order.
  SendMessageAndNotify(kZVMsgScreenData, reinterpret_cast<intptr_t>(frame), 0);
}

void dARazaravARA::SendMsg_ChatData(I_ChatFrame* frame) {
  // Same split as the board: engine threads have the line copied by PushChat instead of waiting.
  if (frame == nullptr || OnMainThread() || !hand_offs_) {
    SendMessageAndNotify(kZVMsgChatData, reinterpret_cast<intptr_t>(frame), 0);
    return;
  }
  (void)hand_offs_->PushChat(*frame);
}

void dARazaravARA::SendMsg_DownloadOK(const char* local_path, void* user, uint32_t type, const char* text) {
  (void)user;
  (void)text;
  // The type travels in lParam; user and text are not used.
  if (local_path == nullptr || OnMainThread() || !hand_offs_) {
    SendMessageAndNotify(kZVMsgDownloadOK, reinterpret_cast<intptr_t>(local_path), type);
    return;
  }
  (void)hand_offs_->PushPath(local_path, type);
}

// The kind of item decides which pointer into its copies the rebuilt message carries. bSendMsg is
// set to 1, though On_ZV_MSG_CB does not read it.
void dARazaravARA::DeliverHandOff(ZVHandOffItem& item) {
  // The copies live in the item for the length of the handler, as the
  // sender's own data lived while it waited.
  switch (item.kind) {
    case ZVHandOffItem::Kind::kMessage:
      On_ZV_MSG_CB(item.msg);
      return;
    case ZVHandOffItem::Kind::kChat:
      On_ZV_MSG_CB(CMsgObj{kZVMsgChatData, reinterpret_cast<intptr_t>(&item.chat), 0, 1});
      return;
    case ZVHandOffItem::Kind::kBoard:
      On_ZV_MSG_CB(CMsgObj{kZVMsgEWBData, reinterpret_cast<intptr_t>(item.board.get()), kZVEWBDrawRecord, 1});
      return;
    case ZVHandOffItem::Kind::kPath:
      // For a path item, the type given to PushPath is read back from the item's msg.lParam.
      On_ZV_MSG_CB(CMsgObj{kZVMsgDownloadOK, reinterpret_cast<intptr_t>(item.text.c_str()), item.msg.lParam, 1});
      return;
    case ZVHandOffItem::Kind::kDropped:
      // Chat lines that were not shown are reported as one count.
      OnRcvChatDropped(item.dropped);
      return;
    case ZVHandOffItem::Kind::kReload:
      // The records the window was too far behind for: the newest page,
      // then one repaint from the board model, which holds them all.
      if (item.board) {
        On_ZV_MSG_CB(CMsgObj{kZVMsgEWBData, reinterpret_cast<intptr_t>(item.board.get()), kZVEWBDrawRecord, 1});
      }
      if (item.repaint) {
        On_ZV_MSG_CB(CMsgObj{kZVMsgEWBData, reinterpret_cast<intptr_t>(item.repaint.get()), kZVEWBDrawRecord, 1});
      }
      return;
    case ZVHandOffItem::Kind::kWaiting:
      On_ZV_MSG_CB(item.msg);
      return;
  }
}

// ---------------------------------------------------------------- login and room entry

namespace {

// UTF-8 to GB 18030; nullopt when the text is not valid UTF-8 or cannot be
// represented.
std::optional<std::string> ToGB18030(std::string_view text) {
  // GB 18030 uses at most 4 bytes a character and UTF-8 at least 1, so 4 bytes per input byte
  // always fit. Example: "abc" gets a 16-byte buffer, uses 3 bytes and is resized to 3.
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 4 + 4, '\0');
  // The input is copied because iconv takes a non-const char*.
  std::string in(text);
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  // iconv returns -1 for invalid or unrepresentable input; in_left != 0 also catches a sequence
  // cut off at the end.
  if (r == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// The user types GetAllUserInfo leaves out.
bool IsListedUserType(int32_t type) { return type != 4 && type != 15 && type != 32; }

}  // namespace

// The one-argument form takes the server as UTF-8 and passes the text through unchanged.
bool dARazaravARA::LoginServer(std::string_view text) { return LoginServer(text, true); }

bool dARazaravARA::LoginServer(std::string_view text, bool server_utf8) { return LoginServerOrg(text, server_utf8); }

bool dARazaravARA::LoginServerOrg(std::string_view text, bool server_utf8) {
  CGlobal* g = Global();
  if (g == nullptr) {
    ZVLog_Printf(0, "LoginServer: the SDK is not initialised");
    return false;
  }
  // Without UTF-8, a text that cannot be converted stops the login before any session state is
  // touched.
  std::string converted(text);
  if (!server_utf8) {
    std::optional<std::string> gb = ToGB18030(text);
    if (!gb) {
      ZVLog_Printf(0, "LoginServer: the login string cannot be converted to GB 18030; not started");
      return false;
    }
    converted = std::move(*gb);
  }
  // The core takes no string while a login or reconnection reads the
  // parameter block: the newest login replaces that one.
  if (!CGlobal_CanTakeLoginParams(g)) CGlobal_LogoutServer(g);
  // Whatever room comes next, the page view shows nothing of the last one.
  EWBRoomLeft();
  ZVLog_Printf(0, "CommandLine %s  Convert %s", ZVLog_MaskLoginString(text).c_str(),
               ZVLog_MaskLoginString(converted).c_str());
  // The core splits the text first and decodes each value once.
  (void)CGlobal_AnalyseParam(g, converted.c_str(), '&', 0);
  // The converted copy is zero-filled once the core has parsed it; the caller's text is left as it
  // is.
  std::fill(converted.begin(), converted.end(), '\0');
  // Without a target in the parsed text, no login starts and false comes back, even though the
  // previous login and board were already reset above.
  if (!CGlobal_HasLoginTarget(g)) return false;
  CGlobal_LoginServer(g);
  return true;
}

// Reads Master0 and up from ZVSDKConfig.dat in the work folder. A missing key gives an empty
// string, so with a session record the list always has kZVDefaultMasterCount entries.
std::vector<std::string> dARazaravARA::DefaultMasters() {
  std::vector<std::string> masters;
  CGlobal* g = Global();
  if (g == nullptr) return masters;
  const std::string file = std::string(g->work_dir) + "ZVSDKConfig.dat";
  for (int i = 0; i < kZVDefaultMasterCount; ++i) {
    char value[32] = {};
    const std::string key = "Master" + std::to_string(i);
    ZVGetPrivateProfileString_C(kZVMasterSection, key.c_str(), "", value, sizeof value, file.c_str());
    masters.emplace_back(value);
  }
  return masters;
}

// The first master becomes SrvIP, and later non-empty ones become MasterIP_(i-1), keeping their
// position. Example: {"a", "", "c"} gives SrvIP=a and MasterIP_1=c.
bool dARazaravARA::AddDefaultMasters(ZVLoginString& text) {
  const std::vector<std::string> masters = DefaultMasters();
  if (masters.empty() || masters[0].empty()) return false;
  text.Add("SrvIP", masters[0]);
  for (size_t i = 1; i < masters.size(); ++i) {
    if (!masters[i].empty()) text.Add("MasterIP_" + std::to_string(i - 1), masters[i]);
  }
  return true;
}

// A case-insensitive search for "srvip=": the server must come from the configuration, so a text
// that names one is refused.
bool dARazaravARA::LoginUMXServer(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const bool names_server = lower.find("srvip=") != std::string::npos;
  std::fill(lower.begin(), lower.end(), '\0');
  if (names_server) {
    ZVLog_Printf(0, "Param error!  \"SrvIP\" is exist! ");
    return false;
  }
  ZVLoginString prefix;
  if (!AddDefaultMasters(prefix)) {
    ZVLog_Printf(0, "LoginUMXServer: no default master (ZVSDKConfig.dat [%s] Master0); not started", kZVMasterSection);
    return false;
  }
  // The configured masters come first, then the caller's text; the joined copy is zero-filled
  // after the login call.
  std::string full = prefix.Text() + "&" + std::string(text);
  const bool started = LoginServerOrg(full, true);
  std::fill(full.begin(), full.end(), '\0');
  return started;
}

// Code 0 is success and changes nothing; any other code ends the session and the board before the
// error reaches the delegate.
void dARazaravARA::ResLoginMaster(uint32_t code) {
  if (code == 0) return;
  if (CGlobal* g = Global()) CGlobal_LogoutServer(g);
  EWBRoomLeft();
  CallDelegate([code](dARazaravARADelegate& d) { d.OnLoginError(static_cast<int32_t>(code)); });
}

void dARazaravARA::OnLinkDown() {
  CallDelegate([](dARazaravARADelegate& d) { d.OnLinkDown(); });
}

void dARazaravARA::OnLinkBack() {
  CallDelegate([](dARazaravARADelegate& d) { d.OnLinkBack(); });
}

void dARazaravARA::OnBoardRecordsRefused(uint32_t user_id) {
  CallDelegate([user_id](dARazaravARADelegate& d) { d.OnBoardRecordsRefused(user_id); });
}

void dARazaravARA::OnReconnecting(uint32_t sub_code) {
  CallDelegate([sub_code](dARazaravARADelegate& d) { d.OnReconnecting(static_cast<int32_t>(sub_code)); });
}

void dARazaravARA::OnReconnectWait(uint32_t wait_ms, int32_t code) {
  CallDelegate([wait_ms, code](dARazaravARADelegate& d) { d.OnReconnectWait(wait_ms, code); });
}

// An empty room list is reported as kCGlobalLoginRoomUnknown instead of OnRoomList.
void dARazaravARA::OnShowRoomListView() {
  CGlobal* g = Global();
  if (g == nullptr) return;
  if (CGlobal_GetRoomCount(g) > 0) {
    CallDelegate([](dARazaravARADelegate& d) { d.OnRoomList(); });
  } else {
    CallDelegate([](dARazaravARADelegate& d) { d.OnLoginError(kCGlobalLoginRoomUnknown); });
  }
}

void dARazaravARA::LoginRoom(uint32_t room_id) {
  CGlobal* g = Global();
  if (g == nullptr) return;
  // Only a bad password or an unknown room is reported from here; other results produce no
  // callback in this method.
  const int32_t result = CGlobal_LoginRoom(g, room_id);
  if (result == kCGlobalLoginRoomBadPassword || result == kCGlobalLoginRoomUnknown) {
    CallDelegate([result](dARazaravARADelegate& d) { d.OnLoginError(result); });
  }
}

void dARazaravARA::ResLoginRoom(uint32_t code) {
  if (code == 0) return;
  CallDelegate([code](dARazaravARADelegate& d) { d.OnLoginError(static_cast<int32_t>(code)); });
}

void dARazaravARA::OnLoginRoomOKAndInitMainView() {
  CGlobal* g = Global();
  if (g == nullptr) return;
  const uint32_t word = CGlobal_GetCurRoomStatus(g);
  // The room status word is applied only when its valid bit is set.
  if ((word & kCGlobalRoomWordValid) != 0 && m_pMainMsg) m_pMainMsg->ResetClassStatus(word, 0);
  CallDelegate([](dARazaravARADelegate& d) { d.OnLoginRoomOK(); });
  // A previewing camera is announced, unless viewing it is banned.
  if (m_viewSVideo && m_viewSVideo->IsPreview()) {
    const SVIDCONFIG* c = CGlobal_GetVideoConfig(g, 0);
    // A missing video config, or one with ban_view set, announces the camera as off (0).
    CGlobal_SetUserStatus(g, MyUserID(), ST_CAMERA, c != nullptr && c->ban_view == 0 ? 1 : 0);
  }
  ZVLog_Printf(0, "OnLoginRoomOKAndInitMainView  RoomStatus[%X] AdminMode[%d] SpeakFreeMode[%d]", word,
               CGlobal_IsAdminMode(g), CGlobal_IsSpeakFreeMode(g));
}

// The stored bytes go into a zero-filled 256-byte block; more than 250 bytes are refused without
// calling the core. The candidate is copied to get a terminating NUL, and a return of 0 from the
// core means a match.
bool dARazaravARA::VerifyRoomPassword(std::span<const uint8_t> stored, std::string_view candidate) {
  if (stored.size() > 250) return false;
  uint8_t block[256] = {};
  std::copy(stored.begin(), stored.end(), block);
  const std::string given(candidate);
  return CGlobal_VerifyRoomPassword(nullptr, block, sizeof block, given.c_str()) == 0;
}

// The user's own logout reaches the delegate as ExitMeeting(2), with no kick-out call.
void dARazaravARA::LogoutServer() { OnLogoutServer(2, 0); }

void dARazaravARA::OnLogoutServer(uint32_t code, uint32_t sub_code) {
  StopAll();
  // Code 0 is the server's kick-out; its reason comes first, so the
  // application can say why the meeting ends.
  if (code == 0) CallDelegate([sub_code](dARazaravARADelegate& d) { d.OnKickedOut(sub_code); });
  CallDelegate([code](dARazaravARADelegate& d) { d.ExitMeeting(static_cast<int32_t>(code)); });
}

// Capture stops first, then the voice cast and the server session, then the board and the
// automatic room entry, and finally every remote video.
void dARazaravARA::StopAll() {
  CGlobal* g = Global();
  if (g == nullptr) return;
  if (m_viewSVideo) {
    m_viewSVideo->closeCaptureSession();
    m_viewSVideo->stopCapture();
  }
  CGlobal_StopVocCast(g);
  CGlobal_LogoutServer(g);
  EWBRoomLeft();
  CGlobal_ClearAutoLoginRoom(g);
  StopAllRVideo();
}

void dARazaravARA::StopAllRVideo() {
  if (CGlobal* g = Global()) CGlobal_StopAllRVideo(g);
}

std::optional<ZVSDK_UserInfo> dARazaravARA::GetMeInfo() { return CGlobal_GetMeInfo(Global()); }

std::optional<ZVSDK_UserInfo> dARazaravARA::GetUserInfo(uint32_t user_id) {
  return CGlobal_GetUserInfo(Global(), user_id);
}

// Appends to users without clearing it; offline members and unlisted types are skipped, and
// reserve covers the largest possible count.
void dARazaravARA::GetAllUserInfo(std::vector<ZVSDK_User>& users) {
  const std::vector<ZVSDK_UserInfo> all = CGlobal_GetAllUserInfo(Global());
  // The room window refills its list at every status change of a room of
  // hundreds: the copies go into one block.
  users.reserve(users.size() + all.size());
  for (const ZVSDK_UserInfo& user : all) {
    if (user.bOnline == 0 || !IsListedUserType(user.nUserType)) continue;
    users.push_back(ZVSDK_User{user});
  }
}

std::optional<ZVSDK_RoomInfo> dARazaravARA::GetRoomInfo(uint32_t room_id) {
  return CGlobal_GetRoomInfo(Global(), room_id);
}

std::optional<ZVSDK_RoomInfo> dARazaravARA::GetCurRoomInfo() { return CGlobal_GetCurRoomInfo(Global()); }

void dARazaravARA::GetAllRoomInfo(std::vector<ZVSDK_Room>& rooms) {
  // Also appends to rooms, with no filtering.
  for (const ZVSDK_RoomInfo& room : CGlobal_GetAllRoomInfo(Global())) rooms.push_back(ZVSDK_Room{room});
}

bool dARazaravARA::IsServerUTF8() { return CGlobal_IsServerUTF8(Global()); }

// ---------------------------------------------------------------- filled by the media operations

// The camera's operations: dARazaravARACamera.cpp.

// ---------------------------------------------------------------- handlers filled by later areas

// Media operations and the screen view: dARazaravARAMedia.cpp.
// Whiteboard: dARazaravARAEWB.cpp.

// ---------------------------------------------------------------- room control

namespace {

constexpr int32_t kUserTypeKicker = 15;

bool IsTeacherType(int32_t type) { return type == 1 || type == 3; }

}  // namespace

// An unknown user gives nullopt, so every query built on this returns false for that user.
std::optional<std::pair<uint32_t, int32_t>> dARazaravARA::UserStatusAndType(uint32_t user_id) {
  const std::optional<ZVSDK_UserInfo> user = GetUserInfo(user_id);
  if (!user) return std::nullopt;
  return std::make_pair(user->dwStatus, user->nUserType);
}

// These control calls return true whether or not a session record exists.
bool dARazaravARA::SetUserPower(uint32_t user_id, uint32_t power, bool set) {
  if (CGlobal* g = Global()) CGlobal_SetUserPower(g, user_id, power, set ? 1 : 0);
  return true;
}

bool dARazaravARA::CastUserVideo(uint32_t user_id, int32_t channel, bool cast) {
  if (CGlobal* g = Global()) CGlobal_CastUserVideoByChannel(g, user_id, static_cast<uint32_t>(channel), cast ? 1 : 0);
  return true;
}

bool dARazaravARA::CastUserAudio(uint32_t user_id, bool cast) {
  if (CGlobal* g = Global()) CGlobal_CastUserAudio(g, user_id, cast ? 1 : 0);
  return true;
}

bool dARazaravARA::SetUserSpeaker(uint32_t user_id, bool set) {
  if (CGlobal* g = Global()) CGlobal_SetSpeaker(g, user_id, set ? 1 : 0);
  return true;
}

bool dARazaravARA::SetAdminMode(bool on) {
  ZVLog_Printf(0, "SetAdminMode[%d]", on ? 1 : 0);
  if (CGlobal* g = Global()) CGlobal_SendRoomMode(g, kCGlobalModeAdmin, on ? 1 : 0, 0, 0);
  return true;
}

bool dARazaravARA::SetSpeakFreeMode(bool on) {
  ZVLog_Printf(0, "SetSpeakFreeMode[%d]", on ? 1 : 0);
  if (CGlobal* g = Global()) CGlobal_SendRoomMode(g, kCGlobalModeSpeakFree, on ? 1 : 0, 0, 0);
  return true;
}

// Proceeds only for a teacher, a speaker or kUserTypeKicker. Refused, it still returns true after
// a log line. The core takes the single id as an array.
bool dARazaravARA::KickOutUser(uint32_t user_id, uint32_t limit_time) {
  CGlobal* g = Global();
  if (g == nullptr) return true;
  const std::optional<ZVSDK_UserInfo> me = GetMeInfo();
  const int32_t my_type = me ? me->nUserType : 0;
  if (!IsMeTeacher() && !IsMeSpeaker() && my_type != kUserTypeKicker) {
    ZVLog_Printf(0, "You have not the power of kick out user!");
    return true;
  }
  CZOvaDWordArray_C ids;
  ids.Add(user_id);
  CGlobal_KickOutUser(g, &ids, limit_time);
  return true;
}

bool dARazaravARA::SetAssPower(uint32_t user_id, uint32_t power) {
  if (CGlobal* g = Global()) CGlobal_SetAssPower(g, user_id, power, 1);
  return true;
}

bool dARazaravARA::RecallAssPower(uint32_t user_id, uint32_t power) {
  if (CGlobal* g = Global()) CGlobal_SetAssPower(g, user_id, power, 0);
  return true;
}

bool dARazaravARA::RecallAllAssPower() {
  if (CGlobal* g = Global()) CGlobal_RecallAllAssPower(g);
  return true;
}

bool dARazaravARA::RecallSpeakerPower() {
  if (CGlobal* g = Global()) CGlobal_RecallSpeaker(g, 0);
  return true;
}

bool dARazaravARA::LetMeTryGetDataSharePower() {
  CGlobal* g = Global();
  return g != nullptr && CGlobal_LetMeTryGetDataSharePower(g) != 0;
}

void dARazaravARA::LetMeReleaseDataSharePower() {
  if (CGlobal* g = Global()) CGlobal_LetMeReleaseDataSharePower(g);
}

bool dARazaravARA::IsAdminMode() {
  CGlobal* g = Global();
  return g != nullptr && CGlobal_IsAdminMode(g) != 0;
}

bool dARazaravARA::IsSpeakFreeMode() {
  CGlobal* g = Global();
  return g != nullptr && CGlobal_IsSpeakFreeMode(g) != 0;
}

bool dARazaravARA::IsCastUserAudio(uint32_t user_id) {
  const auto user = UserStatusAndType(user_id);
  return user && (user->first & ST_VOICECAST) != 0;
}

bool dARazaravARA::IsCastUserVideo(uint32_t user_id, int32_t channel) {
  (void)channel;
  const auto user = UserStatusAndType(user_id);
  return user && (user->first & ST_VIDEOCAST) != 0;
}

bool dARazaravARA::IsUserSpeaker(uint32_t user_id) {
  const auto user = UserStatusAndType(user_id);
  return user && (user->first & ST_SPEAKER) != 0;
}

bool dARazaravARA::IsMeSpeaker() {
  const std::optional<ZVSDK_UserInfo> me = GetMeInfo();
  return me && (me->dwStatus & ST_SPEAKER) != 0;
}

bool dARazaravARA::IsUserTeacher(uint32_t user_id) {
  const auto user = UserStatusAndType(user_id);
  return user && IsTeacherType(user->second);
}

bool dARazaravARA::IsMeTeacher() {
  const std::optional<ZVSDK_UserInfo> me = GetMeInfo();
  return me && IsTeacherType(me->nUserType);
}

bool dARazaravARA::IsMeHaveDataSharePower() {
  CGlobal* g = Global();
  return g != nullptr && CGlobal_IsMeHaveDataSharePower(g) != 0;
}

// Casting video needs admin mode plus teacher or speaker; casting one's own audio needs teacher,
// speaker or speak-free mode.
bool dARazaravARA::IsHavePowerCastMyVideo() { return IsAdminMode() && (IsMeTeacher() || IsMeSpeaker()); }

bool dARazaravARA::IsHavePowerCastUserVideo() { return IsHavePowerCastMyVideo(); }

bool dARazaravARA::IsHavePowerCastMyAudio() { return IsMeTeacher() || IsMeSpeaker() || IsSpeakFreeMode(); }

bool dARazaravARA::IsHavePowerCastUserAudio() { return IsMeTeacher() || IsMeSpeaker(); }

uint32_t dARazaravARA::SendChatData(std::string_view text) { return SendChatData(text, true, 0); }

uint32_t dARazaravARA::SendChatDataToUser(std::string_view text, uint32_t user_id) {
  return SendChatData(text, false, user_id);
}

// Returns the core's line number, which OnChatLineFate reports back; 0 when there is no session.
uint32_t dARazaravARA::SendChatData(std::string_view text, bool to_group, uint32_t user_or_group) {
  CGlobal* g = Global();
  if (g == nullptr) return 0;
  const std::string bytes(text);
  // With the ask for the room server's receipt: the line's fate comes back
  // as OnChatLineFate when it did not reach the room.
  return CGlobal_SendChatLine(g, to_group ? 1 : 0, user_or_group, bytes.c_str());
}

void dARazaravARA::SetNetSendProtocol(int32_t type, int32_t protocol) {
  if (CGlobal* g = Global()) CGlobal_SetNetSendProtocol(g, type, protocol);
}

void dARazaravARA::SetNetRcvProtocol(int32_t type, int32_t protocol) {
  if (CGlobal* g = Global()) CGlobal_SetNetRcvProtocol(g, type, protocol);
}

int32_t dARazaravARA::GetNetSendProtocol(int32_t type) {
  CGlobal* g = Global();
  // Without a session, -1 stands in for a protocol.
  return g != nullptr ? CGlobal_GetNetSendProtocol(g, type) : -1;
}

int32_t dARazaravARA::GetNetRcvProtocol(int32_t type) {
  CGlobal* g = Global();
  return g != nullptr ? CGlobal_GetNetRcvProtocol(g, type) : -1;
}

void dARazaravARA::OnRcvChatData(I_ChatFrame* frame) {
  // A frame with no text or a negative length never reaches the delegate.
  if (frame == nullptr || frame->text == nullptr || frame->length < 0) return;
  // What members say to each other stays out of the log unless the user
  // asked for a verbose one; then escaped (it cannot forge log lines) and
  // cut to what a line carries.
  const char* cut = (frame->reserved & kZVChatFrameCut) != 0 ? ", cut" : "";
  if (ZVLog_IsVerbose()) {
    const std::string text = ZVLog_CutForLog(
        ZVLog_Escape(std::string_view(frame->text, static_cast<size_t>(frame->length))), kZVLogTextChars);
    ZVLog_Printf(0, "RcvChatData from user[%u], %d bytes%s: %s", frame->sender, frame->length, cut, text.c_str());
  } else {
    ZVLog_Printf(0, "RcvChatData from user[%u], %d bytes%s", frame->sender, frame->length, cut);
  }
  // The delegate gets the frame pointer itself; it is valid only for the length of this handler.
  CallDelegate([frame](dARazaravARADelegate& d) { d.OnRcvChat(frame); });
}

void dARazaravARA::OnChatLineFate(uint32_t line, CGlobalChatFate fate) {
  CallDelegate([line, fate](dARazaravARADelegate& d) { d.OnChatLineFate(line, fate); });
}

void dARazaravARA::OnChatLinesMissed(uint32_t count) {
  CallDelegate([count](dARazaravARADelegate& d) { d.OnChatLinesMissed(count); });
}

void dARazaravARA::OnRcvChatDropped(uint64_t count) {
  ZVLog_Printf(0, "RcvChatData: %llu lines not shown, the window was behind", static_cast<unsigned long long>(count));
  CallDelegate([count](dARazaravARADelegate& d) { d.OnRcvChatDropped(count); });
}

void dARazaravARA::OnAdminModeChanged() {
  const uint8_t on = IsAdminMode() ? 1 : 0;
  ZVLog_Printf(0, "AdminModeChanged %d", on);
  CallDelegate([on](dARazaravARADelegate& d) { d.OnAdminModeChanged(on); });
}

void dARazaravARA::OnSpeakFreeModeChanged() {
  const uint8_t on = IsSpeakFreeMode() ? 1 : 0;
  ZVLog_Printf(0, "SpeakFreeModeChanged %d", on);
  CallDelegate([on](dARazaravARADelegate& d) { d.OnSpeakFreeModeChanged(on); });
}

void dARazaravARA::OnGroupDiscussModeChanged() {
  CGlobal* g = Global();
  // The group discussion flag is read straight from the record's atomic; without a record it reads
  // as 0.
  const uint8_t on = g != nullptr ? g->room.GroupDiscussMode.load() : 0;
  CallDelegate([on](dARazaravARADelegate& d) { d.OnGroupDiscussModeChanged(on); });
}

// The delegate is told first; then each named bit present in bits is logged, and the whiteboard
// rights follow the same change.
void dARazaravARA::OnStatusChanged(uint32_t bits, uint8_t set) {
  CallDelegate([bits, set](dARazaravARADelegate& d) { d.OnStatusChanged(bits, set); });
  struct Line {
    uint32_t bit;
    const char* name;
  };
  static constexpr Line kLines[] = {
      {ST_HANDUP, "ST_HANDUP"},           {ST_WB, "ST_WB"},
      {ST_BANTEXT, "ST_BANTEXT"},         {ST_VOICECAST, "ST_VOICECAST"},
      {ST_BANSENDFILE, "ST_BANSENDFILE"}, {ST_SPEAKER, "ST_SPEAKER"},
  };
  for (const Line& line : kLines) {
    if ((bits & line.bit) != 0) ZVLog_Printf(0, "MyStatus %s %d", line.name, set);
  }
  EWBFollowRights(bits, set);
}

void dARazaravARA::OnSetAsSpeaker(uint8_t speaker) {
  CallDelegate([speaker](dARazaravARADelegate& d) { d.OnSetAsSpeaker(speaker); });
}

void dARazaravARA::OnUserStatusChanged(uint32_t user_id, uint32_t bits) {
  const auto user = UserStatusAndType(user_id);
  if (!user) return;
  // set comes from the user's current status, not from the message: 1 when any of the bits is now
  // set. An unknown user gets no callback.
  const uint8_t set = (user->first & bits) != 0 ? 1 : 0;
  CallDelegate([user_id, bits, set](dARazaravARADelegate& d) { d.OnUserStatusChanged(user_id, bits, set); });
}
