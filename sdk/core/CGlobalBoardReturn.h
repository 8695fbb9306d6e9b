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
// The board goes back in status lists (in-room data of channel 1,
// sub-command 2: the form the server sends a joiner), a few hundred graphs
// a packet rather than a packet each, so a large board neither floods the
// send queue nor the server.  A list the queue has no room for is tried
// again once the queue has drained; what still cannot go is counted and
// logged, never dropped unsaid.
//
// CGlobal_EWB_GiveBack (CGlobalRoomCmd.h) sends what these pack.  Any
// thread: the walk holds the board's own lock; CGlobal_EWB_SendLists runs
// on its caller's thread and blocks it while it waits for room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class CZVEWBData_C;

// The most record bytes one list of a give-back carries: some sixteen
// frames of the packer, which the command socket's queue (a hundred
// frames) takes whole while it is short enough to send at all.
inline constexpr size_t kCGlobalBoardListBytes = 16 * 1024;
// A list the send queue refused is tried this many times in all, each try
// after the queue has drained (or the wait below has passed).
inline constexpr uint32_t kCGlobalBoardListTries = 20;
inline constexpr uint32_t kCGlobalBoardDrainWaitMs = 1000;

// Each graph the board holds, in the order it holds them, as the record
// that draws it (as the core sends a finished graph).  An unfinished local
// graph and the pointer are no graphs of the board and are left out.
std::vector<std::vector<uint8_t>> CGlobal_EWB_BoardRecords(CZVEWBData_C& board);

// One status list's body: a count, each record behind its length, a
// closing word (read and not used by receivers); and how many graphs it
// carries.
struct CGlobalBoardList {
  std::vector<uint8_t> body;
  uint32_t graphs = 0;
};
// The records in order, as lists of at most max_bytes of records each; a
// record larger than that goes in a list of its own.
std::vector<CGlobalBoardList> CGlobal_EWB_BoardLists(const std::vector<std::vector<uint8_t>>& records,
                                                     size_t max_bytes = kCGlobalBoardListBytes);

// What a give-back did: graphs sent, and graphs that did not go (the send
// queue stayed full, or the room was lost meanwhile).
struct CGlobalGiveBackResult {
  uint32_t lists_sent = 0;
  uint32_t graphs_sent = 0;
  uint32_t graphs_lost = 0;
  bool room_lost = false;
};

// How CGlobal_EWB_SendLists reaches the room.  send: one list, true when
// the queue took it.  wait_for_room: blocks until the send queue has
// drained or wait_ms have passed.  in_room: false once the room is lost
// (a link down, a reconnection): the rest then waits for the next return.
struct CGlobalGiveBackPath {
  std::function<bool(std::span<const uint8_t> list)> send;
  std::function<void(uint32_t wait_ms)> wait_for_room;
  std::function<bool()> in_room;
};

// Sends the lists in order; a refused list is tried again after the queue
// drains, up to kCGlobalBoardListTries tries, and then counted as lost with
// the lists after it (a list out of order would put a later graph before
// an earlier one in the server's store).
CGlobalGiveBackResult CGlobal_EWB_SendLists(const std::vector<CGlobalBoardList>& lists,
                                            const CGlobalGiveBackPath& path);
