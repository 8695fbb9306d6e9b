// A user of the room as the layers above the SDK core see him: a copy of
// the session's user record, under its own field names, and how a copy is
// made.  Kept apart from the reads that take the copies under the session
// lock (CGlobalRecords.h), so that what carries a copy (a chat frame, the
// facade's interface) needs nothing of the session record.
//
// Threads: plain data; whoever holds a copy owns it.  CGlobal_UserCopy
// reads the record it is given: the caller holds the lock that guards it.
#pragma once

#include <cstdint>

// Bit 0 of a user record's high wire flags: the user signed in as an
// anonymous guest of the room (the servers set it in every record they
// send of him, not only in his own), so his name proves nothing.
inline constexpr uint8_t kCGlobalUserFlagGuest = 0x1;

// A user of the room, as the session's user record holds him.
struct CGlobalUserInfo {
  uint32_t dwUserID = 0;
  char szUserName[128] = {};  // login (ID) name, zero-terminated
  char szNickName[128] = {};  // display name, zero-terminated
  int32_t nUserType = 0;
  uint8_t bOnline = 0;
  uint32_t dwStatus = 0;  // status bits and rights
  uint32_t dwVidCapStatus = 0;
  int32_t nMainVidCap = 0;
  int32_t nCapCount = 0;
  uint32_t dwDiscussGroupID = 0;
  int32_t UserTypeEx = 0;
  uint8_t bFlagsHigh = 0;  // high four bits of the wire flags: kCGlobalUserFlag*
  // The user's presence in the room (CUserList.h): taken when he entered,
  // new at each entry and after every login of the session; 0 while he is
  // not in the room.  Two records of one presence are one member; ids and
  // names cannot say that of two guests.
  uint64_t presence = 0;
};

struct ZV_USERINFO;

// The copy of a user record; presence as the user list keeps it for him.
CGlobalUserInfo CGlobal_UserCopy(const ZV_USERINFO& record, uint64_t presence);
