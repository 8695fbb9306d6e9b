// The frame manager of av_com/video: its create and descriptor functions and
// the picture helpers over frames.  The frame and manager interfaces are in
// av_com/comHelper/IZVAVFrameInterface_C.h, shared with the audio folders.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/comHelper/IZVAVFrameInterface_C.h"
#include "av_com/comHelper/ZVAVFrameTypes.h"

// Buffer size and strides of a picture by the size groups of its colour
// space; false for a colour space without picture or outside the groups,
// and for sizes that do not fit the format's fields.
struct ZVVideoFrameLayout {
  uint32_t y_stride;
  uint32_t uv_stride;
  uint32_t size;
};
bool ZVComputeVideoFrameLayout(int32_t width, int32_t height, uint32_t csp, int32_t y_stride, int32_t uv_stride,
                               ZVVideoFrameLayout* layout);

// Create and descriptor functions of the frame manager.
ZVHRESULT CZVAVFrameManager_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVAVFrameManager_C_GetComObjInfo();
// The manager's row for ZVInitComManager_C.
ZVComBuiltInProvider CZVAVFrameManager_C_BuiltIn();
// Descriptor of the frame class (frames are made only by the manager).
const ZV_COM_OBJ_INFO_* CZVAVFrame_C_GetComObjInfo();

// Copies the rectangle (left, top)-(right, bottom) of a planar 4:2:0 frame
// into a packed 4:2:0 picture of width x height at (x, y), cut at the
// destination's right and bottom edges.  A rectangle that starts outside
// either picture, or a frame whose planes do not fit its buffer, copies
// nothing.
void CZVAVFrame_CopyRectToBuffer(uint8_t* dst, int32_t x, int32_t y, int32_t width, int32_t height,
                                 IZVAVFrameInterface_C* frame, int32_t left, int32_t top, int32_t right,
                                 int32_t bottom);
