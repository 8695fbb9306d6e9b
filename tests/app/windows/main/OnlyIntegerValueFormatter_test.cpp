// The room-number field's scan: the texts it takes and refuses, one beep
// for each refused edit.
#include <gtest/gtest.h>

#include "app/windows/main/OnlyIntegerValueFormatter.h"

namespace {

TEST(OnlyIntegerValueFormatter, AcceptsAndRefuses) {
  int beeps = 0;
  OnlyIntegerValueFormatter::setBeep([&beeps] { ++beeps; });
  struct Row {
    const char* text;
    bool valid;
  };
  const Row rows[] = {
      {"", true},
      {"42", true},
      {"-7", true},
      {"+7", true},
      {" 42 ", true},
      {"\n42\n", true},
      {"12345678901234567890", true},
      {"4a", false},
      {"1.5", false},
      {"-", false},
      {"+", false},
      {"   ", false},
      {"4 2", false},
      {"a", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    OnlyIntegerValueFormatter formatter;
    QString text = QString::fromUtf8(r.text);
    int pos = 0;
    const int before = beeps;
    EXPECT_EQ(formatter.validate(text, pos), r.valid ? QValidator::Acceptable : QValidator::Invalid);
    EXPECT_EQ(beeps - before, r.valid ? 0 : 1);
    // The text is never rewritten.
    EXPECT_EQ(text, QString::fromUtf8(r.text));
  }
  OnlyIntegerValueFormatter::setBeep({});
}

}  // namespace
