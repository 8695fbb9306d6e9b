#include "av_com/video/CZVGLVideoRender_C.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// Larger than any texture a GL implementation takes; refusing it keeps a
// bad size from turning into a huge allocation at the first picture.
constexpr int32_t kMaxSide = 16384;

// The low 32 bits of an address, for the log lines that name a record.
unsigned LogId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

class CZVGLVideoRender_C final : public ZVComponent<CZVGLVideoRender_C, IZVVideoRenderInterface_C> {
 public:
  CZVGLVideoRender_C(ZVComManagerInterface* registry, IZVRenderSurfaceFactory* factory)
      : ZVComponent(CZVGLVideoRender_C_GetComObjInfo(), {IID_IUnknown, CLSID_ZVOpenGLRender}),
        frame_manager_(registry != nullptr ? registry->GetAVFrameManager() : nullptr),
        factory_(factory) {}

  void GLVideoRender_SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override {
    std::scoped_lock lock(lock_);
    if (display_ == nullptr || display_->closed.load() != 0) return;
    // In 64 bits: a rectangle of extreme corners must not overflow.
    const ZVRenderRect rect{static_cast<double>(left), static_cast<double>(top),
                            static_cast<double>(int64_t{right} - left), static_cast<double>(int64_t{bottom} - top)};
    display_->view->SetViewPoint(rect);
  }

  bool GLVideoRender_Open(void* parent_view, int32_t width, int32_t height) override {
    std::scoped_lock lock(lock_);
    CloseDisplay();
    width_ = width;
    height_ = height;
    display_ = OpenDisplay(parent_view, width, height);
    open_ex_ = 0;
    return display_ != nullptr;
  }

  int32_t GLVideoRender_RenderI420(const uint8_t* data, uint8_t, int32_t y_stride, int32_t uv_stride) override {
    std::scoped_lock lock(lock_);
    if (display_ == nullptr || display_->closed.load() != 0 || data == nullptr) return 1;
    if (y_stride == 0) y_stride = width_;
    if (uv_stride == 0) uv_stride = y_stride / 2;
    // A stride shorter than a row would read rows into each other and run
    // past the end of the picture.
    if (y_stride < width_ || uv_stride < width_ / 2) {
      if (!stride_logged_) {
        ZVLog_Printf(0, "GLVideoRender_RenderI420: strides %d/%d too short for width %d; picture dropped", y_stride,
                     uv_stride, width_);
        stride_logged_ = true;
      }
      return 1;
    }
    const uint8_t* u = data + static_cast<size_t>(y_stride) * static_cast<size_t>(height_);
    const uint8_t* v = u + static_cast<size_t>(uv_stride) * static_cast<size_t>(height_ / 2);
    Show(data, u, v, y_stride, uv_stride);
    return 1;
  }

  int32_t GLVideoRender_RenderPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v) override {
    std::scoped_lock lock(lock_);
    if (display_ == nullptr || display_->closed.load() != 0 || y == nullptr || u == nullptr || v == nullptr) {
      return 1;
    }
    Show(y, u, v, width_, width_ / 2);
    return 1;
  }

  bool GLVideoRender_OpenEx(void* parent_view, int32_t width, int32_t height) override {
    std::scoped_lock lock(lock_);
    open_ex_ = 1;
    return GLVideoRender_Open(parent_view, width, height);
  }

  bool GLVideoRender_IsOpen() override {
    std::scoped_lock lock(lock_);
    return display_ != nullptr;
  }

  void GLVideoRender_Close() override {
    std::scoped_lock lock(lock_);
    CloseDisplay();
  }

  uint8_t GLVideoRender_GetOpenFlag() override {
    std::scoped_lock lock(lock_);
    return open_ex_;
  }

 private:
  friend class ZVComponent<CZVGLVideoRender_C, IZVVideoRenderInterface_C>;
  // The last reference closes the display.
  ~CZVGLVideoRender_C() {
    std::scoped_lock lock(lock_);
    CloseDisplay();
  }

  // GLVideoDisplay_Open.
  std::shared_ptr<vout_display_sys_t_> OpenDisplay(void* parent, int32_t width, int32_t height) {
    if (factory_ == nullptr) {
      ZVLog_Printf(0, "GLVideoDisplay_Open: no render surface in this program");
      return nullptr;
    }
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
      ZVLog_Printf(0, "GLVideoDisplay_Open: size %d x %d refused", width, height);
      return nullptr;
    }
    auto record = std::make_shared<vout_display_sys_t_>();
    record->parent = parent;
    record->width = width;
    record->height = height;
    record->view = factory_->MakeSurface(parent, record);
    if (record->view == nullptr) return nullptr;
    ZVLog_Printf(0, "Open_openGL %x  %d %d", LogId(record.get()), width, height);
    return record;
  }

  // GLVideoDisplay_Close: the record is closed at once; the view ends on
  // the GUI thread, and the record goes with the last of the two holders.
  void CloseDisplay() ZV_REQUIRES(lock_) {
    if (display_ == nullptr) return;
    ZVLog_Printf(0, " --- Close_openGL %x ---- ", LogId(display_.get()));
    display_->closed.store(1);
    display_->view->Close();
    display_.reset();
    stride_logged_ = false;
  }

  void Show(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t uv_stride)
      ZV_REQUIRES(lock_) {
    if (!display_->view->TakesPictures()) return;
    display_->PutPicture(y, u, v, y_stride, uv_stride);
    display_->view->PictureReady();
  }

  // The registry's frame manager, kept as every renderer does; pictures
  // arrive as plain planes, so nothing is taken from it.
  [[maybe_unused]] IZVAVFrameManagerInterface_C* frame_manager_;
  std::shared_ptr<vout_display_sys_t_> display_ ZV_GUARDED_BY(lock_);
  int32_t width_ ZV_GUARDED_BY(lock_) = 0;
  int32_t height_ ZV_GUARDED_BY(lock_) = 0;
  CZVLocker_C lock_;
  uint8_t open_ex_ ZV_GUARDED_BY(lock_) = 0;
  // Beyond the component's own fields.
  IZVRenderSurfaceFactory* factory_;
  bool stride_logged_ ZV_GUARDED_BY(lock_) = false;
};

}  // namespace

ZVHRESULT CZVGLVideoRender_C_CreateWithSurfaces(ZVComManagerInterface* registry, IZVRenderSurfaceFactory* factory,
                                                void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* object = new (std::nothrow) CZVGLVideoRender_C(registry, factory);
  *out = static_cast<IZVVideoRenderInterface_C*>(object);
  return object != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}

ZVHRESULT CZVGLVideoRender_C_CreateInstance(ZVComManagerInterface* registry, const GUID&, void** out) {
  return CZVGLVideoRender_C_CreateWithSurfaces(registry, nullptr, out);
}

const ZV_COM_OBJ_INFO_* CZVGLVideoRender_C_GetComObjInfo() { return ZVComObjInfoOf<CLSID_ZVOpenGLRender>(); }

ZVComBuiltInProvider CZVGLVideoRender_C_BuiltIn() {
  return {CLSID_ZVOpenGLRender, CZVGLVideoRender_C_CreateInstance, CZVGLVideoRender_C_GetComObjInfo};
}
