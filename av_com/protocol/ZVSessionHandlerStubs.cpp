// Stand-ins for the functions of ZVSessionHandlers.h whose modules are not
// built yet.  Each logs its name the first time it is called and does
// nothing else; the module that brings the real function deletes its stub
// here.
#include <atomic>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVPeerEndpoint.h"
#include "av_com/protocol/ZVSessionHandlers.h"

namespace {

void NotYet(std::atomic<bool>& logged, const char* name) {
  if (!logged.exchange(true)) ZVLog_Printf(0, "%s: not available in this build", name);
}

#define ZV_NOT_YET()                   \
  do {                                 \
    static std::atomic<bool> logged{}; \
    NotYet(logged, __func__);          \
  } while (0)

}  // namespace

void CntSrvC2MAck(SZVProtocolAM*, uint8_t, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void SZVProtocolAM_RcvRoomList(SZVProtocolAM*, uint8_t, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void SZVProtocolAM_RcvLoginClassAck(SZVProtocolAM*, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void LoginRoomOK(SZVProtocolAM*, uint8_t, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void SZVProtocolAM_RcvClassInfo(SZVProtocolAM*, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void SZVProtocolAM_RcvRedirect(SZVProtocolAM*, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void UserLogin(SZVProtocolAM*, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void SZVProtocolAM_RcvUserList(SZVProtocolAM*, uint8_t, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void SZVProtocolAM_RcvUserLogout(SZVProtocolAM*, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void SZVProtocolAM_RcvMultiLogout(SZVProtocolAM*, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
void SZVProtocolAM_OpenDataTCP(SZVProtocolAM*) { ZV_NOT_YET(); }
void SZVProtocolAM_Kickout(SZVProtocolAM*) { ZV_NOT_YET(); }
void SZVProtocolAM_RcvMultiCmd(SZVProtocolAM*, uint8_t, const uint8_t*, uint32_t) { ZV_NOT_YET(); }
// Until the link module exists the timer's only entry is the peer link
// check (id 7), which runs while the session is in its peer state.
void SZVProtocolAM_TimerCallback(uint32_t id, void* user) {
  auto* am = static_cast<SZVProtocolAM*>(user);
  if (id != kZVTimerPeerLinkCheck || am == nullptr || am->endpoint == nullptr) return;
  if (SZVProtocolAM_GetLoginState(am) == kZVLoginStatePeer) ZV_EP_DetectLink(am->endpoint);
}
ZVDetectNet* ZVDetectNet_Create(SZVProtocolAM*) { return nullptr; }
void ZVDetectNet_Destroy(ZVDetectNet*) {}
