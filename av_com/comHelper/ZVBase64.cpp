/*
 * Encodes bytes to base64 with '=' padding, decodes 4-character groups back to bytes, and checks
 * whether text is strictly padded base64; neither direction writes a terminator.
 */
#include "av_com/comHelper/ZVBase64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPad = -1;

int Lookup(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kPad;
}

}  // namespace

size_t ZVBase64_Encode(const void* data, size_t length, char* out, size_t out_size) {
  if (data == nullptr || out == nullptr || length == 0) return 0;
  // length / 3 first, so the size cannot wrap for any length.
  const size_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
  // Comparing against out_size / 4 avoids a multiply; 4 input bytes make 2 groups and need 8
  // output characters.
  if (groups > out_size / 4) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t n = 0;
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    const uint32_t v =
        uint32_t{p[i]} << 16 | (left > 1 ? uint32_t{p[i + 1]} << 8 : 0) | (left > 2 ? uint32_t{p[i + 2]} : 0);
    // Bytes 0x01 0x02 give v 0x010200, emitted as alphabet indices 0, 16, 8 and then one '='.
    out[n++] = kAlphabet[(v >> 18) & 63];
    out[n++] = kAlphabet[(v >> 12) & 63];
    out[n++] = left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[n++] = left > 2 ? kAlphabet[v & 63] : '=';
  }
  return n;
}

size_t ZVBase64_Decode(const char* text, size_t length, void* out, size_t out_size) {
  if (text == nullptr || out == nullptr) return 0;
  auto* o = static_cast<uint8_t*>(out);
  size_t n = 0;
  // i only grows while four characters remain, so the subtraction never wraps and a trailing one
  // to three characters are ignored.
  for (size_t i = 0; length - i >= 4; i += 4) {
    int c[4];
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      c[k] = Lookup(text[i + k]);
      // Any character outside the alphabet, '=' included, counts as padding and adds zero bits.
      v = (v << 6) | static_cast<uint32_t>(c[k] == kPad ? 0 : c[k]);
    }
    const int bytes = c[2] == kPad ? 1 : c[3] == kPad ? 2 : 3;
    for (int k = 0; k < bytes; ++k) {
      // Output stops at out_size even inside a group; the return is the count actually written.
      if (n == out_size) return n;
      o[n++] = static_cast<uint8_t>(v >> (16 - 8 * k));
    }
  }
  return n;
}

bool ZVBase64_IsStrict(const char* text, size_t length) {
  if (text == nullptr || length % 4 != 0) return false;
  size_t padding = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '=') {
      ++padding;
      continue;
    }
    // An alphabet character after padding, or one outside the alphabet.
    if (padding != 0 || Lookup(text[i]) == kPad) return false;
  }
  return padding <= 2;
}
