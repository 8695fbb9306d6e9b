// The refresh's rules: the mode segment, my own voice (V) and video (C)
// buttons, drawing (D) and the whiteboard button, for every kind of room
// and mode, for chairs, assistants, attendees and speakers.
#include <gtest/gtest.h>

#include <string>

#include "app/windows/room/MeetingStateRules.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

// The user types the rules compare against; the tables also use type 0, which they expect to turn
// every control off.
constexpr int32_t kChair = 1;
constexpr int32_t kAttendee = 2;
constexpr int32_t kAssistant = 3;
// Status bits that grant nothing here; the whiteboard and lost-grant tables mix them in to show
// the rules look only at ST_WB and ST_SPEAKER.
constexpr uint32_t kOtherBits = ST_VOICECAST | ST_VIDEOCAST | ST_BANTEXT;

TEST(MeetingStateRules, OwnControlsByRoomModeAndRole) {
  // Each row is one room, mode and role, with the expected voice (v), video (c) and drawing (d).
  // For example, an attendee speaker gets all three in a speak-free room, but nothing in a
  // combined admin room.
  struct Row {
    const char* name;
    // Aggregate-initialized in field order {type, status, combined, admin, speak-free,
    // IsMeSpeaker}; any field a row leaves out keeps its default.
    MeetingStateInput in;
    bool v, c, d;
  };
  // {type, status, combined, admin, speak-free, IsMeSpeaker}
  const Row rows[] = {
      {"combined, admin, chair", {kChair, 0, true, true, false, false}, true, false, true},
      {"combined, admin, assistant", {kAssistant, 0, true, true, false, false}, true, false, true},
      {"combined, admin, attendee", {kAttendee, 0, true, true, false, false}, false, false, false},
      {"combined, free, chair", {kChair, 0, true, false, true, false}, true, false, true},
      {"combined, free, attendee", {kAttendee, 0, true, false, true, false}, true, false, false},
      {"combined: being speaker changes nothing", {kAttendee, 0, true, true, false, true}, false, false, false},
      {"speak-free, chair", {kChair, 0, false, false, true, false}, true, false, true},
      {"speak-free, attendee", {kAttendee, 0, false, false, true, false}, true, false, false},
      {"speak-free, attendee speaker", {kAttendee, 0, false, false, true, true}, true, true, true},
      {"chaired, chair", {kChair, 0, false, true, false, false}, true, true, true},
      {"chaired, assistant", {kAssistant, 0, false, true, false, false}, true, true, true},
      {"chaired, attendee", {kAttendee, 0, false, true, false, false}, false, false, false},
      {"chaired, attendee becomes speaker", {kAttendee, 0, false, true, false, true}, true, true, true},
      {"no mode at all, attendee", {kAttendee, 0, false, false, false, false}, false, false, false},
      {"before the first refresh: type 0", {0, 0, false, false, false, false}, false, false, false},
  };
  for (const Row& r : rows) {
    // Tags any failure with the row's name, so a wrong expectation points at its case rather than
    // just the loop.
    SCOPED_TRACE(r.name);
    const MeetingStateView v = MeetingStateRules(r.in);
    // Only the three booleans are checked here; the reasons behind a false are checked by the next
    // test.
    EXPECT_EQ(v.voiceEnabled, r.v);
    EXPECT_EQ(v.videoEnabled, r.c);
    EXPECT_EQ(v.canDraw, r.d);
  }
}

// Each control a rule turns off carries the rule as its tool tip; a
// control that is on carries none.
TEST(MeetingStateRules, ADisabledControlSaysWhichRule) {
  struct Row {
    const char* name;
    // The rows that stop before the seventh field, camera, keep its default. "combined, admin,
    // chair" then expects kCombined and not kNoCamera, so that default must mean a camera is
    // present.
    MeetingStateInput in;
    const char* segment;
    const char* voice;
    const char* video;
  };
  // Each control's tool tip is compared by content with these strings, so a change in the rules'
  // wording must also be made here.
  const char* const kMode = "Only the chair can change the mode";
  const char* const kSpeak = "Only the chair or a speaker can speak in this mode";
  const char* const kCombined = "The room sends one combined stream";
  const char* const kFreeVideo = "Only a speaker can send video in free mode";
  const char* const kChairedVideo = "Only the chair or a speaker can send video in this mode";
  const char* const kNoCamera = "There is no camera to send video from";
  // {type, status, combined, admin, speak-free, IsMeSpeaker, camera}
  const Row rows[] = {
      {"combined, admin, chair", {kChair, 0, true, true, false, false}, nullptr, nullptr, kCombined},
      {"combined, admin, attendee", {kAttendee, 0, true, true, false, false}, kMode, kSpeak, kCombined},
      {"speak-free, chair", {kChair, 0, false, false, true, false}, nullptr, nullptr, kFreeVideo},
      {"speak-free, attendee speaker", {kAttendee, 0, false, false, true, true}, kMode, nullptr, nullptr},
      {"chaired, chair", {kChair, 0, false, true, false, false}, nullptr, nullptr, nullptr},
      {"chaired, attendee", {kAttendee, 0, false, true, false, false}, kMode, kSpeak, kChairedVideo},
      // No camera is the reason above any right; it turns nothing off itself.
      {"chaired, attendee, no camera", {kAttendee, 0, false, true, false, false, false}, kMode, kSpeak, kNoCamera},
      {"combined, chair, no camera", {kChair, 0, true, true, false, false, false}, nullptr, nullptr, kNoCamera},
      {"chaired, chair, no camera", {kChair, 0, false, true, false, false, false}, nullptr, nullptr, nullptr},
  };
  // Compares two nullable C strings by content: two nulls are equal, and exactly one null is
  // unequal. It never builds a std::string from a null pointer.
  auto same = [](const char* a, const char* b) {
    return a == nullptr ? b == nullptr : b != nullptr && std::string(a) == b;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const MeetingStateView v = MeetingStateRules(r.in);
    EXPECT_TRUE(same(v.segmentReason, r.segment));
    EXPECT_TRUE(same(v.voiceReason, r.voice));
    EXPECT_TRUE(same(v.videoReason, r.video));
    // The invariant for every row: a control is enabled exactly when its reason is null. A rule
    // that disables a control must therefore give it a reason.
    EXPECT_EQ(v.segmentReason == nullptr, v.segmentEnabled);
    EXPECT_EQ(v.voiceReason == nullptr, v.voiceEnabled);
    EXPECT_EQ(v.videoReason == nullptr, v.videoEnabled);
  }
}

// The segment index follows adminMode alone (0 when set, 1 when not), while only chair and
// assistant may switch it.
TEST(MeetingStateRules, ModeSegment) {
  struct Row {
    const char* name;
    int32_t type;
    bool admin;
    int segment;
    bool enabled;
  };
  const Row rows[] = {
      {"admin mode: Main Mode", kChair, true, 0, true},
      {"no admin mode: Free Mode", kAssistant, false, 1, true},
      {"an attendee sees it, cannot switch", kAttendee, true, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Default-constructed, with only type and admin set; the segment must not depend on the other
    // fields.
    MeetingStateInput in;
    in.userType = r.type;
    in.adminMode = r.admin;
    const MeetingStateView v = MeetingStateRules(in);
    EXPECT_EQ(v.segment, r.segment);
    EXPECT_EQ(v.segmentEnabled, r.enabled);
  }
}

// The whiteboard button is checked only for an attendee with no grant. ST_WB gives drawByRight
// only to a plain attendee, even in a combined room; a speaker or an assistant holding it gains
// nothing.
TEST(MeetingStateRules, WhiteboardButton) {
  struct Row {
    const char* name;
    int32_t type;
    uint32_t status;
    bool combined;
    bool checked, enabled, byRight;
  };
  const Row rows[] = {
      {"an attendee without rights: on, disabled", kAttendee, 0, false, true, false, false},
      {"an attendee with ST_WB draws, even in a combined room", kAttendee, ST_WB, true, false, true, true},
      {"an attendee with ST_WB in another room", kAttendee, ST_WB, false, false, true, true},
      {"a speaker: off, no extra grant", kAttendee, ST_SPEAKER, false, false, false, false},
      {"a speaker holding ST_WB too", kAttendee, ST_SPEAKER | ST_WB, false, false, false, false},
      {"a chair: off", kChair, 0, false, false, false, false},
      {"an assistant holding ST_WB: no extra grant", kAssistant, ST_WB, false, false, false, false},
      {"other bits do not count", kAttendee, kOtherBits, false, true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MeetingStateInput in;
    in.userType = r.type;
    in.status = r.status;
    in.combineStream = r.combined;
    // Mode flags other than combineStream stay at their defaults, so these rows test status and
    // role alone.
    const MeetingStateView v = MeetingStateRules(in);
    EXPECT_EQ(v.wbChecked, r.checked);
    EXPECT_EQ(v.wbEnabled, r.enabled);
    EXPECT_EQ(v.drawByRight, r.byRight);
  }
}

}  // namespace

namespace {

// A drag on the whiteboard draws for the chair, an assistant, a speaker
// and a member with the whiteboard right; anyone else is told why.
TEST(MeetingStateRules, WhoMayDrawAndWhyNot) {
  // Drawing is allowed for the chair, an assistant, a speaker outside a combined room, or any
  // attendee holding ST_WB.
  struct Row {
    const char* name;
    MeetingStateInput in;
    bool mayDraw;
  };
  // {type, status, combined, admin, speak-free, IsMeSpeaker}
  const Row rows[] = {
      {"chaired, chair", {kChair, 0, false, true, false, false}, true},
      {"speak-free, assistant", {kAssistant, 0, false, false, true, false}, true},
      {"chaired, attendee", {kAttendee, 0, false, true, false, false}, false},
      {"speak-free, attendee", {kAttendee, 0, false, false, true, false}, false},
      {"chaired, attendee with the whiteboard right", {kAttendee, ST_WB, false, true, false, false}, true},
      {"combined, attendee with the whiteboard right", {kAttendee, ST_WB, true, true, false, false}, true},
      {"chaired, attendee speaker", {kAttendee, 0, false, true, false, true}, true},
      {"combined, attendee speaker without the right", {kAttendee, 0, true, true, false, true}, false},
  };
  const std::string why = "Only the chair, a speaker or a member with the whiteboard right can draw";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const MeetingStateView v = MeetingStateRules(r.in);
    EXPECT_EQ(v.mayDraw, r.mayDraw);
    // mayDraw must always equal canDraw || drawByRight. For "combined, attendee speaker without
    // the right", canDraw is false because a combined room ignores speaker status, and drawByRight
    // is false without ST_WB, so drawing is refused.
    EXPECT_EQ(v.mayDraw, v.canDraw || v.drawByRight) << "what the board is told";
    // A null drawReason is mapped to an empty string, so an allowed drag expects no reason and a
    // refused one expects the single shared sentence.
    EXPECT_EQ(v.drawReason == nullptr ? std::string() : std::string(v.drawReason), r.mayDraw ? "" : why);
  }
}

// The grants a member held before his session was lost and does not hold
// once the room is entered again are told; other bits, and grants kept or
// gained, are not.
TEST(MeetingStateRules, LostGrantsAreToldOthersAreNot) {
  // Each row is the status before the session was lost, the status after re-entering, and the
  // expected notice, or null for none.
  struct Row {
    const char* name;
    uint32_t before, after;
    const char* notice;
  };
  const char* both = "After the reconnection you no longer hold the whiteboard right and are no longer speaker";
  const char* right = "After the reconnection you no longer hold the whiteboard right";
  const char* speaker = "After the reconnection you are no longer speaker";
  // The notice depends only on which of ST_WB and ST_SPEAKER are set in before but clear in after.
  // For example, before ST_WB|ST_SPEAKER and after ST_SPEAKER loses only ST_WB, so the notice is
  // `right`.
  const Row rows[] = {
      {"both lost", ST_WB | ST_SPEAKER | kOtherBits, kOtherBits, both},
      {"the whiteboard right lost", ST_WB | ST_SPEAKER, ST_SPEAKER, right},
      {"the speaker lost", ST_WB | ST_SPEAKER, ST_WB, speaker},
      {"both kept", ST_WB | ST_SPEAKER, ST_WB | ST_SPEAKER | kOtherBits, nullptr},
      {"only other bits lost", kOtherBits, 0, nullptr},
      {"none held", 0, 0, nullptr},
      {"gained", 0, ST_WB | ST_SPEAKER, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const char* got = LostGrantsNotice(r.before, r.after);
    // Both sides map null to "(none)", so a null result compares safely and prints readably when
    // it fails.
    EXPECT_EQ(std::string(got != nullptr ? got : "(none)"), std::string(r.notice != nullptr ? r.notice : "(none)"));
  }
}

}  // namespace
