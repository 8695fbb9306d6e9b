/*
 * Owns a session object's lifetime and its sockets. Create builds the parameter and status blocks,
 * the receive dispatcher, network detection, the optional peer endpoint and the socket manager,
 * then starts the event thread and the peer-link timer. StopThreads and Destroy take it down in
 * reverse. Socket members are guarded by socket_lock and handed out as added references, so a send
 * keeps its socket alive even if another thread replaces the member. Settings are copied out of
 * the blocks under the session lock before slow work such as connects, which run without that
 * lock. TCP members waiting for their opening packet are listed in unopened, and ShareOpenTcp
 * hides them from ordinary sends.
 */
#include "av_com/protocol/SZVProtocolAM.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVText.h"
#include "av_com/net/ZVDatagramSeal.h"
#include "av_com/protocol/ZVLinkSupervision.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/ZVSessionEvents.h"
#include "av_com/protocol/ZVSessionHandlers.h"

namespace {

// The time-out of every TCP Connect made here, on the primary and the fall-back path alike.
constexpr int32_t kConnectTimeoutSeconds = 5;
// The TTL of every multicast socket that CreateMTPSocket opens.
constexpr int32_t kMulticastTtl = 128;
// NetworkSpeed 0 means the middle burst size.
constexpr int32_t kDefaultNetworkSpeed = 3;
// Reliable delivery of the data socket: receipts, a spare value of 20, a
// 500 ms hold time and at most 3 resends.
constexpr int32_t kRudpSpare = 20;
constexpr int32_t kRudpHoldMs = 500;
constexpr int32_t kRudpMaxResends = 3;

// The session learns nothing from the peer probes the data socket answers.
void IgnoreProbeAnswer(int32_t, int32_t, uint32_t, uint16_t, void*, IZVUDPSocketInterface*) {}

// Copies at most capacity-1 bytes and always ends with a terminator. A null source gives an empty
// text; a capacity of 0 writes nothing. Example: capacity 4 with "abcdef" gives "abc".
void CopyText(char* to, size_t capacity, const char* from) {
  if (capacity == 0) return;
  size_t n = 0;
  if (from != nullptr) {
    while (n + 1 < capacity && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
  }
  to[n] = '\0';
}

// What a connect needs of the blocks, copied under the session lock so the
// connect itself (seconds) runs without it.
struct ConnectSettings {
  // On the primary path this comes from the status block's nConnectType, on the fall-back path
  // from DefaultProxyConnectType.
  int32_t type = 0;
  // 33 bytes, so host, user and password texts longer than 32 characters are cut by CopyText.
  char proxy_host[33] = {};
  uint16_t proxy_port = 0;  // host order
  char proxy_user[33] = {};
  char proxy_password[33] = {};
  // Normalised to 0 or 1 whatever value HttpTunnel holds.
  uint8_t http_tunnel = 0;
  // Nonzero lets CntSocketTo try the fall-back settings after the primary connect fails.
  uint8_t default_proxy = 0;
};

// Reads only the blocks, under the session lock; the lock is released on return, before any
// connect starts.
ConnectSettings PrimarySettings(SZVProtocolAM* am) {
  ConnectSettings s;
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  const ZVMParam* p = am->m_pAMParam;
  s.type = am->status->nConnectType;
  CopyText(s.proxy_host, sizeof(s.proxy_host), p->ProxyServerIP);
  s.proxy_port = p->ProxyServerPort;
  CopyText(s.proxy_user, sizeof(s.proxy_user), p->ProxyServerUSERNAME);
  CopyText(s.proxy_password, sizeof(s.proxy_password), p->ProxyServerPASSWORD);
  s.http_tunnel = p->HttpTunnel != 0 ? 1 : 0;
  s.default_proxy = p->DefaultProxy;
  return s;
}

// Same as PrimarySettings, but the type, host, port, user and password come from the DefaultProxy
// fields. The tunnel and DefaultProxy flags are the same on both paths.
ConnectSettings FallbackSettings(SZVProtocolAM* am) {
  ConnectSettings s;
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  const ZVMParam* p = am->m_pAMParam;
  s.type = p->DefaultProxyConnectType;
  CopyText(s.proxy_host, sizeof(s.proxy_host), p->DefaultProxyServerIP);
  s.proxy_port = p->DefaultProxyServerPort;
  CopyText(s.proxy_user, sizeof(s.proxy_user), p->DefaultProxyServerUSERNAME);
  CopyText(s.proxy_password, sizeof(s.proxy_password), p->DefaultProxyServerPASSWORD);
  s.http_tunnel = p->HttpTunnel != 0 ? 1 : 0;
  s.default_proxy = p->DefaultProxy;
  return s;
}

// Target and proxy ports are held in host order and passed to Connect in network order through
// htons. Any nonzero result of Connect becomes 1, so callers see only 0 or 1.
int32_t ConnectWith(SZVProtocolAM* am, IZVTCPSocketInterface* socket, const char* address, uint16_t port,
                    const ConnectSettings& s) {
  if (socket == nullptr) return 0;
  return socket->Connect(&ZVBaseProtocol_OnTcpReceive, am->dispatcher, address, htons(port), kConnectTimeoutSeconds,
                         nullptr, s.type, s.proxy_host, htons(s.proxy_port), s.proxy_user, s.proxy_password,
                         s.http_tunnel) != 0
             ? 1
             : 0;
}

int32_t FallbackConnectTo(SZVProtocolAM* am, IZVTCPSocketInterface* socket, uint8_t room_server, const char* address,
                          uint16_t port) {
  const ConnectSettings s = FallbackSettings(am);
  // The settings are kept in s after the connect, so the type check below sees exactly the type
  // that was used.
  const int32_t result = ConnectWith(am, socket, address, port, s);
  // Only the HTTP fall-back carries media badly over UDP paths it cannot
  // proxy, so a room connection made through it moves video to TCP.
  if (room_server != 0 && result != 0 && s.type == kZVProxyHttp) SZVProtocolAM_SetNetAllProtocol(am, 1, 1);
  return result;
}

// Tries the primary settings first. Only if that fails, DefaultProxy is set and no cancel is
// pending does it try the fall-back settings on the same socket. Returns 0 or 1.
int32_t CntSocketTo(SZVProtocolAM* am, IZVTCPSocketInterface* socket, uint8_t room_server, const char* address,
                    uint16_t port) {
  const ConnectSettings s = PrimarySettings(am);
  int32_t result = ConnectWith(am, socket, address, port, s);
  ZVLog_Printf(0, "CreateTcpCntSocket[%d]: %s[%u] NetType[%d] HttpTunnel[%d]", result, address,
               static_cast<unsigned>(port), s.type, s.http_tunnel);
  if (result != 0) return result;
  // cancel is set by StopThreads; checking it here keeps a stopping session from waiting out a
  // second connect.
  if (s.default_proxy == 0 || am->cancel.load() != 0) return 0;
  result = FallbackConnectTo(am, socket, room_server, address, port);
  // The fall-back host is read again under the lock only for the log line. FallbackConnectTo does
  // not pass back the copy it used.
  char fallback_host[33];
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    CopyText(fallback_host, sizeof(fallback_host), am->m_pAMParam->DefaultProxyServerIP);
  }
  ZVLog_Printf(0, "ConnectMaster[%d]: DefaultProxyConnect[%s]", result, fallback_host);
  return result;
}

// Read under socket_lock, the lock SetServer writes under, so the address and port always form one
// pair.
void CurrentServer(SZVProtocolAM* am, char* address, size_t capacity, uint16_t* port) {
  std::scoped_lock lock(am->socket_lock);
  CopyText(address, capacity, am->server_address);
  *port = am->server_port;
}

// The send-to-all hook of ZVSessionSendTargets. A null endpoint sends nothing and gives 0.
int32_t PeerSendAll(void* peer, const uint8_t* packet, int32_t length) {
  if (peer == nullptr) return 0;
  return static_cast<IZVSessionPeer*>(peer)->SendToAll(packet, length);
}

// The two command-path sockets held for the length of one send.
struct SendRefs {
  // ShareOpenTcp gives null for a member that is still waiting for its opening. The references
  // live as long as this object, so the raw pointers copied into targets stay valid for the whole
  // send.
  explicit SendRefs(SZVProtocolAM* am)
      : cmd(SZVProtocolAM_ShareOpenTcp(am, &SZVProtocolAM::m_sktCmd)),
        data(SZVProtocolAM_ShareOpenTcp(am, &SZVProtocolAM::m_sktDataTCP)) {
    targets.m_sktCmd = cmd.get();
    targets.m_sktDataTCP = data.get();
    targets.status = am->status;
    targets.peer_send_all = &PeerSendAll;
    // The endpoint is a raw pointer; SendRefs takes no reference to the peer.
    targets.endpoint = am->peer.get();
  }
  ZVComPtr<IZVTCPSocketInterface> cmd;
  ZVComPtr<IZVTCPSocketInterface> data;
  ZVSessionSendTargets targets;
};

// Null without a socket manager. The reference CreateSocket returns is adopted, not added to.
ZVComPtr<IZVUDPSocketInterface> NewUdp(SZVProtocolAM* am) {
  if (am->m_socketManager == nullptr) return {};
  IZVComObject* object = am->m_socketManager->CreateSocket(kZVSocketUDP);
  return ZVComPtr<IZVUDPSocketInterface>::Adopt(static_cast<IZVUDPSocketInterface*>(object));
}

}  // namespace

// ---- Creation and destruction ----

SZVProtocolAM* SZVProtocolAM_Create(ZVComManagerInterface* registry, ZVSessionPeerFactory make_peer) {
  // nothrow new, so no memory gives null rather than an exception.
  auto* am = new (std::nothrow) SZVProtocolAM;
  if (am == nullptr) return nullptr;
  am->registry = registry;
  am->m_pAMParam = ZVMParam_Create();
  am->status = ZVMStatus_Create();
  // At this point nothing else has been made, so only the two blocks and the object itself are
  // undone.
  if (am->m_pAMParam == nullptr || am->status == nullptr) {
    ZVLog_Printf(0, "SZVProtocolAM_Create: no memory for the session blocks");
    ZVMStatus_Destroy(am->status);
    ZVMParam_Destroy(am->m_pAMParam);
    delete am;
    return nullptr;
  }
  // The dispatcher is passed as the receive context to every Connect and Open below, and the
  // timers run on it, so it is made before any of them.
  am->dispatcher = ZVBaseProtocol_Create(am, &SZVProtocolAM_OnPacket, &SZVProtocolAM_NoteTcpArrival);
  if (am->dispatcher == nullptr) {
    ZVLog_Printf(0, "SZVProtocolAM_Create: receive dispatcher not made");
    ZVMStatus_Destroy(am->status);
    ZVMParam_Destroy(am->m_pAMParam);
    delete am;
    return nullptr;
  }
  // Network detection and the peer are not checked; a null from either does not fail Create.
  am->net_detect = ZVDetectNet_Create(am);
  if (make_peer != nullptr) am->peer = make_peer(am);

  if (registry != nullptr) {
    void* out = nullptr;
    // The manager is made through the registry and also handed back to it. Destroy removes it from
    // the registry only if the registry still holds this same manager.
    if (registry->CreateInstance(CLSID_ZVSocketManager, &out) == kZV_OK && out != nullptr) {
      am->m_socketManager = static_cast<IZVSocketManagerInterface*>(static_cast<IZVComObject*>(out));
      am->m_socketManager->Init();
      registry->SetSocketManager(am->m_socketManager);
    }
  }
  // Create still succeeds without a manager; NewUdp and SZVProtocolAM_NewTcp then give null, so
  // every socket creation fails.
  if (am->m_socketManager == nullptr) {
    ZVLog_Printf(0, "SZVProtocolAM_Create: no socket manager, the session cannot make sockets");
  }

  // Set before the event thread starts, because ReceiveStopping reports a running value of 0 as
  // stopping.
  am->running.store(1);
  if (SZVProtocolAM_StartEventThread(am) == 0) {
    ZVLog_Printf(0, "SZVProtocolAM_Create: status-event thread not started");
  }
  // Needs the dispatcher's timer, which is why this comes after the dispatcher was made.
  SZVProtocolAM_StartTimer(am, kZVTimerPeerLinkCheck, kZVTimerPeerLinkCheckMs);
  return am;
}

bool SZVProtocolAM_ReceiveStopping(const SZVProtocolAM* am) {
  if (am == nullptr) return false;
  // Any one of the three makes this true: the session has stopped, it is leaving, or the calling
  // worker has been asked to stop.
  return am->running.load() == 0 || am->leaving.load() != 0 || ZVBaseProtocol_WorkerStopRequested();
}

void SZVProtocolAM_StopThreads(SZVProtocolAM* am) {
  if (am == nullptr) return;
  // running and cancel are set before anything is joined, so waits and a pending fall-back connect
  // can give up instead of holding up the joins.
  am->running.store(0);
  // A login thread still connecting or waiting uses the sockets and the
  // blocks: it is stopped (its stop wakes its wait) and joined before any
  // of them goes.
  am->cancel.store(1);
  {
    std::scoped_lock owner(am->login_thread_lock);
    // Held across the stop and join, so anything else that takes login_thread_lock waits until
    // m_hThreadLogin has ended.
    ZVStopThread(&am->m_hThreadLogin);
  }
  // A re-attach connects, sends and raises events: it ends and is joined
  // while the timer and the sockets it uses are still there.
  SZVProtocolAM_ShutdownLinkSupervision(am);
  // The receive workers and the timer callbacks use the network detection,
  // the endpoint and the sockets, so they end (joined) before those are
  // freed.  Packets still queued are dropped with the dispatcher below.
  ZVBaseProtocol_Stop(am->dispatcher);
}

// Tears down after StopThreads in dependency order. The status and parameter blocks go last, since
// the socket and multicast steps before them still take the session lock inside status.
void SZVProtocolAM_Destroy(SZVProtocolAM* am) {
  if (am == nullptr) return;
  SZVProtocolAM_StopThreads(am);

  ZVDetectNet_Destroy(am->net_detect);
  am->net_detect = nullptr;
  am->peer.reset();
  ZVLog_Printf(0, "SZVProtocolAM_ReleaseAllSocket");
  // The sockets are released before the dispatcher they were opened with is destroyed.
  SZVProtocolAM_ReleaseAllSocket(am);
  ZVLog_Printf(0, "ZVBaseProtocol_Destroy");
  ZVBaseProtocol_Destroy(am->dispatcher);
  am->dispatcher = nullptr;

  {
    std::scoped_lock lock(am->tutor_lock);
    am->tutor_handlers.clear();
  }
  // The event thread is stopped only after the sockets and dispatcher are gone, so events raised
  // during their teardown still have a thread to run on.
  SZVProtocolAM_StopEventThread(am);
  ZVLog_Printf(0, "ZVWaitForThreadExit_C m_hThreadUINotifyMessage");

  ZVLog_Printf(0, "start release pAMProtocol->m_socketManager");
  // The registry entry is cleared only if it still names this manager, so a manager set there by
  // another session stays in place.
  if (am->m_socketManager != nullptr) {
    if (am->registry != nullptr && am->registry->GetSocketManager() == am->m_socketManager) {
      am->registry->SetSocketManager(nullptr);
    }
    am->m_socketManager->Release();
    am->m_socketManager = nullptr;
  }
  ZVLog_Printf(0, "end release pAMProtocol->m_socketManager");
  ZVMStatus_Destroy(am->status);
  ZVMParam_Destroy(am->m_pAMParam);
  delete am;
}

// ---- Socket members ----

ZVComPtr<IZVTCPSocketInterface> SZVProtocolAM_ShareTcp(SZVProtocolAM* am,
                                                       IZVTCPSocketInterface* SZVProtocolAM::*member) {
  if (am == nullptr) return {};
  // The reference is added under socket_lock, so a concurrent PutTcp cannot release the socket
  // between reading the member and sharing it.
  std::scoped_lock lock(am->socket_lock);
  return ZVComPtr<IZVTCPSocketInterface>::Share(am->*member);
}

ZVComPtr<IZVUDPSocketInterface> SZVProtocolAM_ShareUdp(SZVProtocolAM* am) {
  if (am == nullptr) return {};
  std::scoped_lock lock(am->socket_lock);
  return ZVComPtr<IZVUDPSocketInterface>::Share(am->m_sktDataUDP);
}

namespace {

// Puts socket into the member, marked as awaiting its opening packet or
// not; the old socket's mark goes with it (a later socket may get its
// address).
void PutTcp(SZVProtocolAM* am, IZVTCPSocketInterface* SZVProtocolAM::*member, ZVComPtr<IZVTCPSocketInterface> socket,
            bool unopened) {
  if (am == nullptr) return;
  IZVTCPSocketInterface* old = nullptr;
  {
    std::scoped_lock lock(am->socket_lock);
    // The member swap and the unopened list change together under socket_lock.
    old = std::exchange(am->*member, socket.Detach());
    std::erase(am->unopened, static_cast<const void*>(old));
    if (unopened && am->*member != nullptr) am->unopened.push_back(am->*member);
    // any_unopened mirrors whether the list is non-empty, so NoteOpened can return without the
    // lock in the common case.
    am->any_unopened.store(!am->unopened.empty());
  }
  // The old socket's reference is dropped after the lock is released, so its teardown never runs
  // while socket_lock is held.
  ZVComPtr<IZVTCPSocketInterface>::Adopt(old).reset();
}

}  // namespace

void SZVProtocolAM_SetTcp(SZVProtocolAM* am, IZVTCPSocketInterface* SZVProtocolAM::*member,
                          ZVComPtr<IZVTCPSocketInterface> socket) {
  PutTcp(am, member, std::move(socket), false);
}

void SZVProtocolAM_SetTcpUnopened(SZVProtocolAM* am, IZVTCPSocketInterface* SZVProtocolAM::*member,
                                  ZVComPtr<IZVTCPSocketInterface> socket) {
  PutTcp(am, member, std::move(socket), true);
}

int32_t SZVProtocolAM_SendOpening(SZVProtocolAM* am, IZVTCPSocketInterface* socket,
                                  const std::vector<uint8_t>& packet) {
  if (am == nullptr || socket == nullptr) return 0;
  // Queued first: a send that finds the socket open from now on queues
  // behind it.
  const int32_t sent = SZVProtocolAM_SocketSend(socket, packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 1, 1);
  // The socket is marked open only after the opening is queued. Until then, a sender going through
  // ShareOpenTcp gets null for it.
  SZVProtocolAM_NoteOpened(am, socket);
  return sent;
}

void SZVProtocolAM_NoteOpened(SZVProtocolAM* am, const void* socket) {
  // Fast path: if no socket is listed as unopened, returns without taking socket_lock.
  if (am == nullptr || socket == nullptr || !am->any_unopened.load()) return;
  std::scoped_lock lock(am->socket_lock);
  std::erase(am->unopened, socket);
  am->any_unopened.store(!am->unopened.empty());
}

ZVComPtr<IZVTCPSocketInterface> SZVProtocolAM_ShareOpenTcp(SZVProtocolAM* am,
                                                           IZVTCPSocketInterface* SZVProtocolAM::*member) {
  if (am == nullptr) return {};
  std::scoped_lock lock(am->socket_lock);
  const void* socket = am->*member;
  // A member still waiting for its opening gives null, so SendCmd and SendData cannot send on it
  // ahead of the opening.
  if (std::find(am->unopened.begin(), am->unopened.end(), socket) != am->unopened.end()) return {};
  return ZVComPtr<IZVTCPSocketInterface>::Share(am->*member);
}

namespace {

uint64_t RefusedSeals(IZVUDPSocketInterface* udp) {
  // 0 for a null socket or for a socket without datagram sealing.
  const ZVDatagramSealing* sealing = udp != nullptr ? ZVDatagramSealingOf(udp) : nullptr;
  return sealing != nullptr ? sealing->RefusedSeals().Total() : 0;
}

}  // namespace

void SZVProtocolAM_SetUdp(SZVProtocolAM* am, ZVComPtr<IZVUDPSocketInterface> socket) {
  if (am == nullptr) return;
  IZVUDPSocketInterface* old = nullptr;
  {
    std::scoped_lock lock(am->socket_lock);
    // The old socket's reference is dropped after the lock is released, as in PutTcp.
    old = std::exchange(am->m_sktDataUDP, socket.Detach());
    // Under the lock, so a reader never misses the old socket's count
    // nor sees it twice.
    am->refused_seals_before.fetch_add(RefusedSeals(old));
  }
  ZVComPtr<IZVUDPSocketInterface>::Adopt(old).reset();
}

// Adds the server datagrams that arrived unsealed, the counts carried over from sockets already
// replaced, and the current socket's count. Example: 2 unsealed, 5 from earlier sockets and 3 now
// gives 10.
uint64_t SZVProtocolAM_ServerSealRefusals(SZVProtocolAM* am) {
  if (am == nullptr) return 0;
  // Read before the lock is taken; only the last two terms must be read together with the member.
  uint64_t total = am->unsealed_server_datagrams.load();
  std::scoped_lock lock(am->socket_lock);
  return total + am->refused_seals_before.load() + RefusedSeals(am->m_sktDataUDP);
}

bool SZVProtocolAM_IsTcp(SZVProtocolAM* am, IZVTCPSocketInterface* SZVProtocolAM::*member, const void* socket) {
  if (am == nullptr || socket == nullptr) return false;
  std::scoped_lock lock(am->socket_lock);
  // Compares addresses only and takes no reference, so the answer can be out of date once the lock
  // is released.
  return static_cast<const void*>(am->*member) == socket;
}

ZVComPtr<IZVTCPSocketInterface> SZVProtocolAM_NewTcp(SZVProtocolAM* am) {
  if (am == nullptr || am->m_socketManager == nullptr) return {};
  IZVComObject* object = am->m_socketManager->CreateSocket(kZVSocketTCPClient);
  return ZVComPtr<IZVTCPSocketInterface>::Adopt(static_cast<IZVTCPSocketInterface*>(object));
}

void SZVProtocolAM_SetServer(SZVProtocolAM* am, const char* address, uint16_t port) {
  if (am == nullptr) return;
  std::scoped_lock lock(am->socket_lock);
  CopyText(am->server_address, sizeof(am->server_address), address);
  am->server_port = port;
}

void SZVProtocolAM_ReleaseAllSocket(SZVProtocolAM* am) {
  if (am == nullptr) return;
  SZVProtocolAM_CloseMulticast(am);
  std::vector<IZVTCPSocketInterface*> extra;
  {
    // The extra TCP sockets are moved out under their lock and released outside it.
    std::scoped_lock lock(am->extra_tcp_lock);
    extra.swap(am->extra_tcp);
  }
  for (IZVTCPSocketInterface* socket : extra) ZVComPtr<IZVTCPSocketInterface>::Adopt(socket).reset();
  ZVLog_Printf(0, "start release socket!");
  // Setting each member to null goes through PutTcp or SetUdp, which also clears the member's
  // unopened mark.
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCmd, {});
  ZVLog_Printf(0, "start release m_sktCntMaster!");
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCntMaster, {});
  ZVLog_Printf(0, "start release m_sktDataTCP!");
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktDataTCP, {});
  ZVLog_Printf(0, "start release m_sktDataUDP!");
  SZVProtocolAM_SetUdp(am, {});
  ZVLog_Printf(0, "start release m_sktLsn : %x!", static_cast<unsigned>(reinterpret_cast<uintptr_t>(am->m_sktLsn)));
  ZVLog_Printf(0, "end release socket!");
}

int32_t CreateTcpCntSocket(SZVProtocolAM* am, IZVTCPSocketInterface* socket, uint8_t room_server) {
  if (am == nullptr || socket == nullptr) return 0;
  // 129 bytes, so a longer server address is cut by CopyText.
  char address[129];
  uint16_t port = 0;
  // Connects to whatever server SetServer last recorded.
  CurrentServer(am, address, sizeof(address), &port);
  return CntSocketTo(am, socket, room_server, address, port);
}

int32_t SZVProtocolAM_ConnectTo(SZVProtocolAM* am, IZVTCPSocketInterface* socket, uint8_t room_server,
                                const char* address, uint16_t port) {
  if (am == nullptr || socket == nullptr || address == nullptr) return 0;
  return CntSocketTo(am, socket, room_server, address, port);
}

int32_t SZVProtocolAM_DefaultProxyConnect(SZVProtocolAM* am, IZVTCPSocketInterface* socket, uint8_t room_server) {
  if (am == nullptr || socket == nullptr) return 0;
  char address[129];
  uint16_t port = 0;
  CurrentServer(am, address, sizeof(address), &port);
  return FallbackConnectTo(am, socket, room_server, address, port);
}

// ---- UDP and multicast ----

int32_t CreateUDPSocket(SZVProtocolAM* am, IZVUDPSocketInterface* socket, uint16_t port) {
  if (am == nullptr || socket == nullptr) return 0;
  // The settings are copied by value, so the tunnel adjustment below changes only this open and
  // not the blocks.
  ConnectSettings s = PrimarySettings(am);
  // Datagrams cannot take the HTTP tunnel: a tunnelled session sends its
  // UDP directly.
  if (s.type == kZVProxyHttp && s.http_tunnel != 0) s.type = kZVProxyNone;
  const auto open = [&](uint16_t local_port) {
    return socket->Open(&ZVBaseProtocol_OnUdpReceive, am->dispatcher, &IgnoreProbeAnswer, htons(local_port), nullptr,
                        s.type, s.proxy_host, htons(s.proxy_port), s.proxy_user, s.proxy_password) != 0
               ? 1
               : 0;
  };
  // Tries the configured port first and, if that open fails, tries again on the same socket with
  // port 0. Returns 0 or 1.
  int32_t result = open(port);
  ZVLog_Printf(0, "CreateUDPSocket[%d]: @ port %d ", result, static_cast<int>(port));
  if (result == 0) {
    result = open(0);
    ZVLog_Printf(0, "CreateUDPSocket[%d]: @ port %d ", result, 0);
  }
  return result;
}

int32_t CreateMTPSocket(SZVProtocolAM* am, IZVUDPSocketInterface* socket, const char* group, uint16_t port,
                        const char* bind_address, uint8_t receiver) {
  // A null group gives 0 without touching the socket.
  if (am == nullptr || socket == nullptr || group == nullptr) return 0;
  // The bind address is set before OpenMulticast so that the open uses it.
  socket->SetBindIP(bind_address);
  const int32_t result = socket->OpenMulticast(&ZVBaseProtocol_OnMulticastReceive, nullptr, am->dispatcher, group,
                                               htons(port), 0, kMulticastTtl, receiver) != 0
                             ? 1
                             : 0;
  ZVLog_Printf(0, "CreateMTPSocket[%d]: @ MIP/port %s/%d  bindip[%s] receiver[%d]", result, group,
               static_cast<int>(port), bind_address != nullptr ? bind_address : "", static_cast<int>(receiver));
  return result;
}

int32_t SZVProtocolAM_CreateDataUDPSocket(SZVProtocolAM* am) {
  if (am == nullptr) return 0;
  // The old data socket is dropped first, so while the new one opens the member is null and UDP
  // sends through ShareUdp give 0.
  SZVProtocolAM_SetUdp(am, {});
  ZVComPtr<IZVUDPSocketInterface> socket = NewUdp(am);
  if (!socket) {
    ZVLog_Printf(0, "SZVProtocolAM_CreateDataUDPSocket: no UDP socket");
    return 0;
  }
  uint16_t port = 0;
  int32_t speed = 0;
  uint8_t reliable = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    ZVMParam* p = am->m_pAMParam;
    port = p->UDPPort;
    // The default is written back into the parameter block, so later readers see 3 instead of 0.
    if (p->NetworkSpeed == 0) p->NetworkSpeed = kDefaultNetworkSpeed;
    speed = p->NetworkSpeed;
    reliable = p->m_bSupportRUDP;
  }
  const int32_t result = CreateUDPSocket(am, socket.get(), port);
  // The window and reliable delivery are set up even after a failed open; such a socket is
  // released at return.
  socket->SetRUDPWindow(speed);
  ZVLog_Printf(0, "m_bSupportRUDP = %d", static_cast<int>(reliable));
  // A failed StartRUDP is only logged; an open socket still becomes the data socket.
  if (reliable != 0 && socket->StartRUDP(kZVRUDPReceipts, kRudpSpare, kRudpHoldMs, kRudpMaxResends) == 0) {
    ZVLog_Printf(0, "SZVProtocolAM_CreateDataUDPSocket: reliable delivery not started");
  }
  // Only an open socket becomes the data socket: sends on a socket that
  // never opened would report what did not happen.
  if (result != 0) SZVProtocolAM_SetUdp(am, std::move(socket));
  return result;
}

bool SZVProtocolAM_CallServerUDP(SZVProtocolAM* am, uint32_t address, uint16_t port) {
  ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am);
  // Needs an open data socket. True only when ConnectPeer returns exactly 1.
  if (!udp || udp->IsOpen() == 0) return false;
  am->place.PrepareServerPeer(udp.get(), SZVProtocolAM_OwnUserID(am), address, port);
  return udp->ConnectPeer(0) == 1;
}

// Makes a socket for a caller: UDP unicast or multicast, or a TCP connection to the given server
// or the room server. The caller gets one reference, returned through ReleaseSocket. A TCP socket
// also has a second reference kept in extra_tcp until ReleaseSocket or ReleaseAllSocket.
IZVComObject* SZVProtocolAM_CreateSocket(SZVProtocolAM* am, int32_t type, const char* address, uint16_t port,
                                         const char* bind_address, uint8_t receiver) {
  if (am == nullptr) return nullptr;
  if (type == kZVSessionSocketUdp) {
    ZVComPtr<IZVUDPSocketInterface> socket = NewUdp(am);
    if (!socket) return nullptr;
    // A null or empty address means unicast on the given port; any other address is taken as a
    // multicast group.
    const bool unicast = address == nullptr || address[0] == '\0';
    const int32_t result = unicast ? CreateUDPSocket(am, socket.get(), port)
                                   : CreateMTPSocket(am, socket.get(), address, port, bind_address, receiver);
    if (result == 0) return nullptr;
    return socket.Detach();
  }
  if (type != kZVSessionSocketTcp) return nullptr;
  ZVComPtr<IZVTCPSocketInterface> socket = SZVProtocolAM_NewTcp(am);
  if (!socket) return nullptr;
  char target[129];
  uint16_t target_port = port;
  bool to_room_server = false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    // An empty address stands for the room server and port 0 for its port. Example: with both
    // empty, both defaults apply and to_room_server comes out true.
    CopyText(target, sizeof(target), address != nullptr && address[0] != '\0' ? address : am->status->szServerIP);
    if (target_port == 0) target_port = static_cast<uint16_t>(am->status->dwRoomServerPort);
    // Compared under the same session lock that holds szServerIP and dwRoomServerPort, so the two
    // sides cannot change in between.
    to_room_server = strncmp(target, am->status->szServerIP, sizeof am->status->szServerIP) == 0 &&
                     target_port == static_cast<uint16_t>(am->status->dwRoomServerPort);
  }
  // Records the target as the current server; CreateTcpCntSocket and
  // SZVProtocolAM_DefaultProxyConnect use it from then on.
  SZVProtocolAM_SetServer(am, target, target_port);
  // Connects to its own copies: a login thread may set another server
  // address meanwhile.
  if (CntSocketTo(am, socket.get(), 0, target, target_port) == 0) return nullptr;
  // The room server binds a connection of a member by its first packet:
  // this one speaks for him from the start, so it opens with the heartbeat
  // that proves his place, before the caller's data and before the
  // heartbeats of the extra list.  Another server is told nothing of it.
  const std::vector<uint8_t> opening =
      to_room_server ? am->place.ExtraOpening(SZVProtocolAM_OwnUserID(am)) : std::vector<uint8_t>{};
  if (!opening.empty()) {
    SZVProtocolAM_SocketSend(socket.get(), opening.data(), static_cast<int32_t>(opening.size()), 1, 0, 1, 1);
  }
  {
    std::scoped_lock lock(am->extra_tcp_lock);
    // A second reference for extra_tcp; the Detach below hands the first one to the caller.
    am->extra_tcp.push_back(ZVComPtr<IZVTCPSocketInterface>(socket).Detach());
  }
  return socket.Detach();
}

// For TCP, the extra_tcp reference is dropped first if the socket is listed. Then, for TCP and UDP
// alike, the caller's reference is dropped. Any other type returns without releasing anything.
void SZVProtocolAM_ReleaseSocket(SZVProtocolAM* am, int32_t type, IZVComObject* socket) {
  if (am == nullptr || socket == nullptr) return;
  if (type == kZVSessionSocketTcp) {
    IZVTCPSocketInterface* listed = nullptr;
    {
      std::scoped_lock lock(am->extra_tcp_lock);
      auto it = std::find(am->extra_tcp.begin(), am->extra_tcp.end(), static_cast<IZVTCPSocketInterface*>(socket));
      if (it != am->extra_tcp.end()) {
        listed = *it;
        am->extra_tcp.erase(it);
      }
    }
    ZVComPtr<IZVTCPSocketInterface>::Adopt(listed).reset();
  } else if (type != kZVSessionSocketUdp) {
    return;
  }
  ZVComPtr<IZVComObject>::Adopt(socket).reset();
}

// Only records the group and port; SZVProtocolAM_JoinMulticast reads them.
void SZVProtocolAM_SetMulticastGroup(SZVProtocolAM* am, uint64_t address, uint32_t port) {
  if (am == nullptr) return;
  std::scoped_lock lock(am->multicast_lock);
  am->multicast_address = address;
  am->multicast_port = port;
}

// Returns at once if a group is already joined. Otherwise it opens one multicast socket for each
// distinct IPv4 address of an interface that is up, or only for the one equal to MulticastBindIP
// unless that is 0.0.0.0. multicast_joined is set once any of them opens.
void SZVProtocolAM_JoinMulticast(SZVProtocolAM* am, uint8_t receiver) {
  if (am == nullptr) return;
  uint64_t group_address = 0;
  uint32_t group_port = 0;
  {
    std::scoped_lock lock(am->multicast_lock);
    if (am->multicast_joined != 0) return;
    group_address = am->multicast_address;
    group_port = am->multicast_port;
  }
  char bind_ip[34];
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    CopyText(bind_ip, sizeof(bind_ip), am->m_pAMParam->MulticastBindIP);
  }
  char group[INET_ADDRSTRLEN] = {};
  in_addr group_in{};
  // The low 32 bits of the stored address are used as the in_addr value, without conversion.
  group_in.s_addr = static_cast<uint32_t>(group_address);
  inet_ntop(AF_INET, &group_in, group, sizeof(group));

  // The local addresses come from the interfaces themselves: the host name
  // resolves to 127.0.1.1 on Debian, which no interface carries.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    ZVLog_Printf(0, "SZVProtocolAM_JoinMulticast: no interface list, nothing joined");
    return;
  }
  std::vector<std::string> locals;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    // Interfaces that are down are skipped, so no socket is bound to them.
    if ((it->ifa_flags & IFF_UP) == 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof(text));
    // An address carried by more than one interface entry gets only one socket.
    if (std::find(locals.begin(), locals.end(), text) == locals.end()) locals.emplace_back(text);
  }
  freeifaddrs(list);

  const bool any = std::strcmp(bind_ip, "0.0.0.0") == 0;
  for (const std::string& local : locals) {
    if (!any && local != bind_ip) continue;
    ZVComPtr<IZVUDPSocketInterface> socket = NewUdp(am);
    if (!socket) continue;
    if (CreateMTPSocket(am, socket.get(), group, static_cast<uint16_t>(group_port), local.c_str(), receiver) == 0) {
      continue;
    }
    std::scoped_lock lock(am->multicast_lock);
    am->multicast_joined = 1;
    am->multicast_sockets.push_back(socket.Detach());
  }
}

// The sockets are swapped out and joined is cleared under the lock, and the sockets are released
// outside it. After this, JoinMulticast can join again.
void SZVProtocolAM_CloseMulticast(SZVProtocolAM* am) {
  if (am == nullptr) return;
  std::vector<IZVUDPSocketInterface*> sockets;
  {
    std::scoped_lock lock(am->multicast_lock);
    sockets.swap(am->multicast_sockets);
    am->multicast_joined = 0;
  }
  for (IZVUDPSocketInterface* socket : sockets) ZVComPtr<IZVUDPSocketInterface>::Adopt(socket).reset();
}

int SZVProtocolAM_MulticastCount(SZVProtocolAM* am) {
  if (am == nullptr) return 0;
  std::scoped_lock lock(am->multicast_lock);
  return static_cast<int>(am->multicast_sockets.size());
}

// ---- Timers ----

void SZVProtocolAM_StartTimer(SZVProtocolAM* am, uint32_t id, uint32_t period_ms) {
  if (am == nullptr) return;
  // Does nothing if the dispatcher has no timer.
  if (ZVTimer* timer = ZVBaseProtocol_Timer(am->dispatcher)) {
    ZVTimer_AddTimer(timer, id, period_ms, &SZVProtocolAM_TimerCallback, am);
  }
}

void SZVProtocolAM_StopTimer(SZVProtocolAM* am, uint32_t id) {
  if (am == nullptr) return;
  if (ZVTimer* timer = ZVBaseProtocol_Timer(am->dispatcher)) ZVTimer_RemoveTimer(timer, id);
}

// ---- State and own record ----

int32_t SZVProtocolAM_GetLoginState(SZVProtocolAM* am) {
  // Without a session or status block the state reads as idle.
  if (am == nullptr || am->status == nullptr) return kZVLoginStateIdle;
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  return am->status->nState;
}

void SZVProtocolAM_SetLoginState(SZVProtocolAM* am, int32_t state) {
  if (am == nullptr || am->status == nullptr) return;
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  am->status->nState = state;
}

void SZVProtocolAM_SetUserTypeEx(SZVProtocolAM* am, int32_t type_ex) {
  if (am == nullptr || am->status == nullptr) return;
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  am->status->MyUserInfo.UserTypeEx = type_ex;
}

uint32_t SZVProtocolAM_OwnUserID(SZVProtocolAM* am) {
  if (am == nullptr || am->status == nullptr) return 0;
  std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
  return am->status->MyUserInfo.dwUserID;
}

uint64_t SZVProtocolAM_PlaceProof(SZVProtocolAM* am) { return am != nullptr ? am->place.Proof() : 0; }

void SZVProtocolAM_ForgetPlace(SZVProtocolAM* am) {
  if (am != nullptr) am->place.Forget();
}

// Each byte of a word sets one field to the byte's value minus 1; a byte of 0 leaves its field
// unchanged. For the receive word, bytes 0 to 2 are ReceiveProtocol, AudioReceiveProtocol and
// ScreenReceiveProtocol. For the send word, they are SendProtocol, ScreenSendProtocol and
// AudioSendProtocol. Example: (1,1) sets ReceiveProtocol and SendProtocol to 0 and leaves the
// rest.
void SZVProtocolAM_SetNetAllProtocol(SZVProtocolAM* am, uint32_t receive_word, uint32_t send_word) {
  if (am == nullptr) return;
  int32_t rv = 0, ra = 0, rs = 0, sv = 0, sa = 0, ss = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    ZVMParam* p = am->m_pAMParam;
    const auto apply = [](int32_t* field, uint32_t word, int byte) {
      const uint32_t value = (word >> (8 * byte)) & 0xFF;
      if (value != 0) *field = static_cast<int32_t>(value) - 1;
    };
    apply(&p->ReceiveProtocol, receive_word, 0);
    apply(&p->AudioReceiveProtocol, receive_word, 1);
    apply(&p->ScreenReceiveProtocol, receive_word, 2);
    apply(&p->SendProtocol, send_word, 0);
    apply(&p->ScreenSendProtocol, send_word, 1);
    apply(&p->AudioSendProtocol, send_word, 2);
    // The values are copied under the lock, so the log after the lock shows exactly what was
    // written.
    rv = p->ReceiveProtocol;
    ra = p->AudioReceiveProtocol;
    rs = p->ScreenReceiveProtocol;
    sv = p->SendProtocol;
    sa = p->AudioSendProtocol;
    ss = p->ScreenSendProtocol;
  }
  ZVLog_Printf(0,
               "SZVProtocolAM_SetNetAllProtocol -> RcvProtocol(%d)[A:%d V:%d S:%d], SendProtocol(%d)[A:%d V:%d S:%d]",
               static_cast<int>(receive_word), ra, rv, rs, static_cast<int>(send_word), sa, sv, ss);
}

// ---- Sends ----

int32_t SZVProtocolAM_SendCmd(SZVProtocolAM* am, const uint8_t* packet, int32_t length, uint8_t pack, int32_t rate,
                              int32_t importance, uint8_t split) {
  if (am == nullptr) return 0;
  // SendRefs holds both command-path sockets for the length of the call.
  SendRefs refs(am);
  return SZVProtocolAM_SendCmd(refs.targets, packet, length, pack, rate, importance, split);
}

int32_t SZVProtocolAM_SendData(SZVProtocolAM* am, const uint8_t* packet, int32_t length, uint8_t pack, int32_t rate,
                               int32_t importance, uint8_t split) {
  if (am == nullptr) return 0;
  SendRefs refs(am);
  return SZVProtocolAM_SendData(refs.targets, packet, length, pack, rate, importance, split);
}

void SZVProtocolAM_WaitCmdSendDrained(SZVProtocolAM* am, uint32_t timeout_ms) {
  if (am == nullptr) return;
  // Waits only on the command socket. It is null while that socket is waiting for its opening.
  SendRefs refs(am);
  SZVProtocolAM_WaitSendDrained(refs.targets.m_sktCmd, timeout_ms);
}

void SZVProtocolAM_GetTCPDropRate(SZVProtocolAM* am, int32_t* rate) {
  if (am == nullptr) {
    if (rate != nullptr) *rate = 0;
    return;
  }
  SendRefs refs(am);
  SZVProtocolAM_GetTCPDropRate(refs.targets, rate);
}

bool SZVProtocolAM_CanSendUDP(SZVProtocolAM* am) {
  if (am == nullptr || am->status == nullptr) return false;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    // The in-room bit of the own record is enough to allow UDP.
    if ((am->status->MyUserInfo.dwStatus & kZVUserStatusInRoom) != 0) return true;
  }
  // Otherwise UDP is allowed only if the peer endpoint has a connection; it is asked after the
  // session lock is released.
  return am->peer && am->peer->ConnectionCount() > 0;
}

int32_t SZVProtocolAM_SendToRUDP(SZVProtocolAM* am, uint32_t address, uint16_t port, const uint8_t* packet,
                                 int32_t length, int32_t repeat, uint16_t* sequence, uint32_t owner_key,
                                 uint32_t stream_key, uint8_t pack, int32_t pace_kbps, uint8_t split) {
  // Returns 0 without touching the socket when UDP is not allowed.
  if (!SZVProtocolAM_CanSendUDP(am)) return 0;
  ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am);
  return SZVProtocolAM_UDPSendToEx(udp.get(), address, port, packet, length, repeat, sequence, owner_key, stream_key,
                                   pack, pace_kbps, split);
}

int32_t SZVProtocolAM_SendToUDP(SZVProtocolAM* am, uint32_t address, uint16_t port, const uint8_t* packet,
                                int32_t length, int32_t repeat, uint8_t pack, int32_t pace_kbps, uint8_t split) {
  if (!SZVProtocolAM_CanSendUDP(am)) return 0;
  ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am);
  return SZVProtocolAM_UDPSendTo(udp.get(), address, port, packet, length, repeat, pack, pace_kbps, split);
}

void SZVProtocolAM_GetRUDPLoss(SZVProtocolAM* am, int32_t* rudp_loss, int32_t* raw_loss, int32_t* recover_rate,
                               uint8_t up) {
  // Without a data socket, or with a null session, it returns and leaves the outputs untouched.
  ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am);
  if (!udp) return;
  uint32_t address = 0;
  uint16_t port = 0;
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(am->status));
    // Losses are read for the server's data address taken from the status block.
    address = static_cast<uint32_t>(am->status->llServerIP);
    port = static_cast<uint16_t>(am->status->SrvDataUDPPort);
  }
  if (rudp_loss != nullptr) *rudp_loss = udp->GetRUDPLoss(address, port, up);
  if (raw_loss != nullptr) *raw_loss = udp->GetRawLoss(address, port, up);
  if (recover_rate != nullptr) *recover_rate = udp->GetRecoverRate(address, port, up);
}

int32_t SZVProtocolAM_UDPSendTo(IZVUDPSocketInterface* socket, uint32_t address, uint16_t port, const uint8_t* packet,
                                int32_t length, int32_t repeat, uint8_t pack, int32_t pace_kbps, uint8_t split) {
  // A null socket gives 0; otherwise the socket's result is passed on unchanged.
  if (socket == nullptr) return 0;
  return socket->SendTo(address, port, packet, length, repeat, pack, pace_kbps, split);
}

int32_t SZVProtocolAM_UDPSendToEx(IZVUDPSocketInterface* socket, uint32_t address, uint16_t port, const uint8_t* packet,
                                  int32_t length, int32_t repeat, uint16_t* sequence, uint32_t owner_key,
                                  uint32_t stream_key, uint8_t pack, int32_t pace_kbps, uint8_t split) {
  // A null socket gives 0; sequence, owner_key and stream_key are passed straight to SendToEx.
  if (socket == nullptr) return 0;
  return socket->SendToEx(address, port, packet, length, repeat, sequence, owner_key, stream_key, pack, pace_kbps,
                          split);
}
