/*
 * Keeps a list that maps class identifiers to create and descriptor functions, and makes
 * components by calling the create function it finds there. ZVInitComManager_C makes the registry
 * and registers the built-ins in kZVComBuiltInOrder, taking each row from the caller's table or
 * from comHelper's own. LoadModule opens a library and lets its entry function register further
 * classes against a module record. CreateInstance copies the create function under the list lock
 * and calls it after the lock is released. One colour-space object is cached and shared, and the
 * destructor releases it before the module libraries are closed.
 */
#include "av_com/comHelper/CZVComManager_C.h"

#include <new>
#include <span>

#include "av_com/comHelper/CZVMemAllocator_C.h"
#include "av_com/comHelper/CZVRingBuffer_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVSys.h"

namespace {

// The built-ins that comHelper implements itself.
constexpr ZVComBuiltInProvider kOwnProviders[] = {
    {CLSID_ZVMemAllocator, &CZVMemAllocator_C_CreateInstance, &CZVMemAllocator_C_GetComObjInfo},
    {CLSID_ZVRingBuffer, &CZVRingBuffer_C_CreateInstance, &CZVRingBuffer_C_GetComObjInfo},
};

std::span<const ZVComBuiltInProvider> OwnProviders() { return kOwnProviders; }

// This is a linear search that returns the first matching row, so an earlier duplicate in a
// caller's table wins over a later one. An empty span gives null.
const ZVComBuiltInProvider* FindProvider(std::span<const ZVComBuiltInProvider> providers, const GUID& clsid) {
  for (const ZVComBuiltInProvider& p : providers) {
    if (p.clsid == clsid) return &p;
  }
  return nullptr;
}

bool IsBuiltIn(const GUID& clsid) {
  for (const GUID& id : kZVComBuiltInOrder) {
    if (id == clsid) return true;
  }
  return false;
}

// Used only for log lines; identifiers that ZVFindComClass does not know are logged as a fixed
// text.
const char* ClassName(const GUID& clsid) {
  const ZVComClassInfo* c = ZVFindComClass(clsid);
  return c != nullptr ? c->name : "unknown class";
}

}  // namespace

CZVComManager_C::CZVComManager_C()
    : ZVComponent(CZVComManager_C_GetComObjInfo(), kZVAnswered_ComManager, std::size(kZVAnswered_ComManager)) {}

CZVComManager_C::~CZVComManager_C() {
  // The exchange empties the cache in one step, so its single reference is released exactly once.
  if (IZVComObject* cs = color_space_.exchange(nullptr)) cs->Release();
  entries_.clear();
  // Later modules may use what earlier ones registered: close in reverse.
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) ZVFreeLibrary_C((*it)->library);
  modules_.clear();
}

int32_t CZVComManager_C::RegisterComponent(const GUID& clsid, ZVComCreateFn create, ZVComInfoFn info,
                                           ZVComModuleRecord* module) {
  bool out_of_memory = false;
  {
    std::scoped_lock lock(lists_mutex_);
    // A clsid that is already registered keeps its first entry and returns 0, the same result as
    // running out of memory.
    for (const Entry& e : entries_) {
      if (e.clsid == clsid) return 0;
    }
    try {
      entries_.push_back(Entry{create, info, clsid, module});
      // LoadModule reads this count after the module entry returns to decide whether to keep the
      // library open.
      if (module != nullptr) ++module->class_count;
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  // The log call runs here, after the list lock is released.
  if (out_of_memory) {
    ZVLog_Printf(0, "RegisterComponent %s: out of memory\n", ClassName(clsid));
    return 0;
  }
  return 1;
}

ZVHRESULT CZVComManager_C::CreateInstance(const GUID& clsid, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = nullptr;
  const bool is_color_space = clsid == CLSID_ZVColorSpace;
  // Fast path: the reference is added under the global mutex, so the cached object cannot be
  // released before the caller holds its own reference.
  if (is_color_space) {
    ZVLockComMutex_C();
    IZVComObject* cached = color_space_.load();
    if (cached != nullptr) cached->AddRef();
    ZVUnlockComMutex_C();
    if (cached != nullptr) {
      *out = cached;
      return kZV_OK;
    }
  }

  ZVComCreateFn create = nullptr;
  bool found = false;
  {
    std::scoped_lock lock(lists_mutex_);
    for (const Entry& e : entries_) {
      if (e.clsid == clsid) {
        create = e.create;
        found = true;
        break;
      }
    }
  }
  if (!found) return kZV_NOT_REGISTERED;

  // Outside the lists' lock: a create function may itself create components.
  void* made = nullptr;
  // The create function's result code is ignored; only whether it produced an object decides the
  // outcome. A null create function also ends in kZV_NOT_REGISTERED.
  if (create != nullptr) (void)create(this, clsid, &made);
  if (made == nullptr) return kZV_NOT_REGISTERED;

  if (is_color_space) {
    // Two threads may both have missed the cache; the first object cached
    // is the one everybody shares, a second one is given back.
    auto* object = static_cast<IZVComObject*>(made);
    IZVComObject* surplus = nullptr;
    ZVLockComMutex_C();
    IZVComObject* expected = nullptr;
    // When the cache was empty, the new object gets a second reference for the cache. Otherwise
    // the caller receives the cached object with a reference added, and the new object's only
    // reference is dropped after the mutex is released.
    if (color_space_.compare_exchange_strong(expected, object)) {
      object->AddRef();  // the registry's reference
    } else {
      expected->AddRef();
      surplus = object;
      made = expected;
    }
    ZVUnlockComMutex_C();
    if (surplus != nullptr) surplus->Release();
  }
  *out = made;
  return kZV_OK;
}

IZVAVFrameManagerInterface_C* CZVComManager_C::GetAVFrameManager() { return frame_manager_.load(); }

void CZVComManager_C::SetAVFrameManager(IZVAVFrameManagerInterface_C* manager) { frame_manager_.store(manager); }

int32_t CZVComManager_C::LoadModule(const char* path) {
  if (path == nullptr) return 0;
  void* library = ZVLoadLibrary_C(path);  // logs its own failure
  if (library == nullptr) return 0;
  auto entry = reinterpret_cast<ZVComModuleEntryFn>(ZVGetProcAddress_C(library, "reg_com_manager_c"));
  if (entry == nullptr) {
    ZVLog_Printf(0, "LoadModule %s: no reg_com_manager_c\n", path);
    ZVFreeLibrary_C(library);
    return 0;
  }
  // The class count starts at 0, and each RegisterComponent call made by entry with this record
  // adds one to it.
  auto record = std::unique_ptr<ZVComModuleRecord>(new (std::nothrow) ZVComModuleRecord{library, 0});
  if (record == nullptr) {
    ZVLog_Printf(0, "LoadModule %s: out of memory\n", path);
    ZVFreeLibrary_C(library);
    return 0;
  }
  entry(this, record.get());

  // A module that registered nothing is closed but still counts as loaded, so the call returns 1.
  if (record->class_count == 0) {
    ZVFreeLibrary_C(library);
    return 1;
  }
  bool kept = true;
  {
    std::scoped_lock lock(lists_mutex_);
    try {
      // The only step that can fail, taken before the record moves.
      modules_.reserve(modules_.size() + 1);
    } catch (const std::bad_alloc&) {
      // Entries point at the record and at the library's code: both must
      // stay, so the record is given up rather than freed.
      kept = false;
      (void)record.release();
    }
    if (kept) modules_.push_back(std::move(record));
  }
  if (!kept) ZVLog_Printf(0, "LoadModule %s: out of memory, library kept open\n", path);
  // This returns 1 even when the record was abandoned, because the classes it registered are
  // usable.
  return 1;
}

int32_t CZVComManager_C::RegisterBuiltIn(const GUID& clsid, ZVComCreateFn create, ZVComInfoFn info) {
  return RegisterComponent(clsid, create, info, nullptr);
}

IZVSocketManagerInterface* CZVComManager_C::GetSocketManager() { return socket_manager_.load(); }

void CZVComManager_C::SetSocketManager(IZVSocketManagerInterface* manager) { socket_manager_.store(manager); }

const ZV_COM_OBJ_INFO_* CZVComManager_C_GetComObjInfo() { return ZVComObjInfoOf<CLSID_ZVComManager>(); }

ZVHRESULT CZVComManager_C_CreateInstance(ZVComManagerInterface* /*registry*/, const GUID& /*clsid*/, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  *out = nullptr;
  auto* registry = new (std::nothrow) CZVComManager_C();
  // A failed allocation is reported as kZV_NOT_REGISTERED, with *out left null.
  if (registry == nullptr) return kZV_NOT_REGISTERED;
  *out = static_cast<ZVComManagerInterface*>(registry);
  return kZV_OK;
}

ZVComManagerInterface* ZVInitComManager_C(const ZVComBuiltInProvider* providers, size_t count) {
  void* made = nullptr;
  (void)CZVComManager_C_CreateInstance(nullptr, CLSID_ZVComManager, &made);
  // The component lock is created even when the registry could not be made.
  ZVCreateComLock_C();
  if (made == nullptr) {
    ZVLog_Printf(0, "ZVInitComManager_C: the registry cannot be created\n");
    return nullptr;
  }
  auto* registry = static_cast<ZVComManagerInterface*>(made);

  // A null table is treated as empty whatever count says.
  const std::span<const ZVComBuiltInProvider> given(providers, providers != nullptr ? count : 0);
  for (size_t i = 0; i < kZVComBuiltInCount; ++i) {
    const GUID& clsid = kZVComBuiltInOrder[i];
    const ZVComBuiltInProvider* p = FindProvider(given, clsid);
    // The caller's row is looked up first, so it takes precedence over comHelper's own row for the
    // memory allocator and the ring buffer.
    if (p == nullptr) p = FindProvider(OwnProviders(), clsid);
    if (p == nullptr) {
      ZVLog_Printf(0, "ZVInitComManager_C: no provider for built-in %zu \"%s\", skipped\n", i + 1, ClassName(clsid));
      continue;
    }
    (void)registry->RegisterBuiltIn(clsid, p->create, p->info);
  }
  // Caller rows for classes outside the built-in list are only logged and are never registered.
  for (const ZVComBuiltInProvider& p : given) {
    if (!IsBuiltIn(p.clsid)) {
      ZVLog_Printf(0, "ZVInitComManager_C: \"%s\" is not a built-in, ignored\n", ClassName(p.clsid));
    }
  }
  return registry;
}
