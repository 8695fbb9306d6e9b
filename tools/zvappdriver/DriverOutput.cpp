/*
 * Builds the ok, error and event lines, turns control characters into spaces through
 * DriverOneLine, and sends each line with the write system call straight to standard output, with
 * no buffered stream in between.
 */
#include "tools/zvappdriver/DriverOutput.h"

#include <unistd.h>

#include <QByteArray>

namespace {

void WriteLine(const QString& line) {
  QByteArray bytes = DriverOneLine(line).toUtf8();
  bytes.append('\n');
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    // A failed or zero-length write drops the rest of the line rather than retrying.
    if (n <= 0) return;
    done += n;
  }
}

// Empty details add no trailing space: ("ok login", "") gives "ok login", and ("ok login", "x")
// gives "ok login x".
QString Joined(const QString& head, const QString& tail) { return tail.isEmpty() ? head : head + u' ' + tail; }

}  // namespace

QString DriverOneLine(const QString& text) {
  QString line = text;
  for (QChar& c : line) {
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  }
  return line;
}

void DriverOk(const QString& verb, const QString& details) { WriteLine(Joined(QStringLiteral("ok ") + verb, details)); }

void DriverError(const QString& verb, const QString& reason) {
  WriteLine(QStringLiteral("error %1: %2").arg(verb, reason));
}

void DriverEvent(const QString& what, const QString& details) {
  WriteLine(Joined(QStringLiteral("event ") + what, details));
}
