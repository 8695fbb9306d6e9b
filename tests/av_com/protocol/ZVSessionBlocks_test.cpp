/*
 * Tests the session parameter and status blocks. They check the defaults Create gives, the helper
 * rules on auto-login room and login timeout, and which lists Destroy frees and which it leaves
 * alone. They also check that the session lock serialises changes to the user list. Each block is
 * made with its Create and released with its Destroy, and Destroy must accept null. Leaks and
 * double frees are not asserted here; the sanitizers the comments name report them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "av_com/protocol/ZVMParam.h"
#include "av_com/protocol/ZVMStatus.h"

namespace {

TEST(ZVMParam, FreshBlockHoldsItsDefaults) {
  ZVMParam* p = ZVMParam_Create();
  ASSERT_NE(p, nullptr);
  uint8_t version[4];
  // Copying the word's four bytes shows its layout in memory: the bytes 02 FE 03 02 read back as
  // 0x0203FE02 only on a little-endian host, so the two checks together pin the byte order as well
  // as the value.
  std::memcpy(version, &p->dwVersionInfo, 4);
  EXPECT_EQ(version[0], 0x02);
  EXPECT_EQ(version[1], 0xFE);
  EXPECT_EQ(version[2], 0x03);
  EXPECT_EQ(version[3], 0x02);
  EXPECT_EQ(p->dwVersionInfo, 0x0203FE02u);

  EXPECT_EQ(p->HttpTunnel, 1);
  EXPECT_EQ(p->dwLoginTimeout, 10000u);
  // Create allocates the master list even when it is empty, so callers can Add to it without a
  // null check.
  ASSERT_NE(p->pMasterList, nullptr);
  EXPECT_EQ(p->pMasterList->GetSize(), 0);
  EXPECT_EQ(p->Connect, 0);
  EXPECT_EQ(p->NetworkSpeed, 5);
  EXPECT_EQ(p->m_bSupportRUDP, 1);
  EXPECT_EQ(p->dwReserved1, 5000u);
  EXPECT_EQ(p->bReserved4, 1);
  EXPECT_EQ(p->AnonymousUser, 0);
  EXPECT_EQ(p->EncodeUserPwd, 0);
  EXPECT_EQ(p->bWantMemberList, 1);
  EXPECT_EQ(p->AudioTCP2UDP, 1);
  EXPECT_EQ(p->UDP2TCP, 1);
  EXPECT_EQ(p->m_bScreenSendMTP, 0);
  EXPECT_EQ(p->AskUserType, 3);
  EXPECT_EQ(p->m_nAutoLoginRoomID, -1);
  EXPECT_EQ(p->ForceKickLoginedUser, 0);
  EXPECT_EQ(p->UserName[0], 0);
  EXPECT_EQ(p->ServerUTF8, 0);
  ZVMParam_Destroy(p);
  // Destroy of null must return without touching anything.
  ZVMParam_Destroy(nullptr);
}

TEST(ZVMParam, AutoRoomAndTimeoutRules) {
  ZVMParam* p = ZVMParam_Create();
  struct Row {
    int32_t room;
    bool auto_room;
  };
  // Only -1 and 0 mean no auto-login room; any other value counts as set, including a negative one
  // such as -2.
  for (const Row& r : {Row{-1, false}, Row{0, false}, Row{1, true}, Row{-2, true}}) {
    SCOPED_TRACE(r.room);
    p->m_nAutoLoginRoomID = r.room;
    EXPECT_EQ(ZVMParam_HasAutoLoginRoom(p), r.auto_room);
  }
  // A zero timeout falls back to 10000, the value Create stores; any nonzero value such as 2500 is
  // returned unchanged.
  p->dwLoginTimeout = 0;
  EXPECT_EQ(ZVMParam_LoginTimeout(p), 10000u);
  p->dwLoginTimeout = 2500;
  EXPECT_EQ(ZVMParam_LoginTimeout(p), 2500u);
  ZVMParam_Destroy(p);
}

TEST(ZVMParam, DestroyFreesTheMasterList) {
  ZVMParam* p = ZVMParam_Create();
  for (uint32_t id = 1; id <= 3; ++id) {
    ZV_MASTERINFO* m = ZV_MASTERINFO_New();
    m->dwMasterID = id;
    // Each entry is keyed by its id and left in the list, so only Destroy can free it.
    p->pMasterList->Add(m, id);
  }
  ZVMParam_Destroy(p);  // LeakSanitizer checks the entries went too
}

TEST(ZVMStatus, FreshBlock) {
  ZVMStatus* s = ZVMStatus_Create();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nState, kZVLoginStateIdle);
  EXPECT_EQ(s->bMasterLogin, 1);
  EXPECT_EQ(s->MyUserInfo.dwTypeLow, 0x00320000u);
  EXPECT_EQ(s->MyUserInfo.dwUserID, 0u);
  EXPECT_EQ(s->nResult, 0);
  EXPECT_EQ(s->CurRoom.dwRoomID, 0u);
  EXPECT_EQ(s->pStatusCallback, nullptr);
  ASSERT_NE(s->pPendingUserIDs, nullptr);
  ASSERT_NE(s->pAskedUserIDs, nullptr);
  ASSERT_NE(s->pFileSrvList, nullptr);
  ASSERT_NE(s->pMouldList, nullptr);
  ASSERT_NE(s->pMouldLock, nullptr);
  ASSERT_NE(s->pRoomList, nullptr);
  ASSERT_NE(s->pUserList, nullptr);
  ASSERT_NE(s->pNewUserQueue, nullptr);
  ASSERT_NE(s->pNewUserLock, nullptr);
  ASSERT_NE(s->pSessionLock, nullptr);
  EXPECT_EQ(CRoomList_GetCount(s->pRoomList), 0);
  ZVMStatus_Destroy(s);
  ZVMStatus_Destroy(nullptr);
}

TEST(ZVMStatus, DestroyFreesEverythingOnceAndLeavesQueuedUsersToTheList) {
  ZVMStatus* s = ZVMStatus_Create();
  s->pPendingUserIDs->Add(5);
  for (uint32_t id = 1; id <= 3; ++id) {
    ZV_USERINFO* u = ZV_USERINFO_New();
    u->dwUserID = id;
    // Each user goes into both pUserList and pNewUserQueue, so Destroy must free it through the
    // list alone; freeing it through the queue as well would be a double free.
    CUserList_Add(s->pUserList, u);
    s->pNewUserQueue->AddTail(u);  // the same records, not owned by the queue
    ZV_SROOM* room = ZV_SROOM_New();
    room->dwRoomID = id;
    CRoomList_Add(s->pRoomList, room);
    ZV_FILESRVINFO* f = ZV_FILESRVINFO_New();
    s->pFileSrvList->Add(f, id);
    ZV_MOULDINFO* mould = ZV_MOULDINFO_New(static_cast<uint8_t>(id));
    mould->bMouldID = static_cast<uint8_t>(id);
    s->pMouldList->Add(mould, id);
  }
  // A mould made with a count of 0 has no stream array, so Destroy must cope with a null pStreams.
  ZV_MOULDINFO* empty_mould = ZV_MOULDINFO_New(0);
  EXPECT_EQ(empty_mould->pStreams, nullptr);
  s->pMouldList->Add(empty_mould, 9);
  ZVMStatus_Destroy(s);  // ASan and LeakSanitizer check: no double free, no leak
}

TEST(ZVMStatus, RemoveAllMouldsEmptiesTheList) {
  ZVMStatus* s = ZVMStatus_Create();
  s->pMouldList->Add(ZV_MOULDINFO_New(4), 1);
  // After RemoveAllMoulds the list is empty, and the later Destroy must not free the removed mould
  // a second time.
  ZVMStatus_RemoveAllMoulds(s);
  EXPECT_EQ(s->pMouldList->GetSize(), 0);
  ZVMStatus_Destroy(s);
}

TEST(ZVMStatus, SessionLockSerialisesListChanges) {
  ZVMStatus* s = ZVMStatus_Create();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([s, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ZV_USERINFO* u = ZV_USERINFO_New();
        // Ids run from t*200+i+1, so the four threads give 800 distinct ids, 1 to 800.
        u->dwUserID = static_cast<uint32_t>(t * kPerThread + i + 1);
        // The record is built outside the lock, so only the insert and the counter bump are
        // serialised. Without the lock, the plain += on dwStatus could lose increments and the
        // list could be corrupted.
        std::scoped_lock lock(ZVMStatus_SessionLock(s));
        CUserList_Add(s->pUserList, u);
        s->MyUserInfo.dwStatus += 1;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(s));
    EXPECT_EQ(s->pUserList->m_arrUsers.GetSize(), kThreads * kPerThread);
    EXPECT_EQ(s->MyUserInfo.dwStatus, static_cast<uint32_t>(kThreads * kPerThread));
    // Neighbouring keys must rise strictly, so the list holds its entries in key order whatever
    // order the threads added them.
    for (int i = 1; i < s->pUserList->m_arrUsers.GetSize(); ++i) {
      EXPECT_LT(s->pUserList->m_arrUsers.GetKeyAt(i - 1), s->pUserList->m_arrUsers.GetKeyAt(i));
    }
  }
  ZVMStatus_Destroy(s);
}

}  // namespace
