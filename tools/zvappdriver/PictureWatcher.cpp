#include "tools/zvappdriver/PictureWatcher.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "av_com/video/qt/OpenGLShadeView.h"
#include "tools/zvappdriver/DriverOutput.h"
#include "tools/zvappdriver/PatternDetector.h"
#include "tools/zvappdriver/UserActions.h"

namespace {

constexpr int kGrabMs = 20;

bool IsVideoFrame(const QString& name) {
  return name == QLatin1String("bigVedioView") || name.startsWith(QLatin1String("subVedioView"));
}

// The frame's visible remote video drawing view, or null.
OpenGLShadeView* RemoteView(QWidget* frame) {
  for (QWidget* container : frame->findChildren<QWidget*>(OpenGLShadeView::kObjectName)) {
    OpenGLShadeView* view = OpenGLShadeView::OfContainer(container);
    if (view != nullptr && container->isVisible() && container->width() > 0 && container->height() > 0) return view;
  }
  return nullptr;
}

// What the user sees there: the drawing view's own picture (a grab of the
// frame leaves out the view's native surface), else the frame's.
bool ShowsPattern(QWidget* frame, OpenGLShadeView* view) {
  if (ShowsTestPattern(view->GrabPicture())) return true;
  return ShowsTestPattern(frame->grab().toImage());
}

}  // namespace

QString DriverVideoFrameName(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (IsVideoFrame(w->objectName())) return w->objectName();
  }
  return {};
}

PictureWatcher::PictureWatcher(QObject* parent) : QObject(parent) {
  poll_.setInterval(kGrabMs);
  poll_.setSingleShot(true);
  connect(&poll_, &QTimer::timeout, this, &PictureWatcher::Poll);
  qApp->installEventFilter(this);
}

PictureWatcher::~PictureWatcher() { qApp->removeEventFilter(this); }

void PictureWatcher::SetWatching(bool on) {
  watching_ = on;
  if (on) {
    poll_.start();
    return;
  }
  poll_.stop();
  Poll();
}

bool PictureWatcher::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // A view comes, goes, shows, hides or gets its size (the room lays its
  // frames out after they show) only with one of these in the room window;
  // anything else leaves the frames as they were looked at.
  if (watching_ && !poll_.isActive() &&
      (type == QEvent::Show || type == QEvent::Hide || type == QEvent::ChildAdded || type == QEvent::ChildRemoved ||
       type == QEvent::Resize) &&
      watched->isWidgetType()) {
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    if (window != nullptr && window->objectName() == QLatin1String("meeting")) poll_.start();
  }
  return QObject::eventFilter(watched, event);
}

void PictureWatcher::Poll() {
  QWidget* room = DriverFindWindow(QStringLiteral("meeting"));
  QHash<QString, QWidget*> present;
  if (room != nullptr) {
    for (QWidget* w : room->findChildren<QWidget*>()) {
      if (IsVideoFrame(w->objectName())) present.insert(w->objectName(), w);
    }
  }
  // Frames that went with their window count as views gone.
  for (auto it = frames_.begin(); it != frames_.end(); ++it) {
    if (!present.contains(it.key()) && it.value().hasView) {
      DriverEvent(QStringLiteral("view-hidden"), it.key());
      it.value() = Frame{};
    }
  }
  bool waiting = false;
  for (auto it = present.cbegin(); it != present.cend(); ++it) {
    Frame& f = frames_[it.key()];
    OpenGLShadeView* view = it.value()->isVisible() ? RemoteView(it.value()) : nullptr;
    if (view == nullptr) {
      if (f.hasView) DriverEvent(QStringLiteral("view-hidden"), it.key());
      f = Frame{};
      continue;
    }
    if (f.hasView && f.view.data() != static_cast<QObject*>(view)) {
      // The view went and another came before this look: each is told.
      DriverEvent(QStringLiteral("view-hidden"), it.key());
      f = Frame{};
    }
    f.hasView = true;
    f.view = view;
    if (!f.reported && ShowsPattern(it.value(), view)) {
      f.reported = true;
      DriverEvent(QStringLiteral("picture"), it.key());
    }
    waiting = waiting || !f.reported;
  }
  // A view's pictures draw in its own window, seen by no event here: a view
  // still without the pattern is grabbed again; otherwise the frames rest
  // until the room window changes.
  if (watching_ && waiting) poll_.start();
}
