// zvmeeting: the desktop video-meeting client.
#include <QApplication>

#include <optional>

#include "app/AppLogFile.h"
#include "app/AppCommandLine.h"
#include "app/AppMain.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVXdgDirs.h"
#include "sdk/platform/qt/QtKeychainSecretStore.h"

namespace {

// The log to its file in the cache folder before anything logs; without a
// cache folder it stays on the terminal.
void StartLog(bool verbose) {
  // Verbose also lets the engine log what it keeps out otherwise (chat words).
  ZVLog_SetVerbose(verbose);
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  if (!dirs) return;
  AppLogFile::Options options;
  options.folder = dirs->CacheDir();
  options.verbose = verbose;
  AppLogFile::Install(options);
}

}  // namespace

int main(int argc, char** argv) {
  AppCommandLine command_line(QStringLiteral("zvmeeting"), QStringLiteral("Video meetings: the desktop client."));
  command_line.parser().addOption(
      {QStringLiteral("verbose"), QStringLiteral("Every log line on the terminal too, not only warnings and errors.")});
  // Before the QApplication, which needs a display.
  if (const std::optional<int> done = command_line.answerHelpOrVersion(argc, argv)) return *done;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zvmeeting"));
  if (!command_line.read(QApplication::arguments())) return 2;
  StartLog(ZVApp_VerboseWanted(QApplication::arguments()));
  ZVQuitOnSignals(app);
  QtKeychainSecretStore store;
  const int status = ZVRunApplication(app, dARazaravARA::getCurrentSDK(), store, AppRunOptions{});
  AppLogFile::Uninstall();
  return status;
}
