// Keeps the main window's room-number field to whole numbers: an edit is
// taken when the text is empty or is one decimal integer (white space
// around it, an optional sign, any number of digits, also beyond 32 bits);
// any other edit is refused with a beep and the field keeps its text.
//
// GUI thread only.
#pragma once

#include <QValidator>

#include <functional>

class OnlyIntegerValueFormatter final : public QValidator {
  Q_OBJECT

 public:
  using QValidator::QValidator;

  State validate(QString& input, int& pos) const override;

  // Whether the text passes, without a beep.
  static bool isPartialStringValid(const QString& text);

  // What a refused edit sounds; the system beep unless replaced (tests
  // count the calls).  An empty function restores the system beep.
  static void setBeep(std::function<void()> beep);
};
