// Where a window opens: whole on the screen of the window it belongs to,
// centred over that window.  Installed once on the application, it places
// each top-level window the first time it is shown.
//
// The window a new one belongs to is its Qt parent's window, else the
// window that was active when it opened (the window whose action opened
// it), also where the platform makes the new window active before it is
// placed.  A window that code placed itself (the login window's fixed origin,
// a drawer beside its parent) keeps its place, only moved inside the
// screen where it would stand partly off it.  Tool windows, pop-ups and
// tool tips are left alone.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

class WindowPlacer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Places window as its first show does; opener may be null.
  static void place(QWidget& window, QWidget* opener);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* openerOf(const QWidget& window) const;

  // The last two windows that became active: on a platform that activates
  // a new window within its show, the one before it is its opener.
  QPointer<QWidget> active_;
  QPointer<QWidget> before_;
};
