// Voice frames come from the network: the coders must decode or refuse any
// bytes without reading outside them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "av_com/audcodec/ZVAVCodecCoder.h"
#include "av_com/audcodec/ZVSpeexCoder.h"

// Inputs under two bytes are skipped because a selector byte and at least one frame byte are
// needed; inputs over 4096 bytes are also skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  // The decoders are static, made once and reused for every input, so state left by earlier frames
  // carries into later ones.
  static auto g723 = ZVAVCodecCoder::MakeDecoder("g723_1", 0);
  static auto ilbc = ZVAVCodecCoder::MakeDecoder("ilbc", 50);
  static std::unique_ptr<ZVSpeexCoder> speex[3] = {ZVSpeexCoder::MakeDecoder(8000), ZVSpeexCoder::MakeDecoder(16000),
                                                   ZVSpeexCoder::MakeDecoder(32000)};
  // Selector 0 goes to the g723_1 decoder, 1 to ilbc, and 2 to 4 to the Speex decoders at 8000,
  // 16000 and 32000 through index which - 2.
  const uint8_t which = data[0] % 5;
  const uint8_t* frame = data + 1;
  const int32_t length = static_cast<int32_t>(size - 1);
  int16_t out[640];
  switch (which) {
    case 0: {
      // The low two bits of the frame's first byte pick the byte count handed over, e.g. 0x05
      // gives index 1 and so 20 bytes; shorter frames are skipped.
      static constexpr int32_t kBytes[4] = {24, 20, 4, 1};
      if (length >= kBytes[frame[0] & 3]) g723->Decode(frame, kBytes[frame[0] & 3], out, 240);
      break;
    }
    case 1:
      if (length >= 50) ilbc->Decode(frame, 50, out, 240);
      break;
    default:
      // Speex gets every remaining byte whatever its length, with no minimum.
      speex[which - 2]->Decode(frame, length, out);
      break;
  }
  return 0;
}
