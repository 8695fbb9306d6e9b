// Colour conversion between the packed RGB and YUV layouts of cameras,
// screens and views and the planar 4:2:0 layout of the codecs.  The
// arithmetic is libyuv's BT.601 limited range (white is Y 235, U and V 128;
// black is Y 16).
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVComManagerInterface.h"
#include "av_com/comHelper/ZVAVFrameTypes.h"

// Little-endian FourCC code of four characters.
constexpr uint32_t ZVMakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Every conversion returns 1.  Conversions keep no state, so any thread may
// run them at the same time.
class IZVColorSpaceInterface_C : public IZVComObject {
 public:
  virtual uint32_t FourCCToCsp(uint32_t fourcc, int32_t bit_count) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Nothing() = 0;
  // With csp 2 the source's chroma planes are taken as V then U, with 4 as
  // U then V (the two values are exchanged before the conversion).
  virtual int32_t ToI420(const uint8_t* src, uint8_t* dst_i420, int32_t width, int32_t height, uint32_t csp) = 0;
  virtual int32_t FromI420(uint8_t* dst, const uint8_t* src_i420, int32_t width, int32_t height, uint32_t csp) = 0;
  virtual int32_t ToPlanes(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                           uint32_t csp) = 0;
  virtual int32_t FromPlanes(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                             int32_t height, uint32_t csp) = 0;
  virtual int32_t FromI420Stride(uint8_t* dst, int32_t dst_stride, const uint8_t* src_i420, int32_t width,
                                 int32_t height, uint32_t csp) = 0;
  // csp 2 and 4 exchanged as in ToI420.
  virtual int32_t ToI420Stride(const uint8_t* src, int32_t src_stride, uint8_t* dst_i420, int32_t width, int32_t height,
                               uint32_t csp) = 0;
  virtual int32_t Input(const uint8_t* src, int32_t src_width, int32_t src_stride, uint8_t* y, uint8_t* u, uint8_t* v,
                        int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height, uint32_t csp) = 0;
  virtual int32_t Output(uint8_t* dst, int32_t dst_width, int32_t dst_stride, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height,
                         uint32_t csp) = 0;

 protected:
  ~IZVColorSpaceInterface_C() = default;
};

ZVHRESULT ZVColorSpace_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* ZVColorSpace_GetComObjInfo();
// The component's row for ZVInitComManager_C.
ZVComBuiltInProvider ZVColorSpace_BuiltIn();

// FourCC 0 (uncompressed RGB) with 16, 24 or 32 bits gives bottom-up
// RGB555, BGR or BGRA; the known YUV codes give their layout; anything else
// 0x4000.
uint32_t ZVColorSpace_FourCCToCsp(uint32_t fourcc, int32_t bit_count);
// Sets up the conversion kernels (CPU feature detection); always 1.
int32_t ZVColorSpace_Init();

// A picture of width x height into Y, U and V planes with the given strides.
// A packed source's stride is src_stride, or with 0 the width times the
// format's bytes a pixel; a planar source is one I420 buffer of src_width
// luma columns.  Bit 31 of csp reads the source bottom-up, bit 30 converts
// its two fields apart.  When uv_stride cannot hold (width + 1) / 2 samples
// the odd last column is left out.  0x4000 and unknown values do nothing.
int32_t ZVColorSpace_InputToPlanes(const uint8_t* src, int32_t src_width, int32_t src_stride, uint8_t* y, uint8_t* u,
                                   uint8_t* v, int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height,
                                   uint32_t csp);
// The mirror image: planes into a picture; bit 31 writes it bottom-up.
int32_t ZVColorSpace_PlanesToOutput(uint8_t* dst, int32_t dst_width, int32_t dst_stride, const uint8_t* y,
                                    const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t uv_stride,
                                    int32_t width, int32_t height, uint32_t csp);

// Planes of src_width x src_height (4:2:0, each with its stride) scaled to
// dst_width x dst_height into planes of the given strides, each output
// sample the mean of the source samples it covers.  False, with nothing
// written, for a size below 2 x 2.
bool ZVColorSpace_ScalePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t uv_stride,
                              int32_t src_width, int32_t src_height, uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v,
                              int32_t dst_y_stride, int32_t dst_uv_stride, int32_t dst_width, int32_t dst_height);

// Interleaved chroma (U, V, U, V, ...: the second plane of NV12), width
// samples of each in every one of height rows, into separate U and V
// planes with rows of dst_stride bytes.  Nothing for a size below 1 x 1.
void ZVColorSpace_SplitChroma(const uint8_t* uv, int32_t uv_stride, uint8_t* u, uint8_t* v, int32_t dst_stride,
                              int32_t width, int32_t height);

// Fixed layouts: Y stride width, chroma stride width / 2; an I420 buffer
// holds its chroma planes at width x height and width x height x 5 / 4.  Such
// a layout has no room for the chroma of an odd last row or column, so
// those are left out.
int32_t ZVColorSpace_ToI420(const uint8_t* src, uint8_t* dst_i420, int32_t width, int32_t height, uint32_t csp);
int32_t ZVColorSpace_ToPlanes(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                              uint32_t csp);
int32_t ZVColorSpace_ToI420Stride(const uint8_t* src, int32_t src_stride, uint8_t* dst_i420, int32_t width,
                                  int32_t height, uint32_t csp);
int32_t ZVColorSpace_FromI420(uint8_t* dst, const uint8_t* src_i420, int32_t width, int32_t height, uint32_t csp);
int32_t ZVColorSpace_FromPlanes(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                                int32_t height, uint32_t csp);
int32_t ZVColorSpace_FromI420Stride(uint8_t* dst, int32_t dst_stride, const uint8_t* src_i420, int32_t width,
                                    int32_t height, uint32_t csp);

// A bottom-up RGB555 picture into top-down 4-byte pixels R, G, B, 0 (strides
// in pixels), for the screen view's 16-bit regions.
void ZVColorSpace_RGB555ToRGB32Flip(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                                    int32_t dst_stride);
