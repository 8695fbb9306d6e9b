#include <gtest/gtest.h>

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
