// The application's run from start to quit, shared by the program's main
// and the start-to-quit tests: the platform for the SDK object (the Qt main
// queue, the notification centre, the secret store), the settings, the
// texts' language, the remembered passwords, the first login window, the
// launch (the SDK comes up) and the event loop; at quit the SDK object is
// shut down and the windows go.
//
// GUI thread, with the QApplication made and not yet run.  The SDK object
// and the store outlive the call.
#pragma once

#include <QStringList>

#include <optional>

#include "av_com/comHelper/CZVComManager_C.h"

class QApplication;
class dARazaravARA;
class IZVSecretStore;
class ZVNotificationCenter;

struct AppRunOptions {
  // The user's interface languages, first preferred first; empty: the
  // system's.
  QStringList languages;
  // The SDK object's notification centre; null: the process-wide one.
  ZVNotificationCenter* center = nullptr;
  // The camera views show the synthetic test pattern rather than the
  // first V4L2 device (the test driver's machines have none).
  bool syntheticCamera = false;
  // The remote videos' renderer row in place of the Qt one: a program
  // that measures a call without drawing (the test driver's headless
  // views) hands in one whose surfaces draw nothing.
  std::optional<ZVComBuiltInProvider> renderer;
  // Image views (the camera preview among them) paint their pictures;
  // off with the driver's headless views, which draw nothing.
  bool paintPictures = true;
};

// Returns the event loop's result, or 1 when the settings folder cannot be
// made.
int ZVRunApplication(QApplication& app, dARazaravARA& sdk, IZVSecretStore& store, const AppRunOptions& options);

// SIGTERM and SIGINT (the session's log-out, Ctrl-C) end the event loop the
// ordinary way, so the quit steps run.  GUI thread, once, before the loop.
void ZVQuitOnSignals(QApplication& app);
