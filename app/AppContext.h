// What the application's windows share: the SDK and web API behind their
// interfaces, the settings, the remembered passwords, the notifications,
// the window factory, the join service, the shared room-join controller,
// and the few things windows ask of the application (the Help menu, how
// many remote videos a window can show).  One context is installed while
// the application runs (ZVRunApplication), or by a test.
//
// GUI thread only, except remoteViewLimit.  Whoever installs a context
// keeps it, and everything it points to, alive until it is uninstalled.
#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/JoinService.h"

class AppEvents;
class AppSecrets;
class ISdk;
class IWebApi;
class QMenu;
class Settings;
class WindowFactory;

class AppContext {
 public:
  AppContext();
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The installed context; the program stops (one log line) without one,
  // since no window can work then.
  static AppContext& current();
  static bool installed();
  // Null uninstalls.
  static void install(AppContext* context);

  ISdk* sdk = nullptr;
  IWebApi* webApi = nullptr;
  Settings* settings = nullptr;
  AppSecrets* secrets = nullptr;
  AppEvents* events = nullptr;
  WindowFactory* windows = nullptr;
  // Starts the SDK and sends the joins; made with the context's SDK by
  // whoever installs the context.
  std::unique_ptr<JoinService> join;
  // The shared room-join controller (a ZVLogViewController), made by the
  // first ZVLogViewController::getCurrentMeetingSDK and kept for the
  // context's life.
  std::unique_ptr<QWidget> sharedMeetingController;
  // The Help menu's maker, set by the application's delegate: a new menu
  // on every call, or null without one.
  std::function<QMenu*(QWidget* parent)> helpMenu;

  // The SDK takes a new remote video while fewer than limit remote views
  // exist; 0 (no room window) refuses every one.  Any thread.
  void setRemoteViewLimit(int32_t limit) { remoteViewLimit_.store(limit); }
  int32_t remoteViewLimit() const { return remoteViewLimit_.load(); }

 private:
  std::atomic<int32_t> remoteViewLimit_{0};
};
