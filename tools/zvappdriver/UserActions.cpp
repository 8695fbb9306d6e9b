/*
 * Finds widgets by window and object name among visible top-level windows, waits for them through
 * DriverWaitUntil, and drives them with QTest's events or events sent directly, each action ending
 * in DriverSettle. The wait's condition calls DriverFindWidget on every evaluation, so a widget
 * that is recreated meanwhile is found afresh.
 */
#include "tools/zvappdriver/UserActions.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMetaEnum>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "tools/zvappdriver/DriverWait.h"

namespace {

// The windows a path may name: visible top-level widgets other than
// pop-ups and tool tips.
bool IsSearchedWindow(const QWidget* w) {
  if (!w->isWindow() || !w->isVisible()) return false;
  // Tool tips and the desktop widget are never searched.
  const Qt::WindowType type = w->windowType();
  return type != Qt::ToolTip && type != Qt::Desktop;
}

QWidget* FirstVisibleIn(QWidget* window, const QString& name) {
  // A path that names a window itself gives that window; otherwise the first visible descendant in
  // findChildren's order, with hidden ones skipped.
  if (window->objectName() == name) return window;
  for (QWidget* w : window->findChildren<QWidget*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

// Text a keyboard's keys make: printable ASCII.
bool IsKeyText(QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }

}  // namespace

QWidget* DriverFindWindow(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (IsSearchedWindow(w) && w->objectName() == name) return w;
  }
  return nullptr;
}

QWidget* DriverFindWidget(const QString& path) {
  // Only the first slash splits: "meeting/a/b" looks for a widget named "a/b" in the window
  // "meeting".
  const qsizetype slash = path.indexOf(u'/');
  if (slash >= 0) {
    QWidget* window = DriverFindWindow(path.left(slash));
    return window != nullptr ? FirstVisibleIn(window, path.mid(slash + 1)) : nullptr;
  }
  // The active window first: where the user is.
  if (QWidget* active = QApplication::activeWindow(); active != nullptr && IsSearchedWindow(active)) {
    if (QWidget* w = FirstVisibleIn(active, path)) return w;
  }
  // Then every searched window in topLevelWidgets order; the active one is searched again here and
  // gives nothing new.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!IsSearchedWindow(window)) continue;
    if (QWidget* w = FirstVisibleIn(window, path)) return w;
  }
  return nullptr;
}

QWidget* DriverWaitForWidget(const QString& path, bool enabled, QString* why, int timeout_ms) {
  QWidget* found = nullptr;
  // The condition keeps the last widget it found, so after a time-out found tells the two failures
  // apart: none visible, or visible but disabled.
  DriverWaitUntil(
      [&] {
        found = DriverFindWidget(path);
        return found != nullptr && (!enabled || found->isEnabled());
      },
      timeout_ms);
  if (found == nullptr) {
    *why = QStringLiteral("no visible widget %1").arg(path);
    return nullptr;
  }
  if (enabled && !found->isEnabled()) {
    *why = QStringLiteral("%1 stays disabled").arg(path);
    return nullptr;
  }
  return found;
}

bool DriverWaitUsable(QWidget* widget, int timeout_ms) {
  // The guard goes null if the widget is deleted during the wait, and the wait then fails.
  const QPointer<QWidget> guard(widget);
  return DriverWaitUntil([&] { return guard && guard->isVisible() && guard->isEnabled(); }, timeout_ms);
}

void DriverClick(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
  DriverSettle();
}

void DriverDoubleClick(QWidget* widget, const QPoint& pos) {
  // A user's double click: a click, then the second press as a double
  // click.
  const QPointer<QWidget> guard(widget);
  // Each event may run code that deletes the widget, so the guard is checked before every later
  // event.
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
  if (guard) QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
  if (guard) QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
  DriverSettle();
}

void DriverRightClick(QWidget* widget, const QPoint& pos) {
  const QPointer<QWidget> guard(widget);
  QTest::mousePress(widget, Qt::RightButton, Qt::NoModifier, pos);
  // The window system asks for the context menu on the right press.
  if (guard) {
    // Sent synchronously, so the menu handler runs before the release; the global position is pos
    // mapped from the widget.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &menu);
  }
  if (guard) QTest::mouseRelease(widget, Qt::RightButton, Qt::NoModifier, pos);
  DriverSettle();
}

QPoint DriverItemPoint(QAbstractItemView* view, const QModelIndex& index) {
  // Scrolling first makes visualRect give the item's place as the viewport now shows it.
  view->scrollTo(index);
  return view->visualRect(index).center();
}

void DriverType(QWidget* widget, const QString& text, bool replace) {
  widget->activateWindow();
  widget->setFocus(Qt::MouseFocusReason);
  // Ctrl+A selects the field's contents, so the typed text replaces them.
  if (replace) QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
  // QTest maps only printable ASCII to keys (anything else trips its key
  // mapping).  Any other text arrives as an input method commits it, the
  // way Chinese and most other scripts reach a window.
  QWidget* target = widget->focusProxy() != nullptr ? widget->focusProxy() : widget;
  const QPointer<QWidget> guard(target);
  // The text is cut into runs of printable ASCII and of other characters: "ab中c" gives "ab" and
  // "c" as keys and "中" as one commit; the loop stops if the target is deleted.
  for (qsizetype i = 0; i < text.size() && guard;) {
    const bool keys = IsKeyText(text[i]);
    qsizetype end = i;
    while (end < text.size() && IsKeyText(text[end]) == keys) ++end;
    const QString run = text.mid(i, end - i);
    if (keys) {
      QTest::keyClicks(target, run);
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(run);
      QApplication::sendEvent(target, &commit);
    }
    i = end;
  }
  DriverSettle();
}

int DriverKeyCode(const QString& key_name) {
  bool ok = false;
  const QByteArray name = "Key_" + key_name.toLatin1();
  // "Return" becomes "Key_Return" and gives Qt::Key_Return's value; an unknown name leaves ok
  // false.
  const int key = QMetaEnum::fromType<Qt::Key>().keyToValue(name.constData(), &ok);
  // A name of 40 or more characters also gives 0.
  return ok && key_name.size() < 40 ? key : 0;
}

void DriverKey(QWidget* widget, int key) {
  widget->activateWindow();
  widget->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(widget, static_cast<Qt::Key>(key));
  DriverSettle();
}
