// Every delay of the application's windows in one place, so tests can
// shorten them.  Plain values; read and set on the GUI thread only.
#pragma once

#include <chrono>

struct Timing {
  // How long a short notice (a message field's text or a button's title)
  // stays before the previous text comes back.
  std::chrono::milliseconds notice{2000};
  // From "OnLogoutRoomOK" to "zoomwindow".
  std::chrono::milliseconds zoomWindow{100};
  // From the meeting room window's construction to its refresh timer's
  // start, and the refresh's period.
  std::chrono::milliseconds roomTimerStart{100};
  std::chrono::milliseconds roomRefresh{1000};
  // How long the room's whiteboard notice (why a drag draws nothing, a
  // right granted or withdrawn) stays: long enough to read a line twice.
  std::chrono::milliseconds whiteboardNotice{4000};
  // One step of the PIN button's countdown in the sign-up and password
  // recovery windows.
  std::chrono::milliseconds pinCountdownStep{1000};
  // How long "Registration Success" or "Successfully Modified" stays before
  // the window closes.
  std::chrono::milliseconds successClose{1000};
  // From the user-switch window's opening to the switch.
  std::chrono::milliseconds changeUsers{100};

  // The values in force.
  static Timing& current();
};
