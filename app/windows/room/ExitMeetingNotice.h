// What the meeting room window shows when the SDK ends the meeting by
// itself: after a kick-out or a server log-out (ExitMeeting 0) a
// window-modal notice with the text "Had been kick out"; when it is
// dismissed the window closes, which runs the window's leave sequence.
// Our own leave (2) shows nothing: the window is closing already.
//
// GUI thread only.
#pragma once

#include <cstdint>

class QMessageBox;
class QWidget;

inline constexpr int32_t kExitKickedOut = 0;
inline constexpr int32_t kExitOwnLeave = 2;

// The notice shown, or null (code 2, an unknown code with one log line, or
// a notice already open on that window).
QMessageBox* ShowExitMeetingNotice(QWidget* window, int32_t code);
