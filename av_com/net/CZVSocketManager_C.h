// The "ZV socket manager" component.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/net/IZVSocketManagerInterface.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/ZVSocketGroup.h"

class CZVSocketManager_C final : public ZVComponent<CZVSocketManager_C, IZVSocketManagerInterface> {
 public:
  CZVSocketManager_C();

  // Answers the listen, TCP and UDP class identifiers with a new socket.
  ZVHRESULT QueryInterface(const GUID& iid, void** out) override;

  int32_t Init() override;
  void SetSenderID(int32_t kind, int32_t id) override;
  void SetPacketSize(int32_t size) override;
  int32_t GetPacketSize() override;
  IZVComObject* CreateSocket(uint32_t type) override;
  int32_t AddSocket(IZVComObject* socket, uint8_t join) override;
  int32_t RemoveSocket(IZVComObject* socket) override;
  int32_t GetSenderKind() override;
  int32_t GetSenderID() override;

  // A TCP connection made through a SOCKS5 or HTTP proxy: it gets the 'C'
  // keep-alive block every keep-alive period until it is unlisted.
  void AddProxiedSocket(IZVComObject* socket);
  IZVSocketPackerInterface* Packer() { return packer_.get(); }

  // Starts the release and keep-alive threads; false, logged, when one
  // did not start (the manager is then of no use and is released).  Once,
  // by the creator, before the manager is handed out.
  [[nodiscard]] bool Start();

 private:
  friend class ZVComponent<CZVSocketManager_C, IZVSocketManagerInterface>;
  friend struct NetTestHooks;
  ~CZVSocketManager_C();

  void ReleaseLoop(std::stop_token stop);
  void ProxyKeepAliveLoop(std::stop_token stop);
  void UDPKeepAliveLoop(std::stop_token stop);
  // One keep-alive period, waited on the calling thread's own event;
  // false once the thread is asked to stop.
  bool WaitKeepAlivePeriod(const std::stop_token& stop, CZVEvent_C& event);
  // A new period for both threads (tests), applied to the periods under
  // way.
  void SetKeepAlivePeriod(int waits, uint32_t wait_ms);
  // Under the manager lock: out of the lists (and the socket's group).
  // False when it was not listed.
  bool UnlistLocked(ZVSocketGroupMember* socket);
  void LeaveGroupLocked(ZVSocketGroupMember* socket);
  void JoinGroupLocked(ZVSocketGroupMember* socket, bool tcp);
  // Takes empty groups off the lists, then stops and frees them.
  void ReapEmptyGroups();
  std::set<ZVSocketGroupMember*>* ListFor(int32_t type);

  CZVLocker_C lock_;  // before any group lock
  std::vector<std::unique_ptr<ZVSocketGroup>> tcp_groups_;
  std::vector<std::unique_ptr<ZVSocketGroup>> udp_groups_;
  std::set<ZVSocketGroupMember*> listen_list_;
  std::set<ZVSocketGroupMember*> tcp_list_;
  std::set<ZVSocketGroupMember*> udp_list_;
  std::set<ZVSocketGroupMember*> proxied_list_;

  CZVLocker_C release_lock_;
  std::vector<ZVSocketGroupMember*> pending_release_;
  CZVEvent_C release_event_;
  CZVEvent_C proxy_keep_alive_event_;
  CZVEvent_C udp_keep_alive_event_;
  // The keep-alive period: waits x wait time.
  std::atomic<int> keep_alive_waits_{102};
  std::atomic<uint32_t> keep_alive_wait_ms_{100};

  ZVComPtr<IZVMemAllocatorInterface_C> listen_allocator_;
  ZVComPtr<IZVMemAllocatorInterface_C> udp_allocator_;
  ZVComPtr<IZVMemAllocatorInterface_C> accepted_allocator_;
  ZVComPtr<IZVMemAllocatorInterface_C> client_allocator_;
  std::atomic<int32_t> sender_id_{0};
  std::atomic<int32_t> sender_kind_{0};
  ZVComPtr<IZVSocketPackerInterface> packer_;

  // Last: started after everything they use exists, stopped first.
  std::jthread release_thread_;
  std::jthread proxy_keep_alive_thread_;
  std::jthread udp_keep_alive_thread_;
};
