// Packet bodies from the network into the decoder: frame type, coded data,
// trailer.  The first input byte picks the codec, the frame-counter check
// and the size the header names; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/vidcodec/xavcodec.h"

namespace {

void Quiet(const char*, size_t) {}

XAVDecoder* DecoderFor(int mode) {
  static XAVDecoder* decoders[4] = {};
  if (decoders[mode] == nullptr) {
    decoders[mode] = XAVDec_Create();
    (void)XAVDec_Open(decoders[mode], mode, 176, 144);
  }
  return decoders[mode];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ZVLog_SetConsoleHook(Quiet);
  const int mode = data[0] & 3;
  const bool check = (data[0] & 4) != 0;
  // Sometimes a header size other than the open one, sometimes absurd.
  int w = 176, h = 144;
  if (data[0] & 8) w = 128, h = 96;
  if (data[0] & 16) w = 70000;
  static std::vector<uint8_t> out(176 * 144 * 3 / 2);
  std::vector<uint8_t> body(data + 1, data + size);
  (void)XAVDec_Decode(DecoderFor(mode), body.data(), static_cast<int32_t>(body.size()), w, h, out.data(),
                      static_cast<int32_t>(out.size()), check, false);
  return 0;
}
