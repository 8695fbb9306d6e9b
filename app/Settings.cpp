/*
 * Opens the INI settings file through QSettings only after forcing it to be a private regular
 * file, and keeps password keys out of it. Open finds the configuration folder and goes through
 * OpenFile, which builds a Settings only when MakePrivate succeeds. sync restores the 0600 mode
 * after each write. setValue refuses the keys in kPasswordKeys, and takeLegacyPasswords takes them
 * out of an existing file and writes it at once.
 */
#include "app/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QSettings>

#include "av_com/comHelper/ZVLog.h"
#include "sdk/platform/ZVXdgDirs.h"

namespace {

constexpr mode_t kFileMode = 0600;

constexpr const char* kPasswordKeys[] = {Settings::kUserPasswordInCompany, Settings::kUserPassword,
                                         Settings::kUnknowRoomPassword};

// Makes the file 0600 before anything is written to it, and tightens an
// existing one.
bool MakePrivate(const QString& path) {
  const QByteArray name = path.toLocal8Bit();
  // O_CREAT with kFileMode makes a new file 0600 from its first byte, O_NOFOLLOW fails on a
  // symlink instead of following it, and without O_TRUNC an existing file's contents stay.
  const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0) {
    ZVLog_Printf(0, "Settings: cannot open %s: %s", name.constData(), strerror(errno));
    return false;
  }
  struct stat st {};
  const bool ok =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ((st.st_mode & 07777) == kFileMode || fchmod(fd, kFileMode) == 0);
  close(fd);
  if (!ok) ZVLog_Printf(0, "Settings: cannot make %s a private file", name.constData());
  return ok;
}

}  // namespace

std::optional<Settings> Settings::Open() {
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  if (!dirs) return std::nullopt;
  return OpenFile(QString::fromStdString(dirs->ConfigDir()) + kFileName);
}

std::optional<Settings> Settings::OpenFile(const QString& path) {
  if (!MakePrivate(path)) return std::nullopt;
  return Settings(path);
}

Settings::Settings(const QString& path)
    : path_(path), store_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

Settings::Settings(Settings&&) noexcept = default;
Settings& Settings::operator=(Settings&&) noexcept = default;

Settings::~Settings() {
  // A moved-from Settings holds a null store_, so only the owning object writes.
  if (store_) sync();
}

bool Settings::IsPasswordKey(const QString& key) {
  for (const char* k : kPasswordKeys) {
    if (key == QLatin1String(k)) return true;
  }
  return false;
}

QString Settings::value(const QString& key) const { return store_->value(key).toString(); }

bool Settings::contains(const QString& key) const { return store_->contains(key); }

bool Settings::isYes(const QString& key) const { return value(key) == QLatin1String("YES"); }

int Settings::intValue(const QString& key) const {
  const QString text = value(key).trimmed();
  qsizetype digits = 0;
  // Example: " -12abc" trims to "-12abc", digits stops at 3 and "-12" gives -12; "abc", a lone "-"
  // or a number too big for int fails toInt and gives 0.
  if (digits < text.size() && (text[0] == u'-' || text[0] == u'+')) ++digits;
  while (digits < text.size() && text[digits].isDigit()) ++digits;
  bool ok = false;
  const int number = text.left(digits).toInt(&ok);
  return ok ? number : 0;
}

bool Settings::setValue(const QString& key, const QString& value) {
  if (IsPasswordKey(key)) {
    ZVLog_Printf(0, "Settings: %s is a password and goes to the secret store, not the file", key.toUtf8().constData());
    return false;
  }
  store_->setValue(key, value);
  return true;
}

void Settings::remove(const QString& key) { store_->remove(key); }

bool Settings::sync() {
  store_->sync();
  // QSettings replaces the file through a temporary one; keep the mode.
  const QByteArray name = path_.toLocal8Bit();
  struct stat st {};
  if (stat(name.constData(), &st) == 0 && (st.st_mode & 07777) != kFileMode) chmod(name.constData(), kFileMode);
  // The mode is restored before the status is checked, so it holds even after a failed write.
  if (store_->status() != QSettings::NoError) {
    ZVLog_Printf(0, "Settings: %s could not be written", name.constData());
    return false;
  }
  return true;
}

std::map<QString, QString> Settings::takeLegacyPasswords() {
  std::map<QString, QString> found;
  for (const char* key : kPasswordKeys) {
    if (!store_->contains(key)) continue;
    const QString secret = store_->value(key).toString();
    // An empty stored password is removed but not returned; sync runs only when something was
    // returned.
    if (!secret.isEmpty()) found.emplace(QLatin1String(key), secret);
    store_->remove(key);
  }
  if (!found.empty()) {
    ZVLog_Printf(0, "Settings: %zu remembered password(s) found in the file; moved out of it", found.size());
    sync();
  }
  return found;
}
