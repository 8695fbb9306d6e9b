// CRC-32, MD5 and Base64 against values that Python's zlib, hashlib and
// base64 produced (data/make_digest_vectors.py), plus the edge rules of each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZvTestVectors.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVCRC32.h"
#include "av_com/comHelper/ZVMD5.h"

namespace {

// One vector line: an input with its expected CRC-32, MD5 hex and Base64 text, shared by all three
// digest tests.
struct DigestRow {
  std::string name;
  std::vector<uint8_t> input;
  uint32_t crc;
  std::string md5;
  std::string base64;
};

std::vector<DigestRow> DigestRows() {
  std::vector<DigestRow> rows;
  for (const auto& f : ReadVectorTable("digest_vectors.txt")) {
    if (f.size() != 5) {
      ADD_FAILURE() << "bad vector line " << (f.empty() ? "" : f[0]);
      continue;
    }
    // The fields are name, input spec, CRC in hex, MD5 hex and Base64.
    DigestRow row{f[0], {}, static_cast<uint32_t>(std::stoul(f[2], nullptr, 16)), f[3], f[4]};
    // An input spec is either "hex:" followed by the bytes, or another four-character prefix and a
    // count n. Generated bytes are (i*31+7) & 0xFF, for example 7, 38, 69 for i = 0, 1, 2.
    if (f[1].rfind("hex:", 0) == 0) {
      row.input = HexBytes(f[1].substr(4));
    } else {
      const size_t n = std::stoul(f[1].substr(4));
      for (size_t i = 0; i < n; ++i) row.input.push_back(static_cast<uint8_t>((i * 31 + 7) & 0xFF));
    }
    rows.push_back(std::move(row));
  }
  // Fewer than 20 rows means the table was not read properly; the test is marked failed but goes
  // on.
  EXPECT_GE(rows.size(), 20u);
  return rows;
}

TEST(ZVCRC32, MatchesZlib) {
  uint32_t table[kZVCRC32TableSize];
  // The table must be filled before Calc, which takes it as an argument.
  ZVCRC32_InitTable(table);
  EXPECT_EQ(table[1], 0x77073096u);  // zlib's table, entry 1
  EXPECT_EQ(table[255], 0x2D02EF8Du);
  for (const DigestRow& row : DigestRows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ZVCRC32_Calc(table, row.input.data(), row.input.size()), row.crc);
  }
  // The CRC-32 catalogue's check value.
  EXPECT_EQ(ZVCRC32_Calc(table, "123456789", 9), 0xCBF43926u);
}

TEST(ZVMD5, MatchesHashlib) {
  for (const DigestRow& row : DigestRows()) {
    SCOPED_TRACE(row.name);
    char out[40];
    memset(out, '#', sizeof out);
    // A size of 32 holds the full hex digest exactly; the '#' left at index 32 shows that no NUL
    // is written.
    EXPECT_EQ(ZVMD5_HexDigest(row.input.data(), row.input.size(), out, 32), 32);
    EXPECT_EQ(std::string(out, 32), row.md5);
    EXPECT_EQ(out[32], '#');
  }
}

// Only whole hex pairs are written: the count is out_length rounded down to even and capped at 32,
// so 31 gives 30 and 1 gives 0. No NUL is ever written.
TEST(ZVMD5, OutputSizeRules) {
  const std::string empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";
  struct Row {
    const char* name;
    size_t out_length;
    int written;
  };
  const Row rows[] = {
      {"33 writes 32 and no NUL", 33, 32},
      {"exactly 32", 32, 32},
      {"odd 31 stops at the pair before", 31, 30},
      {"even 10", 10, 10},
      {"one", 1, 0},
      {"zero", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char out[40];
    memset(out, '#', sizeof out);
    EXPECT_EQ(ZVMD5_HexDigest("", 0, out, row.out_length), row.written);
    EXPECT_EQ(std::string(out, row.written), empty_md5.substr(0, row.written));
    // Every byte past the written count must still be '#'.
    for (size_t i = row.written; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << i;
  }
}

TEST(ZVBase64, EncodeMatchesPythonAndDecodesBack) {
  for (const DigestRow& row : DigestRows()) {
    SCOPED_TRACE(row.name);
    // Eight spare '#' bytes past the expected length catch any overrun or added NUL.
    std::string out(row.base64.size() + 8, '#');
    EXPECT_EQ(ZVBase64_Encode(row.input.data(), row.input.size(), out.data(), out.size()), row.base64.size());
    EXPECT_EQ(out.substr(0, row.base64.size()), row.base64);
    EXPECT_EQ(out[row.base64.size()], '#');  // no NUL

    // The buffer is four bytes larger than needed, so the decoded length must come from the return
    // value.
    std::vector<uint8_t> back(row.input.size() + 4, 0xAA);
    EXPECT_EQ(ZVBase64_Decode(row.base64.data(), row.base64.size(), back.data(), back.size()), row.input.size());
    back.resize(row.input.size());
    EXPECT_EQ(back, row.input);
  }
}

// Encoding is all or nothing. Each started group of 3 bytes needs 4 characters, so 4 bytes need 8;
// an output even one character short yields 0 and nothing written.
TEST(ZVBase64, EncodeEdges) {
  struct Row {
    const char* name;
    const char* input;
    size_t length;
    size_t out_size;
    const char* text;  // written text; empty when nothing is written
  };
  const Row rows[] = {
      {"one byte ends in ==", "M", 1, 8, "TQ=="},
      {"two bytes end in =", "Ma", 2, 8, "TWE="},
      {"three bytes, no padding", "Man", 3, 8, "TWFu"},
      {"zero bytes write nothing", "", 0, 8, ""},
      {"output one short of the need", "Man", 3, 3, ""},
      {"output exactly the need", "ManM", 4, 8, "TWFuTQ=="},
      {"output one short for two groups", "ManM", 4, 7, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char out[16];
    memset(out, '#', sizeof out);
    EXPECT_EQ(ZVBase64_Encode(row.input, row.length, out, row.out_size), strlen(row.text));
    EXPECT_EQ(std::string(out, strlen(row.text)), row.text);
    EXPECT_EQ(out[strlen(row.text)], '#');
  }
}

// Decoding works in whole groups of four and drops a trailing partial group. A character outside
// the alphabet in the third or fourth place acts like '='. Groups continue after a padded one, and
// output stops at out_size, so "TWFuTWFu" into 4 bytes gives "ManM".
TEST(ZVBase64, DecodeEdges) {
  struct Row {
    const char* name;
    const char* text;
    size_t out_size;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"six characters: only the first group", "TWFuTW", 16, {'M', 'a', 'n'}},
      {"fourth is padding: two bytes", "TWE=", 16, {'M', 'a'}},
      {"third and fourth padding: one byte", "TQ==", 16, {'M'}},
      {"a character outside the alphabet counts as padding", "TWE*", 16, {'M', 'a'}},
      {"a blank as third and fourth", "TQ  ", 16, {'M'}},
      {"groups go on after a padded one", "TQ==TWFu", 16, {'M', 'M', 'a', 'n'}},
      {"fewer than four characters", "TWF", 16, {}},
      {"empty", "", 16, {}},
      {"output smaller than the bytes", "TWFuTWFu", 4, {'M', 'a', 'n', 'M'}},
      {"no output room", "TWFu", 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t out[16];
    memset(out, 0xAA, sizeof out);
    const size_t n = ZVBase64_Decode(row.text, strlen(row.text), out, row.out_size);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), row.bytes);
    EXPECT_EQ(out[n], 0xAA);
  }
}

// Strict text is whole groups from the alphabet, with '=' only as its last one or two characters.
// Blanks, line breaks and inner padding fail, and null text is never strict.
TEST(ZVBase64, StrictCheck) {
  struct Row {
    const char* name;
    const char* text;
    bool strict;
  };
  const Row rows[] = {
      {"whole groups", "TWFuTWFu", true},
      {"one padding character", "TWE=", true},
      {"two padding characters", "TQ==", true},
      {"empty", "", true},
      {"three padding characters", "T===", false},
      {"padding inside", "TQ==TWFu", false},
      {"character outside the alphabet", "TWE*", false},
      {"blank", "TQ  ", false},
      {"incomplete group", "TWFuTW", false},
      {"line break", "TWFu\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ZVBase64_IsStrict(row.text, strlen(row.text)), row.strict);
  }
  EXPECT_FALSE(ZVBase64_IsStrict(nullptr, 0));
}

}  // namespace
