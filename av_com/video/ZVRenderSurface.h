// The renderer's display record and the render surface it drives.
//
// The renderer component (CZVGLVideoRender_C) is free of any window system:
// it keeps a display record per open and drives a surface through
// IZVRenderSurface, made by the factory that came with its registration row
// (the Qt one lives in av_com/video/qt).  The record is shared between the
// renderer, on the decode and SDK threads, and the view, on the GUI thread:
// whichever lets go last frees it.
//
// Pictures cross threads through the record: the renderer copies the planes
// into the pending picture (PutPicture, any thread) and asks the surface for
// a draw; the view takes the newest picture when it draws (TakePicture, GUI
// thread).  A picture put before the previous one was taken replaces it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVMutex.h"

// A rectangle in the parent view's coordinates (origin at its top left).
struct ZVRenderRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One picture in planar 4:2:0 with packed rows: Y width x height, U and V
// (width / 2) x (height / 2) each.
struct ZVRenderPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
};

// The view side of one display.  Every operation only posts work to the
// GUI thread and returns at once: the renderer calls them under its lock on
// the decode thread, which must never wait for the GUI.
class IZVRenderSurface {
 public:
  virtual ~IZVRenderSurface() = default;
  // A new picture waits in the record: draw it on the GUI thread.
  virtual void PictureReady() = 0;
  // Whether the view still looks at the pictures.  One that draws nothing
  // (a null display) says no, and the renderer then neither copies a
  // picture into the record nor announces it: a 640 x 480 copy per picture
  // for nobody.  Any thread, without waiting.
  virtual bool TakesPictures() const { return true; }
  // Moves and sizes the view inside its parent; the viewport follows.
  virtual void SetViewPoint(const ZVRenderRect& rect) = 0;
  // The record is closed: the view is taken from its parent and released.
  virtual void Close() = 0;
};

struct vout_display_sys_t_;

// Makes surfaces.  A factory lives for the whole process (it is handed over
// with the component's registration row) and may be called from any thread.
class IZVRenderSurfaceFactory {
 public:
  // A surface for display over parent, an opaque view of the window system
  // (null: a zero-size view that is never shown).  The view is made later on
  // the GUI thread, and not at all when the record is closed or gone by
  // then; the surface keeps no reference to the record itself.  Null when
  // no surface can be made.
  virtual std::unique_ptr<IZVRenderSurface> MakeSurface(void* parent,
                                                        const std::shared_ptr<vout_display_sys_t_>& display) = 0;

 protected:
  ~IZVRenderSurfaceFactory() = default;
};

// One open display.  Fields are set by the renderer before the surface is
// made and not changed afterwards, except the closed flag, the frame (GUI
// thread only) and the pending picture (under its own lock).
struct vout_display_sys_t_ {
  // The surface that drives the view.
  std::unique_ptr<IZVRenderSurface> view;
  // The parent view the caller handed to Open; the caller keeps it alive
  // while the display is open.  Never dereferenced here.
  void* parent = nullptr;
  // The picture size the textures are made for.
  int32_t width = 0;
  int32_t height = 0;
  // The parent's bounds when the view was made; written and read only on the
  // GUI thread (the window system's geometry belongs to that thread).
  ZVRenderRect frame;
  // Set at once by Close; work queued for a closed record draws nothing.
  std::atomic<uint8_t> closed{0};

  // Copies one picture in: Y rows of y_stride bytes, U and V rows of
  // uv_stride bytes, width x height of the record.  Replaces a picture that
  // was not taken yet.  Any thread.
  void PutPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t uv_stride);
  // Moves the newest picture into into (its buffers are swapped, so none is
  // allocated at steady state); false when none came since the last take.
  bool TakePicture(ZVRenderPicture& into);

 private:
  ZVMutex picture_lock_;
  ZVRenderPicture pending_ ZV_GUARDED_BY(picture_lock_);
  bool has_pending_ ZV_GUARDED_BY(picture_lock_) = false;
};
