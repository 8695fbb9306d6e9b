// The packet entry of the protocol object: what a receive worker does with
// one queued packet.
//
// Commands are obeyed only from the connection that may send them:
//   - master answers only on the master connection;
//   - the room server's session commands only on the command connection
//     (whose re-attached successor takes its place in m_sktCmd); the probe
//     answer (CNT_MULTI_CMD d = 5) also from the room server's UDP address
//     and data port;
//   - room commands that are only passed on as events, on the command
//     connection or relayed by the room server (command or data connection,
//     or its UDP data port); in a peer session, where the peers stand in
//     for the server, from any TCP connection;
//   - a relayed packet carries a session command only for those room
//     commands, never session control (kick-out, logout, redirect, master
//     answers, lists);
//   - UDP and multicast carry no other command; the peer endpoint's JSON
//     may come by UDP too (the endpoint checks its sender) and by TCP, an
//     incoming call only on a connection that is not one of the server
//     connections.
// In-room data is accepted from every TCP connection; by UDP only from the
// room server's data address (data or screen port), a member's known data
// address, a listed peer of the endpoint, or through the joined multicast
// group.  A stranger's datagram is dropped and counted.  Once the room
// server has asked for seals, what comes by UDP as the server's (in-room
// data, relayed commands, the probe answer) is taken only as the data
// socket opened it from the server's seal; the rest from the server's
// address is dropped and counted, as anybody can write that address.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVCommandLog.h"
#include "av_com/protocol/ZVLinkSupervision.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

enum class CmdClass {
  kMaster,       // answers of the master server
  kRoomControl,  // the room server's session commands
  kForwarded,    // room commands passed on as events
  kPeer,         // peer endpoint: call offers and JSON
  kIgnored,      // not received by the client
};

CmdClass ClassOf(uint8_t id) {
  switch (id) {
    case CNT_SRV_C2M_ACK:
    case CNT_SRV_M2C_MASTER_LIST:
    case CNT_SRV_M2C_CLASSLIST:
    case CNT_SRV_C2M_LOGINCLASS_ACK:
      return CmdClass::kMaster;
    case CNT_PEER_JSON:
    case CNT_SRV_C2M_LOGIN:
    case CNT_SRV_C2M_LOGIN_UTF8:
      return CmdClass::kPeer;
    default:
      break;
  }
  const ZVSessionCommandInfo* info = ZVSessionCommand_OnReceipt(id);
  if (info == nullptr) return CmdClass::kIgnored;
  return info->handling == ZVCmdHandling::kForwarded ? CmdClass::kForwarded : CmdClass::kRoomControl;
}

bool IsTcp(const ZVPacketOrigin& origin) {
  return origin.socket_kind == kZVRecordKindTcpClient || origin.socket_kind == kZVRecordKindTcpAccepted;
}

// Whether a datagram names the room server's data address (data or screen
// port) as its source: what anybody can write.
bool FromRoomServerAddress(SZVProtocolAM* am, uint32_t address, uint16_t port) {
  const ZVMStatus* s = am->status;
  std::scoped_lock lock(*s->pSessionLock);
  const uint32_t server = static_cast<uint32_t>(s->llServerIP);
  return server != 0 && address == server &&
         (port == static_cast<uint16_t>(s->SrvDataUDPPort) || port == static_cast<uint16_t>(s->SrvDataUDPPortScreen));
}

// The room server's UDP data address and port, as datagrams from it carry;
// under seals, only what came opened from its seal.
bool FromRoomServerUdp(SZVProtocolAM* am, const ZVPacketOrigin& origin) {
  if (IsTcp(origin)) return false;
  if (am->place.Sealed()) return origin.socket_kind == kZVRecordKindUdpSealed;
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  const uint32_t address = static_cast<uint32_t>(am->status->llServerIP);
  const uint16_t port = static_cast<uint16_t>(am->status->SrvDataUDPPort);
  return address != 0 && port != 0 && origin.address == address && origin.port == port;
}

bool OnMember(SZVProtocolAM* am, IZVTCPSocketInterface* SZVProtocolAM::*member, const ZVPacketOrigin& origin) {
  return IsTcp(origin) && SZVProtocolAM_IsTcp(am, member, origin.socket);
}

bool OnServerConnection(SZVProtocolAM* am, const ZVPacketOrigin& origin) {
  return OnMember(am, &SZVProtocolAM::m_sktCntMaster, origin) || OnMember(am, &SZVProtocolAM::m_sktCmd, origin) ||
         OnMember(am, &SZVProtocolAM::m_sktDataTCP, origin);
}

bool PeerSession(SZVProtocolAM* am) { return SZVProtocolAM_GetLoginState(am) == kZVLoginStatePeer; }

// Whether a kind-1 packet (not relayed) may be obeyed from where it came.
bool CommandAllowed(SZVProtocolAM* am, uint8_t id, uint8_t d, const ZVPacketOrigin& origin) {
  switch (ClassOf(id)) {
    case CmdClass::kMaster:
      return OnMember(am, &SZVProtocolAM::m_sktCntMaster, origin);
    case CmdClass::kRoomControl:
      if (OnMember(am, &SZVProtocolAM::m_sktCmd, origin)) return true;
      return id == CNT_MULTI_CMD && d == kZVMultiProbeAnswer && FromRoomServerUdp(am, origin);
    case CmdClass::kForwarded:
      if (OnMember(am, &SZVProtocolAM::m_sktCmd, origin)) return true;
      return IsTcp(origin) && PeerSession(am);
    case CmdClass::kPeer:
      if (id == CNT_PEER_JSON) return true;
      return IsTcp(origin) && !OnServerConnection(am, origin);
    case CmdClass::kIgnored:
      return true;  // RcvConnectCmd ignores it
  }
  return false;
}

// Whether a relayed session command may be obeyed.
bool RelayedCommandAllowed(SZVProtocolAM* am, uint8_t id, const ZVPacketOrigin& origin) {
  if (ClassOf(id) != CmdClass::kForwarded) return false;
  if (OnMember(am, &SZVProtocolAM::m_sktCmd, origin) || OnMember(am, &SZVProtocolAM::m_sktDataTCP, origin)) {
    return true;
  }
  if (FromRoomServerUdp(am, origin)) return true;
  return IsTcp(origin) && PeerSession(am);
}

const char* OriginText(const ZVPacketOrigin& origin, char* text, size_t capacity) {
  in_addr a{};
  a.s_addr = origin.address;
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, dotted, sizeof(dotted));
  std::snprintf(text, capacity, "%s %s:%u", IsTcp(origin) ? "tcp" : "udp", dotted,
                static_cast<unsigned>(ntohs(origin.port)));
  return text;
}

void HandleCloseNotice(SZVProtocolAM* am, ZVDataBuffer* record) {
  if (am->running.load() == 0 || am->leaving.load() != 0) return;
  if (!SZVProtocolAM_CanSendUDP(am) || SZVProtocolAM_GetLoginState(am) != kZVLoginStatePeer) return;
  if (am->peer) am->peer->OnSocketClosed(static_cast<IZVTCPSocketInterface*>(record->source_socket));
}

void LogCommand(uint8_t id) { ZVCommandLog_Received(id, ZVSessionCommand_Name(kZVGroupSession, id)); }

void RcvUserAddress(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  ZVByteReader reader(payload, length);
  const uint32_t user_id = reader.GetU32();
  const uint64_t address = reader.GetU64();
  const uint16_t port = reader.GetU16();
  if (!reader.Ok()) {
    ZVLog_Printf(0, "RcvConnectCmd : CNT_USER_ADDRESS of %u bytes dropped", length);
    return;
  }
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  if (ZV_USERINFO* user = CUserList_Find(am->status->pUserList, user_id)) {
    user->llIP = address;
    user->wDataPort = port;
  }
}

void RcvDetectLink(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length) {
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    am->status->dwLastLinkTime = ZVGetTickCount_C();
  }
  SZVProtocolAM_NotifyStatus(am, kZVEventDetectLink | (static_cast<uint32_t>(d) << 16), payload, length);
  ZVLog_Printf(0, "=========  Rcv DetectLinK======== lpUser:%x",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(am)));
}

void RcvServerLogout(SZVProtocolAM* am) {
  ZVLog_Printf(0, "m_sktCmd.Close:CNT_SRV_LOGOUT");
  // The link check stops before the connection closes, so it cannot take
  // the closed connection for a lost one and re-attach a session the
  // server has ended.
  SZVProtocolAM_StopTimer(am, kZVTimerLinkCheck);
  if (ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCmd)) cmd->Close();
  bool logged_in = false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    logged_in = (am->status->MyUserInfo.dwStatus & kZVUserStatusLoggedIn) != 0;
  }
  if (logged_in) SZVProtocolAM_NotifyStatus(am, kZVEventServerLogout, nullptr, 0);
}

void RcvSetClassStatus(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length) {
  ZVByteReader reader(payload, length);
  reader.Skip(12);
  const uint32_t room_status = reader.GetU32();
  if (!reader.Ok()) {
    ZVLog_Printf(0, "RcvConnectCmd : CNT_SET_CLASS_STATUS of %u bytes dropped", length);
    return;
  }
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    am->status->CurRoom.dwRoomStatus = room_status;
  }
  constexpr uint32_t kEventDataAt = 21;
  const uint8_t* data = length > kEventDataAt ? payload + kEventDataAt : nullptr;
  const uint32_t data_length = length > kEventDataAt ? length - kEventDataAt : 0;
  SZVProtocolAM_NotifyStatus(am, kZVEventRoomStatus | (static_cast<uint32_t>(d) << 16), data, data_length);
}

void RcvPeerJson(SZVProtocolAM* am, const uint8_t* payload, uint32_t length, const ZVPacketOrigin& origin) {
  ZVByteReader reader(payload, length);
  const int32_t envelope_length = static_cast<int32_t>(reader.GetU32());
  if (!reader.Ok() || envelope_length < 0 || envelope_length > kZVPeerJsonMaxLength ||
      static_cast<uint32_t>(envelope_length) > length - 4) {
    ZVLog_Printf(0, "RcvConnectCmd : CNT_PEER_JSON length %d of %u bytes ignored", envelope_length, length);
    return;
  }
  SZVProtocolAM_RcvPeerJson(am, payload + 4, static_cast<uint32_t>(envelope_length), origin);
}

// Who sent an in-room datagram, as far as its address, its seal and its
// claimed source tell.
enum class UdpSender { kKnown, kStranger, kForged, kUnsealed };

// A member's data address vouches only for that member: data it sends under
// another member's id is forged, since the room server and the multicast
// group are the only senders that carry others' data.  The server's address
// vouches for nothing once it asked for seals: its seal does.
UdpSender ClassifyUdpSender(SZVProtocolAM* am, const ZVDataBuffer* record, uint32_t claimed_source) {
  if (record->socket_kind == kZVRecordKindMulticast) return UdpSender::kKnown;
  const bool sealed = am->place.Sealed();
  if (sealed && record->socket_kind == kZVRecordKindUdpSealed) return UdpSender::kKnown;
  const uint32_t address = record->remote_address;
  const uint16_t port = record->remote_port;
  if (FromRoomServerAddress(am, address, port)) return sealed ? UdpSender::kUnsealed : UdpSender::kKnown;
  {
    const ZVMStatus* s = am->status;
    std::scoped_lock lock(*s->pSessionLock);
    if (const ZV_USERINFO* member = CUserList_FindByDataAddress(s->pUserList, address, port)) {
      return member->dwUserID == claimed_source ? UdpSender::kKnown : UdpSender::kForged;
    }
  }
  return PeerSession(am) && am->peer && am->peer->IsPeerAddress(address, port) ? UdpSender::kKnown
                                                                               : UdpSender::kStranger;
}

// The first and then one in 1000: a flood does not flood the log.
void DropDatagram(std::atomic<uint64_t>& counter, const char* what, const ZVDataBuffer* record,
                  uint32_t claimed_source) {
  const uint64_t count = counter.fetch_add(1) + 1;
  if (count % 1000 != 1) return;
  ZVPacketOrigin origin;
  origin.socket_kind = record->socket_kind;
  origin.address = record->remote_address;
  origin.port = record->remote_port;
  char text[64];
  ZVLog_Printf(0, "SZVProtocolAM_OnPacket: datagram %s %s (source %u) dropped (%llu so far)", what,
               OriginText(origin, text, sizeof(text)), claimed_source, static_cast<unsigned long long>(count));
}

void DispatchData(SZVProtocolAM* am, const ZVSessionPacketView& view, ZVDataBuffer* record) {
  SZVProtocolAM_OnTutorData(am, ZVCmdWord_Dispatch(view.word), view.source_id, view.payload,
                            static_cast<uint32_t>(view.payload_length), record->source_socket);
}

}  // namespace

void SZVProtocolAM_OnPacket(SZVProtocolAM* am, ZVDataBuffer* record, uint32_t worker_tag) {
  if (am == nullptr || record == nullptr) return;
  if (worker_tag == kZVWorkerTagTcp && record->size == 0 && record->data == nullptr) {
    // Every packet the connection delivered before it closed has been
    // handled by now: the link check may take the connection as lost.
    // The link check waits for the command connection's notice only; the
    // data connection, which goes down with it, must not take its place.
    if (SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCmd).get() == record->source_socket) {
      am->closed_notice_socket.store(record->source_socket);
    }
    if (record->source_socket != nullptr && record->source_socket == am->login_wait_socket.load()) {
      am->login_wait_closed.store(true);
      am->login_event.Set();
    }
    HandleCloseNotice(am, record);
    return;
  }
  if (record->data == nullptr || record->size <= 0 || static_cast<uint32_t>(record->size) > kZVMaxSessionPacket) {
    ZVLog_Printf(0, "SZVProtocolAM_OnPacket: record of %d bytes dropped", record->size);
    return;
  }
  // The answer to a connection's opening packet can come before the thread
  // that queued it has let the sends use the connection: what the answer
  // asks for (a room login's user list request) must not be dropped.
  if (worker_tag == kZVWorkerTagTcp) SZVProtocolAM_NoteOpened(am, record->source_socket);
  const ZVSessionPacketView view = ZVSessionPacket_Classify(record->data, static_cast<size_t>(record->size));
  if (view.route == ZVPacketRoute::kDrop) return;
  if (view.route == ZVPacketRoute::kData) {
    if (worker_tag == kZVWorkerTagUdp) {
      switch (ClassifyUdpSender(am, record, view.source_id)) {
        case UdpSender::kKnown:
          break;
        case UdpSender::kStranger:
          DropDatagram(am->stranger_datagrams, "from unknown", record, view.source_id);
          return;
        case UdpSender::kForged:
          DropDatagram(am->forged_datagrams, "with another member's id from", record, view.source_id);
          return;
        case UdpSender::kUnsealed:
          DropDatagram(am->unsealed_server_datagrams, "without the room server's seal from", record, view.source_id);
          return;
      }
    }
    DispatchData(am, view, record);
    return;
  }
  ZVPacketOrigin origin;
  origin.socket_kind = record->socket_kind;
  origin.socket = record->source_socket;
  origin.address = record->remote_address;
  origin.port = record->remote_port;
  const uint16_t cmd = ZVCmdWord_Dispatch(view.word);
  const uint8_t id = static_cast<uint8_t>(cmd >> 8);
  const uint8_t d = static_cast<uint8_t>(cmd);
  const bool allowed = view.relayed ? RelayedCommandAllowed(am, id, origin) : CommandAllowed(am, id, d, origin);
  if (!allowed && !IsTcp(origin) && am->place.Sealed() && origin.socket_kind != kZVRecordKindUdpSealed &&
      FromRoomServerAddress(am, origin.address, origin.port)) {
    DropDatagram(am->unsealed_server_datagrams, "without the room server's seal from", record, view.source_id);
    return;
  }
  if (!allowed) {
    char text[64];
    ZVLog_Printf(0, "RcvConnectCmd : %s %s d[%u] from %s ignored", view.relayed ? "relayed" : "unexpected",
                 ZVSessionCommand_Name(kZVGroupSession, id), static_cast<unsigned>(d),
                 OriginText(origin, text, sizeof(text)));
    return;
  }
  RcvConnectCmd(am, cmd, view.payload, static_cast<uint32_t>(view.payload_length), origin);
}

void RcvConnectCmd(SZVProtocolAM* am, uint16_t cmd, const uint8_t* payload, uint32_t length,
                   const ZVPacketOrigin& origin) {
  if (am == nullptr) return;
  const uint8_t id = static_cast<uint8_t>(cmd >> 8);
  const uint8_t d = static_cast<uint8_t>(cmd);
  const uint32_t code = static_cast<uint32_t>(id) | (static_cast<uint32_t>(d) << 16);
  switch (id) {
    case CNT_LOGOUTCLS:
      LogCommand(id);
      SZVProtocolAM_RcvUserLogout(am, payload, length);
      return;
    case CNT_MULTI_LOGOUTCLS:
      LogCommand(id);
      SZVProtocolAM_RcvMultiLogout(am, payload, length);
      return;
    case CNT_USER_ADDRESS:
      LogCommand(id);
      RcvUserAddress(am, payload, length);
      return;
    case CNT_DETECT_LINK:
      LogCommand(id);
      RcvDetectLink(am, d, payload, length);
      return;
    case CNT_SRV_LOGOUT:
      LogCommand(id);
      RcvServerLogout(am);
      return;
    case CNT_KICKOUT:
      LogCommand(id);
      SZVProtocolAM_Kickout(am);
      SZVProtocolAM_NotifyStatus(am, kZVEventKickout | (static_cast<uint32_t>(d) << 16), payload, length);
      return;
    case CNT_SET_CLASS_STATUS:
      LogCommand(id);
      RcvSetClassStatus(am, d, payload, length);
      return;
    case CNT_SRV_M2C_MASTER_LIST:
      LogCommand(id);
      SZVProtocolAM_NotifyStatus(am, kZVEventMasterList | (static_cast<uint32_t>(d) << 16), payload, length);
      return;
    case CNT_SRV_C2M_ACK:
      LogCommand(id);
      CntSrvC2MAck(am, d, payload, length);
      return;
    case CNT_SRV_M2C_CLASSLIST:
      LogCommand(id);
      SZVProtocolAM_RcvRoomList(am, d, payload, length);
      return;
    case CNT_SRV_C2M_LOGINCLASS_ACK:
      LogCommand(id);
      SZVProtocolAM_RcvLoginClassAck(am, payload, length);
      return;
    case CNT_ACK_LOGINCLS:
      LogCommand(id);
      LoginRoomOK(am, d, payload, length);
      return;
    case CNT_CLSINFO:
      LogCommand(id);
      SZVProtocolAM_RcvClassInfo(am, payload, length);
      return;
    case CNT_LOGINCLS:
      LogCommand(id);
      UserLogin(am, payload, length);
      return;
    case CNT_ACK_CLSUSERLIST:
      LogCommand(id);
      SZVProtocolAM_RcvUserList(am, d, payload, length);
      return;
    case CNT_OPEN_DATA_TCP:
      LogCommand(id);
      SZVProtocolAM_OpenDataTCP(am);
      return;
    case CNT_MULTI_CMD:
      LogCommand(id);
      if (d == RedirectSalver) {
        SZVProtocolAM_RcvRedirect(am, payload, length);
      } else {
        SZVProtocolAM_RcvMultiCmd(am, d, payload, length);
      }
      SZVProtocolAM_NotifyStatus(am, kZVEventMultiCmd | (static_cast<uint32_t>(d) << 16), payload, length);
      return;
    case CNT_PEER_JSON:
      LogCommand(id);
      RcvPeerJson(am, payload, length, origin);
      return;
    case CNT_SRV_C2M_LOGIN:
    case CNT_SRV_C2M_LOGIN_UTF8:
      LogCommand(id);
      SZVProtocolAM_RcvPeerCall(am, payload, length, id == CNT_SRV_C2M_LOGIN_UTF8 ? 1 : 0, origin);
      return;
    default:
      break;
  }
  if (ClassOf(id) == CmdClass::kForwarded) {
    ZVCommandLog_Received(id, nullptr);
    SZVProtocolAM_NotifyStatus(am, code, payload, length);
  }
}
