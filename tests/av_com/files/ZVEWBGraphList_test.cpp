// The whiteboard's graph list: look-up by (document, owner, sequence) as
// a search from the front found it, the order kept through removals, and
// shared keys handing over to the next graph in order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "av_com/files/ZVEWBGraphList.h"

namespace {

struct Board {
  ~Board() { list.Clear(); }
  CZVEWBGraph_C* Make(uint32_t document, uint32_t owner, uint32_t sequence) {
    graphs.push_back(std::make_unique<CZVEWBGraph_C>(kEWBEmpty, document, sequence, owner, 0));
    list.Add(graphs.back().get(), sequence);
    return graphs.back().get();
  }
  std::vector<const CZVEWBGraph_C*> Order() const {
    std::vector<const CZVEWBGraph_C*> out;
    for (int i = 0; i < list.Size(); ++i) out.push_back(list.At(i));
    return out;
  }
  std::vector<std::unique_ptr<CZVEWBGraph_C>> graphs;
  ZVEWBGraphList list;
};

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
  EXPECT_EQ(b.list.Array()->GetSize(), 3);
  EXPECT_EQ(b.list.Array()->GetKeyAt(1), 2u);
}

TEST(ZVEWBGraphList, RemovalsKeepTheOrderAndTheIndex) {
  Board b;
  std::vector<CZVEWBGraph_C*> g;
  for (uint32_t i = 0; i < 6; ++i) g.push_back(b.Make(1, 1, i));
  b.list.Remove(g[2]);
  EXPECT_EQ(b.list.Find(1, 1, 2), nullptr);
  std::vector<CZVEWBGraph_C*> gone;
  b.list.RemoveIf([](const CZVEWBGraph_C& x) { return x.sequence % 2 == 1; },
                  [&](CZVEWBGraph_C* x) { gone.push_back(x); });
  EXPECT_EQ(gone, (std::vector<CZVEWBGraph_C*>{g[1], g[3], g[5]}));
  EXPECT_EQ(b.Order(), (std::vector<const CZVEWBGraph_C*>{g[0], g[4]}));
  EXPECT_EQ(b.list.Find(1, 1, 4), g[4]);
  EXPECT_EQ(b.list.Find(1, 1, 3), nullptr);
  b.list.Remove(g[3]);  // no longer listed: nothing changes
  EXPECT_EQ(b.list.Size(), 2);
}

TEST(ZVEWBGraphList, ASharedKeyFindsTheFirstInOrderThenTheNext) {
  Board b;
  CZVEWBGraph_C* first = b.Make(1, 9, 5);
  b.Make(1, 9, 6);
  CZVEWBGraph_C* second = b.Make(1, 9, 5);
  EXPECT_EQ(b.list.Find(1, 9, 5), first);
  b.list.Remove(first);
  EXPECT_EQ(b.list.Find(1, 9, 5), second);
  b.list.Remove(second);
  EXPECT_EQ(b.list.Find(1, 9, 5), nullptr);
}

TEST(ZVEWBGraphList, ALargeBoardIsListedWhole) {
  Board b;
  constexpr uint32_t kCount = 50000;
  for (uint32_t i = 0; i < kCount; ++i) b.Make(3, 1000 + i % 7, i);
  ASSERT_EQ(b.list.Size(), static_cast<int>(kCount));
  for (uint32_t i = 0; i < kCount; i += 997) EXPECT_EQ(b.list.Find(3, 1000 + i % 7, i), b.graphs[i].get());
  EXPECT_EQ(b.list.At(static_cast<int>(kCount) - 1), b.graphs.back().get());
}

}  // namespace
