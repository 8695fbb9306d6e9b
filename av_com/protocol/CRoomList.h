// The rooms the master offers, kept in ascending room-id order.
//
// The list owns its records.  Nothing here locks: callers hold the session
// lock of the status block (ZVMStatus_SessionLock).
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/protocol/ZVSessionRecords.h"

struct CRoomList {
  // ZV_SROOM* keyed by room id, ascending.
  CZOvaPtrArray_C m_arrRooms{kZVSortAscending};
};

CRoomList* CRoomList_Create();
// Frees every record and the list; null is ignored.
void CRoomList_Destroy(CRoomList* list);
void CRoomList_RemoveAll(CRoomList* list);
// Takes the record over and inserts it at its id's place (before any record
// of the same id); the index, or -1 for null.
int CRoomList_Add(CRoomList* list, ZV_SROOM* room);
// Frees the record at the index; nothing outside the list.
void CRoomList_RemoveAt(CRoomList* list, int index);
int CRoomList_GetCount(const CRoomList* list);
// Null outside 0..count-1.
ZV_SROOM* CRoomList_GetAt(const CRoomList* list, int index);
ZV_SROOM* CRoomList_Find(const CRoomList* list, uint32_t room_id);
// Raise or lower the room's user count and, with set_open, set or clear its
// open flag.  0 for an unknown room, else 1.
int CRoomList_AddUser(CRoomList* list, uint32_t room_id, bool set_open);
int CRoomList_RemoveUser(CRoomList* list, uint32_t room_id, bool clear_open);
