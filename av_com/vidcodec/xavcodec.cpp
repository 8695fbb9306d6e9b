/*
 * Wraps the codec library (libavcodec) behind the encoder and decoder handles the video codec
 * component uses. An encoder sends H.264 through the ZVH264Enc wrapper and the older codecs
 * through libavcodec at a fixed quantiser, and frames each coded picture as a type byte, the data
 * and a trailer with time delta and sequence. A decoder reads that type byte to track key frames
 * and lost pictures, reopens itself on a size change, and keeps the last picture of its size until
 * the next packet. H.264 pictures are decoded into packed buffers that XAVDec_SharePicture hands
 * on without a copy.
 */
#include "av_com/vidcodec/xavcodec.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVFFmpegPtr.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/vidcodec/ZVH264Enc.h"

namespace {

// The library's opening and closing of decoders must not run concurrently.
CZVLocker_C* g_decoder_lock = nullptr;

// Each create calls this; call_once makes the setup run once even under concurrent first calls,
// and the lock it makes is never freed.
void XAV_Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    g_decoder_lock = new CZVLocker_C;  // kept for the process
  });
}

constexpr int32_t kDefaultKeyFrameInterval = 180;
constexpr int32_t kDefaultBitrate = 400000;
constexpr int32_t kH263PieceSize = 600;

bool ValidSize(int32_t w, int32_t h) { return w > 0 && h > 0 && w <= kXAVMaxPictureSide && h <= kXAVMaxPictureSide; }

}  // namespace

// One encoder handle. h264 holds x264's open block and, in its encoder field, the wrapper the open
// made; context, picture and packet serve only the other codecs. frames_since_key counts Encode
// calls since the last coded key frame, frame_counter is the type byte of the next other picture
// and sequence the next trailer number.
struct XAVEncoder {
  int32_t codec_id = 0;
  ZVAVCodecContextPtr context;
  const AVCodec* codec = nullptr;
  ZVAVFramePtr picture;
  ZVAVPacketPtr packet;
  ZVH264EncParam h264;
  int32_t key_frame_interval = kDefaultKeyFrameInterval;
  int32_t encode_mode = 1;
  int32_t bitrate = kDefaultBitrate;
  int32_t quality = 100;
  int32_t fixed_quantizer = -1;
  int32_t width = 320;
  int32_t height = 240;
  int32_t frames_since_key = 0;
  int32_t frame_counter = 1;
  int32_t sequence = 0;
  bool opened = false;
  AVPixelFormat pix_fmt = AV_PIX_FMT_YUV420P;
  uint32_t csp = 0;
  int32_t previous_time_stamp = 0;
  bool key_frames_on_request = false;
  XAVPieceCallback piece_callback = nullptr;
  void* piece_user = nullptr;
  void* owner = nullptr;
};

// One decoder handle; lock guards open, close and the decode step against each other.
// last_frame_type and frames_missed track the type sequence, and decoding_allowed stays false from
// an open until a key frame arrives.
struct XAVDecoder {
  int32_t codec_id = 0;
  ZVAVCodecContextPtr context;
  const AVCodec* codec = nullptr;
  ZVAVFramePtr picture;
  ZVAVPacketPtr packet;
  // The last picture of the open size, kept until the next packet.
  ZVAVFramePtr output;
  bool has_output = false;
  // Buffers laid out as one packed planar 4:2:0 picture, for a size whose
  // rows meet the library's alignment (PackedBuffer): such a picture can be
  // handed on as it lies.  Sized for the open size; null otherwise.
  ZVAVBufferPoolPtr packed_pool;
  size_t packed_size = 0;
  CZVLocker_C lock;
  int32_t width = 0;
  int32_t height = 0;
  bool opened = false;
  bool decoding_allowed = false;
  int32_t frames_missed = 0;
  int32_t last_frame_type = 0;
  int32_t codec_mode = 0;
  int32_t thread_count = 0;
};

// Codec modes, FourCCs and raw ids of one codec all map to the same library codec id; -1 for
// anything else.
int32_t XAV_LibraryCodecFor(int32_t mode) {
  switch (mode) {
    case kXAVModeH263:
    case kXAVRawIdH263:
      return AV_CODEC_ID_H263;
    case kXAVModeMP42:
    case kXAVFourCCMP42:
    case kXAVRawIdMP42:
      return AV_CODEC_ID_MSMPEG4V2;
    case kXAVModeMP43:
    case kXAVRawIdMP43:
      return AV_CODEC_ID_MSMPEG4V3;
    case kXAVModeH264:
    case kXAVRawIdH264:
      return AV_CODEC_ID_H264;
    default:
      return -1;
  }
}

bool XAV_IsH263Size(int32_t w, int32_t h) {
  static constexpr int32_t kSizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  for (const auto& s : kSizes) {
    if (s[0] == w && s[1] == h) return true;
  }
  return false;
}

int32_t XAV_FixedQuantizer(int32_t quality) {
  // Quality 60 gives 50 - 30 = 20; 100 gives 1 and 0 gives 50, the clamps keeping 1 ... 50.
  if (quality == 100) return 1;
  int32_t q = 50 - quality / 2;
  return q < 1 ? 1 : q > 50 ? 50 : q;
}

int32_t XAV_H264Quantizer(int32_t quality) {
  // Quality 50 gives 40 - 20 = 20, later mapped by ZVH264Enc_QuantizerFor to 23; 100 gives 1 and 0
  // gives 40.
  if (quality == 100) return 1;
  int32_t q = 40 - quality * 40 / 100;
  return q < 1 ? 1 : q > 40 ? 40 : q;
}

XAVEncoder* XAVEnc_Create(void* owner) {
  XAV_Init();
  auto enc = new XAVEncoder;
  enc->owner = owner;
  return enc;
}

void XAVEnc_Destroy(XAVEncoder* enc) {
  if (enc == nullptr) return;
  XAVEnc_Close(enc);
  delete enc;
}

void XAVEnc_Close(XAVEncoder* enc) {
  if (enc == nullptr || !enc->opened) return;
  // H.264 owns no library context; only its wrapper is closed.
  if (enc->codec_id == AV_CODEC_ID_H264) {
    if (enc->h264.encoder != nullptr) {
      (void)ZVH264Enc_Command(enc->h264.encoder, kZVH264CmdClose, nullptr, nullptr);
      enc->h264.encoder = nullptr;
    }
  } else {
    enc->context.reset();
    enc->picture.reset();
    enc->packet.reset();
  }
  enc->opened = false;
}

bool XAVEnc_Open(XAVEncoder* enc, int32_t codec_mode, uint32_t fourcc, int32_t bits, int32_t width, int32_t height,
                 int32_t key_frame_interval, int32_t quality, int32_t frame_rate, int32_t bandwidth_kbps,
                 int32_t encode_mode, uint32_t h264_options, int32_t threads, XAVPieceCallback piece_callback,
                 void* user) {
  // Closing first lets a reopen change codec or size on the same handle; the fields below are
  // reset whether or not the open then succeeds.
  XAVEnc_Close(enc);
  enc->key_frame_interval = key_frame_interval;
  enc->width = width;
  enc->height = height;
  enc->quality = quality;
  enc->encode_mode = encode_mode;
  enc->piece_callback = piece_callback;
  enc->piece_user = user;
  enc->frame_counter = 1;
  enc->frames_since_key = 0;
  enc->previous_time_stamp = 0;
  enc->key_frames_on_request = false;
  // Bandwidth in kbit/s becomes bits at 1024 per k: 512 gives 524288; 0 or less falls back to
  // 2048.
  enc->bitrate = (bandwidth_kbps > 0 ? bandwidth_kbps : 2048) * 1024;
  enc->fixed_quantizer = XAV_FixedQuantizer(quality);

  // Only YV12 input is accepted; the picture is then read as planar 4:2:0.
  if (fourcc != kXAVFourCCYV12) {
    ZVLog_Printf(0, "XAVEnc_Open unknown input FourCC %08X", fourcc);
    return false;
  }
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->csp = 0x4;
  if (!ValidSize(width, height) || (width & 1) != 0 || (height & 1) != 0) {
    ZVLog_Printf(0, "XAVEnc_Open bad picture size %dx%d", width, height);
    return false;
  }
  int32_t codec_id = XAV_LibraryCodecFor(codec_mode);
  if (codec_id < 0) {
    ZVLog_Printf(0, "XAVEnc_Open unknown codec mode %d", codec_mode);
    return false;
  }
  enc->codec_id = codec_id;

  if (codec_id == AV_CODEC_ID_H264) {
    enc->fixed_quantizer = XAV_H264Quantizer(quality);
    enc->h264 = ZVH264EncParam{};
    enc->h264.width = width;
    enc->h264.height = height;
    enc->h264.frame_rate = static_cast<float>(frame_rate);
    enc->h264.key_frame_interval = key_frame_interval;
    // Encode mode 0 asks x264 for average bitrate; any other mode uses the constant quantiser.
    enc->h264.rate_control = encode_mode == 0 ? 1 : 0;
    enc->h264.quantizer = enc->fixed_quantizer;
    // Dividing by 1024 undoes the scaling above: 512 kbit/s comes back as 512.
    enc->h264.bitrate_kbps = enc->bitrate / 1024;
    enc->h264.options = h264_options;
    enc->h264.threads = threads;
    // x264 places its own key frames within key_frame_interval, so Encode forces one only when
    // asked.
    enc->key_frames_on_request = true;
    // The open stores the new wrapper in h264.encoder, which Encode and Close use.
    if (ZVH264Enc_Command(nullptr, kZVH264CmdOpen, &enc->h264, nullptr) != 0) return false;
    enc->opened = true;
    return true;
  }

  if (codec_id == AV_CODEC_ID_H263 && !XAV_IsH263Size(width, height)) {
    ZVLog_Printf(0, "XAVEnc_Open H.263 cannot code %dx%d: only 128x96, 176x144, 352x288, 704x576 and 1408x1152", width,
                 height);
    return false;
  }
  if (codec_id == AV_CODEC_ID_H263 && piece_callback != nullptr) {
    // The library no longer calls back per piece, so pieces could never be
    // delivered; refusing says so at once.
    ZVLog_Printf(0, "XAVEnc_Open H.263 pieces of %d bytes are not available with this codec library", kH263PieceSize);
    return false;
  }
  // Checked only on this path; H.264 reads mode 0 as rate control and everything else as constant
  // quantiser.
  if (encode_mode < 0 || encode_mode > 2) {
    ZVLog_Printf(0, "XAVEnc_Open unknown encode mode %d", encode_mode);
    return false;
  }
  enc->codec = avcodec_find_encoder(static_cast<AVCodecID>(codec_id));
  if (enc->codec == nullptr) {
    printf("===%s: Not found encoder:%d\n", "xavcodec.cpp", codec_id);
    return false;
  }
  enc->context.reset(avcodec_alloc_context3(enc->codec));
  enc->picture.reset(av_frame_alloc());
  enc->packet.reset(av_packet_alloc());
  if (!enc->context || !enc->picture || !enc->packet) {
    ZVLog_Printf(0, "XAVEnc_Open out of memory");
    XAVEnc_Close(enc);
    enc->context.reset();
    return false;
  }
  AVCodecContext* c = enc->context.get();
  // No B-frames and one thread: Encode receives right after each send and expects that picture's
  // packet then.
  c->max_b_frames = 0;
  c->pix_fmt = enc->pix_fmt;
  c->thread_count = 1;
  c->gop_size = key_frame_interval;
  c->width = width;
  c->height = height;
  c->qmin = 1;
  c->qmax = 51;
  // One tick per picture: 15 pictures a second gives a time base of 1/15 and a frame rate of 15/1;
  // 0 or less means 25.
  c->time_base = AVRational{1, frame_rate > 0 ? frame_rate : 25};
  c->framerate = AVRational{c->time_base.den, 1};
  // Mode 0 bounds the rate between half and all of the bitrate, with a tolerance of a tenth; the
  // quantiser itself stays fixed at 20.
  if (encode_mode == 0) {
    c->bit_rate_tolerance = enc->bitrate / 10 + 1;
    c->qcompress = 0.5f;
    c->qblur = 0.5f;
    c->qmin = 1;
    c->qmax = 31;
    c->max_qdiff = 10;
    c->rc_min_rate = enc->bitrate / 2;
    c->rc_max_rate = enc->bitrate;
    c->rc_buffer_size = enc->bitrate + 1;
    c->rc_initial_buffer_occupancy = 0;
    // These three became private options of the mpegvideo encoders.
    av_opt_set_double(c->priv_data, "qsquish", 0, 0);
    av_opt_set_double(c->priv_data, "rc_buf_aggressivity", 0.1, 0);
    av_opt_set_double(c->priv_data, "rc_init_cplx", 0.5, 0);
    enc->fixed_quantizer = 20;
  } else {
    // Other modes pin qmin and qmax to the quantiser from quality and report the default bitrate.
    c->qmin = enc->fixed_quantizer;
    c->qmax = enc->fixed_quantizer;
    enc->bitrate = kDefaultBitrate;
  }
  c->bit_rate = enc->bitrate;
  // Every picture is coded at a fixed quantiser (the rate settings above
  // only bound it): the library reads that choice once, at open.
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = enc->fixed_quantizer * FF_QP2LAMBDA;

  int res = avcodec_open2(c, enc->codec, nullptr);
  printf("%s:avcodec_open2 res:%d\n", "xavcodec.cpp", res);
  if (res < 0) {
    ZVLog_Printf(0, "XAVEnc_Open avcodec_open2 failed:%d codec:%d %dx%d", res, codec_id, width, height);
    enc->context.reset();
    enc->picture.reset();
    enc->packet.reset();
    return false;
  }
  // Format and size are set once here and restored after each encode.
  AVFrame* f = enc->picture.get();
  f->format = enc->pix_fmt;
  f->width = width;
  f->height = height;
  enc->opened = true;
  return true;
}

int32_t XAVEnc_Encode(XAVEncoder* enc, const uint8_t* picture, uint8_t* output, int32_t output_capacity,
                      bool force_key_frame, int32_t time_stamp) {
  if (enc == nullptr || picture == nullptr || output == nullptr || !enc->opened) return 0;
  // The first time stamp seeds the previous one, so the first trailer's delta is 0.
  if (enc->previous_time_stamp == 0) enc->previous_time_stamp = time_stamp;
  bool key;
  if (enc->key_frames_on_request) {
    key = force_key_frame;
  } else {
    // Otherwise a key frame is forced on request, on the first call and whenever
    // key_frame_interval calls have passed since the last coded key: with 180, calls 0, 180, 360
    // and so on.
    key = force_key_frame || enc->frames_since_key == 0 || enc->frames_since_key >= enc->key_frame_interval;
  }
  // Room for the data behind the type byte and in front of the trailer.
  const int32_t room = output_capacity - 1 - kXAVTrailerSize;
  int32_t n = 0;
  bool coded_key = false;
  if (room > 0) {
    if (enc->codec_id == AV_CODEC_ID_H264) {
      ZVH264EncBlock block;
      block.data = picture;
      block.output = output + 1;
      block.output_capacity = room;
      block.force_idr = key ? 1 : 0;
      int32_t result = 0;
      // On failure n stays 0 and nothing is written.
      if (ZVH264Enc_Command(enc->h264.encoder, kZVH264CmdEncode, &block, &result) == 0) {
        n = block.output_length;
        coded_key = block.key_frame != 0;
      }
    } else {
      AVFrame* f = enc->picture.get();
      f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
      f->key_frame = key ? 1 : 0;
      // Mode 1 derives the quality from the quality setting: 60 gives (100 - 60) x 40 = 1600;
      // other modes use the fixed quantiser in lambda units.
      f->quality = enc->encode_mode == 1 ? (100 - enc->quality) * 40 : enc->fixed_quantizer * FF_QP2LAMBDA;
      f->pts = AV_NOPTS_VALUE;
      // The planes point into the caller's picture with no row padding (alignment 1), so no copy
      // is made.
      if (av_image_fill_arrays(f->data, f->linesize, picture, enc->pix_fmt, enc->width, enc->height, 1) < 0) {
        return 0;
      }
      AVCodecContext* c = enc->context.get();
      int res = avcodec_send_frame(c, f);
      if (res >= 0) {
        AVPacket* pkt = enc->packet.get();
        res = avcodec_receive_packet(c, pkt);
        if (res >= 0) {
          // A packet that does not fit is logged and dropped: the call returns 0 and the sequence
          // does not advance.
          if (pkt->size > room) {
            ZVLog_Printf(0, "XAVEnc_Encode picture of %d bytes dropped: room %d", pkt->size, room);
          } else {
            memcpy(output + 1, pkt->data, pkt->size);
            n = pkt->size;
            coded_key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
          }
          av_packet_unref(pkt);
        }
      }
      // The frame points into the caller's picture; forget it.
      av_frame_unref(f);
      // av_frame_unref resets the frame's format and size, which the next send needs.
      f->format = enc->pix_fmt;
      f->width = enc->width;
      f->height = enc->height;
    }
  } else {
    ZVLog_Printf(0, "XAVEnc_Encode no room (%d bytes)", output_capacity);
  }
  // The time stamp advances even when nothing was written, so the next delta is measured from this
  // call.
  const int32_t previous = enc->previous_time_stamp;
  enc->previous_time_stamp = time_stamp;
  int32_t written = 0;
  if (n > 0) {
    // Example: 1000 coded bytes return 1000 + 1 + kXAVTrailerSize; the trailer's delta is
    // truncated to 16 bits.
    ZVVideoPutTrailer(output + 1 + n, time_stamp - previous, enc->sequence);
    // The sequence wraps from INT32_MAX to 1, never back to 0.
    enc->sequence = enc->sequence == INT32_MAX ? 1 : enc->sequence + 1;
    if (coded_key) {
      output[0] = static_cast<uint8_t>(kXAVKeyFrameType);
      enc->frames_since_key = 0;
      enc->frame_counter = 1;
    } else {
      output[0] = static_cast<uint8_t>(enc->frame_counter);
      // Other pictures are typed 1 ... kXAVMaxFrameCounter, then 1 again; a key frame restarts at
      // 1.
      enc->frame_counter = enc->frame_counter >= kXAVMaxFrameCounter ? 1 : enc->frame_counter + 1;
    }
    written = n + 1 + kXAVTrailerSize;
  }
  ++enc->frames_since_key;
  return written;
}

XAVEncSettings XAVEnc_GetSettings(const XAVEncoder* enc) {
  XAVEncSettings s{};
  if (enc == nullptr) return s;
  s.library_codec_id = enc->codec_id;
  s.fixed_quantizer = enc->fixed_quantizer;
  s.key_frames_on_request = enc->key_frames_on_request;
  // Context fields exist only for the older codecs; H.264 has no library context.
  if (const AVCodecContext* c = enc->context.get()) {
    s.bit_rate = c->bit_rate;
    s.bit_rate_tolerance = c->bit_rate_tolerance;
    s.rc_buffer_size = c->rc_buffer_size;
    s.rc_min_rate = c->rc_min_rate;
    s.rc_max_rate = c->rc_max_rate;
    s.qmin = c->qmin;
    s.qmax = c->qmax;
    s.gop_size = c->gop_size;
  }
  if (enc->codec_id == AV_CODEC_ID_H264) {
    // For H.264 the bitrate is the kbit/s handed to x264, scaled back by 1024.
    s.bit_rate = static_cast<int64_t>(enc->h264.bitrate_kbps) * 1024;
    s.h264_quantizer = enc->h264.quantizer;
  }
  return s;
}

namespace {

// Rows below the picture that the library may read (never write): its
// alignment of the height plus the line some chroma kernels read too far.
int32_t PackedTailRows(AVCodecContext* c, int32_t width, int32_t height) {
  // Returns how many rows the library rounds the height up by, or -1 when it would change the
  // width or the Y or chroma row lengths miss its alignment, since packed rows cannot then be
  // padded.
  int w = width;
  int h = height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(c, &w, &h, align);
  if (w != width || width % align[0] != 0 || (width / 2) % align[1] != 0 || (width / 2) % align[2] != 0) return -1;
  return h - height;
}

// The decoder's buffers for pictures of the open size: Y, U and V in one
// buffer with rows of width and width / 2 bytes, one plane behind the other
// (what the frame consumers read), plus a tail for the rows the library
// reads below the last plane.  Rows the library writes lie inside the
// picture; the rows it reads below a plane are the next plane's.  Any other
// picture gets the library's own buffers.
int PackedBuffer(AVCodecContext* c, AVFrame* f, int flags) {
  auto* dec = static_cast<XAVDecoder*>(c->opaque);
  const bool planar420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
  // c->opaque is set only when the pool exists; any other format or size gets the library's own
  // buffers.
  if (dec == nullptr || !dec->packed_pool || !planar420 || f->width != dec->width || f->height != dec->height) {
    return avcodec_default_get_buffer2(c, f, flags);
  }
  AVBufferRef* buffer = av_buffer_pool_get(dec->packed_pool.get());
  if (buffer == nullptr) return AVERROR(ENOMEM);
  // Example 640 x 360: Y at 0, U at 230400, V at 288000, the picture ending at 345600 and the tail
  // behind it.
  const size_t luma = static_cast<size_t>(f->width) * static_cast<size_t>(f->height);
  f->buf[0] = buffer;
  f->data[0] = buffer->data;
  f->data[1] = f->data[0] + luma;
  f->data[2] = f->data[1] + luma / 4;
  f->linesize[0] = f->width;
  f->linesize[1] = f->width / 2;
  f->linesize[2] = f->width / 2;
  f->extended_data = f->data;
  return 0;
}

// Whether a picture lies in one packed buffer as PackedBuffer lays it out.
bool IsPacked(const AVFrame* f, int32_t width, int32_t height) {
  // Every pointer and stride is checked against PackedBuffer's layout, so a picture the library
  // allocated itself is never shared.
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  return f->buf[0] != nullptr && f->buf[1] == nullptr && f->width == width && f->height == height &&
         f->data[0] == f->buf[0]->data && f->linesize[0] == width && f->linesize[1] == width / 2 &&
         f->linesize[2] == width / 2 && f->data[1] == f->data[0] + luma && f->data[2] == f->data[1] + luma / 4 &&
         f->buf[0]->size >= luma * 3 / 2;
}

}  // namespace

XAVDecoder* XAVDec_Create() {
  XAV_Init();
  return new XAVDecoder;
}

void XAVDec_Destroy(XAVDecoder* dec) {
  if (dec == nullptr) return;
  XAVDec_Close(dec);
  delete dec;
}

void XAVDec_Close(XAVDecoder* dec) {
  if (dec == nullptr) return;
  // The decoder's own lock keeps a decode from using the context while it goes; the global lock
  // covers the library's close.
  std::scoped_lock own(dec->lock);
  if (dec->opened) {
    std::scoped_lock global(*g_decoder_lock);
    dec->context.reset();
    dec->picture.reset();
    dec->packet.reset();
  }
  dec->output.reset();
  dec->has_output = false;
  // Pictures handed on keep their buffers until their holders let go.
  dec->packed_pool.reset();
  dec->packed_size = 0;
  dec->opened = false;
  dec->decoding_allowed = false;
}

bool XAVDec_Open(XAVDecoder* dec, int32_t codec_mode, int32_t width, int32_t height) {
  // Close takes the decoder lock itself, so it runs before this one is taken.
  XAVDec_Close(dec);
  std::scoped_lock own(dec->lock);
  dec->width = width;
  dec->height = height;
  dec->codec_mode = codec_mode;
  // The size and mode are stored before any check, so a failed open leaves them as asked.
  if (!ValidSize(width, height)) {
    ZVLog_Printf(0, "XAVDec_Open bad picture size %dx%d", width, height);
    return false;
  }
  int32_t codec_id = XAV_LibraryCodecFor(codec_mode);
  if (codec_id < 0) {
    ZVLog_Printf(0, "Failed to avcodec_find_decoder:%x", codec_mode);
    return false;
  }
  dec->codec_id = codec_id;
  dec->codec = avcodec_find_decoder(static_cast<AVCodecID>(codec_id));
  if (dec->codec == nullptr) {
    ZVLog_Printf(0, "Failed to avcodec_find_decoder:%x", codec_mode);
    return false;
  }
  dec->context.reset(avcodec_alloc_context3(dec->codec));
  dec->picture.reset(av_frame_alloc());
  dec->packet.reset(av_packet_alloc());
  dec->output.reset(av_frame_alloc());
  if (!dec->context || !dec->picture || !dec->packet || !dec->output) {
    ZVLog_Printf(0, "avcodec_alloc_frame error!");
    dec->context.reset();
    dec->picture.reset();
    dec->packet.reset();
    dec->output.reset();
    return false;
  }
  AVCodecContext* c = dec->context.get();
  c->width = width;
  c->height = height;
  c->codec_type = AVMEDIA_TYPE_VIDEO;
  // 1920 wide gets 4 threads, 1280 gets 2; 720 and narrower keep the context's default.
  if (width > 1280) {
    c->thread_count = 4;
  } else if (width > 720) {
    c->thread_count = 2;
  }
  // Frame threads would hold pictures back by one packet per thread; slice
  // threads keep one picture out per packet in.
  c->thread_type = FF_THREAD_SLICE;
  // Pictures of the open size are decoded straight into packed buffers
  // when its rows allow, so they can be handed on without a copy.  H.264
  // only: the library's decoders of the older codecs draw edges around a
  // picture, outside the rows a packed plane has.
  const int32_t tail_rows = (width % 2 == 0 && height % 2 == 0) ? PackedTailRows(c, width, height) : -1;
  if (tail_rows >= 0 && codec_id == AV_CODEC_ID_H264) {
    // The tail also covers the library's over-read past a row's end.
    dec->packed_size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2 +
                       static_cast<size_t>(tail_rows + 2) * static_cast<size_t>(width) + 128;
    dec->packed_pool.reset(av_buffer_pool_init(dec->packed_size, av_buffer_alloc));
    if (dec->packed_pool) {
      c->opaque = dec;
      c->get_buffer2 = PackedBuffer;
    }
  }
  dec->thread_count = c->thread_count;
  ZVLog_Printf(0, "------Decode thread count:%d\n", c->thread_count);
  int res;
  {
    std::scoped_lock global(*g_decoder_lock);
    res = avcodec_open2(c, dec->codec, nullptr);
  }
  if (res < 0) {
    ZVLog_Printf(0, "avcodec_open return x=%d", res);
    dec->context.reset();
    dec->picture.reset();
    dec->packet.reset();
    return false;
  }
  dec->opened = true;
  // A fresh decoder decodes nothing until a key frame arrives.
  dec->decoding_allowed = false;
  return true;
}

bool XAVDec_DecodePicture(XAVDecoder* dec, const uint8_t* body, int32_t length, int32_t new_width, int32_t new_height,
                          bool check_frame_counter, bool skip) {
  if (dec == nullptr || body == nullptr) return false;
  // The picture of the previous packet goes, whatever this one gives.
  if (dec->has_output) {
    av_frame_unref(dec->output.get());
    dec->has_output = false;
  }
  // A body ending in a trailer (two zero bytes first) loses it; the rest is type byte and coded
  // data.
  if (length >= kXAVTrailerSize && ZVVideoReadTrailer(body, static_cast<size_t>(length)).has_value()) {
    length -= kXAVTrailerSize;
  }
  if (length <= 0 || !dec->opened) return false;
  const int32_t type = body[0];
  // Type 255 or 0 is a key frame: it clears lost-picture counting and allows decoding.
  if (type == kXAVKeyFrameType || type == 0) {
    dec->frames_missed = 0;
    dec->last_frame_type = kXAVKeyFrameType;
    dec->decoding_allowed = true;
  } else if (check_frame_counter) {
    const int32_t last = dec->last_frame_type;
    // After a key frame or 200 the next type must be 1, else the last type plus one: after 7 comes
    // 8.
    const int32_t expected = (last == 0 || last == kXAVMaxFrameCounter || last == kXAVKeyFrameType) ? 1 : last + 1;
    if (type != expected) ++dec->frames_missed;
    dec->last_frame_type = type;
    // frames_missed is cleared only by a key frame, so after one gap every picture is dropped
    // until the next key frame.
    if (skip || dec->frames_missed != 0) return false;
  } else {
    dec->frames_missed = 0;
    // Without the check a skipped picture is still dropped, but nothing is counted as lost.
    if (skip) return false;
  }
  if (!dec->decoding_allowed) return false;
  if (new_width != dec->width || new_height != dec->height) {
    if (!ValidSize(new_width, new_height)) {
      ZVLog_Printf(0, "XAVDec_Decode refused picture size %dx%d", new_width, new_height);
      return false;
    }
    // Reopened at the picture's size; the decoder lock is not held here, since XAVDec_Open takes
    // it.
    if (!XAVDec_Open(dec, dec->codec_mode, new_width, new_height)) return false;
    // A reopened decoder waits for the next key frame; this one is it.
    dec->decoding_allowed = type == kXAVKeyFrameType || type == 0;
    if (!dec->decoding_allowed) return false;
  }
  std::scoped_lock own(dec->lock);
  // length - 1 is the coded data behind the type byte; a body of the type byte alone decodes
  // nothing.
  if (!dec->opened || length - 1 <= 0) return false;
  AVPacket* pkt = dec->packet.get();
  av_packet_unref(pkt);
  // av_new_packet zeroes the padding the library's bit readers may touch.
  if (av_new_packet(pkt, length - 1) < 0) return false;
  memcpy(pkt->data, body + 1, static_cast<size_t>(length - 1));
  AVCodecContext* c = dec->context.get();
  int res = avcodec_send_packet(c, pkt);
  av_packet_unref(pkt);
  if (res < 0) return false;
  AVFrame* f = dec->picture.get();
  // Drains every picture the packet gives; the last of the open size replaces any earlier one.
  while (avcodec_receive_frame(c, f) >= 0) {
    // Only a planar 4:2:0 picture of the open size is kept; anything else
    // the stream claims is dropped.
    const bool planar420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
    if (planar420 && f->width == dec->width && f->height == dec->height) {
      av_frame_unref(dec->output.get());
      av_frame_move_ref(dec->output.get(), f);
      dec->has_output = true;
    }
    av_frame_unref(f);
  }
  // True only when this packet yielded a kept picture, as the previous one was released on entry.
  return dec->has_output;
}

int32_t XAVDec_Decode(XAVDecoder* dec, const uint8_t* body, int32_t length, int32_t new_width, int32_t new_height,
                      uint8_t* output, int32_t output_size, bool check_frame_counter, bool skip) {
  if (!XAVDec_DecodePicture(dec, body, length, new_width, new_height, check_frame_counter, skip)) return 0;
  return XAVDec_CopyPicture(dec, output, output_size);
}

int32_t XAVDec_CopyPicture(XAVDecoder* dec, uint8_t* output, int32_t output_size) {
  if (dec == nullptr || !dec->has_output || output == nullptr) return 0;
  const AVFrame* f = dec->output.get();
  // Needs the packed 4:2:0 size, e.g. 345600 bytes for 640 x 360; a smaller output gets 0 and
  // nothing is copied.
  const int need = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, f->width, f->height, 1);
  if (need <= 0 || need > output_size) return 0;
  const int n =
      av_image_copy_to_buffer(output, output_size, f->data, f->linesize, AV_PIX_FMT_YUV420P, f->width, f->height, 1);
  return n > 0 ? n : 0;
}

XAVSharedPicture XAVDec_SharePicture(XAVDecoder* dec) {
  if (dec == nullptr || !dec->has_output) return {};
  const AVFrame* f = dec->output.get();
  // Only a picture in PackedBuffer's layout can be shared; any other gives an empty result.
  if (!IsPacked(f, dec->width, dec->height)) return {};
  // The extra reference keeps the buffer alive after this decoder moves on to the next picture or
  // closes; XAVDec_ReleasePicture drops it.
  AVBufferRef* reference = av_buffer_ref(f->buf[0]);
  if (reference == nullptr) return {};
  return {reference, f->data[0]};
}

void XAVDec_ReleasePicture(void* buffer) {
  auto* reference = static_cast<AVBufferRef*>(buffer);
  av_buffer_unref(&reference);
}

void VCM_SetDecodeOutCSP(XAVDecoder* decoder, uint32_t csp) {
  ZVLog_Printf(0, "VCM_SetDecodeOutCSP :%d!", static_cast<int>(csp));
}

int32_t XAVDec_GetWidth(const XAVDecoder* dec) { return dec->width; }
int32_t XAVDec_GetHeight(const XAVDecoder* dec) { return dec->height; }
int32_t XAVDec_GetThreadCount(const XAVDecoder* dec) { return dec->thread_count; }
