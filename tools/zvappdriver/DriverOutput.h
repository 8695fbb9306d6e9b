// The driver's answer and event lines on standard output.  Each line goes
// out in one write, so it stays whole beside the engine's log lines (which
// share the stream, one write per line as well), and is flushed at once: a
// script reading the lines sees each as it happens.  Characters that would
// break the line (line ends, other control characters) become spaces.
//
// Any thread.
#pragma once

#include <QString>

// "ok <verb>[ <details>]".
void DriverOk(const QString& verb, const QString& details = QString());
// "error <verb>: <reason>".
void DriverError(const QString& verb, const QString& reason);
// "event <what>[ <details>]".
void DriverEvent(const QString& what, const QString& details = QString());

// The text as one line: control characters made spaces.
QString DriverOneLine(const QString& text);
