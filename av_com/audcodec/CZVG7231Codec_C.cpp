#include "av_com/audcodec/CZVG7231Codec_C.h"

#include <memory>

#include "av_com/audcodec/ZVAVCodecCoder.h"
#include "av_com/audcodec/ZVSpeechCodec.h"

namespace {

const ZV_COM_OBJ_INFO_* Info() { return ZVComObjInfoOf<CLSID_ZVG7231Codec>(); }

constexpr int32_t kSamples = 240;
constexpr int64_t kBitRate = 6300;

// Bytes of a G.723.1 frame by the type in the low two bits of its first
// byte: 6.3 kbit/s, 5.3 kbit/s, comfort-noise description, untransmitted.
int32_t FrameBytes(uint8_t first) {
  static constexpr int32_t kBytes[4] = {24, 20, 4, 1};
  return kBytes[first & 3];
}

class CZVG7231Codec_C final : public ZVSpeechCodec<CZVG7231Codec_C, ZVAVCodecCoder> {
 public:
  explicit CZVG7231Codec_C(IZVAVFrameManagerInterface_C* frames)
      : ZVSpeechCodec(Info(), {IID_IUnknown, CLSID_ZVG7231Codec}, frames) {}

  // The coder always works on 8000 Hz mono; the record is not read.
  int32_t OpenEncoder(const void*) override {
    CloseEncoder();
    return OpenEncoderWith(ZVAVCodecCoder::MakeEncoder("g723_1", kBitRate), kZVPCMFlag8kMono, kSamples * 2, true);
  }
  int32_t OpenDecoder(const void* param) override {
    CloseDecoder();
    const auto* p = static_cast<const SZVAudioCodecParam*>(param);
    if (p == nullptr) return 0;
    return OpenDecoderWith(ZVAVCodecCoder::MakeDecoder("g723_1", 0), kZVPCMFlag8kMono, p->out_pcm_flag, false);
  }

  int32_t EncodeCoderFrame(const uint8_t* pcm, uint8_t* out) {
    int16_t samples[kSamples];
    std::memcpy(samples, pcm, sizeof(samples));
    return encoder_->Encode(samples, kSamples, out, kZVSpeechMaxCodedBytes);
  }

  int32_t DecodeCoderFrame(const uint8_t* data, int32_t length, uint8_t* pcm) {
    // Only whole frames: the coder would otherwise read past the bytes.
    const int32_t frame = FrameBytes(data[0]);
    if (length < frame) return 0;
    int16_t samples[kSamples];
    if (decoder_->Decode(data, frame, samples, kSamples) != kSamples) return 0;
    std::memcpy(pcm, samples, sizeof(samples));
    return static_cast<int32_t>(sizeof(samples));
  }

 private:
  friend class ZVComponent<CZVG7231Codec_C, IZVCodecInterface_C>;
  ~CZVG7231Codec_C() = default;
};

}  // namespace

ZVHRESULT CZVG7231Codec_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  return ZVCreateSpeechCodec<CZVG7231Codec_C>(registry, out);
}

const ZV_COM_OBJ_INFO_* CZVG7231Codec_C_GetComObjInfo() { return Info(); }
