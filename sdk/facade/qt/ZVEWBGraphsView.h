// The whiteboard's drawing overlay over Qt Widgets: a transparent widget
// over the page picture (a child of the page view's image widget) that
// paints the graphs of the current page with QPainter and turns mouse
// drags into strokes while drawing is allowed.  Everything but the
// painting and the mouse is the widget-free overlay's
// (ZVEWBGraphsOverlay).
//
// Painting: the page's graphs are kept drawn in an image (ZVEWBPageCache,
// which also says how each graph type looks), brought up to date at each
// paint within a time budget while the core's graph list is locked, and
// laid over the page (scaled from the last drawing while a zoom or resize
// is drawn).  What is left for later is drawn on the next frames; the
// member's own new graphs go first.
// Redraw requests (one per whiteboard record, in a flood thousands a
// second) are coalesced: the widget repaints at most once per frame
// interval.
//
// GUI thread only.  The view owns its widget; should a window delete the
// widget first, the view notices (guarded pointer) and does nothing more.
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>

#include "sdk/facade/ZVEWBGraphsOverlay.h"
#include "sdk/facade/qt/ZVEWBPageCache.h"

class QPainter;
class QTimer;

// A 60 Hz frame.
inline constexpr std::chrono::milliseconds kZVEWBFrameInterval{16};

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

  // For tests and benchmarks: what a paint may draw, the shortest time
  // between two repaints asked for, the page drawing and the paints so far.
  void SetDrawBudget(const ZVEWBDrawBudget& budget) { budget_ = budget; }
  void SetFrameInterval(std::chrono::milliseconds interval) { frame_interval_ = interval; }
  const ZVEWBPageCache& PageCache() const { return cache_; }
  int Paints() const { return paints_; }
  // Whether the last paint showed the page complete.
  bool Drawn() const { return drawn_; }

  class Widget;

 private:
  // A repaint at the next frame, unless one is due already.
  void ScheduleFrame();
  ZVEWBPagePlace Place() const;

  QPointer<Widget> widget_;
  QPointer<QTimer> frame_timer_;  // a child of the widget
  ZVEWBPageCache cache_;
  ZVEWBDrawBudget budget_;
  std::chrono::milliseconds frame_interval_ = kZVEWBFrameInterval;
  std::chrono::steady_clock::time_point last_paint_{};
  int paints_ = 0;
  bool drawn_ = false;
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
