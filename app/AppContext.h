// What the application's windows share: the SDK and web API behind their
// interfaces, the settings, the remembered passwords, the notifications,
// the window factory, and the shared room-join controller.  One context is
// installed while the application runs (ZVRunApplication), or by a test.
//
// GUI thread only.  Whoever installs a context keeps it, and everything it
// points to, alive until it is uninstalled.
#pragma once

#include <memory>

class AppDelegate;
class AppEvents;
class AppSecrets;
class ISdk;
class IWebApi;
class Settings;
class WindowFactory;
class ZVLogViewController;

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
  AppDelegate* appDelegate = nullptr;
  // Made by the first ZVLogViewController::getCurrentMeetingSDK and kept
  // for the context's life.
  std::unique_ptr<ZVLogViewController> sharedMeetingController;
};
