// The SDK core's actions for the session events of the login road: room
// login result (4), user list complete (13), server logout or lost link
// (19), master login result (1004), and the room link found down (1010) or
// back (1011), which start and stop the give-up clock of a lost session's
// restoration.  CGlobal_OnProtocolStatus calls
// them before it hands the event on to the facade; each returns the core's
// answer (0).
//
// Threads: whichever thread raises the event (a receive worker, a login
// thread, the timer or re-attach thread); several at once.  They take the
// session lock only to copy, and post through the record's worker.
#pragma once

#include <cstdint>

struct CGlobal;

// The rows of this file: the action for the code's event, if it is one of
// them.  True when the event is the failed re-login of a reconnection,
// which the core takes over: it is not handed on to the facade, which
// would report it and log out.
bool CGlobal_OnLoginStatus(CGlobal* global, uint32_t code);

// What a row returns for an event it took over (never an answer the
// session reads: events 4 and 1004 are not answered).
inline constexpr int32_t kCGlobalStatusTaken = -1;

int32_t CGlobal_OnRoomLoginResult(CGlobal* global);
int32_t CGlobal_OnUserListDone(CGlobal* global);
int32_t CGlobal_OnServerLogout(CGlobal* global, uint32_t sub_code);
int32_t CGlobal_OnMasterLoginResult(CGlobal* global);
