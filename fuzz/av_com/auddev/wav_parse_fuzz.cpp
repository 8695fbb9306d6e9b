// WAV images as the file back end reads them for capture.
#include <cstddef>
#include <cstdint>

#include "av_com/auddev/ZVFileAudioBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZVWavInfo info;
  if (ZVParseWav16(data, size, &info) && !info.samples.empty()) {
    volatile int16_t last = info.samples.back();
    (void)last;
  }
  return 0;
}
