/*
 * Keeps the windows of one remote video display and draws decoded pictures into them. ShowPicture
 * checks each picture against the stored size and, on a change, calls Reset, which closes and
 * reopens every window's renderer at the new size. It then draws into each window through
 * RenderWnd, which skips windows that cannot draw and runs a Reset first for one flagged
 * need_open. Rectangles are kept as given and fitted to the picture's ratio by
 * ZVDisplayWnd_AspectFit whenever a renderer opens or a rectangle is set.
 */
#include "sdk/core/CZVVideoDisplay.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "av_com/comHelper/IZVAVFrameInterface_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/video/IZVVideoRenderInterface_C.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"

namespace {

// The low 32 bits of an address, for the log lines that name a record.
unsigned LogId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Window indices are keyed by their 32-bit pattern widened to 64 bits, so -1 and 0xFFFFFFFF name
// the same window.
ZVDisplayWnd* FindWnd(CZVVideoDisplay* d, int32_t index) ZV_REQUIRES(d->list_lock) {
  return static_cast<ZVDisplayWnd*>(d->windows.Lookup(static_cast<uint64_t>(static_cast<uint32_t>(index))));
}

// OpenDisplayRender: under the list lock.
void OpenDisplayRender(ZVDisplayWnd* w, int32_t width, int32_t height) {
  std::scoped_lock lock(w->lock);
  // Each reopen clears open_failed, so a window that failed earlier is tried again. A zero size
  // leaves the renderer closed and need_open unchanged.
  w->open_failed = 0;
  if (!w->renderer) return;
  if (w->renderer->GLVideoRender_IsOpen()) w->renderer->GLVideoRender_Close();
  if (width == 0 || height == 0) return;
  if (!w->renderer->GLVideoRender_Open(w->view, width, height)) {
    ZVLog_Printf(0, "Failed to Open Render");
    w->open_failed = 1;
    return;
  }
  ZVLog_Printf(0, "OpenDisplayRender OK [%d x %d]", width, height);
  ZVDisplayRect rect{w->left, w->top, w->right, w->bottom};
  if (w->keep_aspect != 0) rect = ZVDisplayWnd_AspectFit(width, height, rect);
  w->renderer->GLVideoRender_SetRect(rect.left, rect.top, rect.right, rect.bottom);
  // need_open is cleared only after a successful open, so a failed or zero-size open leaves the
  // window dark.
  w->need_open = 0;
}

// ZVDisplayWnd_Render: under the list lock.
void RenderWnd(CZVVideoDisplay* d, ZVDisplayWnd* w, const uint8_t* data) ZV_REQUIRES(d->list_lock) {
  // open_failed stops a window that could not open from reopening all windows at every picture;
  // AddWnd or the next Reset clears it.
  if (w->enabled.load() == 0 || w->invalid != 0 || !w->renderer || w->open_failed != 0) return;
  if (w->need_open != 0) {
    // Reset reopens every window at the current size, not only this one.
    CZVVideoDisplay_Reset(d, d->width, d->height);
    if (w->need_open != 0) return;  // still closed: nothing to draw into
  }
  int32_t result = 0;
  {
    std::scoped_lock lock(w->lock);
    result = w->renderer->GLVideoRender_RenderI420(data, 0, 0, 0);
  }
  if (result == kZVRenderMonitorChanged) {
    ZVLog_Printf(0, "Video Display ERROR_RENDERER_MON_CHG");
    // The renderer is not reopened now; the next picture's RenderWnd sees need_open and calls
    // Reset.
    w->need_open = 1;
  }
}

}  // namespace

CZVVideoDisplay* CZVVideoDisplay_Create(CGlobal* global, const GUID& render_clsid, void* view, int32_t window_index) {
  // nothrow, so a failed allocation returns null, as a renderer failure does.
  auto* d = new (std::nothrow) CZVVideoDisplay;
  if (d == nullptr) return nullptr;
  d->global = global;
  if (!CZVVideoDisplay_AddWnd(d, render_clsid, view, window_index)) {
    CZVVideoDisplay_Destroy(d);
    return nullptr;
  }
  return d;
}

bool CZVVideoDisplay_AddWnd(CZVVideoDisplay* d, const GUID& render_clsid, void* view, int32_t window_index) {
  if (d == nullptr) return false;
  std::scoped_lock lock(d->list_lock);
  // An existing index keeps its renderer and takes the new view; need_open makes the next picture
  // reopen the renderer on it.
  if (ZVDisplayWnd* w = FindWnd(d, window_index)) {
    w->view = view;
    w->need_open = 1;
    w->open_failed = 0;
    return true;
  }
  ZVComManagerInterface* registry = d->global != nullptr ? d->global->registry : nullptr;
  ZVComPtr<IZVVideoRenderInterface_C> renderer;
  // A missing registry, a failed CreateInstance or a null result all leave the display unchanged.
  if (registry == nullptr || registry->CreateInstance(render_clsid, renderer.OutPtr()) != kZV_OK || !renderer) {
    ZVLog_Printf(0, "CZVVideoDisplay_AddWnd: no renderer for window %d", window_index);
    return false;
  }
  auto* w = new ZVDisplayWnd;
  w->renderer = std::move(renderer);
  w->view = view;
  w->owner = d;
  w->index = window_index;
  d->windows.Add(w, static_cast<uint64_t>(static_cast<uint32_t>(window_index)));
  ZVLog_Printf(0, "CZVVideoDisplay_AddWnd %x [%x - %d]", LogId(d), LogId(w), window_index);
  return true;
}

void CZVVideoDisplay_Destroy(CZVVideoDisplay* d) {
  if (d == nullptr) return;
  {
    std::scoped_lock lock(d->list_lock);
    for (int i = 0; i < d->windows.GetSize(); ++i) {
      auto* w = static_cast<ZVDisplayWnd*>(d->windows.GetAt(i));
      {
        std::scoped_lock window_lock(w->lock);
        // Each renderer is released under its window's lock, so no renderer call on that window
        // can be running while it goes.
        w->renderer.reset();
      }
      delete w;
    }
    d->windows.RemoveAll();
  }
  delete d;
}

void CZVVideoDisplay_Reset(CZVVideoDisplay* d, int32_t width, int32_t height) {
  if (d == nullptr) return;
  std::scoped_lock lock(d->list_lock);
  d->width = width;
  d->height = height;
  for (int i = 0; i < d->windows.GetSize(); ++i) {
    OpenDisplayRender(static_cast<ZVDisplayWnd*>(d->windows.GetAt(i)), width, height);
  }
}

void CZVVideoDisplay_ShowPicture(CZVVideoDisplay* d, IZVAVFrameInterface_C* picture) {
  if (d == nullptr || picture == nullptr) return;
  const int32_t w = picture->GetWidth();
  const int32_t h = picture->GetHeight();
  const uint8_t* data = picture->GetData();
  // The renderer reads a whole packed picture of the open size.
  const int64_t needed = int64_t{w} * h + 2 * (int64_t{w / 2} * (h / 2));
  // Drops a null buffer, a non-positive side or a short buffer. For example, 640 x 480 needs
  // 307200 + 2 x 76800 = 460800 bytes, and 641 x 481 rounds the chroma planes down to 320 x 240.
  if (data == nullptr || w <= 0 || h <= 0 || static_cast<int64_t>(picture->GetDataSize()) < needed) return;
  std::scoped_lock lock(d->list_lock);
  // The first picture after creation (size 0) always takes this branch and opens the renderers.
  if (w != d->width || h != d->height) {
    ZVLog_Printf(0, "Reset Video render[%X] [%d %d] ==> [%d %d]", LogId(d), d->width, d->height, w, h);
    CZVVideoDisplay_Reset(d, w, h);
  }
  for (int i = 0; i < d->windows.GetSize(); ++i) {
    RenderWnd(d, static_cast<ZVDisplayWnd*>(d->windows.GetAt(i)), data);
  }
}

bool ZVDisplayWnd_SetDisplayRect(CZVVideoDisplay* d, int32_t window_index, uint8_t keep_aspect, int32_t left,
                                 int32_t top, int32_t right, int32_t bottom) {
  if (d == nullptr) return false;
  std::scoped_lock lock(d->list_lock);
  ZVDisplayWnd* w = FindWnd(d, window_index);
  if (w == nullptr) return false;
  // The sides are taken in 64 bits so that extreme coordinates cannot overflow. For example, left
  // 0 and right 9 give 9 < 10, which marks the window invalid.
  const bool invalid = int64_t{right} - left < kZVDisplayMinSide || int64_t{bottom} - top < kZVDisplayMinSide;
  w->invalid = invalid ? 1 : 0;
  ZVLog_Printf(0, "ZVDisplayWnd_SetDisplayRect[%d %d %d %d] Invalid[%d]", left, top, right, bottom, w->invalid);
  // An invalid rectangle keeps the old coordinates, and RenderWnd skips the window until a valid
  // one comes.
  if (invalid) return true;
  w->left = left;
  w->top = top;
  w->right = right;
  w->bottom = bottom;
  w->keep_aspect = keep_aspect;
  if (!w->renderer) return true;
  ZVDisplayRect rect{left, top, right, bottom};
  // Without a known picture size the rectangle goes in unfitted; OpenDisplayRender fits it once
  // the size is known.
  if (d->width != 0 && d->height != 0 && keep_aspect != 0) rect = ZVDisplayWnd_AspectFit(d->width, d->height, rect);
  std::scoped_lock window_lock(w->lock);
  w->renderer->GLVideoRender_SetRect(rect.left, rect.top, rect.right, rect.bottom);
  return true;
}

ZVDisplayRect ZVDisplayWnd_AspectFit(int32_t w, int32_t h, ZVDisplayRect rect) {
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  if (w <= 0 || h <= 0 || width == 0 || height == 0) return rect;
  // Both ratios are height x 100 / width, truncated. For a 640 x 480 picture, p is 75; for an 800
  // x 800 rectangle, q is 100. The gap of 25 is not below the slack and p < q, so the height
  // becomes (800000 / 640) x 480 / 1000 = 600, centred at top 100 and bottom 700.
  const int64_t p = int64_t{h} * 100 / w;
  const int64_t q = height * 100 / width;
  if (std::llabs(p - q) < kZVDisplayAspectSlack) return rect;
  if (p < q) {
    const int64_t n = (width * 1000 / w) * h / 1000;
    rect.top = static_cast<int32_t>(rect.top + (height - n) / 2);
    rect.bottom = static_cast<int32_t>(rect.top + n);
  } else {
    // A picture that is relatively taller narrows the rectangle instead, centred horizontally.
    const int64_t n = (height * 1000 / h) * w / 1000;
    rect.left = static_cast<int32_t>(rect.left + (width - n) / 2);
    rect.right = static_cast<int32_t>(rect.left + n);
  }
  return rect;
}

void* CZVVideoDisplay_GetView(CZVVideoDisplay* d, int32_t window_index) {
  if (d == nullptr) return nullptr;
  std::scoped_lock lock(d->list_lock);
  const ZVDisplayWnd* w = FindWnd(d, window_index);
  return w != nullptr ? w->view : nullptr;
}

bool CZVVideoDisplay_IsRenderH264(CZVVideoDisplay* d) {
  if (d == nullptr) return false;
  std::scoped_lock lock(d->list_lock);
  ZVDisplayWnd* w = FindWnd(d, 0);
  if (w == nullptr || !w->renderer) return false;
  std::scoped_lock window_lock(w->lock);
  return w->renderer->GetOption(0) != 0;
}

bool CZVVideoDisplay_EnableWnd(CZVVideoDisplay* d, int32_t window_index, int32_t enabled) {
  if (d == nullptr) return false;
  std::scoped_lock lock(d->list_lock);
  ZVDisplayWnd* w = FindWnd(d, window_index);
  if (w == nullptr) return false;
  w->enabled.store(enabled);
  return true;
}

bool CZVVideoDisplay_HasView(CZVVideoDisplay* d, void* view) {
  if (d == nullptr) return false;
  std::scoped_lock lock(d->list_lock);
  for (int i = 0; i < d->windows.GetSize(); ++i) {
    // The first window with the same view address answers.
    if (static_cast<ZVDisplayWnd*>(d->windows.GetAt(i))->view == view) return true;
  }
  return false;
}
