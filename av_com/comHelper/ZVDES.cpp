/*
 * Single and two-key triple DES over 8-byte blocks, with one core that reads bits either in the
 * engine's variant order or in textbook FIPS 46 order. Every block is unpacked into one byte per
 * bit. It then passes through the tables with Permute, through sixteen rounds whose keys
 * MakeRoundKeys derives up front, and is packed back. ZVDES_Crypt builds one or two round-key sets
 * per call and runs the blocks in ECB order. The process-wide room-password key sits in a
 * mutex-guarded static that ZVDES_SetDefaultKey fills and ZVDES_CryptWithDefaultKey copies out.
 * Key material in locals is wiped with explicit_bzero before each function returns.
 */
#include "av_com/comHelper/ZVDES.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMutex.h"

namespace {

using zvdes_detail::BitOrder;

// Permutation tables of FIPS 46-3; entries are bit numbers counted from 1.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                             14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                             27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kIPInverse[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Rotations per round; they add up to 28, so after round 16 both halves C and D are back where PC1
// left them.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSBox[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                      {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                      {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                      {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                     {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                      {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                      {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                      {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                     {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                      {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                      {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                      {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                     {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                      {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                      {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                      {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                     {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                      {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                      {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                      {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                     {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                      {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                      {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                      {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                     {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                      {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                      {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                      {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                     {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                      {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                      {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                      {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Bits are held one per byte, index n - 1 for bit number n; speed does not
// matter here (passwords only) and this keeps each step next to its table.
using Bits64 = uint8_t[64];

// For byte 0x01 the variant sets bits[0] (bit number 1), while FIPS order sets bits[7]. Only the
// first 8 bytes are read.
void ToBits(uint8_t* bits, const uint8_t* bytes, BitOrder order) {
  for (int n = 0; n < 64; ++n) {
    // The variant takes bit 1 of each byte from its least significant end; FIPS takes it from the
    // most significant end.
    const int shift = order == BitOrder::kVariant ? n % 8 : 7 - n % 8;
    bits[n] = (bytes[n / 8] >> shift) & 1;
  }
}

void FromBits(uint8_t* bytes, const uint8_t* bits, BitOrder order) {
  // Bytes are built by OR-ing bits in, so they must start at zero.
  memset(bytes, 0, 8);
  for (int n = 0; n < 64; ++n) {
    const int shift = order == BitOrder::kVariant ? n % 8 : 7 - n % 8;
    bytes[n / 8] |= static_cast<uint8_t>(bits[n] << shift);
  }
}

// Table entries count from 1, so in must hold at least as many bits as the largest entry. out gets
// exactly N bits.
template <size_t N>
void Permute(uint8_t* out, const uint8_t* in, const uint8_t (&table)[N]) {
  for (size_t i = 0; i < N; ++i) out[i] = in[table[i] - 1];
}

// Sixteen 48-bit round keys, one bit per byte, K1 first.
struct RoundKeys {
  uint8_t k[16][48];
};

void MakeRoundKeys(RoundKeys& rk, const uint8_t key[8], BitOrder order) {
  Bits64 key_bits;
  ToBits(key_bits, key, order);
  uint8_t cd[56];
  // PC1 picks 56 of the 64 key bits; the eighth bit of each byte is never read.
  Permute(cd, key_bits, kPC1);
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // C and D (28 bits each) rotate left on their own.
      std::rotate(cd, cd + 1, cd + 28);
      std::rotate(cd + 28, cd + 29, cd + 56);
    }
    // The round key comes from the state after this round's rotations, not before.
    Permute(rk.k[round], cd, kPC2);
  }
  // Wipes the key bits so no stack copy of the key outlives the call.
  explicit_bzero(key_bits, sizeof key_bits);
  explicit_bzero(cd, sizeof cd);
}

// f(half, round key) into out (32 bits).
void RoundFunction(uint8_t* out, const uint8_t* half, const uint8_t* round_key, BitOrder order) {
  uint8_t e[48];
  // Expands the 32-bit half to 48 bits by repeating edge bits, so each S-box sees 6 bits.
  Permute(e, half, kE);
  for (int i = 0; i < 48; ++i) e[i] ^= round_key[i];
  uint8_t s_out[32];
  for (int box = 0; box < 8; ++box) {
    const uint8_t* g = e + 6 * box;
    // Outer bits pick the row and the middle four the column. For g = 1,0,1,1,0,1 the row is 3 and
    // the column 6.
    const int row = g[0] << 1 | g[5];
    const int col = g[1] << 3 | g[2] << 2 | g[3] << 1 | g[4];
    const uint8_t v = kSBox[box][row][col];
    for (int j = 0; j < 4; ++j) {
      // The variant puts the entry's least significant bit first, so bit
      // 4 * box + 1 of the result is the entry's bit 0 (FIPS: its bit 3).
      const int shift = order == BitOrder::kVariant ? j : 3 - j;
      s_out[4 * box + j] = (v >> shift) & 1;
    }
  }
  // P mixes the eight 4-bit outputs so each feeds several boxes in the next round.
  Permute(out, s_out, kP);
}

// Unpacks in before out is written, so out may equal in. rk must come from MakeRoundKeys with the
// same order.
void CryptBlockWithKeys(uint8_t out[8], const uint8_t in[8], const RoundKeys& rk, bool decrypt, BitOrder order) {
  Bits64 block, state;
  ToBits(block, in, order);
  Permute(state, block, kIP);
  uint8_t* left = state;
  uint8_t* right = state + 32;
  uint8_t f[32];
  // The variant skips the final half exchange, so its rounds are not their own inverse and
  // reversed keys alone would not decrypt. Each step here undoes one encryption round instead:
  // R(i-1) = L(i), L(i-1) = R(i) xor f(L(i), Ki).
  if (order == BitOrder::kVariant && decrypt) {
    // Undoes the variant's encryption round by round: L' = R xor f(L, Ki),
    // R' = L with K16 first.
    for (int round = 15; round >= 0; --round) {
      RoundFunction(f, left, rk.k[round], order);
      for (int i = 0; i < 32; ++i) {
        const uint8_t l = left[i];
        left[i] = right[i] ^ f[i];
        right[i] = l;
      }
    }
  } else {
    // Encryption in both readings; FIPS decryption is the same with the
    // round keys reversed.
    for (int step = 0; step < 16; ++step) {
      // Decrypting walks the keys from K16 down to K1.
      const int round = decrypt ? 15 - step : step;
      RoundFunction(f, right, rk.k[round], order);
      for (int i = 0; i < 32; ++i) {
        const uint8_t r = right[i];
        right[i] = left[i] ^ f[i];
        left[i] = r;
      }
    }
  }
  // Only FIPS exchanges the halves here; this exchange is what lets its decryption reuse the
  // encryption loop.
  if (order == BitOrder::kFips46) {
    for (int i = 0; i < 32; ++i) std::swap(left[i], right[i]);
  }
  Permute(block, state, kIPInverse);
  FromBits(out, block, order);
  explicit_bzero(state, sizeof state);
  explicit_bzero(block, sizeof block);
  explicit_bzero(f, sizeof f);
}

struct DefaultKey {
  ZVMutex mutex;
  uint8_t bytes[16] ZV_GUARDED_BY(mutex) = {};
  size_t length ZV_GUARDED_BY(mutex) = 0;  // 0: not set
};

// A function-local static is built once, on first use, with thread-safe initialisation, and
// zero-filled, so the key starts unset.
DefaultKey& TheDefaultKey() {
  static DefaultKey key;
  return key;
}

}  // namespace

namespace zvdes_detail {

// Derives the round keys for one block only, which suits test vectors; ZVDES_Crypt reuses one set
// across all its blocks.
void CryptBlock(uint8_t out[8], const uint8_t in[8], const uint8_t key[8], bool decrypt, BitOrder order) {
  RoundKeys rk;
  MakeRoundKeys(rk, key, order);
  CryptBlockWithKeys(out, in, rk, decrypt, order);
  explicit_bzero(&rk, sizeof rk);
}

}  // namespace zvdes_detail

int ZVDES_Crypt(void* out, const void* in, size_t length, const void* key, size_t key_length, int decrypt) {
  // All checks come before anything is written, so a refused call leaves out untouched.
  if (out == nullptr || in == nullptr || key == nullptr || length == 0) return 0;
  if (length % 8 != 0) {
    // No format uses a partial block; refusing one keeps both buffers within
    // the length the caller gave.
    ZVLog_Printf(0, "ZVDES_Crypt: length %zu is not a multiple of 8, refused", length);
    return 0;
  }
  uint8_t key16[16] = {};
  // Missing key bytes stay zero. A 12-byte key, for example, gives K2 as bytes 9-12 followed by
  // four zeros.
  memcpy(key16, key, std::min<size_t>(key_length, 16));
  const bool triple = key_length > 8;
  RoundKeys k1, k2;
  MakeRoundKeys(k1, key16, BitOrder::kVariant);
  // k2 is filled only for triple DES and is read only then.
  if (triple) MakeRoundKeys(k2, key16 + 8, BitOrder::kVariant);

  const auto* src = static_cast<const uint8_t*>(in);
  auto* dst = static_cast<uint8_t*>(out);
  const bool dec = decrypt != 0;
  for (size_t off = 0; off < length; off += 8) {
    // Through a local block, so out may be the same buffer as in.
    uint8_t block[8];
    memcpy(block, src + off, 8);
    CryptBlockWithKeys(block, block, k1, dec, BitOrder::kVariant);
    if (triple) {
      // In triple mode the middle pass runs the other direction with K2. Because K1 is used at
      // both ends, decryption runs the same three passes with the flags inverted.
      CryptBlockWithKeys(block, block, k2, !dec, BitOrder::kVariant);
      CryptBlockWithKeys(block, block, k1, dec, BitOrder::kVariant);
    }
    memcpy(dst + off, block, 8);
    explicit_bzero(block, sizeof block);
  }
  // k2 is wiped whether or not it was filled.
  explicit_bzero(key16, sizeof key16);
  explicit_bzero(&k1, sizeof k1);
  explicit_bzero(&k2, sizeof k2);
  return 1;
}

int ZVDES_CryptWithDefaultKey(void* out, const void* in, size_t length, int encrypt) {
  uint8_t key[16];
  size_t key_length;
  {
    DefaultKey& dk = TheDefaultKey();
    // Copies the key under the lock, so the cipher runs without holding it. A concurrent
    // SetDefaultKey then cannot change the key partway through a call.
    std::scoped_lock lock(dk.mutex);
    memcpy(key, dk.bytes, sizeof key);
    key_length = dk.length;
  }
  // Zero length means unset; the key is never used in that case.
  if (key_length == 0) {
    ZVLog_Printf(0, "ZVDES_CryptWithDefaultKey: no room-password key set ([Keys] RoomPasswordKey)");
    return 0;
  }
  // Turns this function's encrypt flag into ZVDES_Crypt's decrypt flag.
  const int r = ZVDES_Crypt(out, in, length, key, key_length, encrypt ? 0 : 1);
  explicit_bzero(key, sizeof key);
  return r;
}

void ZVDES_SetDefaultKey(const char* key, size_t length) {
  DefaultKey& dk = TheDefaultKey();
  std::scoped_lock lock(dk.mutex);
  // Clears all 16 bytes first, so a shorter new key leaves no bytes of the old one behind.
  explicit_bzero(dk.bytes, sizeof dk.bytes);
  dk.length = 0;
  if (key == nullptr || length == 0) return;
  // Only the first 16 bytes ever take part; the length still decides
  // between single and triple DES.
  memcpy(dk.bytes, key, std::min<size_t>(length, 16));
  // Lengths above 16 are stored as 16, which still selects triple DES.
  dk.length = std::min<size_t>(length, 16);
}
