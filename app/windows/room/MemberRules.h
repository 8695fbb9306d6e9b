// The member list's rules as pure functions: which portrait a member shows,
// which of his row's buttons are enabled and shown, which items the rights
// menu offers and with which states, and what each menu item and row button
// asks of the SDK.  They read only the member's record, my own role, the
// room's kind and modes and the SDK's answers, which the caller gathers.
//
// Any thread; pure (the SDK calls go to the ISdk the caller passes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/facade/ZVSDKRecords.h"
#include "sdk/core/CGlobalStatusWords.h"

class ISdk;

// The member status bits the room window reads (ST_VOICECAST, ST_VIDEOCAST,
// ST_HANDUP, ST_RECORD, ST_WB, ST_SPEAKER, ST_BANTEXT, ST_BANP2P) are named
// in the SDK core's CGlobalStatusWords.h.

// User types.
inline constexpr int32_t kMemberChair = 1;
inline constexpr int32_t kMemberAttendee = 2;
inline constexpr int32_t kMemberAssistant = 3;

// Terminal kinds (the record's UserTypeEx, a character code).
inline constexpr int32_t kTerminalIPhone = '3';
inline constexpr int32_t kTerminalIPad = '4';
inline constexpr int32_t kTerminalAndroid = '5';
inline constexpr int32_t kTerminalMac = ':';

inline bool IsChairOrAssistant(int32_t type) { return type == kMemberChair || type == kMemberAssistant; }

// A row's portrait; speaker: the member holds ST_SPEAKER, whatever his
// type (a chair or assistant who speaks keeps his own portrait).
struct RowPortrait {
  std::string image;
  bool speaker = false;
};
RowPortrait MemberPortrait(const ZVSDK_UserInfo& member);
// The window's own portrait (no speaker portrait there).
std::string OwnPortrait(const ZVSDK_UserInfo& me);

// The room as the rules see it.
struct RoomModes {
  bool combineStream = false;
  bool adminMode = false;
  bool speakFree = false;
  int32_t myType = 0;
  uint32_t myId = 0;
};

// The SDK's answers about one row's member.
struct RowAnswers {
  bool viewingChannel0 = false;     // IsViewUserVideo(member, 0)
  bool castingMainChannel = false;  // IsCastUserVideo(member, main channel)
  bool castingChannel0 = false;     // IsCastUserVideo(member, 0)
};
RowAnswers AskRow(ISdk& sdk, const ZVSDK_UserInfo& member);

struct ButtonRule {
  bool enabled = false;
  bool visible = true;
  bool operator==(const ButtonRule&) const = default;
};
struct RowButtons {
  ButtonRule voice, castVideo, viewVideo, speaker;
  // The voice button and the name take their combined-stream places.
  bool combinedLayout = false;
  bool operator==(const RowButtons&) const = default;
};
RowButtons MemberRowButtons(const ZVSDK_UserInfo& member, bool speakerMark, const RoomModes& room,
                            const RowAnswers& answers);

// The rights menu.
enum class MenuAction { kAudio, kVideo, kWhiteboard, kChat, kWhisper, kKickOut };
struct MenuItem {
  MenuAction action;
  // The "lib" key of its title.
  const char* title;
  bool checked = false;
  bool operator==(const MenuItem& o) const {
    return action == o.action && std::string(title) == o.title && checked == o.checked;
  }
};
// What the menu says of its member.
struct MenuFlags {
  bool voice = false;      // ST_VOICECAST
  bool videoCast = false;  // ST_VIDEOCAST
  bool videoView = false;  // IsViewUserVideo(member, 0)
  bool whiteboard = false;
  bool textBanned = false;
  bool whisperBanned = false;
};
MenuFlags MenuFlagsOf(const ZVSDK_UserInfo& member, bool viewingChannel0);
// The items after the title and the separator, in order; none for a
// member who is me (the caller opens no menu for him).
std::vector<MenuItem> MemberMenuItems(const RoomModes& room, const MenuFlags& flags);
// Whether the title item acts (for an attendee it shows disabled).
inline bool MenuTitleEnabled(int32_t myType) { return myType != kMemberAttendee; }
// The SDK call of an item chosen while its state was checked; speakFree:
// the mode in which the menu was made (its video item views in speak-free
// mode and casts otherwise).
void RunMenuAction(ISdk& sdk, MenuAction action, uint32_t target, bool checked, bool speakFree);

// The member rows' buttons.
enum class RowButton { kVoice, kCastVideo, kViewVideo, kSpeaker };
// The SDK calls of a click on a row button of member id (channel: his main
// video channel), myId being my own id.
void RunRowButton(ISdk& sdk, RowButton button, uint32_t id, int32_t channel, uint32_t myId);
