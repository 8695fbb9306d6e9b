/*
 * Tests the component registry, a reference-counted object that maps class identifiers to create
 * functions. It is built from a caller's list of built-in providers and grows through
 * RegisterComponent, RegisterBuiltIn and LoadModule. CreateInstance asks it for objects. Test
 * hooks read its entry table, module list and reference counts directly. Fake components count
 * live instances, so each test can show that every object is gone once the registry is. The tests
 * also call through its raw function table, its global mutex and several threads at once.
 */
#include "av_com/comHelper/CZVComManager_C.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ZvLogCapture.h"
#include "tests/av_com/comHelper/FakeComponent.h"
#include "tests/av_com/comHelper/modules/ModuleIds.h"
#include "ComHelperTestHooks.h"

namespace {

using Registry = ZVComPtr<ZVComManagerInterface>;

// The registry interface pointer is the implementation object itself, so a static cast reaches the
// state the hooks read.
CZVComManager_C* Impl(const Registry& r) { return static_cast<CZVComManager_C*>(r.get()); }

// Adopt takes over the reference the init call returns without adding one; with no providers the
// count passed is 0.
Registry MakeRegistry(const std::vector<ZVComBuiltInProvider>& providers = {}) {
  return Registry::Adopt(ZVInitComManager_C(providers.data(), providers.size()));
}

// The result code is dropped; on failure the pointer stays empty because CreateInstance writes
// null to its output.
ZVComPtr<IFakeInterface> Create(ZVComManagerInterface* registry, const GUID& clsid) {
  ZVComPtr<IFakeInterface> p;
  (void)registry->CreateInstance(clsid, p.OutPtr());
  return p;
}

// Valid only for objects a fake create function made, since the cast assumes a FakeComponent.
int64_t CountOf(IFakeInterface* object) { return ComHelperTestHooks::RefCount(*static_cast<FakeComponent*>(object)); }

TEST(CZVComManager, InitRegistersGivenBuiltInsInTheFixedOrderAndLogsTheMissing) {
  ZvLogCapture log;
  // Given out of order; registered in the built-in order.
  Registry registry = MakeRegistry({{CLSID_ZVAudioMixer, &FakeCreateTag1, &FakeInfo},
                                    {CLSID_ZVAVFrameManager, &FakeCreateTag1, &FakeInfo},
                                    {CLSID_ZVColorSpace, &FakeCreateTag1, &FakeInfo},
                                    {CLSID_FakeA, &FakeCreateTag1, &FakeInfo}});
  ASSERT_TRUE(registry);
  CZVComManager_C* impl = Impl(registry);
  // The allocator and the ring buffer come from comHelper itself.
  const std::vector<GUID> expected = {CLSID_ZVAVFrameManager, CLSID_ZVMemAllocator, CLSID_ZVRingBuffer,
                                      CLSID_ZVColorSpace, CLSID_ZVAudioMixer};
  // Five entries: the three given built-ins plus the allocator and the ring buffer, in the fixed
  // built-in order rather than the given one.
  ASSERT_EQ(ComHelperTestHooks::EntryCount(*impl), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(ComHelperTestHooks::EntryClsid(*impl, i) == expected[i]) << i;

  // Each built-in with no provider is logged with its number and name.
  for (const char* skipped :
       {"built-in 2 \"ZV socket manager\"", "built-in 3 \"ZV socket Packer\"", "built-in 7 \"zVAudio Resample filter\"",
        "built-in 8 \"AVFilter channel\"", "built-in 10 \"zVVideo DeInterlace\""}) {
    EXPECT_TRUE(log.Contains(skipped)) << skipped;
  }
  EXPECT_FALSE(log.Contains("\"ZV AVFrame manager\", skipped"));
  EXPECT_TRUE(log.Contains("is not a built-in, ignored"));
  // An index past the table answers GUID_NULL.
  EXPECT_EQ(ComHelperTestHooks::EntryClsid(*impl, 99), GUID_NULL);
}

TEST(CZVComManager, InitCreatesTheGlobalMutex) {
  // Drops the mutex an earlier test may have left, so this one shows that init makes it again.
  ZVReleaseComLock_C();
  Registry registry = MakeRegistry();
  ASSERT_TRUE(registry);
  // With the mutex present another thread's count change must wait for it.
  std::atomic<bool> counted{false};
  // While this thread holds the mutex, the other thread's AddRef must block; after 50 ms it still
  // has not counted.
  ZVLockComMutex_C();
  std::thread other([&] {
    registry->AddRef();
    counted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(counted.load());
  ZVUnlockComMutex_C();
  other.join();
  EXPECT_TRUE(counted.load());
  // Balances the other thread's AddRef; the smart pointer still holds the original reference.
  registry->Release();
}

TEST(CZVComManager, DescriptorAndStandardSlots) {
  Registry registry = MakeRegistry();
  const ZV_COM_OBJ_INFO_* info = registry->GetComObjInfo();
  ASSERT_EQ(info, CZVComManager_C_GetComObjInfo());
  EXPECT_EQ(info->size, 304u);
  EXPECT_TRUE(info->clsid == CLSID_ZVComManager);
  EXPECT_STREQ(info->name, "ZV Com manager");
  EXPECT_EQ(info->category, 8u);
  EXPECT_EQ(info->version, 1u);
  // Options have no effect here: setting answers 0 and reading answers 0.
  EXPECT_EQ(registry->SetOption(1, 1), 0);
  EXPECT_EQ(registry->GetOption(1), 0);

  // Own operations from slot 6: RegisterComponent, CreateInstance, ...
  void* self = registry.get();
  // The object's first word points to its function table. Slots 6 to 13 hold RegisterComponent,
  // CreateInstance, get and set frame manager, LoadModule, RegisterBuiltIn, and get and set socket
  // manager, in that order; calling them by index pins that layout.
  void** table = *static_cast<void***>(self);
  using RegisterFn = int32_t (*)(void*, const GUID*, ZVComCreateFn, ZVComInfoFn, ZVComModuleRecord*);
  using CreateFn = ZVHRESULT (*)(void*, const GUID*, void**);
  using GetFn = void* (*)(void*);
  using SetFn = void (*)(void*, void*);
  using LoadFn = int32_t (*)(void*, const char*);
  using BuiltInFn = int32_t (*)(void*, const GUID*, ZVComCreateFn, ZVComInfoFn);
  EXPECT_EQ(reinterpret_cast<RegisterFn>(table[6])(self, &CLSID_FakeA, &FakeCreateTag1, &FakeInfo, nullptr), 1);
  void* out = nullptr;
  EXPECT_EQ(reinterpret_cast<CreateFn>(table[7])(self, &CLSID_FakeA, &out), kZV_OK);
  ASSERT_NE(out, nullptr);
  static_cast<IFakeInterface*>(out)->Release();
  int frame_manager = 0;
  reinterpret_cast<SetFn>(table[9])(self, &frame_manager);
  EXPECT_EQ(reinterpret_cast<GetFn>(table[8])(self), &frame_manager);
  // A null path loads nothing and answers 0.
  EXPECT_EQ(reinterpret_cast<LoadFn>(table[10])(self, nullptr), 0);
  EXPECT_EQ(reinterpret_cast<BuiltInFn>(table[11])(self, &CLSID_FakeB, &FakeCreateTag1, &FakeInfo), 1);
  int socket_manager = 0;
  reinterpret_cast<SetFn>(table[13])(self, &socket_manager);
  EXPECT_EQ(reinterpret_cast<GetFn>(table[12])(self), &socket_manager);
}

TEST(CZVComManager, QueryInterfaceAnswersItselfAndTheNullIdentifierOnly) {
  Registry registry = MakeRegistry();
  auto* impl = Impl(registry);
  struct Row {
    const char* name;
    GUID iid;
    ZVHRESULT result;
  };
  // Only the registry's own class identifier and GUID_NULL succeed, each adding a reference; even
  // IID_IUnknown is refused and the count stays.
  const Row rows[] = {
      {"own class identifier", CLSID_ZVComManager, kZV_OK},
      {"null identifier", GUID_NULL, kZV_OK},
      {"base interface", IID_IUnknown, kZV_E_NOINTERFACE},
      {"another class", CLSID_ZVMemAllocator, kZV_E_NOINTERFACE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int64_t before = ComHelperTestHooks::RefCount(*impl);
    void* out = nullptr;
    EXPECT_EQ(registry->QueryInterface(r.iid, &out), r.result);
    if (r.result == kZV_OK) {
      EXPECT_EQ(out, registry.get());
      EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), before + 1);
      registry->Release();
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), before);
    }
  }
  const int64_t before = ComHelperTestHooks::RefCount(*impl);
  // A null output pointer gives kZV_E_POINTER and leaves the count unchanged.
  EXPECT_EQ(registry->QueryInterface(CLSID_ZVComManager, nullptr), kZV_E_POINTER);
  EXPECT_EQ(ComHelperTestHooks::RefCount(*impl), before);
}

TEST(CZVComManager, CreateInstanceFailures) {
  Registry registry = MakeRegistry();
  ASSERT_EQ(registry->RegisterComponent(CLSID_FakeA, &FakeCreateNothing, &FakeInfo, nullptr), 1);
  ASSERT_EQ(registry->RegisterComponent(CLSID_FakeB, nullptr, &FakeInfo, nullptr), 1);
  struct Row {
    const char* name;
    GUID clsid;
  };
  const Row rows[] = {
      {"unregistered class", CLSID_ZVVideoResizer},
      {"null identifier", GUID_NULL},
      {"create function that makes nothing", CLSID_FakeA},
      {"no create function", CLSID_FakeB},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Preset to a non-null value to show that each failure writes null.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(registry->CreateInstance(r.clsid, &out), kZV_NOT_REGISTERED);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(registry->CreateInstance(CLSID_FakeA, nullptr), kZV_E_POINTER);
}

TEST(CZVComManager, FirstRegistrationStays) {
  FakeComponent::live = 0;
  {
    Registry registry = MakeRegistry();
    // The first registration wins. A later one with another create function answers 0, whether it
    // comes through RegisterComponent or RegisterBuiltIn.
    EXPECT_EQ(registry->RegisterComponent(CLSID_FakeA, &FakeCreateTag1, &FakeInfo, nullptr), 1);
    EXPECT_EQ(registry->RegisterComponent(CLSID_FakeA, &FakeCreateTag2, &FakeInfo, nullptr), 0);
    EXPECT_EQ(registry->RegisterBuiltIn(CLSID_FakeA, &FakeCreateTag2, &FakeInfo), 0);
    ZVComModuleRecord module{nullptr, 0};
    EXPECT_EQ(registry->RegisterComponent(CLSID_FakeA, &FakeCreateTag2, &FakeInfo, &module), 0);
    // A refused class does not raise the module record's count.
    EXPECT_EQ(module.class_count, 0u);  // only added classes count
    ZVComPtr<IFakeInterface> object = Create(registry.get(), CLSID_FakeA);
    ASSERT_TRUE(object);
    // Own(0) answers the tag of the create function that made it, so 1 shows the first
    // registration was used.
    EXPECT_EQ(object->Own(0), 1);
    EXPECT_EQ(CountOf(object.get()), 1);
  }
  EXPECT_EQ(FakeComponent::live.load(), 0);
}

TEST(CZVComManager, ColorSpaceIsCreatedOnceAndSharedWithTheRegistry) {
  FakeComponent::live = 0;
  {
    Registry registry = MakeRegistry({{CLSID_ZVColorSpace, &FakeCreateTag1, &FakeInfo}});
    ZVComPtr<IFakeInterface> first = Create(registry.get(), CLSID_ZVColorSpace);
    ASSERT_TRUE(first);
    // The colour space is a single shared object: the registry keeps one reference of its own
    // beside the caller's.
    EXPECT_EQ(CountOf(first.get()), 2);  // the caller's and the registry's
    ZVComPtr<IFakeInterface> second = Create(registry.get(), CLSID_ZVColorSpace);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(CountOf(first.get()), 3);
    second.reset();
    first.reset();
    // Both callers have let go, but the registry's reference keeps the one instance alive until
    // the registry is destroyed.
    EXPECT_EQ(FakeComponent::live.load(), 1);  // the registry still holds it
  }
  EXPECT_EQ(FakeComponent::live.load(), 0);
}

TEST(CZVComManager, SharedObjectsAreStoredNotOwned) {
  Registry registry = MakeRegistry();
  EXPECT_EQ(registry->GetAVFrameManager(), nullptr);
  EXPECT_EQ(registry->GetSocketManager(), nullptr);
  int a = 0;
  int b = 0;
  // Stored as raw pointers; plain ints cast to interface types show they are never called or
  // released.
  registry->SetAVFrameManager(reinterpret_cast<IZVAVFrameManagerInterface_C*>(&a));
  registry->SetSocketManager(reinterpret_cast<IZVSocketManagerInterface*>(&b));
  EXPECT_EQ(static_cast<void*>(registry->GetAVFrameManager()), &a);
  EXPECT_EQ(static_cast<void*>(registry->GetSocketManager()), &b);
  // Destroying the registry must not touch them (they are plain ints here).
}

// RTLD_NOLOAD only finds a library already open, and the dlclose drops the reference that lookup
// added.
bool IsLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(CZVComManager, LoadModuleWithRealLibraries) {
  struct Row {
    const char* name;
    const char* path;
    int32_t result;
    size_t modules_after;
    size_t entries_added;
    bool loaded_after;
  };
  // A second load of the same library answers 1 with no new entries and keeps one module. A
  // library whose entry registers nothing is closed and not kept. A missing entry or file answers
  // 0.
  const Row rows[] = {
      {"library that registers two classes", ZV_MODULE_REGISTERS, 1, 1, 2, true},
      {"the same library again: nothing new, closed again", ZV_MODULE_REGISTERS, 1, 1, 0, true},
      {"library whose entry registers nothing", ZV_MODULE_REGISTERS_NOTHING, 1, 1, 0, false},
      {"library without the entry", ZV_MODULE_WITHOUT_ENTRY, 0, 1, 0, false},
      {"no such file", "/nonexistent/libzv_component.so", 0, 1, 0, false},
  };
  {
    Registry registry = MakeRegistry();
    CZVComManager_C* impl = Impl(registry);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      const size_t entries_before = ComHelperTestHooks::EntryCount(*impl);
      EXPECT_EQ(registry->LoadModule(r.path), r.result);
      EXPECT_EQ(ComHelperTestHooks::ModuleCount(*impl), r.modules_after);
      EXPECT_EQ(ComHelperTestHooks::EntryCount(*impl), entries_before + r.entries_added);
      EXPECT_EQ(IsLoaded(r.path), r.loaded_after);
    }

    // Objects of the library count under the host's global mutex.
    for (const GUID& clsid : {CLSID_ModuleFirst, CLSID_ModuleSecond}) {
      ZVComPtr<IZVComObject> object;
      ASSERT_EQ(registry->CreateInstance(clsid, object.OutPtr()), kZV_OK);
      ASSERT_TRUE(object);
      EXPECT_STREQ(object->GetComObjInfo()->name, "Module component");
      ZVComPtr<IZVComObject> again;
      EXPECT_EQ(object->QueryInterface(clsid, again.OutPtr()), kZV_OK);
      EXPECT_EQ(again.get(), object.get());
      // Three references: object, again, and this AddRef. Release answers kZV_OK rather than a
      // count.
      EXPECT_EQ(object->AddRef(), 3);
      EXPECT_EQ(object->Release(), kZV_OK);
    }
  }
  // The library stays open as long as the registry that loaded it.
  EXPECT_FALSE(IsLoaded(ZV_MODULE_REGISTERS));
}

TEST(CZVComManager, LoadModuleLogsAMissingEntry) {
  ZvLogCapture log;
  Registry registry = MakeRegistry();
  EXPECT_EQ(registry->LoadModule(ZV_MODULE_WITHOUT_ENTRY), 0);
  // The log names the entry function the library lacks.
  EXPECT_TRUE(log.Contains("no reg_com_manager_c"));
}

// Registration, creation, queries and counting from several threads at once.
// Run under ThreadSanitizer as well (ZV_TSAN build).
TEST(CZVComManager, ConcurrentRegisterCreateQueryCountRelease) {
  FakeComponent::live = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  Registry registry = MakeRegistry({{CLSID_ZVColorSpace, &FakeCreateTag1, &FakeInfo}});
  ASSERT_TRUE(registry);
  const size_t entries_before = ComHelperTestHooks::EntryCount(*Impl(registry));

  std::atomic<int> first_registrations{0};
  std::atomic<int> failures{0};
  std::vector<std::vector<IFakeInterface*>> color_spaces(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread registers its own class, differing from the others only in the first field.
      const GUID own = {0x0FA4F000u + static_cast<uint32_t>(t), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
      start.arrive_and_wait();
      // Eight threads race to register the same class, and exactly one should get 1.
      if (registry->RegisterComponent(CLSID_FakeA, t % 2 ? &FakeCreateTag2 : &FakeCreateTag1, &FakeInfo, nullptr) ==
          1) {
        first_registrations.fetch_add(1);
      }
      if (registry->RegisterBuiltIn(own, &FakeCreateTag1, &FakeInfo) != 1) failures.fetch_add(1);
      for (int i = 0; i < kRounds; ++i) {
        ZVComPtr<IFakeInterface> shared = Create(registry.get(), CLSID_FakeA);
        ZVComPtr<IFakeInterface> mine = Create(registry.get(), own);
        if (!shared || !mine) {
          failures.fetch_add(1);
          continue;
        }
        ZVComPtr<IFakeInterface> queried;
        // The fake component answers IID_IUnknown, unlike the registry itself.
        if (mine->QueryInterface(IID_IUnknown, queried.OutPtr()) != kZV_OK) failures.fetch_add(1);
        ZVComPtr<IFakeInterface> copy = queried;
        mine->AddRef();
        mine->Release();
        void* cs = nullptr;
        if (registry->CreateInstance(CLSID_ZVColorSpace, &cs) != kZV_OK) failures.fetch_add(1);
        // Every request returns the same colour space with a new reference, kept here to release
        // after the join.
        color_spaces[t].push_back(static_cast<IFakeInterface*>(cs));
        // A shared object counted from every thread at once.
        IFakeInterface* first_cs = color_spaces[t].front();
        first_cs->AddRef();
        first_cs->Release();
      }
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(first_registrations.load(), 1);
  // One entry for the shared fake class plus one per thread.
  EXPECT_EQ(ComHelperTestHooks::EntryCount(*Impl(registry)), entries_before + 1 + kThreads);
  IFakeInterface* cs = color_spaces[0].front();
  ASSERT_NE(cs, nullptr);
  for (const auto& list : color_spaces) {
    for (IFakeInterface* p : list) ASSERT_EQ(p, cs);
  }
  // 8 threads times 200 rounds of references held, plus the registry's own: 1601.
  EXPECT_EQ(CountOf(cs), int64_t{kThreads} * kRounds + 1);
  for (const auto& list : color_spaces) {
    for (IFakeInterface* p : list) p->Release();
  }
  // Only the registry's reference remains, so one fake is alive until the registry is reset.
  EXPECT_EQ(CountOf(cs), 1);
  EXPECT_EQ(FakeComponent::live.load(), 1);
  registry.reset();
  EXPECT_EQ(FakeComponent::live.load(), 0);
}

}  // namespace

namespace {

TEST(CZVComManager, OwnBuiltInsAreProvidedAndACallersRowTakesPrecedence) {
  FakeComponent::live = 0;
  {
    Registry plain = MakeRegistry();
    ZVComPtr<IZVComObject> ring;
    // With no caller row, comHelper's own ring buffer is created.
    ASSERT_EQ(plain->CreateInstance(CLSID_ZVRingBuffer, ring.OutPtr()), kZV_OK);
    EXPECT_STREQ(ring->GetComObjInfo()->name, "Ring buffer");

    Registry faked = MakeRegistry({{CLSID_ZVRingBuffer, &FakeCreateTag2, &FakeInfo}});
    ZVComPtr<IFakeInterface> fake = Create(faked.get(), CLSID_ZVRingBuffer);
    ASSERT_TRUE(fake);
    // A caller's row for the same class replaces it, shown by tag 2 from the fake create function.
    EXPECT_EQ(fake->Own(0), 2);
  }
  EXPECT_EQ(FakeComponent::live.load(), 0);
}

}  // namespace
