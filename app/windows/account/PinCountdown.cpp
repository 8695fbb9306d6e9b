#include "app/windows/account/PinCountdown.h"

#include <QAbstractButton>
#include <QLineEdit>

#include "app/AppText.h"
#include "app/Notice.h"
#include "app/Timing.h"

PinCountdown::PinCountdown(QAbstractButton* button, QLineEdit* field, QObject* parent)
    : QObject(parent), button_(button), field_(field) {
  connect(&timer_, &QTimer::timeout, this, &PinCountdown::step);
}

void PinCountdown::start() {
  if (button_.isNull()) return;
  // A notice's delayed "Get PIN" would otherwise land on the count.
  EndNotice(button_);
  button_->setEnabled(false);
  value_ = kFrom;
  show(QString::number(value_));
  timer_.start(Timing::current().pinCountdownStep);
}

void PinCountdown::stop() { timer_.stop(); }

void PinCountdown::step() {
  if (button_.isNull()) {
    timer_.stop();
    return;
  }
  --value_;
  if (value_ >= 0) {
    show(QString::number(value_));
    return;
  }
  // 0 has stood for a whole step: the PIN may be asked again.
  timer_.stop();
  show(CodeText("Get PIN"));
  button_->setEnabled(true);
  if (!field_.isNull()) field_->setReadOnly(false);
}

void PinCountdown::show(const QString& title) {
  button_->setText(title);
  emit titleShown(title);
}
