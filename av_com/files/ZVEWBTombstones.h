// The keys of graphs taken off a whiteboard (deleted, undone or cleared),
// so that a graph gone stays gone whatever order the room's records come
// in: a member who was away, or whose board outlived a server's return,
// may give the graph back after it went, and a give-back may come before
// the delete it missed.  A graph's key (document, owner, sequence) is the
// only name the records give it; a drawer never uses a sequence twice.
// Both boards that keep a room's graphs keep one: a client's
// (CZVEWBData_C) and the local meeting server's (ZVMeetingServerBoard).
//
// Each key keeps who the graph was held for (CZVEWBGraph_C::holder; 0 when
// the board never held it), so a member's give-back can name what he took
// off himself, and who took it off (the taker: the member whose record
// did, as the board's budget knows him).
//
// Bounded as a fair share: at most kept keys, and past that the oldest key
// of the taker who noted the most goes.  A member who names key after key
// (deletes of his own keys he never drew, say) pushes out only his own,
// never what the others took off, and costs every board a fixed amount.
// The keys are written by peers: the set hashes them with the process's
// keyed hash (ZVKeyedHash.h).
//
// Threads: none of its own; its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

#include "av_com/comHelper/ZVKeyedHash.h"

inline constexpr size_t kEWBTombstonesKept = size_t{1} << 18;

class ZVEWBTombstones {
 public:
  struct Entry {
    uint32_t document_id = 0;
    uint32_t owner = 0;
    uint32_t sequence = 0;
    uint64_t holder = 0;
    uint64_t taker = 0;
  };
  using Visitor = std::function<void(const Entry& entry)>;

  explicit ZVEWBTombstones(size_t kept = kEWBTombstonesKept) : kept_(kept) {}

  // Notes the key as gone, taken off by taker.  A key noted before keeps
  // its place and its taker; a holder it did not know is learnt.
  void Add(uint32_t document_id, uint32_t owner, uint32_t sequence, uint64_t holder, uint64_t taker);
  bool Has(uint32_t document_id, uint32_t owner, uint32_t sequence) const;
  // Forgets one key (a graph that is to be shown again).
  void Erase(uint32_t document_id, uint32_t owner, uint32_t sequence);
  // Oldest first.
  void ForEach(const Visitor& visit) const;
  void Clear();
  size_t Size() const { return held_.size(); }
  // Keys the taker noted that are still kept.
  size_t Of(uint64_t taker) const;

 private:
  struct Key {
    uint32_t document_id;
    uint32_t owner;
    uint32_t sequence;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Noted {
    uint64_t holder;
    uint64_t taker;
    uint64_t serial;  // its place in its taker's order
  };
  struct Place {
    Key key;
    uint64_t serial;
  };
  // A taker's keys in the order noted.  A key erased leaves its place until
  // it is reached; a place whose serial its key no longer has is skipped.
  struct Taker {
    std::deque<Place> order;
    size_t live = 0;
  };

  bool Live(const Place& place) const;
  // Drops the oldest key of the taker who noted the most.
  void DropOne();
  // The taker's count changed from before.
  void Recount(uint64_t taker, size_t before, size_t after);
  // Drops the places of the taker's order whose key is gone or noted again.
  void Tidy(Taker& taker);

  size_t kept_;
  std::unordered_map<Key, Noted, KeyHash> held_;
  // Under the keyed hash too: a taker is a member's key.
  std::unordered_map<uint64_t, Taker, ZVKeyedHasher> takers_;
  // (live keys, taker): the last one holds the most.
  std::set<std::pair<size_t, uint64_t>> by_count_;
  uint64_t next_serial_ = 0;
};
