// Records shared by every producer and consumer of media frames: the video
// format of a picture, the PCM format record, the PCM format flags and the
// colour-space values.
#pragma once

#include <cstdint>

// Colour-space values (csp).  The low 30 bits name a layout; bit 31 marks a
// bottom-up picture and bit 30 one whose two fields are converted apart.
inline constexpr uint32_t kZVCspI420 = 0x2;
inline constexpr uint32_t kZVCspYV12 = 0x4;
inline constexpr uint32_t kZVCspYUY2 = 0x8;
inline constexpr uint32_t kZVCspUYVY = 0x10;
inline constexpr uint32_t kZVCspYVYU = 0x20;
inline constexpr uint32_t kZVCspBGRA = 0x40;
inline constexpr uint32_t kZVCspABGR = 0x80;
inline constexpr uint32_t kZVCspRGBA = 0x100;
inline constexpr uint32_t kZVCspBGR = 0x200;
inline constexpr uint32_t kZVCspRGB555 = 0x400;
inline constexpr uint32_t kZVCspRGB565 = 0x800;
inline constexpr uint32_t kZVCspNull = 0x4000;  // no picture: conversions do nothing
inline constexpr uint32_t kZVCspARGB = 0x8000;
inline constexpr uint32_t kZVCspVFlip = 0x80000000u;
inline constexpr uint32_t kZVCspInterlaced = 0x40000000u;
inline constexpr uint32_t kZVCspFlagBits = kZVCspVFlip | kZVCspInterlaced;

// In a frame, these mark compressed pictures (H.264 in 0x8000, H.263 in
// 0x40000): sized like planar 4:2:0, their significant size is the length.
inline constexpr uint32_t kZVCspCompressedH264 = 0x8000;
inline constexpr uint32_t kZVCspCompressedH263 = 0x40000;
inline constexpr uint32_t kZVCspCompressedOther = 0x80000;

// The video format of a frame, 16 bytes.
struct ZV_VIDEO_FORMAT_ {
  uint32_t csp;     // colour-space value
  uint16_t width;   // pixels
  uint16_t height;  // pixels
  uint32_t size;    // buffer size in bytes
  uint16_t y_stride;
  uint16_t uv_stride;
};
static_assert(sizeof(ZV_VIDEO_FORMAT_) == 16);

// PCM format record.
struct ZV_WAVE_FORMAT_ {
  uint16_t wFormatTag;  // 1 = PCM
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

// PCM format flags: one bit selects one PCM format.
inline constexpr uint32_t kZVPcm11k8Mono = 0x1;
inline constexpr uint32_t kZVPcm11k8Stereo = 0x2;
inline constexpr uint32_t kZVPcm11k16Mono = 0x4;
inline constexpr uint32_t kZVPcm11k16Stereo = 0x8;
inline constexpr uint32_t kZVPcm22k8Mono = 0x10;
inline constexpr uint32_t kZVPcm22k8Stereo = 0x20;
inline constexpr uint32_t kZVPcm22k16Mono = 0x40;
inline constexpr uint32_t kZVPcm22k16Stereo = 0x80;
inline constexpr uint32_t kZVPcm44k8Mono = 0x100;
inline constexpr uint32_t kZVPcm44k8Stereo = 0x200;
inline constexpr uint32_t kZVPcm44k16Mono = 0x400;
inline constexpr uint32_t kZVPcm44k16Stereo = 0x800;
inline constexpr uint32_t kZVPcm48k16Mono = 0x4000;
inline constexpr uint32_t kZVPcm48k16Stereo = 0x8000;
inline constexpr uint32_t kZVPcm32k16Mono = 0x1000000;
inline constexpr uint32_t kZVPcm8k16Mono = 0x10000000;
inline constexpr uint32_t kZVPcm16k16Mono = 0x20000000;
inline constexpr uint32_t kZVPcm7949Mono = 0x40000000;  // 7949 Hz, never yielded by the inverse
inline constexpr uint32_t kZVPcm32k16Stereo = 0x80000000u;

// Fills *format from a PCM flag: 1, or 0 for a flag outside the table (the
// format tag is then already set to 1).  The extra size is left untouched.
int32_t ZVFlagToWaveFormat_C(uint32_t flag, ZV_WAVE_FORMAT_* format);
// The flag of a PCM format, or 0 when the tag is not 1, the channel count is
// not 1 or 2, or the combination is not in the table.
uint32_t ZVWaveFormatToFlag_C(const ZV_WAVE_FORMAT_* format);
