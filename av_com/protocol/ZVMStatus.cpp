/*
 * Creates and frees the session's status block and keeps its mould list, a table of mould records
 * keyed by mould id and guarded by its own mould lock rather than the session lock. Create
 * allocates every owned container and lock, and if any allocation fails it frees whatever was made
 * and returns null. Each mould call takes the mould lock only around list access, and a record
 * that is replaced or deleted is freed after the lock is released. Readers get a private copy of a
 * mould, so they can use it without holding the lock.
 */
#include "av_com/protocol/ZVMStatus.h"

#include <mutex>
#include <new>

namespace {

// Frees each file-server record and empties the list, but leaves the list object itself for the
// caller to delete.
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
  // All allocations are checked at once, so Destroy must cope with a partly built block whose
  // missing members are still null.
  if (status->pPendingUserIDs == nullptr || status->pAskedUserIDs == nullptr || status->pFileSrvList == nullptr ||
      status->pMouldList == nullptr || status->pMouldLock == nullptr || status->pRoomList == nullptr ||
      status->pUserList == nullptr || status->pNewUserQueue == nullptr || status->pNewUserLock == nullptr ||
      status->pSessionLock == nullptr) {
    ZVMStatus_Destroy(status);
    return nullptr;
  }
  // Not shared yet; the lock costs nothing and keeps the rule without an
  // exception.
  std::scoped_lock lock(*status->pSessionLock);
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

int32_t ZVMStatus_GetMouldStream(ZVMStatus* status, uint8_t mould_id, uint32_t width_limit) {
  if (status == nullptr || status->pMouldList == nullptr || status->pMouldLock == nullptr) return -1;
  // A limit of 0 means no limit and is taken as 0xFFFFFF.
  const uint32_t limit = width_limit == 0 ? 0xFFFFFFu : width_limit;
  std::scoped_lock lock(*status->pMouldLock);
  const auto* mould = static_cast<const ZV_MOULDINFO*>(status->pMouldList->Lookup(mould_id));
  if (mould == nullptr || mould->pStreams == nullptr) return -1;
  // Picks the widest stream no wider than the limit, and a tie keeps the earlier stream because
  // only a strictly wider one replaces it. For example, widths 320, 640 and 1280 with limit 800
  // give the 640 stream, while limit 200 gives -1.
  int32_t best = -1;
  uint32_t best_width = 0;
  for (int i = 0; i < mould->bStreamCount; ++i) {
    const ZV_MOULDSTREAM& stream = mould->pStreams[i];
    if (stream.wWidth > limit) continue;
    if (best < 0 || stream.wWidth > best_width) {
      best = stream.bStreamID;
      best_width = stream.wWidth;
    }
  }
  return best;
}

void ZVMStatus_SetMould(ZVMStatus* status, ZV_MOULDINFO* mould) {
  if (mould == nullptr) return;
  // The call owns the mould, so the mould is freed when there is no list to hold it.
  if (status == nullptr || status->pMouldList == nullptr || status->pMouldLock == nullptr) {
    ZV_MOULDINFO_Free(mould);
    return;
  }
  // A replaced record keeps its list index, and the old record is freed only after the lock is
  // released.
  ZV_MOULDINFO* old = nullptr;
  {
    std::scoped_lock lock(*status->pMouldLock);
    const int index = status->pMouldList->Find(mould->bMouldID);
    if (index >= 0) {
      old = static_cast<ZV_MOULDINFO*>(status->pMouldList->GetAt(index));
      status->pMouldList->SetAt(index, mould, mould->bMouldID);
    } else {
      status->pMouldList->Add(mould, mould->bMouldID);
    }
  }
  ZV_MOULDINFO_Free(old);
}

void ZVMStatus_DeleteMould(ZVMStatus* status, uint8_t mould_id) {
  if (status == nullptr || status->pMouldList == nullptr || status->pMouldLock == nullptr) return;
  ZV_MOULDINFO* old = nullptr;
  {
    std::scoped_lock lock(*status->pMouldLock);
    const int index = status->pMouldList->Find(mould_id);
    // An unknown id frees nothing.
    if (index < 0) return;
    old = static_cast<ZV_MOULDINFO*>(status->pMouldList->GetAt(index));
    status->pMouldList->RemoveAt(index);
  }
  ZV_MOULDINFO_Free(old);
}

int ZVMStatus_MouldCount(ZVMStatus* status) {
  if (status == nullptr || status->pMouldList == nullptr || status->pMouldLock == nullptr) return 0;
  std::scoped_lock lock(*status->pMouldLock);
  return status->pMouldList->GetSize();
}

ZV_MOULDINFO* ZVMStatus_CopyMould(ZVMStatus* status, uint8_t mould_id) {
  if (status == nullptr || status->pMouldList == nullptr || status->pMouldLock == nullptr) return nullptr;
  std::scoped_lock lock(*status->pMouldLock);
  const auto* mould = static_cast<const ZV_MOULDINFO*>(status->pMouldList->Lookup(mould_id));
  if (mould == nullptr) return nullptr;
  // Struct assignment also copies the source's stream pointer and count, so the copy's own array
  // and count are put back and the streams are copied one by one. The copy never shares the
  // source's array, and its count is 0 when the source has no array.
  ZV_MOULDINFO* copy = ZV_MOULDINFO_New(mould->pStreams != nullptr ? mould->bStreamCount : 0);
  if (copy == nullptr) return nullptr;
  ZV_MOULDSTREAM* streams = copy->pStreams;
  const uint8_t count = copy->bStreamCount;
  *copy = *mould;
  copy->pStreams = streams;
  copy->bStreamCount = count;
  for (int i = 0; i < count; ++i) streams[i] = mould->pStreams[i];
  return copy;
}

void ZVMStatus_Destroy(ZVMStatus* status) {
  if (status == nullptr) return;
  delete status->pPendingUserIDs;
  delete status->pAskedUserIDs;
  FreeFileServers(status->pFileSrvList);
  delete status->pFileSrvList;
  // This takes the mould lock, so it must run before the lock is deleted.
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
