// One TCP connection to one file server of the room: it picks a server from
// the session's file-server list, connects (directly or through the
// configured proxy), logs in, keeps the login alive and carries the upload's
// and the download's commands.
//
// Threads: the owner's worker calls Connect, SendData and Disconnect (the
// owner serialises them); the socket's receive thread runs the receive
// handler; the keep-alive thread sends keep-alives.  Cancel may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/ZVComBase.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/comHelper/ZVFileSrvInfo.h"

class IZVSocketManagerInterface;

// The records of a file-server list, copied; empty for a null list.
std::vector<ZV_FILESRVINFO> ZVFileSrv_CopyList(const CZOvaPtrArray_C* list);

// Every packet of the link as (data, length, 0, user); data null or length 0
// when the link drops.  Runs on the socket's receive thread.
using ZVFileSrvReceiveCallback = void (*)(const uint8_t* data, int32_t length, int32_t reserved, void* user);

// Waits of the connection; tests shorten them.
struct ZVFileSrvTimings {
  uint32_t login_wait_ms = 15000;
  int32_t connect_timeout_s = 5;
  // The server's keep-alive interval is kept within [floor, cap]: an
  // interval of 0 would make the thread send without pause.
  uint32_t keep_alive_floor_ms = 1000;
  uint32_t keep_alive_cap_ms = 30000;
  uint32_t logout_drain_step_ms = 100;
  int32_t logout_drain_steps = 20;
};

class CZVCntFileSrv_C {
 public:
  explicit CZVCntFileSrv_C(IZVSocketManagerInterface* manager);
  ~CZVCntFileSrv_C();  // disconnects
  CZVCntFileSrv_C(const CZVCntFileSrv_C&) = delete;
  CZVCntFileSrv_C& operator=(const CZVCntFileSrv_C&) = delete;

  void SetVersion(uint32_t version) { version_ = version; }
  uint32_t Version() const { return version_; }
  // Texts are cut to their fields (255, 31 and 31 characters).
  void SetProxy(int32_t net_type, const char* host, uint16_t port, const char* user, const char* password,
                uint8_t http_tunnel);

  // 1 when connected and logged in, 0 otherwise.  The records of list are
  // copied.  The preferred address (address 1 of a record) and port are
  // taken only when both are non-zero; server id -1 tries the preferred
  // server first.
  int32_t ConnectFileServer(const CZOvaPtrArray_C* list, ZVFileSrvReceiveCallback callback, void* user,
                            uint64_t preferred_address, uint32_t preferred_port, int32_t server_id);
  int32_t ConnectFileServer(std::vector<ZV_FILESRVINFO> servers, ZVFileSrvReceiveCallback callback, void* user,
                            uint64_t preferred_address, uint32_t preferred_port, int32_t server_id);
  void Disconnect();
  // The connected flag: set from the start of a connect to the disconnect.
  uint8_t IsConnected() const { return connected_ ? 1 : 0; }
  // Logged in and the link itself still standing.
  bool IsLoggedIn();
  uint32_t GetSessionID() const { return session_id_; }
  // One packet: pack 1, pace 0, importance 1, split 1.  Nothing without a
  // socket.
  void SendData(const uint8_t* data, int32_t length);
  int32_t GetSendQueueCount();

  // Ends a login wait at once and keeps later connects from starting until
  // ClearCancel; for owners that stop their worker from another thread.
  void Cancel();
  void ClearCancel() { cancelled_ = false; }

  // The keep-alive interval in use (after floor and cap).
  uint32_t KeepAliveInterval() const { return keep_alive_ms_; }
  // The record last connected, when there is one (owner thread).
  std::optional<ZV_FILESRVINFO> ServerConnected() const { return last_server_; }
  uint64_t PreferredAddress() const { return preferred_address_; }
  uint16_t PreferredPort() const { return preferred_port_; }
  void SetTimings(const ZVFileSrvTimings& timings) { timings_ = timings; }

 private:
  static void OnSocketReceive(const uint8_t* data, int32_t length, int32_t socket_type, IZVTCPSocketInterface* socket,
                              void* user);
  void OnReceive(const uint8_t* data, int32_t length);
  bool CreateTcpCntSocket(const ZV_FILESRVINFO& record);
  bool TryAddress(uint64_t address, uint16_t port);
  void KeepAliveLoop(std::stop_token st);

  IZVSocketManagerInterface* manager_;
  ZVComPtr<IZVTCPSocketInterface> socket_;
  std::atomic<uint32_t> version_{2};
  std::vector<ZV_FILESRVINFO> servers_;
  uint64_t preferred_address_ = 0;
  uint16_t preferred_port_ = 0;
  ZVFileSrvReceiveCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<bool> login_waiting_{false};
  std::atomic<bool> login_answered_{false};
  std::atomic<bool> cancelled_{false};
  CZVEvent_C login_event_;
  std::atomic<uint32_t> session_id_{0};
  std::atomic<uint32_t> keep_alive_ms_{0};
  std::optional<ZV_FILESRVINFO> last_server_;
  CZVEvent_C stop_event_;  // set by the keep-alive thread's stop callback
  std::jthread keep_alive_;
  int32_t net_type_ = 0;
  char proxy_host_[256] = {};
  uint16_t proxy_port_ = 0;
  char proxy_user_[32] = {};
  char proxy_password_[32] = {};
  uint8_t http_tunnel_ = 0;
  ZVFileSrvTimings timings_;
};

// The record-and-function form the upload and download use.
CZVCntFileSrv_C* CZVCntFileSrv_C_Create(IZVSocketManagerInterface* manager);
void CZVCntFileSrv_C_Destroy(CZVCntFileSrv_C* connection);
void CZVCntFileSrv_C_SetVersion(CZVCntFileSrv_C* connection, uint32_t version);
void CZVCntFileSrv_C_SetProxy(CZVCntFileSrv_C* connection, int32_t net_type, const char* host, uint16_t port,
                              const char* user, const char* password, uint8_t http_tunnel);
int32_t CZVCntFileSrv_C_ConnectFileServer(CZVCntFileSrv_C* connection, const CZOvaPtrArray_C* list,
                                          ZVFileSrvReceiveCallback callback, void* user, uint64_t preferred_address,
                                          uint32_t preferred_port, int32_t server_id);
void CZVCntFileSrv_C_Disconnect(CZVCntFileSrv_C* connection);
uint8_t CZVCntFileSrv_C_IsConnected(CZVCntFileSrv_C* connection);
uint32_t CZVCntFileSrv_C_GetSessionID(CZVCntFileSrv_C* connection);
void CZVCntFileSrv_C_SendData(CZVCntFileSrv_C* connection, const uint8_t* data, int32_t length);
int32_t CZVCntFileSrv_C_GetSendQueueCount(CZVCntFileSrv_C* connection);
