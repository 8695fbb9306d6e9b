// Owners for FFmpeg's objects: each is a std::unique_ptr whose deleter is
// the library's own free function, so a context, frame, packet, scaler or
// opened input is given back on every path.  Every user of FFmpeg takes its
// owners from here.  Header only: it needs FFmpeg's headers, and a user
// links the FFmpeg libraries whose objects it makes (ZV::avcodec and, for
// the container reader and the scaler, ZV::avformat and ZV::swscale).
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

struct ZVAVCodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ZVAVFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ZVAVPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

struct ZVAVBufferPoolFree {
  // Buffers still referenced keep the pool's memory until their last unref.
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
struct ZVAVBufferRefFree {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};

using ZVAVCodecContextPtr = std::unique_ptr<AVCodecContext, ZVAVCodecContextFree>;
using ZVAVBufferPoolPtr = std::unique_ptr<AVBufferPool, ZVAVBufferPoolFree>;
using ZVAVBufferRefPtr = std::unique_ptr<AVBufferRef, ZVAVBufferRefFree>;
using ZVAVFramePtr = std::unique_ptr<AVFrame, ZVAVFrameFree>;
using ZVAVPacketPtr = std::unique_ptr<AVPacket, ZVAVPacketFree>;

// The container reader and the scaler, for the users that include their
// headers first (tests and benchmarks use them as references).
#ifdef AVFORMAT_AVFORMAT_H
struct ZVAVFormatInputFree {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using ZVAVFormatInputPtr = std::unique_ptr<AVFormatContext, ZVAVFormatInputFree>;
#endif

#ifdef SWSCALE_SWSCALE_H
struct ZVSwsContextFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using ZVSwsContextPtr = std::unique_ptr<SwsContext, ZVSwsContextFree>;
#endif
