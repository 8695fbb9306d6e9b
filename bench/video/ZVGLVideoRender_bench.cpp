// Per-frame cost of showing a decoded picture with the renderer's Qt view:
// RenderI420 (the copy into the display record), then a synchronous repaint
// that uploads the planes and draws, ending in glFinish so the GL work is in
// the time.  The baseline in the same run is the repaint alone, without a
// new picture (draw only); the difference is the copy and the upload.
//
// The synchronous repaint is grabFramebuffer: QWidget::repaint hands a GL
// widget's paint to the window's next composition, which Qt paces by the
// swap interval, so it would time the pacing.  The grab draws at once and
// reads the pixels back, a cost the baseline carries as well.
//
// Needs a display: xvfb-run -a -s "-screen 0 1280x1024x24" <program>.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "av_com/video/CZVGLVideoRender_C.h"
#include "av_com/video/qt/OpenGLShadeView.h"
#include "av_com/video/qt/ZVQtRenderSurface.h"

namespace {

constexpr int kWaitMs = 20000;

// A busy picture, so the upload never sees constant input.
std::vector<uint8_t> Picture(int width, int height, uint32_t seed) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2);
  for (auto& b : picture) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return picture;
}

// A shown window with an open renderer whose view has drawn once.
class Stage {
 public:
  Stage(int width, int height) {
    parent_.resize(width, height);
    parent_.show();
    ok_ = QTest::qWaitForWindowExposed(&parent_, kWaitMs);
    const ZVComBuiltInProvider row = ZVQtVideoRender_BuiltIn();
    ok_ = ok_ && row.create(nullptr, row.clsid, renderer_.OutPtr()) == kZV_OK &&
          renderer_->GLVideoRender_Open(&parent_, width, height);
    if (!ok_) return;
    const std::vector<uint8_t> first = Picture(width, height, 1);
    renderer_->GLVideoRender_RenderI420(first.data(), 0, 0, 0);
    ok_ = QTest::qWaitFor(
        [&] {
          view_ = dynamic_cast<OpenGLShadeView*>(parent_.findChild<QOpenGLWidget*>(OpenGLShadeView::kObjectName));
          return view_ != nullptr && view_->isValid() && view_->PicturesShown() >= 1;
        },
        kWaitMs);
  }
  ~Stage() {
    renderer_.reset();
    QCoreApplication::sendPostedEvents();
  }

  bool ok() const { return ok_; }
  IZVVideoRenderInterface_C* renderer() { return renderer_.get(); }
  OpenGLShadeView* view() { return view_; }

  // Paints now and waits until the GL work is done.
  void RepaintAndFinish() {
    benchmark::DoNotOptimize(view_->grabFramebuffer());
    view_->makeCurrent();
    view_->context()->functions()->glFinish();
    view_->doneCurrent();
  }

 private:
  QWidget parent_;
  ZVComPtr<IZVVideoRenderInterface_C> renderer_;
  OpenGLShadeView* view_ = nullptr;
  bool ok_ = false;
};

void BM_RenderI420AndDraw(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  Stage stage(width, height);
  if (!stage.ok()) {
    state.SkipWithError("no view on this display");
    return;
  }
  const std::vector<uint8_t> pictures[2] = {Picture(width, height, 2), Picture(width, height, 3)};
  const uint64_t shown_before = stage.view()->PicturesShown();
  size_t next = 0;
  for (auto _ : state) {
    stage.renderer()->GLVideoRender_RenderI420(pictures[next].data(), 0, 0, 0);
    next ^= 1;
    stage.RepaintAndFinish();
  }
  // Every iteration must have uploaded its picture, or the time is of
  // something else.
  if (stage.view()->PicturesShown() - shown_before != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("a repaint did not upload its picture");
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DrawOnly(benchmark::State& state) {
  Stage stage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!stage.ok()) {
    state.SkipWithError("no view on this display");
    return;
  }
  for (auto _ : state) stage.RepaintAndFinish();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DrawOnly)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RenderI420AndDraw)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Widgets need the QApplication before any benchmark runs, on this thread.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
