/*
 * Sends every packet of the core through CGlobal_Send, which hands it to an installed sink when
 * one is set and otherwise to the protocol object's UDP, command or data send. The drain wait
 * makes the same sink-or-protocol choice. The relay helpers put a user or group relay header,
 * carrying the own id read under the session lock, in front of a body and send the result on the
 * command path with the room-command options. The sink pointer is read with an atomic load on each
 * call, so setting it takes effect at the next send.
 */
#include "sdk/core/CGlobalSend.h"

#include <algorithm>
#include <mutex>

#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobal.h"

namespace {

using PackHead = bool (*)(uint8_t*, size_t, size_t*, uint32_t, uint32_t, uint32_t);

// The buffer is sized for header plus body; the pack function writes the header and reports where
// it ended, and the body is copied from there. When the pack function refuses, the result is
// empty, which CGlobal_Send then answers with 0.
std::vector<uint8_t> RelayPacket(PackHead pack, uint32_t own_id, uint32_t inner_word, uint32_t destination,
                                 std::span<const uint8_t> body) {
  // Both header kinds have one size, so the same buffer length fits the user and the group packer.
  static_assert(kZVUserHeadSize == kZVGroupHeadSize);
  std::vector<uint8_t> packet(kZVUserHeadSize + body.size());
  size_t position = 0;
  if (!pack(packet.data(), packet.size(), &position, own_id, inner_word, destination)) return {};
  std::copy(body.begin(), body.end(), packet.begin() + static_cast<std::ptrdiff_t>(position));
  return packet;
}

}  // namespace

int32_t CGlobal_Send(CGlobal* g, CGlobalSendPath path, std::span<const uint8_t> packet,
                     const CGlobalSendOptions& options) {
  // An empty packet (such as a relay that could not be built) or one over the session maximum
  // gives 0 before the sink or the protocol sees it.
  if (g == nullptr || packet.empty() || packet.size() > kZVMaxSessionPacket) return 0;
  // A set sink takes the packet even when a protocol object exists.
  if (IZVCoreSendSink* sink = g->send_sink.load()) return sink->Send(path, packet, options);
  if (g->protocol == nullptr) return 0;
  const auto length = static_cast<int32_t>(packet.size());
  // Address and port are copied under the session lock and the send runs after unlocking; without
  // a status block both stay 0. A negative send result is reported as 0.
  if (path == CGlobalSendPath::kUdp) {
    uint32_t address = 0;
    uint16_t port = 0;
    if (g->status != nullptr) {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      address = static_cast<uint32_t>(g->status->llServerIP);
      port = static_cast<uint16_t>(g->status->SrvDataUDPPort);
    }
    const int32_t sent = SZVProtocolAM_SendToUDP(g->protocol, address, port, packet.data(), length, options.pack,
                                                 static_cast<uint8_t>(options.rate), options.importance, options.split);
    return sent > 0 ? sent : 0;
  }
  // Only kCmd goes to the command send; every other path that reaches here, kData included, goes
  // to the data send.
  return path == CGlobalSendPath::kCmd ? SZVProtocolAM_SendCmd(g->protocol, packet.data(), length, options.pack,
                                                               options.rate, options.importance, options.split)
                                       : SZVProtocolAM_SendData(g->protocol, packet.data(), length, options.pack,
                                                                options.rate, options.importance, options.split);
}

void CGlobal_WaitSendDrained(CGlobal* g, uint32_t timeout_ms) {
  if (g == nullptr) return;
  if (IZVCoreSendSink* sink = g->send_sink.load()) {
    sink->WaitDrained(timeout_ms);
    return;
  }
  if (g->protocol != nullptr) SZVProtocolAM_WaitCmdSendDrained(g->protocol, timeout_ms);
}

void CGlobal_SetSendSink(CGlobal* g, IZVCoreSendSink* sink) {
  if (g != nullptr) g->send_sink.store(sink);
}

uint32_t CGlobal_OwnUserID(CGlobal* g) {
  if (g == nullptr || g->status == nullptr) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  return g->status->MyUserInfo.dwUserID;
}

std::vector<uint8_t> CGlobal_UserRelayPacket(uint32_t own_id, uint32_t inner_word, uint32_t user_id,
                                             std::span<const uint8_t> body) {
  return RelayPacket(&SZVProtocolAM_PackUserHead, own_id, inner_word, user_id, body);
}

std::vector<uint8_t> CGlobal_GroupRelayPacket(uint32_t own_id, uint32_t inner_word, uint32_t group_id,
                                              std::span<const uint8_t> body) {
  return RelayPacket(&SZVProtocolAM_PackGroupHead, own_id, inner_word, group_id, body);
}

// With a null record the own id is 0, and CGlobal_Send then returns 0 without sending.
int32_t CGlobal_SendToUser(CGlobal* g, uint32_t user_id, uint32_t inner_word, std::span<const uint8_t> body) {
  const std::vector<uint8_t> packet = CGlobal_UserRelayPacket(CGlobal_OwnUserID(g), inner_word, user_id, body);
  return CGlobal_Send(g, CGlobalSendPath::kCmd, packet);
}

int32_t CGlobal_SendToGroup(CGlobal* g, uint32_t group_id, uint32_t inner_word, std::span<const uint8_t> body) {
  const std::vector<uint8_t> packet = CGlobal_GroupRelayPacket(CGlobal_OwnUserID(g), inner_word, group_id, body);
  return CGlobal_Send(g, CGlobalSendPath::kCmd, packet);
}
