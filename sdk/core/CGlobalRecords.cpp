/*
 * Copies user and room records out of the ZVMStatus block, and reads or writes a few of its scalar
 * fields. Each function holds the session lock for its whole read or write, so a returned copy is
 * consistent with itself. Every entry checks Ready first and gives an empty, zero or false answer
 * when there is no global or no status block. Rooms are copied field by field through RoomCopy.
 * Users are copied through CGlobal_UserCopy, together with their presence as the user list reports
 * it.
 */
#include "sdk/core/CGlobalRecords.h"

#include <cstring>
#include <mutex>

#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalCopyText.h"

namespace {

// Name and note go through CGlobal_CopyText. The password is copied as a fixed block of the copy's
// size, byte for byte, since it is an enciphered block and not text.
CGlobalRoomInfo RoomCopy(const ZV_SROOM& r) {
  CGlobalRoomInfo c;
  c.dwRoomID = r.dwRoomID;
  CGlobal_CopyText(c.szRoomName, r.szRoomName);
  CGlobal_CopyText(c.szRoomNote, r.szRoomNote);
  c.nValueK = r.nValueK;
  memcpy(c.szPassword, r.szPassword, sizeof c.szPassword);
  c.nUserCount = r.nUserCount;
  c.dwRoomStatus = r.dwRoomStatus;
  c.nUserType = r.nUserType;
  c.bRoomType = r.bRoomType;
  return c;
}

// Only the global and its status block are checked here. The functions that touch param check that
// pointer separately.
bool Ready(const CGlobal* g) { return g != nullptr && g->status != nullptr; }

}  // namespace

std::optional<CGlobalUserInfo> CGlobal_GetMeInfo(CGlobal* g) {
  if (!Ready(g)) return std::nullopt;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  // The own record stands apart from the list; the presence is that of my
  // listed record.
  const CUserList* list = g->status->pUserList;
  const uint64_t presence = CUserList_GetPresence(list, CUserList_Find(list, g->status->MyUserInfo.dwUserID));
  return CGlobal_UserCopy(g->status->MyUserInfo, presence);
}

std::optional<CGlobalUserInfo> CGlobal_GetUserInfo(CGlobal* g, uint32_t user_id) {
  if (!Ready(g)) return std::nullopt;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const ZV_USERINFO* user = CUserList_Find(g->status->pUserList, user_id);
  if (user == nullptr) return std::nullopt;
  return CGlobal_UserCopy(*user, CUserList_GetPresence(g->status->pUserList, user));
}

std::vector<CGlobalUserInfo> CGlobal_GetAllUserInfo(CGlobal* g) {
  std::vector<CGlobalUserInfo> users;
  if (!Ready(g)) return users;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const CUserList* list = g->status->pUserList;
  if (list == nullptr) return users;
  // Null slots of the array are skipped, so the result can have fewer entries than GetSize.
  for (int i = 0; i < list->m_arrUsers.GetSize(); ++i) {
    if (const auto* user = static_cast<const ZV_USERINFO*>(list->m_arrUsers.GetAt(i))) {
      users.push_back(CGlobal_UserCopy(*user, CUserList_GetPresence(list, user)));
    }
  }
  return users;
}

std::optional<CGlobalRoomInfo> CGlobal_GetRoomInfo(CGlobal* g, uint32_t room_id) {
  if (!Ready(g)) return std::nullopt;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const ZV_SROOM* room = CRoomList_Find(g->status->pRoomList, room_id);
  if (room == nullptr) return std::nullopt;
  return RoomCopy(*room);
}

std::optional<CGlobalRoomInfo> CGlobal_GetCurRoomInfo(CGlobal* g) {
  if (!Ready(g)) return std::nullopt;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  // CurRoom is a member of the status block and not a list entry, so there is no not-found case
  // here.
  return RoomCopy(g->status->CurRoom);
}

std::vector<CGlobalRoomInfo> CGlobal_GetAllRoomInfo(CGlobal* g) {
  std::vector<CGlobalRoomInfo> rooms;
  if (!Ready(g)) return rooms;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const CRoomList* list = g->status->pRoomList;
  const int count = CRoomList_GetCount(list);
  for (int i = 0; i < count; ++i) {
    if (const ZV_SROOM* room = CRoomList_GetAt(list, i)) rooms.push_back(RoomCopy(*room));
  }
  return rooms;
}

int CGlobal_GetRoomCount(CGlobal* g) {
  if (!Ready(g)) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return CRoomList_GetCount(g->status->pRoomList);
}

std::optional<uint32_t> CGlobal_ListedUserID(CGlobal* g, const void* record) {
  if (!Ready(g) || record == nullptr) return std::nullopt;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const CZOvaPtrArray_C& users = g->status->pUserList->m_arrUsers;
  for (int i = 0; i < users.GetSize(); ++i) {
    // Pointers are compared before the record is read. A record that is no longer in the list
    // gives nullopt and is never dereferenced.
    if (users.GetAt(i) == record) return static_cast<const ZV_USERINFO*>(record)->dwUserID;
  }
  return std::nullopt;
}

int32_t CGlobal_GetResult(CGlobal* g) {
  if (!Ready(g)) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return g->status->nResult;
}

int CGlobal_GetPendingUserCount(CGlobal* g) {
  if (!Ready(g)) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return g->status->pPendingUserIDs->GetSize();
}

bool CGlobal_IsServerUTF8(CGlobal* g) {
  if (!Ready(g) || g->param == nullptr) return false;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return g->param->ServerUTF8 != 0;
}

bool CGlobal_HasLoginTarget(CGlobal* g) {
  if (!Ready(g) || g->param == nullptr) return false;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  // strnlen is bounded by the field size, so an address without a terminator is read no further
  // than its field. For example, "1.2" (3 characters) passes and "ab" fails.
  return strnlen(g->param->ServerListenIP, sizeof g->param->ServerListenIP) >= 3 && g->param->UserName[0] != '\0';
}

void CGlobal_SetClientIdentity(CGlobal* g, int32_t app_type, uint32_t hid) {
  if (!Ready(g) || g->param == nullptr) return;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  // Only app types 1 and 2 change ServerType; any other type leaves it as it was. HID is written
  // for every type.
  if (app_type == 1 || app_type == 2) g->param->ServerType = 1;
  g->param->HID = hid;
}

void CGlobal_SetOwnUserTypeEx(CGlobal* g, int32_t type) {
  if (!Ready(g)) return;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  g->status->MyUserInfo.UserTypeEx = type;
}

void CGlobal_ClearAutoLoginRoom(CGlobal* g) {
  if (!Ready(g) || g->param == nullptr) return;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  g->param->m_nAutoLoginRoomID = 0;
}

uint32_t CGlobal_GetCurRoomStatus(CGlobal* g) {
  if (!Ready(g)) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return g->status->CurRoom.dwRoomStatus;
}

std::optional<uint32_t> CGlobal_StoreRoomStatusWord(CGlobal* g, uint32_t word, bool keep_open) {
  if (!Ready(g)) return std::nullopt;
  ZVMStatus* s = g->status;
  std::scoped_lock lock(ZVMStatus_SessionLock(s));
  // With keep_open, a stored open bit survives a word that clears it. For example, stored 0x5 and
  // word 0x4 give 0x5, which equals the stored word, so the function returns nullopt and writes
  // nothing.
  if (keep_open && (s->CurRoom.dwRoomStatus & 1) != 0) word |= 1;
  if (word == s->CurRoom.dwRoomStatus) return std::nullopt;
  s->CurRoom.dwRoomStatus = word;
  // The listed entry of the current room is kept in step when the room list has it. Otherwise only
  // CurRoom changes.
  if (ZV_SROOM* listed = CRoomList_Find(s->pRoomList, s->CurRoom.dwRoomID)) listed->dwRoomStatus = word;
  return word;
}

int32_t CGlobal_GetMouldStream(CGlobal* g, uint8_t mould_id, uint32_t width_limit) {
  // No session lock is taken here; the status block goes straight to ZVMStatus_GetMouldStream.
  if (!Ready(g)) return -1;
  return ZVMStatus_GetMouldStream(g->status, mould_id, width_limit);
}
