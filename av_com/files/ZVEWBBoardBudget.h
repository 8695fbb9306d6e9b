// What the whiteboard a client keeps may hold, per room and per member, as
// the room server bounds the board it keeps for joiners: a count of graphs
// and of the bytes they hold.  A member whose graphs would pass his share,
// or the room's, has his records refused (not kept, counted), and the user
// is told once, naming him; the other members' records are still kept
// while the room has room, so one member's flood cannot crowd them out.
//
// The bytes a graph counts for are its share of the board's own tables and
// its pool cell (kGraphBytes) and what it holds: its points and, for a
// text graph, the text part (ZVEWBPoints.h).  A page costs kPageBytes of
// the room's bytes while it holds a graph.  The figures stand for the
// memory the board uses, within a factor of two (an array's room to grow).
//
// A graph counts for a member as the board knows him (CZVEWBData_C: the
// member it is held for, or who sent it), never for the owner its record
// names, so a member cannot spread his records over owners he makes up.
// The local user's own graphs count too but are never refused: only what
// others send is bounded here.
//
// Threads: none of its own; CZVEWBData_C keeps it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "av_com/comHelper/ZVKeyedHash.h"

class CZVEWBGraph_C;

class ZVEWBBoardBudget {
 public:
  struct Bounds {
    // A room: three times what the server keeps for a joiner (10 MB of
    // records, which takes some 25 MB here as 16-byte graphs), so a board
    // the server hands a joiner is always kept whole.
    size_t room_bytes = 32u << 20;
    size_t room_graphs = 500000;
    // A member: a quarter of the room's, some hours of drawing by hand.
    size_t member_bytes = 8u << 20;
    size_t member_graphs = 125000;
  };
  static constexpr size_t kGraphBytes = 64;
  static constexpr size_t kPageBytes = 192;

  struct Usage {
    size_t bytes = 0;
    size_t graphs = 0;
    bool operator==(const Usage&) const = default;
  };

  ZVEWBBoardBudget() = default;
  explicit ZVEWBBoardBudget(const Bounds& bounds) : bounds_(bounds) {}

  // The bytes a graph of points points (and, for a text graph, a text of
  // text_bytes) counts for.
  static size_t BytesOf(size_t points, bool text_graph, size_t text_bytes);
  static size_t BytesOf(const CZVEWBGraph_C& graph);

  // Whether a record of member that adds bytes, and a graph when
  // new_graph, is kept while the board lists pages pages (counting the one
  // the graph starts); when it is, it is counted (one look-up of the member
  // for both).
  bool Take(uint64_t member, size_t bytes, bool new_graph, size_t pages);
  // A graph of member was added (graphs 1), grew (0), or went (-1), its
  // bytes changing by bytes.
  void Charge(uint64_t member, int64_t bytes, int graphs);
  // A record of member was refused: true the first time since the room was
  // entered (the user is to be told then), for at most kMaxTold members a
  // room, so a room of many members cannot flood the user with notices.
  bool Refuse(uint64_t member);
  static constexpr size_t kMaxTold = 64;
  // A new room: nothing counted, nobody told.
  void Reset();

  Usage Of(uint64_t member) const;
  Usage Room() const { return room_; }
  uint64_t Refused() const { return refused_; }

 private:
  Bounds bounds_;
  Usage room_;
  // Under the keyed hash: a member's key holds an id he may choose.
  std::unordered_map<uint64_t, Usage, ZVKeyedHasher> members_;
  std::set<uint64_t> told_;
  uint64_t refused_ = 0;
};
