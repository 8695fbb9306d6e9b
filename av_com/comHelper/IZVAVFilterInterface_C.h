// The interface of the media filter components (resample, deinterlace), as
// the filter channel drives them.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

class IZVAVFrameInterface_C;

class IZVAVFilterInterface_C : public IZVComObject {
 public:
  // Copies the filter's parameter record of the given size; 1 when taken.
  virtual int32_t SetParam(const void* record, int32_t size) = 0;
  // The stored parameters; *size receives the filter's first 32-bit value.
  virtual const void* GetParam(int32_t* size) = 0;
  virtual int32_t GetFilterType() = 0;
  // Video filters take the picture size; audio filters read neither value.
  virtual int32_t Open(int32_t width, int32_t height) = 0;
  // In-place work; returns a frame holding one reference for the caller,
  // or null when the filter refuses the frame.
  virtual IZVAVFrameInterface_C* Process(IZVAVFrameInterface_C* frame) = 0;
  virtual int32_t Close() = 0;
  // Makes a converted frame; returns a frame holding one reference for the
  // caller, or null.
  virtual IZVAVFrameInterface_C* Convert(IZVAVFrameInterface_C* frame) = 0;
  virtual void SetEnable(int32_t enable) = 0;
  virtual int32_t IsEnabled() = 0;

 protected:
  ~IZVAVFilterInterface_C() = default;
};
