// The request layer's and the signing's pieces without a network: time
// stamps, request-text numbers, the command rows' order, re-stamping a raw
// signed request, the size limit, answer growth, manifest versions, DB-call
// answers and the timer ids around their wrap.
#include "sdk/core/CGlobalHttp.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/CGlobalWebApi.h"

namespace {

// Packs a date into one word: the year in bits 0–15, the month in 16–23, the day in 24–31, the
// hour in 32–39, the minute in 40–47 and the second in 48–55.
uint64_t Packed(uint64_t year, uint64_t month, uint64_t day, uint64_t hour, uint64_t minute, uint64_t second) {
  return year | month << 16 | day << 24 | hour << 32 | minute << 40 | second << 48;
}

TEST(CGlobalWebApiPieces, TimeStamps) {
  struct Row {
    const char* name;
    uint64_t packed;
    const char* stamp;
  } const rows[] = {
      {"2 January 03:04:05", Packed(2026, 1, 2, 3, 4, 5), "20260102030405"},
      {"last second of a year", Packed(1999, 12, 31, 23, 59, 59), "19991231235959"},
      {"first year of four digits", Packed(1000, 1, 1, 0, 0, 0), "10000101000000"},
      {"last year of four digits", Packed(9999, 10, 10, 10, 10, 10), "99991010101010"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The stamp is 14 digits, year, month, day, hour, minute and second, each padded with zeros.
    EXPECT_EQ(CGlobal_UMXTimeStamp(r.packed), r.stamp);
  }
}

// "-1" wraps to the largest 32-bit value, but "4294967296", one past it, gives 0 instead of
// wrapping. Reading stops at the first non-digit ("12abc" gives 12). A leading blank or plus sign
// is accepted. Empty text, "(null)" and a null pointer all give 0.
TEST(CGlobalWebApiPieces, RequestTextNumbers) {
  struct Row {
    const char* text;
    uint32_t value;
  } const rows[] = {
      {"7", 7},          {"-1", 4294967295u}, {"4294967295", 4294967295u},
      {"4294967296", 0}, {"(null)", 0},       {"12abc", 12},
      {"", 0},           {" 42", 42},         {"+5", 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(CGlobal_UMXNumber(r.text), r.value);
  }
  EXPECT_EQ(CGlobal_UMXNumber(nullptr), 0u);
}

// Within every row, parameter names must rise strictly in byte order, which rules out duplicates.
// Each row needs exactly one method parameter and one stamp parameter. Looking a row up by its
// number must return that same row, and number 43 has none.
TEST(CGlobalWebApiPieces, RowsAreInByteOrderWithMethodAndStamp) {
  for (const CGlobalUMXRow& row : CGlobal_UMXRows()) {
    SCOPED_TRACE(row.method);
    int methods = 0, stamps = 0;
    for (size_t i = 0; i < row.params.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(std::string(row.params[i - 1].name), std::string(row.params[i].name));
      }
      methods += row.params[i].kind == CGlobalUMXKind::kMethod;
      stamps += row.params[i].kind == CGlobalUMXKind::kStamp;
    }
    EXPECT_EQ(methods, 1);
    EXPECT_EQ(stamps, 1);
    EXPECT_EQ(CGlobal_UMXFindRow(row.number), &row);
  }
  EXPECT_EQ(CGlobal_UMXFindRow(43), nullptr);
}

// Only a parameter named exactly "timestamp" is renewed, in both the body and the signing text. A
// longer name ending in "timestamp" does not count, and "=" inside a value ("b=x=y") is kept. If
// either text lacks the stamp, the call returns false and the texts are not checked afterwards.
TEST(CGlobalWebApiPieces, RawRequestsTakeANewStampInBodyAndSigningText) {
  struct Row {
    const char* name;
    const char* param;
    const char* sign;
    bool renewed;
    const char* param_after;
    const char* sign_after;
  } const rows[] = {
      {"stamp in the middle", "a=1&timestamp=20200101000000&b=x=y&", "a1timestamp20200101000000bx=y", true,
       "a=1&timestamp=20260102030405&b=x=y&", "a1timestamp20260102030405bx=y"},
      {"stamp first", "timestamp=1&", "timestamp1", true, "timestamp=20260102030405&", "timestamp20260102030405"},
      {"no stamp in the body", "a=1&", "a1timestamp1", false, "", ""},
      {"a longer name ending in timestamp", "xtimestamp=1&", "xtimestamp1", false, "", ""},
      {"the signing text lacks the stamp", "timestamp=1&", "a1", false, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string param = r.param, sign = r.sign;
    ASSERT_EQ(CGlobal_UMXRestamp(&param, &sign, "20260102030405"), r.renewed);
    if (r.renewed) {
      EXPECT_EQ(param, r.param_after);
      EXPECT_EQ(sign, r.sign_after);
    }
  }
}

// Sign-pairs joins name and value as name=value& and appends the sign parameter. The signature
// covers the prefix, then each name followed by its value, then the key.
TEST(CGlobalWebApiPieces, SignedBodiesStayWithinTheBuffers) {
  const std::string prefix = "zvdemoweb11", key = "zvdemowebsignkey2020";
  std::string body;
  ASSERT_TRUE(CGlobal_UMXSignPairs({{"a", "b=c"}}, prefix, key, &body));
  EXPECT_EQ(body, "a=b=c&sign=" + CGlobal_UMXSign(prefix + "ab=c" + key) + "&");
  const std::string big(kCGlobalUMXBufferSize - 38, 'x');
  // A value of the buffer size less 38 bytes leaves too little room once the names, the sign
  // parameter and the separators are added. Both the pair form and the raw form refuse it.
  EXPECT_FALSE(CGlobal_UMXSignPairs({{"a", big}}, prefix, key, &body));
  EXPECT_FALSE(CGlobal_UMXSignRaw(big + "&", "", prefix, key, &body));
  EXPECT_TRUE(CGlobal_UMXSignRaw("a=1&", "a1", prefix, key, &body));
  // The signature is a fixed digest of 32 upper-case hex digits.
  EXPECT_EQ(CGlobal_UMXSign("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

// Keys are usable only when the prefix is exactly 11 characters and the key exactly 20, with no
// blanks. The short prefix has 10 characters and the long key 21. The blank row has the right
// length and fails on its blank alone.
TEST(CGlobalWebApiPieces, KeysMustBeElevenAndTwentyPrintableCharacters) {
  struct Row {
    const char* name;
    const char* prefix;
    const char* key;
    bool usable;
  } const rows[] = {
      {"the fixture's", "zvdemoweb11", "zvdemowebsignkey2020", true},
      {"none", "", "", false},
      {"short prefix", "zvdemoweb1", "zvdemowebsignkey2020", false},
      {"long key", "zvdemoweb11", "zvdemowebsignkey20201", false},
      {"blank in the key", "zvdemoweb11", "zvdemowebsign key202", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CGlobal_UMXKeysUsable(r.prefix, r.key), r.usable);
  }
}

// After each append, the capacity becomes the larger of twice the old capacity and the length plus
// one for the NUL. It never grows past the maximum plus one. For example, at 14096 bytes the
// capacity is 16384; adding 20000 bytes needs 34097, which is more than 32768, so the capacity is
// exactly 34097.
TEST(CGlobalHttp, AnswerGrowsGeometrically) {
  struct Step {
    uint32_t chunk;
    uint32_t capacity;
  } const steps[] = {
      {10, kZVHttpAnswerFirst},                          // the first room
      {4085, kZVHttpAnswerFirst},                        // 4095 and its NUL fit
      {1, 2 * kZVHttpAnswerFirst},                       // 4096 needs room for the NUL: doubled
      {10000, 4 * kZVHttpAnswerFirst},                   // 14096: doubled again
      {20000, 34097},                                    // 34096: more than double, so its end and NUL
      {kZVHttpAnswerMax - 34096, kZVHttpAnswerMax + 1},  // to the cap: never past it and its NUL
  };
  ZVHttpAnswer answer;
  std::string all;
  char fill = 'a';
  for (const Step& s : steps) {
    const std::string chunk(s.chunk, fill++);
    ASSERT_TRUE(ZVHttpDownload_Append(&answer, chunk.data(), s.chunk));
    all += chunk;
    EXPECT_EQ(answer.capacity, s.capacity) << "after " << all.size();
    ASSERT_EQ(answer.length, all.size());
    ASSERT_EQ(std::string_view(answer.data.get()), all);
  }
  // One append of the whole maximum fits in a single step. Any further byte is refused, and the
  // length stays at the maximum.
  ZVHttpAnswer full;
  const std::string big(kZVHttpAnswerMax, 'z');
  ASSERT_TRUE(ZVHttpDownload_Append(&full, big.data(), kZVHttpAnswerMax));
  EXPECT_FALSE(ZVHttpDownload_Append(&full, "x", 1));
  EXPECT_EQ(full.length, kZVHttpAnswerMax);
}

// An answer of the largest size, in the smallest chunks a peer's stream
// can hand over, is moved a bounded number of times: its cost is linear.
TEST(CGlobalHttp, LargestAnswerInSmallChunksMovesFewTimes) {
  struct Row {
    const char* name;
    uint32_t chunk;
  } const rows[] = {{"one-byte chunks", 1}, {"511-byte chunks", 511}, {"body blocks", 65536}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string chunk(r.chunk, 'q');
    ZVHttpAnswer answer;
    int moves = 0;
    while (answer.length + r.chunk <= kZVHttpAnswerMax) {
      const char* before = answer.data.get();
      ASSERT_TRUE(ZVHttpDownload_Append(&answer, chunk.data(), r.chunk));
      if (answer.data.get() != before && ++moves > 13) break;  // quadratic: no need to wait for its end
    }
    EXPECT_LE(moves, 13) << "10 MiB from 4 KiB by doubling";
    // Whatever the chunk size, the answer stays NUL-terminated right after its last byte.
    EXPECT_EQ(answer.data[answer.length], 0);
  }
}

TEST(CGlobalHttp, ManifestVersions) {
  const std::string head = "<plist><dict><key>bundle-version</key>\n<string>";
  struct Row {
    const char* name;
    std::string text;
    uint32_t version;
  } const rows[] = {
      {"four parts", head + "2.1.15.3</string>", 0x030F0102},
      {"one part", head + "7</string>", 7},
      {"each part modulo 256", head + "300.257</string>", 44 | 1 << 8},
      {"five parts: four read", head + "1.2.3.4.5</string>", 0x04030201},
      {"a dot too far behind the number", head + "1234567.2</string>", 1234567 % 256},
      {"no key", "<string>2.1</string>", 0},
      {"key without string", "<key>bundle-version</key><integer>2</integer>", 0},
      {"string before the key only", "<string>3</string><key>bundle-version</key>", 0},
      {"no digits", head + "x.y</string>", 0},
      {"empty", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CGlobal_ManifestVersion(r.text), r.version);
  }
}

// The prefix alone is 18 bytes, so an answer must be at least 19 bytes to be read. An error answer
// is 0 for command 1006 but -1 for 1008. Any other command with the prefix is 0. A missing prefix
// or null text gives -1.
TEST(CGlobalHttp, DBCallAnswers) {
  struct Row {
    const char* name;
    uint32_t number;
    std::string text;
    int32_t result;
  } const rows[] = {
      {"shorter than 19 bytes", 1006, "OVANTICENTERDBCALL", -1},
      {"error answer of 1006", 1006, "OVANTICENTERDBCALLERROR no", 0},
      {"error answer of 1008", 1008, "OVANTICENTERDBCALLERROR no", -1},
      {"group list", 1006, "OVANTICENTERDBCALL1;1|a;", 0},
      {"gatekeeper list", 1008, "OVANTICENTERDBCALL1;5|gk;", 0},
      {"another command", 77, "OVANTICENTERDBCALLanything", 0},
      {"no prefix", 1006, "SOMETHING ELSE ENTIRELY", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CGlobal_DBCallAnswer(nullptr, r.number, r.text.c_str(), static_cast<uint32_t>(r.text.size())), r.result);
  }
  EXPECT_EQ(CGlobal_DBCallAnswer(nullptr, 1006, nullptr, 0), -1);
}

// Ids start at 20000. After 21000 the next id wraps back to the start and skips ids still taken
// (20000 and 20001), which gives 20002.
TEST(CGlobalHttp, TimerIdsAroundTheWrap) {
  ZVHttpTimerIds ids;
  EXPECT_EQ(ids.Take(), 20000u);
  EXPECT_EQ(ids.Take(), 20001u);
  ids.SetNext(999);
  EXPECT_EQ(ids.Take(), 20999u);
  EXPECT_EQ(ids.Take(), 21000u);
  // 20000 and 20001 are still pending: skipped, never taken over.
  EXPECT_EQ(ids.Take(), 20002u);
  // A released id can be taken again once the next position is set back to it.
  ids.Release(20000);
  ids.SetNext(0);
  EXPECT_EQ(ids.Take(), 20000u);

  // Once all kCount ids are taken, Take returns nothing. Releasing one id, 20500, makes exactly
  // that id the next one returned.
  ZVHttpTimerIds full;
  for (uint32_t i = 0; i < ZVHttpTimerIds::kCount; ++i) ASSERT_TRUE(full.Take().has_value());
  EXPECT_FALSE(full.Take().has_value());
  full.Release(20500);
  EXPECT_EQ(full.Take(), 20500u);
}

}  // namespace
