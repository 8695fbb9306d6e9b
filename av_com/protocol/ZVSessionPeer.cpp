// The two command handlers through which calls and JSON envelopes reach the
// session's peer endpoint, if it has one.
#include <cstdint>

#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionPeer.h"

void SZVProtocolAM_RcvPeerCall(SZVProtocolAM* am, const uint8_t* payload, uint32_t length, uint8_t utf8,
                               const ZVPacketOrigin& origin) {
  if (am == nullptr || !am->peer || origin.socket == nullptr || length > INT32_MAX) return;
  am->peer->OnRcvCall(payload, static_cast<int32_t>(length), origin.socket, utf8);
}

void SZVProtocolAM_RcvPeerJson(SZVProtocolAM* am, const uint8_t* envelope, uint32_t length,
                               const ZVPacketOrigin& origin) {
  if (am == nullptr || !am->peer || length > static_cast<uint32_t>(kZVPeerJsonMaxLength)) return;
  am->peer->OnRcvJsonEnvelope(reinterpret_cast<const char*>(envelope), static_cast<int32_t>(length), origin);
}
