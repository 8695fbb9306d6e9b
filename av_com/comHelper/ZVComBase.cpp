#include "av_com/comHelper/ZVComBase.h"

#include <atomic>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVThread.h"

namespace {
// Created with the registry and destroyed at the very end of shutdown; an
// atomic pointer so that threads see it appear and go without a data race.
std::atomic<CZVLocker_C*> g_com_mutex{nullptr};
}  // namespace

void ZVFillComObjInfo(ZV_COM_OBJ_INFO_* info, const GUID& clsid, const char* name, uint32_t category,
                      uint32_t version) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof(*info));
  info->size = sizeof(ZV_COM_OBJ_INFO_);
  info->clsid = clsid;
  if (name != nullptr) std::strncpy(info->name, name, sizeof(info->name) - 1);
  info->category = category;
  info->version = version;
}

void ZVCreateComLock_C() {
  if (g_com_mutex.load() != nullptr) return;
  auto* locker = new CZVLocker_C();
  CZVLocker_C* expected = nullptr;
  if (!g_com_mutex.compare_exchange_strong(expected, locker)) delete locker;
}

// The pair spans two calls, and the lock may not exist (before
// ZVCreateComLock_C, after ZVReleaseComLock_C): the analysis can follow
// neither, so these two are left out of it.
void ZVLockComMutex_C() ZV_NO_THREAD_SAFETY_ANALYSIS {
  if (CZVLocker_C* m = g_com_mutex.load()) m->Lock();
}

void ZVUnlockComMutex_C() ZV_NO_THREAD_SAFETY_ANALYSIS {
  if (CZVLocker_C* m = g_com_mutex.load()) m->Unlock();
}

void ZVReleaseComLock_C() { delete g_com_mutex.exchange(nullptr); }

int64_t ZVComAddRef(volatile int64_t* count) {
  CZVLocker_C* m = g_com_mutex.load();
  if (m == nullptr) return ZVInterlockedIncrement_C(count);
  std::scoped_lock lock(*m);
  return ZVInterlockedIncrement_C(count);
}

int64_t ZVComReleaseRef(volatile int64_t* count) {
  CZVLocker_C* m = g_com_mutex.load();
  if (m == nullptr) return ZVInterlockedDecrement_C(count);
  std::scoped_lock lock(*m);
  return ZVInterlockedDecrement_C(count);
}
