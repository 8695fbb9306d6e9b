/*
 * Tests a pointer array that keeps a 64-bit key beside each pointer and can hold itself ordered by
 * that key. The sort mode is set at construction and can change only while the array is empty. In
 * a sorted array Add picks the slot itself and returns it; an unsorted one appends. Lookup, Find
 * and FindIndex search by key, and index calls out of range are ignored or answer zero.
 */
#include "av_com/comHelper/CZOvaPtrArray_C.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Gathers the keys in index order so a whole ordering can be checked in one assertion.
std::vector<uint64_t> Keys(const CZOvaPtrArray_C& a) {
  std::vector<uint64_t> keys;
  for (int i = 0; i < a.GetSize(); ++i) keys.push_back(a.GetKeyAt(i));
  return keys;
}

int tag_a, tag_b, tag_new;

TEST(CZOvaPtrArray, EqualKeysGoBeforeTheRunAscendingAfterItDescending) {
  struct Row {
    const char* name;
    int mode;
    std::vector<uint64_t> keys;
    uint64_t add;
    int index;
  };
  // Among equal keys the new item goes before the run when ascending and after it when descending:
  // 1 5 5 9 plus 5 lands at index 1, and 9 5 5 1 plus 5 lands at index 3. The 0x8000000000000000
  // row lands after 2 rather than first, so keys compare unsigned.
  const Row rows[] = {
      {"ascending 1 5 5 9 + 5", kZVSortAscending, {1, 5, 5, 9}, 5, 1},
      {"descending 9 5 5 1 + 5", kZVSortDescending, {9, 5, 5, 1}, 5, 3},
      {"ascending, smallest", kZVSortAscending, {1, 5, 9}, 0, 0},
      {"ascending, largest appends", kZVSortAscending, {1, 5, 9}, 10, 3},
      {"descending, largest", kZVSortDescending, {9, 5, 1}, 10, 0},
      {"keys are unsigned", kZVSortAscending, {1, 2}, 0x8000000000000000ull, 2},
      {"empty", kZVSortAscending, {}, 4, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZOvaPtrArray_C a(r.mode);
    for (uint64_t k : r.keys) a.Add(&tag_a, k);
    EXPECT_EQ(a.Add(&tag_new, r.add), r.index);
    EXPECT_EQ(a.GetAt(r.index), &tag_new);
    EXPECT_EQ(a.GetSize(), static_cast<int>(r.keys.size()) + 1);
  }
}

TEST(CZOvaPtrArray, LookupAndFindIndex) {
  CZOvaPtrArray_C sorted(kZVSortAscending);
  for (uint64_t k : {40u, 10u, 30u, 20u}) sorted.Add(&tag_a, k);
  EXPECT_EQ(Keys(sorted), (std::vector<uint64_t>{10, 20, 30, 40}));
  sorted.SetAt(2, &tag_b, 30);
  EXPECT_EQ(sorted.Lookup(30), &tag_b);
  EXPECT_EQ(sorted.Lookup(35), nullptr);
  // With true, FindIndex gives the insert slot for a missing key: 35 falls between 30 and 40, at
  // index 3.
  EXPECT_EQ(sorted.FindIndex(35, true), 3);
  EXPECT_EQ(sorted.Find(40), 3);

  CZOvaPtrArray_C plain;
  EXPECT_EQ(plain.FindIndex(1, true), 0);  // empty: 0 for insert
  EXPECT_EQ(plain.FindIndex(1, false), -1);
  plain.Add(&tag_a, 7);
  plain.Add(&tag_b, 7);
  // In an unsorted array FindIndex with true answers 0 only while empty and -1 once items exist,
  // and AddSorted is refused with -1.
  EXPECT_EQ(plain.FindIndex(7, true), -1);
  EXPECT_EQ(plain.Find(7), 0);  // first of the equal keys
  EXPECT_EQ(plain.AddSorted(&tag_a, 1), -1);
  EXPECT_EQ(Keys(plain), (std::vector<uint64_t>{7, 7}));
}

TEST(CZOvaPtrArray, SortModeChangesOnlyWhileEmpty) {
  CZOvaPtrArray_C a(7);  // unknown mode means unsorted
  EXPECT_EQ(a.GetSortMode(), kZVSortNone);
  // SetSortMode answers 1 while empty; once an item exists it answers 0 and keeps the old mode.
  EXPECT_EQ(a.SetSortMode(kZVSortDescending), 1);
  a.Add(&tag_a, 1);
  EXPECT_EQ(a.SetSortMode(kZVSortAscending), 0);
  EXPECT_EQ(a.GetSortMode(), kZVSortDescending);
}

TEST(CZOvaPtrArray, SetAtGrowKeysAndCopy) {
  CZOvaPtrArray_C a;
  // Growing to index 3 makes the size 4 and fills the gap with null pointers; a negative index
  // leaves the array unchanged.
  a.SetAtGrow(3, &tag_a, 33);
  EXPECT_EQ(a.GetSize(), 4);
  EXPECT_EQ(a.GetAt(0), nullptr);
  EXPECT_EQ(a.GetKeyAt(3), 33u);
  a.SetAtGrow(-1, &tag_a, 1);
  EXPECT_EQ(a.GetSize(), 4);
  a.SetKeyAt(0, 5);
  a.SetKeyAt(9, 5);
  EXPECT_EQ(a.GetKeyAt(0), 5u);
  EXPECT_EQ(a.GetKeyAt(-1), 0u);
  CZOvaPtrArray_C b;
  b.Copy(a);
  EXPECT_EQ(Keys(b), Keys(a));
  EXPECT_EQ(b.GetAt(3), &tag_a);
  // Append returns the index where the copied items begin, here the old size 4.
  EXPECT_EQ(b.Append(a), 4);
  EXPECT_EQ(b.GetSize(), 8);
  EXPECT_EQ(b.RemoveAt(0, 8), 0);
}

}  // namespace
