#include "app/widgets/YUpGeometry.h"

#include <QGuiApplication>
#include <QScreen>

YUpGeometry::YUpGeometry(const QRect& primaryScreen)
    : baseline_(static_cast<double>(primaryScreen.y()) + primaryScreen.height()) {}

YUpGeometry YUpGeometry::primary() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return YUpGeometry(screen != nullptr ? screen->geometry() : QRect());
}

QRectF YUpGeometry::toQt(const QRectF& yUpFrame) const {
  return QRectF(yUpFrame.x(), baseline_ - yUpFrame.y() - yUpFrame.height(), yUpFrame.width(), yUpFrame.height());
}

QRectF YUpGeometry::fromQt(const QRectF& qtRect) const {
  // The flip is symmetric: the top edge in one system is the bottom in the other.
  return toQt(qtRect);
}

QRect YUpGeometry::toQtRect(const QRectF& yUpFrame) const { return toQt(yUpFrame).toRect(); }
