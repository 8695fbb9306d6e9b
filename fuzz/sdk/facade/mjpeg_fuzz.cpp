// The camera source's MJPEG decoding on arbitrary frame bytes at a small
// negotiated size: whatever a camera (or a broken transfer) puts in its
// buffer is dropped or decoded, never read past.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/facade/ZVMjpegConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so a read past it shows.
  const std::vector<uint8_t> frame(data, data + size);
  static ZVMjpegConverter converter;
  (void)converter.Convert(frame.data(), frame.size(), 64, 48);
  return 0;
}
