// Every window in each interface language shows that language only: in
// English no Chinese character, in Chinese no English word.  The texts read
// are what a user sees: the window's title, each caption, button,
// placeholder, tool tip, combo box entry and column header, hidden ones
// included (a window shows them in another state).  Names the test
// data gives (users, rooms, groups), brand words and units are the same in
// both languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>

#include <iterator>
#include <string>

#include "AppTestContext.h"
#include "EveryWindow.h"
#include "ZvGuiTest.h"
#include "app/LanguageProvider.h"
#include "app/ZVLogViewController.h"
#include "app/windows/room/MemberImages.h"

namespace {

// Words that are no language's: the test data's names, brand and product
// words, units.
const QSet<QString>& NeutralWords() {
  static const QSet<QString> words{// Test data (EveryWindow.h, MainWindowTestSupport.h).
                                   "Alice", "Bob", "Carol", "Erin", "Lobby", "Board", "Big", "id", "room", "Bob's",
                                   "Friends", "Demo", "Company", "subject", "Weekly", "review", "Quarterly", "figures",
                                   "umx", "bob", "acme", "alice",
                                   // Product words and units ("PIN" and the
                                   // application's name have Chinese words).
                                   "ID", "IP", "Kbps", "Mbps", "fps", "px"};
  return words;
}

bool IsHan(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool HasHan(const QString& text) {
  for (const char32_t c : text.toUcs4()) {
    if (IsHan(c)) return true;
  }
  return false;
}

// The English words of a text that are no name: runs of two or more Latin
// letters outside the neutral words.
QStringList EnglishWords(const QString& text) {
  static const QRegularExpression word(QStringLiteral("[A-Za-z][A-Za-z']+"));
  QStringList found;
  for (auto it = word.globalMatch(text); it.hasNext();) {
    const QString w = it.next().captured();
    if (!NeutralWords().contains(w)) found << w;
  }
  return found;
}

QString Plain(const QString& text, Qt::TextFormat format) {
  if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
  }
  return text;
}

// What the window shows, each text with where it stands.
std::vector<std::pair<std::string, QString>> ShownTexts(QWidget& window) {
  std::vector<std::pair<std::string, QString>> texts;
  const auto add = [&](const QObject* o, const char* what, const QString& text) {
    if (!text.trimmed().isEmpty()) texts.emplace_back(what + (" " + o->objectName().toStdString()), text);
  };
  add(&window, "title", window.windowTitle());
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  widgets.prepend(&window);
  for (QWidget* w : widgets) {
    if (w->window() != &window) continue;  // a window of its own
    add(w, "tool tip of", w->toolTip());
    if (auto* label = qobject_cast<QLabel*>(w)) add(w, "label", Plain(label->text(), label->textFormat()));
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(w, "button", button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) add(w, "placeholder", edit->placeholderText());
    if (auto* box = qobject_cast<QGroupBox*>(w)) add(w, "group", box->title());
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < combo->count(); ++i) add(w, "entry", combo->itemText(i));
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) add(w, "tab", tabs->tabText(i));
    }
    if (auto* header = qobject_cast<QHeaderView*>(w); header != nullptr && header->model() != nullptr) {
      for (int i = 0; i < header->count(); ++i) {
        add(w, "column", header->model()->headerData(i, header->orientation()).toString());
      }
    }
  }
  return texts;
}

}  // namespace

TEST(WindowTexts, EachWindowInEachLanguageShowsThatLanguageOnly) {
  AppTestContext ctx;
  ctx.delegate().applicationDidFinishLaunching();
  int walked = 0;
  size_t read = 0;
  for (const char* language : {"en-US", "zh-Hans"}) {
    const LanguageProvider provider(QStringList{QString::fromLatin1(language)});
    const bool chinese = !provider.english();
    for (const WindowRow& r : EveryWindow()) {
      SCOPED_TRACE(std::string(language) + ": " + r.name);
      QWidget opener;
      opener.setObjectName("opener");
      opener.resize(400, 300);
      opener.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&opener));
      ASSERT_TRUE(EveryWindowActivate(opener));

      QPointer<QWidget> w = r.open(ctx, opener);
      ASSERT_TRUE(w);
      w->setAttribute(Qt::WA_DeleteOnClose);
      w->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
      QCoreApplication::processEvents();
      ASSERT_TRUE(w) << "closed itself on opening";
      // The room-join window shows a busy bar only.
      const auto texts = ShownTexts(*w);
      read += texts.size();
      for (const auto& [where, text] : texts) {
        if (chinese) {
          const QStringList english = EnglishWords(text);
          EXPECT_TRUE(english.isEmpty()) << where << " \"" << text.toStdString() << "\": English words \""
                                         << english.join(' ').toStdString() << "\"";
        } else {
          EXPECT_FALSE(HasHan(text)) << where << " \"" << text.toStdString() << "\"";
        }
      }
      // Each text whole in this language too.
      ExpectNoCutText(*w);
      ++walked;
      EveryWindowClose(ctx, w, opener);
    }
  }
  EXPECT_EQ(walked, 2 * static_cast<int>(EveryWindow().size()));
  EXPECT_GT(read, 200u) << "texts read in both languages";
  ctx.sdk().delegate = nullptr;
}

// The words users met unclear or untranslated: the keys stay as they are,
// each language shows its own display text.  And every state of a member
// row's buttons has a tool tip in each language.
TEST(WindowTexts, TheKeysShowTheirWordsInEachLanguage) {
  struct Row {
    const char* table;
    const char* key;
    const char* english;
    const char* chinese;
  };
  const Row rows[] = {
      {"codeLocalizedString", "Can not link server", "Cannot connect to the server", "无法连接服务器"},
      {"lib", "Can not link server", "Cannot connect to the server", "无法连接服务器"},
      {"lib", "DSV", "Voice Activation (DSV)", "语音激活"},
      {"codeLocalizedString", "name", "Name", "姓名"},
      {"codeLocalizedString", "check", "Choose", "选择"},
      {"codeLocalizedString", "PIN", "PIN", "验证码"},
      {"codeLocalizedString", "zvmeeting", "zvmeeting", "视频会议"},
      {"codeLocalizedString", "暂无SDK", "Not available", "暂无"},
      {"codeLocalizedString", "Forgot Password", "Forgot Password", "忘记密码"},
      {"codeLocalizedString", "Enter a mobile number or e-mail", "Enter a mobile number or e-mail",
       "请输入手机号或邮箱"},
      {"codeLocalizedString", "Left the meeting: %1", "Left the meeting: %1", "已离开会议：%1"},
      // The delete sheet asks plainly.
      {"codeLocalizedString", "Sure to delete?", "Delete this entry?", "要删除这一项吗？"},
  };
  const char* const badges[] = {"handup",  "voiceOn", "voiceOff", "voiceHeld", "viewOn",
                                "viewOff", "videoOn", "videoOff", "speakerOn", "speakerOff"};
  for (const char* language : {"en-US", "zh-Hans"}) {
    SCOPED_TRACE(language);
    const LanguageProvider provider(QStringList{QString::fromLatin1(language)});
    const bool chinese = !provider.english();
    for (const Row& r : rows) {
      SCOPED_TRACE(r.key);
      EXPECT_EQ(QCoreApplication::translate(r.table, r.key).toStdString(), chinese ? r.chinese : r.english);
    }
    QSet<QString> tips;
    for (const char* badge : badges) {
      SCOPED_TRACE(badge);
      const QString tip = MemberImageTip(QString::fromLatin1(badge));
      EXPECT_FALSE(tip.isEmpty());
      EXPECT_EQ(HasHan(tip), chinese) << tip.toStdString();
      if (chinese) {
        EXPECT_TRUE(EnglishWords(tip).isEmpty()) << tip.toStdString();
      }
      tips.insert(tip);
    }
    EXPECT_EQ(tips.size(), static_cast<qsizetype>(std::size(badges))) << "each state tells itself apart";
    EXPECT_TRUE(MemberImageTip(QStringLiteral("user_t")).isEmpty()) << "a portrait is no button";
  }
}
