/*
 * Implements the video codec component. It registers one class under four ids, and its open,
 * close, encode and decode calls forward to the codec library wrapper. OpenEncoder and OpenDecoder
 * each close their own half first, copy the parameter record with its own copy of the extra data,
 * and keep the size they opened at. Encode and Decode check their input against that size. Decode
 * returns either a picture wrapped around the library's shared buffer or one copied into a pool
 * frame from the frame manager, which the constructor takes from the registry.
 */
#include "av_com/vidcodec/CZVVideoCodec_C.h"

#include <cstring>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/vidcodec/ZVDecodedPicture.h"
#include "av_com/vidcodec/xavcodec.h"
#include "av_com/video/ZVAVFrameInterface.h"

namespace {

// Extra data is only kept, never read by the coders; a length beyond one
// packet's cap is not believed.
constexpr int32_t kMaxExtraData = 0xA00000;

const ZV_COM_OBJ_INFO_* Info() { return ZVComObjInfoOf<CLSID_ZVVideoCodec2393>(); }

// Bytes of one planar 4:2:0 picture, computed in 64 bits so large sides cannot overflow. For
// example, 640 x 480 gives 640 * 480 * 3 / 2 = 460800.
int64_t PictureBytes(int32_t w, int32_t h) { return static_cast<int64_t>(w) * h * 3 / 2; }

}  // namespace

const ZV_COM_OBJ_INFO_* CZVVideoCodec_C_GetComObjInfo() { return Info(); }

ZVHRESULT CZVVideoCodec_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out) {
  // The clsid is not looked at, so each of the four registered ids creates the same class.
  if (out == nullptr) return kZV_E_POINTER;
  *out = static_cast<IZVCodecInterface_C*>(new CZVVideoCodec_C(registry));
  return kZV_OK;
}

int32_t CZVVideoCodec_C_Register(ZVComManagerInterface* registry) {
  // Sums the value RegisterComponent returns for each of the four ids.
  int32_t added = 0;
  for (const GUID& id :
       {CLSID_ZVVideoCodec2393, CLSID_ZVVideoCodec2797, CLSID_ZVVideoCodec2396, CLSID_ZVVideoCodec2494}) {
    added += registry->RegisterComponent(id, CZVVideoCodec_C_CreateInstance, CZVVideoCodec_C_GetComObjInfo, nullptr);
  }
  return added;
}

CZVVideoCodec_C::CZVVideoCodec_C(ZVComManagerInterface* registry)
    : ZVComponent(Info(), {kZVAnswered_VideoCodec[0], kZVAnswered_VideoCodec[1], kZVAnswered_VideoCodec[2],
                           kZVAnswered_VideoCodec[3], kZVAnswered_VideoCodec[4]}) {
  // Without a registry frame_manager_ stays null, and Decode then returns no frame.
  if (registry != nullptr) frame_manager_ = registry->GetAVFrameManager();
}

CZVVideoCodec_C::~CZVVideoCodec_C() {
  CloseEncoder();
  CloseDecoder();
}

void CZVVideoCodec_C::CopyParam(const ZVVideoCodecParam& param) {
  // The caller's extra-data pointer is not kept: the bytes are copied into extra_data_ and param_
  // points at that copy, so the record stays valid after the caller frees its buffer. A null
  // pointer, a length of zero or less, or a length above kMaxExtraData drops the extra data
  // entirely.
  param_ = param;
  extra_data_.clear();
  if (param.extra_data != nullptr && param.extra_data_length > 0 && param.extra_data_length <= kMaxExtraData) {
    extra_data_.assign(param.extra_data, param.extra_data + param.extra_data_length);
    param_.extra_data = extra_data_.data();
  } else {
    param_.extra_data = nullptr;
    param_.extra_data_length = 0;
  }
}

int32_t CZVVideoCodec_C::OpenEncoder(const void* param) {
  // Closing first means a second open never leaves the previous encoder behind; a null param
  // leaves the encoder closed and returns 0.
  CloseEncoder();
  if (param == nullptr) return 0;
  const auto& p = *static_cast<const ZVVideoCodecParam*>(param);
  CopyParam(p);
  encoder_ = XAVEnc_Create(this);
  // Input is always YV12 at 12 bits per pixel. On failure the wrapper object is destroyed, so
  // encoder_ is null and Encode refuses every frame.
  if (!XAVEnc_Open(encoder_, p.codec_mode, kXAVFourCCYV12, 12, p.width, p.height, p.key_frame_interval, p.quality,
                   p.frame_rate, p.bandwidth, p.encode_mode, p.h264_options, p.threads, p.piece_callback,
                   p.piece_user)) {
    XAVEnc_Destroy(encoder_);
    encoder_ = nullptr;
    return 0;
  }
  // The open size is kept for Encode's frame-size check and its default output room.
  enc_width_ = p.width;
  enc_height_ = p.height;
  return 1;
}

int32_t CZVVideoCodec_C::CloseEncoder() {
  XAVEnc_Destroy(encoder_);
  encoder_ = nullptr;
  return 1;
}

int32_t CZVVideoCodec_C::OpenDecoder(const void* param) {
  CloseDecoder();
  if (param == nullptr) return 0;
  const auto& p = *static_cast<const ZVVideoCodecParam*>(param);
  CopyParam(p);
  decoder_ = XAVDec_Create();
  if (!XAVDec_Open(decoder_, p.codec_mode, p.width, p.height)) {
    XAVDec_Destroy(decoder_);
    decoder_ = nullptr;
    return 0;
  }
  // The output colour space and size set here are used by every Decode, both for wrapping and for
  // taking pool frames.
  VCM_SetDecodeOutCSP(decoder_, p.out_csp);
  dec_width_ = p.width;
  dec_height_ = p.height;
  dec_csp_ = p.out_csp;
  return 1;
}

int32_t CZVVideoCodec_C::CloseDecoder() {
  XAVDec_Destroy(decoder_);
  decoder_ = nullptr;
  return 1;
}

int32_t CZVVideoCodec_C::Encode(const ZVCodecEncodeArgs& args) {
  if (encoder_ == nullptr || args.frame == nullptr || args.output == nullptr) return 0;
  IZVAVFrameInterface_C* frame = args.frame;
  // The picture is read as width x height planar 4:2:0; a smaller frame
  // would be read past its end.
  if (frame->GetData() == nullptr ||
      static_cast<int64_t>(frame->GetDataSize()) < PictureBytes(enc_width_, enc_height_)) {
    ZVLog_Printf(0, "CZVVideoCodec_C::Encode frame of %u bytes is too small for %dx%d", frame->GetDataSize(),
                 enc_width_, enc_height_);
    return 0;
  }
  // With output_size 0 at 640 x 480 the room is 384 * 41 * 31 - 6 = 488058 bytes.
  const int32_t room = args.output_size > 0 ? args.output_size : ZVVideoPacketRoom(enc_width_, enc_height_);
  return XAVEnc_Encode(encoder_, frame->GetData(), args.output, room, args.force_key_frame != 0, args.time_stamp);
}

ZVCodecDecodeResult CZVVideoCodec_C::Decode(const ZVCodecDecodeArgs& args) {
  ZVCodecDecodeResult result;
  // Each early return hands back the default-constructed result, which carries no frame.
  if (args.length <= 0 || args.data == nullptr || decoder_ == nullptr || frame_manager_ == nullptr) return result;
  if (!XAVDec_DecodePicture(decoder_, args.data, args.length, dec_width_, dec_height_,
                            decode_option_ == kZVDecodeCheckFrameCounter, args.flag != 0)) {
    return result;
  }
  // A picture the decoder holds packed goes out in its own buffer; any
  // other is copied into a frame of the pool.
  const XAVSharedPicture shared = XAVDec_SharePicture(decoder_);
  if (shared.buffer != nullptr) {
    result.frame = ZVDecodedPicture_Wrap(shared.buffer, shared.data, dec_width_, dec_height_, dec_csp_);
    if (result.frame != nullptr) return result;
  }
  // Fallback path: a pool frame at the open size and colour space. If the copy fails, the frame is
  // released so it does not leak from the pool.
  IZVAVFrameInterface_C* frame = frame_manager_->GetVideoFrame(dec_width_, dec_height_, dec_csp_, 0, 0);
  if (frame == nullptr) return result;
  // The frame format's size bounds how much XAVDec_CopyPicture may write.
  const int32_t size = static_cast<int32_t>(frame->GetVideoFormat()->size);
  if (XAVDec_CopyPicture(decoder_, frame->GetData(), size) > 0) {
    result.frame = frame;
  } else {
    frame->Release();
  }
  return result;
}
