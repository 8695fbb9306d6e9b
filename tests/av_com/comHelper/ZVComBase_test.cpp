/*
 * Tests the component base's binary layout and reference counting as a C caller would see them. It
 * covers the 304-byte descriptor filled by ZVFillComObjInfo, an object header of table pointer,
 * descriptor pointer and 64-bit count, and the fixed slot order of the operation table. It also
 * covers QueryInterface results, destruction on the last Release, counting with and without the
 * global recursive mutex, and the add and release rules of the ZVComPtr handle. FakeComponent's
 * static live counter shows when objects are destroyed, and a test hook reads the count directly.
 */
#include "av_com/comHelper/ZVComBase.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/av_com/comHelper/FakeComponent.h"
#include "ComHelperTestHooks.h"

namespace {

// Reads the header as a component library written in C would.
struct RawHeader {
  // Mirrors the first three words of an object. It is filled with memcpy, so the layout is checked
  // as raw bytes.
  void** table;
  const ZV_COM_OBJ_INFO_* info;
  int64_t count;
};

RawHeader ReadHeader(const void* object) {
  RawHeader h;
  std::memcpy(&h, object, sizeof(h));
  return h;
}

TEST(ZVComBase, DescriptorIs304BytesWithFieldsInOrder) {
  ZV_COM_OBJ_INFO_ info;
  // Prefilling with 0xAB makes the zero checks below prove that the fill clears every name and
  // reserved byte.
  std::memset(&info, 0xAB, sizeof(info));
  const GUID id = {0x79B13EA1, 0x83FB, 0x5698, {0x12, 0x34, 0x23, 0x49, 0x34, 0x58, 0x19, 0x22}};
  ZVFillComObjInfo(&info, id, "ZV MemAllocator", kZVCatGeneral, 1);
  const auto* raw = reinterpret_cast<const uint8_t*>(&info);
  uint32_t size = 0;
  std::memcpy(&size, raw, 4);
  EXPECT_EQ(size, 304u);
  // The three words little-endian, then the 8 bytes as they are.
  const uint8_t clsid_bytes[16] = {0xA1, 0x3E, 0xB1, 0x79, 0xFB, 0x83, 0x98, 0x56,
                                   0x12, 0x34, 0x23, 0x49, 0x34, 0x58, 0x19, 0x22};
  EXPECT_EQ(std::memcmp(raw + 4, clsid_bytes, 16), 0);
  // Offsets: size at 0, the 16-byte identifier at 4, then a 256-byte name from 20 up to 276,
  // category at 276, version at 280, and reserved bytes from 284 to 304.
  EXPECT_STREQ(reinterpret_cast<const char*>(raw + 20), "ZV MemAllocator");
  for (size_t i = 20 + std::strlen("ZV MemAllocator"); i < 276; ++i) ASSERT_EQ(raw[i], 0) << "name byte " << i;
  uint32_t category = 0;
  uint32_t version = 0;
  std::memcpy(&category, raw + 276, 4);
  std::memcpy(&version, raw + 280, 4);
  EXPECT_EQ(category, 8u);
  EXPECT_EQ(version, 1u);
  for (size_t i = 284; i < 304; ++i) ASSERT_EQ(raw[i], 0) << "reserved byte " << i;
}

TEST(ZVComBase, LongNameIsCutAndTerminated) {
  ZV_COM_OBJ_INFO_ info;
  const std::string longName(400, 'x');
  ZVFillComObjInfo(&info, GUID_NULL, longName.c_str(), kZVCatGeneral, 1);
  // A 400-character name is cut to 255 characters plus the NUL, which is the 256-byte name field.
  EXPECT_EQ(std::strlen(info.name), 255u);
}

TEST(ZVComBase, HeaderHoldsTablePointerThenDescriptorThenCount) {
  auto* object = new FakeComponent(CLSID_FakeA, 5);
  IFakeInterface* itf = object;
  // The interface pointer is the object's address, so the header starts at the object itself. A
  // new object holds a count of 1.
  EXPECT_EQ(static_cast<void*>(itf), static_cast<void*>(object));
  RawHeader h = ReadHeader(itf);
  EXPECT_NE(h.table, nullptr);
  EXPECT_EQ(h.info, itf->GetComObjInfo());
  EXPECT_EQ(h.count, 1);
  itf->AddRef();
  EXPECT_EQ(ReadHeader(itf).count, 2);
  itf->Release();
  itf->Release();
}

// Count trace: it starts at 1, the query adds 1, and AddRef returns 3, so three Releases are
// needed. live stays 1 after two Releases and drops to 0 on the third. Own adds the tag to its
// argument: 2 + 40 gives 42.
TEST(ZVComBase, StandardOperationsSitInSlotsZeroToFiveAndOwnOnesFromSix) {
  FakeComponent::live = 0;
  auto* object = new FakeComponent(CLSID_FakeA, 40);
  void* self = static_cast<IFakeInterface*>(object);
  void** table = ReadHeader(self).table;

  using QueryFn = ZVHRESULT (*)(void*, const GUID*, void**);
  using AddRefFn = int64_t (*)(void*);
  using ReleaseFn = ZVHRESULT (*)(void*);
  using InfoFn = const ZV_COM_OBJ_INFO_* (*)(void*);
  using SetOptionFn = int32_t (*)(void*, int32_t, intptr_t);
  using GetOptionFn = int32_t (*)(void*, int32_t);
  using OwnFn = int32_t (*)(void*, int32_t);

  void* out = nullptr;
  EXPECT_EQ(reinterpret_cast<QueryFn>(table[0])(self, &IID_IUnknown, &out), kZV_OK);
  EXPECT_EQ(out, self);
  EXPECT_EQ(reinterpret_cast<AddRefFn>(table[1])(self), 3);
  EXPECT_EQ(reinterpret_cast<InfoFn>(table[3])(self), FakeComponent::Info());
  EXPECT_EQ(reinterpret_cast<SetOptionFn>(table[4])(self, 7, 1), 0);
  EXPECT_EQ(reinterpret_cast<GetOptionFn>(table[5])(self, 7), 0);
  EXPECT_EQ(reinterpret_cast<OwnFn>(table[6])(self, 2), 42);
  EXPECT_EQ(reinterpret_cast<ReleaseFn>(table[2])(self), kZV_OK);
  EXPECT_EQ(reinterpret_cast<ReleaseFn>(table[2])(self), kZV_OK);
  EXPECT_EQ(FakeComponent::live.load(), 1);
  EXPECT_EQ(reinterpret_cast<ReleaseFn>(table[2])(self), kZV_OK);
  EXPECT_EQ(FakeComponent::live.load(), 0);
}

// An answered identifier fills out and adds a reference, which the row releases to restore the
// count. A refused identifier, including the null identifier, or a null out pointer must leave out
// at its marker value and the count unchanged.
TEST(ZVComBase, QueryInterfaceCases) {
  ZVComPtr<IFakeInterface> object = ZVComPtr<IFakeInterface>::Adopt(new FakeComponent(CLSID_FakeA));
  auto* impl = static_cast<FakeComponent*>(object.get());
  struct Row {
    const char* name;
    GUID iid;
    bool null_out;
    ZVHRESULT result;
    bool answered;
  };
  const Row rows[] = {
      {"base interface", IID_IUnknown, false, kZV_OK, true},
      {"own class identifier", CLSID_FakeA, false, kZV_OK, true},
      {"identifier not answered", CLSID_FakeB, false, kZV_E_NOINTERFACE, false},
      {"null identifier not answered", GUID_NULL, false, kZV_E_NOINTERFACE, false},
      {"null out pointer", IID_IUnknown, true, kZV_E_POINTER, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int64_t before = ComHelperTestHooks::RefCount(*impl);
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* out = sentinel;
    EXPECT_EQ(object->QueryInterface(r.iid, r.null_out ? nullptr : &out), r.result);
    if (r.answered) {
      EXPECT_EQ(out, object.get());
      EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), before + 1);
      object->Release();
    } else {
      EXPECT_EQ(out, sentinel);  // untouched
      EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), before);
    }
  }
}

// Release returns kZV_OK both when references remain and when it destroys the object, so
// destruction shows only through live.
TEST(ZVComBase, ReleaseOfLastReferenceDestroysAndReturnsZero) {
  FakeComponent::live = 0;
  auto* object = new FakeComponent(CLSID_FakeA);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), kZV_OK);
  EXPECT_EQ(FakeComponent::live.load(), 1);
  EXPECT_EQ(object->Release(), kZV_OK);
  EXPECT_EQ(FakeComponent::live.load(), 0);
}

TEST(ZVComBase, CountsWorkWithAndWithoutTheGlobalMutex) {
  // Releasing first makes sure no mutex exists, so locking and unlocking must do nothing while
  // counting still works.
  ZVReleaseComLock_C();
  ZVLockComMutex_C();  // no mutex: nothing happens
  ZVUnlockComMutex_C();
  auto* object = new FakeComponent(CLSID_FakeA);
  EXPECT_EQ(object->AddRef(), 2);
  ZVCreateComLock_C();
  ZVCreateComLock_C();  // a second call keeps the first mutex
  ZVLockComMutex_C();
  ZVLockComMutex_C();  // recursive
  EXPECT_EQ(object->AddRef(), 3);
  ZVUnlockComMutex_C();
  ZVUnlockComMutex_C();
  // Three Releases balance the starting reference plus the two AddRefs and destroy the object.
  EXPECT_EQ(object->Release(), kZV_OK);
  EXPECT_EQ(object->Release(), kZV_OK);
  EXPECT_EQ(object->Release(), kZV_OK);
}

TEST(ZVComBase, HandleAddsOnCopyAndReleasesOnDestruction) {
  FakeComponent::live = 0;
  {
    // Adopt takes the constructor's reference, so the count starts at 1.
    auto first = ZVComPtr<IFakeInterface>::Adopt(new FakeComponent(CLSID_FakeA));
    auto* impl = static_cast<FakeComponent*>(first.get());
    {
      // A copy adds a reference, while a move hands it over and leaves the source empty. Leaving
      // the inner block releases the one moved handle, back to 1.
      ZVComPtr<IFakeInterface> copy = first;
      EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), 2);
      ZVComPtr<IFakeInterface> moved = std::move(copy);
      EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), 2);
      EXPECT_FALSE(copy);
    }
    EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), 1);
    // Share and a query into OutPtr each add a reference, giving 3. Leaving the block releases all
    // three handles and destroys the object.
    auto shared = ZVComPtr<IFakeInterface>::Share(first.get());
    EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), 2);
    ZVComPtr<IFakeInterface> queried;
    EXPECT_EQ(first->QueryInterface(IID_IUnknown, queried.OutPtr()), kZV_OK);
    EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), 3);
  }
  EXPECT_EQ(FakeComponent::live.load(), 0);
}

}  // namespace
