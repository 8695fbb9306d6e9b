/*
 * Connects to a file server from a list of server records and keeps that link alive.
 * ConnectFileServer chooses a record, tries its addresses until one TCP connect succeeds, sends a
 * login and blocks on login_event_ until OnReceive, running on the socket's receive path, takes
 * the login answer. It then starts a keep-alive thread that sends a packet every keep_alive_ms_.
 * Disconnect undoes these steps in reverse order: it wakes any waiting login, stops the thread,
 * sends a logout, waits for it to drain and drops the socket. The free functions at the end
 * forward a plain C interface to the object.
 */
#include "av_com/files/CZVCntFileSrv_C.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/files/ZVFileSrvWire.h"
#include "av_com/net/IZVSocketManagerInterface.h"

namespace {

// The field always ends in a zero byte: a null text leaves it empty, and a longer text is cut to N
// - 1 bytes, so with N = 4 the text "abcdef" is stored as "abc".
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  if (text != nullptr) std::strncpy(field, text, N - 1);
}

}  // namespace

CZVCntFileSrv_C::CZVCntFileSrv_C(IZVSocketManagerInterface* manager) : manager_(manager) {}

CZVCntFileSrv_C::~CZVCntFileSrv_C() { Disconnect(); }

void CZVCntFileSrv_C::SetProxy(int32_t net_type, const char* host, uint16_t port, const char* user,
                               const char* password, uint8_t http_tunnel) {
  net_type_ = net_type;
  CopyField(proxy_host_, host);
  proxy_port_ = port;
  CopyField(proxy_user_, user);
  CopyField(proxy_password_, password);
  http_tunnel_ = http_tunnel;
}

// Copies each record by value so the connection does not depend on the list afterwards; null
// entries are skipped and a null list gives an empty vector.
std::vector<ZV_FILESRVINFO> ZVFileSrv_CopyList(const CZOvaPtrArray_C* list) {
  std::vector<ZV_FILESRVINFO> records;
  if (list == nullptr) return records;
  for (int i = 0; i < list->GetSize(); ++i) {
    if (const auto* record = static_cast<const ZV_FILESRVINFO*>(list->GetAt(i))) records.push_back(*record);
  }
  return records;
}

int32_t CZVCntFileSrv_C::ConnectFileServer(const CZOvaPtrArray_C* list, ZVFileSrvReceiveCallback callback, void* user,
                                           uint64_t preferred_address, uint32_t preferred_port, int32_t server_id) {
  return ConnectFileServer(ZVFileSrv_CopyList(list), callback, user, preferred_address, preferred_port, server_id);
}

int32_t CZVCntFileSrv_C::ConnectFileServer(std::vector<ZV_FILESRVINFO> servers, ZVFileSrvReceiveCallback callback,
                                           void* user, uint64_t preferred_address, uint32_t preferred_port,
                                           int32_t server_id) {
  // Dropping an earlier link first stops its keep-alive thread and sends its logout before any
  // state is overwritten.
  if (connected_) Disconnect();
  connected_ = true;
  last_server_.reset();
  servers_ = std::move(servers);
  callback_ = callback;
  user_ = user;
  // Only the low 16 bits of the port count, so a port of 0x10000 is treated as missing; in that
  // case the preferred address from the last successful connect stays.
  if (preferred_address != 0 && (preferred_port & 0xFFFF) != 0) {
    preferred_address_ = preferred_address;
    preferred_port_ = static_cast<uint16_t>(preferred_port);
  }

  bool linked = false;
  // With -1, the record matching the preferred address and port is tried first; otherwise the
  // record with the given ID is tried first.
  if (server_id == -1) {
    if (servers_.empty()) {
      Disconnect();
      return 0;
    }
    const auto preferred = std::find_if(servers_.begin(), servers_.end(), [&](const ZV_FILESRVINFO& r) {
      return r.llAddress1 == preferred_address_ && r.wPort == preferred_port_;
    });
    if (preferred != servers_.end()) linked = CreateTcpCntSocket(*preferred);
  } else {
    const auto named = std::find_if(servers_.begin(), servers_.end(), [&](const ZV_FILESRVINFO& r) {
      return r.dwServerID == static_cast<uint32_t>(server_id);
    });
    if (named != servers_.end()) linked = CreateTcpCntSocket(*named);
  }
  // When no record has linked yet, every record is tried in list order, including one that already
  // failed above; a cancel ends the search.
  for (size_t i = 0; !linked && i < servers_.size() && !cancelled_; ++i) linked = CreateTcpCntSocket(servers_[i]);
  if (!linked) {
    Disconnect();
    return 0;
  }

  ZVLog_Printf(0, "Connected FileSrv, Send FILE_MAN_LOGIN");
  // The flags are set before the login is sent, so an answer that arrives at once on the receive
  // path is already accepted.
  login_answered_ = false;
  login_event_.Reset();
  login_waiting_ = true;
  uint8_t packet[4];
  SendData(packet, static_cast<int32_t>(ZVFileSrv_PackLogin(packet, sizeof(packet), version_)));
  // The wait ends on the answer, on an empty receive, on Cancel, on Disconnect or on time-out;
  // only login_answered_ decides whether the link is kept.
  if (!cancelled_) login_event_.Wait(timings_.login_wait_ms);
  login_waiting_ = false;
  if (!login_answered_) {
    Disconnect();
    return 0;
  }
  stop_event_.Reset();
  if (!ZVStartThread(&keep_alive_, [this](std::stop_token st) { KeepAliveLoop(st); })) {
    ZVLog_Printf(0, "CZVCntFileSrv_C: the keep-alive thread did not start\n");
    Disconnect();
    return 0;
  }
  return 1;
}

// Once a link succeeds, the preferred pair becomes address 1 and the port of this record,
// whichever address actually answered, so a later call with -1 finds this record again.
bool CZVCntFileSrv_C::CreateTcpCntSocket(const ZV_FILESRVINFO& record) {
  // Address 3 and 2 first when they are given, address 1 always; address 4
  // is never tried.
  const uint64_t addresses[3] = {record.llAddress3, record.llAddress2, record.llAddress1};
  for (int i = 0; i < 3; ++i) {
    if (cancelled_) return false;
    if (i < 2 && addresses[i] == 0) continue;
    if (TryAddress(addresses[i], record.wPort)) {
      last_server_ = record;
      preferred_address_ = record.llAddress1;
      preferred_port_ = record.wPort;
      return true;
    }
  }
  return false;
}

bool CZVCntFileSrv_C::TryAddress(uint64_t address, uint16_t port) {
  if (manager_ == nullptr) return false;
  auto* object = manager_->CreateSocket(kZVSocketTCPClient);
  if (object == nullptr) return false;
  auto socket = ZVComPtr<IZVTCPSocketInterface>::Adopt(static_cast<IZVTCPSocketInterface*>(object));
  // The record keeps an IPv4 address in network order in its low four bytes.
  in_addr ip{};
  ip.s_addr = static_cast<uint32_t>(address);
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &ip, dotted, sizeof(dotted));
  // Both the server port and the proxy port are handed over in network byte order.
  const int32_t result =
      socket->Connect(&CZVCntFileSrv_C::OnSocketReceive, this, dotted, htons(port), timings_.connect_timeout_s, nullptr,
                      net_type_, proxy_host_, htons(proxy_port_), proxy_user_, proxy_password_, http_tunnel_);
  ZVLog_Printf(0, "CreateTcpCntSocket[%d]: %s[%u] NetType[%d] HttpTunnel[%d]", result, dotted,
               static_cast<unsigned>(port), net_type_, http_tunnel_);
  if (result != 1) return false;  // the last reference goes: the manager removes it
  socket_ = std::move(socket);
  return true;
}

void CZVCntFileSrv_C::OnSocketReceive(const uint8_t* data, int32_t length, int32_t, IZVTCPSocketInterface*,
                                      void* user) {
  static_cast<CZVCntFileSrv_C*>(user)->OnReceive(data, length);
}

void CZVCntFileSrv_C::OnReceive(const uint8_t* data, int32_t length) {
  // The caller's callback sees every delivery first, including an empty one that reports a closed
  // link.
  if (callback_ != nullptr) callback_(data, length, 0, user_);
  if (data == nullptr || length <= 0) {
    // A login that waits for an answer on this link will not get one.
    if (login_waiting_) login_event_.Set();
    return;
  }
  const size_t size = static_cast<size_t>(length);
  if (!ZVFileIsLoginAck(ZVFileSrv_Word(data, size))) return;
  ZVFileLoginAck ack;
  if (!ZVFileSrv_ReadLoginAck(data, size, &ack)) {
    ZVLog_Printf(0, "ZVCntFileSrv  FILE_MAN_LOGIN_ACK of %d bytes dropped, 12 needed", length);
    return;
  }
  // Only the first answer to a login that is still waiting is used; duplicate or late answers do
  // not change the session.
  if (!login_waiting_ || login_answered_) {
    ZVLog_Printf(0, "ZVCntFileSrv  FILE_MAN_LOGIN_ACK without a login waiting, dropped");
    return;
  }
  session_id_ = ack.session_id;
  // The server's period is bounded by the configured floor and cap, so a value below the floor is
  // raised to the floor.
  keep_alive_ms_ = std::clamp(ack.keep_alive_ms, timings_.keep_alive_floor_ms, timings_.keep_alive_cap_ms);
  ZVLog_Printf(0, "ZVCntFileSrv  FILE_MAN_LOGIN_ACK");
  login_answered_ = true;
  login_event_.Set();
}

void CZVCntFileSrv_C::KeepAliveLoop(std::stop_token st) {
  std::stop_callback wake(st, [this] { stop_event_.Set(); });
  // Disconnect clears connected_ before it stops this thread, which is why connected_ is checked
  // again after each wait before a packet is sent.
  while (connected_ && !st.stop_requested()) {
    // The time-out is the keep-alive period the server expects; only the
    // stop sets the event.
    if (stop_event_.Wait(keep_alive_ms_) || st.stop_requested()) return;
    if (!connected_) return;
    uint8_t packet[8];
    SendData(packet, static_cast<int32_t>(ZVFileSrv_PackKeepAlive(packet, sizeof(packet), version_, session_id_)));
  }
}

// The order matters: the waiting login is woken first, and the thread is stopped before the
// logout, so no keep-alive can follow the logout. The drain waits at most logout_drain_steps times
// logout_drain_step_ms.
void CZVCntFileSrv_C::Disconnect() {
  if (!connected_) return;
  if (login_waiting_) login_event_.Set();
  connected_ = false;
  ZVStopThread(&keep_alive_);
  if (socket_ && socket_->IsConnected() != 0) {
    uint8_t packet[8];
    SendData(packet, static_cast<int32_t>(ZVFileSrv_PackLogout(packet, sizeof(packet), version_, session_id_)));
    for (int i = 0; i < timings_.logout_drain_steps && socket_->GetSendQueueCount() > 0; ++i) {
      ZVSleep_C(timings_.logout_drain_step_ms);
    }
    // The queue count leaves out the frame being written; without this the
    // logout could still be in the socket when it is closed.
    socket_->CloseWhenSent();
  }
  // The last reference: the manager takes the socket out of its group and
  // no receive callback runs after this.
  socket_.reset();
}

// All four must hold: a connect started, a login answered, and a socket that still reports itself
// connected.
bool CZVCntFileSrv_C::IsLoggedIn() { return connected_ && login_answered_ && socket_ && socket_->IsConnected() != 0; }

void CZVCntFileSrv_C::SendData(const uint8_t* data, int32_t length) {
  // Without a socket, or with null data or a length of zero or less, nothing is sent and no error
  // is reported.
  if (!socket_ || data == nullptr || length <= 0) return;
  socket_->SendData(data, length, 1, 0, 1, 1);
}

int32_t CZVCntFileSrv_C::GetSendQueueCount() { return socket_ ? socket_->GetSendQueueCount() : 0; }

// Stops further address attempts and skips the login wait; setting the event also wakes a login
// that is already waiting.
void CZVCntFileSrv_C::Cancel() {
  cancelled_ = true;
  login_event_.Set();
}

// Each wrapper uses the pointer without a check, so it must come from CZVCntFileSrv_C_Create and
// must not yet have been passed to CZVCntFileSrv_C_Destroy.
CZVCntFileSrv_C* CZVCntFileSrv_C_Create(IZVSocketManagerInterface* manager) { return new CZVCntFileSrv_C(manager); }
void CZVCntFileSrv_C_Destroy(CZVCntFileSrv_C* connection) { delete connection; }
void CZVCntFileSrv_C_SetVersion(CZVCntFileSrv_C* connection, uint32_t version) { connection->SetVersion(version); }
void CZVCntFileSrv_C_SetProxy(CZVCntFileSrv_C* connection, int32_t net_type, const char* host, uint16_t port,
                              const char* user, const char* password, uint8_t http_tunnel) {
  connection->SetProxy(net_type, host, port, user, password, http_tunnel);
}
int32_t CZVCntFileSrv_C_ConnectFileServer(CZVCntFileSrv_C* connection, const CZOvaPtrArray_C* list,
                                          ZVFileSrvReceiveCallback callback, void* user, uint64_t preferred_address,
                                          uint32_t preferred_port, int32_t server_id) {
  return connection->ConnectFileServer(list, callback, user, preferred_address, preferred_port, server_id);
}
void CZVCntFileSrv_C_Disconnect(CZVCntFileSrv_C* connection) { connection->Disconnect(); }
uint8_t CZVCntFileSrv_C_IsConnected(CZVCntFileSrv_C* connection) { return connection->IsConnected(); }
uint32_t CZVCntFileSrv_C_GetSessionID(CZVCntFileSrv_C* connection) { return connection->GetSessionID(); }
void CZVCntFileSrv_C_SendData(CZVCntFileSrv_C* connection, const uint8_t* data, int32_t length) {
  connection->SendData(data, length);
}
int32_t CZVCntFileSrv_C_GetSendQueueCount(CZVCntFileSrv_C* connection) { return connection->GetSendQueueCount(); }
