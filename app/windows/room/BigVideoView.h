// The meeting room window's big view: it shows one view at a time (the
// whiteboard-and-screen container, or a video a small frame swapped in) and
// keeps that view, its first child widget, at 4:3 and centred whenever the
// big view is resized.  The small frames find it by the property
// kBigViewMark, not by a reference: Qt cannot tell an empty tool tip from
// none, which a mark by tool tip would need.
//
// The bands the 4:3 view leaves free (above and below it in a tall big
// view, beside it in a wide one) belong to that view for the mouse: a drag
// that starts there goes to the view's widget under the nearest point of
// its edge, its points held to that edge, so a stroke begun beside the
// whiteboard's paper draws along the paper's edge (or is told why not) as
// one begun on it does.  The events keep the pointer's own global position.
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

// The property that marks the big view among the small frames' siblings.
inline constexpr const char* kBigViewMark = "zvBigView";

// The 4:3 rectangle centred in a w x h area: 4h/3 x h when w/4 >= h/3,
// else w x 3w/4; computed in double.
QRectF FourByThreeRect(double w, double h);
// The same on whole pixels: position and size each rounded.
QRect FourByThreePixels(double w, double h);

class BigVideoView final : public QWidget {
 public:
  explicit BigVideoView(QWidget* parent = nullptr);

  // Lays the first child widget out at 4:3 in the bounds; when it has
  // exactly two child widgets (the container), both fill it.  W and H are
  // logged.
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Sends the event on to target at the point of the first child nearest
  // to the pointer.
  void forward(QMouseEvent& event, QWidget& target);

  // The widget the drag from a band goes to, while the drag lasts.
  QPointer<QWidget> dragTarget_;
  bool forwarding_ = false;
};

// The first child widget of a widget in child order, or null.
QWidget* ZVFirstChildWidget(const QWidget* parent);
