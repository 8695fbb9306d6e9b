// zvmeeting: the desktop video-meeting client.
#include <QApplication>

#include <optional>

#include "app/AppLogFile.h"
#include "app/AppMain.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVXdgDirs.h"
#include "sdk/platform/qt/QtKeychainSecretStore.h"

namespace {

// The log to its file in the cache folder before anything logs; without a
// cache folder it stays on the terminal.
void StartLog(bool verbose) {
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  if (!dirs) return;
  AppLogFile::Options options;
  options.folder = dirs->CacheDir();
  options.verbose = verbose;
  AppLogFile::Install(options);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zvmeeting"));
  StartLog(ZVApp_VerboseWanted(QApplication::arguments()));
  ZVQuitOnSignals(app);
  QtKeychainSecretStore store;
  const int status = ZVRunApplication(app, dARazaravARA::getCurrentSDK(), store, AppRunOptions{});
  AppLogFile::Uninstall();
  return status;
}
