// The AV frame that carries every picture and block of samples between media
// components, and the frame manager that makes frames: the interfaces only,
// shared by the audio and the video folders.  The frame manager itself is
// in av_com/video (ZVAVFrameInterface.h).
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVAVFrameTypes.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComManagerInterface.h"

// Frame kinds.
inline constexpr int32_t kZVFrameKindVideo = 0;
inline constexpr int32_t kZVFrameKindBuffer = 1;

// A frame's fields are not locked: the holder writes them before passing the
// frame on.  Any thread may AddRef and Release.
class IZVAVFrameInterface_C : public IZVComObject {
 public:
  // 1 when the data belongs to the caller that wrapped it.
  virtual uint8_t IsExternalData() = 0;
  virtual uint8_t* GetData() = 0;
  virtual int32_t GetTimeStamp() = 0;
  virtual int32_t GetKind() = 0;
  virtual void SetTimeStamp(int32_t time_stamp) = 0;
  // Stamps the last-use time with the current tick.
  virtual void Touch() = 0;
  virtual uint16_t GetWidth() = 0;
  virtual uint16_t GetHeight() = 0;
  // The length for a compressed picture (kind 0, colour space 0x8000 to
  // 0x80000), else the buffer size.
  virtual uint32_t GetDataSize() = 0;
  virtual ZV_VIDEO_FORMAT_* GetVideoFormat() = 0;
  virtual int32_t GetLength() = 0;
  // Ignored when the length is negative or above the buffer size.
  virtual void SetLength(int32_t length) = 0;
  virtual uint32_t GetPCMFlag() = 0;
  virtual void SetPCMFlag(uint32_t flag) = 0;
  // The owner manager's GetWaveFormat: 1, or 0 for an unknown flag.
  virtual int32_t GetWaveFormat(uint32_t flag, ZV_WAVE_FORMAT_* format) = 0;
  virtual void SetFrameFlag(uint8_t flag) = 0;
  virtual uint8_t GetFrameFlag() = 0;
  virtual void SetUserData(void* user) = 0;
  virtual void* GetUserData() = 0;
  virtual void SetKind(int32_t kind) = 0;

 protected:
  ~IZVAVFrameInterface_C() = default;
};

// Every Get and Wrap returns a frame holding one reference for the caller,
// with frame flag 0 and last-use time now, or null.  Any thread may call.
class IZVAVFrameManagerInterface_C : public IZVComObject {
 public:
  virtual void SetPoolParam(int32_t count, int32_t idle_ms) = 0;
  virtual void SetComManager(ZVComManagerInterface* registry) = 0;
  // Null for a colour space that cannot be sized or a buffer that cannot be
  // allocated.
  virtual IZVAVFrameInterface_C* GetVideoFrame(int32_t width, int32_t height, uint32_t csp, int32_t y_stride,
                                               int32_t uv_stride) = 0;
  virtual IZVAVFrameInterface_C* GetVideoFrameByFormat(const ZV_VIDEO_FORMAT_* format) = 0;
  // A picture over the caller's bytes, which must outlive the frame.
  virtual IZVAVFrameInterface_C* WrapVideoFrame(const ZV_VIDEO_FORMAT_* format, uint8_t* data) = 0;
  virtual IZVAVFrameInterface_C* GetBufferFrame(int32_t size, uint32_t pcm_flag) = 0;
  virtual IZVAVFrameInterface_C* WrapBuffer(uint8_t* data, int32_t size, uint32_t pcm_flag) = 0;
  // Releases one reference; a frame without references is recycled or
  // destroyed.
  virtual void FreeFrame(IZVAVFrameInterface_C* frame) = 0;
  // Destroys every pooled frame.
  virtual void FreeAll() = 0;
  virtual ZVComManagerInterface* GetComManager() = 0;
  virtual int32_t GetWaveFormat(uint32_t flag, ZV_WAVE_FORMAT_* format) = 0;
  // FourCC as a little-endian 32-bit code; 0x4000 for anything unknown.
  virtual uint32_t FourCCToCsp(uint32_t fourcc, int32_t bit_count) = 0;
  // A buffer frame of exactly size bytes dressed as a picture.
  virtual IZVAVFrameInterface_C* GetVideoFrameBySize(int32_t width, int32_t height, uint32_t csp, int32_t size) = 0;

 protected:
  ~IZVAVFrameManagerInterface_C() = default;
};
