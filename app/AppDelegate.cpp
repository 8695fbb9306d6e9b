#include "app/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QMenu>
#include <QSettings>
#include <QWidget>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/ISdk.h"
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
    : QObject(parent), context_(context), about_(std::move(about)) {}

AppDelegate::~AppDelegate() { DetachFromSDK(); }

void AppDelegate::applicationDidFinishLaunching() { ZVLogViewController::getCurrentMeetingSDK(); }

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
  // A window that is the SDK's delegate (the meeting room, a room join
  // under way) ends its business with the SDK when it closes: it closes
  // first, so the room is left while the SDK still runs.
  QList<QPointer<QWidget>> delegates;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && dynamic_cast<dARazaravARADelegate*>(w) != nullptr) delegates.append(w);
  }
  for (const QPointer<QWidget>& w : delegates) {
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
