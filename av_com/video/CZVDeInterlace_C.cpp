#include <cstring>
#include <new>

#include "av_com/video/ZVAVFilterInterface.h"

namespace {

const ZV_COM_OBJ_INFO_* DeInterlaceInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, CLSID_ZVDeInterlace, "zVVideo DeInterlace", kZVCatVideoFilter, 1);
    return i;
  }();
  return &info;
}

// Removes combing from planar 4:2:0 frames in place.  Called from one
// thread at a time (a filter channel serialises its filters).
class CZVDeInterlace_C final : public ZVComponent<CZVDeInterlace_C, IZVAVFilterInterface_C> {
 public:
  CZVDeInterlace_C() : ZVComponent(DeInterlaceInfo(), {IID_IUnknown, CLSID_ZVDeInterlace}) {}

  // The deinterlace takes no parameters.
  int32_t SetParam(const void*, int32_t) override { return 1; }
  // Its parameter record is an empty format record.
  const void* GetParam(int32_t* size) override {
    if (size != nullptr) std::memcpy(size, &format_, sizeof(*size));
    return &format_;
  }
  int32_t GetFilterType() override { return 4; }
  int32_t Open(int32_t width, int32_t height) override {
    opened_ = 1;
    width_ = width;
    height_ = height;
    return 1;
  }
  IZVAVFrameInterface_C* Process(IZVAVFrameInterface_C* frame) override {
    if (opened_ == 0 || frame == nullptr) return nullptr;
    const ZV_VIDEO_FORMAT_* format = frame->GetVideoFormat();
    width_ = format->width;
    height_ = format->height;
    if (format->csp != kZVCspI420 && format->csp != kZVCspYV12) return nullptr;
    // Rows follow the frame's luma stride; a frame whose luma plane does not
    // fit its buffer is refused rather than written past.
    const int64_t stride = format->y_stride != 0 ? format->y_stride : format->width;
    if (frame->GetData() == nullptr || stride < format->width || stride * format->height > int64_t{format->size}) {
      return nullptr;
    }
    ZVDeInterlaceLuma(frame->GetData(), format->width, format->height, static_cast<int32_t>(stride));
    frame->AddRef();
    return frame;
  }
  int32_t Close() override { return 1; }
  // Deinterlacing needs no new frame: the same frame with one more reference.
  IZVAVFrameInterface_C* Convert(IZVAVFrameInterface_C* frame) override {
    if (frame != nullptr) frame->AddRef();
    return frame;
  }
  void SetEnable(int32_t value) override { enable_ = value; }
  int32_t IsEnabled() override { return enable_; }

 private:
  friend class ZVComponent<CZVDeInterlace_C, IZVAVFilterInterface_C>;
  ~CZVDeInterlace_C() = default;

  uint8_t opened_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  // Off until a caller enables it, as every field of a new filter starts at 0.
  int32_t enable_ = 0;
  ZV_VIDEO_FORMAT_ format_{};
};

}  // namespace

ZVHRESULT CZVDeInterlace_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* object = new (std::nothrow) CZVDeInterlace_C();
  *out = static_cast<IZVAVFilterInterface_C*>(object);
  return object != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}

const ZV_COM_OBJ_INFO_* CZVDeInterlace_GetComObjInfo() { return DeInterlaceInfo(); }

ZVComBuiltInProvider CZVDeInterlace_BuiltIn() {
  return {CLSID_ZVDeInterlace, CZVDeInterlace_CreateInstance, CZVDeInterlace_GetComObjInfo};
}

void ZVDeInterlaceLuma(uint8_t* luma, int32_t width, int32_t height, int32_t stride) {
  if (luma == nullptr || width <= 0 || height < 2) return;
  // Every odd row with a row below becomes the mean of its neighbours, also
  // the one above the last row of an odd-height plane.
  for (int32_t row = 1; row + 1 < height; row += 2) {
    const uint8_t* above = luma + int64_t{row - 1} * stride;
    const uint8_t* below = luma + int64_t{row + 1} * stride;
    uint8_t* out = luma + int64_t{row} * stride;
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>((above[x] + below[x]) >> 1);
  }
  if (height % 2 == 0) {
    std::memcpy(luma + int64_t{height - 1} * stride, luma + int64_t{height - 2} * stride, static_cast<size_t>(width));
  }
}
