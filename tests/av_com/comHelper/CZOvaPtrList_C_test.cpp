/*
 * Tests a doubly linked list of untyped pointers walked by opaque position handles, with optional
 * key ordering chosen at construction. GetNext and GetPrev return the item at a position and move
 * the handle to its neighbour, or to null past either end. Nodes freed by removal go into a cache
 * of at most twenty that later adds reuse, while RemoveAll frees them outright.
 */
#include "av_com/comHelper/CZOvaPtrList_C.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The loop ends when GetNext has moved pos past the last node, to null.
std::vector<uintptr_t> Walk(const CZOvaPtrList_C& list) {
  std::vector<uintptr_t> out;
  for (ZVPOSITION pos = list.GetHeadPosition(); pos != nullptr;) {
    out.push_back(reinterpret_cast<uintptr_t>(list.GetNext(pos)));
  }
  return out;
}

// Turns small integers into distinct pointer values so the list order reads as numbers; they are
// never dereferenced.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(CZOvaPtrList, HeadTailAndRemoval) {
  CZOvaPtrList_C list;
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.RemoveHead(), nullptr);
  list.AddTail(P(2));
  list.AddTail(P(3));
  list.AddHead(P(1));
  EXPECT_EQ(Walk(list), (std::vector<uintptr_t>{1, 2, 3}));
  ZVPOSITION pos = list.GetHeadPosition();
  // Returns the first item and moves pos on to the second node.
  list.GetNext(pos);
  list.RemoveAt(pos);  // removes 2
  EXPECT_EQ(Walk(list), (std::vector<uintptr_t>{1, 3}));
  EXPECT_EQ(list.RemoveHead(), P(1));
  EXPECT_EQ(list.RemoveHead(), P(3));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
}

TEST(CZOvaPtrList, WalkBackwardsWithGetPrev) {
  CZOvaPtrList_C list;
  ZVPOSITION last = nullptr;
  for (uintptr_t v = 1; v <= 3; ++v) last = list.AddTail(P(v));
  std::vector<uintptr_t> back;
  for (ZVPOSITION pos = last; pos != nullptr;) back.push_back(reinterpret_cast<uintptr_t>(list.GetPrev(pos)));
  EXPECT_EQ(back, (std::vector<uintptr_t>{3, 2, 1}));
}

TEST(CZOvaPtrList, SortedInsertionPutsEqualKeysFirst) {
  struct Row {
    const char* name;
    int mode;
    std::vector<uint64_t> keys;
    std::vector<uintptr_t> order;
  };
  const Row rows[] = {
      // data = insertion number; equal keys: the newer one goes first
      {"ascending", 1, {5, 1, 5, 9}, {2, 3, 1, 4}},
      {"descending", 2, {5, 1, 5, 9}, {4, 3, 1, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZOvaPtrList_C list(r.mode);
    uintptr_t n = 1;
    // Odd insertion numbers go through AddTail and even ones through AddHead, yet with a sort mode
    // both place by key. Ascending keys 5 1 5 9 give #2 (key 1), #3 (key 5), #1 (key 5), #4 (key
    // 9): the later 5 sits first.
    for (uint64_t k : r.keys) (n % 2 ? list.AddTail(P(n), k) : list.AddHead(P(n), k)), ++n;
    EXPECT_EQ(Walk(list), r.order);
    // A non-empty list refuses the mode change with 0 and keeps its mode.
    EXPECT_EQ(list.SetSortMode(0), 0);
    EXPECT_EQ(list.GetSortMode(), r.mode);
  }
}

TEST(CZOvaPtrList, InsertBefore) {
  CZOvaPtrList_C list;
  list.InsertBefore(nullptr, P(5));  // empty: the only node
  EXPECT_EQ(Walk(list), (std::vector<uintptr_t>{5}));
  ZVPOSITION tail = list.AddTail(P(7));
  list.InsertBefore(tail, P(6));
  // A null position on a non-empty list inserts at the head.
  list.InsertBefore(nullptr, P(4));
  EXPECT_EQ(Walk(list), (std::vector<uintptr_t>{4, 5, 6, 7}));
}

TEST(CZOvaPtrList, ReleasedNodesAreCachedUpToTwenty) {
  CZOvaPtrList_C list;
  for (uintptr_t v = 1; v <= 25; ++v) list.AddTail(P(v));
  while (list.GetCount() > 0) list.RemoveHead();
  // Of 25 removed nodes only 20 are kept; the other 5 are freed.
  EXPECT_EQ(list.CachedNodeCount(), 20);
  for (uintptr_t v = 1; v <= 20; ++v) list.AddTail(P(v));
  EXPECT_EQ(list.CachedNodeCount(), 0);  // all twenty came from the cache
  list.AddTail(P(21));
  list.RemoveAll();  // frees, does not cache
  EXPECT_EQ(list.CachedNodeCount(), 0);
  EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
