// The known users of the current room, kept in ascending user-id order.
//
// The list owns its records: Add takes one over, removal frees it.  Nothing
// here locks; every caller holds the session lock of the status block
// (ZVMStatus_SessionLock) while it reads or changes the list or a record in
// it, and copies what it needs before raising events.
//
// Beside the records the list keeps each user's presence: a number the
// client takes when the user enters the room (his entry is reported, or a
// list answer brings him in), never handed out twice in the process.  Ids
// and names cannot tell two guests apart (a guest's id is handed out again
// by a server that came back, and two guests may call themselves alike), so
// whoever acts on a member chosen earlier compares the presence he was
// chosen with to the one listed now.  The presence is kept beside the
// record, not in it: the record's layout is an interface.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/protocol/ZVSessionRecords.h"

struct CUserList {
  // ZV_USERINFO* keyed by user id, ascending.
  CZOvaPtrArray_C m_arrUsers{kZVSortAscending};
  // The presence of each listed record of a user in the room.
  std::unordered_map<const ZV_USERINFO*, uint64_t> m_presence;
};

CUserList* CUserList_Create();
// Frees every record and the list; null is ignored.
void CUserList_Destroy(CUserList* list);
void CUserList_RemoveAll(CUserList* list);

// Takes the record over and inserts it at its id's place; a record whose id
// is already listed goes before the listed ones (the keyed array's rule for
// equal keys), so callers look the id up first.  The index, or -1 for null.
int CUserList_Add(CUserList* list, ZV_USERINFO* user);
ZV_USERINFO* CUserList_Find(const CUserList* list, uint32_t user_id);
// The first record whose name equals the text, ignoring case.
ZV_USERINFO* CUserList_FindByName(const CUserList* list, const char* name);
// The first record whose data address (IPv4 in the low 32 bits of llIP) and
// data port, both in network order, are these.
ZV_USERINFO* CUserList_FindByDataAddress(const CUserList* list, uint32_t address, uint16_t port);
// The user's name, or an empty text for an unknown user; valid while the
// record stays listed.
const char* CUserList_GetName(const CUserList* list, uint32_t user_id);

// True for the id -1 (the server speaking as chair) and for users of type 1
// or 3.
bool CUserList_IsChair(const CUserList* list, uint32_t user_id);
bool CUserList_IsSpeaker(const CUserList* list, uint32_t user_id);

// ids: emptied, then the online users of the discussion group other than
// those of type 4 and the excluded id.
void CUserList_GetGroupUserIDs(const CUserList* list, CZOvaDWordArray_C* ids, uint32_t group_id, uint32_t excluded_id);
// ids: emptied, then every user not of type 15, or only the online ones.
void CUserList_GetUserIDs(const CUserList* list, CZOvaDWordArray_C* ids, bool all);

// With an id, whether that user has any of the bits; with id 0, whether any
// listed user has.
bool CUserList_HasStatus(const CUserList* list, uint32_t user_id, uint32_t bits);
// Sets or clears the speaker bit; 0 for an unknown user, else 1.
int CUserList_SetSpeaker(CUserList* list, uint32_t user_id, bool on);

// Online users not of type 4.
int CUserList_CountPresent(const CUserList* list);
// The first online user of type 15, or null.
ZV_USERINFO* CUserList_FindType15(const CUserList* list);
// Whether an online user of type 1, 3 or 15 is listed.
bool CUserList_HasChairOnline(const CUserList* list);
// Removes and frees the records of the given ids.
void CUserList_RemoveIDs(CUserList* list, const CZOvaDWordArray_C* ids);

// The listed user entered the room: a new presence, returned.  0 for null.
uint64_t CUserList_BeginPresence(CUserList* list, const ZV_USERINFO* user);
// The user left the room (his record stays listed): no presence.
void CUserList_EndPresence(CUserList* list, const ZV_USERINFO* user);
// The user's presence, 0 when he has none (not in the room, not listed).
uint64_t CUserList_GetPresence(const CUserList* list, const ZV_USERINFO* user);
