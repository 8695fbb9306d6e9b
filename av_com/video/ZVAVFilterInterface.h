// The deinterlace filter and the channel that runs a chain of filters.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/IZVAVFilterInterface_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/video/ZVAVFrameInterface.h"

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
ZVHRESULT CZVAVFilterChannel_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVAVFilterChannel_GetComObjInfo();
// Rows for ZVInitComManager_C.
ZVComBuiltInProvider CZVDeInterlace_BuiltIn();
ZVComBuiltInProvider CZVAVFilterChannel_BuiltIn();

// Rebuilds the odd rows of a luma plane from the rows above and below; a
// last row without a row below becomes a copy of the row above it.
void ZVDeInterlaceLuma(uint8_t* luma, int32_t width, int32_t height, int32_t stride);
