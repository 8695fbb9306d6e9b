#include "app/widgets/BRDrawer.h"

#include <QEasingCurve>
#include <QVariantAnimation>
#include <QRegion>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#include "app/widgets/BRDrawerWindow.h"
#include "app/widgets/SpecGeometry.h"

BRDrawer::BRDrawer(QObject* parent) : QObject(parent), window_(BRDrawerWindow::defaultWindow()) {}

BRDrawer::BRDrawer(const QSizeF& contentSize, std::uint64_t preferredEdge, QObject* parent) : BRDrawer(parent) {
  contentSize_ = contentSize;
  preferredEdge_ = preferredEdge;
}

BRDrawer::~BRDrawer() {
  // The animation dies with the window; its end must not reach a drawer
  // that is half gone.
  if (slide_ != nullptr) {
    slide_->disconnect(this);
    slide_->stop();
  }
}

QRectF BRDrawer::contentWindowFrame(const QRectF& parentFrame, const QSizeF& contentSize, double offset,
                                    std::uint64_t edge, bool closed) {
  const double px = parentFrame.x();
  const double py = parentFrame.y();
  const double pw = parentFrame.width();
  const double ph = parentFrame.height();
  const double cw = contentSize.width();
  const double ch = contentSize.height();
  double x = px + (pw - cw) / 2.0;
  double y = py + (ph - ch) / 2.0;
  switch (edge) {
    case kLeftEdge:
      x = closed ? px : px - cw + offset;
      break;
    case kBottomEdge:
      y = closed ? py : py - ch + offset;
      break;
    case kRightEdge:
      x = closed ? px + pw - cw + offset : px + pw;
      break;
    case kTopEdge:
      y = closed ? py + ph - ch + offset : py + ph;
      break;
    default:
      break;
  }
  return QRectF(x, y, cw, ch);
}

QRectF BRDrawer::contentWindowFrameWithEdge(std::uint64_t edge, bool closed) const {
  if (parentWindow_ == nullptr || window_ == nullptr) return QRectF();
  const QRectF parentFrame = SpecGeometry::primary().fromQt(QRectF(parentWindow_->window()->frameGeometry()));
  return contentWindowFrame(parentFrame, contentSize_, offset_, edge, closed);
}

QWidget* BRDrawer::contentView() const { return window_->contentView(); }

void BRDrawer::setContentView(QWidget* view) {
  if (view == window_->contentView()) return;
  window_->setContentView(view);
  if (view != nullptr && !windowsPrepared_) windowsPrepared_ = prepareWindows();
}

void BRDrawer::setParentWindow(QWidget* window) {
  if (window == parentWindow_) return;
  disconnect(parentGoneWatch_);
  parentWindow_ = window;
  if (window != nullptr) parentGoneWatch_ = connect(window, &QObject::destroyed, this, [this] { parentGone(); });
  windowsPrepared_ = prepareWindows();
}

bool BRDrawer::prepareWindows() {
  if (parentWindow_ == nullptr || window_ == nullptr) return false;
  // Native windows exist from here on, so the transient link can be made
  // before either is shown.
  QWidget* parentTop = parentWindow_->window();
  parentTop->winId();
  window_->winId();
  QWindow* parentHandle = parentTop->windowHandle();
  QWindow* ownHandle = window_->windowHandle();
  if (parentHandle == nullptr || ownHandle == nullptr) return false;
  if (ownHandle->transientParent() == parentHandle) return true;
  window_->hide();
  window_->setGeometry(SpecGeometry::primary().toQtRect(contentWindowFrameWithEdge(preferredEdge_, true)));
  ownHandle->setTransientParent(parentHandle);
  return true;
}

void BRDrawer::open() {
  if (!windowsPrepared_ || state_ != kClosed) return;
  state_ = kOpening;
  emit drawerWillOpen(this);
  // Out from behind the edge: shown at the closed frame, the part over the
  // parent masked off.
  window_->setGeometry(SpecGeometry::primary().toQtRect(contentWindowFrameWithEdge(preferredEdge_, true)));
  maskBehindParent();
  window_->show();
  slideTo(contentWindowFrameWithEdge(preferredEdge_, false), true);
}

void BRDrawer::close() {
  if (!windowsPrepared_ || state_ != kOpen) return;
  state_ = kClosing;
  emit drawerWillClose(this);
  maskBehindParent();
  slideTo(contentWindowFrameWithEdge(preferredEdge_, true), false);
}

void BRDrawer::toggle() {
  if (state_ == kOpen) {
    close();
  } else if (state_ == kClosed) {
    open();
  }
}

void BRDrawer::slideTo(const QRectF& frame, bool opening) {
  if (slide_ != nullptr) {
    slide_->disconnect(this);
    slide_->stop();
    // A slide can start from the end of the last one (a handler of
    // drawerDidOpen that closes): that animation is still emitting.
    slide_->deleteLater();
  }
  auto* slide = new QVariantAnimation(window_.get());
  slide_ = slide;
  slide->setDuration(std::max(0, static_cast<int>(animateDuration_ * 1000.0 + 0.5)));
  slide->setEasingCurve(opening ? QEasingCurve::InQuad : QEasingCurve::OutQuad);
  slide->setStartValue(window_->geometry());
  slide->setEndValue(SpecGeometry::primary().toQtRect(frame));
  connect(slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { moveTo(value.toRect()); });
  connect(slide, &QVariantAnimation::finished, this, [this, opening] { slideFinished(opening); });
  slide->start();
}

void BRDrawer::moveTo(const QRect& frame) {
  // Each request reaches the X server in order: first only what shows both
  // here and there, then the move, then all that shows there.  No frame
  // the server draws in between shows the drawer over the parent.
  const QRegion before = visibleBesideParent(window_->geometry());
  const QRegion after = visibleBesideParent(frame);
  setMaskShowing(before.intersected(after));
  window_->setGeometry(frame);
  setMaskShowing(after);
}

void BRDrawer::slideFinished(bool opening) {
  if (opening) {
    state_ = kOpen;
    emit drawerDidOpen(this);
    window_->clearMask();
    window_->raise();
  } else {
    window_->hide();
    window_->clearMask();
    state_ = kClosed;
    emit drawerDidClose(this);
  }
}

void BRDrawer::parentGone() {
  if (slide_ != nullptr) {
    slide_->disconnect(this);
    slide_->stop();
  }
  window_->hide();
  window_->clearMask();
  // Qt's own pointer to the parent's window goes with it; ours is cleared
  // so the next parent attaches afresh.
  if (window_->windowHandle() != nullptr) window_->windowHandle()->setTransientParent(nullptr);
  state_ = kClosed;
  windowsPrepared_ = false;
}

void BRDrawer::maskBehindParent() { setMaskShowing(visibleBesideParent(window_->geometry())); }

QRegion BRDrawer::visibleBesideParent(const QRect& frame) const {
  QRegion visible(0, 0, frame.width(), frame.height());
  if (parentWindow_ == nullptr) return visible;
  QRegion parent(parentWindow_->window()->frameGeometry());
  parent.translate(-frame.topLeft());
  return visible.subtracted(parent);
}

void BRDrawer::setMaskShowing(const QRegion& visible) {
  // An empty mask would mean no mask at all: a region beside the window
  // hides all of it.
  window_->setMask(visible.isEmpty() ? QRegion(-1, -1, 1, 1) : visible);
}
