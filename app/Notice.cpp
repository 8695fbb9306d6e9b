#include "app/Notice.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVariant>

#include <algorithm>

#include "app/Timing.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// The control's running notice: its timer and the text to put back.
constexpr const char* kTimerName = "zvNoticeTimer";
constexpr const char* kSavedProperty = "zvNoticeSaved";
constexpr const char* kMinWidthProperty = "zvNoticeMinWidth";
constexpr const char* kMaxWidthProperty = "zvNoticeMaxWidth";
// The bubble that carries a notice too long for its control.
constexpr const char* kBubbleName = "noticeBubble";
constexpr const char* kBubbleOwnerProperty = "zvNoticeOwner";
// Room a button's frame and padding take from its text.
constexpr int kTextMargin = 12;

bool TextFits(const QWidget* control, const QString& text) { return NoticeFits(control, text); }

// The width a push button's title has: inside its frame and margins.
int ButtonTextRoom(const QPushButton& button) {
  const QStyle* style = button.style();
  return button.width() - 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
                               style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button));
}

bool SetText(QWidget* control, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(text);
  } else {
    return false;
  }
  return true;
}

QString Text(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return {};
}

// A notice never moves the form around it: the control keeps its width
// while the notice runs (a longer title would widen a button and squeeze
// its neighbours), and gets its own limits back afterwards.
void FreezeWidth(QWidget* control) {
  control->setProperty(kMinWidthProperty, control->minimumWidth());
  control->setProperty(kMaxWidthProperty, control->maximumWidth());
  control->setFixedWidth(control->width());
}

void ThawWidth(QWidget* control) {
  const QVariant min = control->property(kMinWidthProperty);
  const QVariant max = control->property(kMaxWidthProperty);
  if (!min.isValid() || !max.isValid()) return;
  control->setMinimumWidth(min.toInt());
  control->setMaximumWidth(max.toInt());
  control->setProperty(kMinWidthProperty, QVariant());
  control->setProperty(kMaxWidthProperty, QVariant());
}

// The bubble of this control's notice, if one is shown.
QLabel* Bubble(QWidget* control) {
  QWidget* top = control->window();
  if (top == nullptr) return nullptr;
  for (QLabel* bubble : top->findChildren<QLabel*>(kBubbleName, Qt::FindDirectChildrenOnly)) {
    if (bubble->property(kBubbleOwnerProperty).value<QObject*>() == control) return bubble;
  }
  return nullptr;
}

void HideBubble(QWidget* control) {
  if (QLabel* bubble = Bubble(control)) {
    bubble->setObjectName(QString());
    bubble->hide();
    bubble->deleteLater();
  }
}

}  // namespace

bool NoticeFits(const QWidget* control, const QString& text) {
  const QFontMetrics metrics = control->fontMetrics();
  if (const auto* button = qobject_cast<const QPushButton*>(control)) {
    return metrics.horizontalAdvance(text) <= ButtonTextRoom(*button);
  }
  if (const auto* label = qobject_cast<const QLabel*>(control)) {
    const int margins = 2 * label->margin() + std::max(0, label->indent());
    const QRect inside = label->contentsRect().adjusted(0, 0, -margins, -2 * label->margin());
    if (!label->wordWrap()) return metrics.horizontalAdvance(text) <= inside.width();
    // A wrapped label cuts its last lines when they are taller than it.
    return metrics.boundingRect(QRect(0, 0, inside.width(), 1 << 20), Qt::TextWordWrap, text).height() <=
           inside.height();
  }
  return metrics.horizontalAdvance(text) + kTextMargin <= control->width();
}

namespace {

// A text its control cannot show whole is shown whole beside it: a wrapped label
// over the window, under the control (above it near the window's bottom),
// for as long as the notice runs.
void ShowBubbleIfCut(QWidget* control, const QString& text) {
  HideBubble(control);
  QWidget* top = control->window();
  if (top == nullptr || top == control) return;
  if (TextFits(control, text)) return;
  auto* bubble = new QLabel(text, top);
  bubble->setObjectName(kBubbleName);
  bubble->setProperty(kBubbleOwnerProperty, QVariant::fromValue(static_cast<QObject*>(control)));
  bubble->setWordWrap(true);
  bubble->setAlignment(Qt::AlignCenter);
  bubble->setAutoFillBackground(true);
  bubble->setPalette(QPalette(QColor(255, 255, 225)));
  bubble->setFrameShape(QFrame::Box);
  bubble->setMargin(3);
  const int width = std::min(top->width() - 8, std::max(control->width(), 180));
  bubble->setFixedWidth(width);
  bubble->adjustSize();
  const QPoint below = control->mapTo(top, QPoint(0, control->height() + 2));
  int x = std::clamp(below.x() + (control->width() - width) / 2, 4, std::max(4, top->width() - width - 4));
  int y = below.y();
  if (y + bubble->height() > top->height()) y = control->mapTo(top, QPoint(0, 0)).y() - bubble->height() - 2;
  bubble->move(x, std::max(0, y));
  bubble->raise();
  bubble->show();
}

}  // namespace

void ShowNotice(QWidget* control, const QString& text) {
  if (control == nullptr) return;
  auto* timer = control->findChild<QTimer*>(kTimerName, Qt::FindDirectChildrenOnly);
  if (timer == nullptr) {
    const QString before = Text(control);
    FreezeWidth(control);
    if (!SetText(control, text)) {
      ThawWidth(control);
      ZVLog_Printf(0, "Notice: %s shows no text; notice dropped", control->metaObject()->className());
      return;
    }
    control->setProperty(kSavedProperty, before);
    timer = new QTimer(control);
    timer->setObjectName(kTimerName);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, control, [control, timer] {
      SetText(control, control->property(kSavedProperty).toString());
      control->setProperty(kSavedProperty, QVariant());
      HideBubble(control);
      ThawWidth(control);
      timer->deleteLater();
      timer->setObjectName(QString());
    });
  } else {
    SetText(control, text);
  }
  ShowBubbleIfCut(control, text);
  timer->start(Timing::current().notice);
}

void EndNotice(QWidget* control) {
  if (control == nullptr) return;
  auto* timer = control->findChild<QTimer*>(kTimerName, Qt::FindDirectChildrenOnly);
  if (timer == nullptr) return;
  timer->stop();
  timer->setObjectName(QString());
  timer->deleteLater();
  control->setProperty(kSavedProperty, QVariant());
  HideBubble(control);
  ThawWidth(control);
}
