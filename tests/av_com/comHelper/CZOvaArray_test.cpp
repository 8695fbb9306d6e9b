#include <gtest/gtest.h>

#include <memory>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/CZOvaLLArray_C.h"

namespace {

TEST(CZOvaArray, OutOfRangeGetAndSetAreHarmless) {
  CZOvaDWordArray_C a;
  a.Add(7);
  EXPECT_EQ(a.GetAt(-1), 0u);
  EXPECT_EQ(a.GetAt(1), 0u);
  a.SetAt(1, 9);
  a.SetAt(-1, 9);
  EXPECT_EQ(a.GetSize(), 1);
  EXPECT_EQ(a.GetAt(0), 7u);
}

TEST(CZOvaArray, GrowthSteps) {
  struct Row {
    const char* name;
    int fill;
    int grow_by;
    int capacity_after_one_more;
  };
  const Row rows[] = {
      {"first element allocates exactly one", 0, 0, 1},
      {"small arrays grow by at least 4", 8, 0, 12},
      {"40 elements grow by 5", 40, 0, 45},
      {"16000 elements grow by 1024", 16000, 0, 17024},
      {"caller's step wins", 40, 100, 140},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZOvaLLArray_C a;
    a.SetSize(r.fill, r.grow_by);  // first allocation is exact: capacity == fill
    ASSERT_EQ(a.GetCapacity(), r.fill);
    a.Add(1);
    EXPECT_EQ(a.GetCapacity(), r.capacity_after_one_more);
    EXPECT_EQ(a.GetSize(), r.fill + 1);
  }
}

TEST(CZOvaArray, SetSizeZeroFreesAndNewAddAllocatesOne) {
  CZOvaDWordArray_C a;
  for (uint32_t i = 0; i < 10; ++i) a.Add(i);
  a.SetSize(0, -1);
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetCapacity(), 0);
  a.Add(3);
  EXPECT_EQ(a.GetCapacity(), 1);
  a.SetSize(-5);
  EXPECT_EQ(a.GetSize(), 1);
}

TEST(CZOvaArray, GrowingWithinCapacityZeroesNewElements) {
  CZOvaDWordArray_C a;
  a.SetSize(4);
  for (int i = 0; i < 4; ++i) a.SetAt(i, 0xFFFFFFFF);
  a.SetSize(1);
  a.SetSize(4);
  EXPECT_EQ(a.GetAt(3), 0u);
}

// Storage grown past its capacity is not zeroed beyond the new count (a
// graph's points can be hundreds of megabytes): what the count reaches is.
TEST(CZOvaArray, GrowingPastCapacityKeepsTheItemsAndZeroesWhatTheCountReaches) {
  CZOvaDWordArray_C a;
  for (uint32_t i = 1; i <= 5; ++i) a.Add(i);
  a.SetSize(1000, 4000);
  ASSERT_GE(a.GetCapacity(), 4000);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.GetAt(i), static_cast<uint32_t>(i + 1));
  for (int i = 5; i < 1000; ++i) ASSERT_EQ(a.GetAt(i), 0u) << i;
  a.SetSize(a.GetCapacity());
  for (int i = 1000; i < a.GetSize(); ++i) ASSERT_EQ(a.GetAt(i), 0u) << i;
}

// An owner that copies under a lock makes large storage outside it: the
// items move into storage it made, and the storage they leave comes back
// to it.  Storage too small or missing is handed back untaken.
TEST(CZOvaArray, AdoptMovesTheItemsIntoStorageTheCallerMade) {
  struct Row {
    const char* name;
    int capacity;  // of the storage made; 0 for none
    bool taken;
  };
  const Row rows[] = {
      {"larger", 64, true},
      {"as large as the items", 10, true},
      {"smaller than the items", 9, false},
      {"none", 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZOvaDWordArray_C a;
    a.SetSize(10);
    for (int i = 0; i < 10; ++i) a.SetAt(i, static_cast<uint32_t>(i + 1) * 3);
    ASSERT_EQ(a.GetCapacity(), 10);
    const uint32_t* held = a.Data();
    std::unique_ptr<uint32_t[]> made = r.capacity > 0 ? std::make_unique<uint32_t[]>(r.capacity) : nullptr;
    const uint32_t* made_at = made.get();
    std::unique_ptr<uint32_t[]> back = a.Adopt(std::move(made), r.capacity);
    EXPECT_EQ(a.Data(), r.taken ? made_at : held);
    EXPECT_EQ(back.get(), r.taken ? held : made_at);
    EXPECT_EQ(a.GetCapacity(), r.taken ? r.capacity : 10);
    ASSERT_EQ(a.GetSize(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.GetAt(i), static_cast<uint32_t>(i + 1) * 3);
    a.Add(99);
    EXPECT_EQ(a.GetAt(10), 99u);
  }
}

TEST(CZOvaArray, InsertRemoveAppendFind) {
  CZOvaDWordArray_C a;
  for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u}) a.Add(v);
  EXPECT_EQ(a.RemoveAt(2, 5), 6);  // range leaves the array: nothing removed
  EXPECT_EQ(a.RemoveAt(2, 2), 4);
  EXPECT_EQ(a.GetAt(2), 5u);
  a.InsertAt(1, 9, 2);
  EXPECT_EQ(a.GetSize(), 6);
  EXPECT_EQ(a.GetAt(1), 9u);
  EXPECT_EQ(a.GetAt(2), 9u);
  EXPECT_EQ(a.GetAt(3), 2u);
  a.InsertAt(8, 7, 1);  // past the end: zero-filled gap first
  EXPECT_EQ(a.GetSize(), 9);
  EXPECT_EQ(a.GetAt(6), 0u);
  EXPECT_EQ(a.GetAt(8), 7u);
  a.InsertAt(-1, 1, 1);
  a.InsertAt(0, 1, 0);
  EXPECT_EQ(a.GetSize(), 9);
  EXPECT_EQ(a.Find(9), 1);
  EXPECT_EQ(a.Find(42), -1);

  CZOvaDWordArray_C b;
  b.Add(100);
  b.Add(200);
  EXPECT_EQ(a.Append(b), 9);
  EXPECT_EQ(a.GetSize(), 11);
  EXPECT_EQ(a.GetAt(10), 200u);
  EXPECT_EQ(a.Append(a), 0);
  EXPECT_EQ(a.GetSize(), 11);
  a.RemoveAll();
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetCapacity(), 0);
}

}  // namespace
