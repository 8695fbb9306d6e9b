// One speech coder direction over libavcodec: whole frames in, whole frames
// out, nothing buffered in between (the G.723.1 encoder and decoder and the
// iLBC decoder have no delay).
#pragma once

#include <cstdint>
#include <memory>

#include "av_com/comHelper/ZVFFmpegPtr.h"

class ZVAVCodecCoder {
 public:
  // An encoder or decoder by libavcodec name, mono 16-bit at 8000 Hz; null
  // when the library has no such coder or will not open it.  block_align is
  // given to decoders that need it (iLBC: 50 for the 30 ms mode).
  static std::unique_ptr<ZVAVCodecCoder> MakeEncoder(const char* name, int64_t bit_rate);
  static std::unique_ptr<ZVAVCodecCoder> MakeDecoder(const char* name, int32_t block_align);
  ~ZVAVCodecCoder();

  // Encodes samples (exactly the coder's frame) into out; the coded size,
  // or 0 when nothing came out or it would not fit out_size.
  int32_t Encode(const int16_t* samples, int32_t count, uint8_t* out, int32_t out_size);
  // Decodes one frame; the number of samples written to out (at most
  // max_samples), or 0 on any failure.
  int32_t Decode(const uint8_t* data, int32_t length, int16_t* out, int32_t max_samples);

  int32_t frame_size() const;

 private:
  ZVAVCodecCoder() = default;
  // A coder with its context (set to mono 16-bit at 8000 Hz), frame and
  // packet, not yet opened; null for a null codec or when memory runs out.
  static std::unique_ptr<ZVAVCodecCoder> Allocate(const AVCodec* codec);

  ZVAVCodecContextPtr ctx_;
  ZVAVFramePtr frame_;
  ZVAVPacketPtr packet_;
};
