#include "app/windows/room/ChatMessage.h"

#include <QStringView>

#include <algorithm>

#include "app/AppText.h"

namespace {

// The fragments other clients of the service display; %1 is my id in
// decimal, the rest the escaped names and text.
constexpr const char* kToAll =
    "<span style=\"font-size:10pt;line-height:13pt\"><Font face=SimSun color=000000>"
    "<a href=\"zvpp:userid=%1\">%2: </a>&nbsp;%3<br></Font></span>";
constexpr const char* kToUser =
    "<span style=\"font-size:10pt;line-height:13pt\"><Font face=SimSun color=000000>"
    "<a href=\"zvpp:userid=%1\">%2==>%3: </a>&nbsp;%4<br></Font></span>";

// The reference starting at `at` ("&...;"): its character and length, or
// nothing when it is not one we know.
bool DecodeOne(const QString& text, qsizetype at, QString* out, qsizetype* length) {
  // The longest reference we decode is "&#x10FFFF;": the ";" is looked for
  // only that far, so a text of many "&" without one stays linear.
  const QStringView window = QStringView(text).sliced(at, std::min<qsizetype>(text.size() - at, 11));
  const qsizetype found = window.indexOf(u';');
  if (found < 0) return false;
  const qsizetype semi = at + found;
  const QStringView name = QStringView(text).mid(at + 1, semi - at - 1);
  struct Named {
    const char16_t* name;
    char16_t character;
  };
  static constexpr Named kNamed[] = {{u"lt", u'<'}, {u"gt", u'>'}, {u"amp", u'&'}, {u"quot", u'"'}, {u"apos", u'\''}};
  for (const Named& n : kNamed) {
    if (name == QStringView(n.name)) {
      *out = QChar(n.character);
      *length = semi - at + 1;
      return true;
    }
  }
  if (name.size() < 2 || name[0] != u'#') return false;
  bool ok = false;
  uint code = 0;
  if (name[1] == u'x' || name[1] == u'X') {
    if (name.size() < 3) return false;
    code = name.mid(2).toUInt(&ok, 16);
  } else {
    code = name.mid(1).toUInt(&ok, 10);
  }
  // Only characters: no NUL, no surrogate halves, nothing past Unicode.
  if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  const char32_t c = code;
  *out = QString::fromUcs4(&c, 1);
  *length = semi - at + 1;
  return true;
}

}  // namespace

QString ChatHtmlToAll(uint32_t myId, const QString& myName, const QString& text) {
  return QString::fromLatin1(kToAll).arg(QString::number(myId), myName.toHtmlEscaped(), text.toHtmlEscaped());
}

QString ChatHtmlToUser(uint32_t myId, const QString& myName, const QString& targetName, const QString& text) {
  return QString::fromLatin1(kToUser).arg(QString::number(myId), myName.toHtmlEscaped(), targetName.toHtmlEscaped(),
                                          text.toHtmlEscaped());
}

QString ChatLineToAll(const QString& myName, const QString& text) { return QStringLiteral("%1: %2").arg(myName, text); }

QString ChatLineToUser(const QString& myName, const QString& targetName, const QString& text) {
  return QStringLiteral("%1==>%2: %3").arg(myName, targetName, text);
}

QString flattenHTML(const QString& html) {
  // One pass: each tag is skipped where it stands and the scan goes on
  // after its ">", so a line costs its length whatever its tags.
  QString flat;
  flat.reserve(html.size());
  const QStringView view(html);
  qsizetype at = 0;
  while (at < view.size()) {
    const qsizetype open = view.indexOf(u'<', at);
    if (open < 0) break;
    const qsizetype close = view.indexOf(u'>', open);
    if (close < 0) break;
    flat += view.sliced(at, open - at);
    at = close + 1;
  }
  flat += view.sliced(at);
  return flat;
}

QString DecodeHtmlEntities(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype at = 0;
  while (at < text.size()) {
    if (text[at] == u'&') {
      QString character;
      qsizetype length = 0;
      if (DecodeOne(text, at, &character, &length)) {
        out += character;
        at += length;
        continue;
      }
    }
    out += text[at];
    ++at;
  }
  return out;
}

QString ChatCutMark() { return LibText("… [message too long: the rest is not shown]"); }

QString ChatReceivedLine(std::string_view utf8, bool cut) {
  QString html = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  if (cut) {
    // The cut may have split a tag: its start would show as text.
    const qsizetype open = html.lastIndexOf(u'<');
    if (open >= 0 && html.indexOf(u'>', open) < 0) html.truncate(open);
  }
  QString line = flattenHTML(html);
  line.remove(QStringLiteral("&nbsp;"));
  line = DecodeHtmlEntities(line);
  if (cut) line += ChatCutMark();
  return line;
}
