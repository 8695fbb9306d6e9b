/*
 * Keeps a list of stopped views and filters each one's events. The filter hides a listed view
 * again whenever something shows it, until start takes it off the list and removes the filter.
 */
#include "app/windows/room/StoppedVideoViews.h"

#include <QEvent>

void StoppedVideoViews::stop(QWidget* view) {
  if (view == nullptr) return;
  if (!isStopped(view)) {
    // A view stopped twice is listed and filtered only once, though it is hidden again each time;
    // the QPointer entry turns null if the view is deleted.
    stopped_.push_back(view);
    view->installEventFilter(this);
  }
  view->hide();
}

void StoppedVideoViews::start(QWidget* view) {
  if (view == nullptr || !isStopped(view)) return;
  stopped_.removeAll(QPointer<QWidget>(view));
  view->removeEventFilter(this);
  view->show();
}

bool StoppedVideoViews::isStopped(const QWidget* view) const {
  for (const QPointer<QWidget>& v : stopped_) {
    if (v == view) return true;
  }
  return false;
}

bool StoppedVideoViews::eventFilter(QObject* watched, QEvent* event) {
  // Sent at the end of show(): hiding here undoes it within the same call.
  if (event->type() == QEvent::ShowToParent) {
    auto* view = qobject_cast<QWidget*>(watched);
    if (view != nullptr && isStopped(view)) view->hide();
  }
  return QObject::eventFilter(watched, event);
}
