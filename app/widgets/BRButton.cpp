/*
 * Runs a self-drawn push button. The press, move, release, enter and leave handlers track whether
 * the left button is held and whether the pointer is over the widget, and pass that to setInside.
 * setInside restarts a single opacity animation towards the inside or outside value. paintEvent
 * takes its fill from effectBackgroundColor and its label and font from displayString, so each
 * setter only has to call update().
 */
#include "app/widgets/BRButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

// The effect and the animation are QObject children of the button, so they are deleted with it;
// the animation drives the effect's "opacity" property.
BRButton::BRButton(QWidget* parent) : QAbstractButton(parent) {
  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(kOpacityOutside);
  setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  fade_->setDuration(kOpacityFadeMs);
  fade_->setEndValue(kOpacityOutside);
  // Moves without a button pressed are not needed: enter and leave give
  // the hover, and a press grabs the mouse, so its moves arrive anyway.
  setAttribute(Qt::WA_Hover);
}

BRButton::~BRButton() = default;

void BRButton::setBackgroundColor(const QColor& colour) {
  if (colour == backgroundColor_) return;
  backgroundColor_ = colour;
  update();
}

void BRButton::setTextString(const QString& text) {
  setText(text);
  update();
}

void BRButton::setTextColor(const QColor& colour) {
  textColor_ = colour;
  update();
}

void BRButton::setTextAlignment(double margin) {
  textAlignment_ = margin;
  update();
}

// The pixel size is the height minus both margins: a height of 30 with margin 8 gives 16 px, and a
// height of 10 gives -6, raised to 1.
BRButton::DisplayString BRButton::displayString() const {
  QFont font = QApplication::font();
  // A button lower than its two margins still gets a drawable font.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(height() - 2.0 * textAlignment_))));
  return DisplayString{text(), textColor_, font};
}

void BRButton::setDisplayString(const DisplayString& label) {
  setText(label.text);
  if (label.foreground.has_value()) textColor_ = *label.foreground;
  update();
}

QColor BRButton::effectBackgroundColor() const {
  if (!isPressedInside()) return backgroundColor_;
  // Blended towards opaque black by the fraction, alpha included.
  const double keep = 1.0 - kPressedDarkening;
  // With the fraction at 0.3, keep is 0.7: opaque red (1,0,0,1) becomes (0.7,0,0,1.0), and an
  // alpha of 0.5 becomes 0.35+0.3=0.65.
  const QColor rgb = backgroundColor_.toRgb();
  return QColor::fromRgbF(static_cast<float>(rgb.redF() * keep), static_cast<float>(rgb.greenF() * keep),
                          static_cast<float>(rgb.blueF() * keep),
                          static_cast<float>(rgb.alphaF() * keep + kPressedDarkening));
}

double BRButton::targetOpacity() const {
  // During a fade this reports the end value, not the opacity partway through.
  return fade_->state() == QAbstractAnimation::Running ? fade_->endValue().toDouble() : opacity_->opacity();
}

QSize BRButton::sizeHint() const {
  const QFontMetricsF metrics(QApplication::font());
  // The width is the text's advance in the application font, rounded up, plus 40; the height is
  // fixed at 30 and ignores the painted font size.
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 40, 30);
}

void BRButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF fill = QRectF(rect()).adjusted(kFillInset, kFillInset, -kFillInset, -kFillInset);
  QPainterPath path;
  path.addRoundedRect(fill, kCornerRadius, kCornerRadius);
  painter.fillPath(path, effectBackgroundColor());

  const DisplayString label = displayString();
  const QFontMetricsF metrics(label.font);
  // For example, width 100 and an advance of 40 give x=31, one pixel right of centre.
  const double x = (width() - metrics.horizontalAdvance(label.text)) / 2.0 + 1.0;
  const double top = (height() - metrics.height()) / 2.0;
  painter.setFont(label.font);
  painter.setPen(label.foreground.value_or(textColor_));
  painter.drawText(QPointF(x, top + metrics.ascent()), label.text);
}

void BRButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = true;
  // The press sets inside from the position, so it holds even if no enter event came first.
  setInside(rect().contains(event->position().toPoint()));
  update();
}

void BRButton::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) {
    event->ignore();
    return;
  }
  setInside(rect().contains(event->position().toPoint()));
}

void BRButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) {
    event->ignore();
    return;
  }
  pressed_ = false;
  setInside(rect().contains(event->position().toPoint()));
  update();
  // A release outside still clears pressed_ and starts the fade, but emits nothing.
  if (!inside_) return;
  // After this handler has returned, as a deferred action does.
  QMetaObject::invokeMethod(
      this, [this] { emit clicked(isChecked()); }, Qt::QueuedConnection);
}

void BRButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // While pressed, enter and leave are ignored; the move and release positions decide instead.
  if (!pressed_) setInside(true);
}

void BRButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (!pressed_) setInside(false);
}

void BRButton::setInside(bool inside) {
  // Returning on no change keeps repeated move events from restarting the fade.
  if (inside == inside_) return;
  inside_ = inside;
  fade_->stop();
  // Starting from the current opacity lets a reversed fade continue from where it stopped, without
  // a jump.
  fade_->setStartValue(opacity_->opacity());
  fade_->setEndValue(inside ? kOpacityInside : kOpacityOutside);
  fade_->start();
  update();
}
