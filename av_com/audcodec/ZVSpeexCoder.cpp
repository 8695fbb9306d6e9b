/*
 * Wraps one libspeex encoder or decoder whose mode is chosen by the PCM rate. The factories set up
 * the bit buffer and state and read the frame size; encoders also set the bitrate and then read
 * back the one chosen. A null state or a non-positive frame size yields null, and the destructor
 * frees whatever was made. Encode and Decode each handle one frame through the coder's own
 * SpeexBits.
 */
#include "av_com/audcodec/ZVSpeexCoder.h"

#include <vector>

namespace {
// Any other rate, such as 44100, has no mode, and both factories then return null.
const SpeexMode* ModeForRate(int32_t rate) {
  switch (rate) {
    case 8000:
      return speex_lib_get_mode(SPEEX_MODEID_NB);
    case 16000:
      return speex_lib_get_mode(SPEEX_MODEID_WB);
    case 32000:
      return speex_lib_get_mode(SPEEX_MODEID_UWB);
    default:
      return nullptr;
  }
}
}  // namespace

std::unique_ptr<ZVSpeexCoder> ZVSpeexCoder::MakeEncoder(int32_t rate, int32_t bitrate) {
  const SpeexMode* mode = ModeForRate(rate);
  if (mode == nullptr) return nullptr;
  std::unique_ptr<ZVSpeexCoder> c(new ZVSpeexCoder());
  speex_bits_init(&c->bits_);
  // This flag is set right after init so that the destructor also frees the bits of a coder
  // dropped on a later failure.
  c->bits_ready_ = true;
  // The flag is set before the state exists so the destructor picks the matching destroy call.
  c->encoder_ = true;
  c->state_ = speex_encoder_init(mode);
  if (c->state_ == nullptr) return nullptr;
  int frame_size = 0;
  speex_mode_query(mode, SPEEX_MODE_FRAME_SIZE, &frame_size);
  c->frame_size_ = frame_size;
  spx_int32_t rate_asked = bitrate;
  speex_encoder_ctl(c->state_, SPEEX_SET_BITRATE, &rate_asked);
  spx_int32_t rate_chosen = 0;
  // The value read back, not the one asked for, is what bitrate() reports.
  speex_encoder_ctl(c->state_, SPEEX_GET_BITRATE, &rate_chosen);
  c->bitrate_ = rate_chosen;
  if (c->frame_size_ <= 0) return nullptr;
  return c;
}

std::unique_ptr<ZVSpeexCoder> ZVSpeexCoder::MakeDecoder(int32_t rate) {
  const SpeexMode* mode = ModeForRate(rate);
  if (mode == nullptr) return nullptr;
  std::unique_ptr<ZVSpeexCoder> c(new ZVSpeexCoder());
  speex_bits_init(&c->bits_);
  c->bits_ready_ = true;
  c->state_ = speex_decoder_init(mode);
  if (c->state_ == nullptr) return nullptr;
  int frame_size = 0;
  speex_decoder_ctl(c->state_, SPEEX_GET_FRAME_SIZE, &frame_size);
  c->frame_size_ = frame_size;
  if (c->frame_size_ <= 0) return nullptr;
  return c;
}

ZVSpeexCoder::~ZVSpeexCoder() {
  if (state_ != nullptr) {
    if (encoder_) {
      speex_encoder_destroy(state_);
    } else {
      speex_decoder_destroy(state_);
    }
  }
  if (bits_ready_) speex_bits_destroy(&bits_);
}

int32_t ZVSpeexCoder::Encode(const int16_t* samples, uint8_t* out, int32_t out_size) {
  if (!encoder_ || samples == nullptr || out == nullptr || out_size <= 0) return 0;
  // libspeex takes a non-const buffer (it may filter it in place).
  std::vector<spx_int16_t> copy(samples, samples + frame_size_);
  // Resetting before each frame makes every output hold exactly one frame and its terminator.
  speex_bits_reset(&bits_);
  speex_encode_int(state_, copy.data(), &bits_);
  speex_bits_insert_terminator(&bits_);
  // Returns the bytes written, capped at out_size.
  return speex_bits_write(&bits_, reinterpret_cast<char*>(out), out_size);
}

bool ZVSpeexCoder::Decode(const uint8_t* data, int32_t length, int16_t* out) {
  if (encoder_ || data == nullptr || length <= 0 || out == nullptr) return false;
  // libspeex's reader takes a non-const pointer but only reads.
  speex_bits_read_from(&bits_, reinterpret_cast<char*>(const_cast<uint8_t*>(data)), length);
  if (speex_decode_int(state_, &bits_, out) != 0) return false;
  // The reader stops at the end of the bytes and marks the overflow: a
  // frame that needed more bits than were given is refused.
  return speex_bits_remaining(&bits_) >= 0;
}
