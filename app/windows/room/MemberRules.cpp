/*
 * Derives what a member's row and rights menu show from his record and the room's modes, and turns
 * the row buttons and menu items into SDK calls. Portraits come from the role, with the device
 * deciding for attendees. MemberRowButtons takes its video answers from AskRow, which asks the SDK
 * first. Each menu item carries a checked state that RunMenuAction inverts into the request it
 * sends.
 */
#include "app/windows/room/MemberRules.h"

#include "app/ISdk.h"

namespace {

std::string DevicePortrait(int32_t terminal) {
  switch (terminal) {
    case kTerminalIPhone:
      return "user_iphone";
    case kTerminalIPad:
      return "user_ipad";
    case kTerminalAndroid:
      return "user_android";
    case kTerminalMac:
      return "user_mac";
    default:
      // Any terminal other than the four listed gets the generic portrait.
      return "user_s";
  }
}

std::string RolePortrait(const ZVSDK_UserInfo& u) {
  switch (u.nUserType) {
    case kMemberChair:
      return "user_t";
    case kMemberAssistant:
      return "user_a";
    case kMemberAttendee:
      return DevicePortrait(u.UserTypeEx);
    default:
      // An unknown user type gets an empty name.
      return {};
  }
}

}  // namespace

RowPortrait MemberPortrait(const ZVSDK_UserInfo& member) {
  // A speaker is marked; a chair or assistant keeps the role portrait, while an attendee's is
  // replaced.
  if ((member.dwStatus & ST_SPEAKER) == 0) return {RolePortrait(member), false};
  if (IsChairOrAssistant(member.nUserType)) return {RolePortrait(member), true};
  return {"user_speaker", true};
}

std::string OwnPortrait(const ZVSDK_UserInfo& me) { return RolePortrait(me); }

RowAnswers AskRow(ISdk& sdk, const ZVSDK_UserInfo& member) {
  // Three queries in RowAnswers' field order: viewing channel 0, casting on his main capture
  // channel, and casting on channel 0.
  return RowAnswers{sdk.IsViewUserVideo(member.dwUserID, 0), sdk.IsCastUserVideo(member.dwUserID, member.nMainVidCap),
                    sdk.IsCastUserVideo(member.dwUserID, 0)};
}

RowButtons MemberRowButtons(const ZVSDK_UserInfo& member, bool speakerMark, const RoomModes& room,
                            const RowAnswers& answers) {
  const bool chair = IsChairOrAssistant(room.myType);
  const bool ownRow = member.dwUserID == room.myId;
  RowButtons b;
  // The modes are tried in order, combined stream first. Example: an attendee in a free-speaking
  // room without admin mode, on another member's row marked speaker, gets view and cast video
  // enabled but no voice.
  if (room.combineStream) {
    b.combinedLayout = true;
    b.voice.enabled = chair || (ownRow && !room.adminMode);
  } else if (room.speakFree) {
    b.viewVideo.enabled = true;
    if (chair) {
      b.voice.enabled = true;
      b.speaker.enabled = true;
    } else if (ownRow) {
      b.voice.enabled = true;
    }
    if (speakerMark) b.castVideo.enabled = true;
    // Admin mode narrows viewing to members casting their main channel.
    if (room.adminMode) b.viewVideo.enabled = answers.castingMainChannel;
  } else {
    if (chair) {
      b.voice.enabled = b.castVideo.enabled = b.speaker.enabled = true;
    } else if (ownRow && speakerMark) {
      b.voice.enabled = b.castVideo.enabled = true;
    }
    b.viewVideo.enabled = answers.castingChannel0;
  }
  // Visibility is set apart from enabling: a combined stream hides the cast, view and speaker
  // buttons, the own row never offers viewing himself, and chairs and assistants have no speaker
  // button.
  b.castVideo.visible = !room.combineStream;
  b.viewVideo.visible = !ownRow && !room.combineStream;
  b.speaker.visible = !IsChairOrAssistant(member.nUserType) && !room.combineStream;
  return b;
}

MenuFlags MenuFlagsOf(const ZVSDK_UserInfo& member, bool viewingChannel0) {
  const uint32_t s = member.dwStatus;
  return MenuFlags{(s & ST_VOICECAST) != 0, (s & ST_VIDEOCAST) != 0, viewingChannel0,
                   (s & ST_WB) != 0,        (s & ST_BANTEXT) != 0,   (s & ST_BANP2P) != 0};
}

std::vector<MenuItem> MemberMenuItems(const RoomModes& room, const MenuFlags& flags) {
  const MenuItem video = room.speakFree ? MenuItem{MenuAction::kVideo, "View Video", flags.videoView}
                                        : MenuItem{MenuAction::kVideo, "Broadcast Video", flags.videoCast};
  // Anyone other than a chair or assistant gets no menu in combined or admin mode, and otherwise
  // only the video item.
  if (!IsChairOrAssistant(room.myType)) {
    if (room.combineStream || room.adminMode) return {};
    return {video};
  }
  std::vector<MenuItem> items{{MenuAction::kAudio, "Audio Status", flags.voice}};
  if (!room.combineStream) items.push_back(video);
  items.push_back({MenuAction::kWhiteboard, "Whiteboard Permissions", flags.whiteboard});
  items.push_back({MenuAction::kChat, "Chat Permissions", !flags.textBanned});
  items.push_back({MenuAction::kWhisper, "Whisper Permissions", !flags.whisperBanned});
  // Kick Out is never shown checked, so it carries no state.
  items.push_back({MenuAction::kKickOut, "Kick Out", false});
  return items;
}

// Each item sends the opposite of what its check showed, turning on what was off.
void RunMenuAction(ISdk& sdk, MenuAction action, uint32_t target, bool checked, bool speakFree) {
  switch (action) {
    case MenuAction::kAudio:
      sdk.CastUserAudio(target, !checked);
      break;
    case MenuAction::kVideo:
      if (speakFree) {
        sdk.ViewUserVideo(target, 0, !checked);
      } else {
        sdk.CastUserVideo(target, 0, !checked);
      }
      break;
    case MenuAction::kWhiteboard:
      sdk.SetUserPower(target, ST_WB, !checked);
      break;
    // Checked means allowed: choosing it bans.
    case MenuAction::kChat:
      sdk.SetUserPower(target, ST_BANTEXT, checked);
      break;
    case MenuAction::kWhisper:
      sdk.SetUserPower(target, ST_BANP2P, checked);
      break;
    case MenuAction::kKickOut:
      sdk.KickOutUser(target, 0);
      break;
  }
}

void RunRowButton(ISdk& sdk, RowButton button, uint32_t id, int32_t channel, uint32_t myId) {
  const bool mine = id == myId;
  switch (button) {
    case RowButton::kVoice:
      if (mine) {
        // The own row starts or stops his own sending; another member's row goes through the
        // per-member call.
        sdk.StartCastAudio(!sdk.IsCastAudio());
      } else {
        sdk.CastUserAudio(id, !sdk.IsCastUserAudio(id));
      }
      break;
    case RowButton::kCastVideo:
      if (mine) {
        sdk.StartCastVideo(!sdk.IsCastVideo(channel), 0);
      } else {
        sdk.CastUserVideo(id, channel, !sdk.IsCastUserVideo(id, channel));
      }
      break;
    case RowButton::kViewVideo:
      sdk.ViewUserVideo(id, channel, !sdk.IsViewUserVideo(id, channel));
      break;
    case RowButton::kSpeaker: {
      // The speaker state is read once and its opposite is applied to speaker, audio and video
      // together, so one click grants and starts both streams or ends all three.
      const bool speaker = sdk.IsUserSpeaker(id);
      sdk.SetUserSpeaker(id, !speaker);
      sdk.CastUserAudio(id, !speaker);
      sdk.CastUserVideo(id, channel, !speaker);
      break;
    }
  }
}
