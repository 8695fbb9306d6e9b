// The bytes this process holds in heap blocks now, for tests that bound
// what a structure keeps (a queue that folds, a server's records of a big
// room): the sanitizer's allocator count under AddressSanitizer or
// ThreadSanitizer (whose malloc the C library's count does not see), else
// the C library's (mallinfo2: blocks in use and mapped).  Any thread; the
// figure counts every thread's blocks.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_HEAP_IN_USE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_HEAP_IN_USE_SANITIZER 1
#endif
#endif

#if defined(ZV_HEAP_IN_USE_SANITIZER)
// The sanitizer's runtime has it (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

inline size_t ZvHeapInUse() {
#if defined(ZV_HEAP_IN_USE_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}
