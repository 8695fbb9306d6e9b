// The whiteboard's graphs, kept so that every record a member can send is
// applied in constant or logarithmic time in the size of the board:
//
//   - each graph gets a board-wide arrival number, rising by one per graph
//     added; the board, each document page and the graphs a member holds
//     on a page (by CZVEWBGraph_C::holder) are lists in arrival order (sorted vectors whose removals leave a
//     hole, filled by a compaction once holes outnumber graphs);
//   - a page keeps the graphs with the keep flag apart from the others, so
//     a clear of the page never walks them;
//   - a hash index on (document, owner, sequence), the key every received
//     record names its graph by.  Where two graphs share a key (a local
//     graph whose key a received one took first), Find returns the first in
//     arrival order, and the next once that one goes.
//
// A graph's document, page, owner, sequence, holder and keep flag are read
// when it is added and must not change while it is listed (its points, colours and
// text may).  The list does not own the graphs; whoever removes one owns
// it.
//
// For the views, each page has a revision that rises whenever a graph of
// it goes or is changed in place (Touch), and the arrival number of its
// newest graph: a view that drew the page at revision r up to arrival a
// draws only the graphs after a while the revision stays r, and the whole
// page again once it moves.
//
// Threads: none of its own; CZVEWBData_C guards it with its lock, and every
// reader holds that lock.  The visitors must not change the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "av_com/files/CZVEWBGraph_C.h"

class ZVEWBGraphList {
 public:
  struct PageState {
    // 0 for a page without graphs; otherwise a number of the board's
    // counter that no earlier state of any page had.
    uint64_t revision = 0;
    uint64_t last_arrival = 0;  // the newest graph's; 0 without graphs
    size_t count = 0;
    bool operator==(const PageState&) const = default;
  };
  // Returns false to stop the walk.
  using PageVisitor = std::function<bool(const CZVEWBGraph_C& graph, uint64_t arrival)>;
  using BoardVisitor = std::function<void(const CZVEWBGraph_C& graph)>;
  using Gone = std::function<void(CZVEWBGraph_C* graph)>;

  ZVEWBGraphList() = default;
  ZVEWBGraphList(const ZVEWBGraphList&) = delete;
  ZVEWBGraphList& operator=(const ZVEWBGraphList&) = delete;

  // Null when no graph has the key.
  CZVEWBGraph_C* Find(uint32_t document_id, uint32_t owner, uint32_t sequence) const;
  // The graph of the key held for holder, or null: where a server's
  // return handed an id to another, two members' graphs may share a key.
  CZVEWBGraph_C* FindHeld(uint32_t document_id, uint32_t owner, uint32_t sequence, uint64_t holder) const;
  // Appends the graph (not owned); returns its arrival number.
  uint64_t Add(CZVEWBGraph_C* graph);
  // Removes the graph; false when it is not listed.
  bool Remove(const CZVEWBGraph_C* graph);
  // The listed graph's points or attributes changed in place.
  void Touch(const CZVEWBGraph_C* graph);
  // Removes the document's graphs on the page (every page with -1) whose
  // keep flag is clear, and calls gone for each after it left.
  void ClearPage(uint32_t document_id, int32_t page, const Gone& gone);
  // Removes every graph of the document, kept ones too.
  void ClearDocument(uint32_t document_id, const Gone& gone);
  // Forgets every graph, and calls gone for each after the list let go.
  void Clear(const Gone& gone = {});
  // The newest graph held for holder on the document page, or null.
  CZVEWBGraph_C* NewestOf(uint32_t document_id, int32_t page, uint64_t holder) const;
  // The graphs held for holder on the document page (every page with -1),
  // each page's oldest first.
  void ForEachHeld(uint32_t document_id, int32_t page, uint64_t holder, const BoardVisitor& visit) const;

  size_t Size() const { return board_.Size(); }
  PageState StateOf(uint32_t document_id, int32_t page) const;
  // The page's graphs whose arrival number is at least from, oldest first.
  void ForEachOnPage(uint32_t document_id, int32_t page, uint64_t from, const PageVisitor& visit) const;
  // Every graph of the board, oldest first.
  void ForEach(const BoardVisitor& visit) const;

  // For tests: how many listed graphs the removals and clears have looked at
  // since the list was made.
  uint64_t Visits() const { return visits_; }

 private:
  // A graph at its arrival number; a removed one leaves graph null.
  struct Slot {
    uint64_t arrival;
    CZVEWBGraph_C* graph;
  };
  class ArrivalList {
   public:
    void Append(uint64_t arrival, CZVEWBGraph_C* graph) {
      slots_.push_back(Slot{arrival, graph});
      ++live_;
    }
    // False when no graph of that number is listed.
    bool Erase(uint64_t arrival);
    size_t Size() const { return live_; }
    bool Empty() const { return live_ == 0; }
    // Holes never stand last, so the newest is the last slot.
    const Slot* Newest() const { return slots_.empty() ? nullptr : &slots_.back(); }
    // The listed slots from the first whose number is at least from.
    const Slot* From(uint64_t from) const;
    const Slot* End() const { return slots_.data() + slots_.size(); }
    // Listed graphs, oldest first; the list is empty afterwards.
    std::vector<Slot> TakeAll();

   private:
    std::vector<Slot> slots_;
    size_t live_ = 0;
  };
  struct Page {
    ArrivalList drawn;  // keep flag clear
    ArrivalList kept;
    uint64_t revision = 0;
  };
  struct Key {
    uint32_t document_id;
    uint32_t owner;
    uint32_t sequence;
    bool operator==(const Key&) const = default;
    bool operator<(const Key& o) const {
      return std::tie(document_id, owner, sequence) < std::tie(o.document_id, o.owner, o.sequence);
    }
  };
  // What the list read of a graph when it was added.
  struct Entry {
    CZVEWBGraph_C* graph;
    uint64_t arrival;
    uint64_t holder;
    uint32_t page;
    bool kept;
  };
  // The index: open addressing with linear probing in one array, so a
  // look-up for a key not held (every new graph) costs one cache miss, not
  // a walk of scattered nodes; a removal shifts the probe chain back, so
  // no tombstones pile up.
  class Index {
   public:
    Entry* Find(const Key& key);
    const Entry* Find(const Key& key) const { return const_cast<Index*>(this)->Find(key); }
    // False, with nothing changed, when the key is held already.
    bool Insert(const Key& key, const Entry& entry);
    void Erase(const Key& key);
    void Clear() { *this = Index{}; }

   private:
    struct Slot {
      Key key;
      Entry entry;  // entry.graph null: a free slot
    };
    static size_t Hash(const Key& k);
    void Grow();

    std::vector<Slot> slots_;
    size_t used_ = 0;
  };
  using PageKey = uint64_t;  // document id << 32 | page
  struct OwnerKey {
    PageKey page;
    uint64_t holder;
    bool operator==(const OwnerKey&) const = default;
  };
  struct OwnerKeyHash {
    size_t operator()(const OwnerKey& k) const;
  };
  struct PageKeyHash {
    size_t operator()(PageKey k) const;
  };

  static Key KeyOf(const CZVEWBGraph_C& g) { return Key{g.document_id, g.owner, g.sequence}; }
  static PageKey PageKeyOf(uint32_t document_id, uint32_t page) {
    return static_cast<uint64_t>(document_id) << 32 | page;
  }
  // Takes the graph's entry out of the index (a later graph of a shared key
  // takes its place); false when the graph is not listed.
  bool TakeEntry(const CZVEWBGraph_C* graph, Entry* entry);
  // The entry's graph leaves the owner's list and the board (not its page).
  void Unlink(const Key& key, const Entry& entry);
  // Empties one part of the page: kept graphs too when whole.
  void ClearOne(PageKey key, bool whole, const Gone& gone);
  // After a removal: a new revision, and the page forgotten once empty.
  void Changed(PageKey key, Page& page);

  Index index_;
  // The later graphs of a shared key, by key and arrival.
  std::map<std::pair<Key, uint64_t>, Entry> shared_;
  std::unordered_map<PageKey, Page, PageKeyHash> pages_;
  std::unordered_map<uint32_t, std::unordered_set<uint32_t>> document_pages_;
  std::unordered_map<OwnerKey, ArrivalList, OwnerKeyHash> owners_;
  ArrivalList board_;
  uint64_t next_arrival_ = 1;
  uint64_t revisions_ = 0;
  uint64_t visits_ = 0;
};
