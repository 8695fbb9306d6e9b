// The remote video view: the surface on which the core's video renderer
// draws one remote video (its drawing view becomes a child of this view's
// native view).  Its size, whether set by the SDK object or by the
// application's layout, becomes the remote video's display rectangle.
//
// Main thread only.  The record, when given, outlives the view's last
// resize (the SDK object drops its views before the record goes).
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/facade/IZVViewFactory.h"

struct CGlobal;

class ZVRView {
 public:
  // initWithFrame:withGlobal:Index:
  ZVRView(std::unique_ptr<IZVPlatformView> view, const ZVRect& frame, CGlobal* global, int32_t index);
  ~ZVRView();
  ZVRView(const ZVRView&) = delete;
  ZVRView& operator=(const ZVRView&) = delete;

  void setFrame(const ZVRect& frame);
  ZVRect Frame() const { return view_->Frame(); }
  int32_t Index() const { return m_nIndex; }
  // What the application places in its windows and the renderer draws
  // into (QWidget* under Qt).
  void* NativeView() { return view_->NativeView(); }
  // The record is dropped before it goes (UnInitSDK).
  void ClearGlobal() { m_pGlobal = nullptr; }

 private:
  void SetDisplayRect(const ZVRect& frame);

  CGlobal* m_pGlobal = nullptr;
  int32_t m_nIndex = 0;
  std::unique_ptr<IZVPlatformView> view_;
};
