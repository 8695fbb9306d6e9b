// What the application's tests with the real SDK object on the local
// meeting server share: the settings folder that makes the test's own
// master the default one, and the end of such a test.  Called on the
// test's (GUI) thread, from the fixture's SetUp and TearDown.
#pragma once

#include <sys/stat.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <string>

#include "CoreServerSupport.h"
#include "ZvLogCapture.h"
#include "app/AppContext.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "sdk/facade/dARazaravARA.h"

// Audio from files (the machine has no sound device), and netcfg.dat and
// ZVSDKConfig.dat in the settings folder (0700, as the SDK makes it).  The
// join strings name no master port, so the master the test started on
// master_address and the default port is the one the SDK finds.
inline void PrepareAppOnServer(const TempHome& home, const char* master_address) {
  ZVAudioBackendSettings audio;
  audio.kind = ZVAudioBackendKind::kFile;
  ZVSetAudioBackendSettings(audio);
  std::filesystem::create_directories(home.ConfigDir());
  chmod(home.ConfigDir().c_str(), 0700);
  WriteFile(home.ConfigDir() + "netcfg.dat", "[NETWORK]\nServerUTF8=1\nHttpTunnel=0\nMD5Pass=1\nRemberPass=0\n");
  WriteFile(home.ConfigDir() + "ZVSDKConfig.dat", std::string("[UMXMaster]\nMaster0=") + master_address + "\n");
}

// Before the fixture stops its servers: a failed test's last log lines,
// every window closed and deleted, the SDK down (its threads end before
// the servers go), the application context gone and the audio back to
// its default.
inline void EndAppOnServer(ZvLogCapture& log, bool failed, dARazaravARA& sdk, AppContext& context) {
  if (failed) ReportLogTail(log, 60);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) w->close();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  sdk.UnInitSDK();
  context.sharedMeetingController.reset();
  AppContext::install(nullptr);
  ZVSetAudioBackendSettings(ZVAudioBackendSettings{});
}
