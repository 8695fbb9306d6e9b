/*
 * Decides whether the room-number field's text is one integer and, when validate refuses an edit,
 * sounds a beep through a replaceable hook shared by all instances, falling back to the
 * application's beep.
 */
#include "app/windows/main/OnlyIntegerValueFormatter.h"

#include <QApplication>

#include <utility>

namespace {

std::function<void()>& Beep() {
  static std::function<void()> beep;
  return beep;
}

// The scanner's white space: blanks and line ends.
bool IsWhite(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

}  // namespace

bool OnlyIntegerValueFormatter::isPartialStringValid(const QString& text) {
  if (text.isEmpty()) return true;
  qsizetype i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  const qsizetype digits = i;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
  // No digit follows the optional sign, so a lone sign, blanks alone or text like " -" are
  // refused.
  if (i == digits) return false;
  while (i < text.size() && IsWhite(text[i])) ++i;
  return i == text.size();
}

QValidator::State OnlyIntegerValueFormatter::validate(QString& input, int& /*pos*/) const {
  if (isPartialStringValid(input)) return Acceptable;
  // An empty hook, the default or what setBeep with an empty function leaves, tests false, so the
  // system beep sounds.
  if (Beep()) {
    Beep()();
  } else {
    QApplication::beep();
  }
  return Invalid;
}

void OnlyIntegerValueFormatter::setBeep(std::function<void()> beep) { Beep() = std::move(beep); }
