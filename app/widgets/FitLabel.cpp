/*
 * Lays out a plain-text label's text within its content rect and paints the resulting lines
 * itself. With word wrap on, the text wraps at words, or anywhere if it must; otherwise it is
 * elided to one line. layoutLines is the single layout routine: painting, the shortened check
 * behind the tool tip, and heightForWidth of a wrapping label all call it, so they agree on what
 * is shown.
 */
#include "app/widgets/FitLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace {

const QString& Ellipsis() {
  static const QString text(QChar(0x2026));
  return text;
}

}  // namespace

FitLabel::FitLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setTextFormat(Qt::PlainText); }

QRect FitLabel::textRect() const {
  const int m = margin();
  return contentsRect().adjusted(m, m, -m, -m);
}

QStringList FitLabel::layoutLines(int width, int maxLines, bool* shortened) const {
  *shortened = false;
  const QString all = text();
  const QFontMetrics metrics = fontMetrics();
  // Clamping to 1 keeps a zero or negative room, as in a collapsed label, away from the layout and
  // the elision.
  width = std::max(width, 1);
  if (!wordWrap()) {
    if (metrics.horizontalAdvance(all) <= width) return {all};
    *shortened = true;
    return {metrics.elidedText(all, Qt::ElideRight, width)};
  }
  QTextLayout layout(all, font());
  QTextOption option;
  // Breaking anywhere as a fallback splits a single long word across lines instead of letting it
  // overflow.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  QList<int> starts;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    starts << line.textStart();
    lines << all.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  if (maxLines > 0 && lines.size() > maxLines) {
    *shortened = true;
    const QString rest = all.mid(starts[maxLines - 1]).simplified();
    lines = lines.mid(0, maxLines - 1);
    lines << metrics.elidedText(rest, Qt::ElideRight, width);
  }
  // A line that still does not fit (one glyph wider than the label).
  for (QString& line : lines) {
    if (metrics.horizontalAdvance(line) > width) {
      line = metrics.elidedText(line, Qt::ElideRight, width);
      *shortened = true;
    }
  }
  return lines;
}

QStringList FitLabel::shownLines() const {
  const QRect room = textRect();
  const int lineHeight = std::max(1, fontMetrics().lineSpacing());
  bool shortened = false;
  // This counts the lines that fit the room's height: a 40-pixel room with 15-pixel line spacing
  // gives 2. At least one line is always shown.
  return layoutLines(room.width(), std::max(1, room.height() / lineHeight), &shortened);
}

bool FitLabel::isShortened() const {
  const QRect room = textRect();
  const int lineHeight = std::max(1, fontMetrics().lineSpacing());
  bool shortened = false;
  (void)layoutLines(room.width(), std::max(1, room.height() / lineHeight), &shortened);
  return shortened;
}

QSize FitLabel::minimumSizeHint() const {
  const QMargins frame = contentsMargins();
  const int m = 2 * margin();
  return {fontMetrics().horizontalAdvance(Ellipsis()) + frame.left() + frame.right() + m,
          fontMetrics().height() + frame.top() + frame.bottom() + m};
}

bool FitLabel::hasHeightForWidth() const { return wordWrap(); }

int FitLabel::heightForWidth(int width) const {
  if (!wordWrap()) return QLabel::heightForWidth(width);
  const QMargins frame = contentsMargins();
  const int m = 2 * margin();
  bool shortened = false;
  // There is no line limit here, so the height asked for is what all the wrapped lines need, and
  // never less than one line.
  const auto lines = layoutLines(width - frame.left() - frame.right() - m, 0, &shortened);
  return static_cast<int>(std::max<qsizetype>(1, lines.size())) * fontMetrics().lineSpacing() + frame.top() +
         frame.bottom() + m;
}

bool FitLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && isShortened()) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    return true;
  }
  // Not shortened: a tool tip of the label's own, or its parent's.
  return QLabel::event(event);
}

void FitLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect room = textRect();
  const QStringList lines = shownLines();
  const int lineHeight = fontMetrics().lineSpacing();
  const int height = static_cast<int>(lines.size()) * lineHeight;
  const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
  int y = room.top();
  // Vertical alignment offsets the block of lines as a whole; each line is then centred within its
  // own line-height strip.
  if (align & Qt::AlignVCenter) y += (room.height() - height) / 2;
  if (align & Qt::AlignBottom) y += room.height() - height;
  for (const QString& line : lines) {
    const QRect lineRect(room.left(), y, room.width(), lineHeight);
    // Only the horizontal part of the alignment reaches the style, already resolved for
    // right-to-left layouts by visualAlignment.
    style()->drawItemText(&painter, lineRect, static_cast<int>((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter),
                          palette(), isEnabled(), line, foregroundRole());
    y += lineHeight;
  }
}
