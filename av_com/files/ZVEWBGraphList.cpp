/*
 * Keeps the board's graphs listed three ways at once. An open-addressed hash index maps (document,
 * owner, sequence) to the first graph of that key. An ordered map holds the later graphs that
 * share a key. Per-page arrays in arrival order are split into drawn and kept parts. Add stamps an
 * arrival number and feeds all three; Remove and the clears find the graph through its page's
 * array, take it out of the index, zero its arrival and give the page a new revision. The walks
 * merge a page's two parts, or every page's parts through a heap, by arrival number; every table
 * names a graph by pool handle, turned into a pointer on each read.
 */
#include "av_com/files/ZVEWBGraphList.h"

#include <algorithm>
#include <queue>
#include <utility>

#include "av_com/comHelper/ZVKeyedHash.h"
#include "av_com/files/ZVEWBGraphPool.h"

namespace {

// Holes are compacted away once they outnumber the graphs and pass this
// count: each compaction then costs at most twice the removals since the
// last, and small lists never bother.
constexpr size_t kCompactAtHoles = 32;
// Arrival numbers stay below the slots' hole bit.
constexpr uint32_t kLastArrival = 0x7FFFFFFFu;

}  // namespace

// Handles of listed graphs are never 0 (the pool numbers chunks from 1), so 0 can mark a free
// index slot; every caller tests for it before reaching here.
CZVEWBGraph_C* ZVEWBGraphList::GraphOf(Handle h) { return static_cast<CZVEWBGraph_C*>(ZVEWBGraphPool::CellOf(h)); }

ZVEWBGraphList::Handle ZVEWBGraphList::HandleOf(const CZVEWBGraph_C* g) { return ZVEWBGraphPool::HandleOf(g); }

// ---------------------------------------------------------------- Index

uint32_t ZVEWBGraphList::Index::Hash(const Key& k) const {
  // A record's look-up and its graph's insert name the same key: hashed
  // once.
  if (hashed_ && k == last_key_) return last_hash_;
  // The cache is mutable so the const look-ups can fill it; it depends on the key alone, so it
  // stays right through growth and Clear.
  last_key_ = k;
  // Owner and sequence packed into one 64-bit word, the document id as the second argument; the
  // low 32 bits are kept, the width a Cell stores.
  last_hash_ = static_cast<uint32_t>(ZVKeyedHash128(static_cast<uint64_t>(k.owner) << 32 | k.sequence, k.document_id));
  hashed_ = true;
  return last_hash_;
}

// For capacity 64 and hash 0x80000000: (2^31 · 64) >> 32 = 32. The top bits of the hash pick the
// slot, and the result is always below capacity_.
size_t ZVEWBGraphList::Index::Home(uint32_t hash) const {
  // The hash scaled to the size: any size, no division.
  return static_cast<size_t>((static_cast<uint64_t>(hash) * capacity_) >> 32);
}

size_t ZVEWBGraphList::Index::Slot(const Key& key) const {
  // An index never grown has no array: every key is absent, and capacity_ (here 0) is the
  // not-found answer.
  if (capacity_ == 0) return capacity_;
  const uint32_t hash = Hash(key);
  // Linear probing that wraps at the end; it stops because Insert keeps the array at most 80 %
  // full, so a free slot always ends the chain.
  for (size_t i = Home(hash);; i = i + 1 == capacity_ ? 0 : i + 1) {
    ++probes_;
    const Handle h = cells_[i].handle;
    if (h == 0) return capacity_;
    // The stored hash filters first, so a graph's cell is read only when the hashes agree; the
    // full key compare settles collisions.
    if (cells_[i].hash == hash && KeyOf(*GraphOf(h)) == key) return i;
  }
}

ZVEWBGraphList::Handle ZVEWBGraphList::Index::Find(const Key& key) const {
  const size_t i = Slot(key);
  return i == capacity_ ? 0 : cells_[i].handle;
}

bool ZVEWBGraphList::Index::Insert(const Key& key, Handle graph) {
  // At capacity 64, the insert that would make 52 used finds 52 · 5 = 260 > 256 and grows to 96
  // first; from capacity 0, the first insert grows to 64.
  if ((used_ + 1) * 5 > capacity_ * 4) Grow();
  const uint32_t hash = Hash(key);
  for (size_t i = Home(hash);; i = i + 1 == capacity_ ? 0 : i + 1) {
    ++probes_;
    const Handle h = cells_[i].handle;
    if (h == 0) {
      cells_[i] = Cell{graph, hash};
      ++used_;
      return true;
    }
    // A key already held is left as it is: Add then lists the new graph in shared_, so the index
    // always names the oldest graph of the key.
    if (cells_[i].hash == hash && KeyOf(*GraphOf(h)) == key) return false;
  }
}

// No key compare and no probe count: only Grow calls this, and every handle it places is distinct.
void ZVEWBGraphList::Index::Place(uint32_t hash, Handle graph) {
  for (size_t i = Home(hash);; i = i + 1 == capacity_ ? 0 : i + 1) {
    if (cells_[i].handle == 0) {
      cells_[i] = Cell{graph, hash};
      ++used_;
      return;
    }
  }
}

// The slot keeps its stored hash, which is right because the new graph has the same key.
void ZVEWBGraphList::Index::Replace(const Key& key, Handle graph) {
  const size_t i = Slot(key);
  if (i != capacity_) cells_[i].handle = graph;
}

void ZVEWBGraphList::Index::Erase(const Key& key) {
  size_t hole = Slot(key);
  if (hole == capacity_) return;
  // Each later slot of the chain moves into the hole unless its own home
  // lies (cyclically) after the hole, where it would no longer be found.
  const auto distance = [this](size_t from, size_t to) { return to >= from ? to - from : to + capacity_ - from; };
  // Backward shift: with capacity 8, A (home 2) at 2, B (home 2) at 3 and C (home 4) at 4, erasing
  // A moves B into slot 2. C stays, since its home is 4, and slot 3 is freed.
  for (size_t i = hole + 1 == capacity_ ? 0 : hole + 1;; i = i + 1 == capacity_ ? 0 : i + 1) {
    const Handle h = cells_[i].handle;
    if (h == 0) break;
    const size_t home = Home(cells_[i].hash);
    // A cell may move into the hole only when the hole lies on its path from home to where it is
    // now.
    if (distance(home, i) >= distance(hole, i)) {
      cells_[hole] = cells_[i];
      hole = i;
    }
  }
  cells_[hole] = Cell{};
  --used_;
}

void ZVEWBGraphList::Index::Reserve(size_t keys) {
  // Room for them at 80 % full; the next insert grows by half from there.
  if ((used_ + keys) * 5 <= capacity_ * 4) return;
  // With used_ 0 and 1000 keys: Grow(1251), and 1000 · 5 = 5000 ≤ 1251 · 4 = 5004.
  Grow((used_ + keys) * 5 / 4 + 1);
}

void ZVEWBGraphList::Index::Grow(size_t at_least) {
  constexpr size_t kFirstSize = 64;
  const size_t old_capacity = capacity_;
  std::unique_ptr<Cell[]> old = std::move(cells_);
  // Half again, at least 64, and at least what Reserve asked for.
  capacity_ = std::max({kFirstSize, capacity_ + capacity_ / 2, at_least});
  cells_ = std::make_unique<Cell[]>(capacity_);  // zeroed: free
  used_ = 0;
  // Each placed by the hash it keeps: no graph is read again.
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i].handle != 0) Place(old[i].hash, old[i].handle);
  }
}

void ZVEWBGraphList::Index::Clear() {
  cells_.reset();
  capacity_ = 0;
  used_ = 0;
}

// ---------------------------------------------------------------- ArrivalList

uint32_t ZVEWBGraphList::ArrivalList::ArrivalAt(uint32_t slot) {
  // A hole keeps its own arrival number, and a live slot reads its graph's; both rise along the
  // array, so the binary search in From sees a sorted sequence.
  return (slot & kHole) != 0 ? slot & ~kHole : GraphOf(slot)->arrival_;
}

void ZVEWBGraphList::ArrivalList::Append(Handle graph) {
  // By half, not double: the slack is a share of every graph's bytes.
  if (slots_.size() == slots_.capacity()) slots_.reserve(std::max<size_t>(4, slots_.size() + slots_.size() / 2));
  slots_.push_back(graph);
  ++live_;
}

size_t ZVEWBGraphList::ArrivalList::From(uint64_t from) const {
  const auto it = std::lower_bound(slots_.begin(), slots_.end(), from,
                                   [](uint32_t slot, uint64_t a) { return ArrivalAt(slot) < a; });
  return static_cast<size_t>(it - slots_.begin());
}

bool ZVEWBGraphList::ArrivalList::Erase(uint32_t arrival, Handle graph) {
  const size_t i = From(arrival);
  // A hole carries the hole bit and so never equals a handle; a mismatch means this graph is not
  // listed here under that number.
  if (i == slots_.size() || slots_[i] != graph) return false;
  slots_[i] = arrival | kHole;
  --live_;
  while (!slots_.empty() && (slots_.back() & kHole) != 0) slots_.pop_back();
  const size_t holes = slots_.size() - live_;
  // For example, 100 slots with 34 live: 66 holes > 32 and > 34, so the holes are compacted.
  if (holes > kCompactAtHoles && holes > live_) Compact();
  return true;
}

void ZVEWBGraphList::ArrivalList::Compact() {
  std::erase_if(slots_, [](uint32_t slot) { return (slot & kHole) != 0; });
  // An emptied list gives its memory back.
  if (slots_.empty()) std::vector<uint32_t>().swap(slots_);
}

std::vector<CZVEWBGraph_C*> ZVEWBGraphList::ArrivalList::TakeAll() {
  std::vector<CZVEWBGraph_C*> out;
  out.reserve(live_);
  for (const uint32_t slot : slots_) {
    if ((slot & kHole) == 0) out.push_back(GraphOf(slot));
  }
  // Swapped with an empty vector so the page's memory is freed, not just cleared.
  std::vector<uint32_t>().swap(slots_);
  live_ = 0;
  return out;
}

// ---------------------------------------------------------------- the list

CZVEWBGraph_C* ZVEWBGraphList::Find(uint32_t document_id, uint32_t owner, uint32_t sequence) const {
  const Handle h = index_.Find(Key{document_id, owner, sequence});
  return h != 0 ? GraphOf(h) : nullptr;
}

CZVEWBGraph_C* ZVEWBGraphList::FindIf(uint32_t document_id, uint32_t owner, uint32_t sequence,
                                      const Match& match) const {
  const Key key{document_id, owner, sequence};
  const Handle first = index_.Find(key);
  if (first == 0) return nullptr;
  if (match(*GraphOf(first))) return GraphOf(first);
  // shared_ is ordered by (key, arrival), so starting at arrival 0 visits the key's later graphs
  // oldest first.
  for (auto s = shared_.lower_bound(std::make_pair(key, uint32_t{0})); s != shared_.end() && s->first.first == key;
       ++s) {
    if (match(*GraphOf(s->second))) return GraphOf(s->second);
  }
  return nullptr;
}

CZVEWBGraph_C* ZVEWBGraphList::FindHeld(uint32_t document_id, uint32_t owner, uint32_t sequence,
                                        uint32_t holder) const {
  return FindIf(document_id, owner, sequence, [holder](const CZVEWBGraph_C& g) { return g.holder == holder; });
}

void ZVEWBGraphList::Reserve(size_t graphs) { index_.Reserve(graphs); }

// Arrival 0 is never handed out; Remove and Grew read it as "not listed".
uint64_t ZVEWBGraphList::Add(CZVEWBGraph_C* graph) {
  if (graph == nullptr) return 0;
  // Numbers must stay below the hole bit, so all graphs are renumbered before one would pass it.
  if (next_arrival_ > kLastArrival) Renumber();
  const uint32_t arrival = next_arrival_++;
  graph->arrival_ = arrival;
  const Handle handle = HandleOf(graph);
  const Key key = KeyOf(*graph);
  // The key's first graph goes into the index; later ones go into shared_ under their arrival.
  if (!index_.Insert(key, handle)) shared_.emplace(std::make_pair(key, arrival), handle);
  auto [page, made] = pages_.try_emplace(PageKeyOf(graph->document_id, graph->page));
  // A page made again after it emptied must not look like the one a view
  // drew before.
  if (made) page->second.revision = ++revisions_;
  (graph->keep != 0 ? page->second.kept : page->second.drawn).Append(handle);
  ++size_;
  return arrival;
}

bool ZVEWBGraphList::TakeFromIndex(const CZVEWBGraph_C* graph) {
  const Key key = KeyOf(*graph);
  const Handle first = index_.Find(key);
  if (first == 0) return false;
  const Handle handle = HandleOf(graph);
  const auto first_shared = shared_.lower_bound(std::make_pair(key, uint32_t{0}));
  const bool has_shared = first_shared != shared_.end() && first_shared->first.first == key;
  // The index names the key's oldest graph, so removing it promotes the oldest shared one, or
  // frees the key.
  if (first == handle) {
    if (has_shared) {
      // The next graph of the key in arrival order is found from now on.
      index_.Replace(key, first_shared->second);
      shared_.erase(first_shared);
    } else {
      index_.Erase(key);
    }
    return true;
  }
  for (auto s = first_shared; s != shared_.end() && s->first.first == key; ++s) {
    if (s->second == handle) {
      shared_.erase(s);
      return true;
    }
  }
  return false;
}

void ZVEWBGraphList::Changed(std::map<PageKey, Page>::iterator page) {
  page->second.revision = ++revisions_;
  // The iterator is invalid once the page is erased; callers must not use it afterwards.
  if (page->second.drawn.Empty() && page->second.kept.Empty()) pages_.erase(page);
}

bool ZVEWBGraphList::Remove(const CZVEWBGraph_C* graph) {
  // A graph with arrival 0 was never added or has already gone.
  if (graph == nullptr || graph->arrival_ == 0) return false;
  const auto page = pages_.find(PageKeyOf(graph->document_id, graph->page));
  if (page == pages_.end()) return false;
  // Its page's list says whether this graph (not another of its key) is
  // listed.
  if (!(graph->keep != 0 ? page->second.kept : page->second.drawn).Erase(graph->arrival_, HandleOf(graph))) {
    return false;
  }
  ++visits_;
  TakeFromIndex(graph);
  // Zeroed so a second Remove or Grew of the same graph does nothing.
  const_cast<CZVEWBGraph_C*>(graph)->arrival_ = 0;
  --size_;
  Changed(page);
  return true;
}

void ZVEWBGraphList::Touch(const CZVEWBGraph_C* graph) {
  if (graph == nullptr) return;
  const auto page = pages_.find(PageKeyOf(graph->document_id, graph->page));
  // Only the revision changes; arrival numbers and lists stay as they are.
  if (page != pages_.end()) page->second.revision = ++revisions_;
}

void ZVEWBGraphList::Grew(const CZVEWBGraph_C* graph, int32_t points_before) {
  if (graph == nullptr || graph->arrival_ == 0) return;
  const Growth growth{PageKeyOf(graph->document_id, graph->page), graph->arrival_, points_before};
  if (growths_.size() < kGrowthsKept) {
    growths_.push_back(growth);
  } else {
    // Once full, the log is a ring: growth n overwrites slot n % kGrowthsKept.
    growths_[growths_logged_ % kGrowthsKept] = growth;
  }
  ++growths_logged_;
}

bool ZVEWBGraphList::GrowthsSince(uint32_t document_id, int32_t page, uint64_t from, const GrowthVisitor& visit) const {
  if (from > growths_logged_) from = growths_logged_;
  // With 5000 logged and 4096 kept, from = 800 asks for 4200 and fails; from = 904 asks for 4096
  // and succeeds.
  if (growths_logged_ - from > growths_.size()) return false;
  const PageKey key = PageKeyOf(document_id, static_cast<uint32_t>(page));
  for (uint64_t n = from; n < growths_logged_; ++n) {
    const Growth& g = growths_[n % kGrowthsKept];
    if (g.page == key) visit(g.arrival, g.points_before);
  }
  return true;
}

void ZVEWBGraphList::ClearOne(PageKey key, bool whole, const Gone& gone) {
  const auto page = pages_.find(key);
  if (page == pages_.end()) return;
  std::vector<CZVEWBGraph_C*> doomed = page->second.drawn.TakeAll();
  if (whole) {
    std::vector<CZVEWBGraph_C*> kept = page->second.kept.TakeAll();
    doomed.insert(doomed.end(), kept.begin(), kept.end());
  }
  // A page with nothing to clear keeps its revision, so views need not draw it again.
  if (doomed.empty()) return;
  for (CZVEWBGraph_C* g : doomed) {
    ++visits_;
    TakeFromIndex(g);
    g->arrival_ = 0;
  }
  size_ -= doomed.size();
  Changed(page);  // may forget the page: not used after this
  if (gone) {
    // Called only after every doomed graph left the tables, so gone may delete it.
    for (CZVEWBGraph_C* g : doomed) gone(g);
  }
}

void ZVEWBGraphList::ClearPage(uint32_t document_id, int32_t page, const Gone& gone) {
  if (page != -1) {
    ClearOne(PageKeyOf(document_id, static_cast<uint32_t>(page)), false, gone);
    return;
  }
  // Copied first: a page that empties is forgotten during the walk.
  std::vector<PageKey> keys;
  // Page keys put the document in the high 32 bits, so the document's pages are one range starting
  // at page 0.
  for (auto it = pages_.lower_bound(PageKeyOf(document_id, 0));
       it != pages_.end() && static_cast<uint32_t>(it->first >> 32) == document_id; ++it) {
    keys.push_back(it->first);
  }
  for (const PageKey key : keys) ClearOne(key, false, gone);
}

void ZVEWBGraphList::ClearDocument(uint32_t document_id, const Gone& gone) {
  std::vector<PageKey> keys;
  for (auto it = pages_.lower_bound(PageKeyOf(document_id, 0));
       it != pages_.end() && static_cast<uint32_t>(it->first >> 32) == document_id; ++it) {
    keys.push_back(it->first);
  }
  for (const PageKey key : keys) ClearOne(key, true, gone);
}

void ZVEWBGraphList::Clear(const Gone& gone) {
  // Collected first, while the pages still list them, since every table is emptied before any gone
  // call.
  std::vector<CZVEWBGraph_C*> all;
  all.reserve(size_);
  ForEach([&all](const CZVEWBGraph_C& g) { all.push_back(const_cast<CZVEWBGraph_C*>(&g)); });
  index_.Clear();
  shared_.clear();
  pages_.clear();
  size_ = 0;
  // Zeroed so a later Remove of any of them returns false.
  for (CZVEWBGraph_C* g : all) g->arrival_ = 0;
  if (gone) {
    for (CZVEWBGraph_C* g : all) gone(g);
  }
}

CZVEWBGraph_C* ZVEWBGraphList::NewestOf(uint32_t document_id, int32_t page, uint32_t holder) const {
  const auto it = pages_.find(PageKeyOf(document_id, static_cast<uint32_t>(page)));
  if (it == pages_.end()) return nullptr;
  // Both parts from their ends, the newer first.
  const ArrivalList& drawn = it->second.drawn;
  const ArrivalList& kept = it->second.kept;
  size_t a = drawn.End();
  size_t b = kept.End();
  // Holes are skipped from the end of each part, and the part whose last live slot is newer is
  // stepped back first.
  for (;;) {
    while (a > 0 && drawn.At(a - 1) == nullptr) --a;
    while (b > 0 && kept.At(b - 1) == nullptr) --b;
    CZVEWBGraph_C* next = nullptr;
    if (a > 0 && (b == 0 || drawn.At(a - 1)->arrival_ > kept.At(b - 1)->arrival_)) {
      next = drawn.At(--a);
    } else if (b > 0) {
      next = kept.At(--b);
    } else {
      return nullptr;
    }
    // The walk goes newest to oldest, so the first graph held for holder is the newest.
    if (next->holder == holder) return next;
  }
}

void ZVEWBGraphList::ForEachHeld(uint32_t document_id, int32_t page, uint32_t holder, const BoardVisitor& visit) const {
  // Always returns true, so the page walk never stops early.
  const auto held = [&](const CZVEWBGraph_C& g, uint64_t) {
    if (g.holder == holder) visit(g);
    return true;
  };
  if (page != -1) {
    ForEachOnPage(document_id, page, 0, held);
    return;
  }
  // The document's pages are one range of the ordered map.
  for (auto it = pages_.lower_bound(PageKeyOf(document_id, 0));
       it != pages_.end() && static_cast<uint32_t>(it->first >> 32) == document_id; ++it) {
    // The low 32 bits of the page key are the page number.
    ForEachOnPage(document_id, static_cast<int32_t>(static_cast<uint32_t>(it->first)), 0, held);
  }
}

ZVEWBGraphList::PageState ZVEWBGraphList::StateOf(uint32_t document_id, int32_t page) const {
  const auto it = pages_.find(PageKeyOf(document_id, static_cast<uint32_t>(page)));
  if (it == pages_.end()) return PageState{};
  const Page& p = it->second;
  PageState state;
  state.revision = p.revision;
  state.count = p.drawn.Size() + p.kept.Size();
  for (const ArrivalList* list : {&p.drawn, &p.kept}) {
    // Newest is the last slot, never a hole, so each part's newest arrival is read without a
    // search.
    if (const CZVEWBGraph_C* newest = list->Newest()) {
      state.last_arrival = std::max<uint64_t>(state.last_arrival, newest->arrival_);
    }
  }
  return state;
}

void ZVEWBGraphList::ForEachOnPage(uint32_t document_id, int32_t page, uint64_t from, const PageVisitor& visit) const {
  const auto it = pages_.find(PageKeyOf(document_id, static_cast<uint32_t>(page)));
  if (it == pages_.end()) return;
  // The two parts merged by arrival number.
  const ArrivalList& drawn = it->second.drawn;
  const ArrivalList& kept = it->second.kept;
  // Both parts start at their first number at least from; hole numbers keep that search sorted.
  size_t a = drawn.From(from);
  size_t b = kept.From(from);
  for (;;) {
    while (a != drawn.End() && drawn.At(a) == nullptr) ++a;
    while (b != kept.End() && kept.At(b) == nullptr) ++b;
    const CZVEWBGraph_C* next = nullptr;
    // Arrival numbers are unique on the board, so the two parts never tie.
    if (a != drawn.End() && (b == kept.End() || drawn.At(a)->arrival_ < kept.At(b)->arrival_)) {
      next = drawn.At(a++);
    } else if (b != kept.End()) {
      next = kept.At(b++);
    } else {
      return;
    }
    if (!visit(*next, next->arrival_)) return;
  }
}

void ZVEWBGraphList::ForEachOfOwner(uint32_t document_id, int32_t page, uint32_t owner, uint64_t from,
                                    const PageVisitor& visit) const {
  ForEachOnPage(document_id, page, from, [owner, &visit](const CZVEWBGraph_C& graph, uint64_t arrival) {
    // Other owners' graphs are skipped and let the walk go on; only visit can stop it.
    return graph.owner != owner || visit(graph, arrival);
  });
}

void ZVEWBGraphList::ForEach(const BoardVisitor& visit) const {
  // Every page part merged by arrival number: the oldest head first.
  struct Cursor {
    const ArrivalList* list;
    size_t at;
    uint32_t arrival;
    // With std::greater the queue is a min-heap: the oldest head is on top.
    bool operator>(const Cursor& o) const { return arrival > o.arrival; }
  };
  std::priority_queue<Cursor, std::vector<Cursor>, std::greater<>> heads;
  const auto push = [&heads](const ArrivalList* list, size_t at) {
    while (at != list->End() && list->At(at) == nullptr) ++at;
    // Each cursor carries its head's arrival, so the heap never reads a graph to compare.
    if (at != list->End()) heads.push(Cursor{list, at, list->At(at)->arrival_});
  };
  for (const auto& [key, page] : pages_) {
    push(&page.drawn, 0);
    push(&page.kept, 0);
  }
  while (!heads.empty()) {
    const Cursor c = heads.top();
    heads.pop();
    visit(*c.list->At(c.at));
    push(c.list, c.at + 1);
  }
}

void ZVEWBGraphList::Renumber() {
  std::vector<CZVEWBGraph_C*> all;
  all.reserve(size_);
  // Taken oldest first before compaction, so the new numbers keep the old order.
  ForEach([&all](const CZVEWBGraph_C& g) { all.push_back(const_cast<CZVEWBGraph_C*>(&g)); });
  // The holes keep old numbers: they go first.
  for (auto& [key, page] : pages_) {
    page.drawn.Compact();
    page.kept.Compact();
  }
  uint32_t next = 1;
  // Graphs are numbered from 1, in order, so numbering leaves room below the hole bit for the next
  // ones.
  for (CZVEWBGraph_C* g : all) g->arrival_ = next++;
  // A shared key's later graphs are listed by their numbers too.
  std::map<std::pair<Key, uint32_t>, Handle> shared;
  // The shared_ keys hold arrival numbers, so the map is rebuilt under the new ones.
  for (const auto& [entry, handle] : shared_)
    shared.emplace(std::make_pair(entry.first, GraphOf(handle)->arrival_), handle);
  shared_ = std::move(shared);
  next_arrival_ = next;
  // Every view draws its page again: the numbers it kept mean nothing now.
  for (auto& [key, page] : pages_) page.revision = ++revisions_;
  // The growths logged name the old numbers: none of them is kept.  The
  // count goes on from a whole turn of the log, where the log starts
  // empty.
  growths_.clear();
  // The count stays a multiple of kGrowthsKept, so the next growth, pushed to index 0, is read at
  // n % kGrowthsKept = 0. For example, 5000 logged becomes (1 + 2) · 4096 = 12288, and any older
  // stamp now fails in GrowthsSince.
  growths_logged_ = (growths_logged_ / kGrowthsKept + 2) * kGrowthsKept;
}
