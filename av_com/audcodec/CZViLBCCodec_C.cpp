/*
 * Builds an iLBC codec component that can only decode. Each 50-byte coded frame goes to a
 * libavcodec "ilbc" decoder and comes back as 240 samples of 16-bit PCM, which the shared
 * speech-codec base then wraps or re-blocks for the caller. Opening the encoder just closes it and
 * returns 0, and encoding yields nothing.
 */
#include "av_com/audcodec/CZViLBCCodec_C.h"

#include <memory>

#include "av_com/audcodec/ZVAVCodecCoder.h"
#include "av_com/audcodec/ZVSpeechCodec.h"

namespace {

const ZV_COM_OBJ_INFO_* Info() { return ZVComObjInfoOf<CLSID_ZViLBCCodec>(); }

constexpr int32_t kSamples = 240;
constexpr int32_t kFrameBytes = 50;  // 30 ms mode

class CZViLBCCodec_C final : public ZVSpeechCodec<CZViLBCCodec_C, ZVAVCodecCoder> {
 public:
  explicit CZViLBCCodec_C(IZVAVFrameManagerInterface_C* frames)
      : ZVSpeechCodec(Info(), {kZVAnswered_iLBCCodec[0], kZVAnswered_iLBCCodec[1]}, frames) {}

  // There is no iLBC encoder to open; the caller logs the failed open.
  int32_t OpenEncoder(const void*) override {
    CloseEncoder();
    return 0;
  }
  int32_t OpenDecoder(const void* param) override {
    CloseDecoder();
    const auto* p = static_cast<const SZVAudioCodecParam*>(param);
    if (p == nullptr) return 0;
    // A block_align of 50 asks the decoder for the 30 ms mode. If libavcodec has no such decoder,
    // the null coder makes OpenDecoderWith return 0 and leave the half closed.
    return OpenDecoderWith(ZVAVCodecCoder::MakeDecoder("ilbc", kFrameBytes), p->pcm_flag, p->out_pcm_flag, false);
  }

  int32_t EncodeCoderFrame(const uint8_t*, uint8_t*) { return 0; }

  int32_t DecodeCoderFrame(const uint8_t* data, int32_t length, uint8_t* pcm) {
    // Only the first 50 bytes are decoded and any extra bytes are ignored. A whole frame gives 240
    // samples, so 480 bytes are returned.
    if (length < kFrameBytes) return 0;
    int16_t samples[kSamples];
    if (decoder_->Decode(data, kFrameBytes, samples, kSamples) != kSamples) return 0;
    std::memcpy(pcm, samples, sizeof(samples));
    return static_cast<int32_t>(sizeof(samples));
  }

 private:
  friend class ZVComponent<CZViLBCCodec_C, IZVCodecInterface_C>;
  ~CZViLBCCodec_C() = default;
};

}  // namespace

ZVHRESULT CZViLBCCodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  return ZVCreateSpeechCodec<CZViLBCCodec_C>(registry, out);
}

const ZV_COM_OBJ_INFO_* CZViLBCCodec_C_GetComObjInfo() { return Info(); }
