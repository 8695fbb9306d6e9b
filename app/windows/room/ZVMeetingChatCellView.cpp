#include "app/windows/room/ZVMeetingChatCellView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A chat line as the row shows it: broken between words, and inside a word
// only where the word alone is wider than the row (a pasted address, a run
// of one character), so no line goes past the right edge.  QLabel's own
// wrapping breaks only between words and lets such a word run out of the
// row, cut off.  Lines are placed as QPainter places wrapped text (each
// line's height, the font's leading between lines), so a line without
// such a word measures what the label measured before.
qreal LayOut(QTextLayout& layout, qreal width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const qreal leading = QFontMetricsF(layout.font()).leading();
  qreal y = -leading;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    y += leading;
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// QTextLayout breaks lines at the line separator, not at "\n".
QString LayoutText(const QString& message) {
  QString text = message;
  text.replace(u'\n', QChar::LineSeparator);
  return text;
}

// The row's label: a plain-text QLabel (its text, font and palette are
// what a user and the tests read) that draws its text laid out as above.
class ChatLineLabel final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QTextLayout layout(LayoutText(text()), font());
    LayOut(layout, width());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(0, 0));
  }
};

}  // namespace

ZVMeetingChatCellView::ZVMeetingChatCellView(QWidget* parent) : QWidget(parent) {}

QFont ZVMeetingChatCellView::chatFont() {
  static const QString family = [] {
    const QString preferred = QStringLiteral("Helvetica Neue");
    if (QFontDatabase::families().contains(preferred)) return preferred;
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    return sans.defaultFamily();
  }();
  QFont font(family);
  font.setPixelSize(kFontPixels);
  return font;
}

int ZVMeetingChatCellView::chatLineHeight(const QString& message, int width) {
  QTextLayout layout(LayoutText(message), chatFont());
  return static_cast<int>(std::ceil(LayOut(layout, width)));
}

void ZVMeetingChatCellView::setchatLabelFrame(const QString& message) { showMessage(message, allUsersColour()); }

void ZVMeetingChatCellView::setchatLabelFrameS(const QString& message) { showMessage(message, oneMemberColour()); }

QLabel* ZVMeetingChatCellView::makeLabel(const char* name, const QString& text, const QColor& colour, int top) {
  auto* label = new ChatLineLabel(this);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setFont(chatFont());
  // Inside an item view the label would take the viewport's contrast role
  // (Text) and draw black whatever its WindowText says.
  label->setForegroundRole(QPalette::WindowText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setGeometry(0, top, lineWidth_, chatLineHeight(text, lineWidth_));
  label->setText(text);
  label->show();
  return label;
}

void ZVMeetingChatCellView::showMessage(const QString& message, const QColor& colour) {
  // One label per row: a row used again for another line drops the labels
  // of the line before.
  delete chatLabel_;
  delete chatMark_;
  chatMark_ = nullptr;
  chatLabel_ = makeLabel("chatLabel", message, colour, 0);
  updateGeometry();
}

void ZVMeetingChatCellView::setMark(const QString& mark) {
  delete chatMark_;
  chatMark_ = nullptr;
  if (!mark.isEmpty())
    chatMark_ = makeLabel("chatMark", mark, markColour(), chatLabel_ != nullptr ? chatLabel_->height() : 0);
  updateGeometry();
}

void ZVMeetingChatCellView::setLineWidth(int width) { lineWidth_ = std::clamp(width, 1, kWidth); }

QSize ZVMeetingChatCellView::sizeHint() const {
  const int line = chatLabel_ != nullptr ? chatLabel_->height() : 0;
  const int mark = chatMark_ != nullptr ? chatMark_->height() : 0;
  return QSize(lineWidth_, line + mark);
}
