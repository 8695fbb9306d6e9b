// Short notices: a text shown in a message field or as a button's title,
// with the earlier text put back after Timing::notice.  A new notice on the
// same control restarts the wait and still puts back the text from before
// the first one.
//
// A notice never changes the form's layout: the control keeps its width
// while the notice runs.  A text too wide for the control is shown whole
// in a wrapped label ("noticeBubble") beside it for the same time, so every
// refusal is readable in either language.
//
// GUI thread only.  The control may be destroyed while a notice runs.
#pragma once

#include <QString>

class QWidget;

// Whether the control shows the text whole: a push button inside its
// frame and margins, a label in its contents (a wrapped one in its
// height too), any other control in its width.
bool NoticeFits(const QWidget* control, const QString& text);

// control: a QLabel, a QLineEdit or a QAbstractButton; other widgets are
// left alone (one log line).
void ShowNotice(QWidget* control, const QString& text);
// Ends a running notice without putting the earlier text back, for a
// control that takes a lasting text now (a countdown, a success title).
void EndNotice(QWidget* control);
