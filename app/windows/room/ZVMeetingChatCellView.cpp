#include "app/windows/room/ZVMeetingChatCellView.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>

namespace {

constexpr int kWrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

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

int ZVMeetingChatCellView::chatLineHeight(const QString& message) {
  const QFontMetrics metrics(chatFont());
  return metrics.boundingRect(QRect(0, 0, kWidth, kHeightLimit), kWrapFlags, message).height();
}

void ZVMeetingChatCellView::setchatLabelFrame(const QString& message) { showMessage(message, allUsersColour()); }

void ZVMeetingChatCellView::setchatLabelFrameS(const QString& message) { showMessage(message, oneMemberColour()); }

void ZVMeetingChatCellView::showMessage(const QString& message, const QColor& colour) {
  // One label per row: a row used again for another line drops the label
  // of the line before.
  delete chatLabel_;
  chatLabel_ = new QLabel(this);
  chatLabel_->setObjectName(QStringLiteral("chatLabel"));
  chatLabel_->setTextFormat(Qt::PlainText);
  chatLabel_->setWordWrap(true);
  chatLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  chatLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
  chatLabel_->setFont(chatFont());
  // Inside an item view the label would take the viewport's contrast role
  // (Text) and draw black whatever its WindowText says.
  chatLabel_->setForegroundRole(QPalette::WindowText);
  QPalette palette = chatLabel_->palette();
  palette.setColor(QPalette::WindowText, colour);
  chatLabel_->setPalette(palette);
  chatLabel_->setGeometry(0, 0, kWidth, chatLineHeight(message));
  chatLabel_->setText(message);
  chatLabel_->show();
  updateGeometry();
}

QSize ZVMeetingChatCellView::sizeHint() const {
  return chatLabel_ != nullptr ? QSize(kWidth, chatLabel_->height()) : QSize(kWidth, 0);
}
