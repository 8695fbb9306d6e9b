// What the speech codec components share: the Encode and Decode of the
// codec interface around one coder, with PCM conversion and re-blocking by
// the PCM adapter, and the ownership of the encoding and decoding Coder
// objects (closing a half drops its coder).  Impl (the final component
// class) opens the halves and supplies the coder's frame functions:
//   int32_t EncodeCoderFrame(const uint8_t* pcm, uint8_t* out);
//       one coder frame of PCM in the coder's format -> coded bytes (<= 480)
//   int32_t DecodeCoderFrame(const uint8_t* data, int32_t length, uint8_t* pcm);
//       one coded frame -> PCM bytes written (0: nothing decoded).  It
//       refuses input shorter than one whole frame of its codec.
// Not locked: one thread at a time uses a codec object.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "av_com/audcodec/CZVPCMAdapter_C.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"

// Callers always receive blocks of this many bytes.
inline constexpr int32_t kZVSpeechBlockBytes = 480;
// The largest coder frame: Speex ultra-wideband, 640 samples.
inline constexpr int32_t kZVSpeechMaxFrameBytes = 1280;
// Coded frames never exceed the 480-byte output buffer of Encode.
inline constexpr int32_t kZVSpeechMaxCodedBytes = 480;
inline constexpr uint32_t kZVPCMFlag8kMono = 0x10000000;

// The Coder of a codec that has none (PCM passes its samples as they are).
struct ZVNoSpeechCoder {};

template <class Impl, class Coder = ZVNoSpeechCoder>
class ZVSpeechCodec : public ZVComponent<Impl, IZVCodecInterface_C> {
 public:
  int32_t CloseEncoder() override {
    encoder_.reset();
    CloseEncoderSide();
    return 1;
  }
  int32_t CloseDecoder() override {
    decoder_.reset();
    CloseDecoderSide();
    return 1;
  }

  int32_t Encode(const ZVCodecEncodeArgs& args) override {
    if (!enc_.open || args.output == nullptr) return 0;
    IZVRingBufferInterface_C* ring = adapter_.encode_ring();
    if (args.frame != nullptr) {
      IZVAVFrameInterface_C* converted = adapter_.ConvertEncode(args.frame, enc_.coder_flag);
      if (converted == nullptr) return 0;
      const int32_t length = converted->GetLength();
      const uint8_t* data = converted->GetData();
      // The direct path skips the ring only while nothing waits in it:
      // otherwise this block would overtake the bytes queued before it.
      if (enc_.direct_path && args.frame->GetPCMFlag() == enc_.coder_flag && length == enc_.frame_bytes &&
          data != nullptr && (ring == nullptr || ring->GetDataSize() == 0)) {
        const int32_t coded = impl().EncodeCoderFrame(data, args.output);
        converted->Release();
        return coded;
      }
      if (ring != nullptr && data != nullptr && length > 0) ring->Write(data, length);
      converted->Release();
    }
    if (ring != nullptr && ring->GetDataSize() >= enc_.frame_bytes) {
      if (ring->Read(work_.data(), enc_.frame_bytes) != enc_.frame_bytes) return 0;
      return impl().EncodeCoderFrame(work_.data(), args.output);
    }
    return 0;
  }

  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs& args) override {
    ZVCodecDecodeResult result;
    if (!dec_.open) return result;
    if (args.data != nullptr && args.length > 0 && args.flag != 0) {
      const int32_t pcm_bytes = impl().DecodeCoderFrame(args.data, args.length, buffer_.data());
      if (pcm_bytes > 0) {
        if (!dec_.always_ring && dec_.out_flag == dec_.coded_flag) {
          result.frame = Wrap(pcm_bytes, dec_.out_flag);
          return result;
        }
        Queue(pcm_bytes);
      }
    }
    IZVRingBufferInterface_C* ring = adapter_.decode_ring();
    if (ring != nullptr && ring->GetDataSize() >= kZVSpeechBlockBytes &&
        ring->Read(buffer_.data(), kZVSpeechBlockBytes) == kZVSpeechBlockBytes) {
      result.frame = Wrap(kZVSpeechBlockBytes, dec_.out_flag);
    }
    return result;
  }

 protected:
  ZVSpeechCodec(const ZV_COM_OBJ_INFO_* info, std::initializer_list<GUID> answered,
                IZVAVFrameManagerInterface_C* frames)
      : ZVComponent<Impl, IZVCodecInterface_C>(info, answered), adapter_(frames) {}
  ~ZVSpeechCodec() = default;

  struct EncoderSide {
    bool open = false;
    uint32_t coder_flag = 0;
    int32_t frame_bytes = kZVSpeechBlockBytes;  // F: one coder frame of PCM
    bool direct_path = false;                   // 480-byte blocks may skip the ring
  };
  struct DecoderSide {
    bool open = false;
    uint32_t coded_flag = 0;
    uint32_t out_flag = 0;
    bool always_ring = false;
  };

  // Marks a half open once its coder exists; the frame manager is needed to
  // hand results out and the ring to re-block them.
  bool OpenEncoderSide(uint32_t coder_flag, int32_t frame_bytes, bool direct_path) {
    enc_ = {};
    if (adapter_.frames() == nullptr || frame_bytes <= 0 || frame_bytes > kZVSpeechMaxFrameBytes) return false;
    if (adapter_.EnsureEncodeRing(kZVPCMAdapterRingSize) == 0) return false;
    enc_ = {true, coder_flag, frame_bytes, direct_path};
    return true;
  }
  bool OpenDecoderSide(uint32_t coded_flag, uint32_t out_flag, bool always_ring) {
    dec_ = {};
    if (adapter_.frames() == nullptr) return false;
    if ((always_ring || out_flag != coded_flag) && adapter_.EnsureDecodeRing(kZVPCMAdapterRingSize) == 0) {
      return false;
    }
    dec_ = {true, coded_flag, out_flag, always_ring};
    return true;
  }
  // Keeps coder as the encoder and opens the encoding half around it: 1, or
  // 0 with neither (no coder, or a half that cannot open).
  int32_t OpenEncoderWith(std::unique_ptr<Coder> coder, uint32_t coder_flag, int32_t frame_bytes, bool direct_path) {
    encoder_ = std::move(coder);
    if (encoder_ && OpenEncoderSide(coder_flag, frame_bytes, direct_path)) return 1;
    encoder_.reset();
    return 0;
  }
  int32_t OpenDecoderWith(std::unique_ptr<Coder> coder, uint32_t coded_flag, uint32_t out_flag, bool always_ring) {
    decoder_ = std::move(coder);
    if (decoder_ && OpenDecoderSide(coded_flag, out_flag, always_ring)) return 1;
    decoder_.reset();
    return 0;
  }
  void CloseEncoderSide() {
    enc_ = {};
    adapter_.ReleaseEncodeFilter();
  }
  void CloseDecoderSide() {
    dec_ = {};
    adapter_.ReleaseDecodeFilter();
  }
  IZVAVFrameManagerInterface_C* frames() const { return adapter_.frames(); }

  std::unique_ptr<Coder> encoder_;
  std::unique_ptr<Coder> decoder_;

 private:
  Impl& impl() { return static_cast<Impl&>(*this); }

  // A frame over the internal buffer; its bytes hold until the next Decode.
  IZVAVFrameInterface_C* Wrap(int32_t bytes, uint32_t flag) {
    return adapter_.frames()->WrapBuffer(buffer_.data(), bytes, flag);
  }

  // Puts decoded samples (coded format) into the decode ring in the output
  // format; bytes beyond the ring's free space are dropped.
  void Queue(int32_t pcm_bytes) {
    IZVRingBufferInterface_C* ring = adapter_.decode_ring();
    if (ring == nullptr) return;
    if (dec_.out_flag == dec_.coded_flag) {
      ring->Write(buffer_.data(), pcm_bytes);
      return;
    }
    IZVAVFrameInterface_C* decoded = Wrap(pcm_bytes, dec_.coded_flag);
    if (decoded == nullptr) return;
    IZVAVFrameInterface_C* converted = adapter_.ConvertDecode(decoded, dec_.out_flag);
    decoded->Release();
    if (converted == nullptr) return;
    if (converted->GetData() != nullptr && converted->GetLength() > 0) {
      ring->Write(converted->GetData(), converted->GetLength());
    }
    converted->Release();
  }

  CZVPCMAdapter_C adapter_;
  EncoderSide enc_;
  DecoderSide dec_;
  std::array<uint8_t, kZVSpeechMaxFrameBytes> work_{};    // one coder frame read from the encode ring
  std::array<uint8_t, kZVSpeechMaxFrameBytes> buffer_{};  // what Decode results point into
};

// The create function every speech codec class shares: a new codec that makes
// its frames through the registry's shared frame manager (none without one).
template <class Codec>
ZVHRESULT ZVCreateSpeechCodec(ZVComManagerInterface* registry, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  IZVAVFrameManagerInterface_C* frames = registry != nullptr ? registry->GetAVFrameManager() : nullptr;
  *out = static_cast<IZVCodecInterface_C*>(new Codec(frames));
  return kZV_OK;
}
