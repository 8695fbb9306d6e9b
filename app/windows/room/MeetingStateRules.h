// What the meeting room window's one-second refresh shows of the room's
// mode and of my own role and rights: which mode segment is selected and
// whether I may switch it, whether my own voice and video buttons are
// enabled, whether I may draw on the whiteboard, and the whiteboard
// button's state.  One pure function, so the rules read as one table.
//
// Any thread.
#pragma once

#include <cstdint>

struct MeetingStateInput {
  int32_t userType = 0;  // 1 chair, 2 attendee, 3 assistant
  uint32_t status = 0;   // my status word (ST_WB 0x800, ST_SPEAKER 0x100000 read)
  bool combineStream = false;
  bool adminMode = false;
  bool speakFree = false;
  bool meSpeaker = false;
  bool camera = true;  // my camera's preview runs
};

struct MeetingStateView {
  int segment = 1;  // 0 "Main Mode" while admin mode is on, else 1
  bool segmentEnabled = false;
  bool voiceEnabled = false;  // V
  bool videoEnabled = false;  // C
  bool canDraw = false;       // D: the first EWBSetCanDraw of the refresh
  // The whiteboard drawing right of an attendee (ST_WB without being
  // chair, assistant or speaker): EWBSetCanDraw YES follows D.
  bool drawByRight = false;
  bool wbChecked = true;   // on: no drawing right
  bool wbEnabled = false;  // disabled unless drawByRight
  // Why a control is off, as a key of the "lib" table (its tool tip);
  // null while the control is on.
  const char* segmentReason = nullptr;
  const char* voiceReason = nullptr;
  const char* videoReason = nullptr;
  // Whether a drag on the whiteboard draws (D, or drawing by right), and
  // why not when it does not.
  bool mayDraw = false;
  const char* drawReason = nullptr;
};

MeetingStateView MeetingStateRules(const MeetingStateInput& in);

// My grants (the whiteboard right ST_WB, the speaker's ST_SPEAKER) before
// the session was lost against my status once the room is entered again:
// a returned server knows nothing of grants given before, and nobody else
// tells the member.  The key of the "lib" text that says which were lost,
// or null when none was.
const char* LostGrantsNotice(uint32_t before, uint32_t after);
