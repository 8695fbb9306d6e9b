// The settings record of dARazaravARA::ConfigAVParam: the video settings of
// one channel, the voice settings and the screen settings of the engine,
// each field touched only when its mask bit is set.  Fields in the
// record's fixed order; the engine holds the four audio effects as 32-bit
// values, the record as bytes.
#pragma once

#include <cstdint>

// Mask bits, in the order of the fields they select.
inline constexpr uint32_t kZVAVVideoCompressionStyle = 0x1;
inline constexpr uint32_t kZVAVVideoQuality = 0x2;
inline constexpr uint32_t kZVAVVideoBandWidth = 0x4;
inline constexpr uint32_t kZVAVKeyFrameNum = 0x10;
inline constexpr uint32_t kZVAVEncMode = 0x8;
inline constexpr uint32_t kZVAVVideoSize = 0x20;
inline constexpr uint32_t kZVAVVideoFPS = 0x40;
inline constexpr uint32_t kZVAVDeInterlace = 0x4000;
inline constexpr uint32_t kZVAVDenoise = 0x8000;
inline constexpr uint32_t kZVAVVocCmpMode = 0x80;
inline constexpr uint32_t kZVAVNOC = 0x10000;
inline constexpr uint32_t kZVAVAEC = 0x20000;
inline constexpr uint32_t kZVAVDSV = 0x40000;
inline constexpr uint32_t kZVAVAGC = 0x80000;
inline constexpr uint32_t kZVAVImageCompressionStyle = 0x100;
inline constexpr uint32_t kZVAVScrBandWidth = 0x400;
inline constexpr uint32_t kZVAVImageQuality = 0x200;
inline constexpr uint32_t kZVAVImageFPS = 0x800;
inline constexpr uint32_t kZVAVSendScrBlockByBlock = 0x2000;

// The video bits whose change the camera view applies (EndConfig); the
// deinterlace and denoise bits change only the configuration.
inline constexpr uint32_t kZVAVVideoApplyMask = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40;
inline constexpr uint32_t kZVAVAudioMask = kZVAVVocCmpMode | kZVAVNOC | kZVAVAEC | kZVAVDSV | kZVAVAGC;

struct SZVAVParam {
  uint32_t dwMask = 0;
  int32_t nVideoChannel = 0;  // channel 0 is the camera
  int32_t nVideoCompressionStyle = 0;
  int32_t nVideoQuality = 0;
  int32_t nVideoBandWidth = 0;  // kbit/s
  int32_t nKeyFrameNum = 0;     // frames
  int32_t nEncMode = 0;
  int32_t nVideoWidth = 0;
  int32_t nVideoHeight = 0;
  int32_t nVideoFPS = 0;
  char bDeInterlace = 0;
  char bDenoise = 0;
  int32_t nVocCmpMode = 0;  // voice codec index
  char bNOC = 0;            // noise suppression
  char bAEC = 0;            // echo cancellation
  char bDSV = 0;
  char bAGC = 0;  // automatic gain control
  int32_t nImageCompressionStyle = 0;
  int32_t nScrBandWidth = 0;
  int32_t nImageQuality = 0;
  int32_t nImageFPS = 0;
  int32_t nReserved = 0;  // no mask bit selects it
  int32_t nSendScrBlockByBlock = 0;
};
