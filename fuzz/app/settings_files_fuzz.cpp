// The application's readers of its own settings files on arbitrary bytes:
// the first byte picks the reader, the rest is the file.  zvmeeting.conf
// (Settings: every key the windows read, the legacy passwords taken out and
// the file written back) and app.ini (the Help item's [About] and the demo
// rooms' [DemoRooms]).  A user or an older version may have left anything
// in these files: a reader must give values or nothing, never crash or read
// beyond the file.
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/AppDelegate.h"
#include "app/Settings.h"
#include "app/windows/main/RoomEntry.h"

namespace {

bool WriteFile(const QString& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void ReadSettings(const QString& path) {
  std::optional<Settings> settings = Settings::OpenFile(path);
  if (!settings) return;
  const char* keys[] = {Settings::kLogInStyle,  Settings::kRememberState, Settings::kAutoLogInState,
                        Settings::kCompanyName, Settings::kUserName,      Settings::kUnknowName,
                        Settings::kWhiteColor,  Settings::kWhiteLine,     Settings::kVideoQuality,
                        Settings::kVideoSize,   Settings::kVoiceAgc,      Settings::kTempDeleteAry};
  for (const char* key : keys) {
    const QString name = QString::fromLatin1(key);
    (void)settings->value(name);
    (void)settings->isYes(name);
    (void)settings->intValue(name);
  }
  for (const auto& [key, password] : settings->takeLegacyPasswords()) {
    if (!Settings::IsPasswordKey(key)) std::abort();
    (void)password;
  }
  (void)settings->sync();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static QTemporaryDir* dir = new QTemporaryDir();
  if (!dir->isValid()) return 0;
  const uint8_t which = data[0] % 2;
  const QString path = dir->filePath(which == 0 ? QStringLiteral("zvmeeting.conf") : QStringLiteral("app.ini"));
  if (!WriteFile(path, data + 1, size - 1)) return 0;
  if (which == 0) {
    ReadSettings(path);
  } else {
    const AboutSettings about = AboutSettings::Read(path);
    if (!about.url.isEmpty() && about.url.scheme() != QLatin1String("http") &&
        about.url.scheme() != QLatin1String("https")) {
      std::abort();
    }
    (void)DemoRoomPasswords::Read(path);
  }
  return 0;
}
