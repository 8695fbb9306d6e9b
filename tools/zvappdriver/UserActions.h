// What a user does with the mouse and keyboard, on the real widgets
// (QTest's events), after waiting for the widget as a user would: found,
// visible and enabled.  Widgets are found by path: "<objectName>" in any
// visible top-level window (the first visible match), or
// "<window objectName>/<objectName>" in that window only.
//
// GUI thread.  The waits run the event loop.
#pragma once

#include <QPoint>
#include <QString>

class QAbstractItemView;
class QModelIndex;
class QWidget;

// Generous: the machine may be loaded, and logins and joins go over the
// network.
inline constexpr int kDriverWaitMs = 60000;

// The visible top-level window of that objectName, or null.
QWidget* DriverFindWindow(const QString& name);
// The widget the path names (visible), or null.
QWidget* DriverFindWidget(const QString& path);
// Waits for the path's widget to be visible (and enabled when asked); null
// after the time-out, with the reason in *why.
QWidget* DriverWaitForWidget(const QString& path, bool enabled, QString* why, int timeout_ms = kDriverWaitMs);
// Waits for the widget itself to be visible and enabled.
bool DriverWaitUsable(QWidget* widget, int timeout_ms = kDriverWaitMs);

// Mouse clicks in the widget's middle (or at pos); the right click also
// asks for the context menu, as the window system does for a right press.
void DriverClick(QWidget* widget);
void DriverDoubleClick(QWidget* widget, const QPoint& pos);
void DriverRightClick(QWidget* widget, const QPoint& pos);
// The item's middle in the view's viewport, scrolled into sight first.
QPoint DriverItemPoint(QAbstractItemView* view, const QModelIndex& index);
// Focus into the widget, then the keys of text, and any text beyond
// printable ASCII as an input method's commit.  replace: everything in the
// field is selected first (Ctrl+A), so the text replaces it.
void DriverType(QWidget* widget, const QString& text, bool replace);
// The key of a Qt key name ("Return", "Escape", "F5"), or 0 for none.
int DriverKeyCode(const QString& key_name);
// Focus into the widget, then that key pressed and released.
void DriverKey(QWidget* widget, int key);
