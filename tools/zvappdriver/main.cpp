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
// the settings folder, where the SDK reads its default masters), --views
// headless (no view draws a picture: remote videos go to HeadlessVideo,
// which reports them, and image views such as the camera preview keep
// their pictures unpainted).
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

#include "app/AppCommandLine.h"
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
#include "tools/zvappdriver/HeadlessVideo.h"
#include "tools/zvappdriver/PictureWatcher.h"
#include "tools/zvappdriver/ScriptReader.h"

namespace {

struct Options {
  bool synthetic_camera = false;
  bool headless_video = false;
  QString audio_in;  // a WAV file, or "tone:HZ"
  QString audio_out;
  QString config;
  std::optional<QStringList> remember;  // company, user, password
};

// The engine opens the capture at this rate.
constexpr double kCaptureRate = 11025.0;
constexpr double kToneAmplitude = 8000.0;

// The driver's switches; --help and --version come with AppCommandLine.
void AddOptions(QCommandLineParser& parser) {
  parser.addOptions({
      {QStringLiteral("camera"), QStringLiteral("The test pattern in place of the first V4L2 device."),
       QStringLiteral("synthetic")},
      {QStringLiteral("audio-in"), QStringLiteral("Capture from a 16-bit PCM WAV file, or a tone of HZ."),
       QStringLiteral("WAV|tone:HZ")},
      {QStringLiteral("audio-out"), QStringLiteral("Write what the room plays to a WAV file."), QStringLiteral("WAV")},
      {QStringLiteral("config"), QStringLiteral("The ZVSDKConfig.dat whose folder serves as the program folder."),
       QStringLiteral("ZVSDKConfig.dat")},
      {QStringLiteral("views"),
       QStringLiteral("drawn (the default) or headless: pictures are decoded and converted, never drawn."),
       QStringLiteral("drawn|headless")},
      {QStringLiteral("remember"),
       QStringLiteral("Only write a remembered automatic login (COMPANY USER PASSWORD follow) and end."),
       QStringLiteral("company")},
  });
  parser.addPositionalArgument(QStringLiteral("COMPANY USER PASSWORD"), QStringLiteral("With --remember company."));
}

// The options read by the parser, checked: the values each switch allows,
// and positional arguments only after --remember company.
bool TakeOptions(const QCommandLineParser& parser, Options* o) {
  const QStringList positional = parser.positionalArguments();
  if (parser.isSet(QStringLiteral("remember"))) {
    if (parser.value(QStringLiteral("remember")) != QLatin1String("company") || positional.size() != 3) return false;
    o->remember = positional;
  } else if (!positional.isEmpty()) {
    return false;
  }
  if (parser.isSet(QStringLiteral("camera"))) {
    if (parser.value(QStringLiteral("camera")) != QLatin1String("synthetic")) return false;
    o->synthetic_camera = true;
  }
  if (parser.isSet(QStringLiteral("views"))) {
    const QString views = parser.value(QStringLiteral("views"));
    if (views != QLatin1String("drawn") && views != QLatin1String("headless")) return false;
    o->headless_video = views == QLatin1String("headless");
  }
  o->audio_in = parser.value(QStringLiteral("audio-in"));
  o->audio_out = parser.value(QStringLiteral("audio-out"));
  o->config = parser.value(QStringLiteral("config"));
  for (const char* name : {"audio-in", "audio-out", "config"}) {
    if (parser.isSet(QLatin1String(name)) && parser.value(QLatin1String(name)).isEmpty()) return false;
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
    const double step_sin = std::sin(step);
    const double step_cos = std::cos(step);
    settings.generator = [step, step_sin, step_cos](int16_t* samples, int32_t frames, int32_t channels,
                                                    uint64_t position) {
      // The block's first sample from the sine itself, the others by
      // turning it one step each: a sine per sample cost the driver more
      // than a microphone costs the client, and over one block the turns
      // stay far below one step of the 16-bit samples.
      const double phase = step * static_cast<double>(position % 1000000007ULL);
      double s = std::sin(phase);
      double c = std::cos(phase);
      for (int32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(kToneAmplitude * s));
        for (int32_t ch = 0; ch < channels; ++ch) samples[i * channels + ch] = v;
        const double next_s = s * step_cos + c * step_sin;
        c = c * step_cos - s * step_sin;
        s = next_s;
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
  AppCommandLine command_line(
      QStringLiteral("zvappdriver"),
      QStringLiteral(
          "The desktop application driven by a script on standard input (login, join, click, dclick,\n"
          "rclick, type, key, row, rrow, item, items, menu, mode, close, grab, drag, strokes, graphs, ewbtext, texts,\n"
          "pixel, state, text, enabled, focus, press, write, remember, stall, handoffs, roomdrops, sealdrops, quit): "
          "each command "
          "is "
          "answered "
          "with an ok or error line, and "
          "event lines (window-shown,\n"
          "window-hidden, member-in, member-out, badges, chat, mode, notice, notice-gone, picture, view-hidden) "
          "tell what happens."));
  AddOptions(command_line.parser());
  if (const std::optional<int> done = command_line.answerHelpOrVersion(argc, argv)) return *done;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zvmeeting"));
  Options options;
  if (!command_line.read(QApplication::arguments())) return 2;
  if (!TakeOptions(command_line.parser(), &options)) {
    fprintf(stderr,
            "zvappdriver: --camera takes only synthetic, --views drawn or headless, --remember only company "
            "COMPANY USER PASSWORD; try 'zvappdriver --help'\n");
    return 2;
  }
  if (options.remember) return RememberOnly(*options.remember);
  if (!UseConfig(options.config) || !ChooseAudio(options)) return 1;

  ZVQuitOnSignals(app);
  QtKeychainSecretStore store;
  // Made before the first window shows, so its showing is reported.
  EventWatcher events;
  PictureWatcher pictures;
  // Headless remote videos report their own pictures: nothing to look at.
  if (!options.headless_video) events.SetRoomHandler([&pictures](bool shown) { pictures.SetWatching(shown); });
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
  if (options.headless_video) {
    run.renderer = DriverHeadlessVideoRender();
    run.paintPictures = false;
  }
  const int result = ZVRunApplication(app, dARazaravARA::getCurrentSDK(), store, run);
  PinMesaDrivers();
  if (commands.QuitRequested()) DriverOk(QStringLiteral("quit"));
  return result;
}
