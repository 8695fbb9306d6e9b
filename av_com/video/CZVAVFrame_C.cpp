/*
 * Implements the reference-counted frame object that the manager hands out. Release does not
 * destroy a frame: at zero references it sends the frame to its owner's FreeFrame, which pools or
 * deletes it. The destructor frees data_ only for frames that own it. CZVAVFrame_CopyRectToBuffer
 * copies a rectangle of a planar 4:2:0 frame into a packed 4:2:0 buffer.
 */
#include "av_com/video/CZVAVFrame_C.h"

#include <algorithm>
#include <cstring>

#include "av_com/comHelper/ZVTime.h"
#include "av_com/video/CZVAVFrameManager_C.h"

// Filled once, on first use, so frames made on several threads never write
// the shared descriptor at the same time.
const ZV_COM_OBJ_INFO_* CZVAVFrame_C_GetComObjInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, CLSID_ZVAVFrame, "ZV AVFrame", kZVCatGeneral, 1);
    return i;
  }();
  return &info;
}

CZVAVFrame_C::CZVAVFrame_C(CZVAVFrameManager_C* owner)
    : info_(CZVAVFrame_C_GetComObjInfo()), owner_(owner), answered_{IID_IUnknown, CLSID_ZVAVFrame} {}

// Wrapped data belongs to the caller and is never freed here.
CZVAVFrame_C::~CZVAVFrame_C() {
  if (external_ == 0) delete[] data_;
}

ZVHRESULT CZVAVFrame_C::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  for (const GUID& id : answered_) {
    if (id == iid) {
      AddRef();
      *out = static_cast<IZVAVFrameInterface_C*>(this);
      return kZV_OK;
    }
  }
  return kZV_E_NOINTERFACE;
}

int64_t CZVAVFrame_C::AddRef() { return ZVComAddRef(&ref_count_); }

// The count is read again after reaching zero, so a frame that gained a reference in between is
// not recycled.
ZVHRESULT CZVAVFrame_C::Release() {
  if (ZVComReleaseRef(&ref_count_) == 0) {
    last_use_ = ZVGetTickCount_C();
    if (RefCount() == 0) owner_->FreeFrame(this);
  }
  return kZV_OK;
}

void CZVAVFrame_C::Touch() { last_use_ = ZVGetTickCount_C(); }

// For compressed video the payload length counts, not the buffer size.
uint32_t CZVAVFrame_C::GetDataSize() {
  if (kind_ == kZVFrameKindVideo && format_.csp >= kZVCspCompressedH264 && format_.csp <= kZVCspCompressedOther) {
    return static_cast<uint32_t>(length_);
  }
  return format_.size;
}

// Lengths outside 0 to format_.size are ignored and keep the old value.
void CZVAVFrame_C::SetLength(int32_t length) {
  if (length < 0 || static_cast<uint32_t>(length) > format_.size) return;
  length_ = length;
}

int32_t CZVAVFrame_C::GetWaveFormat(uint32_t flag, ZV_WAVE_FORMAT_* format) {
  return owner_->GetWaveFormat(flag, format);
}

// The destination holds a width by height luma plane, then U and V planes each (width / 2) by
// (height / 2); the source planes follow y_stride and uv_stride.
void CZVAVFrame_CopyRectToBuffer(uint8_t* dst, int32_t x, int32_t y, int32_t width, int32_t height,
                                 IZVAVFrameInterface_C* frame, int32_t left, int32_t top, int32_t right,
                                 int32_t bottom) {
  if (dst == nullptr || frame == nullptr || frame->GetData() == nullptr) return;
  const ZV_VIDEO_FORMAT_* fmt = frame->GetVideoFormat();
  const int64_t fw = fmt->width;
  const int64_t fh = fmt->height;
  const int64_t ys = fmt->y_stride;
  const int64_t uvs = fmt->uv_stride;
  // The source planes must lie inside the frame's buffer as its strides say.
  if (ys < fw || uvs < fw / 2 || ys * fh + 2 * uvs * (fh / 2) > fmt->size) return;
  // A rectangle that starts outside either picture copies nothing: cutting
  // it at the far edge would otherwise give negative sizes.
  if (x < 0 || y < 0 || x >= width || y >= height || left < 0 || top < 0) return;
  // The source rectangle is cut at the frame edge and then at the destination edge: an 8x4 frame
  // copying left 2 to right 6 into a 4x4 buffer at 0,0 copies 4 luma rows of 4 bytes.
  const int64_t src_right = std::min<int64_t>(right, fw);
  const int64_t src_bottom = std::min<int64_t>(bottom, fh);
  int64_t cw = src_right - left;
  int64_t ch = src_bottom - top;
  if (cw <= 0 || ch <= 0) return;
  cw = std::min<int64_t>(cw, int64_t{width} - x);
  ch = std::min<int64_t>(ch, int64_t{height} - y);

  const uint8_t* src_y = frame->GetData();
  const int64_t dw = width;
  const int64_t dh = height;
  for (int64_t row = 0; row < ch; ++row) {
    std::memcpy(dst + (y + row) * dw + x, src_y + (top + row) * ys + left, static_cast<size_t>(cw));
  }
  // Chroma needs at least two luma rows; it copies ch / 2 rows of cw / 2 bytes at halved offsets,
  // so odd coordinates are rounded down.
  if (ch < 2) return;
  const uint8_t* src_u = src_y + ys * fh;
  const uint8_t* src_v = src_u + uvs * (fh / 2);
  uint8_t* dst_u = dst + dw * dh;
  uint8_t* dst_v = dst_u + (dw / 2) * (dh / 2);
  const int64_t cdw = dw / 2;
  const int64_t half_w = cw / 2;
  for (int64_t row = 0; row < ch / 2; ++row) {
    const int64_t d = (y / 2 + row) * cdw + x / 2;
    const int64_t s = (top / 2 + row) * uvs + left / 2;
    std::memcpy(dst_u + d, src_u + s, static_cast<size_t>(half_w));
    std::memcpy(dst_v + d, src_v + s, static_cast<size_t>(half_w));
  }
}
