#include "app/widgets/SpecGeometry.h"

#include <QGuiApplication>
#include <QScreen>

SpecGeometry::SpecGeometry(const QRect& primaryScreen)
    : baseline_(static_cast<double>(primaryScreen.y()) + primaryScreen.height()) {}

SpecGeometry SpecGeometry::primary() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return SpecGeometry(screen != nullptr ? screen->geometry() : QRect());
}

QRectF SpecGeometry::toQt(const QRectF& yUpFrame) const {
  return QRectF(yUpFrame.x(), baseline_ - yUpFrame.y() - yUpFrame.height(), yUpFrame.width(),
                yUpFrame.height());
}

QRectF SpecGeometry::fromQt(const QRectF& qtRect) const {
  // The flip is symmetric: the top edge in one system is the bottom in the other.
  return toQt(qtRect);
}

QRect SpecGeometry::toQtRect(const QRectF& yUpFrame) const { return toQt(yUpFrame).toRect(); }
