// One Speex direction over libspeex: narrowband at 8000 Hz, wideband at
// 16000 Hz, ultra-wideband at 32000 Hz.
#pragma once

#include <speex/speex.h>

#include <cstdint>
#include <memory>

class ZVSpeexCoder {
 public:
  // Null for any other rate or when the library makes no state.  The
  // encoder takes the bitrate asked for and keeps the one it chose.
  static std::unique_ptr<ZVSpeexCoder> MakeEncoder(int32_t rate, int32_t bitrate);
  static std::unique_ptr<ZVSpeexCoder> MakeDecoder(int32_t rate);
  ~ZVSpeexCoder();
  ZVSpeexCoder(const ZVSpeexCoder&) = delete;
  ZVSpeexCoder& operator=(const ZVSpeexCoder&) = delete;

  // Samples per frame of the mode: 160, 320 or 640.
  int32_t frame_size() const { return frame_size_; }
  int32_t bitrate() const { return bitrate_; }

  // Encodes one frame of frame_size() samples; the packed bytes written to
  // out (at most out_size), or 0.
  int32_t Encode(const int16_t* samples, uint8_t* out, int32_t out_size);
  // Decodes one frame into out (room for frame_size() samples); false when
  // the decoder reports an error or the bytes end before the frame does.
  bool Decode(const uint8_t* data, int32_t length, int16_t* out);

 private:
  ZVSpeexCoder() = default;

  void* state_ = nullptr;
  bool encoder_ = false;
  SpeexBits bits_{};
  bool bits_ready_ = false;
  int32_t frame_size_ = 0;
  int32_t bitrate_ = 0;
};
