#include "av_com/files/ZVEWBGraphList.h"

#include <algorithm>
#include <utility>

namespace {

// 64-bit multiplicative mixing, so numbers that differ by one (sequences of
// one owner, pages of one document) spread over the buckets.
size_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

// Holes are compacted away once they outnumber the graphs and pass this
// count: each compaction then costs at most twice the removals since the
// last, and small lists never bother.
constexpr size_t kCompactAtHoles = 32;

}  // namespace

// ---------------------------------------------------------------- Index

size_t ZVEWBGraphList::Index::Hash(const Key& k) {
  const uint64_t h = (static_cast<uint64_t>(k.owner) << 32) | k.sequence;
  return Mix(h ^ static_cast<uint64_t>(k.document_id) * 0x9E3779B97F4A7C15ull);
}

ZVEWBGraphList::Entry* ZVEWBGraphList::Index::Find(const Key& key) {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.entry.graph == nullptr) return nullptr;
    if (s.key == key) return &s.entry;
  }
}

bool ZVEWBGraphList::Index::Insert(const Key& key, const Entry& entry) {
  // At most 70 % full: probe chains stay a few slots long (one or two
  // cache lines), and a board of 500,000 graphs takes 40 MB of index.
  if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.entry.graph == nullptr) {
      s = Slot{key, entry};
      ++used_;
      return true;
    }
    if (s.key == key) return false;
  }
}

void ZVEWBGraphList::Index::Erase(const Key& key) {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  size_t hole = Hash(key) & mask;
  for (;; hole = (hole + 1) & mask) {
    if (slots_[hole].entry.graph == nullptr) return;
    if (slots_[hole].key == key) break;
  }
  // Each later slot of the chain moves into the hole unless its own home
  // lies (cyclically) after the hole, where it would no longer be found.
  for (size_t i = (hole + 1) & mask;; i = (i + 1) & mask) {
    if (slots_[i].entry.graph == nullptr) break;
    const size_t home = Hash(slots_[i].key) & mask;
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole].entry.graph = nullptr;
  --used_;
}

void ZVEWBGraphList::Index::Grow() {
  constexpr size_t kFirstSize = 64;
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max(kFirstSize, slots_.size() * 2)));
  used_ = 0;
  for (const Slot& s : old) {
    if (s.entry.graph != nullptr) Insert(s.key, s.entry);
  }
}

size_t ZVEWBGraphList::PageKeyHash::operator()(PageKey k) const { return Mix(k * 0x9E3779B97F4A7C15ull); }

size_t ZVEWBGraphList::OwnerKeyHash::operator()(const OwnerKey& k) const {
  return Mix(k.page * 0x9E3779B97F4A7C15ull ^ k.holder);
}

// ---------------------------------------------------------------- ArrivalList

bool ZVEWBGraphList::ArrivalList::Erase(uint64_t arrival) {
  const auto it =
      std::lower_bound(slots_.begin(), slots_.end(), arrival, [](const Slot& s, uint64_t a) { return s.arrival < a; });
  if (it == slots_.end() || it->arrival != arrival || it->graph == nullptr) return false;
  it->graph = nullptr;
  --live_;
  while (!slots_.empty() && slots_.back().graph == nullptr) slots_.pop_back();
  const size_t holes = slots_.size() - live_;
  if (holes > kCompactAtHoles && holes > live_) {
    std::erase_if(slots_, [](const Slot& s) { return s.graph == nullptr; });
  }
  return true;
}

const ZVEWBGraphList::Slot* ZVEWBGraphList::ArrivalList::From(uint64_t from) const {
  const auto it =
      std::lower_bound(slots_.begin(), slots_.end(), from, [](const Slot& s, uint64_t a) { return s.arrival < a; });
  return slots_.data() + (it - slots_.begin());
}

std::vector<ZVEWBGraphList::Slot> ZVEWBGraphList::ArrivalList::TakeAll() {
  std::vector<Slot> out = std::exchange(slots_, {});
  std::erase_if(out, [](const Slot& s) { return s.graph == nullptr; });
  live_ = 0;
  return out;
}

// ---------------------------------------------------------------- the list

CZVEWBGraph_C* ZVEWBGraphList::Find(uint32_t document_id, uint32_t owner, uint32_t sequence) const {
  const Entry* entry = index_.Find(Key{document_id, owner, sequence});
  return entry != nullptr ? entry->graph : nullptr;
}

CZVEWBGraph_C* ZVEWBGraphList::FindHeld(uint32_t document_id, uint32_t owner, uint32_t sequence,
                                        uint64_t holder) const {
  const Key key{document_id, owner, sequence};
  const Entry* first = index_.Find(key);
  if (first == nullptr) return nullptr;
  if (first->holder == holder) return first->graph;
  for (auto s = shared_.lower_bound(std::make_pair(key, uint64_t{0})); s != shared_.end() && s->first.first == key;
       ++s) {
    if (s->second.holder == holder) return s->second.graph;
  }
  return nullptr;
}

uint64_t ZVEWBGraphList::Add(CZVEWBGraph_C* graph) {
  if (graph == nullptr) return 0;
  const uint64_t arrival = next_arrival_++;
  const Key key = KeyOf(*graph);
  const Entry entry{graph, arrival, graph->holder, graph->page, graph->keep != 0};
  if (!index_.Insert(key, entry)) shared_.emplace(std::make_pair(key, arrival), entry);
  const PageKey page_key = PageKeyOf(graph->document_id, graph->page);
  auto [page, made] = pages_.try_emplace(page_key);
  if (made) {
    // A page made again after it emptied must not look like the one a view
    // drew before.
    page->second.revision = ++revisions_;
    document_pages_[graph->document_id].insert(graph->page);
  }
  (entry.kept ? page->second.kept : page->second.drawn).Append(arrival, graph);
  owners_[OwnerKey{page_key, graph->holder}].Append(arrival, graph);
  board_.Append(arrival, graph);
  return arrival;
}

bool ZVEWBGraphList::TakeEntry(const CZVEWBGraph_C* graph, Entry* entry) {
  const Key key = KeyOf(*graph);
  Entry* first = index_.Find(key);
  if (first == nullptr) return false;
  const auto first_shared = shared_.lower_bound(std::make_pair(key, uint64_t{0}));
  const bool has_shared = first_shared != shared_.end() && first_shared->first.first == key;
  if (first->graph == graph) {
    *entry = *first;
    if (has_shared) {
      // The next graph of the key in arrival order is found from now on.
      *first = first_shared->second;
      shared_.erase(first_shared);
    } else {
      index_.Erase(key);
    }
    return true;
  }
  for (auto s = first_shared; s != shared_.end() && s->first.first == key; ++s) {
    if (s->second.graph == graph) {
      *entry = s->second;
      shared_.erase(s);
      return true;
    }
  }
  return false;
}

void ZVEWBGraphList::Unlink(const Key& key, const Entry& entry) {
  const auto owner = owners_.find(OwnerKey{PageKeyOf(key.document_id, entry.page), entry.holder});
  if (owner != owners_.end()) {
    owner->second.Erase(entry.arrival);
    if (owner->second.Empty()) owners_.erase(owner);
  }
  board_.Erase(entry.arrival);
}

void ZVEWBGraphList::Changed(PageKey key, Page& page) {
  page.revision = ++revisions_;
  if (!page.drawn.Empty() || !page.kept.Empty()) return;
  const auto document_id = static_cast<uint32_t>(key >> 32);
  const auto number = static_cast<uint32_t>(key);
  pages_.erase(key);
  const auto pages = document_pages_.find(document_id);
  if (pages != document_pages_.end()) {
    pages->second.erase(number);
    if (pages->second.empty()) document_pages_.erase(pages);
  }
}

bool ZVEWBGraphList::Remove(const CZVEWBGraph_C* graph) {
  if (graph == nullptr) return false;
  Entry entry{};
  if (!TakeEntry(graph, &entry)) return false;
  ++visits_;
  const Key key = KeyOf(*graph);
  Unlink(key, entry);
  const PageKey page_key = PageKeyOf(key.document_id, entry.page);
  const auto page = pages_.find(page_key);
  if (page != pages_.end()) {
    (entry.kept ? page->second.kept : page->second.drawn).Erase(entry.arrival);
    Changed(page_key, page->second);
  }
  return true;
}

void ZVEWBGraphList::Touch(const CZVEWBGraph_C* graph) {
  if (graph == nullptr) return;
  const Entry* first = index_.Find(KeyOf(*graph));
  // A graph of a shared key that is not the first is rare enough to look
  // its page up by the graph.
  const uint32_t page_number = first != nullptr && first->graph == graph ? first->page : graph->page;
  const auto page = pages_.find(PageKeyOf(graph->document_id, page_number));
  if (page != pages_.end()) page->second.revision = ++revisions_;
}

void ZVEWBGraphList::ClearOne(PageKey key, bool whole, const Gone& gone) {
  const auto page = pages_.find(key);
  if (page == pages_.end()) return;
  std::vector<Slot> doomed = page->second.drawn.TakeAll();
  if (whole) {
    std::vector<Slot> kept = page->second.kept.TakeAll();
    doomed.insert(doomed.end(), kept.begin(), kept.end());
  }
  if (doomed.empty()) return;
  for (const Slot& s : doomed) {
    ++visits_;
    Entry entry{};
    if (TakeEntry(s.graph, &entry)) Unlink(KeyOf(*s.graph), entry);
  }
  Changed(key, page->second);  // may forget the page: not used after this
  if (gone) {
    for (const Slot& s : doomed) gone(s.graph);
  }
}

void ZVEWBGraphList::ClearPage(uint32_t document_id, int32_t page, const Gone& gone) {
  if (page != -1) {
    ClearOne(PageKeyOf(document_id, static_cast<uint32_t>(page)), false, gone);
    return;
  }
  const auto pages = document_pages_.find(document_id);
  if (pages == document_pages_.end()) return;
  // Copied first: a page that empties is forgotten during the walk.
  const std::vector<uint32_t> numbers(pages->second.begin(), pages->second.end());
  for (uint32_t number : numbers) ClearOne(PageKeyOf(document_id, number), false, gone);
}

void ZVEWBGraphList::ClearDocument(uint32_t document_id, const Gone& gone) {
  const auto pages = document_pages_.find(document_id);
  if (pages == document_pages_.end()) return;
  const std::vector<uint32_t> numbers(pages->second.begin(), pages->second.end());
  for (uint32_t number : numbers) ClearOne(PageKeyOf(document_id, number), true, gone);
}

void ZVEWBGraphList::Clear(const Gone& gone) {
  std::vector<Slot> all = board_.TakeAll();
  index_.Clear();
  shared_.clear();
  pages_.clear();
  document_pages_.clear();
  owners_.clear();
  if (gone) {
    for (const Slot& s : all) gone(s.graph);
  }
}

CZVEWBGraph_C* ZVEWBGraphList::NewestOf(uint32_t document_id, int32_t page, uint64_t holder) const {
  const auto it = owners_.find(OwnerKey{PageKeyOf(document_id, static_cast<uint32_t>(page)), holder});
  if (it == owners_.end()) return nullptr;
  const Slot* newest = it->second.Newest();
  return newest != nullptr ? newest->graph : nullptr;
}

void ZVEWBGraphList::ForEachHeld(uint32_t document_id, int32_t page, uint64_t holder, const BoardVisitor& visit) const {
  if (page == -1) {
    const auto pages = document_pages_.find(document_id);
    if (pages == document_pages_.end()) return;
    for (uint32_t number : pages->second) ForEachHeld(document_id, static_cast<int32_t>(number), holder, visit);
    return;
  }
  const auto it = owners_.find(OwnerKey{PageKeyOf(document_id, static_cast<uint32_t>(page)), holder});
  if (it == owners_.end()) return;
  for (const Slot* s = it->second.From(0); s != it->second.End(); ++s) {
    if (s->graph != nullptr) visit(*s->graph);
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
    if (const Slot* newest = list->Newest()) state.last_arrival = std::max(state.last_arrival, newest->arrival);
  }
  return state;
}

void ZVEWBGraphList::ForEachOnPage(uint32_t document_id, int32_t page, uint64_t from, const PageVisitor& visit) const {
  const auto it = pages_.find(PageKeyOf(document_id, static_cast<uint32_t>(page)));
  if (it == pages_.end()) return;
  // The two parts merged by arrival number.
  const Slot* a = it->second.drawn.From(from);
  const Slot* a_end = it->second.drawn.End();
  const Slot* b = it->second.kept.From(from);
  const Slot* b_end = it->second.kept.End();
  for (;;) {
    while (a != a_end && a->graph == nullptr) ++a;
    while (b != b_end && b->graph == nullptr) ++b;
    const Slot* next = nullptr;
    if (a != a_end && (b == b_end || a->arrival < b->arrival)) {
      next = a++;
    } else if (b != b_end) {
      next = b++;
    } else {
      return;
    }
    if (!visit(*next->graph, next->arrival)) return;
  }
}

void ZVEWBGraphList::ForEach(const BoardVisitor& visit) const {
  for (const Slot* s = board_.From(0); s != board_.End(); ++s) {
    if (s->graph != nullptr) visit(*s->graph);
  }
}
