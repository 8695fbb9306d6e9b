/*
 * Builds the Speex codec on the speech-codec base, with one ZVSpeexCoder per side. Each open looks
 * up the sample rate of the PCM flag, makes a coder for that rate, and hands it to the base
 * together with the coder's frame size in bytes. EncodeCoderFrame and DecodeCoderFrame each handle
 * one whole coder frame. Both copy the samples through a local int16_t array sized for the largest
 * frame.
 */
#include "av_com/audcodec/CZVSpeexCodec_C.h"

#include <memory>

#include "av_com/audcodec/ZVSpeechCodec.h"
#include "av_com/audcodec/ZVSpeexCoder.h"

namespace {

const ZV_COM_OBJ_INFO_* Info() { return ZVComObjInfoOf<CLSID_ZVSpeexCodec>(); }

class CZVSpeexCodec_C final : public ZVSpeechCodec<CZVSpeexCodec_C, ZVSpeexCoder> {
 public:
  explicit CZVSpeexCodec_C(IZVAVFrameManagerInterface_C* frames)
      : ZVSpeechCodec(Info(), {IID_IUnknown, CLSID_ZVSpeexCodec}, frames) {}

  int32_t OpenEncoder(const void* param) override {
    CloseEncoder();
    const auto* p = static_cast<const SZVAudioCodecParam*>(param);
    ZV_WAVE_FORMAT_ format{};
    // The flag must be known, because its sample rate chooses the coder.
    if (p == nullptr || frames() == nullptr || frames()->GetWaveFormat(p->pcm_flag, &format) == 0) return 0;
    auto coder = ZVSpeexCoder::MakeEncoder(static_cast<int32_t>(format.nSamplesPerSec), p->bitrate);
    // Samples times two bytes. A coder that could not be made gives 0.
    const int32_t frame_bytes = coder ? coder->frame_size() * 2 : 0;
    return OpenEncoderWith(std::move(coder), p->pcm_flag, frame_bytes, false);
  }
  int32_t OpenDecoder(const void* param) override {
    CloseDecoder();
    const auto* p = static_cast<const SZVAudioCodecParam*>(param);
    ZV_WAVE_FORMAT_ format{};
    if (p == nullptr || frames() == nullptr || frames()->GetWaveFormat(p->pcm_flag, &format) == 0) return 0;
    auto coder = ZVSpeexCoder::MakeDecoder(static_cast<int32_t>(format.nSamplesPerSec));
    // A coder frame larger than the local arrays in DecodeCoderFrame refuses to open.
    if (coder && coder->frame_size() * 2 > kZVSpeechMaxFrameBytes) return 0;
    return OpenDecoderWith(std::move(coder), p->pcm_flag, p->out_pcm_flag, true);
  }

  // The bitrate the encoder chose for the one asked for (0 when closed).
  int32_t EncoderBitrate() const { return encoder_ ? encoder_->bitrate() : 0; }

  int32_t EncodeCoderFrame(const uint8_t* pcm, uint8_t* out) {
    int16_t samples[kZVSpeechMaxFrameBytes / 2];
    // The byte pointer carries no promise of int16_t alignment, so the samples are copied into
    // int16_t storage first.
    std::memcpy(samples, pcm, static_cast<size_t>(encoder_->frame_size()) * 2);
    return encoder_->Encode(samples, out, kZVSpeechMaxCodedBytes);
  }

  int32_t DecodeCoderFrame(const uint8_t* data, int32_t length, uint8_t* pcm) {
    int16_t samples[kZVSpeechMaxFrameBytes / 2];
    // A failed decode yields 0 bytes of PCM.
    if (!decoder_->Decode(data, length, samples)) return 0;
    const int32_t bytes = decoder_->frame_size() * 2;
    std::memcpy(pcm, samples, static_cast<size_t>(bytes));
    return bytes;
  }

 private:
  friend class ZVComponent<CZVSpeexCodec_C, IZVCodecInterface_C>;
  ~CZVSpeexCodec_C() = default;
};

}  // namespace

// The clsid argument is not used; creation goes through the shared speech-codec helper.
ZVHRESULT CZVSpeexCodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  return ZVCreateSpeechCodec<CZVSpeexCodec_C>(registry, out);
}

const ZV_COM_OBJ_INFO_* CZVSpeexCodec_C_GetComObjInfo() { return Info(); }
