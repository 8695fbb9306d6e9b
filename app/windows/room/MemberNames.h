// How the meeting room names a member wherever a name shows (his row in
// the member list, the chat's target box and the sender of a received chat
// line), and how it knows a member chosen earlier again when it acts on
// him.  A display name is only what the member (or a guest) typed, so it
// cannot tell who someone is: a guest is marked as one, and members who
// share a display name get their id beside it, so that a guest calling
// himself "Alice" is never taken for the chair Alice, nor one "Hal" for
// another.  Nor can ids and names tell two guests "Sam" apart, whose ids
// a server that came back hands out again in the order they return: a
// member is known by his presence, the SDK's number for his stay in the
// room (ZVSDK_UserInfo::presence).
//
// Pure functions over copies of the SDK's records, but FindMemberNow, which
// asks the SDK; GUI thread (the marks are translated texts of the "lib"
// table, and the SDK is asked on its thread).
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "sdk/facade/ZVSDKRecords.h"

class ISdk;

// A member's display name as the engine gives it (UTF-8, else GB 18030).
QString MemberName(const ZVSDK_UserInfo& user);
// Whether the member signed in as an anonymous guest.
bool MemberIsGuest(const ZVSDK_UserInfo& user);
// The member's name as shown: the display name, "(guest)" for a guest, and
// his id when another member has the same display name (namesake: as the
// member list's index answers it, MemberRoll.h, or as it stood when a chat
// line arrived).
QString MemberLabel(const ZVSDK_UserInfo& user, bool namesake);
// Whether two records stand for the same member: one presence, or, for
// members signed in to an account (neither a guest), one account: one id,
// one login name and one display name.  An account is one person, so he is
// known again once he comes back, also after the server came back; a guest
// is nothing but his presence, since his id goes to whoever returns first
// and his name can be anyone's.
bool SameMember(const ZVSDK_UserInfo& a, const ZVSDK_UserInfo& b);
// Whether the two records look alike: one login name, one display name,
// both guests or neither.
bool LookAlike(const ZVSDK_UserInfo& a, const ZVSDK_UserInfo& b);

// Where a member chosen earlier stands in the room as it is now.
enum class MemberNow {
  kHere,       // the same member (SameMember) is in the room
  kUncertain,  // not he, but one who looks alike: he may be either
  kGone,       // nobody who could be he
};
struct MemberFound {
  MemberNow now = MemberNow::kGone;
  // kHere: his record now (a new presence after a return of his account).
  std::optional<ZVSDK_UserInfo> record;
};
// The chosen member among room (the member list).
MemberFound FindMember(const ZVSDK_UserInfo& chosen, const std::vector<ZVSDK_User>& room);
// The chosen member among the SDK's members of the moment: what an action
// aimed at him checks before it is sent, since the window's lists are
// refilled only every second, and not while the session is away.
MemberFound FindMemberNow(ISdk& sdk, const ZVSDK_UserInfo& chosen);
// A received chat line (ChatReceivedLine) with its sender shown by label,
// his record and whether another member had his display name as they
// were when the line arrived: the name the sender wrote before ": " or
// "==>" is replaced with his label when it is his display name; a line
// from a guest or a namesake that does not open with his own name gets his
// label in front, so a line cannot pass for another's.  Other lines stay
// as they came.
QString LabelChatSender(const QString& line, const ZVSDK_UserInfo& sender, bool namesake);
