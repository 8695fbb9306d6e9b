// A record with a room's user list made by hand, for the SDK core's status
// rows and rights rules without a server: the own user, the other members,
// the chair record and the current room, and a recording sink behind the
// core's send door.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CoreSendSink.h"
#include "CoreTestSupport.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"

class CoreRoom {
 public:
  CoreRoom() : sink(&rec.g) {
    g().gatekeepers = new CZOvaPtrArray_C(kZVSortAscending);
    g().user_groups = new CZOvaPtrArray_C(kZVSortAscending);
    g().status->CurRoom.dwRoomID = kRoom;
    ZV_SROOM* room = ZV_SROOM_New();
    room->dwRoomID = kRoom;
    CRoomList_Add(g().status->pRoomList, room);
  }
  ~CoreRoom() {
    for (int i = 0; i < g().gatekeepers->GetSize(); ++i) {
      delete static_cast<CGlobalGatekeeper*>(g().gatekeepers->GetAt(i));
    }
    for (int i = 0; i < g().user_groups->GetSize(); ++i) {
      ZV_USERGROUP_Free(static_cast<ZV_USERGROUP*>(g().user_groups->GetAt(i)));
    }
    delete g().gatekeepers;
    delete g().user_groups;
    g().gatekeepers = nullptr;
    g().user_groups = nullptr;
    free(g().update_info);
    g().update_info = nullptr;
  }
  CoreRoom(const CoreRoom&) = delete;
  CoreRoom& operator=(const CoreRoom&) = delete;

  static constexpr uint32_t kRoom = 101;

  CGlobal& g() { return rec.g; }
  ZVMStatus* status() { return rec.g.status; }

  // A listed member; an online chair is also the status block's chair.
  ZV_USERINFO* User(uint32_t id, int32_t type, uint32_t bits = 0, bool online = true) {
    ZV_USERINFO* u = ZV_USERINFO_New();
    u->dwUserID = id;
    u->nUserType = type;
    u->dwStatus = bits | (online ? kZVUserStatusLoggedIn : 0);
    u->bOnline = online ? 1 : 0;
    snprintf(u->szNickName, sizeof u->szNickName, "user%u", id);
    CUserList_Add(status()->pUserList, u);
    // Online: in the room, with a stay of his own, as a list answer or
    // an entry notice would bring him.
    if (online) CUserList_BeginPresence(status()->pUserList, u);
    if (online && type == kZVUserTypeChair) status()->ChairUserInfo = *u;
    return u;
  }
  // The own user: the status block's own record and its listed copy.
  ZV_USERINFO* Me(uint32_t id, int32_t type, uint32_t bits = 0) {
    ZV_USERINFO* u = User(id, type, bits);
    status()->MyUserInfo = *u;
    return u;
  }
  uint32_t MyBits() {
    std::scoped_lock lock(ZVMStatus_SessionLock(status()));
    return status()->MyUserInfo.dwStatus;
  }
  uint32_t Bits(uint32_t id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(status()));
    const ZV_USERINFO* u = CUserList_Find(status()->pUserList, id);
    return u != nullptr ? u->dwStatus : 0xDEADBEEF;
  }

  BareRecord rec;
  CoreRecordingSink sink;
};
