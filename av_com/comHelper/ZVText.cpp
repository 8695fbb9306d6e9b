/*
 * Implements the string helpers of ZVText.h on plain byte arrays: splitting in place, UTF-8-aware
 * cutting and fixed-field copies, case handling, decimal and percent decoding, and IPv4 conversion
 * through inet_pton and inet_ntop. ZVText_CopyField relies on ZVText_Utf8Fit for its cut. Only
 * ZVInetNtoa_C keeps state, a per-thread buffer.
 */
#include "av_com/comHelper/ZVText.h"

#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstring>

int ZVSplitString_C(char* text, int* offsets, int count, char separator) {
  if (text == nullptr || offsets == nullptr || count <= 0) return 0;
  const int length = static_cast<int>(strlen(text));
  offsets[0] = 0;
  int parts = 1;
  // Stops once count parts exist, so the last part keeps any further separators; e.g. "a,b,c" with
  // count 2 gives "a" and "b,c".
  for (int i = 0; i < length && parts < count; ++i) {
    if (text[i] != separator) continue;
    if (i > 0 && text[i - 1] == '\\') continue;
    text[i] = '\0';
    offsets[parts++] = i + 1;
  }
  for (int k = parts; k < count; ++k) offsets[k] = length;
  return parts;
}

size_t ZVText_Utf8Fit(const char* text, size_t length, size_t max_bytes) {
  if (text == nullptr) return 0;
  if (length <= max_bytes) return length;
  // A UTF-8 character has at most three continuation bytes (10xxxxxx).
  constexpr size_t kMaxContinuation = 3;
  // text[max_bytes] exists because length > max_bytes; it is the first byte left out. E.g. "abcd"
  // then C3 A9 with max_bytes 5: text[5] is A9, so the cut moves to 4, where C3 starts the
  // character.
  size_t cut = max_bytes;
  for (size_t k = 0; k < kMaxContinuation && cut > 0; ++k) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) return cut;
    --cut;
  }
  // Three continuation bytes were passed: the fourth back is the lead byte
  // of a four-byte character when the text is UTF-8.
  return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? max_bytes : cut;
}

size_t ZVText_CopyField(char* field, size_t field_size, const char* text) {
  if (field == nullptr || field_size == 0) return 0;
  // strnlen stops at field_size, so a text without a terminator is read no further than the field
  // can use.
  const size_t n = text == nullptr ? 0 : ZVText_Utf8Fit(text, strnlen(text, field_size), field_size - 1);
  if (n > 0) memmove(field, text, n);
  memset(field + n, 0, field_size - n);
  return n;
}

char* ZVStrLower_C(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

const char* ZVStrRStr_C(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  const size_t n = strlen(pattern);
  const size_t len = strlen(text);
  if (n > len) return nullptr;
  // Tries start positions from len - n down to 0, so the rightmost match is found first; an empty
  // pattern matches at the end of text.
  for (size_t i = len - n + 1; i-- > 0;) {
    if (memcmp(text + i, pattern, n) == 0) return text + i;
  }
  return nullptr;
}

int ZVStrNICmp_C(const char* a, const char* b, size_t n) {
  // A null string sorts before any other; two nulls are equal.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) break;
  }
  return 0;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int ZVParseDecimal(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // Capping at INT_MAX + 1 keeps v from overflowing and still lets "-2147483648" give INT_MIN; a
    // larger positive value is cut to INT_MAX below.
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

int ZVURLDecode_C(const char* text, char* out, int out_size) {
  if (out == nullptr || out_size <= 0) return 0;
  // The whole buffer is zeroed first, so an empty or null text still leaves it terminated.
  memset(out, 0, static_cast<size_t>(out_size));
  if (text == nullptr || text[0] == '\0') return 0;
  const size_t length = strlen(text);
  const size_t limit = static_cast<size_t>(out_size) - 1;
  size_t written = 0;
  for (size_t i = 0; i < length && written < limit; ++i) {
    // Both characters after '%' must lie inside the text; "%4" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < length) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      out[written++] = (hi < 0 || lo < 0) ? '?' : static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out[written++] = text[i];
    }
  }
  out[written] = '\0';
  return static_cast<int>(written);
}

int ZVUTF8ToUnicode_C(const char*, char16_t*, int) { return 0; }
int ZVUTF8ToAnsi_C(const char*, char*, int) { return 0; }
int ZVAnsiToUTF8_C(const char*, char*, int, int) { return 0; }
int ZVUnicodeToUTF8_C(const char16_t*, char*, int) { return 0; }
int ZVAnsiToUnicode_C(const char*, char16_t*, int, int) { return 0; }

uint32_t ZVInetAddr_C(const char* dotted) {
  if (dotted == nullptr || dotted[0] == '\0') return 0;
  in_addr addr{};
  if (inet_pton(AF_INET, dotted, &addr) != 1) return 0;
  return addr.s_addr;
}

const char* ZVInetNtoa_C(uint32_t address) {
  // INET_ADDRSTRLEN fits the longest dotted form; a failed conversion yields an empty string.
  thread_local char buffer[INET_ADDRSTRLEN];
  in_addr addr{};
  addr.s_addr = address;
  if (inet_ntop(AF_INET, &addr, buffer, sizeof(buffer)) == nullptr) buffer[0] = '\0';
  return buffer;
}
