#include "app/AppLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

// The state the hooks share.  Engine threads log at any time, also while
// the program ends, so it is made once and never destroyed; the mutex
// keeps a line whole and a rotation from running under a write.
struct LogState {
  ZVMutex mutex;
  int fd = -1;
  std::string path;
  uint64_t size = 0;
  uint64_t rotateBytes = kAppLogRotateBytes;
  bool verbose = false;
  bool installed = false;
  QtMessageHandler previousQt = nullptr;
};

LogState& State() {
  static LogState* const state = new LogState;
  return *state;
}

void WriteAll(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// O_NOFOLLOW: the cache folder is the user's own (0700), but a link placed
// there must not send the log elsewhere.  An existing file keeps its data
// and is made private.
int OpenFile(const std::string& path, uint64_t* size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Caller holds the lock.  The old file becomes ".1", replacing the one
// before it; when the new file cannot be opened the log stops rather than
// growing the old one without bound.
void RotateLocked(LogState& s) {
  ::close(s.fd);
  s.fd = -1;
  const std::string old = s.path + ".1";
  if (::rename(s.path.c_str(), old.c_str()) != 0) return;
  s.fd = OpenFile(s.path, &s.size);
}

void WriteToFile(const char* data, size_t length) {
  LogState& s = State();
  std::scoped_lock lock(s.mutex);
  if (s.fd < 0) return;
  if (s.size > 0 && s.size + length > s.rotateBytes) RotateLocked(s);
  if (s.fd < 0) return;
  WriteAll(s.fd, data, length);
  s.size += length;
}

bool Verbose() {
  LogState& s = State();
  std::scoped_lock lock(s.mutex);
  return s.verbose;
}

void EngineLine(const char* line, size_t length) {
  WriteToFile(line, length);
  if (Verbose()) WriteAll(STDOUT_FILENO, line, length);
}

const char* QtLevel(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return "debug";
    case QtInfoMsg:
      return "info";
    case QtWarningMsg:
      return "warning";
    case QtCriticalMsg:
      return "error";
    case QtFatalMsg:
      return "fatal";
  }
  return "?";
}

void QtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray text = qFormatLogMessage(type, context, message).toUtf8();
  const QByteArray stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")).toLatin1();
  const QByteArray line = "Qt:[" + stamp + "] " + QtLevel(type) + ": " + text + "\n";
  WriteToFile(line.constData(), static_cast<size_t>(line.size()));
  const bool problem = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
  if (problem || Verbose()) {
    const QByteArray terminal = text + "\n";
    WriteAll(STDERR_FILENO, terminal.constData(), static_cast<size_t>(terminal.size()));
  }
}

}  // namespace

bool ZVApp_VerboseWanted(const QStringList& arguments) {
  if (arguments.contains(QStringLiteral("--verbose"))) return true;
  const char* value = std::getenv(kAppLogVerboseVariable);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool AppLogFile::Install(const Options& options) {
  LogState& s = State();
  {
    std::scoped_lock lock(s.mutex);
    if (s.installed) return true;
    s.path = options.folder + kAppLogFileName;
    s.fd = OpenFile(s.path, &s.size);
    s.rotateBytes = options.rotateBytes;
    s.verbose = options.verbose;
    if (s.fd < 0) {
      const std::string line = "zvmeeting: cannot open the log file " + s.path + ": " + std::strerror(errno) + "\n";
      WriteAll(STDERR_FILENO, line.data(), line.size());
      s.path.clear();
      return false;
    }
  }
  ZVLog_SetConsoleHook(&EngineLine);
  s.previousQt = qInstallMessageHandler(&QtMessage);
  s.installed = true;
  return true;
}

void AppLogFile::Uninstall() {
  LogState& s = State();
  if (!s.installed) return;
  ZVLog_SetConsoleHook(nullptr);
  qInstallMessageHandler(s.previousQt);
  std::scoped_lock lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.path.clear();
  s.previousQt = nullptr;
  s.installed = false;
}

std::string AppLogFile::Path() {
  LogState& s = State();
  std::scoped_lock lock(s.mutex);
  return s.path;
}
