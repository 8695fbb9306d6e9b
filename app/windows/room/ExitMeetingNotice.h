// What the meeting room window shows when the SDK ends the meeting by
// itself: after a kick-out or a server log-out (ExitMeeting 0) a
// window-modal notice; when it is dismissed the window closes, which runs
// the window's leave sequence.  The notice says that the chair removed the
// user from the meeting, or, when the SDK's reason is that another client
// of the same account signed in, that the meeting has ended here for that
// reason.  Our own leave (2) shows nothing: the window is closing already.
//
// GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class QMessageBox;
class QWidget;

inline constexpr int32_t kExitKickedOut = 0;
inline constexpr int32_t kExitOwnLeave = 2;

// The notice's text for a kick-out with this reason from the server (none:
// not told), in the interface language.
QString ExitMeetingNoticeText(std::optional<uint32_t> kick_out_reason);

// The notice shown, or null (code 2, an unknown code with one log line, or
// a notice already open on that window).
QMessageBox* ShowExitMeetingNotice(QWidget* window, int32_t code, std::optional<uint32_t> kick_out_reason = {});
