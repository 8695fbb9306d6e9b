// The chat texts: the fragments sent (escaped, filled in one pass), the own
// lines, the tag removal of received messages and the one decoding of
// their character references, and the round trip from a sent fragment to
// the line a receiver lists.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "FlattenHTMLBaseline.h"
#include "app/windows/room/ChatMessage.h"

namespace {

// Every sent fragment opens with kHead and the sender's id, and closes with kTail; the expected
// html in each row is kHead + id + "\">" + prefix + "</a>&nbsp;" + text + kTail.
const QString kHead = QStringLiteral(
    "<span style=\"font-size:10pt;line-height:13pt\"><Font face=SimSun color=000000><a href=\"zvpp:userid=");
const QString kTail = QStringLiteral("<br></Font></span>");

// Comparing as std::string makes gtest print both texts readably when a row fails.
std::string S(const QString& s) { return s.toStdString(); }

TEST(ChatMessage, SentFragmentsAndOwnLines) {
  struct Row {
    const char* name;
    uint32_t id;
    // ChatHtmlToUser and ChatLineToUser join the sender and the target with "==>"; the ToAll forms
    // use the sender alone.
    QString me, target, text;  // target empty: the whole room
    QString html, line;
  };
  const Row rows[] = {
      {"Ann, id 1234, says hi to all", 1234, "Ann", "", "hi", kHead + "1234\">Ann: </a>&nbsp;hi" + kTail, "Ann: hi"},
      {"to one member", 7, "Ann", "Bob", "hi", kHead + "7\">Ann==>Bob: </a>&nbsp;hi" + kTail, "Ann==>Bob: hi"},
      {"a lower-than sign in the text", 1, "Ann", "", "a<b", kHead + "1\">Ann: </a>&nbsp;a&lt;b" + kTail, "Ann: a<b"},
      {"ampersand and quotes", 1, "Ann", "", "x & \"y\"", kHead + "1\">Ann: </a>&nbsp;x &amp; &quot;y&quot;" + kTail,
       "Ann: x & \"y\""},
      {"markup in my name", 4294967295U, "<b>Eve</b>", "", "hi",
       kHead + "4294967295\">&lt;b&gt;Eve&lt;/b&gt;: </a>&nbsp;hi" + kTail, "<b>Eve</b>: hi"},
      {"non-ASCII names and text", 9, QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("你好 é"),
       kHead + QStringLiteral("9\">张三==>李四: </a>&nbsp;你好 é") + kTail, QStringLiteral("张三==>李四: 你好 é")},
      {"a placeholder in a name is not filled again", 3, "%2%3", "%4", "%1",
       kHead + "3\">%2%3==>%4: </a>&nbsp;%1" + kTail, "%2%3==>%4: %1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const bool toAll = r.target.isEmpty();
    // The last row shows the fragment is filled in one pass: "%2%3", "%4" and "%1" in the names
    // and text come out as written instead of being replaced by later arguments.
    const QString html = toAll ? ChatHtmlToAll(r.id, r.me, r.text) : ChatHtmlToUser(r.id, r.me, r.target, r.text);
    const QString line = toAll ? ChatLineToAll(r.me, r.text) : ChatLineToUser(r.me, r.target, r.text);
    EXPECT_EQ(S(html), S(r.html));
    EXPECT_EQ(S(line), S(r.line));
    // What a receiver lists is the line the sender listed.
    EXPECT_EQ(S(ChatReceivedLine(html.toStdString())), S(r.line));
  }
}

// A tag runs from a "<" to the next ">" and is removed; a "<" with no later ">" stays, and so does
// a ">" outside any tag. In "a<b<c>d" the tag starts at the first "<" and takes the second with
// it, giving "ad". Character references such as &nbsp; are left undecoded here.
TEST(ChatMessage, FlattenHTML) {
  struct Row {
    const char* name;
    QString in, out;
  };
  const Row rows[] = {
      {"no tag", "plain words", "plain words"},
      {"a lone < without a later >", "a < b", "a < b"},
      {"a > before any tag stays", "a > b <i>c", "a > b c"},
      {"a tag removed at every occurrence", "<b>x</b><b>y", "xy"},
      {"the text after a lone < keeps its tag-less rest", "<i>x</i> 1<2", "x 1<2"},
      {"an empty tag", "a<>b", "ab"},
      {"a tag holding a <", "a<b<c>d", "ad"},
      // Removed where it stands, even where its end reads as another tag
      // removed before it.
      {"a tag whose end is an earlier tag", "<b> <a<b>", " "},
      {"the all-users fragment", kHead + "5\">Ann: </a>&nbsp;hi" + kTail, "Ann: &nbsp;hi"},
      {"the private fragment keeps ==>", kHead + "5\">Ann==>Bob: </a>&nbsp;hi" + kTail, "Ann==>Bob: &nbsp;hi"},
      {"empty", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(S(flattenHTML(r.in)), S(r.out));
  }
}

// The one pass gives what removing each tag at every occurrence gave, on
// the markup clients send and on broken markup without a tag that holds a
// second "<".
TEST(ChatMessage, FlattenHTMLAgreesWithTheRemovalOfEveryOccurrence) {
  // The unit is 13 characters of text, including Chinese and a reference that flattening keeps;
  // with "<b>" after it, a tag falls every 16 characters.
  const QString unit = QStringLiteral("abc 你好 &amp;x");
  struct Row {
    const char* name;
    QString in;
  };
  const Row rows[] = {
      {"the all-users fragment", ChatHtmlToAll(5, "Ann", "hi <there> & \"you\"")},
      {"the private fragment", ChatHtmlToUser(5, QStringLiteral("张三"), "Bob", "x")},
      {"another client's paragraph", "<p style=\"a:b\"><b>Bob</b>: <i>x</i><br/></p>"},
      {"the same tag again and again", QString("<b>x</b>").repeated(50)},
      {"a tag every 16 characters", (unit + "<b>").repeated(40)},
      {"tags back to back", "<a><b><c></c></b></a>text"},
      {"an attribute with a >", "<a title=\"1>0\">x</a>"},
      {"a > outside any tag", "x > y <b>z</b> >"},
      {"a lone < at the end", "<b>x</b> and <i"},
      {"a lone < in the middle", "1 < 2 and <b>3</b>"},
      {"uppercase and lowercase tags", "<B>x</b><b>y</B>"},
      {"multi-line", "<p>\nline 1<br>\nline 2</p>"},
      {"no text at all", "<p></p><br>"},
      {"empty", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // FlattenHTMLBaseline is the reference that removes each tag wherever it occurs; the single
    // pass must match it row for row.
    EXPECT_EQ(S(flattenHTML(r.in)), S(FlattenHTMLBaseline(r.in)));
  }
}

// One decoding pass covers the five named references and decimal or hexadecimal codes, so
// "&amp;lt;" becomes "&lt;" and no further. Unknown names, a missing semicolon, an empty code,
// NUL, a surrogate or a code past 0x10FFFF are left exactly as written.
TEST(ChatMessage, ReferencesAreDecodedOnce) {
  struct Row {
    const char* name;
    QString in, out;
  };
  const Row rows[] = {
      {"the named five", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"decimal and hexadecimal", "&#60;&#x3C;&#X3e;&#39;&#20320;", "<<>'你"},
      {"once: an escaped reference stays a reference", "&amp;lt;", "&lt;"},
      {"an unknown name stays", "&bogus; &copy;", "&bogus; &copy;"},
      {"a lone ampersand stays", "a & b &", "a & b &"},
      {"no NUL, surrogate or out-of-range code", "&#0;&#xD800;&#x110000;&#;&#x;", "&#0;&#xD800;&#x110000;&#;&#x;"},
      {"a reference without its semicolon stays", "&lt &lt", "&lt &lt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(S(DecodeHtmlEntities(r.in)), S(r.out));
  }
}

// ChatReceivedLine takes UTF-8 bytes, removes tags, drops each &nbsp; outright (not as a space),
// and decodes references after that. "&amp;nbsp;" therefore comes out as the text "&nbsp;", and a
// decoded "&lt;b&gt;" stays visible text rather than becoming a tag.
TEST(ChatMessage, ReceivedLines) {
  struct Row {
    const char* name;
    std::string in;
    QString out;
  };
  const Row rows[] = {
      {"without any tag, only &nbsp; removed", "a&nbsp;b&nbsp;", "ab"},
      {"a lone < and no > after it", "1 < 2", "1 < 2"},
      {"another client's markup", "<p><b>Bob</b>: &nbsp;x &lt;y&gt;</p>", "Bob: x <y>"},
      {"an escaped &nbsp; is text", "&amp;nbsp;", "&nbsp;"},
      {"UTF-8", "\xe4\xbd\xa0\xe5\xa5\xbd", QStringLiteral("你好")},
      {"a decoded < makes no tag", "&lt;b&gt;x&lt;/b&gt;", "<b>x</b>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(S(ChatReceivedLine(r.in)), S(r.out));
  }
}

// A line the SDK cut ends in the mark, and a tag the cut split shows
// nothing of itself.
TEST(ChatMessage, CutLinesEndInTheMark) {
  struct Row {
    const char* name;
    std::string in;
    QString out;
  };
  const Row rows[] = {
      {"cut in the text", "<b>Bob</b>: hello wor", "Bob: hello wor"},
      {"cut inside a tag", "<b>Bob</b>: hello<br", "Bob: hello"},
      {"cut inside a tag with attributes", "x<span style=\"font-size:10", "x"},
      {"cut after a whole tag", "x<br>", "x"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // With the cut flag set, the line ends in ChatCutMark. A tag the cut left open, such as "<br"
    // or "<span style=...", is removed up to the end, whereas an uncut lone "<" would stay.
    EXPECT_EQ(S(ChatReceivedLine(r.in, true)), S(r.out + ChatCutMark()));
    // The exact wording of the mark is pinned, since users see it at the end of cut lines.
    EXPECT_EQ(S(ChatCutMark()), "… [message too long: the rest is not shown]");
  }
}

}  // namespace
