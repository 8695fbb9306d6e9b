// zvmeeting: the desktop video-meeting client.
#include <QApplication>

#include "app/AppMain.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/qt/QtKeychainSecretStore.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zvmeeting"));
  ZVQuitOnSignals(app);
  QtKeychainSecretStore store;
  return ZVRunApplication(app, dARazaravARA::getCurrentSDK(), store, AppRunOptions{});
}
