// The room status word: built from the record's room flags, sent to the
// members on channel 43 (CGlobal_SendClassStatus) and saved at the room
// server (SaveClassStatus).  The room-wide rights and the room modes send
// it after each change; the facade answers a member's request for the room
// state with it.
//
// Threads: any thread; the room flags are atomics, the chair record, the
// current room and the room list are read and written under the session
// lock, and the packets are sent after unlocking.
#pragma once

#include <cstdint>

#include "sdk/core/CGlobalStatusWords.h"

struct CGlobal;

// The destination of CGlobal_SendClassStatus that means the whole room.
inline constexpr uint32_t kCGlobalWholeRoom = 0xFFFFFFFF;
// The save packet's word to the server.
inline constexpr uint32_t kCGlobalCmdSaveClassStatus = 0x2311C01;

// The word from the room flags (its bits are in CGlobalStatusWords.h);
// with_chair adds kCGlobalRoomChairPresent when the status block's chair
// record holds a user id.
uint32_t CGlobal_RoomStatusWord(CGlobal* global, bool with_chair);

// To one user, or with kCGlobalWholeRoom to the whole room (only from a
// teacher or a type-15 user, and then saved as well): byte 24 (answer set)
// or 13, own user id, the word without the chair bit.
void CGlobal_SendClassStatus(CGlobal* global, uint32_t user_id, uint8_t answer);

// Stores the word (with the chair bit) as the current room's status, in the
// status block and in the room list, and sends the 25-byte save packet.
void SaveClassStatus(CGlobal* global);
