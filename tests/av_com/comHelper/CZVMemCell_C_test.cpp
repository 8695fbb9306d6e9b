/*
 * Tests a memory cell object. It starts empty, and Alloc replaces its storage with a block of the
 * given length, copying the source bytes when a source is given and setting the length to the
 * capacity. SetLength clamps to the range from 0 to the capacity. Further tests check the
 * descriptor, the options, and QueryInterface answering the base and own class identifiers with
 * the cell itself, plus the function-table layout from slot 6 on.
 */
#include "av_com/comHelper/CZVMemCell_C.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include "ComHelperTestHooks.h"

namespace {

ZVComPtr<IZVMemCellInterface_C> NewCell() {
  ZVComPtr<IZVMemCellInterface_C> cell;
  EXPECT_EQ(CZVMemCell_C_CreateInstance(nullptr, CLSID_ZVMemCell, cell.OutPtr()), kZV_OK);
  return cell;
}

TEST(CZVMemCell, StartsEmptyAndAllocReplacesTheStorage) {
  const uint8_t source[5] = {1, 2, 3, 4, 5};
  struct Row {
    const char* name;
    int32_t first;     // Alloc before, -1 for none
    const void* data;  // source of the Alloc under test
    int32_t length;
    int32_t result;
    int32_t capacity;
  };
  const Row rows[] = {
      {"empty cell grows to 100", -1, nullptr, 100, 1, 100},
      {"smaller length shrinks the capacity", 100, nullptr, 10, 1, 10},
      {"length 0 empties the cell", 100, nullptr, 0, 1, 0},
      {"source bytes are copied", 3, source, 5, 1, 5},
      {"negative length is refused and empties", 100, nullptr, -1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto cell = NewCell();
    EXPECT_EQ(cell->GetCapacity(), 0);
    EXPECT_EQ(cell->GetLength(), 0);
    EXPECT_EQ(cell->GetData(), nullptr);
    // A negative first means no prior Alloc, so the row starts from the fresh empty cell.
    if (r.first >= 0) {
      ASSERT_EQ(cell->Alloc(nullptr, r.first), 1);
    }
    EXPECT_EQ(cell->Alloc(r.data, r.length), r.result);
    EXPECT_EQ(cell->GetCapacity(), r.capacity);
    // Alloc sets the length to the full capacity, so both values read back the same.
    EXPECT_EQ(cell->GetLength(), r.capacity);
    EXPECT_EQ(cell->GetData() == nullptr, r.capacity == 0);
    if (r.data != nullptr && r.capacity > 0) {
      // Only rows with a source compare bytes; for example, a 3-byte cell reallocated from the
      // source holds 1 to 5.
      EXPECT_EQ(std::memcmp(cell->GetData(), r.data, r.length), 0);
    }
  }
}

TEST(CZVMemCell, SetLengthStaysWithinTheCapacity) {
  struct Row {
    const char* name;
    int32_t capacity;
    int32_t set;
    int32_t length;
  };
  const Row rows[] = {
      {"within", 10, 5, 5},
      {"at the capacity", 10, 10, 10},
      {"beyond the capacity", 10, 11, 10},
      {"far beyond", 10, INT_MAX, 10},
      {"negative", 10, -1, 0},
      {"empty cell", 0, 5, 0},
      {"zero", 10, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto cell = NewCell();
    ASSERT_EQ(cell->Alloc(nullptr, r.capacity), 1);
    // Out-of-range values are clamped: on a 10-byte cell, 11 or INT_MAX gives 10 and -1 gives 0,
    // while an empty cell stays at 0.
    cell->SetLength(r.set);
    EXPECT_EQ(cell->GetLength(), r.length);
    EXPECT_EQ(cell->GetCapacity(), r.capacity);
  }
}

TEST(CZVMemCell, StandardOperations) {
  auto cell = NewCell();
  auto* impl = static_cast<CZVMemCell_C*>(cell.get());
  const ZV_COM_OBJ_INFO_* info = cell->GetComObjInfo();
  EXPECT_EQ(info, CZVMemCell_C_GetComObjInfo());
  EXPECT_STREQ(info->name, "ZV Mem Cell");
  EXPECT_TRUE(info->clsid == CLSID_ZVMemCell);
  EXPECT_EQ(info->category, 8u);
  EXPECT_EQ(info->version, 1u);
  EXPECT_EQ(cell->SetOption(3, 9), 0);
  EXPECT_EQ(cell->GetOption(3), 0);
  EXPECT_EQ(cell->IsFree(), 0);

  struct Row {
    const char* name;
    GUID iid;
    ZVHRESULT result;
  };
  const Row rows[] = {
      {"base interface", IID_IUnknown, kZV_OK},
      {"own class identifier", CLSID_ZVMemCell, kZV_OK},
      {"allocator identifier", CLSID_ZVMemAllocator, kZV_E_NOINTERFACE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVComPtr<IZVMemCellInterface_C> other;
    EXPECT_EQ(cell->QueryInterface(r.iid, other.OutPtr()), r.result);
    // On success the output is the cell itself, and on failure it stays null.
    EXPECT_EQ(other.get(), r.result == kZV_OK ? cell.get() : nullptr);
    // A successful query adds one reference, which other releases at the end of the iteration, so
    // each row starts back at 1.
    EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), r.result == kZV_OK ? 2 : 1);
  }
  EXPECT_EQ(cell->QueryInterface(IID_IUnknown, nullptr), kZV_E_POINTER);
  // Only the reference held by cell remains.
  EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), 1);
}

TEST(CZVMemCell, OwnOperationsStartAtSlotSix) {
  auto cell = NewCell();
  void* self = cell.get();
  void** table = *static_cast<void***>(self);
  using AllocFn = int32_t (*)(void*, const void*, int32_t);
  using GetFn = int32_t (*)(void*);
  using SetLengthFn = void (*)(void*, int32_t);
  using DataFn = uint8_t* (*)(void*);
  // Slot 6 is Alloc, here making a 12-byte block from no source.
  EXPECT_EQ(reinterpret_cast<AllocFn>(table[6])(self, nullptr, 12), 1);
  EXPECT_EQ(reinterpret_cast<GetFn>(table[7])(self), 12);  // GetCapacity
  // Slot 9 is SetLength; it cuts the length to 4 while the capacity stays 12.
  reinterpret_cast<SetLengthFn>(table[9])(self, 4);
  EXPECT_EQ(reinterpret_cast<GetFn>(table[8])(self), 4);   // GetLength
  EXPECT_EQ(reinterpret_cast<GetFn>(table[10])(self), 0);  // IsFree
  EXPECT_EQ(reinterpret_cast<DataFn>(table[11])(self), cell->GetData());
}

}  // namespace
