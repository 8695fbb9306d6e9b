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

struct CGlobal;

// The destination of CGlobal_SendClassStatus that means the whole room.
inline constexpr uint32_t kCGlobalWholeRoom = 0xFFFFFFFF;
// Channel 43's first body byte: the word as an answer to a request, or as
// a notice.
inline constexpr uint8_t kCGlobalClassStatusAnswer = 24;
inline constexpr uint8_t kCGlobalClassStatusNotice = 13;
// The word of channel 43's data, and the save packet's word to the server.
inline constexpr uint32_t kCGlobalCmdOtherModeData = 0x2342B00;
inline constexpr uint32_t kCGlobalCmdSaveClassStatus = 0x2311C01;
// Bits of the word that are not room flags.
inline constexpr uint32_t kCGlobalRoomChairPresent = 0x1;
inline constexpr uint32_t kCGlobalRoomAlways = 0x80000000;

// The word from the room flags; with_chair adds 0x1 when the status block's
// chair record holds a user id.
uint32_t CGlobal_RoomStatusWord(CGlobal* global, bool with_chair);

// To one user, or with kCGlobalWholeRoom to the whole room (only from a
// teacher or a type-15 user, and then saved as well): byte 24 (answer set)
// or 13, own user id, the word without the chair bit.
void CGlobal_SendClassStatus(CGlobal* global, uint32_t user_id, uint8_t answer);

// Stores the word (with the chair bit) as the current room's status, in the
// status block and in the room list, and sends the 25-byte save packet.
void SaveClassStatus(CGlobal* global);
