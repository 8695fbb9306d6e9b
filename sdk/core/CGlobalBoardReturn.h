// The room's whiteboard across a return of the meeting server: the board a
// member holds stays through the re-login, and once the room is entered
// again he gives every graph of it back to the room, so the server's store
// (empty after a restart) holds the board again and a member who enters
// later is sent all of it.
//
// Every member gives back the whole board, not only what he drew: a
// drawer may have left before the return.  A graph the server holds
// already (it did not restart, or another member gave it back first) is
// dropped by the server and, where it reaches a member anyway, left as it
// is by his board (CZVEWBData_C), so nothing is doubled.
//
// CGlobal_EWB_GiveBack (CGlobalRoomCmd.h) sends what CGlobal_EWB_BoardRecords
// packs.  Any thread: the walk holds the board's own lock.
#pragma once

#include <cstdint>
#include <vector>

class CZVEWBData_C;

// Each graph the board holds, in the order it holds them, as the record
// that draws it (as the core sends a finished graph).  An unfinished local
// graph and the pointer are no graphs of the board and are left out.
std::vector<std::vector<uint8_t>> CGlobal_EWB_BoardRecords(CZVEWBData_C& board);
