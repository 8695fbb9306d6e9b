/*
 * C-style helpers over a room list. Each takes the list pointer and gives a neutral answer
 * (nothing, -1, 0 or null) when it is null. Records handed to CRoomList_Add belong to the list
 * from then on and are freed when they are removed. Add and Find both go through the room-id key
 * of the sorted pointer array.
 */
#include "av_com/protocol/CRoomList.h"

#include <new>

CRoomList* CRoomList_Create() { return new (std::nothrow) CRoomList(); }

void CRoomList_Destroy(CRoomList* list) {
  if (list == nullptr) return;
  CRoomList_RemoveAll(list);
  delete list;
}

void CRoomList_RemoveAll(CRoomList* list) {
  if (list == nullptr) return;
  // Each record is freed through GetAt while its slot still names it; only then does the array's
  // RemoveAll drop the entries.
  for (int i = 0; i < list->m_arrRooms.GetSize(); ++i) ZV_SROOM_Free(CRoomList_GetAt(list, i));
  list->m_arrRooms.RemoveAll();
}

int CRoomList_Add(CRoomList* list, ZV_SROOM* room) {
  if (list == nullptr || room == nullptr) return -1;
  return list->m_arrRooms.Add(room, room->dwRoomID);
}

void CRoomList_RemoveAt(CRoomList* list, int index) {
  // An index outside 0..size-1 is ignored, so nothing is freed for it.
  if (list == nullptr || index < 0 || index >= list->m_arrRooms.GetSize()) return;
  // The record is freed first, while the slot still points at it, and then the slot is removed.
  ZV_SROOM_Free(CRoomList_GetAt(list, index));
  list->m_arrRooms.RemoveAt(index);
}

int CRoomList_GetCount(const CRoomList* list) { return list != nullptr ? list->m_arrRooms.GetSize() : 0; }

ZV_SROOM* CRoomList_GetAt(const CRoomList* list, int index) {
  if (list == nullptr) return nullptr;
  return static_cast<ZV_SROOM*>(list->m_arrRooms.GetAt(index));
}

ZV_SROOM* CRoomList_Find(const CRoomList* list, uint32_t room_id) {
  if (list == nullptr) return nullptr;
  return static_cast<ZV_SROOM*>(list->m_arrRooms.Lookup(room_id));
}

int CRoomList_AddUser(CRoomList* list, uint32_t room_id, bool set_open) {
  ZV_SROOM* room = CRoomList_Find(list, room_id);
  if (room == nullptr) return 0;
  ++room->nUserCount;
  // set_open can only set the flag; false leaves bOpen as it was.
  if (set_open) room->bOpen = 1;
  return 1;
}

int CRoomList_RemoveUser(CRoomList* list, uint32_t room_id, bool clear_open) {
  ZV_SROOM* room = CRoomList_Find(list, room_id);
  if (room == nullptr) return 0;
  --room->nUserCount;
  // clear_open can only clear the flag; false leaves bOpen as it was.
  if (clear_open) room->bOpen = 0;
  return 1;
}
