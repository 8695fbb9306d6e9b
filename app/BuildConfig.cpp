/*
 * Reads one key from an INI file: the compiled-in resource, unless a test has set another path in
 * the function-local static.
 */
#include "app/BuildConfig.h"

#include <QSettings>

namespace {

QString& Source() {
  static QString source = QStringLiteral(":/set.ini");
  return source;
}

}  // namespace

QString BuildConfig::isThereIP() {
  const QSettings set(Source(), QSettings::IniFormat);
  return set.value(QStringLiteral("IsThereIP")).toString();
}

void BuildConfig::setSourceForTesting(const QString& path) {
  Source() = path.isEmpty() ? QStringLiteral(":/set.ini") : path;
}
