#include "av_com/comHelper/ZVKeyedHash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "av_com/comHelper/ZVLog.h"

namespace {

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

const ZVSipKey& ZVKeyedHashKey() {
  static const ZVSipKey key = DrawKey();
  return key;
}

// The words as their little-endian bytes, one after the other.
uint64_t ZVKeyedHash64(uint64_t value) {
  uint8_t bytes[8];
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return ZVKeyedHash(bytes, sizeof bytes);
}

uint64_t ZVKeyedHash128(uint64_t first, uint64_t second) {
  uint8_t bytes[16];
  for (size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(first >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(second >> (8 * i));
  }
  return ZVKeyedHash(bytes, sizeof bytes);
}
