// 16-, 32- and 64-bit fields at any byte address of a packet buffer.  Every
// packet field of the engine is little-endian, which is also the byte order
// of every host the engine runs on; memcpy keeps the access legal at odd
// addresses and compiles to a plain load or store.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "packet fields are stored in host order, which must be little-endian");

// Through a local value, so overlapping source and destination are safe too.
inline void ZVCopyWord_C(void* destination, const void* source) {
  uint16_t v;
  memcpy(&v, source, 2);
  memcpy(destination, &v, 2);
}

inline uint32_t ZVCopyDWord_C(void* destination, const void* source) {
  uint32_t v;
  memcpy(&v, source, 4);
  memcpy(destination, &v, 4);
  return v;
}

inline void ZVCopyQWord_C(void* destination, const void* source) {
  uint64_t v;
  memcpy(&v, source, 8);
  memcpy(destination, &v, 8);
}

inline void ZVStoreWord_C(void* destination, uint16_t value) { memcpy(destination, &value, 2); }
inline void ZVStoreDWord_C(void* destination, uint32_t value) { memcpy(destination, &value, 4); }
inline void ZVStoreQWord_C(void* destination, uint64_t value) { memcpy(destination, &value, 8); }
