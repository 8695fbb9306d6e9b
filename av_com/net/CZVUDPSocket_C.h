// The "ZV UDP/Multicast socket" component.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVMutex.h"
#include "av_com/net/CRUDPProcessor.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/IZVUDPSocketInterface.h"
#include "av_com/net/ZVDatagramSeal.h"
#include "av_com/net/ZVSocketGroupMember.h"

// The control messages that start with a letter instead of a frame's magic.
inline constexpr uint8_t kZVUDPProbe = 'A';
inline constexpr uint8_t kZVUDPProbeAnswer = 'B';
inline constexpr uint8_t kZVUDPKeepAlive = 'C';
inline constexpr uint8_t kZVUDPKeepAliveEcho = 'D';
inline constexpr uint8_t kZVUDPReliable = 'U';
inline constexpr int32_t kZVUDPProbeSize = 49;
inline constexpr int32_t kZVUDPReceiveBuffer = 4128;
// The largest payload sent through a SOCKS5 relay in one datagram.
inline constexpr int32_t kZVUDPMaxRelayPayload = 4096;

class CZVUDPSocket_C final : public ZVComponent<CZVUDPSocket_C, IZVUDPSocketInterface>,
                             public ZVSocketGroupMember,
                             public ZVDatagramSealing,
                             private ZVRUDPLink {
 public:
  CZVUDPSocket_C();

  // Own count: the last Release hands a managed socket to the manager.
  int64_t AddRef() override;
  ZVHRESULT Release() override;

  void SetSocketManager(IZVSocketManagerInterface* manager) override;
  void Destroy() override;
  void SetManaged(int32_t flag) override;
  void SetBindIP(const char* text) override;
  int32_t IsOpen() override;
  int32_t GetType() override;
  uint32_t GetLocalIP() override;
  uint16_t GetLocalPort() override;
  uint32_t GetRemoteIP() override;
  uint16_t GetRemotePort() override;
  int64_t GetRecvBytes() override;
  int64_t GetSentBytes() override;
  int32_t StartRUDP(int32_t mode, int32_t spare, int32_t hold_ms, int32_t max_resends) override;
  int32_t Open(ZVUDPReceiveCallback receive, void* user, ZVUDPConnectCallback connect, uint16_t port,
               ZVUDPRawFrameCallback raw_frame, int32_t proxy_type, const char* proxy_host, uint16_t proxy_port,
               const char* proxy_user, const char* proxy_password) override;
  int32_t Close() override;
  int32_t AddPeer(const ZVUDPPeerInfo* peer) override;
  int32_t RemovePeer(int32_t id) override;
  int32_t ConnectPeer(int32_t id) override;
  int32_t SendTo(uint32_t address, uint16_t port, const uint8_t* data, int32_t length, int32_t repeat, uint8_t pack,
                 int32_t pace_kbps, uint8_t split) override;
  int32_t SendToList(const CZOvaLLArray_C* addresses, const CZOvaDWordArray_C* ports, const uint8_t* data,
                     int32_t length, int32_t repeat, uint8_t pack, int32_t pace_kbps, uint8_t split, uint8_t burst,
                     int32_t burst_divisor) override;
  int32_t SendToEx(uint32_t address, uint16_t port, const uint8_t* data, int32_t length, int32_t repeat,
                   uint16_t* sequence, uint32_t owner_key, uint32_t stream_key, uint8_t pack, int32_t pace_kbps,
                   uint8_t split) override;
  int32_t SendToListEx(const CZOvaLLArray_C* addresses, const CZOvaDWordArray_C* ports, const uint8_t* data,
                       int32_t length, int32_t repeat, uint16_t* sequence, uint32_t owner_key, uint32_t stream_key,
                       uint8_t pack, int32_t pace_kbps, uint8_t split, uint8_t burst, int32_t burst_divisor) override;
  void SetRUDPWindow(int32_t n) override;
  int32_t OpenMulticast(ZVUDPReceiveCallback receive, ZVUDPRawFrameCallback raw_frame, void* user, const char* group,
                        uint16_t port, int32_t spare, int32_t ttl, uint8_t join) override;
  int32_t SendMulticast(uint16_t port, const uint8_t* data, int32_t length, int32_t repeat, uint8_t pack,
                        uint8_t split) override;
  void SetFlag(int32_t value) override;
  int32_t GetRUDPLoss(uint32_t address, uint16_t port, uint8_t up) override;
  int32_t GetRawLoss(uint32_t address, uint16_t port, uint8_t up) override;
  int32_t GetRecoverRate(uint32_t address, uint16_t port, uint8_t up) override;

  // One received datagram after recvfrom (the receive step; tests and the
  // fuzz target call it directly).  bytes may be changed in place.
  void HandleDatagram(uint8_t* bytes, int32_t length, const sockaddr_in& from);

  // ZVSocketGroupMember.
  IZVComObject* MemberComponent() override { return this; }
  int32_t MemberType() override { return 3; }
  void MemberSetSocketManager(IZVSocketManagerInterface* manager) override { SetSocketManager(manager); }
  void MemberSetManaged(int32_t flag) override { SetManaged(flag); }
  void MemberDestroy() override { Destroy(); }
  void MemberSetup(int32_t type, IZVMemAllocatorInterface_C* allocator, IZVSocketPackerInterface* packer) override;
  int MemberDescriptor() override { return fd_; }
  bool MemberHasError() override { return false; }
  void MemberSetError(bool) override {}
  void* MemberGroup() override { return group_; }
  void MemberSetGroup(void* group) override { group_ = group; }
  void MemberReceiveStep() override;
  void MemberKeepAliveStep() override;

  // Datagrams dropped as junk: neither a control message nor a frame of a
  // known type (too short, no magic, unknown type byte).
  int64_t JunkDatagrams() const { return junk_datagrams_; }

  // ZVDatagramSealing.  Open stops the sealing: a new association.
  void SealTo(uint32_t address, uint16_t port, uint32_t sender, const ZVSipKey& key) override;
  void OpenSealsFrom(uint32_t address, uint16_t port, uint32_t sender, const ZVSipKey& key) override;
  void StopSealing() override;
  ZVSealRefusals RefusedSeals() const override;

 private:
  friend class ZVComponent<CZVUDPSocket_C, IZVUDPSocketInterface>;
  friend struct NetTestHooks;
  ~CZVUDPSocket_C();

  struct Connected {
    int32_t id;
    uint32_t address;
    uint16_t port;
  };

  // ZVRUDPLink.
  bool RUDPSendDatagram(const uint8_t* data, int32_t length, uint32_t address, uint16_t port) override;
  void RUDPDeliver(const uint8_t* frame, int32_t length, uint32_t address, uint16_t port) override;

  // One datagram to address:port (network order), sealed when that is the
  // sealed destination, with the same-network rule and the SOCKS5 header;
  // false when it did not go out.
  bool SendDatagram(const uint8_t* data, int32_t length, uint32_t address, uint16_t port);
  // The sealed form of a datagram to address:port, or nothing when what
  // goes there is not sealed.
  std::optional<std::vector<uint8_t>> Sealed(const uint8_t* data, int32_t length, uint32_t address, uint16_t port);
  // The datagram inside a seal from the address seals are opened from, or
  // one from elsewhere: a control message or a frame.  Under the receive
  // lock.
  void HandleOpened(uint8_t* bytes, int32_t length, const sockaddr_in& from) ZV_REQUIRES(receive_lock_);
  // Whether a datagram from address:port must come sealed; when it must,
  // whether it opens: then *bytes and *length are the datagram inside.
  // Counts and logs what does not open.
  bool PassesSeal(uint8_t** bytes, int32_t* length, uint32_t address, uint16_t port, bool* opened);
  // The frame handling of a received packer frame.
  void HandleFrame(const uint8_t* frame, int32_t length, const sockaddr_in& from);
  // Gives the reassembly table the connected peers as its protected senders
  // once the list has changed; under the receive lock.
  void ProtectConnectedSenders();
  void Pause();
  bool Usable() const { return open_ && fd_ > 0; }
  int32_t SenderId();

  volatile int64_t refs_ = 1;
  IZVSocketManagerInterface* manager_ = nullptr;  // not owned
  std::atomic<int32_t> managed_{0};
  char bind_ip_[32] = "0.0.0.0";
  std::atomic<bool> open_{false};
  std::atomic<int> fd_{-1};
  std::atomic<uint16_t> local_port_{0};
  std::atomic<int32_t> burst_{2};
  ZVUDPConnectCallback connect_ = nullptr;
  ZVUDPReceiveCallback receive_ = nullptr;
  ZVUDPRawFrameCallback raw_frame_ = nullptr;
  void* user_ = nullptr;
  ZVComPtr<IZVMemAllocatorInterface_C> allocator_;
  ZVComPtr<IZVSocketPackerInterface> packer_;

  std::unique_ptr<CRUDPProcessor> rudp_;
  std::atomic<bool> rudp_on_{false};
  std::atomic<int32_t> proxy_type_{0};
  std::atomic<uint32_t> public_address_{0};
  std::atomic<uint16_t> public_port_{0};

  // The peer lock guards both lists and the probe state.
  CZVLocker_C peer_lock_;
  std::vector<ZVUDPPeerInfo> peers_ ZV_GUARDED_BY(peer_lock_);
  std::vector<Connected> connected_ ZV_GUARDED_BY(peer_lock_);
  // Counts changes of connected_, so the receive step copies it only then.
  std::atomic<uint32_t> connected_changes_{0};
  CZVEvent_C probe_event_;
  int32_t awaited_id_ ZV_GUARDED_BY(peer_lock_) = 0;
  bool awaiting_ ZV_GUARDED_BY(peer_lock_) = false;

  int socks_control_fd_ = -1;
  std::atomic<uint32_t> relay_address_{0};
  std::atomic<uint16_t> relay_port_{0};
  char proxy_host_[256] = {};
  uint16_t proxy_port_ = 0;

  std::atomic<int64_t> recv_bytes_{0};
  std::atomic<int64_t> sent_bytes_{0};

  // Receive side: the group thread, and Close, which waits for its step.
  CZVLocker_C receive_lock_;
  ZVFragmentTable pending_;
  uint32_t protected_changes_ = 0;
  uint8_t receive_buffer_[kZVUDPReceiveBuffer + 1] = {};

  sockaddr_in multicast_{};
  std::atomic<int32_t> flag_{1};
  std::atomic<void*> group_{nullptr};
  std::atomic<int64_t> pauses_{0};
  std::atomic<int64_t> datagrams_out_{0};
  std::atomic<int64_t> datagrams_in_{0};
  std::atomic<int64_t> junk_datagrams_{0};

  // Senders hold it shared while they use the descriptor; Close holds it
  // alone while it closes, so no send reaches a closed or reused number.
  std::shared_mutex fd_lock_;

  // The sealed destination (ZVDatagramSeal.h); sealing_ lets a send that
  // goes unsealed pass without the lock.
  struct SealState {
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t sender = 0;
    ZVSipKey key;
    uint64_t sequence = 0;  // the last one used
  };
  std::atomic<bool> sealing_{false};
  ZVMutex seal_lock_;
  SealState seal_ ZV_GUARDED_BY(seal_lock_);

  // The address seals are opened from; opening_ lets a datagram from
  // elsewhere pass without the lock.  Its own lock: the tag is computed
  // under it, and senders never wait for that.
  struct OpeningState {
    uint32_t address = 0;
    uint16_t port = 0;
    ZVSealOpening opening;
  };
  std::atomic<bool> opening_{false};
  mutable ZVMutex opening_lock_;
  OpeningState sealed_from_ ZV_GUARDED_BY(opening_lock_);
  ZVSealRefusals refused_ ZV_GUARDED_BY(opening_lock_);
  // The socket type the frame handling gives the callbacks: that of a
  // datagram opened from its seal while one is handled.
  int32_t frame_socket_type_ ZV_GUARDED_BY(receive_lock_) = 3;
};

const ZV_COM_OBJ_INFO_* CZVUDPSocket_C_GetComObjInfo();
