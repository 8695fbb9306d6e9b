#include "av_com/comHelper/CZVLocker_C.h"

#include <new>

CZVLocker_C* CZVLocker_C_Create() { return new (std::nothrow) CZVLocker_C(); }

void CZVLocker_C_Destroy(CZVLocker_C* locker) { delete locker; }

// Null locks nothing, which the analysis cannot follow through the test.
void CZVLocker_C_Lock(CZVLocker_C* locker) ZV_NO_THREAD_SAFETY_ANALYSIS {
  if (locker != nullptr) locker->Lock();
}

void CZVLocker_C_Unlock(CZVLocker_C* locker) ZV_NO_THREAD_SAFETY_ANALYSIS {
  if (locker != nullptr) locker->Unlock();
}
