#include "app/WindowPlacer.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

constexpr char kPlacedProperty[] = "zvWindowPlaced";

bool IsPlacedKind(const QWidget& w) {
  if (!w.isWindow()) return false;
  const Qt::WindowType type = w.windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

QScreen* ScreenFor(const QWidget& window, const QWidget* opener) {
  if (opener != nullptr && opener->screen() != nullptr) return opener->screen();
  if (window.screen() != nullptr) return window.screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

void WindowPlacer::place(QWidget& window, QWidget* opener) {
  if (opener == &window) opener = nullptr;
  QScreen* screen = ScreenFor(window, opener);
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // A top-level window's position is its frame's; before the first show
  // the frame is the client area, which the window manager then grows a
  // little.
  QRect outer = window.frameGeometry();
  if (!window.testAttribute(Qt::WA_Moved)) {
    outer.moveCenter(opener != nullptr ? opener->frameGeometry().center() : available.center());
  }
  // Whole on the screen: a window larger than the screen keeps its top
  // left corner (its title bar) on it.
  const int x =
      std::clamp(outer.left(), available.left(), std::max(available.left(), available.right() - outer.width() + 1));
  const int y =
      std::clamp(outer.top(), available.top(), std::max(available.top(), available.bottom() - outer.height() + 1));
  if (QPoint(x, y) != window.pos()) window.move(x, y);
}

// The window this one belongs to, if any.
QWidget* WindowPlacer::openerOf(const QWidget& window) const {
  if (QWidget* parent = window.parentWidget()) return parent->window();
  QWidget* active = QApplication::activeWindow();
  if (active == &window) {
    active = active_ == &window && before_ && before_->isVisible() ? before_.data() : nullptr;
  }
  return active != &window ? active : nullptr;
}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (IsPlacedKind(*w) && active_ != w) {
      before_ = active_;
      active_ = w;
    }
  }
  // ShowToParent comes after the window's own show handler, where a
  // message box still fits itself to its texts: the size is final here.
  if (event->type() == QEvent::ShowToParent && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (IsPlacedKind(*w) && !w->property(kPlacedProperty).toBool()) {
      w->setProperty(kPlacedProperty, true);
      place(*w, openerOf(*w));
    }
  }
  return QObject::eventFilter(watched, event);
}
