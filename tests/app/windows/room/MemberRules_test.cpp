// The member list's rules: portraits, the row buttons, the rights menu and
// the SDK calls of its items and of the row buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeSdk.h"
#include "app/windows/room/MemberRules.h"

namespace {

// Builds a record zeroed by {} and fills in only the id, type, status bits and terminal code.
ZVSDK_UserInfo Member(uint32_t id, int32_t type, uint32_t status = 0, int32_t terminal = 0) {
  ZVSDK_UserInfo u{};
  u.dwUserID = id;
  u.nUserType = type;
  u.dwStatus = status;
  u.UserTypeEx = terminal;
  return u;
}

TEST(MemberRules, RowPortraits) {
  struct Row {
    const char* name;
    int32_t type;
    uint32_t status;
    int32_t terminal;
    const char* image;
    bool speaker;
  };
  // As the row names read, type 1 is chair, 2 attendee and 3 assistant. An unknown terminal ('Z')
  // or zero gives "user_s", and an unknown type without the speaker bit gives an empty image. With
  // ST_SPEAKER the speaker flag is set, and attendees and unknown types switch to "user_speaker"
  // while chair and assistant keep their own portraits. Status bits other than ST_SPEAKER change
  // nothing.
  const Row rows[] = {
      {"chair", 1, 0, 0, "user_t", false},
      {"assistant", 3, 0, ':', "user_a", false},
      {"attendee on an iPhone", 2, 0, '3', "user_iphone", false},
      {"attendee on an iPad", 2, 0, '4', "user_ipad", false},
      {"attendee on Android", 2, 0, '5', "user_android", false},
      {"attendee on a Mac", 2, 0, ':', "user_mac", false},
      {"attendee on device Z", 2, 0, 'Z', "user_s", false},
      {"attendee on a PC", 2, 0, 0, "user_s", false},
      {"unknown type", 7, 0, '3', "", false},
      {"attendee speaker", 2, ST_SPEAKER, '3', "user_speaker", true},
      {"chair speaker", 1, ST_SPEAKER, 0, "user_t", true},
      {"assistant speaker", 3, ST_SPEAKER, 0, "user_a", true},
      {"unknown type speaker", 9, ST_SPEAKER, 0, "user_speaker", true},
      {"other bits only", 2, ST_VOICECAST | ST_HANDUP | ST_WB, ':', "user_mac", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row uses user id 1, so only type, status and terminal can decide the result.
    const RowPortrait p = MemberPortrait(Member(1, r.type, r.status, r.terminal));
    EXPECT_EQ(p.image, r.image);
    EXPECT_EQ(p.speaker, r.speaker);
  }
}

// OwnPortrait returns only an image name and ignores the speaker bit: a speaking attendee on a Mac
// still gets "user_mac". Chair and assistant are chosen by type before any device, so an assistant
// with terminal '5' stays "user_a".
TEST(MemberRules, OwnPortraits) {
  struct Row {
    const char* name;
    int32_t type;
    uint32_t status;
    int32_t terminal;
    const char* image;
  };
  const Row rows[] = {
      {"chair", 1, 0, 0, "user_t"},
      {"assistant", 3, 0, '5', "user_a"},
      {"attendee on Android", 2, 0, '5', "user_android"},
      {"attendee on an iPad", 2, 0, '4', "user_ipad"},
      {"attendee on an iPhone", 2, 0, '3', "user_iphone"},
      {"attendee on a Mac", 2, 0, ':', "user_mac"},
      {"attendee on a PC", 2, 0, '1', "user_s"},
      {"attendee who speaks: by device", 2, ST_SPEAKER, ':', "user_mac"},
      {"unknown type", 0, 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(OwnPortrait(Member(1, r.type, r.status, r.terminal)), r.image);
  }
}

// Four flags in the order voice, cast video, view video, speaker.
std::string Flags(const RowButtons& b, bool ButtonRule::*field) {
  // Example: a voice rule and a speaker rule whose field is true, with the other two false, give
  // "1001".
  std::string s;
  for (const ButtonRule* r : {&b.voice, &b.castVideo, &b.viewVideo, &b.speaker}) s += (r->*field) ? '1' : '0';
  return s;
}

TEST(MemberRules, RowButtons) {
  // Own rows use kMe as the member's id and other rows use kOther, so ownRow decides which id the
  // record carries.
  constexpr uint32_t kMe = 10;
  constexpr uint32_t kOther = 20;
  struct Row {
    const char* name;
    bool combined, admin, speakFree;
    int32_t myType;
    bool ownRow;
    int32_t memberType;
    bool speakerMark;
    bool castingMain, casting0;
    const char* enabled;  // voice, cast, view, speaker
    const char* visible;
  };
  // Reading one entry: "speak-free, chair, attendee's row" has enabled "1011", meaning voice, view
  // and speaker can be clicked but cast cannot, and visible "1111", meaning all four are shown.
  // Every combined row here shows only the voice button. castingMain and casting0 are the SDK's
  // answers, passed as the second and third fields of RowAnswers, and the first field is false
  // throughout.
  const Row rows[] = {
      {"combined, chair, another's row", true, false, false, 1, false, 2, false, true, true, "1000", "1000"},
      {"combined, attendee, own row, admin off", true, false, false, 2, true, 2, false, false, false, "1000", "1000"},
      {"combined, attendee, own row, admin on", true, true, false, 2, true, 2, false, false, false, "0000", "1000"},
      {"combined, attendee, another's row", true, false, false, 2, false, 2, true, false, false, "0000", "1000"},
      {"speak-free, chair, attendee's row", false, false, true, 1, false, 2, false, false, false, "1011", "1111"},
      {"speak-free, attendee, own row", false, false, true, 2, true, 2, false, false, false, "1010", "1101"},
      {"speak-free, attendee, speaker's row", false, false, true, 2, false, 2, true, false, false, "0110", "1111"},
      {"speak-free, admin on, assistant, not casting", false, true, true, 3, false, 2, false, false, true, "1001",
       "1111"},
      {"speak-free, admin on, chair, casting main", false, true, true, 1, false, 2, false, true, false, "1011", "1111"},
      {"speak-free, attendee, the chair's row", false, false, true, 2, false, 1, false, false, false, "0010", "1110"},
      {"chaired, chair, attendee not casting", false, true, false, 1, false, 2, false, true, false, "1101", "1111"},
      {"chaired, chair, attendee casting", false, false, false, 1, false, 2, false, false, true, "1111", "1111"},
      {"chaired, attendee, own row as speaker", false, true, false, 2, true, 2, true, false, false, "1100", "1101"},
      {"chaired, attendee, own row", false, false, false, 2, true, 2, false, false, true, "0010", "1101"},
      {"chaired, attendee, speaker's row casting", false, false, false, 2, false, 2, true, false, true, "0010", "1111"},
      {"chaired, assistant, own row", false, false, false, 3, true, 3, false, false, false, "1101", "1100"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The RoomModes fields in order: combined, admin, speak-free, my own type and my own id.
    const RoomModes room{r.combined, r.admin, r.speakFree, r.myType, kMe};
    const ZVSDK_UserInfo member = Member(r.ownRow ? kMe : kOther, r.memberType);
    const RowButtons b = MemberRowButtons(member, r.speakerMark, room, RowAnswers{false, r.castingMain, r.casting0});
    EXPECT_EQ(Flags(b, &ButtonRule::enabled), r.enabled);
    EXPECT_EQ(Flags(b, &ButtonRule::visible), r.visible);
    // combinedLayout follows the combined mode in every row.
    EXPECT_EQ(b.combinedLayout, r.combined);
  }
}

TEST(MemberRules, Menus) {
  // Voice and video cast on, not viewed, no whiteboard, text chat banned,
  // private chat allowed.
  const MenuFlags flags{true, true, false, false, true, false};
  using A = MenuAction;
  // The third field is the checked state. Audio and Broadcast Video come from voice and videoCast.
  // Whiteboard is off. Chat is checked when chat is allowed, so the text ban makes it false, and
  // whisper is true because whisper is not banned. Kick Out is never checked.
  const std::vector<MenuItem> chairFull{{A::kAudio, "Audio Status", true},
                                        {A::kVideo, "Broadcast Video", true},
                                        {A::kWhiteboard, "Whiteboard Permissions", false},
                                        {A::kChat, "Chat Permissions", false},
                                        {A::kWhisper, "Whisper Permissions", true},
                                        {A::kKickOut, "Kick Out", false}};
  std::vector<MenuItem> chairSpeakFree = chairFull;
  // In speak-free mode the video item becomes "View Video", checked from videoView, which is false
  // here.
  chairSpeakFree[1] = {A::kVideo, "View Video", false};
  std::vector<MenuItem> chairCombined = chairFull;
  // Combined mode removes the video item and leaves the other five in order.
  chairCombined.erase(chairCombined.begin() + 1);
  struct Row {
    const char* name;
    bool combined, admin, speakFree;
    int32_t myType;
    std::vector<MenuItem> items;
  };
  // Chair and assistant get the whole menu in these rows. Under admin an attendee gets nothing,
  // and without admin an attendee or an unknown type gets only the video item, named by speak-free
  // mode.
  const Row rows[] = {
      {"combined, chair", true, false, false, 1, chairCombined},
      {"combined, admin on, assistant", true, true, false, 3, chairCombined},
      {"combined, attendee", true, false, false, 2, {}},
      {"admin on, chair", false, true, false, 1, chairFull},
      {"admin on, speak-free, assistant", false, true, true, 3, chairSpeakFree},
      {"admin on, attendee", false, true, false, 2, {}},
      {"admin off, chair", false, false, false, 1, chairFull},
      {"admin off, attendee", false, false, false, 2, {{A::kVideo, "Broadcast Video", true}}},
      {"admin off, speak-free, attendee", false, false, true, 2, {{A::kVideo, "View Video", false}}},
      {"admin off, unknown type", false, false, false, 0, {{A::kVideo, "Broadcast Video", true}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(MemberMenuItems(RoomModes{r.combined, r.admin, r.speakFree, r.myType, 1}, flags), r.items);
  }
  // The menu title is enabled for types 1 and 3 and disabled for 2.
  EXPECT_TRUE(MenuTitleEnabled(1));
  EXPECT_TRUE(MenuTitleEnabled(3));
  EXPECT_FALSE(MenuTitleEnabled(2));
}

TEST(MemberRules, MenuFlagsFromTheRecord) {
  // An attendee record with four status bits set. voice, whiteboard and whisperBanned follow
  // ST_VOICECAST, ST_WB and ST_BANP2P, and textBanned stays false.
  const MenuFlags f = MenuFlagsOf(Member(1, 2, ST_VOICECAST | ST_WB | ST_BANP2P | ST_RECORD), true);
  EXPECT_TRUE(f.voice);
  EXPECT_FALSE(f.videoCast);
  EXPECT_TRUE(f.videoView);
  EXPECT_TRUE(f.whiteboard);
  EXPECT_FALSE(f.textBanned);
  EXPECT_TRUE(f.whisperBanned);
}

TEST(MemberRules, MenuActionCalls) {
  struct Row {
    const char* name;
    MenuAction action;
    bool checked, speakFree;
    const char* call;
  };
  // checked is the item's state now: unchecked switches on (1) and checked switches off (0). For
  // chat and whisper, checked means allowed, so checked bans (1) and unchecked lifts the ban (0).
  // Video calls ViewUserVideo in speak-free mode and CastUserVideo otherwise, both on channel 0.
  // Kick out ignores checked.
  const Row rows[] = {
      {"voice off: cast", MenuAction::kAudio, false, false, "CastUserAudio(7,1)"},
      {"voice on: stop", MenuAction::kAudio, true, true, "CastUserAudio(7,0)"},
      {"video, speak-free, off: view", MenuAction::kVideo, false, true, "ViewUserVideo(7,0,1)"},
      {"video, speak-free, on: stop viewing", MenuAction::kVideo, true, true, "ViewUserVideo(7,0,0)"},
      {"video, chaired, off: cast", MenuAction::kVideo, false, false, "CastUserVideo(7,0,1)"},
      {"video, chaired, on: stop", MenuAction::kVideo, true, false, "CastUserVideo(7,0,0)"},
      {"whiteboard off: grant", MenuAction::kWhiteboard, false, false, "SetUserPower(7,2048,1)"},
      {"whiteboard on: recall", MenuAction::kWhiteboard, true, false, "SetUserPower(7,2048,0)"},
      {"chat allowed: ban", MenuAction::kChat, true, false, "SetUserPower(7,4194304,1)"},
      {"chat banned: lift", MenuAction::kChat, false, false, "SetUserPower(7,4194304,0)"},
      {"whisper allowed: ban", MenuAction::kWhisper, true, false, "SetUserPower(7,268435456,1)"},
      {"whisper banned: lift", MenuAction::kWhisper, false, false, "SetUserPower(7,268435456,0)"},
      {"kick out", MenuAction::kKickOut, false, false, "KickOutUser(7,0)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeSdk sdk;
    // A fresh FakeSdk for each row, so controls holds only this action's calls, and exactly one
    // call is expected.
    RunMenuAction(sdk, r.action, 7, r.checked, r.speakFree);
    EXPECT_EQ(sdk.controls, std::vector<std::string>{r.call});
  }
}

TEST(MemberRules, RowButtonCalls) {
  constexpr uint32_t kMe = 5;
  struct Row {
    const char* name;
    RowButton button;
    uint32_t id;
    int32_t channel;
    bool active;  // what the SDK answers now for the button's state
    std::vector<std::string> calls;
  };
  // Your own voice and video use StartCastAudio and StartCastVideo, with channel 0 in the call
  // even when the row's channel is 2. Another member's buttons use the CastUser calls on the row's
  // channel. The speaker button makes three calls in order: speaker, audio, then video.
  const Row rows[] = {
      {"own voice, silent", RowButton::kVoice, kMe, 0, false, {"StartCastAudio(1)"}},
      {"own voice, casting", RowButton::kVoice, kMe, 0, true, {"StartCastAudio(0)"}},
      {"another's voice, casting", RowButton::kVoice, 7, 0, true, {"CastUserAudio(7,0)"}},
      {"another's voice, silent", RowButton::kVoice, 7, 0, false, {"CastUserAudio(7,1)"}},
      {"own video, channel 2 off", RowButton::kCastVideo, kMe, 2, false, {"StartCastVideo(1,0)"}},
      {"own video, channel 2 on", RowButton::kCastVideo, kMe, 2, true, {"StartCastVideo(0,0)"}},
      {"another's video off", RowButton::kCastVideo, 7, 1, false, {"CastUserVideo(7,1,1)"}},
      {"another's video on", RowButton::kCastVideo, 7, 1, true, {"CastUserVideo(7,1,0)"}},
      {"view another, viewing", RowButton::kViewVideo, 7, 1, true, {"ViewUserVideo(7,1,0)"}},
      {"view myself, not viewing", RowButton::kViewVideo, kMe, 0, false, {"ViewUserVideo(5,0,1)"}},
      {"make speaker",
       RowButton::kSpeaker,
       7,
       1,
       false,
       {"SetUserSpeaker(7,1)", "CastUserAudio(7,1)", "CastUserVideo(7,1,1)"}},
      {"end speaker",
       RowButton::kSpeaker,
       7,
       3,
       true,
       {"SetUserSpeaker(7,0)", "CastUserAudio(7,0)", "CastUserVideo(7,3,0)"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeSdk sdk;
    sdk.me_id = kMe;
    // active marks the member in all four of the SDK's state sets at once, keyed by id, or by id
    // and channel for video and viewing, so whichever set a button consults reads "on".
    if (r.active) {
      sdk.audio_casting.insert(r.id);
      sdk.video_casting.insert({r.id, r.channel});
      sdk.viewing.insert({r.id, r.channel});
      sdk.speakers.insert(r.id);
    }
    // kMe is given both as sdk.me_id and as the last argument, so own rows match either way.
    RunRowButton(sdk, r.button, r.id, r.channel, kMe);
    EXPECT_EQ(sdk.controls, r.calls);
  }
}

}  // namespace
