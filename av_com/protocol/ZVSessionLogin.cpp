#include "av_com/protocol/ZVSessionLogin.h"

#include <arpa/inet.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/ZVLinkSupervision.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVSessionPeer.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVRoomUserList.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionHandlers.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/ZVSessionSend.h"

namespace {

// Timers of the object that this module starts (the link timers are the
// link supervision's).
constexpr uint32_t kTimerCloseMaster = 4;
constexpr uint32_t kTimerRestoreData = 6;
constexpr uint32_t kCloseMasterMs = 500;
constexpr uint32_t kRestoreDataMs = 1000;

// Result codes of the login steps (event 1004 and event 4).
constexpr int32_t kResultUnreachable = 1000;
constexpr int32_t kResultNoAnswer = 255;
constexpr int32_t kResultServerRefused = 16;
constexpr int32_t kResultRoomUnknown = 11;
constexpr int32_t kResultUtf8Mismatch = 40;

// Peer endpoint answers of a master login (the far end was a peer).
bool IsPeerAnswer(int32_t result) { return result == 6 || (result >= 22 && result <= 25); }

std::atomic<uint32_t> g_user_list_resend_ms{0};

using Lock = std::scoped_lock<CZVLocker_C>;

CZVLocker_C& SessionLock(SZVProtocolAM* am) ZV_RETURN_CAPABILITY(am->status->pSessionLock) {
  return ZVMStatus_SessionLock(am->status);
}

std::string Dotted(uint64_t address) {
  in_addr a{};
  a.s_addr = static_cast<uint32_t>(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Sends on the master connection (framing 1, rate 0, importance, second 1).
int32_t SendMaster(SZVProtocolAM* am, const std::vector<uint8_t>& packet, int32_t importance) {
  ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster);
  return SZVProtocolAM_SocketSend(master.get(), packet.data(), static_cast<int32_t>(packet.size()), 1, 0, importance,
                                  1);
}

bool Connected(const ZVComPtr<IZVTCPSocketInterface>& socket) { return socket && socket->IsConnected() != 0; }

// Waits up to 100 ms for a connection's queue to drain before it goes.
void DrainQueue(const ZVComPtr<IZVTCPSocketInterface>& socket) {
  for (int i = 0; i < 100 && Connected(socket) && socket->GetSendQueueCount() > 0; ++i) ZVSleep_C(1);
}

void SetResult(SZVProtocolAM* am, int32_t result) {
  Lock lock(SessionLock(am));
  am->status->nResult = result;
}
int32_t Result(SZVProtocolAM* am) {
  Lock lock(SessionLock(am));
  return am->status->nResult;
}

// The object as the user list's host.
class ObjectHost final : public ZVUserListHost {
 public:
  explicit ObjectHost(SZVProtocolAM* am) : am_(am) {}
  int32_t SendUserListCmd(const uint8_t* packet, int32_t length) override {
    return SZVProtocolAM_SendCmd(am_, packet, length, 1, 0, 2, 1);
  }
  void StartTimer(uint32_t id, uint32_t period_ms) override { SZVProtocolAM_StartTimer(am_, id, period_ms); }
  void StopTimer(uint32_t id) override { SZVProtocolAM_StopTimer(am_, id); }
  int NotifyStatus(uint32_t code, void* data, uint32_t length) override {
    return SZVProtocolAM_NotifyStatus(am_, code, data, length);
  }
  void PostStatus(uint32_t code, const void* data, uint32_t length) override {
    SZVProtocolAM_PostStatus(am_, code, data, length);
  }
  uint32_t Tick() override { return ZVGetTickCount_C(); }
  uint32_t UserListResendMs() override {
    const uint32_t ms = g_user_list_resend_ms.load();
    return ms != 0 ? ms : kZVUserListResendMs;
  }

 private:
  SZVProtocolAM* am_;
};

// Stops the thread of an earlier login and joins it fully, so its sockets
// are free to be replaced.  The cancel flag is set too (a re-attach of the
// session that ends must not go on) and stays set for the caller to clear;
// never from the login thread itself.
void StopLoginThread(SZVProtocolAM* am) {
  am->cancel.store(1);
  std::scoped_lock owner(am->login_thread_lock);
  ZVStopThread(&am->m_hThreadLogin);
}

// Whether the login thread is to give up: its own stop (a new login, the
// cancel, destruction) or the session's cancel flag (a logout).
bool Cancelled(const SZVProtocolAM* am, const std::stop_token& stop) {
  return stop.stop_requested() || am->cancel.load() != 0;
}

// A login step awaits its answer on socket: from now on the close of that
// connection ends the wait.
void ArmAnswerWait(SZVProtocolAM* am, const IZVTCPSocketInterface* socket) {
  am->login_answer_came.store(false);
  am->login_wait_closed.store(false);
  am->login_wait_socket.store(socket);
}

// The wait is over; true when it ended because the connection closed
// before its answer was handled.
bool EndAnswerWait(SZVProtocolAM* am) {
  am->login_wait_socket.store(nullptr);
  return am->login_wait_closed.load() && !am->login_answer_came.load();
}

// Runs a login step on the login thread: a stop wakes its wait for the
// answer.
template <class Step>
void RunLoginThread(SZVProtocolAM* am, const std::stop_token& stop, Step step) {
  std::stop_callback wake(stop, [am] { am->login_event.Set(); });
  step(am, stop);
}

// ---------------------------------------------------------------- master login

void SendLoginPack(SZVProtocolAM* am, const std::stop_token& stop) {
  char master[33] = {};
  uint16_t master_port = 0;
  int32_t connect_type = 0;
  {
    Lock lock(SessionLock(am));
    am->status->nConnectType = am->m_pAMParam->Connect;
    connect_type = am->m_pAMParam->Connect;
    memcpy(master, am->m_pAMParam->ServerListenIP, sizeof am->m_pAMParam->ServerListenIP);
    master_port = am->m_pAMParam->ServerListenPort;
  }
  SZVProtocolAM_SetServer(am, master, master_port);
  ZVLog_Printf(0, "Connecting master[%s:%d] ConnectType[%d]...", master, master_port, connect_type);

  // A fresh socket for each attempt; it is the master connection from the
  // start, so a cancel can close a connect in progress.
  auto attempt = [am, &stop]() -> int {
    ZVComPtr<IZVTCPSocketInterface> socket = SZVProtocolAM_NewTcp(am);
    IZVTCPSocketInterface* raw = socket.get();
    SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCntMaster, std::move(socket));
    if (Cancelled(am, stop) || raw == nullptr) return -1;
    ZVComPtr<IZVTCPSocketInterface> held = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster);
    if (held.get() != raw) return -1;
    const int32_t ok = CreateTcpCntSocket(am, raw, 0);
    if (Cancelled(am, stop)) return -1;
    if (ok != 0) {
      Lock lock(SessionLock(am));
      am->m_pAMParam->llMasterPeerIP = raw->GetRemoteIP();
    }
    return ok != 0 ? 1 : 0;
  };
  int connected = attempt();
  if (connected < 0) return;
  if (connected == 0) {
    std::vector<ZV_MASTERINFO> masters;
    {
      Lock lock(SessionLock(am));
      CZOvaPtrArray_C* list = am->m_pAMParam->pMasterList;
      for (int i = 0; list != nullptr && i < list->GetSize(); ++i) {
        masters.push_back(*static_cast<const ZV_MASTERINFO*>(list->GetAt(i)));
      }
    }
    for (const ZV_MASTERINFO& m : masters) {
      const uint16_t port = ntohs(m.wPort);
      if (m.szAddress[0] == 0 || (strcmp(m.szAddress, master) == 0 && port == master_port)) continue;
      SZVProtocolAM_SetServer(am, m.szAddress, port);
      ZVLog_Printf(0, "Connecting master[%s:%d]...", m.szAddress, port);
      connected = attempt();
      if (connected < 0) return;
      if (connected == 1) break;
    }
  }

  int32_t result = kResultUnreachable;
  {
    Lock lock(SessionLock(am));
    am->status->nResult = result;
    am->status->nState = kZVLoginStateServer;
  }
  bool master_login = true;
  if (connected == 1) {
    result = 0;
    ZVMasterLoginPacket packet;
    bool built = false;
    uint32_t hid = 0, version = 0, area = 0;
    uint8_t anonymous = 0, utf8 = 0;
    int32_t app_ver = 0, encode = 0, auto_room = 0;
    char user[129] = {}, guid[49] = {};
    {
      Lock lock(SessionLock(am));
      ZVMParam* p = am->m_pAMParam;
      am->status->nResult = 0;
      master_login = am->status->bMasterLogin != 0;
      if (master_login) built = ZVLogin_BuildMasterLogin(p, &am->status->MyUserInfo, false, &packet);
      hid = p->HID;
      version = p->dwVersionInfo;
      area = p->AreaID;
      anonymous = p->AnonymousUser;
      utf8 = p->ServerUTF8;
      app_ver = p->AppVer;
      encode = p->EncodeUserPwd;
      auto_room = p->m_nAutoLoginRoomID;
      memcpy(user, am->status->MyUserInfo.szUserName, sizeof user - 1);
      memcpy(guid, p->GUID, sizeof guid - 1);
    }
    if (!master_login) {
      ZVLog_Printf(0, "No SendLoginPack");
    } else if (!built) {
      // No login key: nothing was asked, so nothing can answer.
      result = kResultNoAnswer;
    } else {
      ZVLog_Printf(0, "login data:HID:%x,versionInfo:%x,bAnonymous:%d,AreaID:%x", hid, version, anonymous, area);
      am->login_event.Reset();
      ArmAnswerWait(am, SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster).get());
      SendMaster(am, packet.bytes, 1);
      ZVLog_Printf(0,
                   "SendLoginPack: ServerUTF8[%d] User[%s] Anonymous[%d] GUID[%s] AreaID[%u] AppVer[%d] "
                   "PwdType[%d-%d] AutoLoginRoomID[%d]",
                   utf8, user, anonymous, guid, area, app_ver - 16, encode, packet.mode, auto_room);
      const uint32_t timeout = ZVMParam_LoginTimeout(am->m_pAMParam);
      {
        Lock lock(SessionLock(am));
        am->m_pAMParam->dwLoginTimeout = timeout;
      }
      const bool answered = am->login_event.Wait(timeout) != 0;
      const bool closed = EndAnswerWait(am);
      if (Cancelled(am, stop)) return;
      if (!answered) {
        ZVLog_Printf(0, "SendLoginPack TimeOut[%d]", static_cast<int>(timeout));
        SetResult(am, kResultNoAnswer);
      } else if (closed) {
        ZVLog_Printf(0, "SendLoginPack: the master closed the connection before its answer");
        SetResult(am, kResultUnreachable);
      }
      result = Result(am);
    }
  }
  if (Cancelled(am, stop)) return;
  SetResult(am, result);
  ZVLog_Printf(0, "LoginMasterAck: [%d]", result);
  if (result == kResultUtf8Mismatch) ZVLog_Printf(0, "LoginMasterAck: UTF-8 not compatable, error code[%d]", result);

  int32_t state = kZVLoginStateServer;
  if (result == 0) {
    // Logged in: the master connection stays for the room request.
  } else if (IsPeerAnswer(result)) {
    // A peer endpoint answered: a peer session.  This client builds no
    // endpoint to take the connection over, so it is released here.
    Lock lock(SessionLock(am));
    am->status->nState = state = kZVLoginStatePeer;
    am->status->MyUserInfo.dwUserID = am->m_pAMParam->HID;
    am->status->CurRoom.bRoomType = 0;
  }
  if (result != 0) {
    if (Connected(SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster))) {
      SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCntMaster, {});
    }
    ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am);
    if (udp && udp->IsOpen() != 0) SZVProtocolAM_SetUdp(am, {});
  }
  if (state == kZVLoginStateServer) {
    int32_t value = result;
    SZVProtocolAM_NotifyStatus(am, kZVEventMasterLogin, &value, sizeof value);
    if (result == 0 && !master_login) SZVProtocolAM_NotifyStatus(am, kZVEventRoomList, nullptr, 0);
  }
  return;
}

// ---------------------------------------------------------------- room login

// How the room-login thread connects: the configured connect type, the
// one in use (it changes when a direct attempt failed), the proxy default
// to restore after each attempt, and the room server's port.
struct RoomConnect {
  uint8_t default_proxy = 0;
  int32_t connect = 0;
  int32_t type_in_use = 0;
  uint16_t port = 0;
};

// One address of the room server: directly (or through the connect type
// when it goes first), then once more through the configured connect type
// when a direct attempt failed.  Null when neither connected; *cancelled
// when the login was cancelled or the command socket replaced meanwhile.
ZVComPtr<IZVTCPSocketInterface> TryRoomAddress(SZVProtocolAM* am, const std::stop_token& stop, uint64_t address,
                                               RoomConnect& rc, bool* cancelled) {
  const std::string text = Dotted(address);
  for (int tries = 0; tries < 2; ++tries) {
    {
      Lock lock(SessionLock(am));
      snprintf(am->status->szServerIP, sizeof am->status->szServerIP, "%s", text.c_str());
      am->status->llServerIP = address;
      if (rc.connect != 0 && rc.type_in_use == 0) am->m_pAMParam->DefaultProxy = 0;
    }
    SZVProtocolAM_SetServer(am, text.c_str(), rc.port);
    ZVLog_Printf(0, "Start to connect slaver:%s\n", text.c_str());
    ZVComPtr<IZVTCPSocketInterface> socket = SZVProtocolAM_NewTcp(am);
    IZVTCPSocketInterface* raw = socket.get();
    // The room login goes first on it, whatever else wants to be sent.
    SZVProtocolAM_SetTcpUnopened(am, &SZVProtocolAM::m_sktCmd, std::move(socket));
    ZVComPtr<IZVTCPSocketInterface> held = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCmd);
    const int32_t ok = raw != nullptr && held.get() == raw && !Cancelled(am, stop) ? CreateTcpCntSocket(am, raw, 1) : 0;
    {
      Lock lock(SessionLock(am));
      am->m_pAMParam->DefaultProxy = rc.default_proxy;
    }
    if (Cancelled(am, stop) || raw == nullptr || held.get() != raw) {
      *cancelled = true;
      return {};
    }
    if (ok != 0) return held;
    // A direct attempt that failed is tried once more through the
    // configured connect type.
    if (rc.connect == 0 || rc.type_in_use != 0) break;
    rc.type_in_use = rc.connect;
    Lock lock(SessionLock(am));
    am->status->nConnectType = rc.type_in_use;
  }
  return {};
}

// The room server's command connection: addresses 3 and 2 first (where
// given), address 1 always; 4 is kept only.  Null when the login was
// cancelled, or when no address answered (told as result 1000).
ZVComPtr<IZVTCPSocketInterface> ConnectRoomServer(SZVProtocolAM* am, const std::stop_token& stop) {
  RoomConnect rc;
  uint64_t addresses[4] = {};
  {
    Lock lock(SessionLock(am));
    ZVMParam* p = am->m_pAMParam;
    rc.default_proxy = p->DefaultProxy;
    rc.connect = p->Connect;
    rc.type_in_use = p->bProxyFirst != 0 && rc.connect != 0 ? rc.connect : 0;
    am->status->nConnectType = rc.type_in_use;
    rc.port = static_cast<uint16_t>(am->status->dwRoomServerPort);
    memcpy(addresses, am->status->llRoomServerIP, sizeof addresses);
  }
  const bool proxy_from_start = rc.type_in_use != 0;
  const uint64_t order[3] = {addresses[2], addresses[1], addresses[0]};
  for (int k = 0; k < 3; ++k) {
    if (order[k] == 0 && k < 2) continue;
    bool cancelled = false;
    ZVComPtr<IZVTCPSocketInterface> connected = TryRoomAddress(am, stop, order[k], rc, &cancelled);
    if (cancelled) return {};
    if (connected) {
      const uint32_t remote = connected->GetRemoteIP();
      const uint32_t local = connected->GetLocalIP();
      {
        Lock lock(SessionLock(am));
        am->status->llServerIP = remote;
        snprintf(am->status->szServerIP, sizeof am->status->szServerIP, "%s", Dotted(remote).c_str());
        am->m_pAMParam->bRoomProxyUsed = proxy_from_start ? 1 : 0;
        am->status->llOwnIP = local;
        am->status->nResult = kResultUnreachable;
      }
      ZVLog_Printf(0, "Get Local IP:%x", local);
      return connected;
    }
  }
  SetResult(am, kResultUnreachable);
  SZVProtocolAM_NotifyStatus(am, kZVEventRoomLogin, nullptr, 0);
  ZVLog_Printf(0, "connect slaver:%s Failed\n", Dotted(order[2]).c_str());
  return {};
}

// The room login packet and what its log line tells.
struct RoomLoginOut {
  std::vector<uint8_t> packet;
  char out_ip[INET_ADDRSTRLEN] = {};
  uint32_t room_id = 0;
  uint32_t own_id = 0;
  int utp = 0;
  int send_p = 0;
  int rcv_p = 0;
  uint16_t udp_port = 0;
};

// Built from the status block and the parameters (which rewrites the own
// record's names as the packet carries them), its names logged.
RoomLoginOut BuildRoomLoginPacket(SZVProtocolAM* am, uint16_t udp_port) {
  RoomLoginOut out;
  out.udp_port = udp_port;
  char id_name[129] = {}, nick[129] = {};
  int utf8 = 0, want = 0;
  bool held_place = false;
  {
    ZVMStatus* s = am->status;
    Lock lock(ZVMStatus_SessionLock(s));
    ZVMParam* p = am->m_pAMParam;
    ZVRoomLoginInput in;
    in.room_id = out.room_id = s->CurRoom.dwRoomID;
    in.room_user_type = static_cast<uint8_t>(s->CurRoom.nUserType);
    in.connect_type = static_cast<uint8_t>(s->nConnectType);
    in.local_ip = s->llOwnIP;
    in.udp_port = udp_port;
    in.room_type = s->CurRoom.bRoomType;
    in.speech_excitation = s->CurRoom.bSpeechExcitation;
    in.held_place = am->place.Proof();
    held_place = in.held_place != 0;
    out.packet = ZVLogin_BuildRoomLogin(p, &s->MyUserInfo, in);
    memcpy(id_name, s->MyUserInfo.szUserName, sizeof id_name - 1);
    memcpy(nick, p->m_szNickName, sizeof nick - 1);
    out.own_id = s->MyUserInfo.dwUserID;
    out.utp = s->CurRoom.nUserType;
    out.send_p = p->SendProtocol;
    out.rcv_p = p->ReceiveProtocol;
    utf8 = p->ServerUTF8;
    want = p->bWantMemberList;
    snprintf(out.out_ip, sizeof out.out_ip, "%s", Dotted(s->llOwnIP).c_str());
  }
  if (utf8 != 0) {
    ZVLog_Printf(0, "szIDName = %s, m_szNickName=%s", ZVLog_Escape(id_name).c_str(), ZVLog_Escape(nick).c_str());
  } else {
    ZVLog_Printf(0, "LoginClass: szIDName = %s, m_szNickName=%s", ZVLog_Escape(id_name).c_str(),
                 ZVLog_Escape(nick).c_str());
  }
  ZVLog_Printf(0, "LoginSlaver, bwantMemberlist: %d", want);
  // Whether, not what: the proof is a secret.
  if (held_place) ZVLog_Printf(0, "LoginSlaver: back after a lost link, with the proof of the place held");
  return out;
}

// Sends the room login and waits for the answer's handler to end the wait;
// no answer in time, or a connection closed first, is told as result 255
// or 1000.
void SendRoomLoginAndWait(SZVProtocolAM* am, const std::stop_token& stop, IZVTCPSocketInterface* connected,
                          const RoomLoginOut& out) {
  am->login_event.Reset();
  ArmAnswerWait(am, connected);
  SZVProtocolAM_SendOpening(am, connected, out.packet);
  ZVLog_Printf(0, "LoginSlaver[CID:%u]: UserID[%u] utp[%d] SendP[%d] RcvP[%d] OutIP[%s] UDPPort[%d]", out.room_id,
               out.own_id, out.utp, out.send_p, out.rcv_p, out.out_ip, out.udp_port);
  const uint32_t timeout = ZVMParam_LoginTimeout(am->m_pAMParam);
  const bool answered = am->login_event.Wait(timeout) != 0;
  const bool closed = EndAnswerWait(am);
  if (Cancelled(am, stop) || (answered && !closed)) return;
  SetResult(am, closed ? kResultUnreachable : kResultNoAnswer);
  SZVProtocolAM_NotifyStatus(am, kZVEventRoomLogin, nullptr, 0);
  if (closed) {
    ZVLog_Printf(0, "connect slaver:%s closed before its answer\n", out.out_ip);
  } else {
    ZVLog_Printf(0, "connect slaver:%s Timeout\n", out.out_ip);
  }
}

void LoginClass(SZVProtocolAM* am, const std::stop_token& stop) {
  ZVComPtr<IZVTCPSocketInterface> connected = ConnectRoomServer(am, stop);
  if (!connected) return;
  SZVProtocolAM_CreateDataUDPSocket(am);
  uint16_t udp_port = 0;
  if (ZVComPtr<IZVUDPSocketInterface> udp = SZVProtocolAM_ShareUdp(am)) udp_port = ntohs(udp->GetLocalPort());
  const RoomLoginOut out = BuildRoomLoginPacket(am, udp_port);
  SendRoomLoginAndWait(am, stop, connected.get(), out);
}

// The UDP data path to the room server: true only when the server answered
// the probe, so a blocked UDP path falls back to TCP.
bool CallServerUDP(SZVProtocolAM* am, uint32_t own_id, uint64_t server_ip, uint32_t data_port) {
  if (am->m_socketManager != nullptr) am->m_socketManager->SetSenderID(2, static_cast<int32_t>(own_id));
  return SZVProtocolAM_CallServerUDP(am, static_cast<uint32_t>(server_ip), static_cast<uint16_t>(data_port & 0xFFFF));
}

}  // namespace

// ---------------------------------------------------------------- master login

int SZVProtocolAM_LoginServer(SZVProtocolAM* am) {
  bool logged_in = false;
  {
    Lock lock(SessionLock(am));
    logged_in = (am->status->MyUserInfo.dwStatus & kZVUserStatusLoggedIn) != 0;
  }
  if (logged_in) SZVProtocolAM_LogoutServer(am);
  {
    Lock lock(SessionLock(am));
    am->status->MyUserInfo.dwStatus &= ~(kZVUserStatusLoggedIn | kZVUserStatusInRoom);
    if (am->m_pAMParam->m_nAutoLoginRoomID == 0 && am->m_pAMParam->RoomName[0] != 0) am->m_pAMParam->bRoomByName = 1;
  }
  StopLoginThread(am);
  // A re-attach of the session that ends here must not replace the sockets
  // of the new login.
  am->cancel.store(1);
  SZVProtocolAM_StopLinkSupervision(am);
  ZVBaseProtocol_Restart(am->dispatcher);
  std::scoped_lock owner(am->login_thread_lock);
  am->cancel.store(0);
  return ZVStartThread(&am->m_hThreadLogin, [am](std::stop_token stop) { RunLoginThread(am, stop, SendLoginPack); })
             ? 1
             : 0;
}

void SZVProtocolAM_CancelLoginServer(SZVProtocolAM* am) {
  am->cancel.store(1);
  am->leaving.store(1);
  ZVLog_Printf(0, "SZVProtocolAM_CancelLoginServer!!");
  {
    std::scoped_lock owner(am->login_thread_lock);
    ZVStopThread(&am->m_hThreadLogin);
  }
  ZVLog_Printf(0, "SZVProtocolAM_CancelLoginServer m_hThreadLogin out!!");
  ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster);
  if (master && master->IsConnected() == 0) {
    master->Close();
    ZVLog_Printf(0, "SZVProtocolAM_CancelLoginServer Close m_sktCntMaster!!");
  }
  ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCmd);
  if (cmd && cmd->IsConnected() == 0) {
    cmd->Close();
    ZVLog_Printf(0, "SZVProtocolAM_CancelLoginServer Close  m_sktCmd!!");
  }
  master.reset();
  cmd.reset();
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCntMaster, {});
  ZVLog_Printf(0, "SZVProtocolAM_CancelLoginServer ZV_SAFE_RELEASE_COM_C  m_sktCntMaster!!");
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCmd, {});
  ZVLog_Printf(0, "SZVProtocolAM_CancelLoginServer ZV_SAFE_RELEASE_COM_C  m_sktCmd!!");
}

void SZVProtocolAM_LogoutServer(SZVProtocolAM* am) {
  // The cancel flag comes first: a re-attach in progress ends at its next
  // step without event 65555, and stopping the link timers never waits for
  // it.
  am->cancel.store(1);
  SZVProtocolAM_StopLinkSupervision(am);
  if (am->peer) am->peer->HangupAll();
  ZVLog_Printf(0, "SZVProtocolAM_LogoutServer");
  am->leaving.store(1);
  ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster);
  if (Connected(master)) {
    ZVByteAppender packet(ZVSessionCmdWord(CNT_SRV_C2M_LOGOUT, 0));
    packet.U32(SZVProtocolAM_OwnUserID(am));
    SZVProtocolAM_SocketSend(master.get(), packet.b.data(), static_cast<int32_t>(packet.b.size()), 1, 0, 1, 1);
    ZVLog_Printf(0, "SendCmd CNT_SRV_C2M_LOGOUT logout Master");
    ZVSleep_C(500);
    DrainQueue(master);
  }
  master.reset();
  SZVProtocolAM_LogoutSlaver(am);
  SZVProtocolAM_CancelLoginServer(am);
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCntMaster, {});
  SZVProtocolAM_StopTimer(am, kZVTimerUserListResend);
  SZVProtocolAM_SetLoginState(am, kZVLoginStateIdle);
}

bool SZVProtocolAM_NotifyUpdateInfo(SZVProtocolAM* am, uint32_t value, const char* text, uint32_t length,
                                    uint8_t flag) {
  std::vector<uint8_t> payload = ZVLogin_BuildUpdateInfo(value, text, length, flag);
  return SZVProtocolAM_NotifyStatus(am, kZVEventUpdateInfo, payload.data(), static_cast<uint32_t>(payload.size())) == 1;
}

void CntSrvC2MAck(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length) {
  (void)d;
  ZVMasterAck ack;
  if (!ZVLogin_ParseMasterAckHead(payload, length, &ack)) return;
  int width = 0;
  bool utf8 = false;
  bool logged_in = false;
  {
    Lock lock(SessionLock(am));
    width = ZVLogin_NameWidth(am->m_pAMParam);
    utf8 = am->m_pAMParam->ServerUTF8 != 0;
    logged_in = ack.result == 0 || (am->status->MyUserInfo.dwStatus & kZVUserStatusLoggedIn) != 0;
  }
  // Everything is read before anything is taken over, so an answer that
  // fails a check changes nothing (the login then times out).
  if (logged_in && !ZVLogin_ParseMasterAckBody(payload, length, width, utf8, &ack)) return;
  if (!logged_in && ack.result == ERR_NEED_UPGRADE && !ZVLogin_ParseMasterAckUpgrade(payload, length, &ack)) return;

  am->login_answer_came.store(true);
  int32_t result = ack.result;
  {
    Lock lock(SessionLock(am));
    am->status->nState = kZVLoginStateServer;
    am->status->nResult = result;
    am->status->dwLinkInterval = ack.dlink;
    am->status->dwLastLinkTime = ZVGetTickCount_C();
    if (result == 0) am->status->MyUserInfo.dwStatus |= kZVUserStatusLoggedIn;
  }
  ZVLog_Printf(0, "CntSrvC2MAck: ErrorCode[%d] UPSize[%u] DLink[%u]", result, ack.up_size, ack.dlink);

  if (logged_in) {
    int32_t rcv = 0, send = 0;
    {
      Lock lock(SessionLock(am));
      ZV_USERINFO& own = am->status->MyUserInfo;
      const int32_t type_ex = own.UserTypeEx;
      const uint8_t flags_high = own.bFlagsHigh;
      ZV_USERINFO_CopyOver(&own, &ack.user);
      own.nUserType = am->status->CurRoom.nUserType;
      own.UserTypeEx = type_ex;
      own.bFlagsHigh = flags_high;
      if (result == 0) own.dwStatus |= kZVUserStatusLoggedIn;
      rcv = own.nRcvProtocol;
      send = own.nSendProtocol;
      am->status->llOutsideIP = ack.outside_ip;
    }
    SZVProtocolAM_SetNetAllProtocol(am, static_cast<uint32_t>(rcv), static_cast<uint32_t>(send));
    if (SZVProtocolAM_NotifyStatus(am, kZVEventAcceptServer, nullptr, 0) == 0) {
      ZVLog_Printf(0, "IsSeverValid: Failed");
      SetResult(am, kResultServerRefused);
      am->login_event.Set();
      return;
    }
    std::string servers;
    {
      Lock lock(SessionLock(am));
      CZOvaPtrArray_C* list = am->status->pFileSrvList;
      for (int i = 0; i < list->GetSize(); ++i) ZV_FILESRVINFO_Free(static_cast<ZV_FILESRVINFO*>(list->GetAt(i)));
      list->RemoveAll();
      for (const ZV_FILESRVINFO& wire : ack.file_servers) {
        ZV_FILESRVINFO* server = ZV_FILESRVINFO_New();
        if (server == nullptr) break;
        *server = wire;
        if (server->llAddress1 == 0 && server->llAddress2 == 0 && server->llAddress3 == 0 && server->llAddress4 == 0) {
          server->llAddress1 = am->m_pAMParam->llMasterPeerIP;
        }
        snprintf(server->szAddress, sizeof server->szAddress, "%s", Dotted(server->llAddress1).c_str());
        servers += server->szAddress;
        servers += ";";
        list->Add(server, server->dwServerID);
      }
      snprintf(am->status->szUpdateAddr, sizeof am->status->szUpdateAddr, "%s", ack.update_address);
    }
    ZVLog_Printf(0, "FileSrvCount[%d]: %s", static_cast<int>(ack.file_servers.size()), servers.c_str());
    ZVLog_Printf(0, "LiveUpdate URL:%s", ZVLog_Escape(ack.update_address).c_str());
    if (SZVProtocolAM_NotifyUpdateInfo(am, ack.update_value, ack.update_address,
                                       static_cast<uint32_t>(strlen(ack.update_address)), 0)) {
      std::vector<uint8_t> request;
      bool built = false;
      int32_t auto_room = 0, user_type = 0;
      {
        Lock lock(SessionLock(am));
        if (ack.has_dbcall) {
          snprintf(am->status->szDBCallAddr, sizeof am->status->szDBCallAddr, "%s", ack.dbcall_address);
        }
        built = ZVLogin_BuildRoomListRequest(am->m_pAMParam, &am->status->MyUserInfo, &request);
        auto_room = am->m_pAMParam->m_nAutoLoginRoomID;
        user_type = am->m_pAMParam->UserType;
      }
      if (ack.has_dbcall) ZVLog_Printf(0, "DBCall:%s", ZVLog_Escape(ack.dbcall_address).c_str());
      if (built) {
        ZVLog_Printf(0, "Send CNT_SRV_C2M_ASK_CLASSLIST auto login room ID:%u UserType[%d]",
                     static_cast<uint32_t>(auto_room), user_type);
        SendMaster(am, request, 1);
        ZVLog_Printf(0, "Send CNT_SRV_C2M_ASK_CLASSLIST, m_nAutoLoginRoomID:%d", auto_room);
      }
    }
  } else if (result == ERR_NEED_UPGRADE) {
    ZVLog_Printf(0, "ErrorCode:ERR_NEED_UPGRADE");
    SZVProtocolAM_NotifyUpdateInfo(am, ack.update_value, ack.upgrade_text.data(),
                                   static_cast<uint32_t>(ack.upgrade_text.size()), 1);
  }
  am->login_event.Set();
}

void SZVProtocolAM_RcvRoomList(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length) {
  int width = 0;
  bool utf8 = false;
  {
    Lock lock(SessionLock(am));
    width = ZVLogin_NameWidth(am->m_pAMParam);
    utf8 = am->m_pAMParam->ServerUTF8 != 0;
  }
  std::vector<ZV_SROOM*> rooms;
  if (!ZVLogin_ParseRoomList(payload, length, width, utf8, &rooms)) return;
  std::vector<std::string> lines;
  {
    Lock lock(SessionLock(am));
    ZVMParam* p = am->m_pAMParam;
    CRoomList_RemoveAll(am->status->pRoomList);
    for (ZV_SROOM* room : rooms) {
      // The password block is enciphered but still a secret: only whether
      // the room has one is logged.
      char line[400];
      snprintf(line, sizeof line, "Room: %s[%u] Type[%d] UserType[%d] passwd[%s]", room->szRoomName, room->dwRoomID,
               room->bRoomType, room->nUserType, room->nValueK != 0 ? "set" : "none");
      lines.emplace_back(line);
      if (CRoomList_Find(am->status->pRoomList, room->dwRoomID) != nullptr) {
        ZV_SROOM_Free(room);
        continue;
      }
      if (p->bRoomByName != 0 && strncasecmp(room->szRoomName, p->RoomName, sizeof p->RoomName) == 0) {
        p->m_nAutoLoginRoomID = static_cast<int32_t>(room->dwRoomID);
      }
      CRoomList_Add(am->status->pRoomList, room);
    }
  }
  ZVLog_Printf(0, "Ack Room list[%u]", static_cast<uint32_t>(rooms.size()));
  for (const std::string& line : lines) ZVLog_Printf(0, "%s", line.c_str());
  SZVProtocolAM_NotifyStatus(am, kZVEventRoomList | (static_cast<uint32_t>(d) << 16), nullptr, 0);
}

// ---------------------------------------------------------------- room request

void LoginRoom(SZVProtocolAM* am, const ZV_SROOM* room) {
  if (room == nullptr) return;
  ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster);
  if (!Connected(master)) {
    {
      Lock lock(SessionLock(am));
      am->m_pAMParam->m_nAutoLoginRoomID = static_cast<int32_t>(room->dwRoomID);
      if (am->m_pAMParam->ReconnectLogin == 0) am->status->bMasterLogin = 0;
    }
    ZVLog_Printf(0, "LoginRoom: sktCntMaster is not active , RecntServer");
    SZVProtocolAM_NotifyStatus(am, kZVEventNeedNewLogin, nullptr, 0);
    return;
  }
  {
    Lock lock(SessionLock(am));
    ZV_SROOM& cur = am->status->CurRoom;
    cur.nUserType = room->nUserType;
    cur.dwRoomID = room->dwRoomID;
    cur.bRoomType = room->bRoomType;
    cur.bSpeechExcitation = room->bSpeechExcitation;
  }
  SZVProtocolAM_NotifyStatus(am, kZVEventRoomRequest, nullptr, 0);
  std::vector<uint8_t> packet;
  uint8_t mode = 0;
  uint32_t area = 0;
  int32_t utp = 0;
  {
    Lock lock(SessionLock(am));
    mode = ZVLogin_RoomRequestMode(am->m_pAMParam, am->status->bMasterLogin != 0);
    packet = ZVLogin_BuildRoomRequest(am->m_pAMParam, &am->status->MyUserInfo, mode, room->dwRoomID,
                                      master->GetLocalIP(), static_cast<uint8_t>(room->nUserType));
    area = am->m_pAMParam->AreaID;
    utp = am->status->MyUserInfo.UserTypeEx;
  }
  SZVProtocolAM_SocketSend(master.get(), packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 0, 1);
  ZVLog_Printf(0, "LoginRoom[%u]: Send CNT_SRV_C2M_LOGINCLASS Mode[%d] AreadID[%u] utp[%u] ", room->dwRoomID, mode,
               area, static_cast<uint32_t>(utp));
}

void SZVProtocolAM_RcvLoginClassAck(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  ZVRoomAssignment a;
  if (!ZVLogin_ParseRoomAssignment(payload, length, &a)) return;
  {
    Lock lock(SessionLock(am));
    memset(am->status->llRoomServerIP, 0, sizeof am->status->llRoomServerIP);
  }
  ZVLog_Printf(0, "Ack Login class from master[%u]", a.room_id);
  if (a.result != 0) {
    SetResult(am, a.result);
    SZVProtocolAM_NotifyStatus(am, kZVEventRoomLogin, payload + 5, length - 5);
    return;
  }
  {
    ZVMStatus* s = am->status;
    ZVMParam* p = am->m_pAMParam;
    Lock lock(ZVMStatus_SessionLock(s));
    memcpy(s->llRoomServerIP, a.address, sizeof a.address);
    if (a.address[0] == 0 && a.address[1] == 0 && a.address[2] == 0 && a.address[3] == 0) {
      s->llRoomServerIP[0] = p->llMasterPeerIP;
    }
    s->dwRoomServerPort = a.port;
    if (a.has_status) {
      s->CurRoom.dwRoomStatus = a.room_status;
      if (ZV_SROOM* listed = CRoomList_Find(s->pRoomList, a.room_id)) listed->dwRoomStatus = a.room_status;
    }
  }
  if (a.has_status) ZVLog_Printf(0, "Cur class status[%X]", a.room_status);
  SZVProtocolAM_StartLoginClass(am, a.room_id);
}

void SZVProtocolAM_StartLoginClass(SZVProtocolAM* am, uint32_t room_id) {
  bool logged_in = false;
  {
    Lock lock(SessionLock(am));
    logged_in = (am->status->MyUserInfo.dwStatus & kZVUserStatusLoggedIn) != 0;
  }
  if (logged_in) SZVProtocolAM_LogoutSlaver(am);
  // The earlier thread is past its connects (an answer came on its
  // connection): it is woken, not stopped, and still reports what it has.
  am->login_event.Set();
  std::scoped_lock owner(am->login_thread_lock);
  ZVJoinThread(&am->m_hThreadLogin);
  // A login cancelled meanwhile (logout, a new login, destruction) starts
  // nothing more.
  if (am->cancel.load() != 0) {
    ZVLog_Printf(0, "SZVProtocolAM_StartLoginClass: login cancelled, room login not started");
    return;
  }
  {
    Lock lock(SessionLock(am));
    am->status->CurRoom.dwRoomID = room_id;
  }
  if (!ZVStartThread(&am->m_hThreadLogin, [am](std::stop_token stop) { RunLoginThread(am, stop, LoginClass); })) {
    ZVLog_Printf(0, "SZVProtocolAM_StartLoginClass: the room-login thread did not start");
  }
}

void SZVProtocolAM_RcvRedirect(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  ZVRoomAssignment a;
  if (!ZVLogin_ParseRedirect(payload, length, &a)) return;
  // A move to another room server answers the room login: the connection
  // that carried it may close now.
  am->login_answer_came.store(true);
  uint32_t room_id = 0;
  {
    ZVMStatus* s = am->status;
    ZVMParam* p = am->m_pAMParam;
    Lock lock(ZVMStatus_SessionLock(s));
    memcpy(s->llRoomServerIP, a.address, sizeof a.address);
    if (a.address[0] == 0 && a.address[1] == 0 && a.address[2] == 0 && a.address[3] == 0) {
      s->llRoomServerIP[0] = p->llMasterPeerIP;
    }
    s->dwRoomServerPort = a.port;
    room_id = s->CurRoom.dwRoomID;
  }
  ZVLog_Printf(0, "RedirectSalver Port[%d] IP[%x, %x, %x, %x]", a.port, static_cast<uint32_t>(a.address[0]),
               static_cast<uint32_t>(a.address[1]), static_cast<uint32_t>(a.address[2]),
               static_cast<uint32_t>(a.address[3]));
  SZVProtocolAM_StartLoginClass(am, room_id);
}

namespace {

// The data paths of the room just entered, as the status block has them.
struct RoomPaths {
  uint32_t own_id = 0;
  uint64_t server_ip = 0;
  uint32_t data_port = 0;  // network order
};

// The room server's answer ends the room-login thread's wait.  A refusal is
// told (event 4) and goes no further; so does an acceptance cut short.
bool TakeRoomLoginAnswer(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length, ZVRoomLoginAck* ack) {
  if (d == 0 && !ZVLogin_ParseRoomLoginAck(payload, length, ack)) return false;
  SetResult(am, d);
  am->login_answer_came.store(true);
  am->login_event.Set();
  const uint32_t room_id = ZVByteReader(payload, length).GetU32();  // 0 when shorter
  ZVLog_Printf(0, "Ack Login class from slaver[%u]", room_id);
  if (d != 0) {
    SZVProtocolAM_NotifyStatus(am, kZVEventRoomLogin, payload, length);
    return false;
  }
  am->leaving.store(0);
  return true;
}

// The listed room the answer names; a room the list does not hold is told
// as result 11.
bool FindAnsweredRoom(SZVProtocolAM* am, const ZVRoomLoginAck& ack, const uint8_t* payload, uint32_t length,
                      ZV_SROOM* room) {
  bool found = false;
  {
    Lock lock(SessionLock(am));
    const ZV_SROOM* listed = CRoomList_Find(am->status->pRoomList, ack.room_id);
    found = listed != nullptr;
    if (found) *room = *listed;
    if (!found) am->status->nResult = kResultRoomUnknown;
  }
  if (!found) {
    ZVLog_Printf(0, "Failed to CRoomList_Find after ack Login class from slaver[%u]", ack.room_id);
    SZVProtocolAM_NotifyStatus(am, kZVEventRoomLogin, payload, length);
  }
  return found;
}

// The master connection is not needed in the room: goodbye, and timer 4
// closes it once the goodbye is out.
void LeaveMaster(SZVProtocolAM* am) {
  ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster);
  if (!Connected(master)) return;
  ZVByteAppender packet(ZVSessionCmdWord(CNT_SRV_C2M_LOGOUT, 0));
  packet.U32(SZVProtocolAM_OwnUserID(am));
  SZVProtocolAM_SocketSend(master.get(), packet.b.data(), static_cast<int32_t>(packet.b.size()), 1, 0, 1, 1);
  SZVProtocolAM_StartTimer(am, kTimerCloseMaster, kCloseMasterMs);
}

// The status block enters the room: the server's ports and the address it
// sees, the room's record and limits, the own record's room bits.
RoomPaths RecordRoomEntry(SZVProtocolAM* am, const ZVRoomLoginAck& ack, const ZV_SROOM& room) {
  ZVMStatus* s = am->status;
  Lock lock(ZVMStatus_SessionLock(s));
  s->SrvDataUDPPort = ack.data_port;
  s->SrvDataUDPPortScreen = ack.screen_port;
  s->llOwnIP = ack.outside_ip;
  memset(&s->ChairUserInfo, 0, sizeof s->ChairUserInfo);
  s->MyUserInfo.nUserType = room.nUserType;
  s->CurRoom = room;
  auto smaller = [](int32_t& mine, int32_t rooms) {
    if (mine == 0) {
      mine = rooms;
    } else if (rooms != 0 && rooms < mine) {
      mine = rooms;
    }
  };
  smaller(s->nVideoCount, room.nVideoCount);
  smaller(s->nVideoSize, room.nVideoSize);
  smaller(s->nVoiceCount, room.nVoiceCount);
  s->MyUserInfo.dwStatus |= kZVUserStatusLoggedIn | kZVUserStatusInRoom;
  return RoomPaths{s->MyUserInfo.dwUserID, s->llServerIP, s->SrvDataUDPPort};
}

// Receiving and sending go over TCP: the room server did not answer the
// UDP call and the parameters allow the fall-back.
void FallBackToTcp(SZVProtocolAM* am, uint32_t own_id) {
  ZVByteAppender packet(ZVSessionCmdWord(CNT_CHANGE_RCV_PROTOCOL, 0));
  packet.U32(own_id).U32(0).U8(0);
  SZVProtocolAM_SendCmd(am, packet.b.data(), static_cast<int32_t>(packet.b.size()), 1, 0, 2, 1);
  int32_t v[8] = {};
  {
    Lock lock(SessionLock(am));
    ZVMParam* p = am->m_pAMParam;
    p->ReceiveProtocol = 0;
    p->SendProtocol = 0;
    v[0] = p->AudioReceiveProtocol;
    v[1] = p->ReceiveProtocol;
    v[2] = p->ScreenReceiveProtocol;
    v[3] = p->AudioSendProtocol;
    v[4] = p->SendProtocol;
    v[5] = p->ScreenSendProtocol;
  }
  ZVLog_Printf(0,
               "SZVProtocolAM_SetNetAllProtocol -> RcvProtocol(%d)[A:%d V:%d S:%d], SendProtocol(%d)[A:%d V:%d S:%d]",
               1, v[0], v[1], v[2], 1, v[3], v[4], v[5]);
  ZVLog_Printf(0, "Notify Server UDP2TCP");
}

// The UDP call to the room server, the data connection, and TCP for both
// directions when the call failed and the parameters allow it.  Whether the
// UDP call was answered.
bool OpenDataPaths(SZVProtocolAM* am, const RoomPaths& paths) {
  const bool udp_ok = CallServerUDP(am, paths.own_id, paths.server_ip, paths.data_port);
  bool fall_back = false;
  {
    Lock lock(SessionLock(am));
    am->status->bUDPCallOK = udp_ok ? 1 : 0;
  }
  SZVProtocolAM_OpenDataTCP(am);
  ZVLog_Printf(0, "CallServerUDP[%u]", udp_ok ? 1u : 0u);
  {
    Lock lock(SessionLock(am));
    fall_back = !udp_ok && am->m_pAMParam->UDP2TCP != 0;
  }
  if (fall_back) FallBackToTcp(am, paths.own_id);
  return udp_ok;
}

// The link starts as of now: the first heartbeat, the link timers.
void StartRoomLink(SZVProtocolAM* am, uint32_t own_id, bool udp_ok) {
  ZVByteAppender heartbeat(ZVLinkCmdWord(CNT_HEARTBEAT, 0));
  heartbeat.U32(own_id);
  char out_ip[INET_ADDRSTRLEN] = {};
  int utp = 0, send_p = 0, rcv_p = 0;
  uint32_t data_port_host = 0, screen_port_host = 0;
  int32_t vc = 0, vs = 0, voc = 0;
  {
    ZVMStatus* s = am->status;
    ZVMParam* p = am->m_pAMParam;
    Lock lock(ZVMStatus_SessionLock(s));
    s->dwLastLinkTime = ZVGetTickCount_C();
    snprintf(out_ip, sizeof out_ip, "%s", Dotted(s->llOwnIP).c_str());
    utp = s->MyUserInfo.nUserType;
    send_p = p->SendProtocol;
    rcv_p = p->ReceiveProtocol;
    data_port_host = ntohs(static_cast<uint16_t>(s->SrvDataUDPPort));
    screen_port_host = ntohs(static_cast<uint16_t>(s->SrvDataUDPPortScreen));
    vc = s->nVideoCount;
    vs = s->nVideoSize;
    voc = s->nVoiceCount;
  }
  SZVProtocolAM_SendCmd(am, heartbeat.b.data(), static_cast<int32_t>(heartbeat.b.size()), 1, 0, 1, 1);
  SZVProtocolAM_StartLinkTimers(am);
  ZVLog_Printf(0,
               "LoginRoomOK: OutIP[%s] utp[%d] SrvDataUDPPort[%d] SrvDataUDPPortScreen[%d] VideoCount[%d] "
               "VideoSize[%d] VoiceCount[%d] CallServerUDPOK[%d] SendP[%d] RcvP[%d]",
               out_ip, utp, data_port_host, screen_port_host, vc, vs, voc, udp_ok ? 1 : 0, send_p, rcv_p);
}

// The room's members: asked of the server, or, when the parameters want no
// member list, only the own record.
void ListRoomMembers(SZVProtocolAM* am) {
  bool want = false;
  {
    Lock lock(SessionLock(am));
    want = am->m_pAMParam->bWantMemberList != 0;
    if (!want) {
      ZV_USERINFO* own = ZV_USERINFO_New();
      if (own != nullptr) {
        *own = am->status->MyUserInfo;
        own->pAppData = nullptr;
        if (ZV_USERINFO* old = CUserList_Find(am->status->pUserList, own->dwUserID)) {
          ZV_USERINFO_CopyOver(old, own);
          ZV_USERINFO_Free(own);
          own = old;
        } else {
          CUserList_Add(am->status->pUserList, own);
        }
        // Entering the room is a new presence, as for every member.
        CUserList_BeginPresence(am->status->pUserList, own);
      }
    }
  }
  if (want) SZVProtocolAM_AskUserIDList(am);
}

}  // namespace

void LoginRoomOK(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length) {
  ZVRoomLoginAck ack;
  if (!TakeRoomLoginAnswer(am, d, payload, length, &ack)) return;
  ZV_SROOM room{};
  if (!FindAnsweredRoom(am, ack, payload, length, &room)) return;
  LeaveMaster(am);
  am->place.Take(ack.place_proof, ack.seal_datagrams);
  const RoomPaths paths = RecordRoomEntry(am, ack, room);
  const bool udp_ok = OpenDataPaths(am, paths);
  StartRoomLink(am, paths.own_id, udp_ok);
  SZVProtocolAM_UpdateRoomInfo(am, &room, true);
  ListRoomMembers(am);
  ZVDetectNet_Start(am);
  SZVProtocolAM_NotifyStatus(am, kZVEventRoomLogin, payload, length);
}

void SZVProtocolAM_RcvClassInfo(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  int width = 0;
  bool utf8 = false;
  {
    Lock lock(SessionLock(am));
    width = ZVLogin_NameWidth(am->m_pAMParam);
    utf8 = am->m_pAMParam->ServerUTF8 != 0;
  }
  // Read as the base record only: the two optional bytes are not taken.
  ZV_SROOM room{};
  const size_t base = static_cast<size_t>(width) + kZVRoomWireBase;
  if (length < base || SZVProtocolAM_ReadRoomRecord(&room, payload, base, width, utf8) == 0) {
    ZVLog_Printf(0, "CNT_CLSINFO: %u bytes, below a room record, dropped", length);
    return;
  }
  bool listed = false;
  {
    Lock lock(SessionLock(am));
    listed = CRoomList_Find(am->status->pRoomList, room.dwRoomID) != nullptr;
  }
  if (!listed) return;
  SZVProtocolAM_UpdateRoomInfo(am, &room, false);
  Lock lock(SessionLock(am));
  if (ZV_SROOM* l = CRoomList_Find(am->status->pRoomList, room.dwRoomID)) *l = room;
}

void SZVProtocolAM_UpdateRoomInfo(SZVProtocolAM* am, const ZV_SROOM* room, bool force) {
  bool rejoin = false;
  uint8_t relay = 0, screen_mtp = 0;
  int32_t receive = 0;
  uint64_t group = 0;
  int32_t port = 0;
  {
    Lock lock(SessionLock(am));
    ZV_SROOM* listed = CRoomList_Find(am->status->pRoomList, room->dwRoomID);
    if (listed == nullptr) return;
    ZVMParam* p = am->m_pAMParam;
    if (listed->llMulticastIP != room->llMulticastIP || listed->nMulticastPort != room->nMulticastPort || force) {
      listed->llMulticastIP = room->llMulticastIP;
      listed->nMulticastPort = room->nMulticastPort;
      group = room->llMulticastIP;
      port = room->nMulticastPort;
      receive = p->ReceiveProtocol;
      relay = receive == 2 ? 0 : p->bNeedRelayDefault;
      am->status->m_bNeedRelay = relay;
      screen_mtp = p->m_bScreenSendMTP;
      rejoin = true;
    }
    if (listed != room) {
      if (force || strncasecmp(listed->szRoomNote, room->szRoomNote, sizeof listed->szRoomNote) != 0) {
        const char* note = room->szRoomNote;
        if (strncmp(note, "ZVM:", 4) == 0) note += 4;
        char copy[sizeof listed->szRoomNote];
        snprintf(copy, sizeof copy, "%s", note);
        memcpy(listed->szRoomNote, copy, sizeof copy);
      }
      if (force || listed->nRoomValue != room->nRoomValue) listed->nRoomValue = room->nRoomValue;
    }
    snprintf(am->status->szRoomNote, sizeof am->status->szRoomNote, "%s", listed->szRoomNote);
    am->status->dwRoomValue = static_cast<uint32_t>(listed->nRoomValue);
  }
  if (!rejoin) return;
  SZVProtocolAM_SetMulticastGroup(am, group, static_cast<uint32_t>(port));
  ZVLog_Printf(0, "Close multicast socket !");
  SZVProtocolAM_CloseMulticast(am);
  ZVLog_Printf(
      0, "pAMParam->m_bScreenSendMTP:%d, pAMParam->m_bNeedRelay:%d, pAMProtocol->m_pAMParam->m_nNetRecvProtocol:%d!",
      screen_mtp, relay, receive);
  if (relay != 0 || screen_mtp != 0) {
    SZVProtocolAM_JoinMulticast(am, relay == 0 ? 1 : 0);
  } else if (receive == 2) {
    SZVProtocolAM_JoinMulticast(am, 1);
  }
}

void LoginClassIni(SZVProtocolAM* am) {
  struct Pick {
    uint32_t id = 0;
  };
  Pick speaker, chair, assistant, attendee;
  bool any_speaker = false;
  bool own_is_chair = false;
  uint32_t own_id = 0, room_id = 0, room_status = 0;
  {
    ZVMStatus* s = am->status;
    ZVMParam* p = am->m_pAMParam;
    Lock lock(ZVMStatus_SessionLock(s));
    if (s->pPendingUserIDs->GetSize() > 0) {
      ZVLog_Printf(0, "LoginClassIni Class Status Wait for down user list");
      return;
    }
    room_status = s->CurRoom.dwRoomStatus;
    room_id = s->CurRoom.dwRoomID;
    p->m_nAutoLoginRoomID = static_cast<int32_t>(room_id);
    own_id = s->MyUserInfo.dwUserID;
    own_is_chair = s->MyUserInfo.nUserType == kZVUserTypeChair || s->MyUserInfo.nUserType == kZVUserTypeAssistant;
    const CZOvaPtrArray_C& users = s->pUserList->m_arrUsers;
    for (int i = 0; i < users.GetSize(); ++i) {
      const auto* u = static_cast<const ZV_USERINFO*>(users.GetAt(i));
      if (u->dwUserID == own_id || u->bOnline == 0) continue;
      if ((u->dwStatus & kZVUserStatusSpeaker) != 0) {
        any_speaker = true;
        speaker.id = u->dwUserID;
      }
      if (u->nUserType == kZVUserTypeChair && chair.id == 0) chair.id = u->dwUserID;
      if (u->nUserType == kZVUserTypeAssistant && assistant.id == 0) assistant.id = u->dwUserID;
      if (u->nUserType == kZVUserTypeAttendee && attendee.id == 0) attendee.id = u->dwUserID;
    }
    if (!any_speaker && own_is_chair) s->MyUserInfo.dwStatus |= kZVUserStatusSpeaker;
  }
  ZVLog_Printf(0, "LoginClassIni Class Status [%X]", room_status);
  if (!any_speaker && own_is_chair) {
    // Status-bit command: the own id gets the speaker bit.
    ZVByteAppender packet(ZVSessionCmdWord(CNT_SET_USER_STATUS, 0));
    packet.U32(kZVUserStatusSpeaker).U8(1).U32(1).U32(own_id);
    SZVProtocolAM_SendCmd(am, packet.b.data(), static_cast<int32_t>(packet.b.size()), 1, 0, 2, 1);
  }
  const uint32_t source = chair.id != 0       ? chair.id
                          : assistant.id != 0 ? assistant.id
                          : speaker.id != 0   ? speaker.id
                                              : attendee.id;
  if (source != 0) {
    // Other-mode 23 (restore the last room state) with value 3, to one user.
    uint8_t buffer[kZVUserHeadSize + 2];
    size_t position = 0;
    if (SZVProtocolAM_PackUserHead(buffer, sizeof buffer, &position, own_id, ZVDataWord(43, 0), source)) {
      buffer[position++] = 23;
      buffer[position++] = 3;
      SZVProtocolAM_SendCmd(am, buffer, static_cast<int32_t>(position), 1, 0, 2, 1);
    }
  }
  ZVLog_Printf(0, "Send  ONTHER_MODE_RESTORE_LAST_DATA [%d]", static_cast<int>(source));
  SZVProtocolAM_StartTimer(am, kTimerRestoreData, kRestoreDataMs);
}

void SZVProtocolAM_LogoutSlaver(SZVProtocolAM* am) {
  ZVLog_Printf(0, "SZVProtocolAM_LogoutSlaver");
  ZVDetectNet_Stop(am);
  am->leaving.store(1);
  // A re-attach must not bring back the connection being left.
  SZVProtocolAM_StopLinkSupervision(am);
  // The restore request belongs to the room being left: fired during the
  // next room login it would reach the new room connection before the
  // login, and the server closes a connection that sends room data first.
  // Once the stop returns, its callback is not running either (the timer
  // calls back under the lock the stop takes).
  SZVProtocolAM_StopTimer(am, kTimerRestoreData);
  if (SZVProtocolAM_GetLoginState(am) == kZVLoginStatePeer) {
    if (am->peer) am->peer->HangupAll();
  } else {
    // A connection that has not sent its room login or re-attach request
    // holds no place to leave.
    ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareOpenTcp(am, &SZVProtocolAM::m_sktCmd);
    if (Connected(cmd)) {
      ZVByteAppender packet(ZVSessionCmdWord(CNT_LOGOUT_SLAVER, 0));
      packet.U32(SZVProtocolAM_OwnUserID(am));
      SZVProtocolAM_SocketSend(cmd.get(), packet.b.data(), static_cast<int32_t>(packet.b.size()), 1, 0, 1, 1);
      // The room server gets time to take the logout in before the
      // connection goes; without a room connection there is nothing to
      // leave and nothing to wait for (a first room login comes here too).
      ZVSleep_C(500);
      DrainQueue(cmd);
    }
  }
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCmd, {});
  SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktDataTCP, {});
  SZVProtocolAM_SetUdp(am, {});
  SZVProtocolAM_CloseMulticast(am);
}

// ---------------------------------------------------------------- user list

void SZVProtocolAM_AskUserIDList(SZVProtocolAM* am) {
  ObjectHost host(am);
  ZVUserList_AskIds(host, am->status, am->m_pAMParam);
}

void AskForUserListByID(SZVProtocolAM* am, bool resend) {
  ObjectHost host(am);
  ZVUserList_AskBatch(host, am->status, am->m_pAMParam, resend);
}

void SZVProtocolAM_RcvUserList(SZVProtocolAM* am, uint8_t d, const uint8_t* payload, uint32_t length) {
  ObjectHost host(am);
  ZVUserList_OnAnswer(host, am->status, am->m_pAMParam, d, payload, length);
}

void UserLogin(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  ObjectHost host(am);
  ZVUserList_OnUserLogin(host, am->status, am->m_pAMParam, payload, length);
}

void SZVProtocolAM_RcvUserLogout(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  ObjectHost host(am);
  ZVUserList_OnLogout(host, am->status, payload, length);
}

void SZVProtocolAM_RcvMultiLogout(SZVProtocolAM* am, const uint8_t* payload, uint32_t length) {
  ObjectHost host(am);
  ZVUserList_OnMultiLogout(host, am->status, payload, length);
}

// Declared for tests in ProtocolTestHooks.h, not in a production header.
void SZVProtocolAM_SetUserListResendMs(uint32_t ms) { g_user_list_resend_ms.store(ms); }

// ---------------------------------------------------------------- timers

void SZVProtocolAM_TimerCallback(uint32_t id, void* user) {
  auto* am = static_cast<SZVProtocolAM*>(user);
  switch (id) {
    case kZVTimerUserListResend:
      AskForUserListByID(am, true);
      break;
    case kTimerCloseMaster: {
      ZVComPtr<IZVTCPSocketInterface> master = SZVProtocolAM_ShareTcp(am, &SZVProtocolAM::m_sktCntMaster);
      // Still sending: the timer comes back in 500 ms.
      if (Connected(master) && master->GetSendQueueCount() > 0) break;
      const bool had = static_cast<bool>(master);
      master.reset();
      if (had) {
        SZVProtocolAM_SetTcp(am, &SZVProtocolAM::m_sktCntMaster, {});
        ZVLog_Printf(0, "CntAckLoginRoom logout Master");
      }
      SZVProtocolAM_StopTimer(am, kTimerCloseMaster);
      break;
    }
    case kTimerRestoreData: {
      SZVProtocolAM_StopTimer(am, kTimerRestoreData);
      ZVLog_Printf(0, "Send  restore last data !!");
      uint8_t buffer[kZVGroupHeadSize + 2];
      size_t position = 0;
      if (SZVProtocolAM_PackGroupHead(buffer, sizeof buffer, &position, SZVProtocolAM_OwnUserID(am), ZVDataWord(43, 0),
                                      kZVRelayWholeRoom)) {
        buffer[position++] = 23;
        buffer[position++] = 2;
        SZVProtocolAM_SendCmd(am, buffer, static_cast<int32_t>(position), 1, 0, 2, 1);
      }
      break;
    }
    case kZVTimerHeartbeat:
      SZVProtocolAM_SendHeartbeat(am);
      break;
    case kZVTimerLinkCheck:
      OnTimer(am);
      break;
    case kZVTimerReattachAnswer:
      SZVProtocolAM_ReattachAnswerMissing(am);
      break;
    case kZVTimerPeerLinkCheck:
      // The peer link check runs only while the session is a peer call.
      if (am->peer && SZVProtocolAM_GetLoginState(am) == kZVLoginStatePeer) {
        am->peer->DetectLink();
      }
      break;
    default:
      break;
  }
}
