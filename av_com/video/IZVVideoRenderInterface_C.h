// The render interface: shows decoded planar 4:2:0 pictures in a view of the
// application.  The display module calls it from the decode thread (pictures)
// and from the SDK threads (open, close, rectangles); the component
// serialises every call under its own lock, and none of them waits for the
// GUI thread.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

class IZVVideoRenderInterface_C : public IZVComObject {
 public:
  // Moves the view to (left, top) with size (right - left) x (bottom - top)
  // in its parent; nothing without an open display.
  virtual void GLVideoRender_SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  // Closes any display, then opens one for pictures of width x height over
  // parent_view (an opaque view of the window system, null for none).
  // False when no display could be made.
  [[nodiscard]] virtual bool GLVideoRender_Open(void* parent_view, int32_t width, int32_t height) = 0;
  // One picture in one buffer: Y at data, U at data + y_stride x height, V
  // at U + uv_stride x height / 2.  y_stride 0 means the open width,
  // uv_stride 0 half the Y stride.  The buffer holds the whole picture of
  // the open size.  Always 1; without an open display nothing happens.
  virtual int32_t GLVideoRender_RenderI420(const uint8_t* data, uint8_t unused, int32_t y_stride,
                                           int32_t uv_stride) = 0;
  // The same with three packed planes of the open size.  Always 1.
  virtual int32_t GLVideoRender_RenderPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v) = 0;
  // Open with the open-ex flag set while it runs.
  [[nodiscard]] virtual bool GLVideoRender_OpenEx(void* parent_view, int32_t width, int32_t height) = 0;
  virtual bool GLVideoRender_IsOpen() = 0;
  virtual void GLVideoRender_Close() = 0;
  // The open-ex flag: 0 after any completed Open or OpenEx.
  virtual uint8_t GLVideoRender_GetOpenFlag() = 0;

 protected:
  ~IZVVideoRenderInterface_C() = default;
};
