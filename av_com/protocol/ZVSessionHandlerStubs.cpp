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

ZVDetectNet* ZVDetectNet_Create(SZVProtocolAM*) { return nullptr; }
void ZVDetectNet_Destroy(ZVDetectNet*) {}
void ZVDetectNet_Start(SZVProtocolAM*) { ZV_NOT_YET(); }
void ZVDetectNet_Stop(SZVProtocolAM*) {}
void ZVDetectNet_OnRcvAck(SZVProtocolAM*, const uint8_t*, uint32_t) {}
void ZVDetectNet_GetLostRate(SZVProtocolAM*, uint32_t* up, uint32_t* down) {
  if (up != nullptr) *up = 0;
  if (down != nullptr) *down = 0;
}
