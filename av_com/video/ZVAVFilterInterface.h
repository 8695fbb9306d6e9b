// The deinterlace filter and the channel that runs a chain of filters.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/IZVAVFilterInterface_C.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/video/ZVAVFrameInterface.h"

inline constexpr GUID CLSID_ZVDeInterlace = {0x79B13EA1, 0x83FB, 0x49FD, {0xA0, 0xD0, 0x3F, 0x10, 0xC4, 0x47, 0x99, 0x99}};
inline constexpr GUID CLSID_ZVAVFilterChannel = {0x79B13EA1, 0x83FB, 0x7865, {0x65, 0x65, 0x56, 0x56, 0x34, 0x58, 0x32, 0x98}};

// Adding, removing and filtering are serialised by the channel's lock, so
// one thread may change the chain while another filters.
class IZVAVFilterChannelInterface_C : public IZVComObject {
 public:
  // Inserts at position, or appends for a negative position or one not
  // below the count, and takes a reference: the filter's new count (0 for
  // a null filter, which is not added).
  virtual int64_t AddFilter(IZVAVFilterInterface_C* filter, int32_t position) = 0;
  // Removes and releases the first entry equal to filter.
  virtual void RemoveFilter(IZVAVFilterInterface_C* filter) = 0;
  virtual void RemoveAll() = 0;
  // Runs the frame through every enabled filter in order; a filter that
  // refuses it is logged and skipped.  The result holds one reference for
  // the caller (the caller keeps its own reference to the input).
  virtual IZVAVFrameInterface_C* Filter(IZVAVFrameInterface_C* frame) = 0;

 protected:
  ~IZVAVFilterChannelInterface_C() = default;
};

ZVHRESULT CZVDeInterlace_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVDeInterlace_GetComObjInfo();
ZVHRESULT CZVAVFilterChannel_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid,
                                            void** out);
const ZV_COM_OBJ_INFO_* CZVAVFilterChannel_GetComObjInfo();

// Rebuilds the odd rows of a luma plane from the rows above and below; a
// last row without a row below becomes a copy of the row above it.
void ZVDeInterlaceLuma(uint8_t* luma, int32_t width, int32_t height, int32_t stride);
