// What the meeting room window tells a guest that no other window would:
// the name the others see when the one he typed was too long for the
// server (the login window that took it closes when the room opens), and
// that the meeting has ended when the SDK gave up bringing a lost session
// back (a guest has no main window whose status line would say so, and
// the application ends with its last window).  Both are window-modal
// sheets on the room window, opened with open().
//
// GUI thread only.
#pragma once

#include <QString>

#include <cstdint>

class QMessageBox;
class QWidget;

// "Your name is too long for this server", and the name seen.  Null when
// room is null or such a notice is open on it already.
QMessageBox* ShowShortenedNameNotice(QWidget* room, const QString& seen);

// "Left the meeting: " and the reason of the refusal code that ended the
// attempts; room closes when the notice is dismissed.  Null when room is
// null or such a notice is open on it already.
QMessageBox* ShowSessionEndedNotice(QWidget* room, int32_t code);
