// How every window of the application answers the keyboard, in one place,
// so that no window forgets a key:
// - each time the window is shown, the focus goes to its first field (the
//   first control of the Tab order that takes text, is shown, enabled and
//   editable; without one, the first control that takes the focus);
// - Tab walks the controls in reading order, Shift+Tab back;
// - Enter or Return that no control used presses the focused push button,
//   else the first shown and enabled of the default buttons, else the
//   shown and enabled push button marked default (QPushButton::setDefault)
//   of the innermost widget around the focus that holds one: a form
//   submits by Enter in a plain window as in a dialog;
// - Esc that no control used cancels: the cancel action, or closing the
//   window;
// - the control that has the focus carries a ring ("focusRing"), also
//   where the style draws no focus of its own (flat buttons, lists that
//   show no selection), so a Tab stop is always visible.
//
// GUI thread only.  The keys live as long as the window.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QApplication;

struct WindowKeys {
  // The controls in reading order (a control hidden or disabled now is
  // skipped by Tab as Qt skips it).
  QList<QWidget*> tabOrder;
  // Enter's buttons by precedence: the first shown and enabled is pressed.
  QList<QAbstractButton*> defaultButtons;
  // Esc: false leaves Esc to the window (a main window is not closed by a
  // stray key).
  bool escapeCancels = true;
  // Esc's action; empty: the window closes.
  std::function<void()> cancel;
};

// Gives the window those keys (again: the later call holds).
void ZVInstallWindowKeys(QWidget& window, WindowKeys keys);

// The control that gets the first focus of the window now (null: none).
QWidget* ZVFirstFocus(const QWidget& window);

// From now on every plain window the application shows without keys of
// its own gets the default ones when it is first shown: the first focus,
// Tab in the order the controls were made, Enter on the focused push
// button or the form's marked default button, Esc closing it.  Dialogs keep Qt's own keys; a window that must
// not close on Esc installs its keys first (escapeCancels false).
void ZVGiveEveryWindowKeys(QApplication& app);
