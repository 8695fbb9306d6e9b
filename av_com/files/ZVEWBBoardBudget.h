// What a room's whiteboard may hold, per room and per member: one rule for
// every board that keeps a room's graphs, the one a client shows
// (CZVEWBData_C) and the one the local meeting server keeps for joiners
// (server/ZVMeetingServerBoard.h), so both keep and refuse the same.
//
// Whose share a graph counts in is the caller's to say, by this rule: the
// member the server relayed it from (his holder), never the owner the
// record names.  A list a member gives back counts for its giver whatever
// owners it names; a page counts for the member whose graph opened it;
// a guest's stays in one room are one member.  What nobody sent (a
// server's board naming members who left) counts for kNobody, one share
// for all of it.
//
// The bound is a fair share, not first come.  While the room holds less
// than its bound every member's record is kept up to his own bound (a
// quarter of the room's).  Once the room's bound is reached, a record is
// kept only for a member who then holds no more than the room's bound
// divided by the members holding graphs (himself counted): the one who
// holds the most is refused, a member under that share never is.  Past
// the room's bound the board may thus grow, up to kCeiling times it, which
// only a dozen members each filling his share in turn can reach; there
// every record is refused, so the board's memory has a hard bound.
//
// The bytes a graph counts for are its share of the board's own tables and
// its pool cell (kGraphBytes) and what it holds: its points and, for a
// text graph, the text part (ZVEWBPoints.h).  A page costs kPageBytes
// while it holds a graph.  The figures stand for the memory the board
// uses, within a factor of two (an array's room to grow).
//
// A refused record is counted, and its member is to be told once: the
// notice names him, the one holding the most.
//
// Threads: none of its own; its owner keeps it under his lock (or on his
// loop thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "av_com/comHelper/ZVKeyedHash.h"
#include "av_com/files/ZVEWBFlatTable.h"

class CZVEWBGraph_C;

class ZVEWBBoardBudget {
 public:
  struct Bounds {
    // A room: three times the 10 MB of records a server's board of 16-byte
    // graphs takes on the wire (some 25 MB here), so such a board given to
    // a joiner is kept whole.
    size_t room_bytes = 32u << 20;
    size_t room_graphs = 500000;
    // A member: a quarter of the room's, some hours of drawing by hand.
    size_t member_bytes = 8u << 20;
    size_t member_graphs = 125000;
  };
  static constexpr size_t kGraphBytes = 64;
  static constexpr size_t kPageBytes = 192;
  // How far past its bound a room grows for members under their share.
  static constexpr size_t kCeiling = 2;
  // The share of what nobody sent: no member's own bound applies to it,
  // only the room's fair share.
  static constexpr uint64_t kNobody = ~uint64_t{0};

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

  // Whether a record of member that adds bytes and graphs (a new graph:
  // 1) is kept by the rule above; when it is, it is counted.  One look-up
  // of the member.
  bool Take(uint64_t member, size_t bytes, size_t graphs);
  // What the member holds changed by bytes and graphs, whatever the
  // bounds: something of his went (negative), or the board's own user
  // drew (never refused).
  void Charge(uint64_t member, int64_t bytes, int64_t graphs);
  // A record of member was refused: true the first time since the room was
  // entered (the user is to be told then), for at most kMaxTold members a
  // room, so a room of many members cannot flood the user with notices.
  bool Refuse(uint64_t member);
  static constexpr size_t kMaxTold = 64;
  // A new room: nothing counted, nobody told.
  void Reset();

  Usage Of(uint64_t member) const;
  Usage Room() const { return room_; }
  // Members holding anything.
  size_t Holders() const { return members_.Size(); }
  uint64_t Refused() const { return refused_; }
  const Bounds& bounds() const { return bounds_; }
  // New bounds for what comes from now on; what is counted stays.
  void SetBounds(const Bounds& bounds) { bounds_ = bounds; }

 private:
  // The member's usage, looked up once for a run of records from him.
  Usage& UsageOf(uint64_t member);
  void Forget(uint64_t member);

  Bounds bounds_;
  Usage room_;
  // Under the keyed hash: a member's key holds an id he may choose.
  ZVEWBFlatTable<uint64_t, Usage, ZVKeyedHasher> members_;
  // The last member looked up (a list applies thousands of one member's
  // records in a row), while the table has not moved his usage.
  uint64_t last_member_ = 0;
  Usage* last_ = nullptr;
  uint64_t last_generation_ = 0;
  std::set<uint64_t> told_;
  uint64_t refused_ = 0;
};
