// The general codec library (FFmpeg's libavcodec) behind the video codec
// component: an encoder codes planar 4:2:0 pictures with H.263 or MPEG-4
// part 2 (Microsoft versions 2 and 3) through the library, or with H.264
// through the x264 wrapper, and writes the video packet body (frame type
// byte, coded data, trailer); a decoder strips the trailer, lets only
// decodable pictures through and decodes into a caller buffer, or shares
// its own buffer of the picture.
//
// An encoder or decoder object is used by one thread at a time.  Opening and
// closing of decoders is serialised across the process by one global lock.
#pragma once

#include <cstdint>

#include "av_com/vidcodec/ZVVideoPacket.h"

struct XAVEncoder;
struct XAVDecoder;

// Codec modes of the video parameter record.  Other values are taken as the
// library codec identifiers of the numbering the peers were built with; only
// those of the four codecs below are known, every other value is refused.
inline constexpr int32_t kXAVModeH263 = 0;
inline constexpr int32_t kXAVModeMP42 = 1;
inline constexpr int32_t kXAVModeMP43 = 2;
inline constexpr int32_t kXAVModeH264 = 3;
inline constexpr int32_t kXAVFourCCMP42 = 0x3234504D;  // "MP42"
inline constexpr int32_t kXAVRawIdH263 = 5;
inline constexpr int32_t kXAVRawIdMP42 = 16;
inline constexpr int32_t kXAVRawIdMP43 = 17;
inline constexpr int32_t kXAVRawIdH264 = 28;
inline constexpr uint32_t kXAVFourCCYV12 = 0x32315659;  // "YV12"

// The packet body's trailer and frame types are those of ZVVideoPacket.h.
inline constexpr int32_t kXAVTrailerSize = kZVVideoTrailerSize;
inline constexpr int32_t kXAVKeyFrameType = kZVVideoKeyFrameType;
inline constexpr int32_t kXAVMaxFrameCounter = kZVVideoMaxFrameCounter;
// Largest picture side a decoder accepts from a packet header.
inline constexpr int32_t kXAVMaxPictureSide = 4096;

// Piece callback of the H.263 path: (piece, size, macroblocks, owner, user).
using XAVPieceCallback = void (*)(const uint8_t* data, int32_t size, int32_t mb_count, void* owner, void* user);

// The settings an open chose, for tests and logs.
struct XAVEncSettings {
  int32_t library_codec_id;  // the linked library's own numbering
  int32_t fixed_quantizer;
  int64_t bit_rate;
  int32_t bit_rate_tolerance;
  int32_t rc_buffer_size;
  int64_t rc_min_rate;
  int64_t rc_max_rate;
  int32_t qmin;
  int32_t qmax;
  int32_t gop_size;
  bool key_frames_on_request;
  int32_t h264_quantizer;  // H.264 only
};

// Library codec identifier (of the linked library) for a codec mode, or -1
// for a mode that is not known.
int32_t XAV_LibraryCodecFor(int32_t codec_mode);
// The H.263 encoder codes only the five standard picture sizes.
bool XAV_IsH263Size(int32_t width, int32_t height);
// Fixed quantiser of the library path and of the H.264 path for a quality.
int32_t XAV_FixedQuantizer(int32_t quality);
int32_t XAV_H264Quantizer(int32_t quality);

XAVEncoder* XAVEnc_Create(void* owner);
void XAVEnc_Destroy(XAVEncoder* encoder);
[[nodiscard]] bool XAVEnc_Open(XAVEncoder* encoder, int32_t codec_mode, uint32_t fourcc, int32_t bits, int32_t width,
                               int32_t height, int32_t key_frame_interval, int32_t quality, int32_t frame_rate,
                               int32_t bandwidth_kbps, int32_t encode_mode, uint32_t h264_options, int32_t threads,
                               XAVPieceCallback piece_callback, void* user);
// Codes one picture (width x height x 3 / 2 bytes) into output: frame type,
// coded data, trailer.  Never writes more than output_capacity bytes; a
// picture that would not fit is dropped with a log line.  Returns the bytes
// written, 0 when nothing is to be sent.
[[nodiscard]] int32_t XAVEnc_Encode(XAVEncoder* encoder, const uint8_t* picture, uint8_t* output,
                                    int32_t output_capacity, bool force_key_frame, int32_t time_stamp);
void XAVEnc_Close(XAVEncoder* encoder);
XAVEncSettings XAVEnc_GetSettings(const XAVEncoder* encoder);

XAVDecoder* XAVDec_Create();
void XAVDec_Destroy(XAVDecoder* decoder);
[[nodiscard]] bool XAVDec_Open(XAVDecoder* decoder, int32_t codec_mode, int32_t width, int32_t height);
// Decodes one packet body (from the frame type byte).  The picture is written
// only as planar 4:2:0 of the open size, and only when it fits output_size.
// Returns the bytes of picture written, 0 for none.
[[nodiscard]] int32_t XAVDec_Decode(XAVDecoder* decoder, const uint8_t* body, int32_t length, int32_t new_width,
                                    int32_t new_height, uint8_t* output, int32_t output_size, bool check_frame_counter,
                                    bool skip);
// The same in two steps: decodes one packet body and keeps its picture
// (planar 4:2:0 of the open size) until the next packet; true when there is
// one.  Then either copy it, or, when it lies in one buffer as packed rows
// (Y width x height, then U, then V, rows of width and width / 2 bytes, as
// H.264 pictures of sizes whose rows meet the library's alignment are
// decoded), share that buffer.
[[nodiscard]] bool XAVDec_DecodePicture(XAVDecoder* decoder, const uint8_t* body, int32_t length, int32_t new_width,
                                        int32_t new_height, bool check_frame_counter, bool skip);
// The kept picture into output (bytes written, 0 for none or too small).
[[nodiscard]] int32_t XAVDec_CopyPicture(XAVDecoder* decoder, uint8_t* output, int32_t output_size);
// A reference on the kept picture's packed buffer: buffer null when the
// picture does not lie packed.  The bytes stay unchanged while the reference
// is held, on any thread, also after the decoder is gone; it is given back
// with XAVDec_ReleasePicture (any thread).
struct XAVSharedPicture {
  void* buffer = nullptr;
  uint8_t* data = nullptr;
};
[[nodiscard]] XAVSharedPicture XAVDec_SharePicture(XAVDecoder* decoder);
void XAVDec_ReleasePicture(void* buffer);
void XAVDec_Close(XAVDecoder* decoder);
void VCM_SetDecodeOutCSP(XAVDecoder* decoder, uint32_t csp);
int32_t XAVDec_GetWidth(const XAVDecoder* decoder);
int32_t XAVDec_GetHeight(const XAVDecoder* decoder);
int32_t XAVDec_GetThreadCount(const XAVDecoder* decoder);
