// How the meeting room names a member wherever a name shows: his row in
// the member list, the chat's target box and the sender of a received chat
// line.  A display name is only what the member (or a guest) typed, so it
// cannot tell who someone is: a guest is marked as one, and members who
// share a display name get their id beside it, so that a guest calling
// himself "Alice" is never taken for the chair Alice, nor one "Hal" for
// another.
//
// Pure functions over copies of the SDK's records; GUI thread (the marks
// are translated texts of the "lib" table).
#pragma once

#include <QString>

#include <vector>

#include "sdk/facade/ZVSDKRecords.h"

// A member's display name as the engine gives it (UTF-8, else GB 18030).
QString MemberName(const ZVSDK_UserInfo& user);
// Whether the member signed in as an anonymous guest.
bool MemberIsGuest(const ZVSDK_UserInfo& user);
// Whether another member of room (by id) has the same display name.
bool MemberHasNamesake(const ZVSDK_UserInfo& user, const std::vector<ZVSDK_User>& room);
// The member's name as shown: the display name, "(guest)" for a guest, and
// his id when another member of room (the member list, which may hold
// him too) has the same display name.
QString MemberLabel(const ZVSDK_UserInfo& user, const std::vector<ZVSDK_User>& room);
// Whether two records stand for the same member: one id, one login name,
// one display name, both guests or neither.  A guest's id is handed out
// again by a server that came back, and a name can be anyone's.
bool SameMember(const ZVSDK_UserInfo& a, const ZVSDK_UserInfo& b);
// A received chat line (ChatReceivedLine) with its sender shown by label:
// the name the sender wrote before ": " or "==>" is replaced with his
// label when it is his display name; a line from a guest or a namesake
// that does not open with his own name gets his label in front, so a line
// cannot pass for another's.  Other lines stay as they came.
QString LabelChatSender(const QString& line, const ZVSDK_UserInfo& sender, const std::vector<ZVSDK_User>& room);
