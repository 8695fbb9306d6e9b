#include "app/AppMain.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/AppEvents.h"
#include "app/AppSecrets.h"
#include "app/AppText.h"
#include "app/AppWindows.h"
#include "app/LanguageProvider.h"
#include "app/SdkSeams.h"
#include "app/Settings.h"
#include "app/WindowFactory.h"
#include "app/WindowPlacer.h"
#include "app/ZVLogViewController.h"
#include "app/widgets/WindowKeys.h"
#include "av_com/comHelper/ZVDataDirs.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVPath.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/facade/qt/ZVQtViewFactory.h"
#include "sdk/platform/ZVXdgDirs.h"
#include "sdk/platform/qt/QtMainQueue.h"

namespace {

constexpr const char* kAppIni = "app.ini";

// The application's defaults shipped beside the program go to the settings
// folder at the first start (0600), where the user may edit them.
AboutSettings InstallAndReadAbout(const std::string& config_dir) {
  const std::string from = ZVFindDataFile(kAppIni);
  const std::string to = config_dir + kAppIni;
  if (ZVFileHasData_C(to.c_str()) == 0 && ZVFileHasData_C(from.c_str()) != 0) {
    ZVCopyFile_C(from.c_str(), to.c_str(), 0600);
  }
  return AboutSettings::Read(QString::fromStdString(to));
}

// Closes and deletes the windows still open at quit, while the context they
// use is still there.
void CloseWindows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) w->close();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
}

}  // namespace

int ZVRunApplication(QApplication& app, dARazaravARA& sdk, IZVSecretStore& store, const AppRunOptions& options) {
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  std::optional<Settings> settings =
      dirs ? Settings::OpenFile(QString::fromStdString(dirs->ConfigDir()) + QLatin1String(Settings::kFileName))
           : std::nullopt;
  if (!settings) {
    ZVLog_Printf(0, "zvmeeting: the settings folder cannot be made; not started");
    return 1;
  }
  QtMainQueue queue;
  // The views are widgets the room window places; the factory outlives the
  // SDK object's initialised time (it ends at quit, inside the loop).
  ZVQtViewFactory views;
  views.UseSyntheticCamera(options.syntheticCamera);
  if (options.renderer) views.UseRenderer(*options.renderer);
  views.PaintPictures(options.paintPictures);
  sdk.SetPlatform(&queue, options.center != nullptr ? options.center : &ZVNotificationCenter::Default(), &store,
                  &views);

  const LanguageProvider language(options.languages);
  // Every window answers the keyboard alike, the ones made elsewhere too.
  ZVGiveEveryWindowKeys(app);
  // The name in window titles, and the whole title of an alert that has
  // none of its own: in the interface's language too.
  QGuiApplication::setApplicationDisplayName(CodeText("zvmeeting"));
  AppSecrets secrets(store);
  for (const auto& [key, secret] : settings->takeLegacyPasswords()) secrets.write(key, secret);

  AppEvents events;
  WindowFactory windows = AppWindows();
  SdkSeam sdk_seam(sdk);
  WebApiSeam web_seam(sdk);
  AppContext context;
  context.sdk = &sdk_seam;
  context.webApi = &web_seam;
  context.settings = &*settings;
  context.secrets = &secrets;
  context.events = &events;
  context.windows = &windows;
  context.join = std::make_unique<JoinService>(sdk_seam);
  AppDelegate delegate(context, InstallAndReadAbout(dirs->ConfigDir()));
  AppContext::install(&context);
  // Every window opens whole on its screen, over the window it belongs to.
  WindowPlacer placer;
  app.installEventFilter(&placer);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

  // The initial window comes first, the launch after it, as the platform
  // loads the first window before it tells the delegate.
  if (QWidget* first = windows.logIn(LogInHandOver{})) first->show();
  delegate.applicationDidFinishLaunching();
  if (sdk.IsInited()) ZVLog_Printf(0, "zvmeeting: started, SDK initialised");

  const int result = app.exec();

  delegate.applicationWillTerminate();
  CloseWindows();
  context.sharedMeetingController.reset();
  AppContext::install(nullptr);
  settings->sync();
  return result;
}

void ZVQuitOnSignals(QApplication& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) {
    ZVLog_Printf(0, "zvmeeting: no signal pipe; SIGTERM ends the program without its quit steps");
    return;
  }
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte = 0;
    [[maybe_unused]] const ssize_t n = read(g_signal_pipe[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
