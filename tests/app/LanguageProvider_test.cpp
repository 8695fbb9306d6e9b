// The first interface language picks the translation, and the English
// image flag follows that pick, regional Chinese variants included.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/AppText.h"
#include "app/LanguageProvider.h"
#include "app/ShareUserInfo.h"

TEST(LanguageProvider, FirstLanguageChoosesTextsAndImages) {
  struct Row {
    const char* first;
    const char* translation;
    bool eng;
    const char* help;        // "Help" of "codeLocalizedString"
    const char* room_limit;  // the Chinese key of "lib"
  };
  const Row rows[] = {
      {"zh-Hans", "zh_CN", false, "帮助", "达到最大room数限制"},
      // A regional variant: Chinese texts, so Chinese images too.
      {"zh-Hans-CN", "zh_CN", false, "帮助", "达到最大room数限制"},
      {"zh-CN", "zh_CN", false, "帮助", "达到最大room数限制"},
      {"zh", "zh_CN", false, "帮助", "达到最大room数限制"},
      {"zh-Hant-TW", "en", true, "Help", "Room limit reached"},
      {"en-US", "en", true, "Help", "Room limit reached"},
      {"de-DE", "en", true, "Help", "Room limit reached"},
      {"", "en", true, "Help", "Room limit reached"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.first);
    ShareUserInfo::sharedManager().ENG = !r.eng;
    const LanguageProvider language(QStringList{QString::fromUtf8(r.first), QStringLiteral("zh-Hans")});
    EXPECT_EQ(language.translation().toStdString(), r.translation);
    EXPECT_EQ(language.english(), r.eng);
    EXPECT_EQ(ShareUserInfo::sharedManager().ENG, r.eng);
    EXPECT_EQ(CodeText("Help").toStdString(), r.help);
    EXPECT_EQ(LibText("达到最大room数限制").toStdString(), r.room_limit);
    EXPECT_EQ(LibText("A key no table has").toStdString(), "A key no table has");
  }
  EXPECT_EQ(CodeText("Help").toStdString(), "Help") << "no translation once the provider is gone";
}
