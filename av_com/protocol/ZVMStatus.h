// The session's status block: everything the session learns (own and chair
// records, current room, results, state, the user, room, file-server and
// mould lists).
//
// Locking: one session lock (pSessionLock) guards this block, the parameter
// block of the same session, the user and room lists and every record in
// them.  Receive workers, login threads, timers, the status-event thread,
// the SDK's dispatcher and the facade all touch them, so each takes the
// session lock, copies or changes what it needs, and raises events and
// logs only after unlocking.  The mould lock and the new-user lock keep
// guarding their own lists; when both are needed the session lock is taken
// first.  The fields name their lock (ZV_GUARDED_BY), and clang's
// thread-safety analysis checks every access against it; the parameter
// block, a record of its own, cannot name a lock it does not hold, so its
// rule stays in prose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "av_com/comHelper/CZOvaDWordArray_C.h"
#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVSessionRecords.h"

// The one callback through which the session reports numbered events: the
// event in the low 16 bits of code, a sub-code in the high 16 bits.  The
// answer steers some login steps.
using SZVProtocolAM_StatusCallback = int (*)(uint32_t code, void* data, uint32_t length, void* user);

// Session states.
inline constexpr int32_t kZVLoginStateIdle = 0;
inline constexpr int32_t kZVLoginStateServer = 1;
inline constexpr int32_t kZVLoginStatePeer = 2;

// Initial low half of the own record's type word (50 in its high 16 bits).
inline constexpr uint32_t kZVOwnTypeLowInitial = 0x00320000;

struct ZVMStatus {
  uint32_t dwRoomValue ZV_GUARDED_BY(pSessionLock);           // the current room's room value
  uint32_t dwRoomServerPort ZV_GUARDED_BY(pSessionLock);      // host order, 16 bits used
  uint32_t SrvDataUDPPort ZV_GUARDED_BY(pSessionLock);        // room server's data UDP port, network order
  uint32_t SrvDataUDPPortScreen ZV_GUARDED_BY(pSessionLock);  // network order; the data port when the server sends 0
  int32_t nConnectType ZV_GUARDED_BY(pSessionLock);           // connect type of the current room connection
  uint64_t llRoomServerIP[4] ZV_GUARDED_BY(pSessionLock);     // main address and three alternatives
  char szServerIP[32] ZV_GUARDED_BY(pSessionLock);            // address text of the server being connected
  uint64_t llServerIP ZV_GUARDED_BY(pSessionLock);            // same, numeric; target of UDP sends
  uint64_t llOwnIP ZV_GUARDED_BY(pSessionLock);               // local address, then as the room server sees it
  uint8_t bUDPCallOK ZV_GUARDED_BY(pSessionLock);             // the UDP data path to the room server answered
  uint8_t bMasterLogin ZV_GUARDED_BY(pSessionLock);           // 1: send the login packet to the master
  uint32_t dwLinkInterval ZV_GUARDED_BY(pSessionLock);        // DLink of the master's answer, ms
  uint32_t dwLastLinkTime ZV_GUARDED_BY(pSessionLock);        // tick of the last sign of life from the server
  ZV_USERINFO MyUserInfo ZV_GUARDED_BY(pSessionLock);         // the own user
  ZV_USERINFO ChairUserInfo ZV_GUARDED_BY(pSessionLock);  // copy of the chair's record, zeroed when the chair leaves
  ZV_SROOM CurRoom ZV_GUARDED_BY(pSessionLock);      // copy of the room being entered; its id is the current room id
  int32_t nResult ZV_GUARDED_BY(pSessionLock);       // result of the last login step
  int32_t nState ZV_GUARDED_BY(pSessionLock);        // kZVLoginState*
  uint64_t llOutsideIP ZV_GUARDED_BY(pSessionLock);  // own address as the master sees it
  char szDBCallAddr[256] ZV_GUARDED_BY(pSessionLock);
  int32_t nVideoCount ZV_GUARDED_BY(pSessionLock);  // smallest non-zero of the rooms entered
  int32_t nVideoSize ZV_GUARDED_BY(pSessionLock);
  int32_t nVoiceCount ZV_GUARDED_BY(pSessionLock);
  CZOvaDWordArray_C* pPendingUserIDs ZV_PT_GUARDED_BY(pSessionLock);  // ids whose records are still to be asked
  CZOvaDWordArray_C* pAskedUserIDs ZV_PT_GUARDED_BY(pSessionLock);    // ids of the last record request
  uint32_t dwAskStamp ZV_GUARDED_BY(pSessionLock);
  char szRoomNote[260] ZV_GUARDED_BY(pSessionLock);
  SZVProtocolAM_StatusCallback pStatusCallback ZV_GUARDED_BY(pSessionLock);
  void* pCallbackUser ZV_GUARDED_BY(pSessionLock);
  CZOvaPtrArray_C* pFileSrvList ZV_PT_GUARDED_BY(pSessionLock);  // ZV_FILESRVINFO*
  CZOvaPtrArray_C* pMouldList ZV_PT_GUARDED_BY(pMouldLock);      // ZV_MOULDINFO*, unsorted, key = mould id
  CZVLocker_C* pMouldLock;                                       // guards pMouldList
  CRoomList* pRoomList ZV_PT_GUARDED_BY(pSessionLock);
  CUserList* pUserList ZV_PT_GUARDED_BY(pSessionLock);
  uint8_t m_bNeedRelay ZV_GUARDED_BY(pSessionLock);              // relay needed (no multicast reception)
  CZOvaPtrList_C* pNewUserQueue ZV_PT_GUARDED_BY(pNewUserLock);  // records added or renewed by the user list answer
  CZVLocker_C* pNewUserLock;                                     // guards pNewUserQueue
  char szUpdateAddr[256] ZV_GUARDED_BY(pSessionLock);
  // Appended after the fields above: the one lock of the session.
  CZVLocker_C* pSessionLock;
};

static_assert(offsetof(ZVMStatus, nConnectType) == 16);
static_assert(offsetof(ZVMStatus, llRoomServerIP) == 24);
static_assert(offsetof(ZVMStatus, szServerIP) == 56);
static_assert(offsetof(ZVMStatus, llServerIP) == 88);
static_assert(offsetof(ZVMStatus, bUDPCallOK) == 104);
static_assert(offsetof(ZVMStatus, bMasterLogin) == 105);
static_assert(offsetof(ZVMStatus, dwLinkInterval) == 108);
static_assert(offsetof(ZVMStatus, MyUserInfo) == 120);
static_assert(offsetof(ZVMStatus, ChairUserInfo) == 1080);
static_assert(offsetof(ZVMStatus, CurRoom) == 2040);
static_assert(offsetof(ZVMStatus, nResult) == 3312);
static_assert(offsetof(ZVMStatus, nState) == 3316);
static_assert(offsetof(ZVMStatus, llOutsideIP) == 3320);
static_assert(offsetof(ZVMStatus, szDBCallAddr) == 3328);
static_assert(offsetof(ZVMStatus, pPendingUserIDs) == 3600);
static_assert(offsetof(ZVMStatus, szRoomNote) == 3620);
static_assert(offsetof(ZVMStatus, pStatusCallback) == 3880);
static_assert(offsetof(ZVMStatus, pRoomList) == 3920);
static_assert(offsetof(ZVMStatus, pUserList) == 3928);
static_assert(offsetof(ZVMStatus, m_bNeedRelay) == 3936);
static_assert(offsetof(ZVMStatus, pNewUserQueue) == 3944);
static_assert(offsetof(ZVMStatus, szUpdateAddr) == 3960);
static_assert(offsetof(ZVMStatus, pSessionLock) == 4216);
static_assert(sizeof(ZVMStatus) == 4224);

// A zero-filled block with its lists, locks and initial values (state 0,
// master login flag 1, own type word low half 0x00320000); null when memory
// runs out.
ZVMStatus* ZVMStatus_Create();
// Frees the id arrays, the file-server records, every mould with its stream
// table, the new-user queue (not the records in it, which belong to the user
// list), the room and user lists with their records, the locks and the
// block; null is ignored.  Nothing may use the block any more.
void ZVMStatus_Destroy(ZVMStatus* status);

// The session lock (see the top of this file).
inline CZVLocker_C& ZVMStatus_SessionLock(ZVMStatus* status) ZV_RETURN_CAPABILITY(status->pSessionLock) {
  return *status->pSessionLock;
}

// Frees every mould and empties the mould list, under the mould lock.
void ZVMStatus_RemoveAllMoulds(ZVMStatus* status);
// The stream id of the widest stream of the mould whose width does not
// exceed width_limit (0: no limit; the first of equal widths wins), or -1
// when the mould is unknown or no stream fits.  Under the mould lock.
int32_t ZVMStatus_GetMouldStream(ZVMStatus* status, uint8_t mould_id, uint32_t width_limit);
// Takes over the mould (ZV_MOULDINFO_New) and replaces the one of the same
// id, freeing it with its stream table.  Null is ignored.
void ZVMStatus_SetMould(ZVMStatus* status, ZV_MOULDINFO* mould);
// Frees the mould of this id with its stream table; unknown ids do nothing.
void ZVMStatus_DeleteMould(ZVMStatus* status, uint8_t mould_id);
// Number of moulds, and a copy of one (with its own stream table, freed by
// ZV_MOULDINFO_Free) or null when unknown.
int ZVMStatus_MouldCount(ZVMStatus* status);
ZV_MOULDINFO* ZVMStatus_CopyMould(ZVMStatus* status, uint8_t mould_id);
