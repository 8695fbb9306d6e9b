// The keys of graphs taken off a whiteboard (deleted, undone or cleared),
// so that a graph gone stays gone whatever order the room's records come
// in: a member who was away, or whose board outlived a server's return,
// may give the graph back after it went, and a give-back may come before
// the delete it missed.  A graph's key (document, owner, sequence) is the
// only name the records give it; a drawer never uses a sequence twice.
//
// Each key keeps who the graph was held for (CZVEWBGraph_C::holder; 0 when
// the board never held it), so a member's give-back can name what he took
// off himself.
//
// Bounded: the newest kEWBTombstonesKept keys are kept, the oldest go
// first, so a member who names key after key costs every board a fixed
// amount.  The keys are written by peers: the set hashes them with a seed
// drawn once per process.
//
// Threads: none of its own; CZVEWBData_C guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

inline constexpr size_t kEWBTombstonesKept = size_t{1} << 18;

class ZVEWBTombstones {
 public:
  struct Entry {
    uint32_t document_id = 0;
    uint32_t owner = 0;
    uint32_t sequence = 0;
    uint64_t holder = 0;
  };
  using Visitor = std::function<void(const Entry& entry)>;

  explicit ZVEWBTombstones(size_t kept = kEWBTombstonesKept) : kept_(kept) {}

  // Notes the key as gone.  A key noted before keeps its place; a holder
  // it did not know is learnt.
  void Add(uint32_t document_id, uint32_t owner, uint32_t sequence, uint64_t holder);
  bool Has(uint32_t document_id, uint32_t owner, uint32_t sequence) const;
  // Forgets one key (a graph that is to be shown again).
  void Erase(uint32_t document_id, uint32_t owner, uint32_t sequence);
  // Oldest first.
  void ForEach(const Visitor& visit) const;
  void Clear();
  size_t Size() const { return held_.size(); }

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
    uint64_t serial;  // of its place in order_
  };
  struct Place {
    Key key;
    uint64_t serial;
  };
  // Drops the oldest places whose key is gone or noted again later, and
  // the oldest keys past the bound.
  void Trim();

  size_t kept_;
  // Order of arrival, for the bound.  An erased key leaves its place here
  // until it is reached; a place whose serial its key no longer has is
  // skipped.
  std::deque<Place> order_;
  std::unordered_map<Key, Noted, KeyHash> held_;
  uint64_t next_serial_ = 0;
};
