/*
 * Keeps the remote video's display rectangle in step with the view's size, whether the SDK sets
 * the frame or the platform view resizes itself; only width and height reach the core, at origin
 * 0, 0.
 */
#include "sdk/facade/ZVRView.h"

#include <utility>

#include "sdk/core/CZVVideoDecAndDisplay.h"

ZVRView::ZVRView(std::unique_ptr<IZVPlatformView> view, const ZVRect& frame, CGlobal* global, int32_t index)
    : m_pGlobal(global), m_nIndex(index), view_(std::move(view)) {
  view_->SetFrame(frame);
  view_->SetResizeHandler([this](const ZVRect& f) { SetDisplayRect(f); });
}

// The handler captures this, so it is cleared before the members go.
ZVRView::~ZVRView() { view_->SetResizeHandler(nullptr); }

void ZVRView::setFrame(const ZVRect& frame) {
  view_->SetFrame(frame);
  SetDisplayRect(frame);
}

void ZVRView::SetDisplayRect(const ZVRect& frame) {
  // After ClearGlobal a resize only moves the view.
  if (m_pGlobal == nullptr) return;
  CGlobal_RVideoSetDisplayRect(m_pGlobal, m_nIndex, 1, 0, 0, static_cast<int32_t>(frame.width),
                               static_cast<int32_t>(frame.height));
}
