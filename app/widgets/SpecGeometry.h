// Converts window frames between the y-up screen coordinates in which the
// window layouts place windows (origin at the bottom-left corner of the
// primary screen, y growing upwards, a frame's (x, y) its bottom-left
// corner) and Qt's screen coordinates (origin at the top-left corner, y
// growing downwards, a rectangle's (x, y) its top-left corner).
//
// A y-up frame is carried in a QRectF whose x() and y() are the bottom-left
// corner; only width() and height() mean what they mean in Qt.  The
// conversion flips about the primary screen's bottom edge, so it is its own
// inverse.  Value type, any thread; primary() reads the screens, GUI thread
// only, after the QGuiApplication exists.
#pragma once

#include <QRect>
#include <QRectF>

class SpecGeometry {
 public:
  // primaryScreen: the primary screen's geometry in Qt's coordinates.
  explicit SpecGeometry(const QRect& primaryScreen);

  // The converter for the current primary screen (an empty one, flipping
  // about y = 0, when there is no screen).
  static SpecGeometry primary();

  [[nodiscard]] QRectF toQt(const QRectF& yUpFrame) const;
  [[nodiscard]] QRectF fromQt(const QRectF& qtRect) const;
  // A window's geometry is whole pixels: the converted frame, rounded.
  [[nodiscard]] QRect toQtRect(const QRectF& yUpFrame) const;

 private:
  // Qt's y of the primary screen's bottom edge: y-up's zero line.
  double baseline_;
};
