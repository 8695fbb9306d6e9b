// A recording stand-in for the renderer component, registered under the
// renderer's class id in a test registry, so the video display can be
// checked without Qt or a display: every renderer made writes its opens,
// closes, rectangles and pictures into one book, keyed by the view it was
// opened over.  Open can be made to fail for chosen views, and a view's
// next pictures can be answered with another result (4: monitor changed).
//
// Threads: renderers are called on decode threads and the test's thread;
// the book takes its own lock.  One book per process: tests Reset it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/video/IZVVideoRenderInterface_C.h"
#include "sdk/core/CZVVideoDisplay.h"

enum class FakeRenderOp { kOpen, kClose, kRect, kPicture };

struct FakeRenderEvent {
  FakeRenderOp op;
  void* view;
  int32_t a = 0, b = 0, c = 0, d = 0;  // open: width, height; rect: left, top, right, bottom
};

class FakeRenderBook {
 public:
  static FakeRenderBook& Get() {
    static FakeRenderBook book;
    return book;
  }
  void Reset() {
    std::scoped_lock lock(mutex_);
    events_.clear();
    fail_open_.clear();
    results_.clear();
    last_.clear();
  }
  void FailOpen(void* view, bool fail) {
    std::scoped_lock lock(mutex_);
    if (fail) {
      fail_open_.insert(view);
    } else {
      fail_open_.erase(view);
    }
  }
  // The next count pictures into view are answered with result.
  void AnswerPictures(void* view, int32_t result, int count) {
    std::scoped_lock lock(mutex_);
    results_[view] = {result, count};
  }

  std::vector<FakeRenderEvent> Events() {
    std::scoped_lock lock(mutex_);
    return events_;
  }
  // The operations on one view, in order.
  std::vector<FakeRenderOp> Ops(void* view) {
    std::vector<FakeRenderOp> out;
    for (const FakeRenderEvent& e : Events()) {
      if (e.view == view) out.push_back(e.op);
    }
    return out;
  }
  int Count(void* view, FakeRenderOp op) {
    const std::vector<FakeRenderOp> ops = Ops(view);
    return static_cast<int>(std::count(ops.begin(), ops.end(), op));
  }
  // The last open's size, or {0, 0}.
  std::pair<int32_t, int32_t> OpenSize(void* view) {
    std::pair<int32_t, int32_t> size{0, 0};
    for (const FakeRenderEvent& e : Events()) {
      if (e.view == view && e.op == FakeRenderOp::kOpen) size = {e.a, e.b};
    }
    return size;
  }
  // The last rectangle set while open over the view, or all zero.
  ZVDisplayRect LastRect(void* view) {
    ZVDisplayRect r;
    for (const FakeRenderEvent& e : Events()) {
      if (e.view == view && e.op == FakeRenderOp::kRect) r = {e.a, e.b, e.c, e.d};
    }
    return r;
  }
  // The last picture drawn into the view (planar 4:2:0 of the open size).
  std::vector<uint8_t> LastPicture(void* view) {
    std::scoped_lock lock(mutex_);
    auto it = last_.find(view);
    return it != last_.end() ? it->second : std::vector<uint8_t>{};
  }

  // ---- The renderers' side ----
  void Add(FakeRenderEvent e) {
    std::scoped_lock lock(mutex_);
    events_.push_back(e);
  }
  bool OpenFails(void* view) {
    std::scoped_lock lock(mutex_);
    return fail_open_.count(view) != 0;
  }
  int32_t Picture(void* view, const uint8_t* data, size_t size) {
    std::scoped_lock lock(mutex_);
    events_.push_back({FakeRenderOp::kPicture, view});
    last_[view].assign(data, data + size);
    auto it = results_.find(view);
    if (it == results_.end() || it->second.second == 0) return 1;
    --it->second.second;
    return it->second.first;
  }

 private:
  std::mutex mutex_;
  std::vector<FakeRenderEvent> events_;
  std::set<void*> fail_open_;
  std::map<void*, std::pair<int32_t, int>> results_;
  std::map<void*, std::vector<uint8_t>> last_;
};

class FakeVideoRender final : public ZVComponent<FakeVideoRender, IZVVideoRenderInterface_C> {
 public:
  FakeVideoRender() : ZVComponent(ZVComObjInfoOf<CLSID_ZVOpenGLRender>(), {IID_IUnknown, CLSID_ZVOpenGLRender}) {}

  static ZVHRESULT Create(ZVComManagerInterface*, const GUID&, void** out) {
    if (out == nullptr) return kZV_E_POINTER;
    *out = static_cast<IZVVideoRenderInterface_C*>(new FakeVideoRender);
    return kZV_OK;
  }
  static ZVComBuiltInProvider Row() {
    return {CLSID_ZVOpenGLRender, &FakeVideoRender::Create, &ZVComObjInfoOf<CLSID_ZVOpenGLRender>};
  }

  void GLVideoRender_SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override {
    std::scoped_lock lock(mutex_);
    if (open_) FakeRenderBook::Get().Add({FakeRenderOp::kRect, view_, left, top, right, bottom});
  }
  bool GLVideoRender_Open(void* parent_view, int32_t width, int32_t height) override {
    std::scoped_lock lock(mutex_);
    CloseLocked();
    if (FakeRenderBook::Get().OpenFails(parent_view)) return false;
    view_ = parent_view;
    width_ = width;
    height_ = height;
    open_ = true;
    FakeRenderBook::Get().Add({FakeRenderOp::kOpen, view_, width, height});
    return true;
  }
  int32_t GLVideoRender_RenderI420(const uint8_t* data, uint8_t, int32_t, int32_t) override {
    std::scoped_lock lock(mutex_);
    if (!open_ || data == nullptr) return 1;
    const size_t size = static_cast<size_t>(width_) * height_ + 2 * static_cast<size_t>(width_ / 2) * (height_ / 2);
    return FakeRenderBook::Get().Picture(view_, data, size);
  }
  int32_t GLVideoRender_RenderPlanes(const uint8_t*, const uint8_t*, const uint8_t*) override { return 1; }
  bool GLVideoRender_OpenEx(void* parent_view, int32_t width, int32_t height) override {
    return GLVideoRender_Open(parent_view, width, height);
  }
  bool GLVideoRender_IsOpen() override {
    std::scoped_lock lock(mutex_);
    return open_;
  }
  void GLVideoRender_Close() override {
    std::scoped_lock lock(mutex_);
    CloseLocked();
  }
  uint8_t GLVideoRender_GetOpenFlag() override { return 0; }

 private:
  friend class ZVComponent<FakeVideoRender, IZVVideoRenderInterface_C>;
  ~FakeVideoRender() { CloseLocked(); }

  void CloseLocked() {
    if (!open_) return;
    open_ = false;
    FakeRenderBook::Get().Add({FakeRenderOp::kClose, view_});
  }

  std::mutex mutex_;
  void* view_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool open_ = false;
};
