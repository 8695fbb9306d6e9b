#include "app/widgets/HoverRowDelegate.h"

#include <QAbstractItemView>
#include <QPainter>

namespace {

// Made on first use and shared by every row.
const QBrush& SeparatorBrush() {
  static const QBrush brush(HoverRowDelegate::hoverGradient(HoverRowDelegate::separatorColor()));
  return brush;
}

}  // namespace

HoverRowDelegate::HoverRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void HoverRowDelegate::install(QAbstractItemView* view) {
  view->setItemDelegate(this);
  view->setMouseTracking(true);
  view->viewport()->setAttribute(Qt::WA_Hover);
}

QColor HoverRowDelegate::hoverColor() { return QColor(230, 230, 230); }
QColor HoverRowDelegate::separatorColor() { return QColor::fromRgbF(0.8f, 0.8f, 0.8f); }
QColor HoverRowDelegate::selectionFillColor() { return QColor::fromRgbF(0.82f, 0.82f, 0.82f); }
QColor HoverRowDelegate::selectionStrokeColor() { return QColor::fromRgbF(0.72f, 0.72f, 0.72f); }

QLinearGradient HoverRowDelegate::hoverGradient(const QColor& colour) {
  // Object-bounding coordinates: one gradient fits every row it fills.
  QLinearGradient gradient(0.0, 0.0, 1.0, 0.0);
  gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
  QColor clear = colour;
  clear.setAlpha(0);
  gradient.setColorAt(0.0, clear);
  gradient.setColorAt(0.35, colour);
  gradient.setColorAt(0.65, colour);
  gradient.setColorAt(1.0, clear);
  return gradient;
}

QRect HoverRowDelegate::separatorRect(const QRect& rowRect) {
  return QRect(rowRect.x(), rowRect.y() + rowRect.height() - 1, rowRect.width(), 1);
}

void HoverRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QRect row = option.rect;
  const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  const bool selected = option.state.testFlag(QStyle::State_Selected);

  painter->save();
  // The row's own background: its model colour, else the view's.
  const QVariant background = index.data(Qt::BackgroundRole);
  if (background.canConvert<QBrush>() && background.value<QBrush>().style() != Qt::NoBrush) {
    painter->fillRect(row, background.value<QBrush>());
  } else {
    const bool alternate = option.features.testFlag(QStyleOptionViewItem::Alternate);
    painter->fillRect(row, option.palette.brush(alternate ? QPalette::AlternateBase : QPalette::Base));
  }
  if (hovered) painter->fillRect(row, QBrush(hoverGradient(hoverColor())));
  if (selected && highlight_ != kHighlightNone) {
    painter->fillRect(row, selectionFillColor());
    painter->setPen(QPen(selectionStrokeColor(), 1.0));
    painter->setBrush(Qt::NoBrush);
    // Inside the row by half a pixel, so the 1-pixel line is not split.
    painter->drawRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  painter->fillRect(separatorRect(row), SeparatorBrush());
  painter->restore();

  // The text and icon as for a row that is neither selected nor hovered:
  // the style must not draw its own highlight over ours either.
  QStyleOptionViewItem plain = option;
  plain.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
  plain.palette.setBrush(QPalette::HighlightedText, option.palette.brush(QPalette::Text));
  QStyledItemDelegate::paint(painter, plain, index);
}

void HoverRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->backgroundBrush = Qt::NoBrush;
}
