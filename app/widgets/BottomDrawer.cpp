/*
 * Paints the drawer's content as an antialiased rounded rectangle in the fixed fill colour, over a
 * background cleared to transparent.
 */
#include "app/widgets/BottomDrawer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

BottomDrawer::BottomDrawer(QWidget* parent) : QWidget(parent) {
  setObjectName("bottomDrawer");
  // The corners outside the rounded fill stay clear.
  setAttribute(Qt::WA_TranslucentBackground);
}

QColor BottomDrawer::fillColor() { return QColor::fromRgbF(0.0f, 0.75f, 1.0f, 0.9f); }

void BottomDrawer::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Source mode writes transparent pixels outright, wiping what was there. SourceOver then blends
  // the rounded fill, so the corners outside the radius stay clear.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(event->rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(path, fillColor());
}
