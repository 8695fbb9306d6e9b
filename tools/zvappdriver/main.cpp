// zvappdriver: the desktop application, started as the zvmeeting program
// starts it, driven by a script on standard input as a user would drive it,
// with what happens printed as event lines (see DriverOutput, EventWatcher,
// PictureWatcher); for end-to-end tests and benchmarks of two or more
// clients on the local servers.
//
// Switches the product lacks: --camera synthetic (the test pattern in place
// of the first V4L2 device), --audio-in WAV|tone:HZ and --audio-out WAV (the
// audio device on the file back end; without them it has neither capture
// nor playback, so no sound device is touched), --config FILE (a
// ZVSDKConfig.dat whose folder serves as the program folder; a copy goes to
// the settings folder, where the SDK reads its default masters).
// `--remember company C U P` only writes a remembered automatic company
// login (settings and secret store) and ends.
//
// The end of the script ends the application the ordinary way, as "quit"
// does; so do SIGTERM and SIGINT.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "app/AppMain.h"
#include "app/AppSecrets.h"
#include "app/Settings.h"
#include "av_com/auddev/ZVAudioBackend.h"
#include "av_com/comHelper/ZVPath.h"
#include "sdk/facade/dARazaravARA.h"
#include "sdk/platform/ZVXdgDirs.h"
#include "sdk/platform/qt/QtKeychainSecretStore.h"
#include "tools/zvappdriver/CommandInterpreter.h"
#include "tools/zvappdriver/DriverOutput.h"
#include "tools/zvappdriver/DriverRemember.h"
#include "tools/zvappdriver/EventWatcher.h"
#include "tools/zvappdriver/PictureWatcher.h"
#include "tools/zvappdriver/ScriptReader.h"

namespace {

struct Options {
  bool synthetic_camera = false;
  QString audio_in;  // a WAV file, or "tone:HZ"
  QString audio_out;
  QString config;
  std::optional<QStringList> remember;  // company, user, password
};

// The engine opens the capture at this rate.
constexpr double kCaptureRate = 11025.0;
constexpr double kToneAmplitude = 8000.0;

void Usage() {
  fprintf(stderr,
          "usage: zvappdriver [--camera synthetic] [--audio-in WAV|tone:HZ] [--audio-out WAV]\n"
          "                   [--config ZVSDKConfig.dat]\n"
          "       zvappdriver --remember company COMPANY USER PASSWORD\n"
          "Reads commands on standard input (login, join, click, dclick, rclick, type, key, row,\n"
          "rrow, menu, mode, close, grab, state, remember, quit), answers each with an ok or error\n"
          "line and prints event lines (window-shown, window-hidden, member-in, member-out, chat,\n"
          "mode, picture, view-hidden).\n");
}

bool ParseArgs(const QStringList& args, Options* o) {
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == QLatin1String("--camera") && has_value && args[i + 1] == QLatin1String("synthetic")) {
      o->synthetic_camera = true;
      ++i;
    } else if (a == QLatin1String("--audio-in") && has_value && !args[i + 1].isEmpty()) {
      o->audio_in = args[++i];
    } else if (a == QLatin1String("--audio-out") && has_value && !args[i + 1].isEmpty()) {
      o->audio_out = args[++i];
    } else if (a == QLatin1String("--config") && has_value && !args[i + 1].isEmpty()) {
      o->config = args[++i];
    } else if (a == QLatin1String("--remember") && i + 4 < args.size() && args[i + 1] == QLatin1String("company")) {
      o->remember = QStringList{args[i + 2], args[i + 3], args[i + 4]};
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// The tone's frequency of "tone:HZ" (audible, below half the capture
// rate), or nothing.
std::optional<double> ToneHz(const QString& audio_in) {
  if (!audio_in.startsWith(QLatin1String("tone:"))) return std::nullopt;
  bool ok = false;
  const double hz = audio_in.mid(5).toDouble(&ok);
  if (!ok || hz < 20 || hz >= kCaptureRate / 2) return std::nullopt;
  return hz;
}

// Before the SDK opens the audio device: the file back end, with the
// capture and playback the switches ask for.
bool ChooseAudio(const Options& o) {
  ZVAudioBackendSettings settings;
  settings.kind = ZVAudioBackendKind::kFile;
  if (o.audio_in.isEmpty()) {
    settings.no_input = true;
  } else if (o.audio_in.startsWith(QLatin1String("tone:"))) {
    const std::optional<double> hz = ToneHz(o.audio_in);
    if (!hz) {
      fprintf(stderr, "zvappdriver: --audio-in tone:HZ needs 20 <= HZ < %g\n", kCaptureRate / 2);
      return false;
    }
    const double step = 2.0 * M_PI * *hz / kCaptureRate;
    settings.generator = [step](int16_t* samples, int32_t frames, int32_t channels, uint64_t position) {
      for (int32_t i = 0; i < frames; ++i) {
        const double phase = step * static_cast<double>((position + static_cast<uint64_t>(i)) % 1000000007ULL);
        const auto v = static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
        for (int32_t c = 0; c < channels; ++c) samples[i * channels + c] = v;
      }
    };
  } else {
    if (!QFileInfo(o.audio_in).isReadable()) {
      fprintf(stderr, "zvappdriver: cannot read %s\n", qPrintable(o.audio_in));
      return false;
    }
    settings.capture_wav = o.audio_in.toStdString();
  }
  if (o.audio_out.isEmpty()) {
    settings.no_output = true;
  } else {
    settings.play_file = o.audio_out.toStdString();
  }
  ZVSetAudioBackendSettings(settings);
  return true;
}

// The configuration's folder as the program folder, and its copy in the
// settings folder (the default masters are read there).
bool UseConfig(const QString& config) {
  if (config.isEmpty()) return true;
  const QFileInfo file(config);
  if (!file.isReadable()) {
    fprintf(stderr, "zvappdriver: cannot read %s\n", qPrintable(config));
    return false;
  }
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  if (!dirs) {
    fprintf(stderr, "zvappdriver: the settings folder cannot be made\n");
    return false;
  }
  const std::string folder = file.absolutePath().toStdString() + "/";
  ZVSetModuleDir_C(folder.c_str());
  const std::string copy = dirs->ConfigDir() + "ZVSDKConfig.dat";
  // It holds the keys: owner only.
  if (ZVCopyFile_C(file.absoluteFilePath().toStdString().c_str(), copy.c_str(), 0600) == 0) {
    fprintf(stderr, "zvappdriver: cannot copy %s to the settings folder\n", qPrintable(config));
    return false;
  }
  return true;
}

// Mesa loads its driver from a "dri" folder and unloads it when the last GL
// display closes at exit; the driver's process-lifetime allocations would
// then show in a leak report without a module name, past the desktop
// libraries' suppressions.  Keeping the driver loaded lets them match.
void PinMesaDrivers() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.find("/dri/") != std::string::npos) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

int RememberOnly(const QStringList& login) {
  std::optional<Settings> settings = Settings::Open();
  if (!settings) {
    fprintf(stderr, "zvappdriver: the settings cannot be opened\n");
    return 1;
  }
  QtKeychainSecretStore store;
  AppSecrets secrets(store);
  if (!DriverRememberCompanyLogin(*settings, secrets, login[0], login[1], login[2])) {
    fprintf(stderr, "zvappdriver: the secret store did not take the password\n");
    return 1;
  }
  DriverOk(QStringLiteral("remember"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zvmeeting"));
  Options options;
  if (!ParseArgs(QApplication::arguments(), &options)) {
    Usage();
    return 2;
  }
  if (options.remember) return RememberOnly(*options.remember);
  if (!UseConfig(options.config) || !ChooseAudio(options)) return 1;

  ZVQuitOnSignals(app);
  QtKeychainSecretStore store;
  // Made before the first window shows, so its showing is reported.
  EventWatcher events;
  PictureWatcher pictures;
  events.SetRoomHandler([&pictures](bool shown) { pictures.SetWatching(shown); });
  CommandInterpreter commands;
  ScriptReader script(
      STDIN_FILENO, [&commands](const QString& line) { commands.Run(line); },
      [&commands] {
        // The end of the script quits as "quit" does, unless it did.
        if (!commands.QuitRequested()) QCoreApplication::quit();
      },
      [](const QString& start) { DriverError(start.section(u' ', 0, 0), QStringLiteral("line too long")); });

  AppRunOptions run;
  run.syntheticCamera = options.synthetic_camera;
  const int result = ZVRunApplication(app, dARazaravARA::getCurrentSDK(), store, run);
  PinMesaDrivers();
  if (commands.QuitRequested()) DriverOk(QStringLiteral("quit"));
  return result;
}
