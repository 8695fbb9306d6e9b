// The session's records as the SDK object hands them to the application:
// copies the core took under the session lock (CGlobalRecords.h), so they
// stay readable after the engine freed the record (the user left) and the
// application needs no session header.
//
// Threads: plain values; any thread.
#pragma once

#include "sdk/core/CGlobalRecords.h"

// A user of the room, and a room of the master's list (or the current
// room), with the fields the application reads.
using ZVSDK_UserInfo = CGlobalUserInfo;
using ZVSDK_RoomInfo = CGlobalRoomInfo;

// A user of the room as the application's lists hold it.
struct ZVSDK_User {
  ZVSDK_UserInfo pUser{};
};
// A room of the master's list, likewise.
struct ZVSDK_Room {
  ZVSDK_RoomInfo pRoom{};
};
