#include "sdk/core/CGlobalLoginStatus.h"

#include <mutex>

#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalDocument.h"
#include "av_com/protocol/SZVProtocolAM.h"

namespace {

int32_t Result(CGlobal* g) {
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return g->status->nResult;
}

// Room initialisation runs once per login: the first of events 4 and 13
// that finds the room ready takes it, whatever thread each comes on.
void InitialiseRoomOnce(CGlobal* g) {
  if (g->room_initialised.exchange(1) != 0) return;
  CGlobal_PostFromCore(g, kCGlobalMsgLoginRoomInit, 0, 0);
}

}  // namespace

int32_t CGlobal_OnRoomLoginResult(CGlobal* g) {
  const int32_t result = Result(g);
  if (result != 0) {
    // The re-login of a reconnection is tried again; the application's
    // own room login is not, and the room list stays to choose from.
    if (CGlobal_OnReloginFailed(g, result)) return kCGlobalStatusTaken;
    if (CGlobal_GetLoginState(g) == CGlobalLoginState::kRoomLogin) {
      CGlobal_SetLoginState(g, CGlobalLoginState::kRoomChoice);
    }
    return 0;
  }
  CGlobal_SetLoginState(g, CGlobalLoginState::kInRoom);
  g->link_down.store(false);
  CGlobal_OnChatRoomEntered(g);
  CGlobal_OnRoomEntered(g);
  CGlobal_SetUploadParam(g);
  uint8_t want_members = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    want_members = g->param->bWantMemberList;
  }
  if (want_members == 0) InitialiseRoomOnce(g);
  g->room.SpeakFreeMode.store(1);
  return 0;
}

int32_t CGlobal_OnUserListDone(CGlobal* g) {
  if (g->room_initialised.load() != 0) return 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    if (g->status->pPendingUserIDs->GetSize() > 0) return 0;
    std::scoped_lock queue(*g->status->pNewUserLock);
    g->status->pNewUserQueue->RemoveAll();
  }
  InitialiseRoomOnce(g);
  return 0;
}

int32_t CGlobal_OnServerLogout(CGlobal* g, uint32_t sub_code) {
  if (sub_code == 1) {
    uint32_t own_bits = 0;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      own_bits = g->status->MyUserInfo.dwStatus;
    }
    // A lost link of a session that was never in: nothing to restore.
    if (own_bits == 0) return 0;
  }
  CGlobal_PostFromCore(g, kCGlobalMsgReconnect, static_cast<int32_t>(sub_code), 0);
  return 0;
}

int32_t CGlobal_OnMasterLoginResult(CGlobal* g) {
  const int32_t result = Result(g);
  if (result != 0) {
    // The re-login of a reconnection is tried again; on a failed login of
    // the application the facade logs out.
    if (CGlobal_OnReloginFailed(g, result)) return kCGlobalStatusTaken;
    CGlobal_SetLoginState(g, CGlobalLoginState::kIdle);
    return 0;
  }
  // The session asks for the room list as the answer comes in, before its
  // login thread raises this event: by now the room list may have started
  // a room login, or a refused room entry may have logged out.  Only a
  // login still waiting for this answer moves on to the room choice.
  if (CGlobal_AdvanceLoginState(g, CGlobalLoginState::kMasterLogin, CGlobalLoginState::kRoomChoice)) {
    g->room_initialised.store(0);
  } else {
    ZVLog_Printf(0, "CGlobal_OnMasterLoginResult: the login moved on before its answer was told [%d]",
                 static_cast<int>(CGlobal_GetLoginState(g)));
  }
  CGlobal_SetFileSrvList(g);
  return 0;
}

bool CGlobal_OnLoginStatus(CGlobal* g, uint32_t code) {
  if (g == nullptr || g->status == nullptr) return false;
  switch (code & 0xFFFF) {
    case kZVEventRoomLogin:
      return CGlobal_OnRoomLoginResult(g) == kCGlobalStatusTaken;
    case kZVEventUserListDone:
      CGlobal_OnUserListDone(g);
      return false;
    case kZVEventServerLogout:
      CGlobal_OnChatLinkLost(g);
      CGlobal_OnServerLogout(g, code >> 16);
      return false;
    case kZVEventMasterLogin:
      return CGlobal_OnMasterLoginResult(g) == kCGlobalStatusTaken;
    case kZVEventLinkDown:
      g->link_down.store(true);
      CGlobal_EWB_LinkLost(g);
      CGlobal_OnChatLinkLost(g);
      CGlobal_OnLinkDown(g);
      return false;
    case kZVEventLinkBack:
      g->link_down.store(false);
      CGlobal_EWB_SendUnsure(g);
      CGlobal_OnLinkBack(g);
      return false;
    default:
      return false;
  }
}
