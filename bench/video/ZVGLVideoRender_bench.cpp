// What showing a decoded picture with the renderer's Qt view costs, in a
// window larger than the view (as the meeting room's is), per picture:
// RenderI420 (the copy into the display record), the queued draw, the
// upload of the planes, the draw and the swap that puts it on the screen.
// Each iteration waits until the picture is on the screen.
//
// Two forms, each the other's baseline in the same run:
//  - native: the product's view, a window of its own inside the window
//    (OpenGLShadeView); a picture swaps only the view's area;
//  - widget: the form the view had before, a QOpenGLWidget with the same
//    shaders and upload (kept here only as the baseline): any such widget
//    makes Qt compose the whole top-level window through OpenGL for every
//    update, so a picture costs a full-window composition and swap.
// The sibling benchmarks repaint a raster widget beside the video (the
// camera's preview, a list, a meter) in each form: with the widget form
// every such repaint is composed through OpenGL as well.
//
// Counters: frames/s (wall), process_cpu_ms (CPU time of the whole
// process per iteration, all threads: the software OpenGL's worker threads
// are counted, which the CPU column, the calling thread's, leaves out).  The
// figure to add to a call's headless cost is process_cpu_ms x the pictures
// shown per second.  The wall time includes Qt's pacing of window updates.
//
// Needs a display: xvfb-run -a -s "-screen 0 1280x1024x24" <program>.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "av_com/video/CZVGLVideoRender_C.h"
#include "av_com/video/qt/OpenGLShadeView.h"
#include "av_com/video/qt/ZVQtRenderSurface.h"

namespace {

constexpr int kWaitMs = 20000;
// The window around the view: the meeting room window's size, or margins
// around a larger video.
constexpr int kRoomWidth = 1100;
constexpr int kRoomHeight = 720;
constexpr int kMarginWidth = 384;
constexpr int kMarginHeight = 288;
constexpr int kWarmUpPictures = 20;

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A busy picture, so the upload never sees constant input.
std::vector<uint8_t> Picture(int width, int height, uint32_t seed) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2);
  for (auto& b : picture) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return picture;
}

// Runs the GUI thread until done() holds; false when it never did.
bool RunUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  // Sleeps between events (a spinning wait would count as the drawing's
  // CPU); the timer only bounds a wait that nothing ends.
  QTimer guard;
  guard.start(100);
  while (!done()) {
    if (clock.elapsed() > kWaitMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The baseline: the view as it was, a QOpenGLWidget uploading the newest
// picture in paintGL and drawing it with the same shaders.
class WidgetView final : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  WidgetView(QWidget* parent, int width, int height) : QOpenGLWidget(parent), width_(width), height_(height) {}
  ~WidgetView() override {
    makeCurrent();
    glDeleteTextures(3, textures_);
    glDeleteProgram(program_);
    doneCurrent();
  }
  void SetPicture(const std::vector<uint8_t>* picture) {
    picture_ = picture;
    update();
  }
  uint64_t swaps = 0;

 protected:
  void initializeGL() override {
    initializeOpenGLFunctions();
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] { ++swaps; });
    program_ = glCreateProgram();
    const char* sources[2] = {
        "attribute vec4 position;attribute vec4 textureCoordinate;varying  vec2 coordinate;void main(){    "
        "gl_Position = position;    coordinate = textureCoordinate.xy;}",
        "uniform sampler2D SamplerY;uniform sampler2D SamplerU;uniform sampler2D SamplerV;varying vec2 "
        "coordinate;void main(){vec3 yuv;vec3 rgb;yuv.x = texture2D(SamplerY, coordinate).r;yuv.y = "
        "texture2D(SamplerU, coordinate).r - 0.5;yuv.z = texture2D(SamplerV, coordinate).r - 0.5;rgb = mat3( 1, 1, "
        "1,0, -.18732, 1.8556,1.57481, -.46813, 0) * yuv;gl_FragColor = vec4(rgb, 1);}"};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    for (int i = 0; i < 2; ++i) {
      const GLuint shader = glCreateShader(types[i]);
      glShaderSource(shader, 1, &sources[i], nullptr);
      glCompileShader(shader);
      glAttachShader(program_, shader);
      glDeleteShader(shader);
    }
    glBindAttribLocation(program_, 0, "position");
    glBindAttribLocation(program_, 1, "textureCoordinate");
    glLinkProgram(program_);
    glGenTextures(3, textures_);
    for (int i = 0; i < 3; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures_[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      const int w = i == 0 ? width_ : width_ / 2;
      const int h = i == 0 ? height_ : height_ / 2;
      glTexImage2D(GL_TEXTURE_2D, 0, i == 0 ? GL_LUMINANCE : GL_RED, w, h, 0, i == 0 ? GL_LUMINANCE : GL_RED,
                   GL_UNSIGNED_BYTE, nullptr);
    }
  }
  void paintGL() override {
    if (picture_ != nullptr) {
      const uint8_t* planes[3] = {picture_->data(), picture_->data() + static_cast<size_t>(width_) * height_,
                                  picture_->data() + static_cast<size_t>(width_) * height_ * 5 / 4};
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i == 0 ? width_ : width_ / 2, i == 0 ? height_ : height_ / 2,
                        i == 0 ? GL_LUMINANCE : GL_RED, GL_UNSIGNED_BYTE, planes[i]);
      }
      picture_ = nullptr;
    }
    static constexpr GLfloat kVertices[] = {1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0, -1, -1, 0, 0, 1};
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "SamplerY"), 0);
    glUniform1i(glGetUniformLocation(program_, "SamplerU"), 1);
    glUniform1i(glGetUniformLocation(program_, "SamplerV"), 2);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat), kVertices);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat), kVertices + 3);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  }

 private:
  int width_;
  int height_;
  GLuint program_ = 0;
  GLuint textures_[3] = {};
  const std::vector<uint8_t>* picture_ = nullptr;
};

// A raster widget beside the video that repaints on its own.
class Sibling final : public QWidget {
 public:
  explicit Sibling(QWidget* parent) : QWidget(parent) {}
  uint64_t paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), (++paints % 2) != 0 ? Qt::darkGreen : Qt::darkBlue);
  }
};

enum class Form { kNative, kWidget };

// A shown window with the video in one form, a picture drawn once, and a
// raster sibling below the video.
class Stage {
 public:
  // A picture of width x height shown in a view of view_width x
  // view_height.
  Stage(Form form, int width, int height, int view_width, int view_height)
      : form_(form), width_(width), height_(height) {
    window_.resize(std::max(kRoomWidth, view_width + kMarginWidth), std::max(kRoomHeight, view_height + kMarginHeight));
    sibling_ = new Sibling(&window_);
    sibling_->setGeometry(0, view_height, 320, 240);
    window_.show();
    ok_ = QTest::qWaitForWindowExposed(&window_, kWaitMs);
    if (!ok_) return;
    const std::vector<uint8_t> first = Picture(width, height, 1);
    if (form == Form::kWidget) {
      widget_ = new WidgetView(&window_, width, height);
      widget_->setGeometry(0, 0, view_width, view_height);
      widget_->show();
      widget_->SetPicture(&first);
      ok_ = RunUntil([&] { return widget_->swaps >= 1; });
      return;
    }
    const ZVComBuiltInProvider row = ZVQtVideoRender_BuiltIn();
    ok_ = row.create(nullptr, row.clsid, renderer_.OutPtr()) == kZV_OK &&
          renderer_->GLVideoRender_Open(&window_, width, height);
    if (!ok_) return;
    renderer_->GLVideoRender_SetRect(0, 0, view_width, view_height);
    renderer_->GLVideoRender_RenderI420(first.data(), 0, 0, 0);
    ok_ = RunUntil([&] {
      view_ = OpenGLShadeView::FindIn(window_);
      return view_ != nullptr && view_->isExposed() && view_->PicturesShown() >= 1;
    });
  }
  ~Stage() {
    renderer_.reset();
    QCoreApplication::sendPostedEvents();
  }

  bool ok() const { return ok_; }

  // A new picture, as the decoder hands it over; returns once it is on the
  // screen.
  bool ShowPicture(const std::vector<uint8_t>& picture) {
    if (form_ == Form::kWidget) {
      const uint64_t before = widget_->swaps;
      widget_->SetPicture(&picture);
      return RunUntil([&] { return widget_->swaps > before; });
    }
    const uint64_t before = view_->PicturesShown();
    renderer_->GLVideoRender_RenderI420(picture.data(), 0, 0, 0);
    // The view swaps in the same paint that uploads the picture.
    return RunUntil([&] { return view_->PicturesShown() > before; });
  }

  // The raster sibling repaints and is flushed to the screen.
  void RepaintSibling() {
    sibling_->repaint();
    QCoreApplication::processEvents();
  }

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Form form_;
  int width_;
  int height_;
  QWidget window_;
  Sibling* sibling_ = nullptr;
  WidgetView* widget_ = nullptr;
  ZVComPtr<IZVVideoRenderInterface_C> renderer_;
  OpenGLShadeView* view_ = nullptr;
  bool ok_ = false;
};

void Report(benchmark::State& state, double cpu_start_ms) {
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["process_cpu_ms"] = (ProcessCpuMs() - cpu_start_ms) / iterations;
}

void BM_NewPicture(benchmark::State& state, Form form) {
  Stage stage(form, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
              static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  if (!stage.ok()) {
    state.SkipWithError("no view on this display");
    return;
  }
  const std::vector<uint8_t> pictures[2] = {Picture(stage.width(), stage.height(), 2),
                                            Picture(stage.width(), stage.height(), 3)};
  size_t next = 0;
  // The software OpenGL compiles its shader variants at the first draws of
  // a context; they are not the cost of a picture.
  for (int i = 0; i < kWarmUpPictures; ++i) {
    if (!stage.ShowPicture(pictures[next])) {
      state.SkipWithError("a picture never reached the screen");
      return;
    }
    next ^= 1;
  }
  const double cpu_start = ProcessCpuMs();
  for (auto _ : state) {
    if (!stage.ShowPicture(pictures[next])) {
      state.SkipWithError("a picture never reached the screen");
      return;
    }
    next ^= 1;
  }
  Report(state, cpu_start);
}

void BM_SiblingRepaint(benchmark::State& state, Form form) {
  Stage stage(form, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
              static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  if (!stage.ok()) {
    state.SkipWithError("no view on this display");
    return;
  }
  for (int i = 0; i < kWarmUpPictures; ++i) stage.RepaintSibling();
  const double cpu_start = ProcessCpuMs();
  for (auto _ : state) stage.RepaintSibling();
  Report(state, cpu_start);
}

// {picture width, height, view width, height}: the room's small frame
// (where a two-party call shows the other's video), a view of the
// picture's size, and a large one.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480, 96, 72})->Args({640, 480, 640, 480})->Args({1280, 720, 1280, 720});
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_NewPicture, widget, Form::kWidget)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_NewPicture, native, Form::kNative)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_SiblingRepaint, widget, Form::kWidget)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_SiblingRepaint, native, Form::kNative)->Apply(Sizes);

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
