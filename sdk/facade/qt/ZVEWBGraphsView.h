// The whiteboard's drawing overlay over Qt Widgets: a transparent widget
// over the page picture (a child of the page view's image widget) that
// paints the graphs of the current page with QPainter and turns mouse
// drags into strokes while drawing is allowed.  Everything but the
// painting and the mouse is the widget-free overlay's
// (ZVEWBGraphsOverlay).
//
// Painting, as the graphs ask for it: lines (types 2, 3 and 16) through
// every point, rectangles (4, 5) and ellipses (6, 7) in the rectangle of
// the first two points, texts (8) at the first point in the system font of
// the graph's absolute font height; round caps and joins, the graph's
// colour and width, half transparent for type 16; types 9 to 15 draw
// nothing.  The core's graph list is locked while it is walked.
//
// GUI thread only.  The view owns its widget; should a window delete the
// widget first, the view notices (guarded pointer) and does nothing more.
#pragma once

#include <QPointer>
#include <QWidget>

#include "sdk/facade/ZVEWBGraphsOverlay.h"

class QPainter;

class ZVEWBGraphsView final : public ZVEWBGraphsOverlay {
 public:
  // parent: the page view's image widget; the record is not owned.
  ZVEWBGraphsView(QWidget* parent, CGlobal* global);
  ~ZVEWBGraphsView() override;

  void SetFrame(const ZVRect& frame) override;
  void setNeedsDisplay() override;
  void* NativeView() override { return widget_.data(); }

  // Paints the current page's graphs (the widget's paint event).
  void Paint(QPainter& painter);

  class Widget;

 private:
  QPointer<Widget> widget_;
};

// The overlay's widget: paint and mouse events go to its view.
class ZVEWBGraphsView::Widget final : public QWidget {
 public:
  Widget(QWidget* parent, ZVEWBGraphsView& view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ZVEWBGraphsView& view_;
};
