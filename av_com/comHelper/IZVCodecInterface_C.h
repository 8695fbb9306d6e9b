// The interface every codec component implements: the speech codecs, the
// LZMA data codec and the video codec.  Encode and Decode each have one slot
// in the table, but what they read depends on the codec family; a caller
// knows the family from the codec list it took the class identifier from.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

class IZVAVFrameInterface_C;

// Arguments of Encode.  Each family reads only its own fields:
//  speech: frame (null encodes the next coder frame already queued) and
//          output (room for 480 bytes) -> bytes written, 0 when none ready;
//  video:  frame, output, force_key_frame, time_stamp -> bytes written;
//  data:   data, length, output, output_size -> 0.
// The caller keeps its reference to the frame.
struct ZVCodecEncodeArgs {
  IZVAVFrameInterface_C* frame = nullptr;
  uint8_t* output = nullptr;
  int32_t force_key_frame = 0;
  int32_t time_stamp = 0;
  const uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t output_size = 0;
};

// Arguments of Decode:
//  speech: data, length, flag (valid flag; 0 or no data decodes nothing and
//          only hands out queued samples) -> frame or null;
//  video:  data, length, flag (skip flag) -> picture frame or null;
//  data:   data, length, output, output_size, width, height -> bytes written;
//          a null output asks for the unpacked size.
struct ZVCodecDecodeArgs {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t flag = 0;
  uint8_t* output = nullptr;
  int32_t output_size = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// What Decode gives back: speech and video fill frame (one reference owned
// by the caller, or null); the data family fills bytes.
struct ZVCodecDecodeResult {
  IZVAVFrameInterface_C* frame = nullptr;
  int32_t bytes = 0;
};

// Open record of the speech codecs, passed by pointer to OpenEncoder and
// OpenDecoder.
struct SZVAudioCodecParam {
  int32_t codec_id;       // voice codec id of the voice packet
  uint32_t pcm_flag;      // encoder: format given to Encode; decoder: format the stream was made from
  uint32_t out_pcm_flag;  // decoder: format Decode returns; not read by encoders
  int32_t bitrate;        // bits per second (Speex only; 0 for decoders)
};
static_assert(sizeof(SZVAudioCodecParam) == 16);

class IZVCodecInterface_C : public IZVComObject {
 public:
  // 1 on success, 0 on failure; an earlier encoder is freed first.  The
  // record is the family's own (SZVAudioCodecParam for speech).
  virtual int32_t OpenEncoder(const void* param) = 0;
  // 1; frees the encoder state.
  virtual int32_t CloseEncoder() = 0;
  virtual int32_t OpenDecoder(const void* param) = 0;
  virtual int32_t CloseDecoder() = 0;
  virtual int32_t Encode(const ZVCodecEncodeArgs& args) = 0;
  virtual ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs& args) = 0;

  // Slots of the video codec family.  Speech and data codecs have nothing
  // to say here, so they answer 0 without spelling the slots out.
  virtual void SetDecodeOption(int32_t value) {}
  virtual int32_t IsNeedKeyFrame() { return 0; }
  virtual int32_t ClearNeedKeyFrame() { return 0; }
  virtual int32_t SetDisplayRect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return 0; }
  virtual int32_t GetDisplayRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) { return 0; }

 protected:
  ~IZVCodecInterface_C() = default;
};
