// Names from the engine: UTF-8 kept, GB 18030 decoded, bad bytes replaced
// without losing the rest.
#include "app/TextCodec.h"

#include <gtest/gtest.h>

namespace {

struct CodecCase {
  const char* name;
  QByteArray bytes;
  QString text;
};

TEST(TextCodec, EngineTextReadsUtf8ElseGb18030) {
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

TEST(TextCodec, Gb18030DecodesPlainAscii) {
  EXPECT_EQ(ZVApp_FromGB18030(QByteArray("Board 1")), QStringLiteral("Board 1"));
}

}  // namespace
