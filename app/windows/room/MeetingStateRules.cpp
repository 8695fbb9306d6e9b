#include "app/windows/room/MeetingStateRules.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {}  // namespace

MeetingStateView MeetingStateRules(const MeetingStateInput& in) {
  MeetingStateView v;
  // User types 1 and 3 both count as chair here.
  const bool chair = in.userType == 1 || in.userType == 3;
  v.segment = in.adminMode ? 0 : 1;
  v.segmentEnabled = chair;

  if (in.combineStream) {
    // One combined stream: nobody casts his own camera into it.
    v.voiceEnabled = chair || !in.adminMode;
    v.videoEnabled = false;
    v.canDraw = chair;
  } else if (in.speakFree) {
    v.voiceEnabled = true;
    v.videoEnabled = false;
    v.canDraw = chair;
  } else {
    v.voiceEnabled = chair;
    v.videoEnabled = chair;
    v.canDraw = chair;
  }
  // Being speaker enables voice, video and drawing in every mode except the combined stream.
  if (!in.combineStream && in.meSpeaker) {
    v.voiceEnabled = true;
    v.videoEnabled = true;
    v.canDraw = true;
  }

  const bool speaker = (in.status & ST_SPEAKER) != 0;
  if ((in.status & ST_WB) != 0 || speaker || chair) {
    v.wbChecked = false;
    // Reached with ST_WB set and neither chair nor speaker, so only an attendee holding the
    // whiteboard right draws by right.
    v.drawByRight = !chair && !speaker;
  } else {
    v.wbChecked = true;
  }
  v.wbEnabled = v.drawByRight;

  if (!v.segmentEnabled) v.segmentReason = "Only the chair can change the mode";
  if (!v.voiceEnabled) v.voiceReason = "Only the chair or a speaker can speak in this mode";
  if (!v.videoEnabled) {
    // Without a camera no right would help, so that is the reason given.
    if (!in.camera) {
      v.videoReason = "There is no camera to send video from";
    } else if (in.combineStream) {
      v.videoReason = "The room sends one combined stream";
    } else if (in.speakFree) {
      v.videoReason = "Only a speaker can send video in free mode";
    } else {
      v.videoReason = "Only the chair or a speaker can send video in this mode";
    }
  }
  v.mayDraw = v.canDraw || v.drawByRight;
  if (!v.mayDraw) v.drawReason = "Only the chair, a speaker or a member with the whiteboard right can draw";
  return v;
}

const char* LostGrantsNotice(uint32_t before, uint32_t after) {
  // Bits set before and clear after: before 0x100800, after 0x800 gives 0x100000, so only the
  // speaker notice.
  const uint32_t lost = before & ~after;
  const bool right = (lost & ST_WB) != 0;
  const bool speaker = (lost & ST_SPEAKER) != 0;
  if (right && speaker)
    return "After the reconnection you no longer hold the whiteboard right and are no longer speaker";
  if (right) return "After the reconnection you no longer hold the whiteboard right";
  if (speaker) return "After the reconnection you are no longer speaker";
  return nullptr;
}
