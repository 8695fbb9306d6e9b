// The main window's status line ("statusLine"): what became of the link
// to the meeting service when the user did not end it.  While the SDK
// brings a lost session back it says "Connection lost — reconnecting…"
// (with the time of the next attempt); when the session is back (the room
// entered, or the master's room list in) it is empty again; when the SDK
// gives up, or the meeting room window closed for that reason
// ("roomLost"), it gives the refusal's text as the room-join window words
// it ("Left the meeting: " and the reason when the room went with it).
// The user's own leave of the room while the SDK tries ends the
// attempts, and the line is empty again.  Empty otherwise.
//
// GUI thread only; the application's events object must outlive it.
#pragma once

#include <QLabel>

#include <cstdint>

class AppEvents;

class MainStatusLine final : public QLabel {
  Q_OBJECT

 public:
  MainStatusLine(AppEvents& events, QWidget* parent);

  // The text for a refusal code that ended a lost session; never empty, so
  // an end is never shown as nothing.
  static QString EndText(int32_t code);

 private:
  void Reconnecting(uint32_t next_try_ms);
  void Back();
  void Ended(int32_t code);
  // The lost session took the room with it.
  void RoomLost(int32_t code);

  // Between a loss and its end or the session's return.
  bool reconnecting_ = false;
};
