// The whiteboard's graphs, kept so that every record a member can send is
// applied in constant or logarithmic time in the size of the board, however
// he chooses the keys he writes, and in a few bytes a graph:
//
//   - each graph gets a board-wide arrival number, rising by one per graph
//     added; each document page lists its graphs in arrival order (a
//     sorted array whose removals leave a hole, filled by a compaction once
//     holes outnumber graphs), and the board in arrival order is the pages
//     merged;
//   - a page keeps the graphs with the keep flag apart from the others, so
//     a clear of the page never walks them;
//   - an index on (document, owner, sequence), the key every received
//     record names its graph by: open addressing under a keyed hash
//     (ZVKeyedHash.h), so keys a member computes still spread.  Where two
//     graphs share a key (a local graph whose key a received one took
//     first), Find returns the first in arrival order, and the next once
//     that one goes.
//
// The tables name a graph by its 32-bit pool handle (ZVEWBGraphPool.h), not
// a pointer: with the graph's 48-byte cell, a listed graph costs some 64
// bytes in all (the array slots grow by half, the index by half at 80 %
// full).
//
// A graph's document, page, owner, sequence, holder and keep flag are read
// when it is added and must not change while it is listed (its points,
// colours and text may).  Who a graph is held for (CZVEWBGraph_C::holder)
// is a number the board gives; the list only compares it.  Only graphs made with new are listed (their cells are the
// pool's).  The list does not own the graphs; whoever removes one owns it.
//
// For the views, each page has a revision that rises whenever a graph of
// it goes or is changed in place (Touch), and the arrival number of its
// newest graph: a view that drew the page at revision r up to arrival a
// draws only the graphs after a while the revision stays r, and the whole
// page again once it moves.  A graph that only gained points at its end
// (Grew) leaves the revision as it is: the growth is logged instead, with
// the number of points the graph had, so a view draws the new points
// alone.  The log keeps the board's last kGrowthsKept growths; a view
// that fell further behind draws the page again.  Arrival numbers are 31
// bits: when they run out, every listed graph is numbered afresh in order,
// every page gets a new revision and the growths logged so far are no
// longer kept (once per two thousand million graphs added).
//
// Threads: none of its own; CZVEWBData_C guards it with its lock, and every
// reader holds that lock.  The visitors must not change the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "av_com/files/CZVEWBGraph_C.h"

class ZVEWBGraphList {
 public:
  // Growths the log keeps (16 bytes each): at a view's 60 frames a
  // second, a quarter of a million records a second that each add points
  // to a graph before a view falls behind.
  static constexpr size_t kGrowthsKept = 4096;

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
  using GrowthVisitor = std::function<void(uint64_t arrival, int32_t points_before)>;
  using BoardVisitor = std::function<void(const CZVEWBGraph_C& graph)>;
  using Gone = std::function<void(CZVEWBGraph_C* graph)>;

  ZVEWBGraphList() = default;
  ZVEWBGraphList(const ZVEWBGraphList&) = delete;
  ZVEWBGraphList& operator=(const ZVEWBGraphList&) = delete;

  // Null when no graph has the key.
  CZVEWBGraph_C* Find(uint32_t document_id, uint32_t owner, uint32_t sequence) const;
  // The first graph of the key, in arrival order, that match takes, or
  // null: where a server's return handed an id to another, two members'
  // graphs may share a key.
  using Match = std::function<bool(const CZVEWBGraph_C& graph)>;
  CZVEWBGraph_C* FindIf(uint32_t document_id, uint32_t owner, uint32_t sequence, const Match& match) const;
  // The first graph of the key held for holder, or null.
  CZVEWBGraph_C* FindHeld(uint32_t document_id, uint32_t owner, uint32_t sequence, uint32_t holder) const;
  // Appends the graph (not owned, not listed already); returns its arrival
  // number.
  uint64_t Add(CZVEWBGraph_C* graph);
  // Room in the index for this many more graphs (a list of them about to
  // be added), made at once rather than grown by half again and again.
  void Reserve(size_t graphs);
  // Removes the graph; false when it is not listed.
  bool Remove(const CZVEWBGraph_C* graph);
  // The listed graph's points or attributes changed in place.
  void Touch(const CZVEWBGraph_C* graph);
  // The listed graph gained points at its end, nothing else of it changed;
  // it had points_before points.
  void Grew(const CZVEWBGraph_C* graph, int32_t points_before);
  // Removes the document's graphs on the page (every page with -1) whose
  // keep flag is clear, and calls gone for each after it left.
  void ClearPage(uint32_t document_id, int32_t page, const Gone& gone);
  // Removes every graph of the document, kept ones too.
  void ClearDocument(uint32_t document_id, const Gone& gone);
  // Forgets every graph, and calls gone for each after the list let go.
  void Clear(const Gone& gone = {});
  // The newest graph held for holder on the document page, or null.  A
  // walk of the page from its newest graph back: the local user's undo, not
  // a record.
  CZVEWBGraph_C* NewestOf(uint32_t document_id, int32_t page, uint32_t holder) const;
  // The graphs held for holder on the document page (every page of the
  // document with -1), each page's oldest first: a walk of the pages.
  void ForEachHeld(uint32_t document_id, int32_t page, uint32_t holder, const BoardVisitor& visit) const;

  size_t Size() const { return size_; }
  size_t PageCount() const { return pages_.size(); }
  PageState StateOf(uint32_t document_id, int32_t page) const;
  // The page's graphs whose arrival number is at least from, oldest first.
  void ForEachOnPage(uint32_t document_id, int32_t page, uint64_t from, const PageVisitor& visit) const;
  // The owner's graphs on the page whose arrival number is at least from,
  // oldest first: a walk of the page from there (a view's own graphs among
  // those it has yet to draw).
  void ForEachOfOwner(uint32_t document_id, int32_t page, uint32_t owner, uint64_t from,
                      const PageVisitor& visit) const;
  // Every graph of the board, oldest first.
  void ForEach(const BoardVisitor& visit) const;

  // Growths logged so far: a view reads the log from here on next time.
  uint64_t GrowthStamp() const { return growths_logged_; }
  // The page's growths logged from stamp from on, oldest first (a graph
  // that grew twice is named twice; it may have gone since).  False, with
  // nothing visited, once some of them are no longer kept.
  bool GrowthsSince(uint32_t document_id, int32_t page, uint64_t from, const GrowthVisitor& visit) const;

  // For tests: how many listed graphs the removals and clears have looked
  // at, and how many index slots the look-ups have, since the list was made.
  uint64_t Visits() const { return visits_; }
  uint64_t Probes() const { return index_.Probes(); }
  // For tests: the next arrival number, to reach the renumbering.
  void SetNextArrivalForTest(uint32_t next) { next_arrival_ = next; }

 private:
  using Handle = uint32_t;  // a pool handle, below 2^31
  struct Key {
    uint32_t document_id;
    uint32_t owner;
    uint32_t sequence;
    bool operator==(const Key&) const = default;
    bool operator<(const Key& o) const {
      return std::tie(document_id, owner, sequence) < std::tie(o.document_id, o.owner, o.sequence);
    }
  };
  static Key KeyOf(const CZVEWBGraph_C& g) { return Key{g.document_id, g.owner, g.sequence}; }
  static CZVEWBGraph_C* GraphOf(Handle h);
  static Handle HandleOf(const CZVEWBGraph_C* g);

  // A page's graphs in arrival order.  A slot holds a listed graph's
  // handle, or, once the graph went, its arrival number with the top bit
  // set: the array stays sorted by arrival through removals without the
  // 4 more bytes a slot would need to keep both.
  class ArrivalList {
   public:
    static constexpr uint32_t kHole = 0x80000000u;
    void Append(Handle graph);
    // False when the graph is not listed here under that number.
    bool Erase(uint32_t arrival, Handle graph);
    size_t Size() const { return live_; }
    bool Empty() const { return live_ == 0; }
    // Holes never stand last, so the newest is the last slot; null when
    // empty.
    CZVEWBGraph_C* Newest() const { return slots_.empty() ? nullptr : GraphOf(slots_.back()); }
    // The first slot whose graph's (or hole's) number is at least from.
    size_t From(uint64_t from) const;
    size_t End() const { return slots_.size(); }
    // The graph of slot i, or null for a hole.
    CZVEWBGraph_C* At(size_t i) const { return (slots_[i] & kHole) != 0 ? nullptr : GraphOf(slots_[i]); }
    // Listed graphs, oldest first; the list is empty afterwards.
    std::vector<CZVEWBGraph_C*> TakeAll();
    // Drops the holes.
    void Compact();

   private:
    static uint32_t ArrivalAt(uint32_t slot);
    std::vector<uint32_t> slots_;
    uint32_t live_ = 0;
  };
  struct Page {
    ArrivalList drawn;  // keep flag clear
    ArrivalList kept;
    uint64_t revision = 0;
  };
  using PageKey = uint64_t;  // document id << 32 | page
  struct Growth {
    PageKey page;
    uint32_t arrival;
    int32_t points_before;
  };
  static PageKey PageKeyOf(uint32_t document_id, uint32_t page) {
    return static_cast<uint64_t>(document_id) << 32 | page;
  }

  // The index: open addressing with linear probing over one array of
  // handles, each beside 32 bits of its key's hash, so a probe costs one
  // cache line and reads a graph only when the hashes match (a look-up for
  // a key not held, every new graph, reads none), and growth and removals
  // place each handle by the hash it keeps, without reading its graph or
  // hashing its key again.  A removal shifts the probe chain back, so no
  // tombstones pile up.  Any size, not only powers of two: the slot is the
  // hash scaled to the size, and growth by half keeps the array between
  // 53 % and 80 % full.
  class Index {
   public:
    // The first graph of the key, or 0.
    Handle Find(const Key& key) const;
    // False, with nothing changed, when the key is held already.
    bool Insert(const Key& key, Handle graph);
    void Erase(const Key& key);
    // Points the key's slot at another graph of the same key.
    void Replace(const Key& key, Handle graph);
    // Room for this many more keys, grown to it at once.
    void Reserve(size_t keys);
    void Clear();
    uint64_t Probes() const { return probes_; }

   private:
    uint32_t Hash(const Key& key) const;
    size_t Home(uint32_t hash) const;
    // The slot of the key, or capacity_ when it is not held.
    size_t Slot(const Key& key) const;
    // Puts a handle whose key is not held into the first free slot of its
    // chain.
    void Place(uint32_t hash, Handle graph);
    void Grow(size_t at_least = 0);

    // A handle (0: a free slot) beside its key's hash: one cache line a
    // probe.
    struct Cell {
      Handle handle = 0;
      uint32_t hash = 0;
    };
    std::unique_ptr<Cell[]> cells_;
    // The key hashed last and its hash.
    mutable Key last_key_{};
    mutable uint32_t last_hash_ = 0;
    mutable bool hashed_ = false;
    size_t capacity_ = 0;
    size_t used_ = 0;
    mutable uint64_t probes_ = 0;
  };

  // Takes the graph out of the index (a later graph of a shared key takes
  // its place); false when the graph is not listed.
  bool TakeFromIndex(const CZVEWBGraph_C* graph);
  // Empties one part of the page: kept graphs too when whole.
  void ClearOne(PageKey key, bool whole, const Gone& gone);
  // After a removal: a new revision, and the page forgotten once empty.
  void Changed(std::map<PageKey, Page>::iterator page);
  // Numbers every listed graph afresh from 1, in order.
  void Renumber();

  Index index_;
  // The later graphs of a shared key, by key and arrival.
  std::map<std::pair<Key, uint32_t>, Handle> shared_;
  // Ordered, so a document's pages are one range and no key a member
  // writes can make a look-up slow.
  std::map<PageKey, Page> pages_;
  // The growth log: growth n at n % kGrowthsKept once the log is full.
  std::vector<Growth> growths_;
  uint64_t growths_logged_ = 0;
  size_t size_ = 0;
  uint32_t next_arrival_ = 1;
  uint64_t revisions_ = 0;
  uint64_t visits_ = 0;
};
