#include "av_com/video/qt/ZVQtRenderSurface.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <utility>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/video/CZVGLVideoRender_C.h"
#include "av_com/video/qt/OpenGLShadeView.h"

namespace {

// What the queued calls of one surface share.
struct ShadeViewLink {
  // GUI thread only.  Null until the view is made, and again once it is
  // deleted (with its container, by Close or with the parent).
  QPointer<OpenGLShadeView> view;
  // A draw is queued and has not started: pictures that arrive meanwhile
  // need no call of their own, that draw takes the newest.
  std::atomic<bool> draw_queued{false};
};

// Queues work for the GUI thread; with the application gone there is no
// GUI thread left and the work is dropped.
template <class Work>
void PostToGui(QObject* context, Work&& work) {
  if (context == nullptr) return;
  QMetaObject::invokeMethod(context, std::forward<Work>(work), Qt::QueuedConnection);
}

class QtRenderSurface final : public IZVRenderSurface {
 public:
  explicit QtRenderSurface(std::shared_ptr<ShadeViewLink> link) : link_(std::move(link)) {}

  void PictureReady() override {
    if (link_->draw_queued.exchange(true)) return;
    PostToGui(qApp, [link = link_] {
      // Cleared before the draw is asked for, so a picture arriving from
      // now on queues a draw of its own.
      link->draw_queued.store(false);
      OpenGLShadeView* view = link->view.data();
      if (view != nullptr && !view->IsClosed()) view->update();
    });
  }

  void SetViewPoint(const ZVRenderRect& rect) override {
    PostToGui(qApp, [link = link_, rect] {
      if (OpenGLShadeView* view = link->view.data()) view->setViewPoint(rect);
    });
  }

  void Close() override {
    PostToGui(qApp, [link = link_] {
      OpenGLShadeView* view = link->view.data();
      if (view == nullptr) return;
      view->EndDisplay();
      delete view->Container();
    });
  }

 private:
  std::shared_ptr<ShadeViewLink> link_;
};

class QtRenderSurfaceFactory final : public IZVRenderSurfaceFactory {
 public:
  std::unique_ptr<IZVRenderSurface> MakeSurface(void* parent,
                                                const std::shared_ptr<vout_display_sys_t_>& display) override {
    if (QCoreApplication::instance() == nullptr) {
      ZVLog_Printf(0, "OpenGLShadeView: no Qt application; no view made");
      return nullptr;
    }
    auto link = std::make_shared<ShadeViewLink>();
    auto* parent_widget = static_cast<QWidget*>(parent);
    std::weak_ptr<vout_display_sys_t_> weak = display;
    // Runs only while the parent lives (it is the call's receiver); a
    // display closed or gone by then gets no view.
    auto make = [link, weak, parent_widget] {
      const std::shared_ptr<vout_display_sys_t_> sys = weak.lock();
      if (sys == nullptr || sys->closed.load() != 0) return;
      link->view = new OpenGLShadeView(parent_widget, sys);
      // Without a parent the view has no place to show: zero size, hidden.
      if (parent_widget != nullptr) link->view->Container()->show();
    };
    if (parent_widget != nullptr) {
      PostToGui(parent_widget, std::move(make));
    } else {
      PostToGui(qApp, std::move(make));
    }
    return std::make_unique<QtRenderSurface>(std::move(link));
  }
};

ZVHRESULT CreateQtVideoRender(ZVComManagerInterface* registry, const GUID&, void** out) {
  return CZVGLVideoRender_C_CreateWithSurfaces(registry, &ZVQtRenderSurfaceFactory(), out);
}

}  // namespace

IZVRenderSurfaceFactory& ZVQtRenderSurfaceFactory() {
  static QtRenderSurfaceFactory factory;
  return factory;
}

ZVComBuiltInProvider ZVQtVideoRender_BuiltIn() {
  return {CLSID_ZVOpenGLRender, CreateQtVideoRender, CZVGLVideoRender_C_GetComObjInfo};
}
