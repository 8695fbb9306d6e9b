#include "av_com/comHelper/ZVKeyedHash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "av_com/comHelper/ZVLog.h"

namespace {

constexpr uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;

  explicit SipState(const ZVSipKey& key)
      : v0(key.k0 ^ 0x736F6D6570736575ull),
        v1(key.k1 ^ 0x646F72616E646F6Dull),
        v2(key.k0 ^ 0x6C7967656E657261ull),
        v3(key.k1 ^ 0x7465646279746573ull) {}

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }

  void Compress(uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }

  uint64_t Finish() {
    v2 ^= 0xFF;
    Round();
    Round();
    Round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

uint64_t LittleEndian(const uint8_t* p, size_t n) {
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) word |= static_cast<uint64_t>(p[i]) << (8 * i);
  return word;
}

// getrandom blocks only until the kernel's pool is first ready, long before
// any program of ours runs.
bool FromGetrandom(void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool FromUrandom(void* out, size_t n) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = read(fd, p, n);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      close(fd);
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  close(fd);
  return true;
}

ZVSipKey DrawKey() {
  uint8_t bytes[16] = {};
  if (!FromGetrandom(bytes, sizeof bytes) && !FromUrandom(bytes, sizeof bytes)) {
    // Neither source: the library's own, which on Linux reads the same
    // devices, so this is a last resort that should never run.
    ZVLog_Printf(0, "ZVKeyedHash: no getrandom and no /dev/urandom; key from std::random_device");
    std::random_device device;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
  }
  return ZVSipKey{LittleEndian(bytes, 8), LittleEndian(bytes + 8, 8)};
}

}  // namespace

uint64_t ZVSipHash13(const ZVSipKey& key, const void* data, size_t length) {
  SipState s(key);
  const auto* p = static_cast<const uint8_t*>(data);
  const size_t whole = length & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) s.Compress(LittleEndian(p + i, 8));
  // The last word: the bytes left and the length's low byte on top.
  s.Compress(LittleEndian(p + whole, length - whole) | (static_cast<uint64_t>(length & 0xFF) << 56));
  return s.Finish();
}

const ZVSipKey& ZVKeyedHashKey() {
  static const ZVSipKey key = DrawKey();
  return key;
}

uint64_t ZVKeyedHash64(uint64_t value) {
  SipState s(ZVKeyedHashKey());
  s.Compress(value);
  s.Compress(uint64_t{8} << 56);
  return s.Finish();
}

uint64_t ZVKeyedHash128(uint64_t first, uint64_t second) {
  SipState s(ZVKeyedHashKey());
  s.Compress(first);
  s.Compress(second);
  s.Compress(uint64_t{16} << 56);
  return s.Finish();
}
