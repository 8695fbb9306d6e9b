#include "app/windows/room/FlowRow.h"

#include <QWidget>

#include <algorithm>
#include <cstdint>

FlowRow::FlowRow(QWidget* parent) : QLayout(parent) {}

FlowRow::~FlowRow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowRow::addWidget(QWidget* widget, int stretch) {
  addChildWidget(widget);
  entries_.push_back({new QWidgetItem(widget), stretch});
  invalidate();
}

void FlowRow::addItem(QLayoutItem* item) { entries_.push_back({item, 0}); }

int FlowRow::count() const { return static_cast<int>(entries_.size()); }

QLayoutItem* FlowRow::itemAt(int index) const {
  return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index) {
  if (index < 0 || index >= entries_.size()) return nullptr;
  return entries_.takeAt(index).item;
}

Qt::Orientations FlowRow::expandingDirections() const { return Qt::Horizontal; }

bool FlowRow::hasHeightForWidth() const { return true; }

int FlowRow::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowRow::minimumSize() const {
  QSize size;
  for (const Entry& e : entries_) {
    if (!e.item->isEmpty()) size = size.expandedTo(e.item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowRow::sizeHint() const {
  // All on one line.
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const Entry& e : entries_) {
    if (e.item->isEmpty()) continue;
    width += e.item->sizeHint().width();
    height = std::max(height, e.item->sizeHint().height());
    ++shown;
  }
  const QMargins m = contentsMargins();
  return {width + std::max(0, shown - 1) * std::max(0, spacing()) + m.left() + m.right(),
          height + m.top() + m.bottom()};
}

void FlowRow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowRow::arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int gap = std::max(0, spacing());
  const int room = std::max(area.width(), 0);
  // Lines are made of the items' minimum widths, but for a stretching item
  // (the user's name), which counts at its preferred width where a line
  // can hold it: at its minimum, an ellipsis, it was packed into a line
  // with no room left and showed "…" for any name.  It goes on to the
  // next line rather.  The room a line leaves brings the other items towards
  // their preferred widths, and what is left after that goes to the
  // stretching ones.
  const auto least = [&](const Entry& e) { return std::min(e.item->minimumSize().width(), room); };
  const auto base = [&](const Entry& e) {
    const int w = least(e);
    return e.stretch > 0 ? std::max(w, std::min(e.item->sizeHint().width(), room)) : w;
  };
  QList<QList<const Entry*>> lines(1);
  int x = 0;
  for (const Entry& e : entries_) {
    if (e.item->isEmpty()) continue;
    const int w = base(e);
    if (!lines.last().isEmpty() && x + w > area.width()) {
      lines.push_back({});
      x = 0;
    }
    lines.last().push_back(&e);
    x += w + gap;
  }
  int y = area.top();
  for (const QList<const Entry*>& line : lines) {
    if (line.isEmpty()) continue;
    int used = gap * static_cast<int>(line.size() - 1);
    int growth = 0;
    int stretch = 0;
    int height = 0;
    for (const Entry* e : line) {
      used += base(*e);
      growth += std::max(0, e->item->sizeHint().width() - base(*e));
      stretch += e->stretch;
      height = std::max(height, e->item->sizeHint().height());
    }
    const int spare = std::max(0, area.width() - used);
    const int grown = std::min(spare, growth);
    const int rest = spare - grown;
    int lx = area.left();
    for (const Entry* e : line) {
      const int want = std::max(0, e->item->sizeHint().width() - base(*e));
      int w = base(*e) + (growth > 0 ? static_cast<int>(static_cast<int64_t>(grown) * want / growth) : 0);
      if (stretch > 0 && e->stretch > 0) w += rest * e->stretch / stretch;
      const int h = e->item->sizeHint().height();
      if (place) e->item->setGeometry(QRect(lx, y + (height - h) / 2, w, h));
      lx += w + gap;
    }
    y += height + gap;
  }
  const QMargins m = contentsMargins();
  return y - gap - area.top() + m.top() + m.bottom();
}
