// Names from the engine: UTF-8 kept, GB 18030 decoded, bad bytes replaced
// without losing the rest.
#include "app/TextCodec.h"

#include <gtest/gtest.h>

namespace {

// name labels a failing case; bytes is the engine's input and text is the expected result.
struct CodecCase {
  const char* name;
  QByteArray bytes;
  QString text;
};

TEST(TextCodec, EngineTextReadsUtf8ElseGb18030) {
  // The "utf8" and "gb18030" rows give the same two characters in each encoding. The cut-short row
  // keeps the whole first character and turns the incomplete one into U+FFFD.
  const CodecCase cases[] = {
      {"empty", QByteArray(), QString()},
      {"ascii", QByteArray("Lobby"), QStringLiteral("Lobby")},
      {"utf8", QByteArray("\xE4\xBC\x9A\xE8\xAE\xAE"), QStringLiteral(u"会议")},
      {"gb18030", QByteArray("\xBB\xE1\xD2\xE9"), QStringLiteral(u"会议")},
      {"gb18030 four bytes", QByteArray("\x81\x30\x81\x30"), QString(QChar(0x80))},
      {"gb18030 cut short", QByteArray("\xBB\xE1\xD2"), QStringLiteral(u"会\uFFFD")},
      {"bad lead byte inside",
       QByteArray("a\xFF"
                  "b"),
       QStringLiteral(u"a\uFFFDb")},
  };
  for (const CodecCase& c : cases) {
    EXPECT_EQ(ZVApp_EngineText(c.bytes), c.text) << c.name;
  }
}

// A name is shortened to a byte budget between whole symbols only.
TEST(TextCodec, FitNameCutsBetweenWholeSymbols) {
  struct Row {
    const char* name;
    QString text;
    qsizetype max_bytes;
    QString fit;
  };
  // Each regional indicator takes 4 bytes in UTF-8, so "ab" plus the flag needs 2+8=10 bytes. A
  // budget of 9 drops the whole flag and gives "ab", while 10 keeps it.
  const QString flag = QStringLiteral(u"\U0001F1E8\U0001F1F3");   // two regional indicators, 8 bytes
  const QString thumb = QStringLiteral(u"\U0001F44D\U0001F3FD");  // with a skin tone, 8 bytes
  // 4+3+4+3+4 = 18 bytes, so "a" plus the family needs 19. With a budget of 18 the whole joined
  // emoji goes.
  const QString family = QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");  // joined, 18 bytes
  // The accent row needs 1+1+2=4 bytes. A budget of 3 would fit "ae", but the e and its accent
  // form one symbol, so only "a" remains.
  const Row rows[] = {
      {"fits: unchanged", QStringLiteral("Ann"), 31, QStringLiteral("Ann")},
      {"empty", QString(), 31, QString()},
      {"ASCII past the budget", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
      {"CJK: three bytes each", QStringLiteral(u"一二三四"), 8, QStringLiteral(u"一二")},
      {"a flag is not split into its letters", QStringLiteral("ab") + flag, 9, QStringLiteral("ab")},
      {"a flag that fits whole", QStringLiteral("ab") + flag, 10, QStringLiteral("ab") + flag},
      {"an emoji keeps its skin tone", QStringLiteral("a") + thumb, 8, QStringLiteral("a")},
      {"a joined emoji goes whole", QStringLiteral("a") + family, 18, QStringLiteral("a")},
      {"a letter keeps its accent", QStringLiteral(u"ae\u0301"), 3, QStringLiteral("a")},
      {"no room for the first symbol", flag, 7, QString()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QString fit = ZVApp_FitName(r.text, r.max_bytes);
    EXPECT_EQ(fit, r.fit);
    // Each row must also respect the byte budget, whatever it cuts.
    EXPECT_LE(fit.toUtf8().size(), r.max_bytes);
  }
}

TEST(TextCodec, Gb18030DecodesPlainAscii) {
  // ASCII bytes pass through the GB 18030 decoder unchanged.
  EXPECT_EQ(ZVApp_FromGB18030(QByteArray("Board 1")), QStringLiteral("Board 1"));
}

}  // namespace
