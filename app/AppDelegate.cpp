#include "app/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QMenu>
#include <QSettings>
#include <QThread>
#include <QWidget>

#include <cstring>
#include <string>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/JoinService.h"
#include "app/SdkWindowMark.h"
#include "app/Settings.h"
#include "app/WindowFactory.h"
#include "app/ZVLogViewController.h"
#include "av_com/comHelper/ZVLog.h"

AboutSettings AboutSettings::Read(const QString& iniPath) {
  const QSettings ini(iniPath, QSettings::IniFormat);
  AboutSettings about;
  about.title = ini.value(QStringLiteral("About/Title")).toString().trimmed();
  const QString url = ini.value(QStringLiteral("About/URL")).toString().trimmed();
  if (!url.isEmpty()) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http"))) {
      about.url = parsed;
    } else {
      ZVLog_Printf(0, "AppDelegate: [About] URL of %s is no web address; the Help item is left out",
                   iniPath.toUtf8().constData());
    }
  }
  return about;
}

AppDelegate::AppDelegate(AppContext& context, AboutSettings about, QObject* parent)
    : QObject(parent), context_(context), about_(std::move(about)) {
  context_.helpMenu = [this](QWidget* parent_widget) { return applicationDockMenu(parent_widget); };
}

AppDelegate::~AppDelegate() {
  context_.helpMenu = nullptr;
  DetachFromSDK();
}

void AppDelegate::applicationDidFinishLaunching() {
  if (context_.events != nullptr) {
    connect(context_.events, &AppEvents::changeUserRequested, this, &AppDelegate::changeuserok, Qt::UniqueConnection);
  }
  if (context_.join) {
    context_.join->Start(this);
  } else {
    ZVLog_Printf(0, "AppDelegate: no join service; the SDK is not started");
  }
  ZVLogViewController::getCurrentMeetingSDK();
}

QMenu* AppDelegate::applicationDockMenu(QWidget* parent) {
  auto* menu = new QMenu(CodeText("Help"), parent);
  menu->setObjectName("DockMenu");
  if (about_.valid()) {
    QAction* item = menu->addAction(about_.title);
    item->setObjectName("aboutDockAction");
    connect(item, &QAction::triggered, this, &AppDelegate::aboutDockAction);
  }
  return menu;
}

void AppDelegate::aboutDockAction() {
  if (!about_.valid()) return;
  if (!QDesktopServices::openUrl(about_.url)) {
    ZVLog_Printf(0, "AppDelegate: the browser did not open %s", about_.url.toString().toUtf8().constData());
  }
}

void AppDelegate::applicationWillTerminate() {
  if (context_.sdk == nullptr || !context_.sdk->IsInited()) return;
  // The event loop has ended: events still queued for the windows would
  // never be taken up, and an engine thread waiting for them would hold up
  // the room's leave below.
  context_.sdk->StopHandOffs();
  // A window with business with the SDK (the meeting room, a room join
  // under way) ends it when it closes: it closes first, so the room is left
  // while the SDK still runs.
  QList<QPointer<QWidget>> sdkWindows;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && isSdkWindow(*w)) sdkWindows.append(w);
  }
  for (const QPointer<QWidget>& w : sdkWindows) {
    if (!w.isNull()) w->close();
  }
  context_.sdk->UnInitSDK();
  ZVLog_Printf(0, "zvmeeting: SDK shut down");
}

void AppDelegate::changeuserok() {
  // X11 has no dependable key window while windows close, so each window
  // that is open now is closed once, rather than "the key window" as many
  // times as there are windows.
  QList<QPointer<QWidget>> open;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet)) open.append(w);
  }
  // Closing the last window does not end the application here: Qt's quit
  // on the last closed window waits for the next turn of the event loop,
  // and by then the new login window is on screen.
  for (const QPointer<QWidget>& w : open) {
    if (!w.isNull()) w->close();
  }
  if (context_.settings != nullptr) {
    context_.settings->setValue(Settings::kAutoLogInState, QStringLiteral("NO"));
    context_.settings->sync();
  }
  win_ = context_.windows->logIn(LogInHandOver{});
  if (win_ != nullptr) {
    win_->show();
  } else {
    ZVLog_Printf(0, "AppDelegate: no login window to open after the user switch");
  }
}

template <typename Emit>
void AppDelegate::Deliver(Emit fire, Delivery delivery) {
  // The events object is set before the SDK starts and outlives this
  // delegate, whose destructor waits for a call in progress.
  AppEvents* events = context_.events;
  if (events == nullptr) return;
  if (delivery == Delivery::kDirectOnGuiThread && QThread::currentThread() == events->thread()) {
    fire(*events);
    return;
  }
  // A queued call to an events object that is gone is dropped by Qt.
  QMetaObject::invokeMethod(
      events, [events, fire]() mutable { fire(*events); }, Qt::QueuedConnection);
}

void AppDelegate::OnLoginError(int32_t code) {
  Deliver([code](AppEvents& e) { emit e.OnLoginError(code); });
}

void AppDelegate::OnLoginRoomOK() {
  Deliver([](AppEvents& e) { emit e.OnLoginRoomOK(); });
}

void AppDelegate::OnRoomList() {
  Deliver([](AppEvents& e) { emit e.OnRoomList(); });
}

void AppDelegate::OnUserLogin(uint32_t user_id) {
  Deliver([user_id](AppEvents& e) { emit e.OnUserLogin(user_id); });
}

void AppDelegate::OnUserLogout(uint32_t user_id) {
  Deliver([user_id](AppEvents& e) { emit e.OnUserLogout(user_id); });
}

bool AppDelegate::IsCanRcvNewVideo(uint32_t, int32_t, int32_t count) { return count < context_.remoteViewLimit(); }

void AppDelegate::OnStartRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index) {
  Deliver([=](AppEvents& e) { emit e.OnStartRcvVideo(user_id, channel, view_index); }, Delivery::kAlwaysQueued);
}

void AppDelegate::OnStopRcvVideo(uint32_t user_id, int32_t channel, int32_t view_index) {
  Deliver([=](AppEvents& e) { emit e.OnStopRcvVideo(user_id, channel, view_index); }, Delivery::kAlwaysQueued);
}

void AppDelegate::OnRcvChat(const I_ChatFrame* frame) {
  AppEvents* events = context_.events;
  if (events == nullptr) return;
  if (QThread::currentThread() == events->thread() || frame == nullptr) {
    emit events->OnRcvChat(frame);
    return;
  }
  // The record dies with this call: a queued emission carries a copy,
  // bounded by the record's own length.
  std::string text;
  if (frame->text != nullptr && frame->length > 0) {
    text.assign(frame->text, strnlen(frame->text, static_cast<size_t>(frame->length)));
  }
  // Every field but the text pointer as received: the sender as he was
  // listed when the line arrived among them.
  I_ChatFrame fields = *frame;
  fields.text = nullptr;
  Deliver([text = std::move(text), fields](AppEvents& e) mutable {
    I_ChatFrame copy = fields;
    copy.text = text.data();
    copy.length = static_cast<int32_t>(text.size());
    emit e.OnRcvChat(&copy);
  });
}

void AppDelegate::OnRcvChatDropped(uint64_t count) {
  Deliver([count](AppEvents& e) { emit e.OnRcvChatDropped(count); });
}

void AppDelegate::OnChatLineFate(uint32_t line, CGlobalChatFate fate) {
  Deliver([line, fate](AppEvents& e) { emit e.OnChatLineFate(line, static_cast<int>(fate)); });
}

void AppDelegate::OnChatLinesMissed(uint32_t count) {
  Deliver([count](AppEvents& e) { emit e.OnChatLinesMissed(count); });
}

void AppDelegate::OnUserViewMyVideo(uint32_t user_id, int32_t channel, uint8_t view) {
  Deliver([=](AppEvents& e) { emit e.OnUserViewMyVideo(user_id, channel, view); });
}

void AppDelegate::OnUserCastMyVideo(uint32_t user_id, int32_t channel, uint8_t cast) {
  Deliver([=](AppEvents& e) { emit e.OnUserCastMyVideo(user_id, channel, cast); });
}

void AppDelegate::OnUserCastMyAudio(uint32_t user_id, uint8_t cast) {
  Deliver([=](AppEvents& e) { emit e.OnUserCastMyAudio(user_id, cast); });
}

void AppDelegate::OnAdminModeChanged(uint8_t admin_mode) {
  Deliver([admin_mode](AppEvents& e) { emit e.OnAdminModeChanged(admin_mode); });
}

void AppDelegate::OnSpeakFreeModeChanged(uint8_t speak_free) {
  Deliver([speak_free](AppEvents& e) { emit e.OnSpeakFreeModeChanged(speak_free); });
}

void AppDelegate::OnGroupDiscussModeChanged(uint8_t group_discuss) {
  Deliver([group_discuss](AppEvents& e) { emit e.OnGroupDiscussModeChanged(group_discuss); });
}

void AppDelegate::OnStatusChanged(uint32_t bits, uint8_t set) {
  Deliver([=](AppEvents& e) { emit e.OnStatusChanged(bits, set); });
}

void AppDelegate::OnSetAsSpeaker(uint8_t speaker) {
  Deliver([speaker](AppEvents& e) { emit e.OnSetAsSpeaker(speaker); });
}

void AppDelegate::OnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set) {
  Deliver([=](AppEvents& e) { emit e.OnUserStatusChanged(user_id, bits, set); });
}

void AppDelegate::ExitMeeting(int32_t code) {
  Deliver([code](AppEvents& e) { emit e.ExitMeeting(code); }, Delivery::kAlwaysQueued);
}

void AppDelegate::OnKickedOut(uint32_t reason) {
  // Queued as ExitMeeting, which follows it: the reason arrives first.
  Deliver([reason](AppEvents& e) { emit e.OnKickedOut(reason); }, Delivery::kAlwaysQueued);
}

void AppDelegate::OnLinkDown() {
  Deliver([](AppEvents& e) { emit e.OnLinkDown(); });
}

void AppDelegate::OnLinkBack() {
  Deliver([](AppEvents& e) { emit e.OnLinkBack(); });
}

void AppDelegate::OnBoardRecordsRefused(uint32_t user_id) {
  Deliver([user_id](AppEvents& e) { emit e.OnBoardRecordsRefused(user_id); });
}

void AppDelegate::OnReconnecting(int32_t sub_code) {
  Deliver([sub_code](AppEvents& e) { emit e.OnReconnecting(sub_code); });
}

void AppDelegate::OnReconnectWait(uint32_t wait_ms, int32_t code) {
  Deliver([=](AppEvents& e) { emit e.OnReconnectWait(wait_ms, code); });
}
