/*
 * Checks the DES code in two bit orders. CryptBlock with BitOrder::kFips46 must give the standard
 * FIPS 46 answers. ZVDES_Crypt, which uses the kVariant order, must match the vectors in
 * des_vectors.txt and must differ from the FIPS answer for the same key and block. Further tests
 * cover how the key length chooses single or triple DES, in-place round trips over several blocks,
 * and refusal of bad arguments with no output written. The last test sets and clears a stored
 * default key that persists between calls; its encrypt flag is the opposite of ZVDES_Crypt's.
 */
#include "av_com/comHelper/ZVDES.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZvLogCapture.h"
#include "ZvTestVectors.h"

namespace {

using zvdes_detail::BitOrder;
using zvdes_detail::CryptBlock;

// Hex text to bytes, so each 16-digit vector gives one 8-byte block.
std::vector<uint8_t> Block(const char* hex) { return HexBytes(hex); }

// The shared tables and rounds, read the textbook way, give FIPS 46 answers.
TEST(ZVDES, CoreReadAsFips46MatchesTextbookVectors) {
  struct Row {
    const char* name;
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Row rows[] = {
      {"textbook worked example", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"cipher of zeros", "0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"zero key and block", "0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
  };
  // Each row is checked both ways: encrypting plain must give cipher, and decrypting cipher with
  // the same key must give plain back.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto key = Block(row.key), plain = Block(row.plain), cipher = Block(row.cipher);
    uint8_t out[8];
    // The fourth argument is the decrypt flag: false encrypts, true decrypts.
    CryptBlock(out, plain.data(), key.data(), false, BitOrder::kFips46);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), cipher);
    CryptBlock(out, cipher.data(), key.data(), true, BitOrder::kFips46);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), plain);
  }
}

// Vectors from a second implementation written from the cipher's
// description (data/make_des_vectors.py); its header states the reading of
// the bit and S-box output order.
TEST(ZVDES, VariantMatchesVectorsDerivedFromItsDescription) {
  // Each line has five fields: name, key hex, key length in decimal, plain hex and cipher hex. The
  // stated length is checked against the decoded key, so a table typo fails instead of quietly
  // testing a different key length.
  const auto rows = ReadVectorTable("des_vectors.txt");
  // At least nine rows, so an unread or truncated table cannot pass.
  ASSERT_GE(rows.size(), 9u);
  for (const auto& f : rows) {
    ASSERT_EQ(f.size(), 5u);
    SCOPED_TRACE(f[0]);
    const auto key = HexBytes(f[1]);
    const size_t key_length = std::stoul(f[2]);
    ASSERT_EQ(key.size(), key_length);
    const auto plain = HexBytes(f[3]), cipher = HexBytes(f[4]);
    std::vector<uint8_t> out(plain.size(), 0);
    // The last argument 0 encrypts and 1 decrypts; the return value 1 means success.
    ASSERT_EQ(ZVDES_Crypt(out.data(), plain.data(), plain.size(), key.data(), key_length, 0), 1);
    EXPECT_EQ(out, cipher);
    ASSERT_EQ(ZVDES_Crypt(out.data(), cipher.data(), cipher.size(), key.data(), key_length, 1), 1);
    EXPECT_EQ(out, plain);
  }
}

// The textbook key and block through the public entry must not give the FIPS answer, which shows
// that ZVDES_Crypt uses the variant order.
TEST(ZVDES, VariantDiffersFromFips) {
  const auto key = Block("133457799BBCDFF1"), plain = Block("0123456789ABCDEF");
  uint8_t out[8];
  ASSERT_EQ(ZVDES_Crypt(out, plain.data(), 8, key.data(), 8, 0), 1);
  EXPECT_NE(std::vector<uint8_t>(out, out + 8), Block("85E813540F0AB405"));
}

// Rebuilds each expected output of ZVDES_Crypt from single variant-order CryptBlock calls. The key
// string has 19 characters, so every length up to 19 can be read from it.
TEST(ZVDES, KeyLengthChoosesSingleOrTripleDes) {
  const uint8_t plain[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const char* key = "123456789abcdefgXYZ";
  // One variant-order DES encryption of the fixed block with an 8-byte key.
  auto single = [&](const uint8_t* k) {
    std::vector<uint8_t> o(8);
    CryptBlock(o.data(), plain, k, false, BitOrder::kVariant);
    return o;
  };
  auto crypt = [&](size_t key_length) {
    std::vector<uint8_t> o(8);
    EXPECT_EQ(ZVDES_Crypt(o.data(), plain, 8, key, key_length, 0), 1);
    return o;
  };
  // 8 bytes: single DES with the key as it is.
  EXPECT_EQ(crypt(8), single(reinterpret_cast<const uint8_t*>(key)));
  // 3 bytes: single DES with the key zero-filled.
  const uint8_t short_key[8] = {'1', '2', '3', 0, 0, 0, 0, 0};
  // Key length 3 uses '1', '2' and '3' only; the other five key bytes count as zero.
  EXPECT_EQ(crypt(3), single(short_key));
  // 9 bytes: E K1, D K2, E K1 with K2 the ninth byte then seven zeros.
  const uint8_t k2[8] = {'9', 0, 0, 0, 0, 0, 0, 0};
  // Expected triple result, built in place with out equal to in: encrypt with the first 8 bytes,
  // decrypt with K2, then encrypt with the first 8 bytes again.
  std::vector<uint8_t> ede = single(reinterpret_cast<const uint8_t*>(key));
  CryptBlock(ede.data(), ede.data(), k2, true, BitOrder::kVariant);
  CryptBlock(ede.data(), ede.data(), reinterpret_cast<const uint8_t*>(key), false, BitOrder::kVariant);
  EXPECT_EQ(crypt(9), ede);
  // The ninth byte must change the result, so a 9-byte key is not cut back to single DES.
  EXPECT_NE(crypt(9), crypt(8));
  // Beyond 16 bytes nothing more takes part.
  EXPECT_EQ(crypt(19), crypt(16));
}

TEST(ZVDES, RoundTripsInPlace) {
  struct Row {
    const char* name;
    const char* key;
  };
  // Reaches both paths. An 8-byte key gives single DES. A 15-byte key gives triple DES, with K2
  // made of bytes 9 to 15 plus one zero. A 1-byte key gives single DES with seven zero bytes.
  const Row rows[] = {{"single", "8bytekey"}, {"triple", "a 15-char key!!"}, {"short", "k"}};
  uint8_t data[32];
  // The pattern i*7+1 gives 1, 8, 15, ... across four blocks, so output that left the data
  // unchanged fails the inequality check.
  for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t buf[32];
    memcpy(buf, data, 32);
    // The same buffer serves as input and output. strlen gives the key length, so the terminating
    // NUL never takes part.
    ASSERT_EQ(ZVDES_Crypt(buf, buf, 32, row.key, strlen(row.key), 0), 1);
    EXPECT_NE(memcmp(buf, data, 32), 0);
    ASSERT_EQ(ZVDES_Crypt(buf, buf, 32, row.key, strlen(row.key), 1), 1);
    EXPECT_EQ(memcmp(buf, data, 32), 0);
  }
}

TEST(ZVDES, RefusesWithoutWriting) {
  struct Row {
    const char* name;
    bool null_out, null_in, null_key;
    size_t length;
  };
  // Each row breaks one rule: a null out, in or key pointer, a zero length, or a length of 12,
  // which is one block plus 4 bytes.
  const Row rows[] = {
      {"null out", true, false, false, 8},        {"null in", false, true, false, 8},
      {"null key", false, false, true, 8},        {"zero length", false, false, false, 0},
      {"partial block", false, false, false, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t in[16] = {1, 2, 3};
    uint8_t out[16];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ZVDES_Crypt(row.null_out ? nullptr : out, row.null_in ? nullptr : in, row.length,
                          row.null_key ? nullptr : "key", 3, 0),
              0);
    // Every byte must still be 0xAA, so not even the first whole block is written before the
    // checks refuse the call.
    for (uint8_t b : out) EXPECT_EQ(b, 0xAA);
  }
}

TEST(ZVDES, DefaultKeyIsASettingWithTheOppositeFlag) {
  const char* key = "fixture-key-15c";  // the tests' shared fixture key
  ASSERT_EQ(strlen(key), 15u);
  const uint8_t plain[16] = {'s', 'e', 'c', 'r', 'e', 't'};

  // Clears the stored key first. The call must then fail, leave out unwritten and log exactly one
  // line about the missing key.
  ZVDES_SetDefaultKey(nullptr, 0);
  {
    ZvLogCapture log;
    uint8_t out[16];
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(ZVDES_CryptWithDefaultKey(out, plain, 16, 1), 0);
    EXPECT_EQ(out[0], 0xAA);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("no room-password key"));
  }

  ZVDES_SetDefaultKey(key, strlen(key));
  uint8_t with_default[16], direct[16], back[16];
  {
    ZvLogCapture log;
    ASSERT_EQ(ZVDES_CryptWithDefaultKey(with_default, plain, 16, 1), 1);  // 1 = encrypt
    EXPECT_TRUE(log.Lines().empty());
  }
  ASSERT_EQ(ZVDES_Crypt(direct, plain, 16, key, 15, 0), 1);  // 0 = encrypt
  // Encrypting with the default key must match ZVDES_Crypt with the same 15-byte key, so the
  // stored key is used exactly as a key passed directly.
  EXPECT_EQ(memcmp(with_default, direct, 16), 0);
  ASSERT_EQ(ZVDES_CryptWithDefaultKey(back, with_default, 16, 0), 1);  // 0 = decrypt
  EXPECT_EQ(memcmp(back, plain, 16), 0);

  // Clearing the key makes the same decrypt fail again and leaves no key set for later tests.
  ZVDES_SetDefaultKey(nullptr, 0);
  EXPECT_EQ(ZVDES_CryptWithDefaultKey(back, with_default, 16, 0), 0);
}

}  // namespace
