// Packed screen rectangles come from the network: any bytes must unpack or
// fail without touching memory outside the buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/audcodec/CZVLZMACodec_C.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int32_t length = static_cast<int32_t>(size);
  const int32_t wanted = ZVLZMAUnpack(data, length, nullptr, 0);
  // Keep the output small so the fuzzer spends its time in the decoder.
  const int32_t room = wanted > 0 && wanted < (1 << 16) ? wanted : 4096;
  std::vector<uint8_t> out(static_cast<size_t>(room));
  ZVLZMAUnpack(data, length, out.data(), room);
  return 0;
}
