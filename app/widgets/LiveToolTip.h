// A tool tip that follows its widget's state while it is shown.  Qt shows
// a widget's tool tip as it was when the pointer came to rest; a state that
// changes under the pointer (the floor granted while the user reads
// "Waiting for the floor") left the old words on screen until the pointer
// moved away.  A widget given a live tool tip replaces the shown words by
// the new ones the moment its tool tip changes, by this call or by a plain
// setToolTip, and hides the tip when the new one is empty.
//
// GUI thread only.  The watch is a child of the widget and goes with it.
#pragma once

#include <QString>

class QWidget;

// Sets the widget's tool tip, and makes this and every later change of it
// reach a tip on screen.
void ZVSetLiveToolTip(QWidget& widget, const QString& tip);
