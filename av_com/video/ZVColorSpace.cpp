/*
 * Converts pictures between packed RGB/YUV layouts and planar 4:2:0 with libyuv, and wraps the
 * free functions in a registry component. Each public conversion describes its planes as a Planes
 * record, either the caller's planes or the fixed layout of one I420 buffer, and hands them to
 * ConvertIn or ConvertOut. Those two strip the flag bits from csp and copy plane by plane for I420
 * and YV12. For any other base they look up a PackedFormat row and run its kernel, over the two
 * fields apart when the interlace flag is set. The component's methods forward to the free
 * functions, and only ToI420 and ToI420Stride exchange the two planar values first. The only state
 * is libyuv's CPU flags, set by ZVColorSpace_Init, which the component's constructor also calls.
 */
#include "av_com/video/ZVColorSpace.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <new>
#include <utility>

namespace {

using InKernel = int (*)(const uint8_t* src, int src_stride, uint8_t* y, int y_stride, uint8_t* u, int u_stride,
                         uint8_t* v, int v_stride, int width, int height);
using OutKernel = int (*)(const uint8_t* y, int y_stride, const uint8_t* u, int u_stride, const uint8_t* v,
                          int v_stride, uint8_t* dst, int dst_stride, int width, int height);

// One row per packed layout: its base csp, the bytes a pixel used for a default stride, and the
// libyuv kernels for each direction.
struct PackedFormat {
  uint32_t csp;
  int bytes_per_pixel;
  InKernel in;
  OutKernel out;
  bool swap_chroma;        // YVYU: the YUY2 kernels with U and V exchanged
  bool interlaced_output;  // ARGB output is always progressive
};

// Our names give the byte order in memory (BGRA: B first); libyuv names the
// little-endian word, so its ARGB is our BGRA and so on.
const PackedFormat kPackedFormats[] = {
    {kZVCspBGRA, 4, libyuv::ARGBToI420, libyuv::I420ToARGB, false, true},
    {kZVCspABGR, 4, libyuv::RGBAToI420, libyuv::I420ToRGBA, false, true},
    {kZVCspRGBA, 4, libyuv::ABGRToI420, libyuv::I420ToABGR, false, true},
    {kZVCspARGB, 4, libyuv::BGRAToI420, libyuv::I420ToBGRA, false, false},
    {kZVCspBGR, 3, libyuv::RGB24ToI420, libyuv::I420ToRGB24, false, true},
    {kZVCspRGB555, 2, libyuv::ARGB1555ToI420, libyuv::I420ToARGB1555, false, true},
    {kZVCspRGB565, 2, libyuv::RGB565ToI420, libyuv::I420ToRGB565, false, true},
    {kZVCspYUY2, 2, libyuv::YUY2ToI420, libyuv::I420ToYUY2, false, true},
    {kZVCspUYVY, 2, libyuv::UYVYToI420, libyuv::I420ToUYVY, false, true},
    {kZVCspYVYU, 2, libyuv::YUY2ToI420, libyuv::I420ToYUY2, true, true},
};

// Linear search over the ten rows by base value. Planar bases, kZVCspNull and unknown values give
// null, and the converters then return without writing anything.
const PackedFormat* FindPacked(uint32_t base) {
  for (const PackedFormat& f : kPackedFormats) {
    if (f.csp == base) return &f;
  }
  return nullptr;
}

// Plane pointers with their strides; a negative stride walks upwards.
template <class Byte>
struct Planes {
  Byte* y;
  Byte* u;
  Byte* v;
  int y_stride;
  int uv_stride;
};

// The planar layout of one I420 buffer of luma width `columns` holding a
// width x height picture: chroma at width x height and a quarter plane on.
template <class Byte>
Planes<Byte> I420BufferPlanes(Byte* buffer, int columns, int width, int height) {
  // The product is taken in 64 bits so a large picture cannot overflow int before the pointer
  // offset. Example: 640 x 480 gives luma 307200, U at 307200 and V at 384000, with chroma stride
  // columns / 2.
  const int64_t luma = int64_t{width} * height;
  return {buffer, buffer + luma, buffer + luma + luma / 4, columns, columns / 2};
}

// Moves each plane pointer to its last row and negates the strides, so a copy reads the picture
// bottom-up. Example: for height 5, Y moves 4 rows, there are 2 chroma rows, and U and V move 1
// row. For height 1 the chroma pointers stay put, which is harmless because CopyPlanar then copies
// no chroma.
template <class Byte>
Planes<Byte> Flipped(Planes<Byte> p, int height) {
  const int chroma_rows = height / 2;
  if (height > 0) p.y += int64_t{height - 1} * p.y_stride;
  if (chroma_rows > 0) {
    p.u += int64_t{chroma_rows - 1} * p.uv_stride;
    p.v += int64_t{chroma_rows - 1} * p.uv_stride;
  }
  p.y_stride = -p.y_stride;
  p.uv_stride = -p.uv_stride;
  return p;
}

// Copies a 4:2:0 picture plane by plane: luma width x height and chroma
// (width / 2) x (height / 2), exactly the samples an I420 buffer has.
void CopyPlanar(Planes<const uint8_t> src, Planes<uint8_t> dst, int width, int height, bool flip) {
  // Only the source is flipped; the destination is always written top-down.
  if (flip) src = Flipped(src, height);
  libyuv::CopyPlane(src.y, src.y_stride, dst.y, dst.y_stride, width, height);
  // A width or height of 1 has no chroma samples, which matches an I420 buffer whose chroma planes
  // are then empty.
  if (width / 2 > 0 && height / 2 > 0) {
    libyuv::CopyPlane(src.u, src.uv_stride, dst.u, dst.uv_stride, width / 2, height / 2);
    libyuv::CopyPlane(src.v, src.uv_stride, dst.v, dst.uv_stride, width / 2, height / 2);
  }
}

// Runs a kernel over the whole picture, or over its two fields apart: each
// field is every other row, with its chroma in every other chroma row, so
// the combing of interlaced sources never blends into the chroma.  Rows
// past the last whole group of four go through progressively.
template <class Fn>
void ByFields(bool interlaced, int height, Fn&& run) {
  // run(first luma row, first chroma row, row step, rows)
  if (!interlaced) {
    run(0, 0, 1, height);
    return;
  }
  // Fields are split only over a multiple of four rows, so each field has an even row count and
  // fills every other chroma row. Example: height 10 gives whole 8. Field 0 takes luma rows 0, 2,
  // 4 and 6 with chroma rows 0 and 2; field 1 takes rows 1, 3, 5 and 7 with chroma rows 1 and 3;
  // rows 8 and 9 go through progressively with chroma row 4.
  const int whole = height & ~3;
  if (whole > 0) {
    run(0, 0, 2, whole / 2);
    run(1, 1, 2, whole / 2);
  }
  if (height > whole) run(whole, whole / 2, 1, height - whole);
}

void ConvertIn(const uint8_t* src, int src_width, int src_stride, Planes<uint8_t> dst, int width, int height,
               uint32_t csp, bool fixed_layout) {
  // Bad input writes nothing and is not reported; every public wrapper still returns 1.
  if (src == nullptr || dst.y == nullptr || dst.u == nullptr || dst.v == nullptr || width <= 0 || height <= 0) {
    return;
  }
  const uint32_t base = csp & ~kZVCspFlagBits;
  const bool flip = (csp & kZVCspVFlip) != 0;
  // Planar sources are copied, not converted, so the interlace flag has no effect on them. For
  // YV12 the destination's U and V are exchanged, so the source's first chroma plane, V, lands in
  // dst.v.
  if (base == kZVCspI420 || base == kZVCspYV12) {
    const int columns = src_width > 0 ? src_width : width;
    if (base == kZVCspYV12) std::swap(dst.u, dst.v);
    CopyPlanar(I420BufferPlanes(src, columns, width, height), dst, width, height, flip);
    return;
  }
  const PackedFormat* format = FindPacked(base);
  if (format == nullptr) return;
  int stride = src_stride != 0 ? src_stride : width * format->bytes_per_pixel;
  // libyuv writes (width + 1) / 2 chroma samples a row and (height + 1) / 2
  // rows; where the destination has no room for them the odd edge is left
  // out rather than written past.
  if (fixed_layout || dst.uv_stride < (width + 1) / 2) width &= ~1;
  // A fixed layout also has only height / 2 chroma rows, so the height is evened too. Example: 5 x
  // 3 fixed becomes 4 x 2. Without a fixed layout, width 5 with uv_stride 3 keeps width 5, since
  // (5 + 1) / 2 = 3 fits.
  if (fixed_layout) height &= ~1;
  // A width or height of 1 that was evened to 0 ends the conversion here.
  if (width <= 0 || height <= 0) return;
  if (flip) {
    // Starts at the last source row, using the height after evening, and walks upwards with a
    // negative stride.
    src += int64_t{height - 1} * stride;
    stride = -stride;
  }
  if (format->swap_chroma) std::swap(dst.u, dst.v);
  const bool interlaced = (csp & kZVCspInterlaced) != 0;
  // Each call offsets source and destination by its first row and multiplies every stride by the
  // row step, so a field call skips the other field's rows.
  ByFields(interlaced, height, [&](int first_row, int64_t chroma_row, int step, int rows) {
    format->in(src + int64_t{first_row} * stride, stride * step, dst.y + int64_t{first_row} * dst.y_stride,
               dst.y_stride * step, dst.u + chroma_row * dst.uv_stride, dst.uv_stride * step,
               dst.v + chroma_row * dst.uv_stride, dst.uv_stride * step, width, rows);
  });
}

void ConvertOut(uint8_t* dst, int dst_width, int dst_stride, Planes<const uint8_t> src, int width, int height,
                uint32_t csp, bool fixed_layout) {
  if (dst == nullptr || src.y == nullptr || src.u == nullptr || src.v == nullptr || width <= 0 || height <= 0) {
    return;
  }
  const uint32_t base = csp & ~kZVCspFlagBits;
  const bool flip = (csp & kZVCspVFlip) != 0;
  if (base == kZVCspI420 || base == kZVCspYV12) {
    // As on input, a missing or non-positive dst_width means the picture width.
    const int columns = dst_width > 0 ? dst_width : width;
    if (base == kZVCspYV12) std::swap(src.u, src.v);
    // Flipping the source rows gives the same picture as writing the
    // destination bottom-up.
    CopyPlanar(src, I420BufferPlanes(dst, columns, width, height), width, height, flip);
    return;
  }
  const PackedFormat* format = FindPacked(base);
  if (format == nullptr) return;
  // A zero dst_stride means tightly packed rows of width times the format's bytes a pixel.
  int stride = dst_stride != 0 ? dst_stride : width * format->bytes_per_pixel;
  // The kernels read (width + 1) / 2 chroma samples a row and (height + 1) / 2
  // rows; a source without them gives up its odd edge instead of being
  // read past.
  if (fixed_layout || src.uv_stride < (width + 1) / 2) width &= ~1;
  if (fixed_layout) height &= ~1;
  if (width <= 0 || height <= 0) return;
  if (flip) {
    dst += int64_t{height - 1} * stride;
    stride = -stride;
  }
  if (format->swap_chroma) std::swap(src.u, src.v);
  // Rows whose interlaced_output is false, currently only the kZVCspARGB row, write progressively
  // even when the interlace flag is set.
  const bool interlaced = (csp & kZVCspInterlaced) != 0 && format->interlaced_output;
  ByFields(interlaced, height, [&](int first_row, int64_t chroma_row, int step, int rows) {
    format->out(src.y + int64_t{first_row} * src.y_stride, src.y_stride * step, src.u + chroma_row * src.uv_stride,
                src.uv_stride * step, src.v + chroma_row * src.uv_stride, src.uv_stride * step,
                dst + int64_t{first_row} * stride, stride * step, width, rows);
  });
}

// Exchanges the two planar values: the component's "to I420" operations
// take a csp of 2 as a V-then-U source and 4 as U-then-V.
uint32_t ExchangePlanarOrder(uint32_t csp) {
  // The flag bits are kept as they are, so flip and interlace still apply after the exchange.
  const uint32_t base = csp & ~kZVCspFlagBits;
  const uint32_t flags = csp & kZVCspFlagBits;
  if (base == kZVCspI420) return flags | kZVCspYV12;
  if (base == kZVCspYV12) return flags | kZVCspI420;
  return csp;
}

// Filled once, on the first call; C++ makes any concurrent first callers wait for that
// initialisation.
const ZV_COM_OBJ_INFO_* ColorSpaceInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, CLSID_ZVColorSpace, "zVVideo ColorSpace", kZVCatVideoFilter, 1);
    return i;
  }();
  return &info;
}

// Stateless apart from its reference handling, so one instance may serve several threads, as the
// interface promises.
class CZVColorSpace_C final : public ZVComponent<CZVColorSpace_C, IZVColorSpaceInterface_C> {
 public:
  // Runs the CPU detection on construction, so the kernels are set up before the first conversion
  // even if Init is never called.
  CZVColorSpace_C() : ZVComponent(ColorSpaceInfo(), {IID_IUnknown, CLSID_ZVColorSpace}) { ZVColorSpace_Init(); }

  uint32_t FourCCToCsp(uint32_t fourcc, int32_t bit_count) override {
    return ZVColorSpace_FourCCToCsp(fourcc, bit_count);
  }
  int32_t Init() override { return ZVColorSpace_Init(); }
  // Always returns 0, unlike the other methods, which return 1.
  int32_t Nothing() override { return 0; }
  int32_t ToI420(const uint8_t* src, uint8_t* dst_i420, int32_t width, int32_t height, uint32_t csp) override {
    return ZVColorSpace_ToI420(src, dst_i420, width, height, ExchangePlanarOrder(csp));
  }
  int32_t FromI420(uint8_t* dst, const uint8_t* src_i420, int32_t width, int32_t height, uint32_t csp) override {
    return ZVColorSpace_FromI420(dst, src_i420, width, height, csp);
  }
  int32_t ToPlanes(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                   uint32_t csp) override {
    return ZVColorSpace_ToPlanes(src, y, u, v, width, height, csp);
  }
  int32_t FromPlanes(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width, int32_t height,
                     uint32_t csp) override {
    return ZVColorSpace_FromPlanes(dst, y, u, v, width, height, csp);
  }
  int32_t FromI420Stride(uint8_t* dst, int32_t dst_stride, const uint8_t* src_i420, int32_t width, int32_t height,
                         uint32_t csp) override {
    return ZVColorSpace_FromI420Stride(dst, dst_stride, src_i420, width, height, csp);
  }
  int32_t ToI420Stride(const uint8_t* src, int32_t src_stride, uint8_t* dst_i420, int32_t width, int32_t height,
                       uint32_t csp) override {
    return ZVColorSpace_ToI420Stride(src, src_stride, dst_i420, width, height, ExchangePlanarOrder(csp));
  }
  int32_t Input(const uint8_t* src, int32_t src_width, int32_t src_stride, uint8_t* y, uint8_t* u, uint8_t* v,
                int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height, uint32_t csp) override {
    return ZVColorSpace_InputToPlanes(src, src_width, src_stride, y, u, v, y_stride, uv_stride, width, height, csp);
  }
  int32_t Output(uint8_t* dst, int32_t dst_width, int32_t dst_stride, const uint8_t* y, const uint8_t* u,
                 const uint8_t* v, int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height,
                 uint32_t csp) override {
    return ZVColorSpace_PlanesToOutput(dst, dst_width, dst_stride, y, u, v, y_stride, uv_stride, width, height, csp);
  }

 private:
  // The destructor is private, so outside code cannot delete the object directly; the friend
  // declaration gives ZVComponent access to it.
  friend class ZVComponent<CZVColorSpace_C, IZVColorSpaceInterface_C>;
  ~CZVColorSpace_C() = default;
};

}  // namespace

// registry and clsid are not read. When allocation fails, *out is set to null and the result is
// kZV_NOT_REGISTERED.
ZVHRESULT ZVColorSpace_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* object = new (std::nothrow) CZVColorSpace_C();
  *out = static_cast<IZVColorSpaceInterface_C*>(object);
  return object != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}

const ZV_COM_OBJ_INFO_* ZVColorSpace_GetComObjInfo() { return ColorSpaceInfo(); }

ZVComBuiltInProvider ZVColorSpace_BuiltIn() {
  return {CLSID_ZVColorSpace, ZVColorSpace_CreateInstance, ZVColorSpace_GetComObjInfo};
}

// FourCC 0 means uncompressed RGB, whose rows are stored bottom-up, hence the flip flag on each
// result. Any other bit count gives kZVCspNull.
uint32_t ZVColorSpace_FourCCToCsp(uint32_t fourcc, int32_t bit_count) {
  switch (fourcc) {
    case 0:
      if (bit_count == 16) return kZVCspVFlip | kZVCspRGB555;
      if (bit_count == 24) return kZVCspVFlip | kZVCspBGR;
      if (bit_count == 32) return kZVCspVFlip | kZVCspBGRA;
      return kZVCspNull;
    case ZVMakeFourCC('I', '4', '2', '0'):
    case ZVMakeFourCC('I', 'Y', 'U', 'V'):
      return kZVCspI420;
    case ZVMakeFourCC('Y', 'V', '1', '2'):
      return kZVCspYV12;
    case ZVMakeFourCC('Y', 'U', 'Y', '2'):
    case ZVMakeFourCC('Y', 'U', 'Y', 'V'):
      return kZVCspYUY2;
    case ZVMakeFourCC('Y', 'V', 'Y', 'U'):
      return kZVCspYVYU;
    case ZVMakeFourCC('U', 'Y', 'V', 'Y'):
      return kZVCspUYVY;
    default:
      return kZVCspNull;
  }
}

int32_t ZVColorSpace_Init() {
  // Returns 1 whatever the CPU supports.
  libyuv::InitCpuFlags();
  return 1;
}

int32_t ZVColorSpace_InputToPlanes(const uint8_t* src, int32_t src_width, int32_t src_stride, uint8_t* y, uint8_t* u,
                                   uint8_t* v, int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height,
                                   uint32_t csp) {
  // Not a fixed layout, so only a chroma stride too small for the odd column trims the width.
  ConvertIn(src, src_width, src_stride, {y, u, v, y_stride, uv_stride}, width, height, csp, false);
  return 1;
}

int32_t ZVColorSpace_PlanesToOutput(uint8_t* dst, int32_t dst_width, int32_t dst_stride, const uint8_t* y,
                                    const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t uv_stride,
                                    int32_t width, int32_t height, uint32_t csp) {
  ConvertOut(dst, dst_width, dst_stride, {y, u, v, y_stride, uv_stride}, width, height, csp, false);
  return 1;
}

bool ZVColorSpace_ScalePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t uv_stride,
                              int32_t src_width, int32_t src_height, uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v,
                              int32_t dst_y_stride, int32_t dst_uv_stride, int32_t dst_width, int32_t dst_height) {
  // The size check comes first, so nothing reaches I420Scale for small pictures. I420Scale returns
  // 0 on success, and box filtering averages the covered source samples.
  if (src_width < 2 || src_height < 2 || dst_width < 2 || dst_height < 2) return false;
  return libyuv::I420Scale(y, y_stride, u, uv_stride, v, uv_stride, src_width, src_height, dst_y, dst_y_stride, dst_u,
                           dst_uv_stride, dst_v, dst_uv_stride, dst_width, dst_height, libyuv::kFilterBox) == 0;
}

void ZVColorSpace_SplitChroma(const uint8_t* uv, int32_t uv_stride, uint8_t* u, uint8_t* v, int32_t dst_stride,
                              int32_t width, int32_t height) {
  if (uv == nullptr || u == nullptr || v == nullptr || width <= 0 || height <= 0) return;
  // U and V share dst_stride; the source rows step by uv_stride.
  libyuv::SplitUVPlane(uv, uv_stride, u, dst_stride, v, dst_stride, width, height);
}

int32_t ZVColorSpace_ToI420(const uint8_t* src, uint8_t* dst_i420, int32_t width, int32_t height, uint32_t csp) {
  return ZVColorSpace_ToI420Stride(src, 0, dst_i420, width, height, csp);
}

int32_t ZVColorSpace_ToI420Stride(const uint8_t* src, int32_t src_stride, uint8_t* dst_i420, int32_t width,
                                  int32_t height, uint32_t csp) {
  // src is not checked here; ConvertIn checks it.
  if (dst_i420 == nullptr || width <= 0 || height <= 0) return 1;
  // The destination is an I420 buffer of exactly width columns: Y stride width, chroma stride
  // width / 2, and the source taken as width columns if it is planar.
  ConvertIn(src, width, src_stride, I420BufferPlanes(dst_i420, width, width, height), width, height, csp, true);
  return 1;
}

int32_t ZVColorSpace_ToPlanes(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width, int32_t height,
                              uint32_t csp) {
  // The caller's planes are assumed tightly packed, with Y stride width and chroma stride width /
  // 2.
  ConvertIn(src, width, 0, {y, u, v, width, width / 2}, width, height, csp, true);
  return 1;
}

int32_t ZVColorSpace_FromI420(uint8_t* dst, const uint8_t* src_i420, int32_t width, int32_t height, uint32_t csp) {
  return ZVColorSpace_FromI420Stride(dst, 0, src_i420, width, height, csp);
}

int32_t ZVColorSpace_FromI420Stride(uint8_t* dst, int32_t dst_stride, const uint8_t* src_i420, int32_t width,
                                    int32_t height, uint32_t csp) {
  if (src_i420 == nullptr || width <= 0 || height <= 0) return 1;
  // The source buffer's planes sit at width x height and width x height x 5 / 4, with strides
  // width and width / 2.
  ConvertOut(dst, width, dst_stride, I420BufferPlanes(src_i420, width, width, height), width, height, csp, true);
  return 1;
}

int32_t ZVColorSpace_FromPlanes(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                                int32_t height, uint32_t csp) {
  ConvertOut(dst, width, 0, {y, u, v, width, width / 2}, width, height, csp, true);
  return 1;
}

// Strides count pixels, so source rows step by 2 bytes a pixel and destination rows by 4. Output
// row r reads input row height - 1 - r.
void ZVColorSpace_RGB555ToRGB32Flip(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                                    int32_t dst_stride) {
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* in = src + (int64_t{height - 1 - row} * src_stride) * 2;
    uint8_t* out = dst + int64_t{row} * dst_stride * 4;
    for (int32_t col = 0; col < width; ++col) {
      // Each pixel is two little-endian bytes; bit 15 is never used.
      const uint16_t p = static_cast<uint16_t>(in[2 * col] | (in[2 * col + 1] << 8));
      // Each 5-bit channel is moved to the top of its byte, leaving the low 3 bits zero. Example:
      // p = 0x7FFF gives 248, 248, 248 and 0.
      out[4 * col + 0] = static_cast<uint8_t>((p >> 7) & 0xF8);
      out[4 * col + 1] = static_cast<uint8_t>((p >> 2) & 0xF8);
      // The cast keeps the low 8 bits, so only blue's 5 bits, now in bits 3 to 7, remain.
      out[4 * col + 2] = static_cast<uint8_t>(p << 3);
      out[4 * col + 3] = 0;
    }
  }
}
