// Windows that belong to the window that opened them: when the opener
// closes (or goes), they close too, so that no form or chooser stays alone
// on screen and keeps the program running after its main window closed.
// The windows stay top-level windows of their own (placed, moved and
// minimised on their own); only their end follows the opener's.  GUI thread
// only.
#pragma once

class QWidget;

// From now on, closing owner closes window.
void ZVApp_TieWindow(QWidget* owner, QWidget* window);

// For a window that closes right after it opened another (a chooser of what
// to open): window is tied to the window from is tied to, if any, so
// from's own close does not take it along.
void ZVApp_PassWindow(QWidget* from, QWidget* window);
