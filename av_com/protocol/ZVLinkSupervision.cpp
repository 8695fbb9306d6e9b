#include "av_com/protocol/ZVLinkSupervision.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/ZVSessionSend.h"

namespace {

// Link checks (one a second) that wait for a closed connection's notice.
constexpr int kCloseNoticeWaits = 5;
// Failed re-attach tries after which each further failure asks whether the
// master takes connections.
constexpr int kZVReattachTriesBeforeMasterCheck = 3;

using Lock = std::scoped_lock<CZVLocker_C>;

bool Connected(const ZVComPtr<IZVTCPSocketInterface>& socket) { return socket && socket->IsConnected() != 0; }

// A logout, a leave or the destruction is under way: a re-attach stops and
// nothing it would restore is restored.
bool Stopping(SZVProtocolAM* am) {
  return am->running.load() == 0 || am->cancel.load() != 0 || am->leaving.load() != 0;
}

int32_t SendOn(const ZVComPtr<IZVTCPSocketInterface>& socket, const std::vector<uint8_t>& packet) {
  return SZVProtocolAM_SocketSend(socket.get(), packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 1, 1);
}

// The room server the session logged in to.  The re-attach and the data
// connection go there rather than to whatever server another connect of the
// object named last (the SDK core's extra sockets may point elsewhere).
void RoomServer(SZVProtocolAM* am, char* address, size_t capacity, uint16_t* port) {
  Lock lock(ZVMStatus_SessionLock(am->status));
  std::snprintf(address, capacity, "%s", am->status->szServerIP);
  *port = static_cast<uint16_t>(am->status->dwRoomServerPort);
}

std::string Dotted(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Whether the master takes a connection now (connected and let go at once;
// nothing is sent on it).  While the room server's port refuses the
// re-attach, a master that answers means the service started again without
// that room server: the session went with it, and a new login finds the
// room server that serves now.
bool MasterTakesConnections(SZVProtocolAM* am) {
  char address[sizeof am->m_pAMParam->ServerListenIP + 1] = {};
  uint16_t port = 0;
  {
    Lock lock(ZVMStatus_SessionLock(am->status));
    std::memcpy(address, am->m_pAMParam->ServerListenIP, sizeof am->m_pAMParam->ServerListenIP);
    port = am->m_pAMParam->ServerListenPort;
  }
  if (address[0] == 0 || port == 0) return false;
  ZVComPtr<IZVTCPSocketInterface> probe = SZVProtocolAM_NewTcp(am);
  if (!probe) return false;
  const bool taken = SZVProtocolAM_ConnectTo(am, probe.get(), 0, address, port) != 0;
  probe->Close();
  return taken;
}

void ReattachThread(std::stop_token st, SZVProtocolAM* am) {
  // A stop ends the pause between two connection tries at once.
  std::stop_callback wake(st, [am] { am->reattach_wake.Set(); });
  // The owner hears of the loss now, not only when the tries give up.
  if (!Stopping(am)) SZVProtocolAM_NotifyStatus(am, kZVEventLinkDown, nullptr, 0);
  const int32_t ok = SZVProtocolAM_ReattachCmdSocket(am);
  if (ok == 0 && !Stopping(am)) SZVProtocolAM_NotifyStatus(am, kZVEventLinkLost, nullptr, 0);
  // Last: a thread that is not busy is only returning, so joining it under
  // the timer's lock cannot wait for anything.
  am->reattach_busy.store(false);
}

// Timer thread, under the timer's lock: only starts the thread.
void StartReattach(SZVProtocolAM* am) {
  std::scoped_lock lock(am->reattach_lock);
  if (am->reattach_closed) return;
  if (am->reattach_busy.load()) {
    // Cannot happen while the link timers run; the check comes back so
    // the loss is not forgotten.
    ZVLog_Printf(0, "OnTimer: a re-attach is still running");
    SZVProtocolAM_StartTimer(am, kZVTimerLinkCheck, kZVLinkCheckMs);
    return;
  }
  // A finished thread that nobody joined yet.
  ZVStopThread(&am->m_hThreadReattach);
  am->reattach_wake.Reset();
  am->reattach_busy.store(true);
  if (!ZVStartThread(&am->m_hThreadReattach, [am](std::stop_token st) { ReattachThread(st, am); })) {
    am->reattach_busy.store(false);
    ZVLog_Printf(0, "OnTimer: re-attach thread not started");
    SZVProtocolAM_PostStatus(am, kZVEventLinkLost, nullptr, 0);
  }
}

}  // namespace

uint32_t SZVProtocolAM_LinkIntervalMs(SZVProtocolAM* am) {
  uint32_t interval = 0;
  {
    Lock lock(ZVMStatus_SessionLock(am->status));
    interval = am->status->dwLinkInterval;
  }
  return interval != 0 ? interval : kZVDefaultLinkIntervalMs;
}

void SZVProtocolAM_StartLinkTimers(SZVProtocolAM* am) {
  if (am == nullptr) return;
  uint32_t given = 0;
  {
    Lock lock(ZVMStatus_SessionLock(am->status));
    given = am->status->dwLinkInterval;
  }
  if (given == 0) {
    ZVLog_Printf(0, "Link interval 0 from the server: %u ms used", kZVDefaultLinkIntervalMs);
  }
  const uint32_t interval = given != 0 ? given : kZVDefaultLinkIntervalMs;
  SZVProtocolAM_StartTimer(am, kZVTimerHeartbeat, interval / 2 != 0 ? interval / 2 : 1);
  SZVProtocolAM_StartTimer(am, kZVTimerLinkCheck, kZVLinkCheckMs);
}

void SZVProtocolAM_SendHeartbeat(SZVProtocolAM* am) {
  if (am == nullptr || SZVProtocolAM_GetLoginState(am) == kZVLoginStatePeer) return;
  const uint32_t own_id = SZVProtocolAM_OwnUserID(am);
  // Connections that are bound already: no proof again.
  const std::vector<uint8_t> command = ZVByteAppender(ZVLinkCmdWord(CNT_HEARTBEAT, 0)).U32(own_id).b;
  SZVProtocolAM_SendCmd(am, command.data(), static_cast<int32_t>(command.size()), 1, 0, 1, 1);
  const std::vector<uint8_t> data = ZVByteAppender(ZVLinkCmdWord(CNT_HEARTBEAT, 1)).U32(own_id).b;
  ZVComPtr<IZVTCPSocketInterface> data_tcp = SZVProtocolAM_ShareOpenTcp(am, &SZVProtocolAM::m_sktDataTCP);
  if (Connected(data_tcp)) SendOn(data_tcp, data);
  std::scoped_lock lock(am->extra_tcp_lock);
  for (IZVTCPSocketInterface* socket : am->extra_tcp) {
    if (socket != nullptr && socket->IsConnected() != 0) {
      SZVProtocolAM_SocketSend(socket, data.data(), static_cast<int32_t>(data.size()), 1, 0, 1, 1);
    }
  }
}

void OnTimer(SZVProtocolAM* am) {
  if (am == nullptr || Stopping(am)) return;
  bool down = false;
  bool notice_pending = false;
  {
    ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCmd);
    ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster);
    down = !Connected(cmd) && !Connected(master);
    // A closed command connection has its close notice queued behind the
    // packets it delivered.  Until a receive worker reaches the notice,
    // those packets (a server logout that came just before the close) are
    // not handled yet, and a re-attach would replace the connection they
    // are checked against: the check waits for the notice.
    notice_pending = down && cmd && am->closed_notice_socket.load() != static_cast<const void*>(cmd.get());
  }
  if (SZVProtocolAM_GetLoginState(am) == kZVLoginStatePeer) return;
  // Bounded: a connection that never reports its close still counts as
  // lost after a few checks.
  if (notice_pending && am->close_notice_waits.fetch_add(1) < kCloseNoticeWaits) return;
  am->close_notice_waits.store(0);
  if (!down) {
    const uint64_t limit = 2ull * SZVProtocolAM_LinkIntervalMs(am);
    Lock lock(ZVMStatus_SessionLock(am->status));
    const uint32_t silent = ZVGetTickCount_C() - am->status->dwLastLinkTime;
    down = silent > limit && (am->status->MyUserInfo.dwStatus & kZVUserStatusLoggedIn) != 0;
  }
  if (!down) return;
  ZVLog_Printf(0, "OnTimer: Disconnect sktCmd");
  SZVProtocolAM_StopTimer(am, kZVTimerLinkCheck);
  SZVProtocolAM_StopTimer(am, kZVTimerHeartbeat);
  ZVDetectNet_Stop(am);
  // The tries take up to 15 s: never here, under the timer's lock.
  StartReattach(am);
}

void SZVProtocolAM_NoteTcpArrival(SZVProtocolAM* am, const uint8_t* data, size_t size, const void* socket) {
  if (am == nullptr || data == nullptr || size < 4 || socket == nullptr) return;
  // Only the command word is read: this runs for every TCP packet, and the
  // worker checks and logs the packet in full later.
  const uint32_t word = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                        (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
  if (ZVCmdWord_Kind(word) != kZVKindCommand || ZVCmdWord_Group(word) != kZVGroupSession ||
      ZVCmdWord_Command(word) != CNT_DETECT_LINK) {
    return;
  }
  // Compared, not shared: a reference taken here could be the last one and
  // end the socket on its own thread.
  {
    std::scoped_lock lock(am->socket_lock);
    if (am->m_sktCmd != socket) return;
  }
  if (am->status == nullptr) return;
  Lock lock(ZVMStatus_SessionLock(am->status));
  am->status->dwLastLinkTime = ZVGetTickCount_C();
}

int32_t SZVProtocolAM_ReattachCmdSocket(SZVProtocolAM* am) {
  if (am == nullptr) return 0;
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCmd, {});
  char address[129] = {};
  uint16_t port = 0;
  RoomServer(am, address, sizeof address, &port);
  ZVComPtr<IZVTCPSocketInterface> connected;
  for (int attempt = 1; attempt <= kZVReattachTries; ++attempt) {
    if (Stopping(am)) return 1;
    // A fresh socket per try, put into the member before its connect, so
    // a logout can close a connect in progress; nothing is sent on it
    // before the request (the server takes a first packet of anything else
    // for data from no member and closes the connection).
    ZVComPtr<IZVTCPSocketInterface> socket = SZVProtocolAM_NewTcp(am);
    IZVTCPSocketInterface* raw = socket.get();
    SZVProtocolAM_SetTcpUnopened(am, &SZVProtocolAM::m_sktCmd, std::move(socket));
    ZVComPtr<IZVTCPSocketInterface> held = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCmd);
    const int32_t ok = raw != nullptr && held.get() == raw ? SZVProtocolAM_ConnectTo(am, raw, 1, address, port) : 0;
    if (Stopping(am)) return 1;
    if (ok != 0) {
      connected = std::move(held);
      break;
    }
    ZVLog_Printf(0, "ReattachCmdSocket: try %d of %d to %s:%u failed", attempt, kZVReattachTries, address,
                 static_cast<unsigned>(port));
    // A room server that only restarts or is briefly out of reach gets the
    // first tries to itself.
    if (attempt >= kZVReattachTriesBeforeMasterCheck && attempt < kZVReattachTries && MasterTakesConnections(am)) {
      // Waiting out the other tries would only hold back the new login.
      if (Stopping(am)) return 1;
      ZVLog_Printf(0, "ReattachCmdSocket: the master answers while the room server does not; re-attach given up");
      return 0;
    }
    // A pause between tries, which a stop ends early.
    if (attempt < kZVReattachTries) (void)am->reattach_wake.Wait(kZVReattachPauseMs);
  }
  if (!connected) return 0;

  const uint32_t remote = connected->GetRemoteIP();
  {
    Lock lock(ZVMStatus_SessionLock(am->status));
    am->status->llServerIP = remote;
    std::snprintf(am->status->szServerIP, sizeof am->status->szServerIP, "%s", Dotted(remote).c_str());
  }
  // Armed before the request goes out: an answer that comes back at once
  // then finds the request awaited and timer 5 already there to stop.
  am->reattach_waiting.store(true);
  SZVProtocolAM_StartTimer(am, kZVTimerReattachAnswer, kZVReattachAnswerMs);
  // The proof of the place: without it the server takes the request for a
  // stranger's, and with the proof of a place another client took, tells
  // this one that it was put out.
  SZVProtocolAM_SendOpening(am, connected.get(), am->place.ReattachRequest(SZVProtocolAM_OwnUserID(am)));
  ZVLog_Printf(0, "ReattachCmdSocket: re-attach asked of %s:%u", address, static_cast<unsigned>(port));
  // A logout that came while the request went out must not leave timer 5.
  if (Stopping(am)) {
    am->reattach_waiting.store(false);
    SZVProtocolAM_StopTimer(am, kZVTimerReattachAnswer);
  }
  return 1;
}

void SZVProtocolAM_RcvUpdateCmdTcp(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  if (am == nullptr) return;
  if (payload == nullptr || length < 1) {
    ZVLog_Printf(0, "CNT_UPDATE_CMD_TCP of %u bytes dropped", length);
    return;
  }
  const uint8_t result = payload[0];
  if (!am->reattach_waiting.exchange(false) || Stopping(am)) {
    ZVLog_Printf(0, "CNT_UPDATE_CMD_TCP Res[%X] without a re-attach under way, ignored", result);
    return;
  }
  SZVProtocolAM_StopTimer(am, kZVTimerReattachAnswer);
  ZVLog_Printf(0, "CNT_UPDATE_CMD_TCP Res[%X]", result);
  if (result != 1) {
    SZVProtocolAM_NotifyStatus(am, kZVEventLinkLost, nullptr, 0);
    return;
  }
  // Renewed before the link check runs again: the last sign of life is
  // from before the cut and would declare the new link lost at once.
  {
    Lock lock(ZVMStatus_SessionLock(am->status));
    am->status->dwLastLinkTime = ZVGetTickCount_C();
  }
  SZVProtocolAM_StartLinkTimers(am);
  SZVProtocolAM_OpenDataTCP(am);
  // The loss of the link stopped the network detection; the session is in
  // its room again, so it runs again as after the room login.
  ZVDetectNet_Start(am);
  SZVProtocolAM_NotifyStatus(am, kZVEventLinkBack, nullptr, 0);
}

void SZVProtocolAM_ReattachAnswerMissing(SZVProtocolAM* am) {
  if (am == nullptr) return;
  SZVProtocolAM_StopTimer(am, kZVTimerReattachAnswer);
  if (!am->reattach_waiting.exchange(false) || Stopping(am)) return;
  ZVLog_Printf(0, "ReattachCmdSocket: no answer within %u ms", kZVReattachAnswerMs);
  SZVProtocolAM_NotifyStatus(am, kZVEventLinkLost, nullptr, 0);
}

void SZVProtocolAM_OpenDataTCP(SZVProtocolAM* am) {
  if (am == nullptr) return;
  {
    ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCmd);
    if (!Connected(cmd)) return;
  }
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktDataTCP, {});
  ZVComPtr<IZVTCPSocketInterface> socket = SZVProtocolAM_NewTcp(am);
  if (!socket) return;
  char address[129] = {};
  uint16_t port = 0;
  RoomServer(am, address, sizeof address, &port);
  if (SZVProtocolAM_ConnectTo(am, socket.get(), 0, address, port) == 0) {
    ZVLog_Printf(0, "SZVProtocolAM_OpenDataTCP: %s:%u not reached", address, static_cast<unsigned>(port));
    return;
  }
  // The member first, so what the server relays on the new connection
  // passes the connection check from the first packet on; the sends pass
  // it over until its binding is queued.
  SZVProtocolAM_SetTcpUnopened(am, &SZVProtocolAM::m_sktDataTCP, ZVComPtr<IZVTCPSocketInterface>(socket));
  // The server binds the connection to the session by its first packet,
  // which proves the place.
  SZVProtocolAM_SendOpening(am, socket.get(), am->place.DataOpening(SZVProtocolAM_OwnUserID(am)));
}

void SZVProtocolAM_StopLinkSupervision(SZVProtocolAM* am) {
  if (am == nullptr) return;
  SZVProtocolAM_StopTimer(am, kZVTimerLinkCheck);
  SZVProtocolAM_StopTimer(am, kZVTimerHeartbeat);
  am->reattach_waiting.store(false);
  SZVProtocolAM_StopTimer(am, kZVTimerReattachAnswer);
  std::jthread thread;
  {
    std::scoped_lock lock(am->reattach_lock);
    // The owner may answer event 65555 on the re-attach thread itself; that
    // thread is joined later, never by itself.
    if (am->m_hThreadReattach.joinable() && am->m_hThreadReattach.get_id() != std::this_thread::get_id()) {
      thread = std::move(am->m_hThreadReattach);
    }
  }
  if (!thread.joinable()) return;
  // Its stop callback wakes the pause between two connection tries.
  thread.request_stop();
  if (am->reattach_busy.load()) {
    // A connect in progress ends when its socket closes.
    ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCmd);
    if (cmd && cmd->IsConnected() == 0) cmd->Close();
  }
  ZVStopThread(&thread);
  ZVLog_Printf(0, "SZVProtocolAM_StopLinkSupervision: re-attach thread ended");
}

void SZVProtocolAM_ShutdownLinkSupervision(SZVProtocolAM* am) {
  if (am == nullptr) return;
  {
    std::scoped_lock lock(am->reattach_lock);
    am->reattach_closed = true;
  }
  SZVProtocolAM_StopLinkSupervision(am);
}

bool SZVProtocolAM_ReattachRunning(SZVProtocolAM* am) { return am != nullptr && am->reattach_busy.load(); }
