#include "av_com/comHelper/CZVLocker_C.h"

#include <new>

CZVLocker_C* CZVLocker_C_Create() { return new (std::nothrow) CZVLocker_C(); }

void CZVLocker_C_Destroy(CZVLocker_C* locker) { delete locker; }

void CZVLocker_C_Lock(CZVLocker_C* locker) {
  if (locker != nullptr) locker->Lock();
}

void CZVLocker_C_Unlock(CZVLocker_C* locker) {
  if (locker != nullptr) locker->Unlock();
}
