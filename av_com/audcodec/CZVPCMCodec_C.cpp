/*
 * Builds the PCM codec on the shared speech-codec base. Opening checks that the PCM flags name
 * 16-bit formats and sets the base up with one speech block per coder frame. Each coder frame is
 * copied unchanged, so encoding and decoding only re-block the samples and convert their format.
 * Info's descriptor serves both creation and GetComObjInfo.
 */
#include "av_com/audcodec/CZVPCMCodec_C.h"

#include "av_com/audcodec/ZVSpeechCodec.h"

namespace {

// Filled once, before any object exists: creation may run on several
// threads at a time, and none of them may rewrite a descriptor others read.
const ZV_COM_OBJ_INFO_* Info() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, CLSID_ZVPCMCodec, "PCM Codec", kZVCatAudioCodec, 1);
    return i;
  }();
  return &info;
}

class CZVPCMCodec_C final : public ZVSpeechCodec<CZVPCMCodec_C> {
 public:
  explicit CZVPCMCodec_C(IZVAVFrameManagerInterface_C* frames)
      : ZVSpeechCodec(Info(), {IID_IUnknown, CLSID_ZVPCMCodec}, frames) {}

  int32_t OpenEncoder(const void* param) override {
    CloseEncoder();
    const auto* p = static_cast<const SZVAudioCodecParam*>(param);
    // A missing record, or a flag that is unknown or not 16-bit, leaves the encoder closed.
    if (p == nullptr || !KnownFlag(p->pcm_flag)) return 0;
    return OpenEncoderSide(p->pcm_flag, kZVSpeechBlockBytes, true) ? 1 : 0;
  }
  int32_t OpenDecoder(const void* param) override {
    CloseDecoder();
    const auto* p = static_cast<const SZVAudioCodecParam*>(param);
    // Decoding needs both the incoming flag and the flag handed to callers to be known 16-bit
    // formats.
    if (p == nullptr || !KnownFlag(p->pcm_flag) || !KnownFlag(p->out_pcm_flag)) return 0;
    return OpenDecoderSide(p->pcm_flag, p->out_pcm_flag, false) ? 1 : 0;
  }

  int32_t EncodeCoderFrame(const uint8_t* pcm, uint8_t* out) {
    std::memcpy(out, pcm, kZVSpeechBlockBytes);
    return kZVSpeechBlockBytes;
  }
  int32_t DecodeCoderFrame(const uint8_t* data, int32_t length, uint8_t* pcm) {
    // A shorter payload decodes to nothing rather than being read past its end. Of a longer one,
    // only the first block is used.
    if (length < kZVSpeechBlockBytes) return 0;
    std::memcpy(pcm, data, kZVSpeechBlockBytes);
    return kZVSpeechBlockBytes;
  }

 private:
  friend class ZVComponent<CZVPCMCodec_C, IZVCodecInterface_C>;
  ~CZVPCMCodec_C() = default;

  // With no frame manager, no flag counts as known.
  bool KnownFlag(uint32_t flag) {
    ZV_WAVE_FORMAT_ format{};
    return frames() != nullptr && frames()->GetWaveFormat(flag, &format) != 0 && format.wBitsPerSample == 16;
  }
};

}  // namespace

// The clsid argument is not used; the registry is passed on to the shared creation helper.
ZVHRESULT CZVPCMCodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  return ZVCreateSpeechCodec<CZVPCMCodec_C>(registry, out);
}

const ZV_COM_OBJ_INFO_* CZVPCMCodec_C_GetComObjInfo() { return Info(); }
