/*
 * Wraps one libavcodec encoder or decoder that is fixed to mono 16-bit PCM at 8000 Hz. The
 * factories find the codec by name and have Allocate build its context, frame and packet. They
 * then set the bit rate or block align before avcodec_open2, and any failure along the way yields
 * null. Encode and Decode each make one send and receive round, reusing the owned frame and packet
 * on every call.
 */
#include "av_com/audcodec/ZVAVCodecCoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr int kRate = 8000;

// These fields must be set before avcodec_open2, since opening fixes the coder's format.
bool Prepare(AVCodecContext* ctx) {
  ctx->sample_rate = kRate;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&ctx->ch_layout, 1);
  return true;
}
}  // namespace

std::unique_ptr<ZVAVCodecCoder> ZVAVCodecCoder::Allocate(const AVCodec* codec) {
  if (codec == nullptr) return nullptr;
  std::unique_ptr<ZVAVCodecCoder> c(new ZVAVCodecCoder());
  c->ctx_.reset(avcodec_alloc_context3(codec));
  c->frame_.reset(av_frame_alloc());
  c->packet_.reset(av_packet_alloc());
  // If any of the three allocations fails, the whole coder is refused.
  if (c->ctx_ == nullptr || c->frame_ == nullptr || c->packet_ == nullptr) return nullptr;
  Prepare(c->ctx_.get());
  return c;
}

std::unique_ptr<ZVAVCodecCoder> ZVAVCodecCoder::MakeEncoder(const char* name, int64_t bit_rate) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  std::unique_ptr<ZVAVCodecCoder> c = Allocate(codec);
  if (c == nullptr) return nullptr;
  c->ctx_->bit_rate = bit_rate;
  // A codec that refuses to open drops the half-built coder, so callers see only null or an opened
  // coder.
  return avcodec_open2(c->ctx_.get(), codec, nullptr) < 0 ? nullptr : std::move(c);
}

std::unique_ptr<ZVAVCodecCoder> ZVAVCodecCoder::MakeDecoder(const char* name, int32_t block_align) {
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  std::unique_ptr<ZVAVCodecCoder> c = Allocate(codec);
  if (c == nullptr) return nullptr;
  c->ctx_->block_align = block_align;
  return avcodec_open2(c->ctx_.get(), codec, nullptr) < 0 ? nullptr : std::move(c);
}

ZVAVCodecCoder::~ZVAVCodecCoder() = default;

int32_t ZVAVCodecCoder::frame_size() const { return ctx_->frame_size; }

int32_t ZVAVCodecCoder::Encode(const int16_t* samples, int32_t count, uint8_t* out, int32_t out_size) {
  // The coder takes exactly one frame per call, so a count that differs from the opened context's
  // frame_size returns 0 before anything is sent.
  if (samples == nullptr || out == nullptr || count != ctx_->frame_size) return 0;
  av_frame_unref(frame_.get());
  frame_->nb_samples = count;
  frame_->format = AV_SAMPLE_FMT_S16;
  frame_->sample_rate = kRate;
  if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0) return 0;
  // The frame was unreffed above, so this allocates a fresh buffer that is sized for count
  // samples.
  if (av_frame_get_buffer(frame_.get(), 0) < 0) return 0;
  std::memcpy(frame_->data[0], samples, static_cast<size_t>(count) * sizeof(int16_t));
  if (avcodec_send_frame(ctx_.get(), frame_.get()) < 0) return 0;
  // Only one packet is taken per frame, so a coder that held its output back would make this
  // return 0.
  if (avcodec_receive_packet(ctx_.get(), packet_.get()) < 0) return 0;
  int32_t written = 0;
  // A packet larger than out_size is dropped, and the call returns 0 while still unreffing it.
  if (packet_->size > 0 && packet_->size <= out_size) {
    std::memcpy(out, packet_->data, static_cast<size_t>(packet_->size));
    written = packet_->size;
  }
  av_packet_unref(packet_.get());
  return written;
}

int32_t ZVAVCodecCoder::Decode(const uint8_t* data, int32_t length, int16_t* out, int32_t max_samples) {
  if (data == nullptr || length <= 0 || out == nullptr) return 0;
  // libavcodec reads in words and wants zeroed padding behind the bytes.
  if (av_new_packet(packet_.get(), length) < 0) return 0;
  std::memcpy(packet_->data, data, static_cast<size_t>(length));
  // The packet is unreffed right after sending whether or not the send succeeded, so the next call
  // can make a new one.
  const int sent = avcodec_send_packet(ctx_.get(), packet_.get());
  av_packet_unref(packet_.get());
  if (sent < 0) return 0;
  int32_t written = 0;
  // Every waiting frame is drained so the decoder stays empty, but only the first mono 16-bit
  // frame is copied. For example, a 240-sample frame with max_samples 240 writes 240.
  while (avcodec_receive_frame(ctx_.get(), frame_.get()) >= 0) {
    // Mono: packed and planar 16-bit lay the samples out alike.
    const bool s16 = frame_->format == AV_SAMPLE_FMT_S16 || frame_->format == AV_SAMPLE_FMT_S16P;
    if (s16 && frame_->ch_layout.nb_channels == 1 && written == 0) {
      const int32_t n = std::min(frame_->nb_samples, max_samples);
      std::memcpy(out, frame_->data[0], static_cast<size_t>(n) * sizeof(int16_t));
      written = n;
    }
    av_frame_unref(frame_.get());
  }
  return written;
}
