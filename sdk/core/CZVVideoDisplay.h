// The display of one remote video object: one or more display windows
// (ZVDisplayWnd), each with its own renderer component made by class id
// through the record's registry, the application view it draws in, a
// rectangle inside that view and a keep-aspect flag.  The display opens
// every renderer at the picture size, reopens them when the size changes,
// fits each rectangle to the picture's aspect ratio and draws each decoded
// picture into every enabled window.  The core stays free of any window
// system: views are opaque pointers handed in by the facade, and the
// renderer moves all view work to the GUI thread itself.
//
// Threads: CZVVideoDisplay_ShowPicture runs on the owner's decode thread;
// rectangles, views, enable switches and Reset come from the main thread and
// the SDK threads.  The list lock guards the window list, the display size
// and every window's fields, and is held while a picture is drawn into all
// windows; each window's lock is held around its renderer calls.  Destroy
// must not race ShowPicture: the owner stops its decode thread first.
#pragma once

#include <atomic>
#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVComBase.h"

struct CGlobal;
struct CZVVideoDisplay;
class IZVAVFrameInterface_C;
class IZVVideoRenderInterface_C;

// A rectangle narrower or lower than this is ignored.
inline constexpr int32_t kZVDisplayMinSide = 10;
// Aspect ratios (height x 100 / width) closer than this are left alone.
inline constexpr int32_t kZVDisplayAspectSlack = 10;
// The renderer's answer when the view moved to another monitor.
inline constexpr int32_t kZVRenderMonitorChanged = 4;

struct ZVDisplayWnd {
  ZVComPtr<IZVVideoRenderInterface_C> renderer;
  void* view = nullptr;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // as the view gave it
  uint8_t keep_aspect = 0;
  uint8_t invalid = 1;    // no usable rectangle yet
  uint8_t need_open = 1;  // a new window or a new view
  CZVVideoDisplay* owner = nullptr;
  int32_t index = 0;
  std::atomic<int32_t> enabled{1};
  CZVLocker_C lock;  // around the renderer's calls
  // Beyond the window's own fields: Open failed at the current size and
  // view, so the window stays dark until either changes (retrying at every
  // picture would close and reopen the other windows each time).
  uint8_t open_failed = 0;
};

struct CZVVideoDisplay {
  CGlobal* global = nullptr;
  int32_t width ZV_GUARDED_BY(list_lock) = 0;  // 0: renderers closed
  int32_t height ZV_GUARDED_BY(list_lock) = 0;
  CZOvaPtrArray_C windows ZV_GUARDED_BY(list_lock);  // ZVDisplayWnd (owned), keyed by window index
  CZVLocker_C list_lock;
};

// A rectangle: left, top, right, bottom.
struct ZVDisplayRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ZVDisplayRect&) const = default;
};

// ---- Life (the remote video object's creator and destroyer) ----

// A display of size 0 with the one window; null when its renderer cannot be
// made.
CZVVideoDisplay* CZVVideoDisplay_Create(CGlobal* global, const GUID& render_clsid, void* view, int32_t window_index);
// Adds a window, or gives an existing one of that index the new view (it
// opens again at the next picture).  False when the renderer cannot be made.
bool CZVVideoDisplay_AddWnd(CZVVideoDisplay* display, const GUID& render_clsid, void* view, int32_t window_index);
// Releases every renderer and frees the display; null is ignored.
void CZVVideoDisplay_Destroy(CZVVideoDisplay* display);

// ---- Size and pictures ----

// Stores the size and opens every window's renderer at it (0 x 0 closes
// them).
void CZVVideoDisplay_Reset(CZVVideoDisplay* display, int32_t width, int32_t height);
// Draws one decoded planar 4:2:0 picture (Y, then U, then V, rows packed)
// into every enabled window, reopening them first when its size differs
// from the display's.  Decode thread.
void CZVVideoDisplay_ShowPicture(CZVVideoDisplay* display, IZVAVFrameInterface_C* picture);

// ---- Windows ----

// Sets the rectangle of a window; a rectangle under kZVDisplayMinSide wide
// or high is logged and ignored.  False without such a window.
bool ZVDisplayWnd_SetDisplayRect(CZVVideoDisplay* display, int32_t window_index, uint8_t keep_aspect, int32_t left,
                                 int32_t top, int32_t right, int32_t bottom);
// Fits rect to a picture of w x h, centred; unchanged without width or
// height or when the ratios are within kZVDisplayAspectSlack.
ZVDisplayRect ZVDisplayWnd_AspectFit(int32_t w, int32_t h, ZVDisplayRect rect);
// The view of a window, or null.
void* CZVVideoDisplay_GetView(CZVVideoDisplay* display, int32_t window_index);
// Whether window 0's renderer takes coded H.264 packets itself.
bool CZVVideoDisplay_IsRenderH264(CZVVideoDisplay* display);
// Sets a window's enabled value; false without such a window.
bool CZVVideoDisplay_EnableWnd(CZVVideoDisplay* display, int32_t window_index, int32_t enabled);
// Whether any window shows the view.
bool CZVVideoDisplay_HasView(CZVVideoDisplay* display, void* view);
