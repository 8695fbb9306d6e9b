// The mark of a window whose close ends its business with the SDK (a room
// left, a join ended): at quit the application closes the marked windows
// first, while the SDK still runs.  A window marks itself; the mark is a
// property of the widget, so it goes with the window.
//
// GUI thread only.
#pragma once

class QWidget;

void markSdkWindow(QWidget& window);
bool isSdkWindow(const QWidget& window);
