// zvmeeting: the desktop video-meeting client.
#include <QApplication>

#include <optional>

#include "app/AppCommandLine.h"
#include "app/AppMain.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/qt/QtKeychainSecretStore.h"

int main(int argc, char** argv) {
  AppCommandLine command_line(QStringLiteral("zvmeeting"), QStringLiteral("Video meetings: the desktop client."));
  // Before the QApplication, which needs a display.
  if (const std::optional<int> done = command_line.answerHelpOrVersion(argc, argv)) return *done;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zvmeeting"));
  if (!command_line.read(QApplication::arguments())) return 2;
  ZVQuitOnSignals(app);
  QtKeychainSecretStore store;
  return ZVRunApplication(app, dARazaravARA::getCurrentSDK(), store, AppRunOptions{});
}
