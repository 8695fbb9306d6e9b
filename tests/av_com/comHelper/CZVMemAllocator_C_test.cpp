/*
 * Tests an allocator object that hands out memory cells, reached both directly and through the
 * registry. Cells come from GetMemCell or GetMemCellOut, arrive with one reference that the test
 * adopts, and record the allocator as owner without holding a reference on it. QueryInterface
 * answers the base and cell identifiers with a new empty cell, not with the allocator. The
 * registry test checks the descriptor and calls dispatch-table slots directly, and reference
 * counts are read through the test hooks.
 */
#include "av_com/comHelper/CZVMemAllocator_C.h"

#include <gtest/gtest.h>

#include "av_com/comHelper/CZVComManager_C.h"
#include "ComHelperTestHooks.h"

namespace {

// Creates the allocator by its creation function, not through the registry; OutPtr lets the smart
// pointer be filled in place.
ZVComPtr<IZVMemAllocatorInterface_C> NewAllocator() {
  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  EXPECT_EQ(CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr()), kZV_OK);
  return allocator;
}

int64_t CountOf(IZVMemAllocatorInterface_C* a) {
  // Casts to the implementation class so the test hooks can read its reference count.
  return ComHelperTestHooks::RefCount(*static_cast<CZVMemAllocator_C*>(a));
}
int64_t CountOf(IZVMemCellInterface_C* c) { return ComHelperTestHooks::RefCount(*static_cast<CZVMemCell_C*>(c)); }

TEST(CZVMemAllocator, GetMemCellGivesAFreshCellOfTheLength) {
  auto allocator = NewAllocator();
  EXPECT_EQ(allocator->Init(), 1);
  struct Row {
    const char* name;
    int32_t length;
    bool made;
  };
  const Row rows[] = {
      {"empty cell", 0, true},
      {"one byte", 1, true},
      {"a datagram", 1500, true},
      {"negative length refused", -1, false},
      {"very negative length refused", INT32_MIN, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Adopt takes over the reference GetMemCell returns without adding one, so the count checked
    // below must be exactly 1.
    auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(allocator->GetMemCell(r.length));
    ASSERT_EQ(static_cast<bool>(cell), r.made);
    if (!r.made) continue;
    EXPECT_EQ(cell->GetCapacity(), r.length);
    EXPECT_EQ(cell->GetLength(), r.length);
    // A zero-length cell holds no storage and has a null data pointer, while any positive length
    // gives a non-null pointer.
    EXPECT_EQ(cell->GetData() == nullptr, r.length == 0);
    EXPECT_EQ(CountOf(cell.get()), 1);
    EXPECT_EQ(static_cast<CZVMemCell_C*>(cell.get())->owner(), allocator.get());
    EXPECT_TRUE(cell->GetComObjInfo()->clsid == CLSID_ZVMemCell);
  }
  // Cells never share storage.
  auto a = ZVComPtr<IZVMemCellInterface_C>::Adopt(allocator->GetMemCell(8));
  auto b = ZVComPtr<IZVMemCellInterface_C>::Adopt(allocator->GetMemCell(8));
  EXPECT_NE(a->GetData(), b->GetData());
  EXPECT_EQ(CountOf(allocator.get()), 1);  // cells take no reference on it
}

TEST(CZVMemAllocator, GetMemCellOutStoresAndReturnsTheSameCell) {
  auto allocator = NewAllocator();
  IZVMemCellInterface_C* out = nullptr;
  auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(allocator->GetMemCellOut(16, &out));
  ASSERT_TRUE(cell);
  EXPECT_EQ(out, cell.get());
  EXPECT_EQ(CountOf(cell.get()), 1);  // one reference, reached two ways
  auto no_out = ZVComPtr<IZVMemCellInterface_C>::Adopt(allocator->GetMemCellOut(4, nullptr));
  EXPECT_EQ(no_out->GetCapacity(), 4);
  // The output is pre-filled with a non-null value so the test can see that the refusal writes
  // null into it.
  out = reinterpret_cast<IZVMemCellInterface_C*>(0x1);
  EXPECT_EQ(allocator->GetMemCellOut(-5, &out), nullptr);
  EXPECT_EQ(out, nullptr);
}

TEST(CZVMemAllocator, QueryInterfaceAnswersWithANewEmptyCell) {
  auto allocator = NewAllocator();
  struct Row {
    const char* name;
    GUID iid;
    ZVHRESULT result;
    bool cell;
  };
  const Row rows[] = {
      {"base interface gives a cell", IID_IUnknown, kZV_OK, true},
      {"cell identifier gives a cell", CLSID_ZVMemCell, kZV_OK, true},
      {"own identifier is not answered", CLSID_ZVMemAllocator, kZV_E_NOINTERFACE, false},
      {"other identifier is not answered", CLSID_ZVRingBuffer, kZV_E_NOINTERFACE, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The output is seeded non-null so that the failure rows show QueryInterface clearing it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(allocator->QueryInterface(r.iid, &out), r.result);
    // Answering with a cell must not add a reference to the allocator itself.
    EXPECT_EQ(CountOf(allocator.get()), 1);
    if (!r.cell) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(static_cast<IZVMemCellInterface_C*>(out));
    ASSERT_TRUE(cell);
    // The answer is a separate cell object, not the allocator.
    EXPECT_NE(static_cast<void*>(cell.get()), static_cast<void*>(allocator.get()));
    EXPECT_STREQ(cell->GetComObjInfo()->name, "ZV Mem Cell");
    EXPECT_EQ(cell->GetCapacity(), 0);
    EXPECT_EQ(cell->GetData(), nullptr);
    EXPECT_EQ(CountOf(cell.get()), 1);
  }
  EXPECT_EQ(allocator->QueryInterface(IID_IUnknown, nullptr), kZV_E_POINTER);
}

TEST(CZVMemAllocator, IsBuiltInFourOfTheRegistry) {
  auto registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C());
  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  ASSERT_EQ(registry->CreateInstance(CLSID_ZVMemAllocator, allocator.OutPtr()), kZV_OK);
  const ZV_COM_OBJ_INFO_* info = allocator->GetComObjInfo();
  EXPECT_EQ(info, CZVMemAllocator_C_GetComObjInfo());
  EXPECT_STREQ(info->name, "ZV MemAllocator");
  EXPECT_EQ(info->category, 8u);
  EXPECT_EQ(info->version, 1u);
  // Options are not kept: setting option 1 to 1 and reading it back gives 0.
  EXPECT_EQ(allocator->SetOption(1, 1), 0);
  EXPECT_EQ(allocator->GetOption(1), 0);
  // Own operations from slot 6: Init, GetMemCell, GetMemCellOut.
  void* self = allocator.get();
  // The object's first word is read as a pointer to its function table, and each slot is called as
  // a free function that takes the object first.
  void** table = *static_cast<void***>(self);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(void*)>(table[6])(self), 1);
  auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(
      reinterpret_cast<IZVMemCellInterface_C* (*)(void*, int32_t)>(table[7])(self, 3));
  // A cell made through slot 7 with length 3 has capacity 3, as one made by GetMemCell would.
  EXPECT_EQ(cell->GetCapacity(), 3);
}

}  // namespace
