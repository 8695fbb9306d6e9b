// The content view of the login window's drawer: a rounded, slightly
// translucent sky-blue panel.  GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

class BottomDrawer : public QWidget {
  Q_OBJECT

 public:
  explicit BottomDrawer(QWidget* parent = nullptr);

  // The panel's fill: red 0, green 0.75, blue 1.0, alpha 0.9.
  static QColor fillColor();
  static constexpr double kCornerRadius = 8.0;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
