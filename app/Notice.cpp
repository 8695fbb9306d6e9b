#include "app/Notice.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVariant>

#include "app/Timing.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// The control's running notice: its timer and the text to put back.
constexpr const char* kTimerName = "zvNoticeTimer";
constexpr const char* kSavedProperty = "zvNoticeSaved";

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

}  // namespace

void ShowNotice(QWidget* control, const QString& text) {
  if (control == nullptr) return;
  auto* timer = control->findChild<QTimer*>(kTimerName, Qt::FindDirectChildrenOnly);
  if (timer == nullptr) {
    const QString before = Text(control);
    if (!SetText(control, text)) {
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
      timer->deleteLater();
      timer->setObjectName(QString());
    });
  } else {
    SetText(control, text);
  }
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
}
