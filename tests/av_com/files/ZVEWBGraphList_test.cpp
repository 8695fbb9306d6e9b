// The whiteboard's graph list: look-up by (document, owner, sequence) as
// a search from the front found it, each page in arrival order through
// removals, kept graphs past a clear, shared keys handing over to the next
// graph in order, the owner's newest graph for an undo and his graphs from
// an arrival on, the page states and the growth log a view follows, clears
// that look only at the graphs they take, keys chosen to share one bucket
// of the index's former fixed hash costing a few probes each, and arrival
// numbers that run out numbering the board afresh.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "av_com/files/ZVEWBGraphList.h"

namespace {

// The index's hash before it was keyed: a fixed bijection on 64 bits of
// (owner, sequence) mixed with the document.  Whoever knows it computes
// keys whose hashes end in the same bits, which then share one probe chain
// in a table of any size up to 2^32 slots.
uint64_t OldMix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}
uint64_t OldHash(uint32_t document, uint32_t owner, uint32_t sequence) {
  return OldMix((static_cast<uint64_t>(owner) << 32 | sequence) ^
                static_cast<uint64_t>(document) * 0x9E3779B97F4A7C15ull);
}
// As an attacker inverts it: the shifts by 33 undo themselves, and the odd
// multiplier has an inverse modulo 2^64 (Newton's iteration).
uint64_t OldUnmix(uint64_t h) {
  constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;
  uint64_t inverse = kMultiplier;
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMultiplier * inverse;
  h ^= h >> 33;
  h *= inverse;
  h ^= h >> 33;
  return h;
}
struct ChosenKey {
  uint32_t owner;
  uint32_t sequence;
};
// Keys of the document whose old hashes all end in the same 32 bits.
std::vector<ChosenKey> ChosenKeys(uint32_t document, uint32_t first, size_t count) {
  std::vector<ChosenKey> keys;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t hash = static_cast<uint64_t>(first + i) << 32 | 0x5EED;
    const uint64_t x = OldUnmix(hash) ^ static_cast<uint64_t>(document) * 0x9E3779B97F4A7C15ull;
    keys.push_back({static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)});
  }
  return keys;
}

struct Board {
  ~Board() { list.Clear(); }
  // Held for its owner's id unless a holder is given.
  CZVEWBGraph_C* Make(uint32_t document, uint32_t owner, uint32_t sequence, uint32_t page = 0, uint32_t keep = 0,
                      std::optional<uint32_t> holder = std::nullopt) {
    graphs.push_back(std::make_unique<CZVEWBGraph_C>(kEWBEmpty, document, sequence, owner, page));
    graphs.back()->keep = keep;
    graphs.back()->holder = holder.value_or(owner);
    list.Add(graphs.back().get());
    return graphs.back().get();
  }
  std::vector<const CZVEWBGraph_C*> Order() const {
    std::vector<const CZVEWBGraph_C*> out;
    list.ForEach([&out](const CZVEWBGraph_C& g) { out.push_back(&g); });
    return out;
  }
  std::vector<const CZVEWBGraph_C*> Page(uint32_t document, int32_t page, uint64_t from = 0) const {
    std::vector<const CZVEWBGraph_C*> out;
    list.ForEachOnPage(document, page, from, [&out](const CZVEWBGraph_C& g, uint64_t) {
      out.push_back(&g);
      return true;
    });
    return out;
  }
  std::vector<std::unique_ptr<CZVEWBGraph_C>> graphs;
  ZVEWBGraphList list;
};

using Graphs = std::vector<const CZVEWBGraph_C*>;

// Owner 4's graphs on page 0 of document 1: the first and the kept one he
// made, with one of owner 9 between them on that page and one of his own
// on page 1 after them.
struct OwnersPage {
  CZVEWBGraph_C* first;
  CZVEWBGraph_C* kept;
};
OwnersPage MakeOwnersPage(Board& b) {
  CZVEWBGraph_C* first = b.Make(1, 4, 1, 0);
  b.Make(1, 9, 2, 0);
  CZVEWBGraph_C* kept = b.Make(1, 4, 3, 0, 1);
  b.Make(1, 4, 4, 1);
  return {first, kept};
}

TEST(ZVEWBGraphList, FindsByTheThreeKeysOnly) {
  Board b;
  CZVEWBGraph_C* a = b.Make(7, 1, 1);
  CZVEWBGraph_C* c = b.Make(7, 1, 2);
  CZVEWBGraph_C* d = b.Make(8, 1, 1);
  struct Row {
    const char* name;
    uint32_t document, owner, sequence;
    const CZVEWBGraph_C* found;
  };
  const Row rows[] = {
      {"first", 7, 1, 1, a},
      {"same owner, next sequence", 7, 1, 2, c},
      {"other document", 8, 1, 1, d},
      {"other owner", 7, 2, 1, nullptr},
      {"no such sequence", 7, 1, 3, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(b.list.Find(r.document, r.owner, r.sequence), r.found);
  }
  EXPECT_EQ(b.list.Size(), 3u);
}

// Each page lists its graphs in the order they came, kept ones among the
// others, through removals of any of them.
TEST(ZVEWBGraphList, APageKeepsTheOrderOfArrivalThroughRemovals) {
  Board b;
  std::vector<CZVEWBGraph_C*> g;
  for (uint32_t i = 0; i < 8; ++i) g.push_back(b.Make(1, 1, i, i % 2, i == 2 || i == 5 ? 1 : 0));
  EXPECT_EQ(b.Page(1, 0), (Graphs{g[0], g[2], g[4], g[6]}));
  EXPECT_EQ(b.Page(1, 1), (Graphs{g[1], g[3], g[5], g[7]}));
  struct Row {
    const char* name;
    CZVEWBGraph_C* removed;
    Graphs page0;
    Graphs page1;
  };
  const Row rows[] = {
      {"a middle one", g[4], {g[0], g[2], g[6]}, {g[1], g[3], g[5], g[7]}},
      {"a kept one", g[5], {g[0], g[2], g[6]}, {g[1], g[3], g[7]}},
      {"the newest", g[7], {g[0], g[2], g[6]}, {g[1], g[3]}},
      {"the oldest", g[0], {g[2], g[6]}, {g[1], g[3]}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(b.list.Remove(r.removed));
    EXPECT_FALSE(b.list.Remove(r.removed));  // no longer listed: nothing changes
    EXPECT_EQ(b.Page(1, 0), r.page0);
    EXPECT_EQ(b.Page(1, 1), r.page1);
    EXPECT_EQ(b.list.Find(1, 1, r.removed->sequence), nullptr);
  }
  EXPECT_EQ(b.Order(), (Graphs{g[1], g[2], g[3], g[6]}));
  // Many removals in a row (holes compacted away) keep the order too.
  std::vector<CZVEWBGraph_C*> more;
  for (uint32_t i = 100; i < 400; ++i) more.push_back(b.Make(1, 2, i, 0));
  for (size_t i = 0; i < more.size(); ++i) {
    if (i % 3 != 0) b.list.Remove(more[i]);
  }
  Graphs expected{g[2], g[6]};
  for (size_t i = 0; i < more.size(); i += 3) expected.push_back(more[i]);
  EXPECT_EQ(b.Page(1, 0), expected);
}

TEST(ZVEWBGraphList, ClearsTakeThePageOrTheDocument) {
  struct Row {
    const char* name;
    uint32_t document;
    int32_t page;  // -1: every page
    bool whole;    // ClearDocument
    size_t left;
  };
  // Document 1: page 0 with 2 graphs and 1 kept, page 1 with 1 and 1 kept;
  // document 2: page 0 with 1.
  const Row rows[] = {
      {"page 0", 1, 0, false, 4},
      {"page 1", 1, 1, false, 5},
      {"a page without graphs", 1, 9, false, 6},
      {"every page of the document", 1, -1, false, 3},
      {"the document, kept graphs too", 1, 0, true, 1},
      {"another document", 3, 0, true, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board b;
    CZVEWBGraph_C* kept0 = b.Make(1, 1, 1, 0, 1);
    b.Make(1, 1, 2, 0);
    b.Make(1, 1, 3, 0);
    CZVEWBGraph_C* kept1 = b.Make(1, 1, 4, 1, 1);
    b.Make(1, 1, 5, 1);
    CZVEWBGraph_C* other = b.Make(2, 1, 6, 0);
    std::vector<CZVEWBGraph_C*> gone;
    const auto take = [&gone](CZVEWBGraph_C* g) { gone.push_back(g); };
    if (r.whole) {
      b.list.ClearDocument(r.document, take);
    } else {
      b.list.ClearPage(r.document, r.page, take);
    }
    EXPECT_EQ(b.list.Size(), r.left);
    EXPECT_EQ(gone.size(), 6 - r.left);
    for (CZVEWBGraph_C* g : gone) EXPECT_EQ(b.list.Find(g->document_id, g->owner, g->sequence), nullptr);
    if (!r.whole) {
      EXPECT_EQ(b.list.Find(1, 1, 1), kept0);
      EXPECT_EQ(b.list.Find(1, 1, 4), kept1);
    }
    EXPECT_EQ(b.list.Find(2, 1, 6), other);
  }
}

// A clear of a page looks at the graphs it takes and at nothing else: not
// the graphs of other pages, not the page's kept graphs.
TEST(ZVEWBGraphList, AClearLooksOnlyAtTheGraphsItTakes) {
  Board b;
  for (uint32_t i = 0; i < 10000; ++i) b.Make(1, 1, i, 0);
  for (uint32_t i = 0; i < 1000; ++i) b.Make(1, 2, i, 1, 1);
  b.Make(1, 3, 1, 1);
  b.Make(1, 3, 2, 1);
  const uint64_t before = b.list.Visits();
  b.list.ClearPage(1, 1, {});
  EXPECT_EQ(b.list.Visits() - before, 2u);
  EXPECT_EQ(b.list.Size(), 11000u);
  // A delete looks at the one graph.
  const uint64_t at_delete = b.list.Visits();
  EXPECT_TRUE(b.list.Remove(b.list.Find(1, 1, 5000)));
  EXPECT_EQ(b.list.Visits() - at_delete, 1u);
}

TEST(ZVEWBGraphList, ASharedKeyFindsTheFirstInOrderThenTheNext) {
  struct Row {
    const char* name;
    int removed_first;  // 0: the first of the key, 1: the second
  };
  const Row rows[] = {{"the first goes first", 0}, {"the second goes first", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Board b;
    CZVEWBGraph_C* first = b.Make(1, 9, 5);
    b.Make(1, 9, 6);
    CZVEWBGraph_C* second = b.Make(1, 9, 5, 1);
    CZVEWBGraph_C* third = b.Make(1, 9, 5);
    EXPECT_EQ(b.list.Find(1, 9, 5), first);
    if (r.removed_first == 0) {
      b.list.Remove(first);
      EXPECT_EQ(b.list.Find(1, 9, 5), second);
      b.list.Remove(second);
    } else {
      b.list.Remove(second);
      EXPECT_EQ(b.list.Find(1, 9, 5), first);
      b.list.Remove(first);
    }
    EXPECT_EQ(b.list.Find(1, 9, 5), third);
    b.list.Remove(third);
    EXPECT_EQ(b.list.Find(1, 9, 5), nullptr);
    EXPECT_EQ(b.list.Size(), 1u);
  }
}

TEST(ZVEWBGraphList, NewestOfIsTheOwnersNewestOnThePage) {
  Board b;
  const auto [a, kept] = MakeOwnersPage(b);
  b.Make(2, 4, 5, 0);
  b.Make(1, 9, 6, 0);
  EXPECT_EQ(b.list.NewestOf(1, 0, 4), kept);
  b.list.Remove(kept);
  EXPECT_EQ(b.list.NewestOf(1, 0, 4), a);
  b.list.Remove(a);
  EXPECT_EQ(b.list.NewestOf(1, 0, 4), nullptr);
  EXPECT_EQ(b.list.NewestOf(1, 0, 7), nullptr);
}

// Two members' graphs may share a key (an id handed to another by a
// server's return): the look-ups for a member and his newest graph go by
// whom a graph is held for, whatever owner it names.
TEST(ZVEWBGraphList, AMembersGraphsAreThoseHeldForHim) {
  Board b;
  // Nobody's: its drawer's stay ended.
  CZVEWBGraph_C* gone_guest = b.Make(1, 9, 5, 0, 0, 0);
  CZVEWBGraph_C* earlier = b.Make(1, 9, 5, 0, 0, 100);
  CZVEWBGraph_C* now = b.Make(1, 9, 6, 0, 0, 200);
  CZVEWBGraph_C* kept = b.Make(1, 9, 5, 0, 1, 200);
  struct Row {
    const char* name;
    uint32_t sequence;
    uint32_t holder;
    const CZVEWBGraph_C* found;
  };
  const Row rows[] = {
      {"nobody's", 5, 0, gone_guest},
      {"the member's before the return", 5, 100, earlier},
      {"the member's now, shared key", 5, 200, kept},
      {"another sequence", 6, 200, now},
      {"no graph of that holder", 6, 100, nullptr},
      {"a holder with none at all", 5, 300, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(b.list.FindHeld(1, 9, r.sequence, r.holder), r.found);
  }
  EXPECT_EQ(b.list.NewestOf(1, 0, 200), kept);
  EXPECT_EQ(b.list.NewestOf(1, 0, 100), earlier);
  EXPECT_EQ(b.list.NewestOf(1, 0, 9), nullptr);  // the owner's id is no holder
  std::vector<const CZVEWBGraph_C*> held;
  b.list.ForEachHeld(1, -1, 200, [&held](const CZVEWBGraph_C& g) { held.push_back(&g); });
  EXPECT_EQ(held, (Graphs{now, kept}));
  b.list.Remove(kept);
  EXPECT_EQ(b.list.NewestOf(1, 0, 200), now);
  EXPECT_EQ(b.list.FindHeld(1, 9, 5, 200), nullptr);
  EXPECT_EQ(b.list.FindHeld(1, 9, 5, 100), earlier);
}

// What a view reads to draw only what changed: the revision stays while
// graphs are only added, and moves on a removal, a change in place and a
// page that empties and fills again.
TEST(ZVEWBGraphList, APagesStateSaysWhatChanged) {
  Board b;
  EXPECT_EQ(b.list.StateOf(1, 0), ZVEWBGraphList::PageState{});
  CZVEWBGraph_C* a = b.Make(1, 1, 1, 0);
  const ZVEWBGraphList::PageState first = b.list.StateOf(1, 0);
  EXPECT_NE(first.revision, 0u);
  EXPECT_EQ(first.count, 1u);
  CZVEWBGraph_C* c = b.Make(1, 1, 2, 0);
  b.Make(1, 1, 3, 1);  // another page
  const ZVEWBGraphList::PageState added = b.list.StateOf(1, 0);
  EXPECT_EQ(added.revision, first.revision);
  EXPECT_GT(added.last_arrival, first.last_arrival);
  EXPECT_EQ(added.count, 2u);
  // The graphs after what a view drew.
  EXPECT_EQ(b.Page(1, 0, first.last_arrival + 1), (Graphs{c}));

  b.list.Touch(a);
  const ZVEWBGraphList::PageState touched = b.list.StateOf(1, 0);
  EXPECT_GT(touched.revision, added.revision);
  EXPECT_EQ(touched.last_arrival, added.last_arrival);
  b.list.Remove(c);
  const ZVEWBGraphList::PageState removed = b.list.StateOf(1, 0);
  EXPECT_GT(removed.revision, touched.revision);
  EXPECT_EQ(removed.count, 1u);
  b.list.Remove(a);
  EXPECT_EQ(b.list.StateOf(1, 0), ZVEWBGraphList::PageState{});
  b.Make(1, 1, 4, 0);
  EXPECT_GT(b.list.StateOf(1, 0).revision, removed.revision);
}

// Points added to a graph leave the page's revision and are logged
// instead, with the page, the graph's arrival and its points before; a
// reader that fell further behind than the log keeps is told so.
TEST(ZVEWBGraphList, GrowthsAreLoggedForTheirPage) {
  using Growths = std::vector<std::pair<uint64_t, int32_t>>;
  Board b;
  CZVEWBGraph_C* a = b.Make(1, 1, 1, 0);
  b.Make(1, 1, 2, 1);
  CZVEWBGraph_C* shared = b.Make(1, 1, 1, 0);  // a key held twice: the second
  const uint64_t shared_at = b.list.StateOf(1, 0).last_arrival;
  const uint64_t a_at = shared_at - 2;
  const uint64_t start = b.list.GrowthStamp();
  const ZVEWBGraphList::PageState before = b.list.StateOf(1, 0);
  b.list.Grew(a, 5);
  b.list.Grew(b.graphs[1].get(), 7);  // another page
  b.list.Grew(shared, 2);
  b.list.Grew(a, 9);
  EXPECT_EQ(b.list.StateOf(1, 0), before);
  EXPECT_EQ(b.list.GrowthStamp(), start + 4);
  const auto read = [&b](int32_t page, uint64_t from, Growths* out) {
    out->clear();
    return b.list.GrowthsSince(1, page, from,
                               [out](uint64_t arrival, int32_t points) { out->emplace_back(arrival, points); });
  };
  Growths seen;
  struct Row {
    const char* name;
    int32_t page;
    uint64_t from;
    Growths growths;
  };
  const Row rows[] = {
      {"all of page 0", 0, start, {{a_at, 5}, {shared_at, 2}, {a_at, 9}}},
      {"page 0 from the third", 0, start + 2, {{shared_at, 2}, {a_at, 9}}},
      {"page 1", 1, start, {{a_at + 1, 7}}},
      {"nothing new", 0, start + 4, {}},
      {"a page without graphs", 3, start, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(read(r.page, r.from, &seen));
    EXPECT_EQ(seen, r.growths);
  }
  // A graph not listed is not logged.
  CZVEWBGraph_C loose(kEWBEmpty, 1, 99, 1, 0);
  b.list.Grew(&loose, 1);
  EXPECT_EQ(b.list.GrowthStamp(), start + 4);

  // The log keeps the newest kGrowthsKept.
  for (size_t i = 0; i < ZVEWBGraphList::kGrowthsKept; ++i) b.list.Grew(a, static_cast<int32_t>(10 + i));
  EXPECT_FALSE(read(0, start + 3, &seen));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(read(0, start + 4, &seen));
  ASSERT_EQ(seen.size(), ZVEWBGraphList::kGrowthsKept);
  EXPECT_EQ(seen.front(), (std::pair<uint64_t, int32_t>{a_at, 10}));
  EXPECT_EQ(seen.back().second, static_cast<int32_t>(10 + ZVEWBGraphList::kGrowthsKept - 1));
}

TEST(ZVEWBGraphList, AnOwnersGraphsOnAPageFromAnArrival) {
  Board b;
  const auto [a, kept] = MakeOwnersPage(b);
  CZVEWBGraph_C* c = b.Make(1, 4, 5, 0);
  const uint64_t kept_at = b.list.StateOf(1, 0).last_arrival - 2;
  const auto of = [&b](uint32_t owner, uint64_t from) {
    Graphs out;
    b.list.ForEachOfOwner(1, 0, owner, from, [&out](const CZVEWBGraph_C& g, uint64_t) {
      out.push_back(&g);
      return true;
    });
    return out;
  };
  EXPECT_EQ(of(4, 0), (Graphs{a, kept, c}));
  EXPECT_EQ(of(4, kept_at), (Graphs{kept, c}));
  EXPECT_EQ(of(7, 0), Graphs{});
  b.list.Remove(kept);
  EXPECT_EQ(of(4, 0), (Graphs{a, c}));
}

// Random adds, removals and clears on a few pages with a small key space
// (many keys shared, the index's probe chains long and shifted back often)
// agree at every step with a plain list searched from the front.
TEST(ZVEWBGraphList, RandomChangesAgreeWithAPlainList) {
  Board b;
  std::vector<CZVEWBGraph_C*> plain;  // in arrival order
  std::mt19937 random(20240611);
  auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int step = 0; step < 20000; ++step) {
    const uint32_t what = pick(10);
    if (what < 6 || plain.empty()) {
      plain.push_back(b.Make(pick(2), pick(3), pick(40), pick(3), pick(8) == 0 ? 1 : 0));
    } else if (what < 9) {
      CZVEWBGraph_C* g = plain[pick(static_cast<uint32_t>(plain.size()))];
      ASSERT_TRUE(b.list.Remove(g));
      std::erase(plain, g);
    } else {
      const uint32_t document = pick(2);
      const auto page = static_cast<int32_t>(pick(3));
      b.list.ClearPage(document, page, {});
      std::erase_if(plain, [&](const CZVEWBGraph_C* g) {
        return g->document_id == document && g->page == static_cast<uint32_t>(page) && g->keep == 0;
      });
    }
    ASSERT_EQ(b.list.Size(), plain.size()) << "step " << step;
    const uint32_t document = pick(2), owner = pick(3), sequence = pick(40);
    const CZVEWBGraph_C* first = nullptr;
    for (const CZVEWBGraph_C* g : plain) {
      if (g->document_id == document && g->owner == owner && g->sequence == sequence) {
        first = g;
        break;
      }
    }
    ASSERT_EQ(b.list.Find(document, owner, sequence), first) << "step " << step;
  }
  EXPECT_EQ(b.Order(), Graphs(plain.begin(), plain.end()));
  for (uint32_t document = 0; document < 2; ++document) {
    for (int32_t page = 0; page < 3; ++page) {
      Graphs on_page;
      for (const CZVEWBGraph_C* g : plain) {
        if (g->document_id == document && g->page == static_cast<uint32_t>(page)) on_page.push_back(g);
      }
      EXPECT_EQ(b.Page(document, page), on_page);
    }
  }
}

TEST(ZVEWBGraphList, ALargeBoardIsListedWhole) {
  Board b;
  constexpr uint32_t kCount = 50000;
  for (uint32_t i = 0; i < kCount; ++i) b.Make(3, 1000 + i % 7, i, i % 5);
  ASSERT_EQ(b.list.Size(), kCount);
  for (uint32_t i = 0; i < kCount; i += 997) EXPECT_EQ(b.list.Find(3, 1000 + i % 7, i), b.graphs[i].get());
  EXPECT_EQ(b.Order().back(), b.graphs.back().get());
  EXPECT_EQ(b.Page(3, 4).size(), kCount / 5);
}

// Keys computed from the former fixed hash all share one bucket of it:
// under the keyed hash they are added, found, missed and removed in a few
// index probes each, and every answer agrees with the plain list.
TEST(ZVEWBGraphList, KeysChosenToShareABucketCostAFewProbesEach) {
  constexpr uint32_t kDocument = 3;
  constexpr size_t kKeys = 20000;
  const std::vector<ChosenKey> keys = ChosenKeys(kDocument, 1, kKeys);
  const std::vector<ChosenKey> absent = ChosenKeys(kDocument, 1 + kKeys, 1000);
  for (const ChosenKey& k : keys) {
    ASSERT_EQ(OldHash(kDocument, k.owner, k.sequence) & 0xFFFFFFFFu, 0x5EEDu) << "the keys as an attacker makes them";
  }
  Board b;
  for (size_t i = 0; i < kKeys; ++i) b.Make(kDocument, keys[i].owner, keys[i].sequence, static_cast<uint32_t>(i % 3));
  uint64_t operations = kKeys;
  for (size_t i = 0; i < kKeys; ++i) {
    ASSERT_EQ(b.list.Find(kDocument, keys[i].owner, keys[i].sequence), b.graphs[i].get()) << i;
  }
  for (const ChosenKey& k : absent) ASSERT_EQ(b.list.Find(kDocument, k.owner, k.sequence), nullptr);
  operations += kKeys + absent.size();
  // Every other one goes; the rest are still found, the gone ones not.
  for (size_t i = 0; i < kKeys; i += 2) ASSERT_TRUE(b.list.Remove(b.graphs[i].get()));
  operations += kKeys / 2;
  for (size_t i = 0; i < kKeys; ++i) {
    const CZVEWBGraph_C* expected = i % 2 == 0 ? nullptr : b.graphs[i].get();
    ASSERT_EQ(b.list.Find(kDocument, keys[i].owner, keys[i].sequence), expected) << i;
  }
  operations += kKeys;
  EXPECT_EQ(b.list.Size(), kKeys / 2);
  // Linear probing at most 80 % full takes a handful a look-up on average;
  // one chain of all the keys would take thousands.
  EXPECT_LT(b.list.Probes(), operations * 16) << b.list.Probes() / operations << " probes an operation";
}

// Arrival numbers are 31 bits: past the last one the board is numbered
// afresh, in the same order, and every page's revision moves and the
// growths logged are dropped, so a view draws it again; the page and board
// orders, look-ups and the graphs after a page's newest stay as a plain
// list says.
TEST(ZVEWBGraphList, ArrivalNumbersRunningOutNumberTheBoardAfresh) {
  Board b;
  b.list.SetNextArrivalForTest(0x7FFFFFFFu - 20);
  std::vector<CZVEWBGraph_C*> plain;
  for (uint32_t i = 0; i < 20; ++i) plain.push_back(b.Make(1, 1 + i % 2, i, i % 2, i % 5 == 0 ? 1 : 0));
  for (uint32_t i = 0; i < 20; i += 3) {
    ASSERT_TRUE(b.list.Remove(plain[i]));
    plain[i] = nullptr;
  }
  std::erase(plain, nullptr);
  const ZVEWBGraphList::PageState before = b.list.StateOf(1, 0);
  const uint64_t stamp = b.list.GrowthStamp();
  b.list.Grew(plain[0], 1);
  for (uint32_t i = 20; i < 40; ++i) plain.push_back(b.Make(1, 1 + i % 2, i, i % 2, i % 5 == 0 ? 1 : 0));
  const ZVEWBGraphList::PageState after = b.list.StateOf(1, 0);
  EXPECT_NE(after.revision, before.revision);
  EXPECT_LT(after.last_arrival, 100u);
  EXPECT_EQ(b.Order(), Graphs(plain.begin(), plain.end()));
  for (int32_t page = 0; page < 2; ++page) {
    Graphs on_page;
    for (const CZVEWBGraph_C* g : plain) {
      if (g->page == static_cast<uint32_t>(page)) on_page.push_back(g);
    }
    EXPECT_EQ(b.Page(1, page), on_page);
  }
  for (const CZVEWBGraph_C* g : plain) EXPECT_EQ(b.list.Find(1, g->owner, g->sequence), g);
  CZVEWBGraph_C* newest = b.Make(1, 9, 99, 0);
  EXPECT_EQ(b.Page(1, 0, after.last_arrival + 1), (Graphs{newest}));
  // The growths logged before name the old numbers: a reader of them draws
  // the page again; growths after are read by the new numbers.
  std::vector<std::pair<uint64_t, int32_t>> seen;
  const auto note = [&seen](uint64_t arrival, int32_t points) { seen.emplace_back(arrival, points); };
  EXPECT_FALSE(b.list.GrowthsSince(1, static_cast<int32_t>(plain[0]->page), stamp, note));
  const uint64_t renumbered = b.list.GrowthStamp();
  b.list.Grew(newest, 3);
  EXPECT_TRUE(b.list.GrowthsSince(1, 0, renumbered, note));
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, int32_t>>{{b.list.StateOf(1, 0).last_arrival, 3}}));
}

}  // namespace
