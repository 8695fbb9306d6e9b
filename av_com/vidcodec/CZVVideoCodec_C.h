// "zVVideo Mp42/H263/H264 Codec": the system's one video codec component.
// One object holds at most one encoder and one decoder, each H.263, MPEG-4
// part 2 (Microsoft versions 2 and 3) or H.264, and adapts the codec
// interface to the codec library wrapper.
//
// Not locked: an encoder half is used only by its encode thread, a decoder
// half only by its decode thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_com/comHelper/IZVCodecInterface_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"

class IZVAVFrameManagerInterface_C;
struct XAVEncoder;
struct XAVDecoder;

// Codec modes of the record (other values are refused by the wrapper unless
// they are the library identifiers of these four codecs).
inline constexpr int32_t kZVVideoCodecH263 = 0;
inline constexpr int32_t kZVVideoCodecMP42 = 1;
inline constexpr int32_t kZVVideoCodecMP43 = 2;
inline constexpr int32_t kZVVideoCodecH264 = 3;

// Piece callback of the H.263 path: (piece, size, macroblocks, owner, user).
using ZVVideoPieceCallback = void (*)(const uint8_t* data, int32_t size, int32_t mb_count, void* owner, void* user);

// The parameter record of OpenEncoder and OpenDecoder (80 bytes).
struct ZVVideoCodecParam {
  int32_t codec_mode;  // 0 H.263, 1 (or "MP42") MP42, 2 MP43, 3 H.264
  int32_t width;
  int32_t height;
  int32_t key_frame_interval;  // frames (encoder)
  int32_t quality;             // 0 to 100 (encoder)
  int32_t frame_rate;          // frames per second (encoder)
  int32_t bandwidth;           // kbit/s (encoder)
  int32_t encode_mode;         // 0 by bandwidth, 1 by quality, 2 constant quantiser (encoder)
  uint32_t h264_options;       // complexity 0-7, level 8-15, profile 16-23, denoise 24-31
  int32_t threads;             // encoder, H.264 only
  int32_t extra_data_length;
  uint8_t* extra_data;
  uint32_t out_csp;                     // colour space of decoded pictures (decoder)
  ZVVideoPieceCallback piece_callback;  // encoder, H.263 only
  void* piece_user;
};
static_assert(sizeof(ZVVideoCodecParam) == 80);
static_assert(offsetof(ZVVideoCodecParam, threads) == 36);
static_assert(offsetof(ZVVideoCodecParam, extra_data) == 48);
static_assert(offsetof(ZVVideoCodecParam, out_csp) == 56);
static_assert(offsetof(ZVVideoCodecParam, piece_callback) == 64);

// Room an encoder may fill behind the video packet header for a picture of
// width x height: the packet buffer holds one raw 4:2:0 macroblock per
// 16 x 16 block (plus one row and column) and the codec byte, width and
// height (6 bytes) come first.  Used when a caller gives no output size.
inline int32_t ZVVideoPacketRoom(int32_t width, int32_t height) {
  return 384 * (width / 16 + 1) * (height / 16 + 1) - 6;
}

// Decode option 1: check the frame counter of the packets.
inline constexpr int32_t kZVDecodeCheckFrameCounter = 1;

ZVHRESULT CZVVideoCodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVVideoCodec_C_GetComObjInfo();
// Registers the class under its four identifiers; the number registered.
int32_t CZVVideoCodec_C_Register(ZVComManagerInterface* registry);

class CZVVideoCodec_C final : public ZVComponent<CZVVideoCodec_C, IZVCodecInterface_C> {
 public:
  explicit CZVVideoCodec_C(ZVComManagerInterface* registry);

  int32_t OpenEncoder(const void* param) override;
  int32_t CloseEncoder() override;
  int32_t OpenDecoder(const void* param) override;
  int32_t CloseDecoder() override;
  // Video family: frame, output, force_key_frame, time_stamp; output_size
  // bounds the output (0: the packet room of the open size).
  int32_t Encode(const ZVCodecEncodeArgs& args) override;
  // Video family: data, length, flag (skip) -> picture frame or null.
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs& args) override;
  void SetDecodeOption(int32_t value) override { decode_option_ = value; }

 private:
  friend class ZVComponent<CZVVideoCodec_C, IZVCodecInterface_C>;
  ~CZVVideoCodec_C();
  void CopyParam(const ZVVideoCodecParam& param);

  IZVAVFrameManagerInterface_C* frame_manager_ = nullptr;  // the registry's; not owned
  ZVVideoCodecParam param_{};
  std::vector<uint8_t> extra_data_;
  int32_t decode_option_ = 0;
  XAVDecoder* decoder_ = nullptr;
  XAVEncoder* encoder_ = nullptr;
  int32_t enc_width_ = 0;
  int32_t enc_height_ = 0;
  int32_t dec_width_ = 0;
  int32_t dec_height_ = 0;
  uint32_t dec_csp_ = 0;
};
