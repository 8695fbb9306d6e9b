// One of the meeting room window's four small video frames
// (`subVedioView0` .. `subVedioView3`).  A frame holds one view, its first
// child widget: the camera, a remote video, or whatever the big view held
// before a swap.  A press in the frame swaps its view with the big view's
// content, found as the last sibling that carries the property
// kBigViewMark (no reference is kept): the frame's view goes into the big
// view and is laid out there at 4:3 as a resize lays it out, the big
// view's first view comes into the frame at the frame's size.  A frame's
// view fills the frame when the frame is resized.
//
// GUI thread only.
#pragma once

#include <QWidget>

class SmallFrame final : public QWidget {
 public:
  explicit SmallFrame(QWidget* parent = nullptr);

  // The swap a press makes; nothing when the frame is empty or no
  // sibling carries the mark.
  void swapWithBigView();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};
