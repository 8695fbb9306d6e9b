/*
 * Checks ZVParamList, which splits a name=value text on a chosen separator into parallel names and
 * values arrays holding count pairs. Create reads at most the given length and stops at a NUL, and
 * Destroy frees the list. Lookups match names without regard to case. Tables cover quoting,
 * dropped pairs, null and short inputs, and the cap of kZVParamListMaxPairs pairs.
 */
#include "av_com/comHelper/ZVParamList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies every pair into std::string, so a whole list compares in one EXPECT_EQ and prints on
// failure.
Pairs PairsOf(const ZVParamList* list) {
  Pairs out;
  for (int k = 0; k < list->count; ++k) out.emplace_back(list->names[k], list->values[k]);
  return out;
}

TEST(ZVParamList, ParsesPairsTable) {
  struct Row {
    const char* name;
    const char* text;
    char separator;
    Pairs pairs;
  };
  // The rows pin the rules: quotes around the whole text go, even two layers. A quoted
  // five-character value loses its quotes but a three-character one keeps them. Blanks are never
  // trimmed, and an empty value counts inside the text but not at its end.
  const Row rows[] = {
      {"plain", "a=1&b=2", '&', {{"a", "1"}, {"b", "2"}}},
      {"whole text in double quotes", "\"a=1&b=2\"", '&', {{"a", "1"}, {"b", "2"}}},
      {"whole text in two layers of quotes", "'\"a=1&b=2\"'", '&', {{"a", "1"}, {"b", "2"}}},
      {"second = stays in the value, trailing separator dropped", "a=1&b=x=y&", '&', {{"a", "1"}, {"b", "x=y"}}},
      {"name without = dropped", "a=1&c&d=4", '&', {{"a", "1"}, {"d", "4"}}},
      {"leading and doubled separators", "&&a=1&&b=2&&", '&', {{"a", "1"}, {"b", "2"}}},
      {"quoted value of five loses its quotes", "a='abc'", '&', {{"a", "abc"}}},
      {"quoted value of three keeps them", "a='a'&b=1", '&', {{"a", "'a'"}, {"b", "1"}}},
      {"quotes hide separators and =", "k=\"x&y=z\"&m=2", '&', {{"k", "x&y=z"}, {"m", "2"}}},
      {"unclosed quote ends the walk", "a='x&b=2", '&', {{"a", "'x&b=2"}}},
      {"blanks kept", " a = 1 & b=2", '&', {{" a ", " 1 "}, {" b", "2"}}},
      {"comma separator", "a=1,b=2", ',', {{"a", "1"}, {"b", "2"}}},
      {"final empty value is dropped", "a=1&b=", '&', {{"a", "1"}}},
      {"empty value inside", "a=&b=2", '&', {{"a", ""}, {"b", "2"}}},
      {"only a=", "a=", '&', {}},
      {"one character", "x", '&', {}},
      {"empty", "", '&', {}},
      {"four quotes", "\"\"\"\"", '&', {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZVParamList* list = ZVParamList_Create(row.text, strlen(row.text), row.separator);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PairsOf(list), row.pairs);
    ZVParamList_Destroy(list);
  }
}

TEST(ZVParamList, Lookups) {
  const char* text = "UserName=bob&a=1&A=2&Port= 42x&neg=-5";
  ZVParamList* list = ZVParamList_Create(text, strlen(text), '&');
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ZVParamList_HasKey(list, "username"), 1);
  EXPECT_STREQ(ZVParamList_GetString(list, "USERNAME"), "bob");
  // "a" and "A" both match because case is ignored, and the earlier pair wins.
  EXPECT_STREQ(ZVParamList_GetString(list, "a"), "1");  // first match wins
  // " 42x" reads as 42: the leading blank is skipped and the trailing letter ignored.
  EXPECT_EQ(ZVParamList_GetInt(list, "port"), 42);
  EXPECT_EQ(ZVParamList_GetInt(list, "neg"), -5);
  EXPECT_EQ(ZVParamList_HasKey(list, "missing"), 0);
  EXPECT_EQ(ZVParamList_GetString(list, "missing"), nullptr);
  // A missing key reads as 0, the same as a stored "0", so only HasKey tells the two apart.
  EXPECT_EQ(ZVParamList_GetInt(list, "missing"), 0);
  EXPECT_EQ(ZVParamList_HasKey(list, nullptr), 0);
  ZVParamList_Destroy(list);

  // With a null list each lookup gives its empty answer, and destroying null does nothing.
  EXPECT_EQ(ZVParamList_HasKey(nullptr, "a"), 0);
  EXPECT_EQ(ZVParamList_GetString(nullptr, "a"), nullptr);
  EXPECT_EQ(ZVParamList_GetInt(nullptr, "a"), 0);
  ZVParamList_Destroy(nullptr);
}

TEST(ZVParamList, ReadsOnlyTheGivenLength) {
  // Only "a=1" of the text counts.
  ZVParamList* list = ZVParamList_Create("a=1&b=2", 3, '&');
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(PairsOf(list), (Pairs{{"a", "1"}}));
  ZVParamList_Destroy(list);

  // A length past the text's NUL reads nothing beyond it (the heap copy is
  // exactly as long as the text, so the sanitizer would see an overread).
  std::vector<char> exact = {'a', '=', '1', '\0'};
  // The length 1000 is far beyond the 4-byte buffer, yet reading stops at the NUL.
  list = ZVParamList_Create(exact.data(), 1000, '&');
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(PairsOf(list), (Pairs{{"a", "1"}}));
  ZVParamList_Destroy(list);

  // A null text still yields a list, empty, rather than null.
  list = ZVParamList_Create(nullptr, 10, '&');
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0);
  ZVParamList_Destroy(list);
}

TEST(ZVParamList, HoldsAtMostOneHundredPairs) {
  std::string text;
  // Builds 101 pairs, p0=0 up to p100=100, one more than the cap.
  for (int i = 0; i <= 100; ++i) text += (i ? "&p" : "p") + std::to_string(i) + "=" + std::to_string(i);
  ZVParamList* list = ZVParamList_Create(text.c_str(), text.size(), '&');
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, kZVParamListMaxPairs);
  EXPECT_STREQ(list->names[0], "p0");
  EXPECT_STREQ(list->names[99], "p99");
  // The walk stops at the hundredth '=': that value keeps the rest.
  EXPECT_STREQ(list->values[99], "99&p100=100");
  // p100 was swallowed into values[99], so it is never found as a name.
  EXPECT_EQ(ZVParamList_HasKey(list, "p100"), 0);
  ZVParamList_Destroy(list);
}

}  // namespace
