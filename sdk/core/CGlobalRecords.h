// Copies of the session's records for the layers above the SDK core, and
// the few reads and writes of the session blocks they need.  The facade
// and the application never see the session's own records: the engine
// frees a user's record when he leaves and changes the others under the
// session lock, so what leaves the core is a copy taken under that lock.
// The copies carry the fields the layers above read, under the session
// record's own names.
//
// Threads: any thread; every function takes the session lock itself and
// returns after unlocking, so none may be called with it held.
// Before a call: the record exists (a null record gives the empty answer).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/core/CGlobalUserInfo.h"

struct CGlobal;

// A room of the master's list (or the current room).
struct CGlobalRoomInfo {
  uint32_t dwRoomID = 0;
  char szRoomName[128] = {};    // zero-terminated
  char szRoomNote[256] = {};    // zero-terminated
  int32_t nValueK = 0;          // not 0 for a room with a password
  uint8_t szPassword[32] = {};  // enciphered password block as listed
  int32_t nUserCount = 0;
  uint32_t dwRoomStatus = 0;
  int32_t nUserType = 0;  // the type I take in this room
  uint8_t bRoomType = 0;
};

// ---- Copies ----

std::optional<CGlobalUserInfo> CGlobal_GetMeInfo(CGlobal* global);
std::optional<CGlobalUserInfo> CGlobal_GetUserInfo(CGlobal* global, uint32_t user_id);
// Every listed user, in list order.
std::vector<CGlobalUserInfo> CGlobal_GetAllUserInfo(CGlobal* global);
std::optional<CGlobalRoomInfo> CGlobal_GetRoomInfo(CGlobal* global, uint32_t room_id);
std::optional<CGlobalRoomInfo> CGlobal_GetCurRoomInfo(CGlobal* global);
// Every room of the master's list, in list order.
std::vector<CGlobalRoomInfo> CGlobal_GetAllRoomInfo(CGlobal* global);
int CGlobal_GetRoomCount(CGlobal* global);
// The id of a user record an event of the session carries, while that
// record is still listed (the lists are emptied at a kick-out while other
// workers may still raise user events).
std::optional<uint32_t> CGlobal_ListedUserID(CGlobal* global, const void* record);

// ---- Session block fields ----

// The session's result of the last login step (master, room list, room).
int32_t CGlobal_GetResult(CGlobal* global);
// Users announced by the room whose records have not come yet.
int CGlobal_GetPendingUserCount(CGlobal* global);
bool CGlobal_IsServerUTF8(CGlobal* global);
// Whether the parameters name a server (an address of three characters
// or more) and a user name: the least a login needs.
bool CGlobal_HasLoginTarget(CGlobal* global);
// The client's identity in the login: the hardware identifier, and for
// the desktop and mobile application types server type 1.
void CGlobal_SetClientIdentity(CGlobal* global, int32_t app_type, uint32_t hid);
// My extended user type (the device type the client reports).
void CGlobal_SetOwnUserTypeEx(CGlobal* global, int32_t type);
// Ends automatic entry of the listed room (the application left).
void CGlobal_ClearAutoLoginRoom(CGlobal* global);
// The room status word of the current room.
uint32_t CGlobal_GetCurRoomStatus(CGlobal* global);
// Stores a room status word as the current room's and its listed entry's;
// keep_open keeps the open bit (bit 0) of the stored word.  The word as
// stored when it changed, nullopt when it was already the stored one.
std::optional<uint32_t> CGlobal_StoreRoomStatusWord(CGlobal* global, uint32_t word, bool keep_open);
// The stream of the mould the combined stream gives for the receive width
// limit, or -1 (ZVMStatus_GetMouldStream).
int32_t CGlobal_GetMouldStream(CGlobal* global, uint8_t mould_id, uint32_t width_limit);
