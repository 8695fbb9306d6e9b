// The first interface language picks the translation, and the English
// image flag follows that pick, regional Chinese variants included.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/AppText.h"
#include "app/LanguageProvider.h"
#include "app/ShareUserInfo.h"
#include "app/windows/room/MeetingStateRules.h"
#include "app/windows/room/MemberRules.h"
#include "app/windows/room/PenSettings.h"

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

namespace {

bool HasHan(const QString& text) {
  for (const QChar c : text) {
    if (c.script() == QChar::Script_Han) return true;
  }
  return false;
}

}  // namespace

// The room window's pen colours, tool tips and rights menu, the join
// alert's button and the reasons of disabled controls: in English no
// Chinese text shows, in Chinese each is translated.
TEST(LanguageProvider, RoomTextsInEachLanguageAreThatLanguages) {
  MenuFlags flags;
  RoomModes chaired;
  chaired.adminMode = true;
  chaired.myType = 1;
  RoomModes free = chaired;
  free.adminMode = false;
  free.speakFree = true;
  QStringList keys;
  for (const RoomModes& room : {chaired, free}) {
    for (const MenuItem& item : MemberMenuItems(room, flags)) keys << QString::fromLatin1(item.title);
  }
  for (const MeetingStateInput& in :
       {MeetingStateInput{2, 0, true, true, false, false}, MeetingStateInput{2, 0, false, false, true, false},
        MeetingStateInput{2, 0, false, true, false, false}}) {
    const MeetingStateView v = MeetingStateRules(in);
    for (const char* key : {v.segmentReason, v.voiceReason, v.videoReason}) {
      if (key != nullptr) keys << QString::fromLatin1(key);
    }
  }
  ASSERT_GE(keys.size(), 10);
  for (const char* language : {"en-US", "zh-Hans"}) {
    SCOPED_TRACE(language);
    const LanguageProvider provider(QStringList{QString::fromLatin1(language)});
    const bool chinese = std::string(language) == "zh-Hans";
    QStringList texts = WhiteColorItems();
    for (const QString& key : keys) texts << LibText(key.toLatin1().constData());
    // Keys given in Chinese: English texts in the English interface.
    texts << LibText("白板") << LibText("本地视频") << CodeText("确定");
    texts << CodeText("Company accounts cannot create meetings here")
          << CodeText("Not available when signed in by server address");
    for (const QString& text : texts) {
      EXPECT_EQ(HasHan(text), chinese) << text.toStdString();
    }
  }
}

namespace {

// Every key the application's sources give CodeText or LibText as a
// literal, with its table: {"codeLocalizedString" or "lib", key}.
std::vector<std::pair<std::string, std::string>> KeysOfTheSources() {
  static const QRegularExpression call(QStringLiteral(R"re(\b(CodeText|LibText)\("((?:[^"\\]|\\.)*)"\))re"));
  std::vector<std::pair<std::string, std::string>> keys;
  QDirIterator files(QString::fromUtf8(ZV_TEST_DATA_DIR "/../app"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                     QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.readAll());
    for (auto it = call.globalMatch(text); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      // Escapes do not occur in the keys.
      if (m.captured(2).contains(u'\\')) continue;
      keys.emplace_back(m.captured(1) == QLatin1String("CodeText") ? "codeLocalizedString" : "lib",
                        m.captured(2).toStdString());
    }
  }
  return keys;
}

}  // namespace

// Every text key the windows use as a literal has an entry in each
// language: in Chinese each reads Chinese (names of the product aside), in
// English none does.
TEST(LanguageProvider, EveryKeyOfTheSourcesReadsInEachLanguage) {
  const auto keys = KeysOfTheSources();
  ASSERT_GT(keys.size(), 100u);
  const std::set<std::string> neutral{"zvmeeting"};
  for (const char* language : {"en-US", "zh-Hans"}) {
    SCOPED_TRACE(language);
    const LanguageProvider provider(QStringList{QString::fromLatin1(language)});
    const bool chinese = std::string(language) == "zh-Hans";
    for (const auto& [table, key] : keys) {
      if (neutral.count(key) != 0) continue;
      const QString text = QCoreApplication::translate(table.c_str(), key.c_str());
      EXPECT_EQ(HasHan(text), chinese) << table << " \"" << key << "\" reads \"" << text.toStdString() << "\"";
    }
  }
}
