/*
 * Chooses one of two translations from the first interface language, sets the shared English image
 * flag from that choice, and installs the matching compiled translation from the resources for as
 * long as the object lives.
 */
#include "app/LanguageProvider.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include "app/ShareUserInfo.h"
#include "av_com/comHelper/ZVLog.h"

QString LanguageProvider::TranslationFor(const QString& language) {
  const QLocale locale(language);
  // Both tests must hold: "zh-Hans-CN" is Chinese in Simplified Han, so it gets "zh_CN";
  // "zh-Hant-TW" has the Traditional Han script and falls to "en".
  const bool chinese = locale.language() == QLocale::Chinese && locale.script() == QLocale::SimplifiedHanScript;
  return chinese ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

LanguageProvider::LanguageProvider(QStringList languages) {
  if (languages.isEmpty()) languages = QLocale::system().uiLanguages();
  const QString first = languages.isEmpty() ? QString() : languages.front();
  const QString wanted = TranslationFor(first);
  english_ = wanted != QLatin1String("zh_CN");
  ShareUserInfo::sharedManager().ENG = english_;
  auto translator = std::make_unique<QTranslator>();
  const QString file = QStringLiteral(":/i18n/app_") + wanted + QStringLiteral(".qm");
  // The translator is kept only when it both loads and installs; otherwise it is destroyed at the
  // end of the constructor, and translation_ stays empty.
  if (translator->load(file) && QCoreApplication::installTranslator(translator.get())) {
    translation_ = wanted;
    translator_ = std::move(translator);
  } else {
    ZVLog_Printf(0, "LanguageProvider: %s cannot be loaded; texts show their keys", file.toUtf8().constData());
  }
  ZVLog_Printf(0, "LanguageProvider: first language [%s], translation [%s], ENG[%d]", first.toUtf8().constData(),
               wanted.toUtf8().constData(), english_ ? 1 : 0);
}

LanguageProvider::~LanguageProvider() {
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
}
