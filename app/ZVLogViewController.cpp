#include "app/ZVLogViewController.h"

#include <QApplication>
#include <QByteArray>
#include <QCloseEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/WindowFactory.h"
#include "app/widgets/WindowKeys.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/facade/dARazaravARADelegate.h"

namespace {

// The refusal texts by code; 255 and codes not here are handled apart.
constexpr const char* kRefusals[] = {
    "Success",
    "Incorrect username or password",
    "The user has logged",
    "Wrong Version",
    "Username already exist for dynamic join server",
    "Hardware number Error",
    "The number of users has reached the upper limit of the server",
    "Can not login current time",
    "Subserver Error",
    "Wrong Password",
    "Had been kick out",
    "Meetingroom can not be used",
    "Low Version",
    "Read DB error",
    "Meetingroom Error",
    "User already Online",
    "Write DB error",
    "You can not use this APP",
    "Not enough Balance",
    "Illegal Code",
    "Max Users",
    "达到最大room数限制",
    "Max Rooms",
    "ring",
    "reject",
    "maybe two side all set be",
};
constexpr int32_t kNoText = 255;
constexpr int32_t kCannotLink = 1000;
constexpr int32_t kWrongRoomPassword = 9;
constexpr int32_t kRoomUnusable = 11;

// Adds a pair from a typed text as UTF-8; the copy is wiped (it can be a
// password).
void AddText(ZVLoginString& text, const char* name, const QString& value) {
  QByteArray utf8 = value.toUtf8();
  text.Add(name, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  std::fill(utf8.begin(), utf8.end(), '\0');
}

}  // namespace

ZVLogViewController::ZVLogViewController(Role role, QWidget* parent) : QWidget(parent), role_(role) {
  setObjectName("ZVLogViewController");
  chrysanthemum_ = new QProgressBar(this);
  chrysanthemum_->setObjectName("chrysanthemum");
  // No range: the bar spins while the window waits.
  chrysanthemum_->setRange(0, 0);
  chrysanthemum_->setTextVisible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(chrysanthemum_);
  if (role_ == Role::kWindow) {
    resize(320, 80);
    AppDelegate::markSdkWindow(*this);
    // The join runs on: Esc does not close its window halfway.
    WindowKeys keys;
    keys.escapeCancels = false;
    ZVInstallWindowKeys(*this, std::move(keys));
  }
  if (AppEvents* events = AppContext::current().events) {
    connect(events, &AppEvents::OnLoginError, this, [this](int32_t code) {
      if (takesAnswers()) OnLoginError(code);
    });
    connect(events, &AppEvents::OnLoginRoomOK, this, [this] {
      if (takesAnswers()) OnLoginRoomOK();
    });
    connect(events, &AppEvents::OnRoomList, this, [this] {
      if (takesAnswers()) OnRoomList();
    });
  }
}

ZVLogViewController::~ZVLogViewController() {
  // The sheet's end must not reach a controller that is going.
  if (sheet_) sheet_->disconnect(this);
}

ZVLogViewController& ZVLogViewController::getCurrentMeetingSDK() {
  AppContext& context = AppContext::current();
  if (!context.sharedMeetingController) {
    context.sharedMeetingController = context.windows->loginV(LoginVHandOver{});
    if (!context.sharedMeetingController) context.sharedMeetingController = std::make_unique<ZVLogViewController>();
    // The application's delegate takes the SDK's callbacks for the whole
    // run; the windows hear them as its AppEvents signals.
    if (!context.sdk->InitSDK(kZVAppTypeDesktop, context.appDelegate)) {
      ZVLog_Printf(0, "getCurrentMeetingSDK: the SDK did not start");
      // An SDK started before keeps its first delegate: this run's takes the
      // place.  The only place the application sets it.
      context.sdk->SetDelegate(context.appDelegate);
    }
  }
  return *context.sharedMeetingController;
}

void ZVLogViewController::clearCurrentMeetingSDK() { dARazaravARA::clearCurrentSDK(); }

bool ZVLogViewController::UMXMeeting_JoinUserRoom(const QString& userName, const QString& roomId,
                                                  const QString& roomPassword, const QString& nickName) {
  ZVLoginString text;
  if (!AppContext::current().sdk->AddDefaultMasters(text)) {
    return Send("UMXMeeting_JoinUserRoom", text, roomId, nullptr);
  }
  text.Add("AnonymousUser", "1");
  AddText(text, "UserName", userName);
  AddText(text, "RoomID", roomId);
  AddText(text, "Classpwd", roomPassword);
  if (!nickName.isEmpty()) AddText(text, "NickName", nickName);
  return Send("UMXMeeting_JoinUserRoom", text, roomId, nullptr);
}

bool ZVLogViewController::UMXMeeting_JoinEnterpriseRoom(const QString& enterpriseName, const QString& userName,
                                                        const QString& password, const QString& roomId,
                                                        const std::optional<QString>& roomPassword) {
  ZVLoginString text;
  if (!AppContext::current().sdk->AddDefaultMasters(text)) {
    return Send("UMXMeeting_JoinEnterpriseRoom", text, roomId, "urlaha");
  }
  AddText(text, "EnterpriseName", enterpriseName);
  AddText(text, "UserName", userName);
  AddText(text, "Password", password);
  AddText(text, "RoomID", roomId);
  if (roomPassword) AddText(text, "Classpwd", *roomPassword);
  return Send("UMXMeeting_JoinEnterpriseRoom", text, roomId, "urlaha");
}

bool ZVLogViewController::UMXMeeting_JoinMyRoom(const QString& userName, const QString& password,
                                                const QString& roomId) {
  ZVLoginString text;
  if (!AppContext::current().sdk->AddDefaultMasters(text)) {
    return Send("UMXMeeting_JoinMyRoom", text, roomId, "csParam:");
  }
  text.Add("EnterpriseName", "umx");
  AddText(text, "UserName", userName);
  AddText(text, "password", password);
  AddText(text, "roomId", roomId);
  return Send("UMXMeeting_JoinMyRoom", text, roomId, "csParam:");
}

bool ZVLogViewController::Send(const char* operation, const ZVLoginString& text, const QString& roomId,
                               const char* logPrefix) {
  if (text.Text().empty()) {
    ZVLog_Printf(0, "%s: no default master (ZVSDKConfig.dat [%s] Master0); not sent", operation, kZVMasterSection);
    return false;
  }
  joinedRoom_ = roomId.trimmed().toUInt();
  if (logPrefix != nullptr) ZVLog_Printf(0, "%s%s", logPrefix, ZVLog_MaskLoginString(text.Text()).c_str());
  if (!AppContext::current().sdk->LoginServer(text.Text())) {
    ZVLog_Printf(0, "%s: the login was not started", operation);
    return false;
  }
  return true;
}

void ZVLogViewController::getRoomInfo(const QString& name) {
  roomName_ = name;
  ZVLog_Printf(0, "getRoomInfo: %s", ZVLog_Escape(name.toStdString()).c_str());
}

void ZVLogViewController::gotoMeeting() { close(); }

void ZVLogViewController::postClose() { close(); }

QString ZVLogViewController::refusalText(int32_t code) {
  if (code == kNoText) return QString();
  if (code >= 0 && code < static_cast<int32_t>(std::size(kRefusals))) return LibText(kRefusals[code]);
  if (code == kCannotLink) return LibText("Can not link server");
  return LibText("Unknow Error");
}

void ZVLogViewController::refuse(int32_t code) {
  answered_ = true;
  awaitingAnswer_ = false;
  if (sheet_) {
    ZVLog_Printf(0, "ZVLogViewController: refusal %d while a refusal is shown; not shown", code);
    return;
  }
  failReported_ = false;
  // The window's sheet; the shared instance, in no window, shows it on the
  // active window, or application-modal without one.
  QWidget* owner = role_ == Role::kWindow ? window() : QApplication::activeWindow();
  auto* box = new QMessageBox(owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("refusalSheet");
  box->setText(LibText("Log in Failed"));
  box->setInformativeText(refusalText(code));
  box->setIcon(QMessageBox::Critical);
  box->setProperty("imageName", QStringLiteral("关闭 正常"));
  box->addButton(LibText("OK"), QMessageBox::AcceptRole);
  connect(box, &QMessageBox::finished, this, &ZVLogViewController::alertSheetDidEnd);
  sheet_ = box;
  ZVLog_Printf(0, "ZVLogViewController: login refused (%d)", code);
  if (owner != nullptr) {
    box->open();  // window-modal
  } else {
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  }
}

void ZVLogViewController::alertSheetDidEnd() {
  sheet_ = nullptr;
  ReportFail();
  if (role_ == Role::kWindow) postClose();
}

void ZVLogViewController::ReportFail() {
  if (failReported_) return;
  failReported_ = true;
  emit AppContext::current().events->loginRoomFail();
}

bool ZVLogViewController::takesAnswers() const { return role_ == Role::kWindow ? listening_ : awaitingAnswer_; }

void ZVLogViewController::OnLoginError(int32_t code) { refuse(code); }

void ZVLogViewController::OnLoginRoomOK() {
  awaitingAnswer_ = false;
  answered_ = true;
  AppContext& context = AppContext::current();
  QWidget* room = context.windows->goodgo ? context.windows->goodgo(GoodgoHandOver{this}) : nullptr;
  if (room != nullptr) {
    room->show();
  } else {
    ZVLog_Printf(0, "ZVLogViewController: no meeting room window to open");
  }
  if (role_ == Role::kWindow) postClose();
}

void ZVLogViewController::OnRoomList() {
  ISdk& sdk = *AppContext::current().sdk;
  // The window's join was sent by the shared instance, which keeps the room.
  uint32_t room = joinedRoom_;
  if (role_ == Role::kWindow && AppContext::current().sharedMeetingController) {
    room = AppContext::current().sharedMeetingController->joinedRoom();
  }
  // The list first: the log-out empties it.
  std::vector<ZVSDK_Room> rooms;
  sdk.GetAllRoomInfo(rooms);
  sdk.LogoutServer();
  const bool listed = room != 0 && std::any_of(rooms.begin(), rooms.end(),
                                               [room](const ZVSDK_Room& r) { return r.pRoom.dwRoomID == room; });
  ZVLog_Printf(0, "ZVLogViewController: room %u not entered (%s)", room, listed ? "listed" : "not listed");
  refuse(listed ? kWrongRoomPassword : kRoomUnusable);
}

void ZVLogViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (role_ != Role::kWindow || appeared_) return;
  appeared_ = true;
  // The join's answers are this window's from now on.
  listening_ = true;
  AppContext& context = AppContext::current();
  if (context.sharedMeetingController) context.sharedMeetingController->awaitingAnswer_ = false;
  ISdk& sdk = *context.sdk;
  for (int32_t i = 0; i < 4; ++i) sdk.RVideoCreate(i);
  sdk.EWBViewCreate();
  sdk.ScreenViewCreate();
}

void ZVLogViewController::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (role_ != Role::kWindow) return;
  listening_ = false;
  if (!answered_) {
    // Closed before any answer: the login ends here, else the user would
    // sit in a room without its window.
    answered_ = true;
    ZVLog_Printf(0, "ZVLogViewController: closed before an answer; logging out");
    AppContext::current().sdk->LogoutServer();
    ReportFail();
  } else if (sheet_) {
    // Closed over its refusal sheet: the refusal still reaches the others.
    sheet_->disconnect(this);
    ReportFail();
  }
}
