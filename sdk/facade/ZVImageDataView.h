// The image data view: one picture scaled into the view, the base of the
// screen view and the whiteboard page view.  Widget-free: the picture, its
// rectangle and the frame go to the platform image view the factory made
// (IZVViewFactory.h), which the view owns.  The gesture state is kept for
// the pinch and drag handling, which does nothing.
//
// Main thread only.  Each class runs its own initData from its
// constructor (a base constructor cannot reach a subclass's).
#pragma once

#include <memory>

#include "sdk/facade/IZVViewFactory.h"

struct CGlobal;

// The fitting modes of CalcShowRect.
inline constexpr int kZVShowChoose = 0;
inline constexpr int kZVShowFitWidth = 1;
inline constexpr int kZVShowFitHeight = 2;

class ZVImageDataView {
 public:
  // initWithFrame:withCGlobal: - the platform view takes the frame; the
  // record is not owned and may be null.
  ZVImageDataView(std::unique_ptr<IZVImagePlatformView> view, const ZVRect& frame, CGlobal* global);
  virtual ~ZVImageDataView();
  ZVImageDataView(const ZVImageDataView&) = delete;
  ZVImageDataView& operator=(const ZVImageDataView&) = delete;

  void initData() {}
  void addGestures() {}
  void removeGestures() {}
  virtual void AfterMoveImageView() {}

  // The picture's rectangle in the view for a fitting mode, computed in
  // single precision; the bounds while the picture has no size.
  ZVRect CalcShowRect(int mode) const;
  void ResetImageSizeWidth(int width, int height);
  void MoveImageView();
  virtual void setFrame(const ZVRect& frame);
  void setHidden(bool hidden) { m_viewImage->SetHidden(hidden); }

  // The view's own rectangle: origin 0, the frame's size.
  ZVRect Bounds() const;
  // What the application places in its windows (QWidget* under Qt).
  void* NativeView() { return m_viewImage->NativeView(); }
  IZVImagePlatformView& ImageView() { return *m_viewImage; }
  int TypeShow() const { return m_nTypeShow; }
  void SetTypeShow(int mode) { m_nTypeShow = mode; }

 protected:
  CGlobal* m_pGlobal = nullptr;
  std::unique_ptr<IZVImagePlatformView> m_viewImage;
  double m_sizeImage_width = 0;
  double m_sizeImage_height = 0;
  int m_nTypeShow = kZVShowChoose;
  float m_fRate = 1.0f;
  ZVRect m_rtPinch;
  double m_ptDragCenter_x = 0;
  double m_ptDragCenter_y = 0;
};
