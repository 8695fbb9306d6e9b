#include "av_com/protocol/ZVMStatus.h"

#include <mutex>
#include <new>

namespace {

void FreeFileServers(CZOvaPtrArray_C* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->GetSize(); ++i) ZV_FILESRVINFO_Free(static_cast<ZV_FILESRVINFO*>(list->GetAt(i)));
  list->RemoveAll();
}

}  // namespace

ZVMStatus* ZVMStatus_Create() {
  ZVMStatus* status = new (std::nothrow) ZVMStatus();
  if (status == nullptr) return nullptr;
  status->pPendingUserIDs = new (std::nothrow) CZOvaDWordArray_C();
  status->pAskedUserIDs = new (std::nothrow) CZOvaDWordArray_C();
  status->pFileSrvList = new (std::nothrow) CZOvaPtrArray_C();
  status->pMouldList = new (std::nothrow) CZOvaPtrArray_C();
  status->pMouldLock = new (std::nothrow) CZVLocker_C();
  status->pRoomList = CRoomList_Create();
  status->pUserList = CUserList_Create();
  status->pNewUserQueue = new (std::nothrow) CZOvaPtrList_C();
  status->pNewUserLock = new (std::nothrow) CZVLocker_C();
  status->pSessionLock = new (std::nothrow) CZVLocker_C();
  if (status->pPendingUserIDs == nullptr || status->pAskedUserIDs == nullptr || status->pFileSrvList == nullptr ||
      status->pMouldList == nullptr || status->pMouldLock == nullptr || status->pRoomList == nullptr ||
      status->pUserList == nullptr || status->pNewUserQueue == nullptr || status->pNewUserLock == nullptr ||
      status->pSessionLock == nullptr) {
    ZVMStatus_Destroy(status);
    return nullptr;
  }
  status->nState = kZVLoginStateIdle;
  status->bMasterLogin = 1;
  status->MyUserInfo.dwTypeLow = kZVOwnTypeLowInitial;
  return status;
}

void ZVMStatus_RemoveAllMoulds(ZVMStatus* status) {
  if (status == nullptr || status->pMouldList == nullptr || status->pMouldLock == nullptr) return;
  std::scoped_lock lock(*status->pMouldLock);
  for (int i = 0; i < status->pMouldList->GetSize(); ++i) {
    ZV_MOULDINFO_Free(static_cast<ZV_MOULDINFO*>(status->pMouldList->GetAt(i)));
  }
  status->pMouldList->RemoveAll();
}

void ZVMStatus_Destroy(ZVMStatus* status) {
  if (status == nullptr) return;
  delete status->pPendingUserIDs;
  delete status->pAskedUserIDs;
  FreeFileServers(status->pFileSrvList);
  delete status->pFileSrvList;
  ZVMStatus_RemoveAllMoulds(status);
  delete status->pMouldList;
  delete status->pMouldLock;
  // The queued records belong to the user list, freed below.
  delete status->pNewUserQueue;
  delete status->pNewUserLock;
  CRoomList_Destroy(status->pRoomList);
  CUserList_Destroy(status->pUserList);
  delete status->pSessionLock;
  delete status;
}
