// The meeting room's chat texts: the HTML fragment every client of the
// service reads, the own line listed after sending, and a received message
// turned back into the line shown.
//
// Names and typed texts go into the fragment HTML-escaped and in one pass
// of substitution: unescaped, a "<" in a text would cut it at every
// receiver (the receivers strip tags), and a name could add markup; a name
// holding "%2" must not pick up the next argument.  The fragment's own
// markup stays exactly as other clients expect it.
//
// Pure functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

// The fragment for the whole room: my id, my name, the text.
QString ChatHtmlToAll(uint32_t myId, const QString& myName, const QString& text);
// The fragment for one member: my id, my name, the target's name, the text.
QString ChatHtmlToUser(uint32_t myId, const QString& myName, const QString& targetName, const QString& text);
// The own lines listed after sending ("name: text", "name==>target: text").
QString ChatLineToAll(const QString& myName, const QString& text);
QString ChatLineToUser(const QString& myName, const QString& targetName, const QString& text);

// Removes every tag the text holds, in one pass: from a "<" to the next ">"
// is a tag, removed where it stands; the text between tags stays, and so
// does a "<" without a later ">" with all after it.  For the markup clients
// send this is what removing each tag's every occurrence gave; it differs
// only where a tag holds a second "<" (a text no client writes).
QString flattenHTML(const QString& html);
// Decodes the character references once, left to right: "&lt;", "&gt;",
// "&amp;", "&quot;", "&apos;", "&#39;" and numeric ones ("&#60;",
// "&#x3C;"); an unknown or malformed one stays as it stands.
QString DecodeHtmlEntities(const QString& text);
// A received message (UTF-8 HTML, as the chat frame carries it) as the
// line shown: tags removed, every "&nbsp;" removed, then the references
// decoded once.  The result is plain text, never markup.  A message the
// SDK cut at its bound (cut) loses a tag left open at its end and ends in
// ChatCutMark, so the reader knows there was more.
QString ChatReceivedLine(std::string_view utf8, bool cut = false);
// "… [message too long: the rest is not shown]", translated.
QString ChatCutMark();
