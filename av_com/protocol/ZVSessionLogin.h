// Master login, room list, room request and room login of the session
// protocol object, and the room's user list on the object.
//
// The login runs on the object's login thread (SendLoginPack, then
// LoginClass for each room login); the servers' answers arrive on receive
// worker 1 (ZVSessionHandlers.h) and end the thread's wait through the
// login event.  A new login first cancels the thread of the earlier one and
// joins it fully, so no two threads ever use the login sockets at once.
#pragma once

#include <cstdint>

#include "av_com/protocol/SZVProtocolAM.h"

// Master login thread: started by SZVProtocolAM_LoginServer.  Owner's thread
// or the SDK core's dispatcher; never a receive worker of the object (the
// dispatcher is restarted).  Returns the thread start result (1 started).
int SZVProtocolAM_LoginServer(SZVProtocolAM* am);
// Leaves the room and the master, cancels a login in progress.  Takes at
// least 500 ms when a master connection is open.  Not from the login thread.
void SZVProtocolAM_LogoutServer(SZVProtocolAM* am);
// Stops a login in progress and joins its thread.
void SZVProtocolAM_CancelLoginServer(SZVProtocolAM* am);
// Raises event 1000 with the update information; whether the owner answered 1.
bool SZVProtocolAM_NotifyUpdateInfo(SZVProtocolAM* am, uint32_t value, const char* text, uint32_t length, uint8_t flag);

// Asks the master for a room (event 1002).  Any thread.
void LoginRoom(SZVProtocolAM* am, const ZV_SROOM* room);
// Starts the room-login thread for a room (after leaving a previous room).
void SZVProtocolAM_StartLoginClass(SZVProtocolAM* am, uint32_t room_id);
// Takes a newer record of the listed room over (multicast group, note,
// room value); force re-joins the multicast group.
void SZVProtocolAM_UpdateRoomInfo(SZVProtocolAM* am, const ZV_SROOM* room, bool force);
// Room set-up after the user list, called by the owner.
void LoginClassIni(SZVProtocolAM* am);
// Leaves the room server: CNT_LOGOUT_SLAVER, 500 ms, then the room sockets go.
void SZVProtocolAM_LogoutSlaver(SZVProtocolAM* am);

// The room user list on the object (timer 1 resends).
void SZVProtocolAM_AskUserIDList(SZVProtocolAM* am);
void AskForUserListByID(SZVProtocolAM* am, bool resend);
