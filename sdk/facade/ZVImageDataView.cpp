/*
 * Keeps the platform view's picture rectangle in step with the view. setFrame, a resize the
 * platform view reports and a new picture size each end in MoveImageView. That method recomputes
 * the rectangle for the current fitting mode and then calls the AfterMoveImageView hook.
 */
#include "sdk/facade/ZVImageDataView.h"

#include <utility>

ZVImageDataView::ZVImageDataView(std::unique_ptr<IZVImagePlatformView> view, const ZVRect& frame, CGlobal* global)
    : m_pGlobal(global), m_viewImage(std::move(view)) {
  m_viewImage->SetFrame(frame);
  m_viewImage->SetImageRect(Bounds());
  // A layout that resizes the view moves the picture as setFrame does.
  m_viewImage->SetResizeHandler([this](const ZVRect&) { MoveImageView(); });
  initData();
}

ZVImageDataView::~ZVImageDataView() { m_viewImage->SetResizeHandler(nullptr); }

ZVRect ZVImageDataView::Bounds() const {
  const ZVRect f = m_viewImage->Frame();
  return ZVRect{0, 0, f.width, f.height};
}

ZVRect ZVImageDataView::CalcShowRect(int mode) const {
  const ZVRect bounds = Bounds();
  if (m_sizeImage_width == 0 || m_sizeImage_height == 0) return bounds;
  const float W = static_cast<float>(bounds.width);
  const float H = static_cast<float>(bounds.height);
  const float w = static_cast<float>(m_sizeImage_width);
  const float h = static_cast<float>(m_sizeImage_height);
  // Choose takes the smaller scale so the whole picture fits: bounds 400x300 and a picture 800x400
  // give 0.5 against 0.75, so fit width, a 400x200 rectangle at y 50.
  if (mode == kZVShowChoose) mode = (W / w < H / h) ? kZVShowFitWidth : kZVShowFitHeight;
  float x = 0, y = 0, width = 0, height = 0;
  if (mode == kZVShowFitHeight) {
    width = w * (H / h);
    height = H;
    x = (W - width) * 0.5f;
  } else if (mode == kZVShowFitWidth) {
    width = W;
    height = (W / w) * h;
    y = (H - height) * 0.5f;
  } else {
    width = w;
    height = h;
    x = (W - w) * 0.5f;
    y = (H - h) * 0.5f;
  }
  return ZVRect{x, y, width, height};
}

void ZVImageDataView::ResetImageSizeWidth(int width, int height) {
  // An unchanged size does not move the picture.
  if (width == m_sizeImage_width && height == m_sizeImage_height) return;
  m_sizeImage_width = width;
  m_sizeImage_height = height;
  MoveImageView();
}

void ZVImageDataView::MoveImageView() {
  m_viewImage->SetImageRect(CalcShowRect(m_nTypeShow));
  AfterMoveImageView();
}

void ZVImageDataView::setFrame(const ZVRect& frame) {
  m_viewImage->SetFrame(frame);
  MoveImageView();
}
