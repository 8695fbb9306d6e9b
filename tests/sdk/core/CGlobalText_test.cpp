/*
 * Tests two text helpers. CGlobal_ReplaceString replaces every hit of a pattern, but gives no
 * result when the pattern is empty or the result would pass the byte limit. CGlobal_StrUpper
 * upper-cases ASCII letters in place, up to a given length.
 */
#include "sdk/core/CGlobalText.h"

#include <gtest/gtest.h>

#include <string>

TEST(CGlobalReplaceString, ReplacesWithinTheLimit) {
  struct Row {
    const char* name;
    const char* text;
    const char* pattern;
    const char* replacement;
    size_t limit;
    // std::nullopt means the call must refuse to give a result.
    std::optional<std::string> want;
  };
  // The limit counts result bytes: "x12345x" is 7 bytes, so it passes at limit 7 and is refused at
  // 6.
  const Row rows[] = {
      {"two hits apart", "CONST_SERVER;CONST_SERVER:8080", "CONST_SERVER", "10.0.0.1", 255, "10.0.0.1;10.0.0.1:8080"},
      {"growth", "http://CONST_SERVER/db", "CONST_SERVER", "192.168.100.200", 255, "http://192.168.100.200/db"},
      {"shrink", "aXXXbXXX", "XXX", "", 255, "ab"},
      {"pattern absent", "http://host/db", "CONST_SERVER", "1.2.3.4", 255, "http://host/db"},
      {"replacement holds the pattern", "aPb", "P", "PP", 255, "aPPb"},
      {"result exactly the limit", "xPx", "P", "12345", 7, "x12345x"},
      {"result over the limit", "xPx", "P", "12345", 6, std::nullopt},
      {"unchanged text over the limit", "abcdef", "P", "Q", 3, std::nullopt},
      {"empty pattern", "abc", "", "Q", 255, std::nullopt},
      {"empty text", "", "P", "Q", 255, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CGlobal_ReplaceString(r.text, r.pattern, r.replacement, r.limit), r.want);
  }
}

TEST(CGlobalReplaceString, ManyHitsInALongText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "CONST_SERVER,";
  const auto out = CGlobal_ReplaceString(text, "CONST_SERVER", "1.2.3.4", 4096);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 200u * 8u);
  EXPECT_EQ(out->find("CONST_SERVER"), std::string::npos);
}

TEST(CGlobalStrUpper, UpperCasesOnlyAsciiLettersWithinLength) {
  // "{" and "`" sit next to the ASCII letters, and 0xE4 is outside ASCII, so all three stay
  // unchanged.
  char text[] = "ab9z{`xyZ\xe4";
  CGlobal_StrUpper(text, 10);
  EXPECT_STREQ(text, "AB9Z{`XYZ\xe4");
  char part[] = "abcd";
  CGlobal_StrUpper(part, 2);
  EXPECT_STREQ(part, "ABcd");
  // A zero or negative length leaves the buffer untouched.
  CGlobal_StrUpper(part, 0);
  CGlobal_StrUpper(part, -5);
  EXPECT_STREQ(part, "ABcd");
}
