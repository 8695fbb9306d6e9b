// The big view's usual content: a plain container of the screen-share view
// (its first child) and the whiteboard view (its second, so it lies above)
// that keeps both at its own size.
//
// GUI thread only.
#pragma once

#include <QWidget>

class EwbAndScreenView final : public QWidget {
 public:
  explicit EwbAndScreenView(QWidget* parent = nullptr);

 protected:
  // Sizes the first two child widgets to (0, 0, width, height); a
  // container with fewer sizes those it has.
  void resizeEvent(QResizeEvent* event) override;
};
