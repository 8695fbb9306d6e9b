// H.264 encoding through x264: the settings of the codec library wrapper
// turned into x264 parameters, pictures padded to whole macroblocks, IDR on
// request, and the coded picture handed back as NAL units with 4-byte start
// codes.  One wrapper object belongs to one encoder and one encode thread.
#pragma once

#include <cstdint>

struct ZVH264Enc;

// Open-parameter block.  The open stores the wrapper object it made in
// `encoder`.
struct ZVH264EncParam {
  int32_t width = 0;
  int32_t height = 0;
  float frame_rate = 0;
  int64_t key_frame_interval = 0;
  int32_t zero = 0;
  int32_t rate_control = 0;  // 1 = average bitrate, 0 = constant quantiser
  int32_t quantizer = 0;
  int32_t bitrate_kbps = 0;
  int32_t one = 1;
  uint32_t options = 0;  // complexity bits 0-7, level 8-15, profile 16-23, denoise 24-31
  int32_t sixteen = 16;
  int32_t threads = 0;
  ZVH264Enc* encoder = nullptr;
};

// Encode block.  `output_capacity` bounds what may be written at `output`: a
// coded picture that does not fit is dropped with a log line (length 0).
struct ZVH264EncBlock {
  const uint8_t* data = nullptr;  // planar 4:2:0 of width x height: Y, Cb, Cr
  uint8_t* output = nullptr;
  int32_t output_capacity = 0;
  int32_t output_length = 0;  // out
  int32_t force_idr = 0;      // in
  int32_t key_frame = 0;      // out
};

inline constexpr int32_t kZVH264CmdOpen = 0x8000;
inline constexpr int32_t kZVH264CmdEncode = 1024;
inline constexpr int32_t kZVH264CmdNothing = 2048;
inline constexpr int32_t kZVH264CmdClose = 0x10000;
inline constexpr int32_t kZVH264BadArgument = 3;

// Open: block = ZVH264EncParam*, wrapper unused.  Encode: wrapper, block =
// ZVH264EncBlock*, result non-null.  Close: wrapper.  0 on success, 3 for a
// missing argument or an unknown command; a failed open returns 1.
[[nodiscard]] int32_t ZVH264Enc_Command(ZVH264Enc* wrapper, int32_t command, void* block, void* result);

[[nodiscard]] ZVH264Enc* ZVH264Enc_Open(ZVH264EncParam* param);
[[nodiscard]] bool ZVH264Enc_Encode(ZVH264Enc* wrapper, ZVH264EncBlock* block);
void ZVH264Enc_Close(ZVH264Enc* wrapper);

// What the open chose, for tests and logs.
struct ZVH264EncChoice {
  const char* preset;
  const char* profile;
  int32_t padded_width;
  int32_t padded_height;
  int32_t threads;
  int32_t rc_method;  // X264_RC_*
  int32_t qp_constant;
  int32_t qp_min;
  int32_t noise_reduction;
  int32_t bframes;
  int32_t keyint_max;
  int32_t bitrate_kbps;
  int32_t slice_max_size;
  int32_t option_failures;  // option words x264 refused
  int32_t delayed_frames;   // pictures x264 may hold back before output
};
ZVH264EncChoice ZVH264Enc_GetChoice(const ZVH264Enc* wrapper);

// The x264 parameters an open uses (tests and the benchmark open x264 with
// them directly).  The caller frees them with x264_param_cleanup.
struct x264_param_t;
[[nodiscard]] bool ZVH264Enc_FillParam(const ZVH264EncParam* block, x264_param_t* param, ZVH264EncChoice* choice);

// The preset name for a complexity byte and a width (0 picks by width).
const char* ZVH264Enc_PresetFor(uint32_t complexity, int32_t width);
// The profile name for a profile byte.
const char* ZVH264Enc_ProfileFor(uint32_t profile);
// The x264 quantiser for a quantiser of the wrapper's scale.
int32_t ZVH264Enc_QuantizerFor(int32_t q);
// The minimum quantiser under rate control for a bitrate in kbit/s.
int32_t ZVH264Enc_MinQuantizerFor(int32_t bitrate_kbps);
