/*
 * Tests for the text helpers: splitting on a separator, fitting UTF-8 text into a byte limit and
 * copying it into a fixed field, URL decoding into a bounded buffer, atoi-style parsing that
 * saturates, case-blind comparison and reverse search, the conversion calls that do nothing, and
 * IPv4 text conversion, whose returned buffer is separate for each thread.
 */
#include "av_com/comHelper/ZVText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ZVText, SplitStringTable) {
  struct Row {
    const char* text;
    char sep;
    int count;
    int parts;
    std::vector<std::string> pieces;
    std::vector<int> offsets;
  };
  // count is the capacity of offsets, parts is what comes back. In "a,b\\,c" the escaped comma
  // does not split. Slots past the last part hold the end offset, 6. With room for only 2 parts,
  // "a,b,c" leaves the rest, "b,c", in the last one.
  const Row rows[] = {
      {"a,b\\,c", ',', 4, 2, {"a", "b\\,c"}, {0, 2, 6, 6}},
      {"x=1&y=2&z", '&', 4, 3, {"x=1", "y=2", "z"}, {0, 4, 8, 9}},
      {"a,b,c", ',', 2, 2, {"a", "b,c"}, {0, 2}},
      {"", ',', 2, 1, {""}, {0, 0}},
      {",", ',', 3, 2, {"", ""}, {0, 1, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // The split writes terminators at the separators, as reading the pieces through c_str shows,
    // so it works on a copy.
    std::string text = r.text;
    // The -1 fill shows which slots were written.
    std::vector<int> offsets(static_cast<size_t>(r.count), -1);
    ASSERT_EQ(ZVSplitString_C(text.data(), offsets.data(), r.count, r.sep), r.parts);
    EXPECT_EQ(offsets, r.offsets);
    for (int i = 0; i < r.parts; ++i)
      EXPECT_EQ(std::string(text.c_str() + offsets[static_cast<size_t>(i)]), r.pieces[static_cast<size_t>(i)]);
  }
}

// Cuts never fall inside a UTF-8 character; text that fits is whole, and
// bytes that are no UTF-8 lose at most three.
TEST(ZVText, Utf8FitTable) {
  struct Row {
    const char* name;
    std::string text;
    size_t max_bytes;
    size_t fit;
  };
  const std::string cjk = "一二三四五六七八九十甲乙丙丁戊";  // 15 x 3 bytes
  const std::string emoji = "ab\xF0\x9F\x98\x80";            // 2 + 4 bytes
  // Each CJK character is 3 bytes, so a limit of 31 keeps 10 characters (30 bytes) and 28 keeps 9
  // (27). A limit of 5 on the emoji row stops inside the 4-byte character, which is dropped whole,
  // leaving "ab".
  const Row rows[] = {
      {"fits whole", "alice", 31, 5},
      {"exactly the limit", std::string(31, 'a'), 31, 31},
      {"ASCII cut", std::string(40, 'a'), 31, 31},
      {"CJK cut inside the 11th character", cjk, 31, 30},
      {"CJK cut on a boundary", cjk, 30, 30},
      {"CJK cut after a lead byte", cjk, 28, 27},
      {"CJK in 127 bytes", cjk, 127, 45},
      {"emoji: after its first byte", emoji, 3, 2},
      {"emoji: after its third byte", emoji, 5, 2},
      {"emoji: whole", emoji, 6, 6},
      {"two-byte character split", "a\xC3\xBC", 2, 1},
      {"nothing left", "\xE4\xB8\x80", 2, 0},
      {"no room", "abc", 0, 0},
      {"not UTF-8: four continuation bytes", "a\x80\x80\x80\x80\x80", 4, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVText_Utf8Fit(r.text.data(), r.text.size(), r.max_bytes), r.fit);
  }
}

TEST(ZVText, CopyFieldCutsAtACharacterAndTerminates) {
  char field[32];
  memset(field, 'X', sizeof field);
  // 31 usable bytes hold ten 3-byte characters, so 30 is returned.
  EXPECT_EQ(ZVText_CopyField(field, sizeof field, "一二三四五六七八九十甲乙丙丁戊"), 30u);
  EXPECT_STREQ(field, "一二三四五六七八九十");
  // After the 'X' fill, the last byte is zero too, not just the byte after the text.
  EXPECT_EQ(field[31], 0);
  EXPECT_EQ(ZVText_CopyField(field, sizeof field, nullptr), 0u);
  EXPECT_STREQ(field, "");
  // A field of size 0 returns 0.
  EXPECT_EQ(ZVText_CopyField(field, 0, "x"), 0u);
}

TEST(ZVText, UrlDecodeTable) {
  struct Row {
    const char* text;
    int size;
    const char* out;
    int written;
  };
  // size counts the terminator, so "abcdef" in 4 bytes gives "abc". A '%' without two characters
  // after it is copied as it is, and "%zz" becomes a single '?'.
  const Row rows[] = {
      {"a%41b", 64, "aAb", 3},
      {"%41B", 64, "AB", 2},
      {"ab%4", 64, "ab%4", 4},  // '%' among the last two characters
      {"ab%", 64, "ab%", 3},
      {"a+b", 64, "a+b", 3},  // '+' stays '+'
      {"%zz!", 64, "?!", 2},  // not hexadecimal
      {"%e4%b8%ad", 64, "\xe4\xb8\xad", 3},
      {"abcdef", 4, "abc", 3},  // bounded and terminated
      {"", 8, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // The 'Z' fill past size catches any write beyond the stated size.
    std::vector<char> out(static_cast<size_t>(r.size) + 4, 'Z');
    EXPECT_EQ(ZVURLDecode_C(r.text, out.data(), r.size), r.written);
    EXPECT_STREQ(out.data(), r.out);
    EXPECT_EQ(out[static_cast<size_t>(r.size)], 'Z');  // nothing past the size
  }
}

TEST(ZVText, ParseDecimalReadsLikeAtoiButSaturates) {
  struct Row {
    const char* name;
    const char* text;
    int expected;
  };
  // Values outside int are clamped to INT_MAX or INT_MIN instead of wrapping.
  const Row rows[] = {
      {"plain", "42", 42},
      {"white space and sign", " \t-17", -17},
      {"plus sign", "+5", 5},
      {"stops at the first non-digit", "12ab3", 12},
      {"no digits", "abc", 0},
      {"empty", "", 0},
      {"above the range", "99999999999", INT_MAX},
      {"below the range", "-99999999999", INT_MIN},
      {"the lowest int", "-2147483648", INT_MIN},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVParseDecimal(r.text), r.expected);
  }
}

TEST(ZVText, CaseAndSearchHelpers) {
  char text[] = "HeLLo World";
  EXPECT_STREQ(ZVStrLower_C(text), "hello world");
  EXPECT_EQ(ZVStrNICmp_C("ABCdef", "abcXYZ", 3), 0);
  EXPECT_LT(ZVStrNICmp_C("abc", "abd", 3), 0);
  // When the shorter string runs out first, the longer one compares greater.
  EXPECT_GT(ZVStrNICmp_C("abc", "ab", 5), 0);
  EXPECT_EQ(ZVStrNICmp_C("same", "SAME", 100), 0);
  const char* hay = "a.b.c";
  // The search returns the last match: the second '.' of "a.b.c", at offset 3.
  EXPECT_EQ(ZVStrRStr_C(hay, "."), hay + 3);
  EXPECT_EQ(ZVStrRStr_C(hay, "x"), nullptr);
  EXPECT_EQ(ZVStrRStr_C(nullptr, "."), nullptr);
  EXPECT_EQ(ZVStrRStr_C(hay, nullptr), nullptr);
}

TEST(ZVText, ConversionsWriteNothingAndReturnZero) {
  char out[8] = "keep";
  char16_t wide[8] = {u'k', 0};
  EXPECT_EQ(ZVUTF8ToAnsi_C("x", out, 8), 0);
  EXPECT_EQ(ZVAnsiToUTF8_C("x", out, 8, 0), 0);
  EXPECT_EQ(ZVUTF8ToUnicode_C("x", wide, 8), 0);
  EXPECT_EQ(ZVAnsiToUnicode_C("x", wide, 8, 0), 0);
  EXPECT_EQ(ZVUnicodeToUTF8_C(wide, out, 8), 0);
  // Neither buffer may be touched by any of the conversions.
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(wide[0], u'k');
}

TEST(ZVText, InetAddressesRoundTrip) {
  EXPECT_EQ(ZVInetAddr_C(""), 0u);
  EXPECT_EQ(ZVInetAddr_C("not an address"), 0u);
  // The result is in network byte order; empty or invalid text gives 0.
  EXPECT_EQ(ZVInetAddr_C("127.0.0.1"), htonl(0x7F000001));
  EXPECT_STREQ(ZVInetNtoa_C(htonl(0xC0A80102)), "192.168.1.2");
}

TEST(ZVText, InetNtoaBufferBelongsToTheCallingThread) {
  const char* mine = ZVInetNtoa_C(htonl(0x0A000001));
  std::thread([] { ZVInetNtoa_C(htonl(0x0B000002)); }).join();
  // The other thread's call must not overwrite the text that mine points to.
  EXPECT_STREQ(mine, "10.0.0.1");
}

}  // namespace
