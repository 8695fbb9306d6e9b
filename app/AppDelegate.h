// The application's delegate: the start (the SDK object comes up with the
// shared room-join controller as its delegate), the Help menu with the
// maker's web site (the place of the dock menu), the user switch, and the
// SDK's shut-down when the application quits.
//
// GUI thread only; the context must outlive the object.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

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

  // Makes the shared room-join controller, which starts the SDK object.
  void applicationDidFinishLaunching();
  // A new menu on every call, object name "DockMenu", titled "Help": one
  // item for the maker's web site when app.ini names it, else none.
  QMenu* applicationDockMenu(QWidget* parent);
  // Opens the maker's web site in the default browser.
  void aboutDockAction();
  // At quit: closes the open windows that are SDK delegates (the meeting
  // room window leaves its room), then shuts the SDK object down, so its
  // threads end and its configuration is written back.
  void applicationWillTerminate();
  // The user switch: closes every open window once, turns the automatic
  // login off and opens a new login window.
  void changeuserok();

  // The login window made by the last user switch.
  QWidget* win() const { return win_; }

 private:
  AppContext& context_;
  const AboutSettings about_;
  QPointer<QWidget> win_;
};
