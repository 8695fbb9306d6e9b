/*
 * Drives x264 for the codec library's H.264 path. ZVH264Enc_FillParam turns the wrapper's open
 * block into x264 parameters: preset and profile from the option bits, average bitrate or constant
 * quantiser, a fixed list of option words, then limits that keep the lag to one picture.
 * ZVH264Enc_Open opens x264 with them and records what x264 settled on. ZVH264Enc_Encode pads each
 * picture to whole macroblocks when needed, encodes it and copies out the NAL units, widening
 * 3-byte start codes to 4; ZVH264Enc_Command is the single entry that dispatches by command code.
 */
#include "av_com/vidcodec/ZVH264Enc.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "av_com/comHelper/ZVLog.h"

// One open x264 encoder with the state it keeps between pictures; made by ZVH264Enc_Open and freed
// only through ZVH264Enc_Close.
struct ZVH264Enc {
  x264_t* handle = nullptr;
  int32_t padded_width = 0;
  int32_t padded_height = 0;
  int32_t pad_width = 0;         // padding added to the width
  int32_t pad_height = 0;        // and to the height
  std::vector<uint8_t> padding;  // made at the first padded picture
  int32_t output_count = 0;      // encodes that returned data
  int32_t width = 0;
  int32_t height = 0;
  int64_t next_pts = 0;  // x264 wants strictly increasing presentation times
  ZVH264EncChoice choice{};
};

namespace {

// The option words, applied one by one after the preset.
constexpr const char* kOptionWords =
    "8x8dct=1 aq-mode=2 b-adapt=2 bframes=1 chroma-qp-offset=2 colormatrix=smpte170m deblock=0:0 "
    "direct=auto ipratio=1.41 me=umh merange=16 min-keyint=auto mixed-refs=1 no-mbtree=0 "
    "partitions=i4x4,p8x8,b8x8 psy-rd=0.5:0.0 ref=1 trellis=2 weightb=1 weightp=2";

constexpr int32_t kMaxSliceSize = 1400;

// x264 writes its own lines; they join ours so they share time stamps and
// the console hook.
void LogFromX264(void*, int level, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
  ZVLog_Printf(0, "x264[%d]: %s", level, text);
}

// Applies every option word in order; returns how many x264 refused.
int ApplyOptionWords(x264_param_t* param) {
  int failures = 0;
  const char* p = kOptionWords;
  // Walks the space-separated words; each is copied to a local buffer so it can be split at '='
  // without touching the constant text.
  while (*p != 0) {
    const char* end = strchr(p, ' ');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    char word[128];
    if (len >= sizeof(word)) len = sizeof(word) - 1;
    memcpy(word, p, len);
    word[len] = 0;
    char* value = strchr(word, '=');
    if (value != nullptr) *value++ = 0;
    int rc = x264_param_parse(param, word, value);
    if (rc != 0 && strcmp(word, "min-keyint") == 0 && value != nullptr && strcmp(value, "auto") == 0) {
      // Older x264 read "auto" as 0, which is its automatic minimum; newer
      // ones refuse the word, so say the same thing by number.
      param->i_keyint_min = X264_KEYINT_MIN_AUTO;
      rc = 0;
    }
    if (rc != 0) {
      ZVLog_Printf(0, "x264_param_parse %s=%s failed:%d", word, value != nullptr ? value : "", rc);
      ++failures;
    }
    p += len;
    while (*p == ' ') ++p;
  }
  return failures;
}

// A unit whose payload begins 00 00 01 gets a leading zero, so its start code becomes 00 00 00 01;
// others are copied as they are. Returns the bytes written, at most the payload plus one.
size_t CopyNal(const x264_nal_t& nal, uint8_t* out) {
  const uint8_t* src = nal.p_payload;
  size_t size = static_cast<size_t>(nal.i_payload);
  size_t written = 0;
  if (size >= 3 && src[0] == 0 && src[1] == 0 && src[2] == 1) out[written++] = 0;
  memcpy(out + written, src, size);
  return written + size;
}

// x264 puts its identification and full option text into the first
// picture; the peers have no use for it.
void BlankIdentification(uint8_t* data, size_t length) {
  if (length < 5) return;
  // Only the first "x264" match is blanked: from there up to the first zero byte, stopping three
  // bytes short of the end. Lengths under five leave the data as it is.
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (memcmp(data + i, "x264", 4) != 0) continue;
    size_t stop = length - 3;
    for (size_t j = i; j < stop && data[j] != 0; ++j) data[j] = 0;
    return;
  }
}

}  // namespace

const char* ZVH264Enc_PresetFor(uint32_t complexity, int32_t width) {
  // A complexity of 0 picks by width: 1920 gives ultrafast (0), 1280 gives veryfast (2). Values
  // above 4 fall to superfast.
  uint32_t c = complexity != 0 ? complexity : (width > 1280 ? 0 : 2);
  switch (c) {
    case 0:
      return "ultrafast";
    case 1:
      return "superfast";
    case 2:
      return "veryfast";
    case 3:
      return "faster";
    case 4:
      return "fast";
    default:
      return "superfast";
  }
}

const char* ZVH264Enc_ProfileFor(uint32_t profile) {
  if (profile == 88) return "high";
  if (profile == 77) return "main";
  return "baseline";
}

// Wrapper quantisers up to 25 are mapped onto 15 ... 25 (20 gives 20 * 10 / 25 + 15 = 23); larger
// ones pass unchanged.
int32_t ZVH264Enc_QuantizerFor(int32_t q) { return q > 25 ? q : q * 10 / 25 + 15; }

// Lower bitrates get a higher floor: 800 kbit/s gives 25, anything above 4096 gives 10.
int32_t ZVH264Enc_MinQuantizerFor(int32_t kbps) {
  if (kbps <= 512) return 30;
  if (kbps <= 1024) return 25;
  if (kbps <= 2048) return 20;
  if (kbps <= 4096) return 16;
  return 10;
}

bool ZVH264Enc_FillParam(const ZVH264EncParam* block, x264_param_t* out, ZVH264EncChoice* choice) {
  const int32_t w = block->width;
  const int32_t h = block->height;
  const uint32_t options = block->options;
  const uint32_t complexity = options & 0xFF;
  const uint32_t profile_byte = (options >> 16) & 0xFF;
  const uint32_t denoise = (options >> 24) & 0xFF;
  *choice = ZVH264EncChoice{};
  choice->preset = ZVH264Enc_PresetFor(complexity, w);
  choice->profile = ZVH264Enc_ProfileFor(profile_byte);
  x264_param_t& param = *out;
  if (x264_param_default_preset(&param, choice->preset, "film,fastdecode,zerolatency") != 0) {
    ZVLog_Printf(0, "x264_param_default_preset %s failed", choice->preset);
    return false;
  }
  param.pf_log = LogFromX264;
  param.i_log_level = X264_LOG_INFO;
  // Headers are repeated with key frames, so a receiver can start at any IDR.
  param.b_repeat_headers = 1;
  // Sides are rounded up to whole 16 x 16 macroblocks: 640 x 360 codes as 640 x 368, and Encode
  // pads the picture to match.
  param.i_width = (w + 15) & ~15;
  param.i_height = (h + 15) & ~15;
  float fps = block->frame_rate > 0 ? block->frame_rate : 25.0f;
  // The rate is kept to a thousandth of a picture: 15 per second gives 15000 / 1000, and a
  // timebase of 1000 / 15000 makes each pts step one picture.
  param.i_fps_num = static_cast<uint32_t>(std::lround(fps * 1000.0f));
  param.i_fps_den = 1000;
  param.i_timebase_num = 1000;
  param.i_timebase_den = param.i_fps_num;
  param.i_keyint_max = static_cast<int>(block->key_frame_interval);
  param.i_bframe = 1;
  param.i_bframe_adaptive = 1;
  // Denoise bytes 0 ... 100 scale by ten (5 gives 50); larger ones clamp to 1000.
  param.analyse.i_noise_reduction = denoise <= 100 ? static_cast<int>(denoise) * 10 : 1000;
  // Example: 1920 wide gets 4 threads, 1280 gets 3, 640 gets 2, anything narrower 1.
  param.i_threads = w > 1280 ? 4 : w > 800 ? 3 : w >= 640 ? 2 : 1;
  // Average bitrate with VBV rate and buffer both set to the bitrate, so the buffer holds one
  // second of data.
  if (block->rate_control != 0) {
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = block->bitrate_kbps;
    param.rc.i_vbv_max_bitrate = block->bitrate_kbps;
    param.rc.i_vbv_buffer_size = block->bitrate_kbps;
    param.rc.f_rf_constant = 0;
  } else {
    param.rc.i_rc_method = X264_RC_CQP;
    param.rc.i_qp_constant = ZVH264Enc_QuantizerFor(block->quantizer);
  }
  // The words are applied after the preset and override its choices; refusals are only counted and
  // logged.
  choice->option_failures = ApplyOptionWords(&param);
  // The option word "b-adapt=2" asks for x264's trellis B-frame decision,
  // which needs a look-ahead of max(B-frames, 3) x 4 pictures: twelve held
  // back, half a second at 25 pictures a second, where a meeting allows one.
  // The words stay as they are; the decision and the look-ahead are then
  // limited to what one B-frame needs, so output lags one picture (none
  // under the baseline profile, which has no B-frames).
  param.i_bframe_adaptive = X264_B_ADAPT_FAST;
  param.rc.i_lookahead = std::min(param.rc.i_lookahead, param.i_bframe);
  param.i_sync_lookahead = 0;
  if (block->rate_control != 0) {
    // Set after the option words so none of them can change these rate-control limits.
    param.rc.f_rate_tolerance = 0.2f;
    param.rc.f_qcompress = 0;
    param.rc.i_qp_min = ZVH264Enc_MinQuantizerFor(block->bitrate_kbps);
  }
  ZVLog_Printf(0, "x264_param_apply_profile rc_method=%d, qp_constant=%d,rf_constant=%d", param.rc.i_rc_method,
               param.rc.i_qp_constant, static_cast<int>(param.rc.f_rf_constant));
  // Applying the profile clamps settings it does not support; a failure frees the parameters here,
  // as the caller gets nothing back to clean.
  if (x264_param_apply_profile(&param, choice->profile) != 0) {
    ZVLog_Printf(0, "x264_param_apply_profile %s failed", choice->profile);
    x264_param_cleanup(&param);
    return false;
  }
  param.i_slice_max_size = kMaxSliceSize;
  choice->threads = param.i_threads;
  return true;
}

ZVH264Enc* ZVH264Enc_Open(ZVH264EncParam* block) {
  if (block == nullptr) return nullptr;
  // A wrapper left in the block is closed first, so reopening through the same block replaces it.
  if (block->encoder != nullptr) {
    ZVH264Enc_Close(block->encoder);
    block->encoder = nullptr;
  }
  const int32_t w = block->width;
  const int32_t h = block->height;
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || (w & 1) != 0 || (h & 1) != 0) {
    ZVLog_Printf(0, "ZVH264Enc_Open bad size %dx%d", w, h);
    return nullptr;
  }
  const uint32_t options = block->options;
  auto enc = new ZVH264Enc;
  enc->width = w;
  enc->height = h;
  ZVH264EncChoice& choice = enc->choice;
  x264_param_t param;
  if (!ZVH264Enc_FillParam(block, &param, &choice)) {
    delete enc;
    return nullptr;
  }
  // The padding is whatever FillParam's rounding added: 640 x 360 gives pad_width 0 and pad_height
  // 8.
  enc->padded_width = param.i_width;
  enc->padded_height = param.i_height;
  enc->pad_width = enc->padded_width - w;
  enc->pad_height = enc->padded_height - h;
  enc->handle = x264_encoder_open(&param);
  ZVLog_Printf(0,
               "x264_encoder_open handle=%x, width=%d, height=%d,IntraPreiod=%d,bitrate=%d,enableRC=%d,quantizer=%d,"
               "complexity=%d,numSlice=%d",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(enc->handle)), w, h,
               static_cast<int>(block->key_frame_interval), block->bitrate_kbps, block->rate_control, block->quantizer,
               static_cast<int>(options), param.i_threads);
  if (enc->handle == nullptr) {
    x264_param_cleanup(&param);
    delete enc;
    return nullptr;
  }
  // What the encoder really runs with, after its own validation.
  x264_param_t actual;
  // x264 may adjust parameters while opening, so the recorded choice is read back from the
  // encoder.
  x264_encoder_parameters(enc->handle, &actual);
  choice.padded_width = enc->padded_width;
  choice.padded_height = enc->padded_height;
  choice.rc_method = actual.rc.i_rc_method;
  choice.qp_constant = actual.rc.i_qp_constant;
  choice.qp_min = actual.rc.i_qp_min;
  choice.noise_reduction = actual.analyse.i_noise_reduction;
  choice.bframes = actual.i_bframe;
  choice.keyint_max = actual.i_keyint_max;
  choice.bitrate_kbps = actual.rc.i_bitrate;
  choice.slice_max_size = actual.i_slice_max_size;
  // How many pictures may go in before the first output: the lag callers see as empty encodes.
  choice.delayed_frames = x264_encoder_maximum_delayed_frames(enc->handle);
  x264_param_cleanup(&param);
  block->encoder = enc;
  return enc;
}

bool ZVH264Enc_Encode(ZVH264Enc* enc, ZVH264EncBlock* block) {
  // Cleared first so every early return reports no output and no key frame.
  block->output_length = 0;
  block->key_frame = 0;
  if (enc->handle == nullptr || block->data == nullptr || block->output == nullptr) return false;
  x264_picture_t pic;
  x264_picture_init(&pic);
  // An IDR is forced only on request; otherwise x264 places key frames within keyint_max.
  pic.i_type = block->force_idr != 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
  pic.i_pts = enc->next_pts++;
  pic.img.i_csp = X264_CSP_I420;
  pic.img.i_plane = 3;
  const int32_t pw = enc->padded_width;
  const int32_t ph = enc->padded_height;
  const int32_t w = enc->width;
  const int32_t h = enc->height;
  pic.img.i_stride[0] = pw;
  pic.img.i_stride[1] = pw / 2;
  pic.img.i_stride[2] = pw / 2;
  const uint8_t* src_y = block->data;
  // The caller's picture is packed: Y of w x h, then Cb and Cr of (w / 2) x (h / 2) each.
  const uint8_t* src_u = src_y + static_cast<size_t>(w) * h;
  const uint8_t* src_v = src_u + static_cast<size_t>(w / 2) * (h / 2);
  // Example 640 x 360: y_size is 640 x 368 = 235520 and c_size 58880.
  if (enc->pad_width != 0 || enc->pad_height != 0) {
    const size_t y_size = static_cast<size_t>(pw) * ph;
    const size_t c_size = y_size / 4;
    // Built once with Y zero and chroma 128 everywhere; later pictures overwrite only their own
    // rows, so the padded border keeps those values.
    if (enc->padding.empty()) {
      enc->padding.resize(y_size + 2 * c_size);
      memset(enc->padding.data(), 0, y_size);
      memset(enc->padding.data() + y_size, 128, 2 * c_size);
    }
    uint8_t* y = enc->padding.data();
    uint8_t* u = y + y_size;
    uint8_t* v = u + c_size;
    for (int32_t r = 0; r < h; ++r) memcpy(y + static_cast<size_t>(r) * pw, src_y + static_cast<size_t>(r) * w, w);
    for (int32_t r = 0; r < h / 2; ++r) {
      memcpy(u + static_cast<size_t>(r) * (pw / 2), src_u + static_cast<size_t>(r) * (w / 2), w / 2);
      memcpy(v + static_cast<size_t>(r) * (pw / 2), src_v + static_cast<size_t>(r) * (w / 2), w / 2);
    }
    pic.img.plane[0] = y;
    pic.img.plane[1] = u;
    pic.img.plane[2] = v;
  } else {
    // Without padding the planes point straight into the caller's picture; no copy is made.
    pic.img.plane[0] = const_cast<uint8_t*>(src_y);
    pic.img.plane[1] = const_cast<uint8_t*>(src_u);
    pic.img.plane[2] = const_cast<uint8_t*>(src_v);
  }
  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  x264_picture_t out;
  int size = x264_encoder_encode(enc->handle, &nals, &nal_count, &pic, &out);
  if (size < 0) {
    ZVLog_Printf(0, "x264_encoder_encode failed:%d", size);
    // An x264 failure is logged and reported as an empty picture, not an error, so Command still
    // returns 0.
    return true;
  }
  // Nothing comes out while x264 holds the picture back (see delayed_frames).
  if (size == 0 || nal_count <= 0) return true;
  // Each unit may gain one byte for its start code.
  size_t needed = 0;
  for (int i = 0; i < nal_count; ++i) needed += static_cast<size_t>(nals[i].i_payload) + 1;
  // A dropped picture still advances output_count, so BlankIdentification runs only if the very
  // first output fits.
  if (block->output_capacity < 0 || needed > static_cast<size_t>(block->output_capacity)) {
    ZVLog_Printf(0, "ZVH264Enc_Encode picture of %zu bytes dropped: room %d", needed, block->output_capacity);
    ++enc->output_count;
    return true;
  }
  size_t written = 0;
  for (int i = 0; i < nal_count; ++i) written += CopyNal(nals[i], block->output + written);
  if (enc->output_count == 0) BlankIdentification(block->output, written);
  ++enc->output_count;
  block->output_length = static_cast<int32_t>(written);
  // key_frame reflects the type x264 actually coded, which may be an IDR it chose itself.
  block->key_frame = out.i_type == X264_TYPE_IDR ? 1 : 0;
  return true;
}

void ZVH264Enc_Close(ZVH264Enc* enc) {
  if (enc == nullptr) return;
  if (enc->handle != nullptr) x264_encoder_close(enc->handle);
  delete enc;
}

ZVH264EncChoice ZVH264Enc_GetChoice(const ZVH264Enc* enc) { return enc != nullptr ? enc->choice : ZVH264EncChoice{}; }

int32_t ZVH264Enc_Command(ZVH264Enc* wrapper, int32_t command, void* block, void* result) {
  switch (command) {
    case kZVH264CmdOpen: {
      if (block == nullptr) return kZVH264BadArgument;
      return ZVH264Enc_Open(static_cast<ZVH264EncParam*>(block)) != nullptr ? 0 : 1;
    }
    case kZVH264CmdEncode:
      if (wrapper == nullptr || block == nullptr || result == nullptr) return kZVH264BadArgument;
      // Encode reports 3 only for a missing handle, picture or output buffer; x264 failures and
      // drops come back as 0 with output_length 0.
      return ZVH264Enc_Encode(wrapper, static_cast<ZVH264EncBlock*>(block)) ? 0 : kZVH264BadArgument;
    case kZVH264CmdNothing:
      return wrapper == nullptr || block == nullptr ? kZVH264BadArgument : 0;
    case kZVH264CmdClose:
      if (wrapper == nullptr) return kZVH264BadArgument;
      ZVH264Enc_Close(wrapper);
      return 0;
    default:
      return kZVH264BadArgument;
  }
}
