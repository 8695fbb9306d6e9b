// Stand-ins for the functions of ZVSessionHandlers.h whose modules are not
// built yet.  Each logs its name the first time it is called and does
// nothing else; the module that brings the real function deletes its stub
// here.
#include <atomic>

#include "av_com/comHelper/ZVLog.h"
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
void SZVProtocolAM_RcvPeerCall(SZVProtocolAM*, const uint8_t*, uint32_t, uint8_t, const ZVPacketOrigin&) {
  ZV_NOT_YET();
}
void SZVProtocolAM_RcvPeerJson(SZVProtocolAM*, const uint8_t*, uint32_t, const ZVPacketOrigin&) { ZV_NOT_YET(); }
// The timer's only entry until the link module exists is the peer link
// check (id 7), which has nothing to do without an endpoint.
void SZVProtocolAM_TimerCallback(uint32_t, void*) {}
ZVDetectNet* ZVDetectNet_Create(SZVProtocolAM*) { return nullptr; }
void ZVDetectNet_Destroy(ZVDetectNet*) {}
ZV_EP_CONTEXT* ZV_EP_Create(SZVProtocolAM*, uint8_t) { return nullptr; }
void ZV_EP_Destroy(ZV_EP_CONTEXT*) {}
void ZV_EP_OnSocketClosed(ZV_EP_CONTEXT*, IZVTCPSocketInterface*) { ZV_NOT_YET(); }
int32_t ZV_EP_GetConnectionCount(ZV_EP_CONTEXT*) { return 0; }
int32_t ZV_EP_SendData(ZV_EP_CONTEXT*, uint32_t, const uint8_t*, int32_t, uint8_t, int32_t, int32_t, uint8_t) {
  return 0;
}
