/*
 * Computes an MD5 digest of a byte range and writes it as lower-case hexadecimal. Digest feeds
 * each whole 64-byte block through Transform, which folds it into the four words of an Md5State.
 * It then pads the leftover bytes into one or two final blocks holding the bit count.
 * ZVMD5_HexDigest turns the 16 resulting bytes into hex pairs and writes only as many as
 * out_length holds.
 */
#include "av_com/comHelper/ZVMD5.h"

#include <cstring>

namespace {

struct Md5State {
  uint32_t a = 0x67452301, b = 0xEFCDAB89, c = 0x98BADCFE, d = 0x10325476;
};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// Every shift taken from kShift lies between 4 and 23, so 32 - s never reaches 32.
uint32_t Rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

void Transform(Md5State& st, const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Each 32-bit word is read little-endian from four block bytes.
    m[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 | uint32_t{block[4 * i + 2]} << 16 |
           uint32_t{block[4 * i + 3]} << 24;
  }
  uint32_t a = st.a, b = st.b, c = st.c, d = st.d;
  // The 64 steps form four groups of 16, each with its own mix f and message index g; for example,
  // step 17 takes g = (5*17+1) % 16 = 6.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The registers rotate: a takes d, d takes c, c takes b, and b takes the newly mixed value.
    const uint32_t next_d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = next_d;
  }
  // The block's result is added to the running state, not stored over it.
  st.a += a;
  st.b += b;
  st.c += c;
  st.d += d;
}

void Digest(const uint8_t* p, size_t length, uint8_t out[16]) {
  Md5State st;
  size_t done = 0;
  // done never passes length, so the subtraction cannot wrap.
  while (length - done >= 64) {
    Transform(st, p + done);
    done += 64;
  }
  // Padding: 0x80, zeros to 56 mod 64, then the bit count, little-endian.
  uint8_t tail[128] = {};
  const size_t rest = length - done;
  if (rest > 0) memcpy(tail, p + done, rest);
  tail[rest] = 0x80;
  // With rest 55, the 0x80 goes at byte 55 and the count fills bytes 56..63 of one block. With
  // rest 56, only 7 bytes are left after the 0x80, so a second block is needed. The largest rest,
  // 63, puts its 0x80 at byte 63, still inside the 128-byte tail.
  const size_t tail_len = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Transform(st, tail);
  if (tail_len == 128) Transform(st, tail + 64);
  const uint32_t words[4] = {st.a, st.b, st.c, st.d};
  // Each word goes out low byte first, a before b, c and d.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

}  // namespace

int ZVMD5_HexDigest(const void* data, size_t length, char* out, size_t out_length) {
  if (out == nullptr) return 0;
  static constexpr char kHex[] = "0123456789abcdef";
  uint8_t digest[16];
  // A null data pointer is hashed as empty input, whatever length says.
  Digest(data == nullptr ? reinterpret_cast<const uint8_t*>("") : static_cast<const uint8_t*>(data),
         data == nullptr ? 0 : length, digest);
  size_t n = 0;
  // With out_length 5, two pairs go out and 4 is returned.
  for (int i = 0; i < 16 && n + 2 <= out_length; ++i) {
    out[n++] = kHex[digest[i] >> 4];
    out[n++] = kHex[digest[i] & 0xF];
  }
  return static_cast<int>(n);
}
