/*
 * Implements the user-switch window: the constructor lays out three empty labels and schedules
 * changeusers once, after Timing::changeUsers. changeusers then emits
 * AppEvents::changeUserRequested from the installed context, so the switch itself happens wherever
 * that signal is handled.
 */
#include "app/windows/account/changeUserViewController.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/Timing.h"
#include "av_com/comHelper/ZVLog.h"

changeUserViewController::changeUserViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("changeUserViewController");
  setWindowTitle(CodeText("Switch user"));
  imageView_ = new QLabel(this);
  imageView_->setObjectName("imageView");
  name_ = new QLabel(this);
  name_->setObjectName("name");
  moneyLeft_ = new QLabel(this);
  moneyLeft_->setObjectName("moneyLeft");
  auto* column = new QVBoxLayout(this);
  column->addWidget(imageView_);
  column->addWidget(name_);
  column->addWidget(moneyLeft_);
  // With this as context, the timer never fires if the window is destroyed first.
  QTimer::singleShot(Timing::current().changeUsers, this, &changeUserViewController::changeusers);
}

void changeUserViewController::changeusers() {
  AppEvents* events = AppContext::current().events;
  // Without an events object the switch is logged and skipped; the window stays open.
  if (events == nullptr) {
    ZVLog_Printf(0, "changeUserViewController: no notifications object; no user switch");
    return;
  }
  emit events->changeUserRequested();
}

void changeUserViewController::changeUser() {}
