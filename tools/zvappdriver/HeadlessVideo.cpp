#include "tools/zvappdriver/HeadlessVideo.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/video/CZVGLVideoRender_C.h"
#include "av_com/video/ZVRenderSurface.h"
#include "tools/zvappdriver/DriverOutput.h"
#include "tools/zvappdriver/PatternDetector.h"
#include "tools/zvappdriver/PictureWatcher.h"

namespace {

// What one display's surface and its queued checks share.
struct Watch {
  std::weak_ptr<vout_display_sys_t_> display;
  // GUI thread only: the remote video's view, set once the call that
  // records it has run (it is queued on the view itself).
  QPointer<QWidget> parent;
  // GUI thread only: the frame named in the events.
  QString frame;
  std::atomic<bool> reported{false};
  // A check is queued and has not run: it takes the newest picture, so a
  // picture arriving meanwhile needs no check of its own.
  std::atomic<bool> check_queued{false};
};

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The picture in RGB (BT.601, studio range), for the pattern check.
QImage ToImage(const ZVRenderPicture& p) {
  const size_t luma = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  const size_t chroma = static_cast<size_t>(p.width / 2) * static_cast<size_t>(p.height / 2);
  if (p.width < 2 || p.height < 2 || p.y.size() < luma || p.u.size() < chroma || p.v.size() < chroma) return {};
  QImage image(p.width, p.height, QImage::Format_RGB32);
  for (int32_t row = 0; row < p.height; ++row) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
    const size_t chroma_row = static_cast<size_t>(row / 2) * static_cast<size_t>(p.width / 2);
    for (int32_t col = 0; col < p.width; ++col) {
      const int c =
          298 * (p.y[static_cast<size_t>(row) * static_cast<size_t>(p.width) + static_cast<size_t>(col)] - 16);
      const int d = p.u[chroma_row + static_cast<size_t>(col / 2)] - 128;
      const int e = p.v[chroma_row + static_cast<size_t>(col / 2)] - 128;
      out[col] = qRgb(Clamp((c + 409 * e + 128) >> 8), Clamp((c - 100 * d - 208 * e + 128) >> 8),
                      Clamp((c + 516 * d + 128) >> 8));
    }
  }
  return image;
}

// GUI thread: the newest picture checked; reported once it shows the
// pattern.
void Check(Watch& watch) {
  watch.check_queued.store(false);
  if (watch.reported.load()) return;
  const std::shared_ptr<vout_display_sys_t_> display = watch.display.lock();
  if (display == nullptr || display->closed.load() != 0 || watch.parent == nullptr) return;
  ZVRenderPicture picture;
  if (!display->TakePicture(picture) || !ShowsTestPattern(ToImage(picture))) return;
  watch.frame = DriverVideoFrameName(watch.parent.data());
  watch.reported.store(true);
  DriverEvent(QStringLiteral("picture"), watch.frame);
}

class HeadlessSurface final : public IZVRenderSurface {
 public:
  explicit HeadlessSurface(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}

  void PictureReady() override {
    if (watch_->reported.load() || watch_->check_queued.exchange(true)) return;
    QMetaObject::invokeMethod(
        qApp, [watch = watch_] { Check(*watch); }, Qt::QueuedConnection);
  }
  // Once the pattern was reported nothing looks at a picture again, so
  // none is copied for the check, as a null display copies none.
  bool TakesPictures() const override { return !watch_->reported.load(); }
  void SetViewPoint(const ZVRenderRect&) override {}
  void Close() override {
    QMetaObject::invokeMethod(
        qApp,
        [watch = watch_] {
          if (watch->reported.load()) DriverEvent(QStringLiteral("view-hidden"), watch->frame);
        },
        Qt::QueuedConnection);
  }

 private:
  std::shared_ptr<Watch> watch_;
};

class HeadlessSurfaceFactory final : public IZVRenderSurfaceFactory {
 public:
  std::unique_ptr<IZVRenderSurface> MakeSurface(void* parent,
                                                const std::shared_ptr<vout_display_sys_t_>& display) override {
    if (QCoreApplication::instance() == nullptr || parent == nullptr) return nullptr;
    auto watch = std::make_shared<Watch>();
    watch->display = display;
    auto* view = static_cast<QWidget*>(parent);
    // Queued on the view itself: dropped with it, and the guarded pointer
    // is made on the view's own thread.
    QMetaObject::invokeMethod(
        view, [watch, view] { watch->parent = view; }, Qt::QueuedConnection);
    return std::make_unique<HeadlessSurface>(std::move(watch));
  }
};

HeadlessSurfaceFactory& Factory() {
  static HeadlessSurfaceFactory factory;
  return factory;
}

ZVHRESULT CreateHeadlessRender(ZVComManagerInterface* registry, const GUID&, void** out) {
  return CZVGLVideoRender_C_CreateWithSurfaces(registry, &Factory(), out);
}

}  // namespace

ZVComBuiltInProvider DriverHeadlessVideoRender() {
  return {CLSID_ZVOpenGLRender, CreateHeadlessRender, CZVGLVideoRender_C_GetComObjInfo};
}
