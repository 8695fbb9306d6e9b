/*
 * Applies the classroom rights rules: who counts as teacher or speaker, who holds the data-share
 * power, and how speaker and assistant powers are set, recalled and handed on when a member
 * leaves. Most entries take a RoomView snapshot of my record and the user list in one hold of the
 * session lock. They then decide on that copy after unlocking and send status packets through
 * CGlobal_SetUserStatus, so the list can change between snapshot and send. Refused gates each
 * operation that changes other members. Powers taken for myself are also ORed into my own local
 * bits through OrMyStatus.
 */
#include "sdk/core/CGlobalRights.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalClassStatus.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CZVScrCapEncSend.h"

// Ties the status bit used here to the protocol's speaker constant, so a mismatch fails the build.
static_assert(ST_SPEAKER == kZVUserStatusSpeaker);

namespace {

// What the rules need of one user record.
struct Member {
  uint32_t id = 0;
  int32_t type = 0;
  bool online = false;
  uint32_t bits = 0;
};

// A copy of the user list and the own record, taken in one hold of the
// session lock; the rules run on it after unlocking.
struct RoomView {
  Member me;
  bool chair_present = false;
  std::vector<Member> users;  // list order (ascending id)

  // Linear search over every member, online or not. The pointer stays valid only while this view
  // lives.
  const Member* Find(uint32_t id) const {
    for (const Member& m : users) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
};

Member MemberOf(const ZV_USERINFO& u) { return Member{u.dwUserID, u.nUserType, u.bOnline != 0, u.dwStatus}; }

bool IsTeacherType(int32_t type) { return type == kZVUserTypeChair || type == kZVUserTypeAssistant; }
bool IsTeacher(const Member& m) { return IsTeacherType(m.type); }
bool IsSpeaker(const Member& m) { return (m.bits & ST_SPEAKER) != 0; }

// With no global or no status block, it returns a default view: me with id 0 and type 0, and no
// users.
RoomView Snapshot(CGlobal* g) {
  RoomView v;
  if (g == nullptr || g->status == nullptr) return v;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  v.me = MemberOf(g->status->MyUserInfo);
  // The chair counts as present whenever the block's chair record has a non-zero id; its online
  // state is not checked.
  v.chair_present = g->status->ChairUserInfo.dwUserID != 0;
  const CZOvaPtrArray_C& users = g->status->pUserList->m_arrUsers;
  v.users.reserve(static_cast<size_t>(users.GetSize()));
  for (int i = 0; i < users.GetSize(); ++i) v.users.push_back(MemberOf(*static_cast<ZV_USERINFO*>(users.GetAt(i))));
  return v;
}

// The own record of the status block (and its copy in the user list), read
// under the session lock.
template <typename Fn>
auto WithMe(CGlobal* g, Fn fn) {
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return fn(g->status->MyUserInfo);
}

// A teacher holds the power only while both speaker and ST_DATASHARE bits are set. For anyone
// else, the first online speaker in list order decides, and the power is mine only if that speaker
// is me. With no online speaker, the power is free unless an online teacher or special user was
// seen. Example: online chair without speaker bit plus me as a student gives false.
bool HasDataSharePower(const RoomView& v) {
  if (IsTeacher(v.me)) return IsSpeaker(v.me) && (v.me.bits & ST_DATASHARE) != 0;
  bool governor_online = false;
  for (const Member& u : v.users) {
    if (!u.online) continue;
    if (IsSpeaker(u)) return u.id == v.me.id;
    if (IsTeacher(u) || u.type == kZVUserTypeSpecial) governor_online = true;
  }
  return !governor_online;
}

bool MayChangeOthers(const RoomView& v) {
  return IsTeacher(v.me) || v.me.type == kZVUserTypeSpecial || HasDataSharePower(v);
}

// Logs the refusal of an operation that needs the right; true when refused.
bool Refused(const RoomView& v, const char* operation, uint32_t user_id) {
  if (MayChangeOthers(v)) return false;
  ZVLog_Printf(0, "%s[%u]: user[%u] of type %d has no right to change other members, nothing sent", operation, user_id,
               v.me.id, v.me.type);
  return true;
}

// ORs bits into my own status at once: the status block's own record and
// its copy in the user list, in one hold.
void OrMyStatus(CGlobal* g, uint32_t bits) {
  ZVMStatus* s = g->status;
  std::scoped_lock lock(ZVMStatus_SessionLock(s));
  s->MyUserInfo.dwStatus |= bits;
  if (ZV_USERINFO* listed = CUserList_Find(s->pUserList, s->MyUserInfo.dwUserID)) listed->dwStatus |= bits;
}

// Sets powers on myself on the server and in my own bits at once.
void TakeForMe(CGlobal* g, const RoomView& v, uint32_t bits) {
  // Set value 1 asks the server to set these bits on my id. The same bits are ORed locally at
  // once.
  CGlobal_SetUserStatus(g, v.me.id, bits, 1);
  OrMyStatus(g, bits);
}

// Starts from all ST_POWERS and removes the bits held by online teachers other than me. Example:
// with powers A|B|C and an online assistant holding B, the result is A|C. speaker_seen reports
// whether any online non-teacher holds the speaker bit.
uint32_t FreePowers(const RoomView& v, uint8_t* speaker_seen) {
  uint32_t powers = ST_POWERS;
  uint8_t seen = 0;
  for (const Member& u : v.users) {
    if (!u.online) continue;
    if (IsTeacher(u)) {
      if (u.id != v.me.id) powers &= ~u.bits;
    } else if (IsSpeaker(u)) {
      seen = 1;
    }
  }
  if (speaker_seen != nullptr) *speaker_seen = seen;
  return powers;
}

// Returns the lowest online assistant id other than excluded_id, chosen by id and not by list
// order. Gives kCGlobalNoAssistant when there is none.
uint32_t FirstAssistant(const RoomView& v, uint32_t excluded_id) {
  uint32_t first = kCGlobalNoAssistant;
  for (const Member& u : v.users) {
    if (u.online && u.type == kZVUserTypeAssistant && u.id != excluded_id && u.id < first) first = u.id;
  }
  return first;
}

void SendSpeakerCmd(CGlobal* g, uint32_t user_id, bool on) {
  CGlobal_SendToUser(g, user_id, on ? kCGlobalCmdSpeakerOn : kCGlobalCmdSpeakerOff);
}

// A listed record as the event carries it: the members the rules need,
// or nullopt when the record is no longer in the list.
std::optional<Member> ListedMember(CGlobal* g, const ZV_USERINFO* record) {
  // The record is compared by pointer against the list before it is read, so a record already
  // taken out of the list is never dereferenced.
  if (g == nullptr || g->status == nullptr || record == nullptr) return std::nullopt;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const CZOvaPtrArray_C& users = g->status->pUserList->m_arrUsers;
  for (int i = 0; i < users.GetSize(); ++i) {
    if (users.GetAt(i) == record) return MemberOf(*record);
  }
  return std::nullopt;
}

void LeavePower(CGlobal* g, const Member& left) {
  const RoomView v = Snapshot(g);
  if (!IsTeacher(v.me)) return;
  const uint32_t powers = left.bits & ST_POWERS;
  if (v.me.type == kZVUserTypeChair) {
    if (left.type != kZVUserTypeAssistant) {
      if (IsSpeaker(left)) CGlobal_RecallSpeaker(g, left.id);
    } else if (powers != 0) {
      TakeForMe(g, v, powers);
    }
    return;
  }
  // An assistant: only the first of the remaining ones acts for the chair.
  if (FirstAssistant(v, left.id) != v.me.id) return;
  if (left.type == kZVUserTypeChair || (left.type == kZVUserTypeAssistant && !v.chair_present)) {
    if (powers != 0) TakeForMe(g, v, powers);
  } else if (IsSpeaker(left) && !v.chair_present) {
    CGlobal_RecallSpeaker(g, left.id);
  }
}

}  // namespace

// ---------------------------------------------------------------- tests

uint8_t CGlobal_IsMeTeacher(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return 0;
  return WithMe(g, [](const ZV_USERINFO& me) { return IsTeacherType(me.nUserType) ? 1 : 0; });
}

uint8_t CGlobal_IsMeSpeaker(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return 0;
  return WithMe(g, [](const ZV_USERINFO& me) { return (me.dwStatus & ST_SPEAKER) != 0 ? 1 : 0; });
}

uint8_t CGlobal_IsMeUserType15(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return 0;
  return WithMe(g, [](const ZV_USERINFO& me) { return me.nUserType == kZVUserTypeSpecial ? 1 : 0; });
}

uint8_t CGlobal_IsUserTeacher(CGlobal* g, uint32_t user_id) {
  if (g == nullptr || g->status == nullptr) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const ZV_USERINFO* u = CUserList_Find(g->status->pUserList, user_id);
  return u != nullptr && IsTeacherType(u->nUserType) ? 1 : 0;
}

uint8_t CGlobal_IsUserSpeaker(CGlobal* g, uint32_t user_id) {
  if (g == nullptr || g->status == nullptr) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const ZV_USERINFO* u = CUserList_Find(g->status->pUserList, user_id);
  return u != nullptr && (u->dwStatus & ST_SPEAKER) != 0 ? 1 : 0;
}

// The room mode flags are atomics in g->room, read without the session lock.
uint8_t CGlobal_IsAdminMode(CGlobal* g) { return g != nullptr ? g->room.AdminMode.load() : 0; }

uint8_t CGlobal_IsSpeakFreeMode(CGlobal* g) { return g != nullptr ? g->room.SpeakFreeMode.load() : 0; }

// Any online member, me included, who holds the voice-cast bit gives 1. A null global gives an
// empty view and therefore 0.
uint8_t CGlobal_IsAnyUserVoiceCast(CGlobal* g) {
  const RoomView v = Snapshot(g);
  for (const Member& u : v.users) {
    if (u.online && (u.bits & ST_VOICECAST) != 0) return 1;
  }
  return 0;
}

uint8_t CGlobal_IsMeHaveDataSharePower(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return 0;
  return HasDataSharePower(Snapshot(g)) ? 1 : 0;
}

bool CGlobal_MayChangeOthers(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return false;
  return MayChangeOthers(Snapshot(g));
}

// ---------------------------------------------------------------- changes

void CGlobal_SetUserStatus(CGlobal* g, uint32_t user_id, uint32_t bits, uint8_t set, int32_t ignored) {
  (void)ignored;
  // User id 0 is never sent. The last argument has no effect.
  if (g == nullptr || user_id == 0) return;
  // One packet names a single user, the bits, and whether to set or clear them.
  const std::vector<uint8_t> packet = ZVRoomCmd_UserStatusPacket(&user_id, 1, bits, set);
  CGlobal_Send(g, CGlobalSendPath::kCmd, packet, kCGlobalStatusCmdOptions);
}

uint8_t CGlobal_LetMeTryGetDataSharePower(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return 0;
  const RoomView v = Snapshot(g);
  if (HasDataSharePower(v)) {
    if (!IsSpeaker(v.me)) CGlobal_SetSpeaker(g, v.me.id, 1);
    return 1;
  }
  // Without the power, only the chair can take it. It recalls the speakers (kept id 0 exempts no
  // one), then takes ST_DATASHARE from the assistants unless my own record already holds it. The
  // answer is 1 as soon as the requests are sent.
  if (v.me.type != kZVUserTypeChair) return 0;
  if (!IsSpeaker(v.me)) CGlobal_RecallSpeaker(g, 0);
  if (WithMe(g, [](const ZV_USERINFO& me) { return (me.dwStatus & ST_DATASHARE) != 0; })) return 1;
  CGlobal_TakeAssPower(g, ST_DATASHARE);
  return 1;
}

void CGlobal_LetMeReleaseDataSharePower(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return;
  // A teacher keeps the speaker state. A non-teacher releases the power by recalling every
  // speaker, since kept id 0 exempts no one.
  if (CGlobal_IsMeTeacher(g) == 0) CGlobal_RecallSpeaker(g, 0);
}

void CGlobal_RecallSpeaker(CGlobal* g, uint32_t kept_user_id) {
  if (g == nullptr || g->status == nullptr) return;
  const RoomView v = Snapshot(g);
  if (Refused(v, "CGlobal_RecallSpeaker", kept_user_id)) return;
  // Every online teacher is set as speaker. Every online non-teacher speaker except kept_user_id
  // loses the bit and gets the speaker-off command. Offline members are left as they are.
  for (const Member& u : v.users) {
    if (!u.online) continue;
    if (IsTeacher(u)) {
      CGlobal_SetUserStatus(g, u.id, ST_SPEAKER, 1);
    } else if (IsSpeaker(u) && u.id != kept_user_id) {
      CGlobal_SetUserStatus(g, u.id, ST_SPEAKER, 0);
      SendSpeakerCmd(g, u.id, false);
    }
  }
  ZVLog_Printf(0, "CGlobal_RecallSpeaker[%u]", kept_user_id);
}

void CGlobal_SetSpeaker(CGlobal* g, uint32_t user_id, uint8_t set) {
  if (g == nullptr || g->status == nullptr) return;
  const RoomView v = Snapshot(g);
  if (Refused(v, "CGlobal_SetSpeaker", user_id)) return;
  // When setting, every other holder loses the speaker bit, but only non-teachers get the off
  // command. The target then gets the on command and the bit. Finally my own screen cast and all
  // members' screen-cast bits are stopped.
  if (set != 0) {
    // Online or not: a stale speaker bit would make two speakers.
    for (const Member& u : v.users) {
      if (u.id == user_id || !IsSpeaker(u)) continue;
      CGlobal_SetUserStatus(g, u.id, ST_SPEAKER, 0);
      if (!IsTeacher(u)) SendSpeakerCmd(g, u.id, false);
    }
    SendSpeakerCmd(g, user_id, true);
    CGlobal_SetUserStatus(g, user_id, ST_SPEAKER, 1);
    CGlobal_StopScreenCasts(g, 1);
  } else {
    // When clearing, the target gets the off command and loses the bit. Then every online teacher
    // is set as speaker again.
    SendSpeakerCmd(g, user_id, false);
    CGlobal_SetUserStatus(g, user_id, ST_SPEAKER, 0);
    for (const Member& u : v.users) {
      if (u.online && IsTeacher(u)) CGlobal_SetUserStatus(g, u.id, ST_SPEAKER, 1);
    }
  }
  ZVLog_Printf(0, "CGlobal_SetSpeaker[%u - %d]", user_id, set);
}

void CGlobal_SetUserPower(CGlobal* g, uint32_t user_id, uint32_t bits, uint8_t set) {
  if (g == nullptr || g->status == nullptr) return;
  const RoomView v = Snapshot(g);
  // A non-zero user id changes that user's bits directly, under the same right as other changes of
  // members.
  if (user_id != 0) {
    if (Refused(v, "CGlobal_SetUserPower", user_id)) return;
    CGlobal_SetUserStatus(g, user_id, bits, set);
    return;
  }
  // User 0 means the room. Only a teacher or a special user may change it; the data-share power
  // alone is not enough.
  if (!IsTeacher(v.me) && v.me.type != kZVUserTypeSpecial) {
    ZVLog_Printf(0, "CGlobal_SetUserPower[0]: user[%u] of type %d may not set room rights, nothing sent", v.me.id,
                 v.me.type);
    return;
  }
  // The first of these bits present names the room flag; the order is the
  // rule when several are given.
  const struct {
    uint32_t bit;
    std::atomic<uint8_t>* flag;
  } order[] = {
      {kCGlobalRoomAllowRecord, &g->room.AllowRecord}, {kCGlobalRoomAllowWB, &g->room.AllowWB},
      {kCGlobalRoomBanP2P, &g->room.BanP2P},           {kCGlobalRoomBanSendFile, &g->room.BanSendFile},
      {kCGlobalRoomBanText, &g->room.BanText},         {kCGlobalRoomBanHandup, &g->room.BanHandup},
      {kCGlobalRoomStuRcvTxt, &g->room.StuRcvTxt},
  };
  // Only the first matching bit in this order is stored. For example, bits AllowWB|BanText store
  // only AllowWB. The class status is then sent to the whole room, even when no bit matched.
  for (const auto& row : order) {
    if ((bits & row.bit) != 0) {
      row.flag->store(set);
      break;
    }
  }
  CGlobal_SendClassStatus(g, kCGlobalWholeRoom, 0);
}

void CGlobal_StopScreenCasts(CGlobal* g, uint8_t all) {
  if (g == nullptr) return;
  // Stops my own cast if one is running. With all set, it also clears ST_SCREENCAST from every
  // other member who holds it.
  if (CGlobal_IsCastingScreen(g) != 0) CGlobal_StopCastScreen(g);
  if (all != 0) CGlobal_ClearUsersStatus(g, ST_SCREENCAST, kCGlobalScreenStopChannel);
}

void CGlobal_ClearUsersStatus(CGlobal* g, uint32_t bits, uint32_t channel) {
  if (g == nullptr || g->status == nullptr) return;
  const RoomView v = Snapshot(g);
  if (Refused(v, "CGlobal_ClearUsersStatus", 0)) return;
  // The channel's low byte goes into bits 8-15 on top of kCGlobalCmdUserChannel. For example,
  // channel 0x105 adds 0x0500.
  const uint32_t word = kCGlobalCmdUserChannel + ((channel & 0xFF) << 8);
  for (const Member& u : v.users) {
    if (u.id == v.me.id || (u.bits & bits) == 0) continue;
    CGlobal_SetUserStatus(g, u.id, bits, 0);
    CGlobal_SendToUser(g, u.id, word);
  }
}

// ---------------------------------------------------------------- powers

uint32_t CGlobal_GetFreeAssPower(CGlobal* g, uint8_t* speaker_seen) { return FreePowers(Snapshot(g), speaker_seen); }

// Chair only. It first clears these bits from the online assistants, then sets them on me, both on
// the server and locally.
void CGlobal_TakeAssPower(CGlobal* g, uint32_t bits) {
  if (g == nullptr || g->status == nullptr) return;
  const RoomView v = Snapshot(g);
  if (v.me.type != kZVUserTypeChair) return;
  CGlobal_ClearAssPower(g, bits, 0);
  TakeForMe(g, v, bits);
}

void CGlobal_ClearAssPower(CGlobal* g, uint32_t bits, uint32_t except_user_id) {
  if (g == nullptr || g->status == nullptr) return;
  const RoomView v = Snapshot(g);
  if (Refused(v, "CGlobal_ClearAssPower", except_user_id)) return;
  for (const Member& u : v.users) {
    // Clears only the bits each online assistant actually holds, skipping except_user_id. Offline
    // assistants keep theirs.
    if (!u.online || u.type != kZVUserTypeAssistant || u.id == except_user_id) continue;
    const uint32_t held = u.bits & bits;
    if (held != 0) CGlobal_SetUserStatus(g, u.id, held, 0);
  }
}

void CGlobal_RecallAllAssPower(CGlobal* g) { CGlobal_TakeAssPower(g, ST_POWERS); }

void CGlobal_SetAssPower(CGlobal* g, uint32_t user_id, uint32_t bits, uint8_t set) {
  if (g == nullptr || g->status == nullptr) return;
  const RoomView v = Snapshot(g);
  const Member* target = v.Find(user_id);
  if (target == nullptr || target->type != kZVUserTypeAssistant || v.me.type != kZVUserTypeChair) {
    ZVLog_Printf(0, "CGlobal_SetAssPower[%u]: only the chair gives powers to an assistant, nothing sent", user_id);
    return;
  }
  if (set != 0) {
    CGlobal_ClearAssPower(g, bits, user_id);
    if ((v.me.bits & bits) != 0) CGlobal_SetUserStatus(g, v.me.id, bits, 0);
    CGlobal_SetUserStatus(g, user_id, bits, 1);
  } else if ((target->bits & bits) != 0) {
    CGlobal_SetUserStatus(g, user_id, bits, 0);
    TakeForMe(g, v, bits);
  }
}

void CGlobal_InitAssPower(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return;
  ZVLog_Printf(0, "Init Ass Power!");
  const RoomView v = Snapshot(g);
  uint8_t speaker_seen = 0;
  uint32_t powers = FreePowers(v, &speaker_seen);
  bool take = true;
  // An assistant keeps the free powers only when no chair is present and no other assistant is
  // online. Like the chair, it adds the speaker bit whenever no online non-teacher speaker was
  // seen. Other types take nothing, and the notice below is forwarded in every case.
  if (v.me.type == kZVUserTypeAssistant) {
    bool other_assistant = false;
    for (const Member& u : v.users) {
      other_assistant = other_assistant || (u.online && u.type == kZVUserTypeAssistant && u.id != v.me.id);
    }
    if (v.chair_present || other_assistant) powers = 0;
    if (speaker_seen == 0) powers |= ST_SPEAKER;
  } else if (v.me.type == kZVUserTypeChair) {
    if (speaker_seen == 0) powers |= ST_SPEAKER;
  } else {
    take = false;
  }
  if (take && powers != 0) TakeForMe(g, v, powers);
  if (g->tutor_forward != nullptr) {
    g->tutor_forward(0, kCGlobalEventTutorNotice, kCGlobalNoticeAssPower, nullptr, 0, nullptr, g->tutor_forward_user);
  }
}

uint32_t CGlobal_GetFirstAssistant(CGlobal* g, uint32_t excluded_id) {
  return FirstAssistant(Snapshot(g), excluded_id);
}

// ---------------------------------------------------------------- leaving

void CGlobal_OnUserLogout(CGlobal* g, const ZV_USERINFO* leaving) {
  // A record that is no longer listed gets nothing: neither the rules nor the reset.
  const std::optional<Member> left = ListedMember(g, leaving);
  if (!left) return;
  LeavePower(g, *left);
  // After the rules have run, the leaving record's status is zeroed, but only if the record is
  // still listed.
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  // Only while the record is still listed: the list may have been emptied
  // while the rules ran.
  const CZOvaPtrArray_C& users = g->status->pUserList->m_arrUsers;
  for (int i = 0; i < users.GetSize(); ++i) {
    if (users.GetAt(i) == leaving) static_cast<ZV_USERINFO*>(users.GetAt(i))->dwStatus = 0;
  }
}

void CGlobal_OnUserLeavePower(CGlobal* g, const ZV_USERINFO* leaving) {
  // Runs the same leaving rules without zeroing the record's status.
  if (const std::optional<Member> left = ListedMember(g, leaving)) LeavePower(g, *left);
}
