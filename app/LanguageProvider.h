// Chooses the language of the texts and of the images from the user's
// first interface language: simplified Chinese ("zh-Hans", "zh-CN",
// "zh-Hans-CN", plain "zh") gets the Chinese translation; every other
// language the English one.  The English image flag (ShareUserInfo::ENG)
// follows the same choice, so images and texts always agree, regional
// variants of Chinese included.
//
// GUI thread; a QCoreApplication must exist.  The translation stays
// installed while the object lives.
#pragma once

#include <memory>

#include <QString>
#include <QStringList>

class QTranslator;

class LanguageProvider {
 public:
  // languages: the user's interface languages, first preferred first;
  // an empty list reads the system's (QLocale::uiLanguages).
  explicit LanguageProvider(QStringList languages = {});
  ~LanguageProvider();
  LanguageProvider(const LanguageProvider&) = delete;
  LanguageProvider& operator=(const LanguageProvider&) = delete;

  // "zh_CN" or "en": the translation for a first language.
  static QString TranslationFor(const QString& language);

  // The translation installed ("zh_CN" or "en"); empty when it could not
  // be loaded (one log line; the keys show as they stand).
  const QString& translation() const { return translation_; }
  bool english() const { return english_; }

 private:
  QString translation_;
  bool english_ = true;
  std::unique_ptr<QTranslator> translator_;
};
