#include "app/ZVLogViewController.h"

#include <QApplication>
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
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/JoinService.h"
#include "app/SdkWindowMark.h"
#include "app/WindowFactory.h"
#include "app/widgets/WindowKeys.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/dARazaravARA.h"

namespace {
constexpr int32_t kWrongRoomPassword = 9;
constexpr int32_t kRoomUnusable = 11;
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
    markSdkWindow(*this);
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
    std::unique_ptr<ZVLogViewController> shared;
    if (context.windows->loginV) shared = context.windows->loginV(LoginVHandOver{});
    if (!shared) shared = std::make_unique<ZVLogViewController>();
    context.sharedMeetingController = std::move(shared);
  }
  // Only this function fills the place, always with this class.
  return static_cast<ZVLogViewController&>(*context.sharedMeetingController);
}

void ZVLogViewController::clearCurrentMeetingSDK() { dARazaravARA::clearCurrentSDK(); }

void ZVLogViewController::gotoMeeting() { close(); }

void ZVLogViewController::postClose() { close(); }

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
  // Titled with the program's name as the other alerts are, also where
  // the platform gives an untitled window no name of its own.
  box->setWindowTitle(CodeText("zvmeeting"));
  box->setText(LibText("Log in Failed"));
  box->setInformativeText(JoinService::refusalText(code));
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
  const uint32_t room = AppContext::current().join->joinedRoom();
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
  if (context.sharedMeetingController) getCurrentMeetingSDK().awaitingAnswer_ = false;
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
