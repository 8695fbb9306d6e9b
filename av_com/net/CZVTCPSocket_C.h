// The "ZV TCP socket" component.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVMutex.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/net/ZVSocketGroupMember.h"
#include "av_com/net/ZVTcpFrameReader.h"

// Milliseconds SendData waits to hold a pace of pace_kbps for length bytes
// started at start_tick, before the 1..2999 ms range test.
int32_t ZVTcpPaceWait(uint32_t start_tick, uint32_t now, int32_t length, int32_t pace_kbps, int32_t carry);

// One TCP frame (or, for the HTTP exchanges, one unframed block) waiting to
// be sent: its bytes, kept alive by the cell that holds them.  Several
// frames may share one cell.
struct ZVTcpFrame {
  ZVComPtr<IZVMemCellInterface_C> cell;  // null for static bytes
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
};

// The TCP frames of one payload, made as SendData makes them: pack 0 takes
// the bytes as one ready packer frame, pack 1 packs them first, and every
// fragment frame gets a TCP frame of its own.  False (frames empty) when no
// frame could be made.  The listen socket shares it to build frames once
// for many connections.  With last_keeps_cell, frames cut from one cell
// hold no reference of their own but the last: for frames that are queued
// together and sent in order, one reference instead of one per frame (each
// reference step takes the component mutex).
bool ZVTcpMakeFrames(IZVSocketPackerInterface* packer, IZVMemAllocatorInterface_C* allocator, const uint8_t* data,
                     int32_t length, uint8_t pack, std::vector<ZVTcpFrame>* frames, bool last_keeps_cell = false);

class CZVTCPSocket_C final : public ZVComponent<CZVTCPSocket_C, IZVTCPSocketInterface>,
                             public ZVSocketGroupMember,
                             private ZVTcpFrameSink {
 public:
  CZVTCPSocket_C();

  // Own count: the last Release hands a managed socket to the manager
  // instead of deleting it.
  int64_t AddRef() override;
  ZVHRESULT Release() override;

  void SetSocketManager(IZVSocketManagerInterface* manager) override;
  void Destroy() override;
  void SetManaged(int32_t flag) override;
  void SetBindIP(const char* text) override;
  int32_t IsConnected() override;
  int32_t GetType() override;
  uint32_t GetLocalIP() override;
  uint16_t GetLocalPort() override;
  uint32_t GetRemoteIP() override;
  uint16_t GetRemotePort() override;
  int64_t GetRecvBytes() override;
  int64_t GetSentBytes() override;
  int32_t Connect(ZVTCPReceiveCallback receive, void* user, const char* host, uint16_t port, int32_t timeout_seconds,
                  ZVTCPRawFrameCallback raw_frame, int32_t proxy_type, const char* proxy_host, uint16_t proxy_port,
                  const char* proxy_user, const char* proxy_password, uint8_t http_tunnel) override;
  int32_t Attach(ZVTCPReceiveCallback receive, void* user, int32_t descriptor, uint32_t remote_ip, uint16_t remote_port,
                 ZVTCPRawFrameCallback raw_frame, IZVComObject* listen_socket) override;
  int32_t Close() override;
  int32_t CloseWhenSent() override;
  int32_t SendData(const uint8_t* data, int32_t length, uint8_t pack, int32_t pace_kbps, int32_t importance,
                   uint8_t split) override;
  int32_t GetSendQueueCount() override;
  void SetMaxSendQueue(int32_t count) override;
  void UpdateActiveTime() override;
  uint32_t GetActiveTime() override;
  int32_t GetDropRate() override;

  // Queues one ready TCP frame (or, for the HTTP exchanges, one unframed
  // block); with the admission test it may be refused to keep room for
  // more important data.  Bytes queued, or 0.
  int32_t QueuePack(IZVMemCellInterface_C* frame, int32_t importance, bool admission_test);
  int32_t QueueFrame(ZVTcpFrame frame, int32_t importance, bool admission_test);
  bool IsSendBufFull(int32_t importance);
  // Waits until at most count frames are queued, the connection is closed
  // or failed, or timeout_ms have passed; true when the queue is that short.
  // Any thread but the group's send thread, which it waits for.
  bool WaitSendQueueAtMost(int32_t count, uint32_t timeout_ms);
  bool CanSendThisPack(IZVMemCellInterface_C* frame, int32_t importance);

  // ZVSocketGroupMember.
  IZVComObject* MemberComponent() override { return this; }
  int32_t MemberType() override { return type_; }
  void MemberSetSocketManager(IZVSocketManagerInterface* manager) override { SetSocketManager(manager); }
  void MemberSetManaged(int32_t flag) override { SetManaged(flag); }
  void MemberDestroy() override { Destroy(); }
  void MemberSetup(int32_t type, IZVMemAllocatorInterface_C* allocator, IZVSocketPackerInterface* packer) override;
  int MemberDescriptor() override { return fd_; }
  bool MemberHasError() override { return error_; }
  void MemberSetError(bool on) override { error_ = on; }
  void* MemberGroup() override;
  void MemberSetGroup(void* group) override;
  bool MemberWantsSend() override;
  void MemberSendStep() override;
  void MemberReceiveStep() override;
  void MemberReportDisconnect() override;
  void MemberSendProxyKeepAlive() override;
  ZVSocketGroupMember* MemberListenSocket() override { return listen_socket_; }

 private:
  friend class ZVComponent<CZVTCPSocket_C, IZVTCPSocketInterface>;
  ~CZVTCPSocket_C();

  // ZVTcpFrameSink, on the receive thread under the receive lock.
  bool OnFrameBody(const uint8_t* body, int32_t length) override;
  bool OnHttpHeader(const char* text, int32_t text_length, bool answer_required) override;

  bool CanSendThisFrame(const uint8_t* bytes, int32_t length, int32_t importance);
  // Appends frames to the queue and wakes the send thread if it was idle.
  bool QueueFramesLocked(std::vector<ZVTcpFrame>* frames) ZV_REQUIRES(send_lock_);
  // Send thread, under the I/O lock: moves the next frames of the queue
  // to the frames in flight; false (and the sending flag cleared) when
  // there were none.
  bool TakeBatch() ZV_REQUIRES(send_io_lock_);
  // Under the send lock, when sending starts: the first frames go in
  // flight at once, as the send buffer of a starting send does.
  void StartBatchIfIdleLocked() ZV_REQUIRES(send_lock_);
  // Under the I/O lock: sends in-flight and queued frames, at most rounds
  // send calls.  True when work is left for the send thread (the kernel
  // buffer is full, or the rounds ran out); false when all went or the
  // connection failed.
  bool SendSomeLocked(int rounds) ZV_REQUIRES(send_io_lock_);
  void UpdateDropRate();
  void ResetDroppedRing();
  // Header phase, nothing pending: a fresh connection's reader.
  void PrepareReception();
  bool StillReading(uint64_t generation) const { return generation == generation_ && !error_ && connected_; }

  // Hooks of the proxied connection paths (SOCKS5, HTTP CONNECT, tunnel):
  // run by Connect after the TCP connection to the first hop stands.
  bool ConnectThroughProxy();
  // Queues an unframed text block (HTTP exchanges) with importance 1.
  bool QueueText(const std::string& text);
  // Queues the text and waits for an answer header; true for status 200.
  bool ExchangeTunnelText(const std::string& text, uint32_t wait_ms);
  // Keep-alive blocks for a connection through a proxy.
  void JoinProxiedList();

  volatile int64_t refs_ = 1;
  IZVSocketManagerInterface* manager_ = nullptr;  // not owned
  std::atomic<int32_t> managed_{0};
  char bind_ip_[32] = {};
  std::atomic<bool> connected_{false};
  int32_t type_ = 1;
  std::atomic<int> fd_{-1};
  std::atomic<int32_t> max_send_queue_{100};
  ZVTCPReceiveCallback receive_ = nullptr;
  ZVTCPRawFrameCallback raw_frame_ = nullptr;
  void* user_ = nullptr;
  std::atomic<int64_t> recv_bytes_{0};
  std::atomic<int64_t> sent_bytes_{0};
  std::atomic<uint32_t> last_active_{0};
  ZVComPtr<IZVMemAllocatorInterface_C> allocator_;
  ZVComPtr<IZVSocketPackerInterface> packer_;

  // Send side.  The send lock guards the queue, the keep-alive request,
  // the sending flag and the group pointer; callers of SendData take it
  // only to append.  The frames in flight belong to the send step, which
  // holds the I/O lock (never the send lock) across the send call; Close
  // takes both before it closes the descriptor.
  CZVLocker_C send_lock_;
  std::deque<ZVTcpFrame> send_queue_ ZV_GUARDED_BY(send_lock_);
  // Signalled when frames leave the queue (and at close or failure).
  std::condition_variable_any queue_drained_;
  // Set while the send thread has work it was woken for: a sender wakes it
  // only when this was clear, not for every frame.
  bool sending_ ZV_GUARDED_BY(send_lock_) = false;
  bool keep_alive_pending_ ZV_GUARDED_BY(send_lock_) = false;
  void* group_ ZV_GUARDED_BY(send_lock_) = nullptr;
  // Nothing done under it calls out of the socket, so it is never taken
  // twice by one thread.
  ZVMutex send_io_lock_;
  std::vector<ZVTcpFrame> in_flight_ ZV_GUARDED_BY(send_io_lock_);
  size_t in_flight_first_ ZV_GUARDED_BY(send_io_lock_) = 0;
  int32_t in_flight_done_ ZV_GUARDED_BY(send_io_lock_) = 0;  // bytes of in_flight_[in_flight_first_] sent

  // Receive side.
  CZVLocker_C receive_lock_;
  ZVFragmentTable pending_;
  ZVTcpFrameReader reader_;
  std::vector<uint8_t> receive_chunk_;
  // Bumped by Close: a receive step that sees it change stops at once.
  std::atomic<uint64_t> generation_{0};

  uint32_t dropped_ring_[20] = {};
  int32_t dropped_ring_next_ = 0;
  uint32_t remote_ip_ = 0;
  uint16_t remote_port_ = 0;

  // For the tunnel handshake: the reader sets the event at the end of an
  // answer header.
  CZVEvent_C tunnel_event_;
  std::atomic<bool> tunnel_answered_{false};
  int32_t pace_carry_ = 0;

  std::atomic<bool> error_{false};

  int32_t proxy_type_ = 0;
  bool http_tunnel_ = false;
  // Proxy type 2 with a proxy of its own (not the destination): CONNECT goes
  // to that proxy before anything else.
  bool via_http_proxy_ = false;
  int32_t timeout_seconds_ = 0;
  char host_[32] = {};
  char proxy_host_[256] = {};
  uint16_t proxy_port_ = 0;
  char proxy_user_[255] = {};
  char proxy_password_[255] = {};
  ZVSocketGroupMember* listen_socket_ = nullptr;

  std::atomic<int32_t> send_attempts_{0};
  std::atomic<int32_t> dropped_sends_{0};
  std::atomic<int32_t> drop_rate_{0};
  uint32_t drop_period_start_ = 0;
  bool drop_period_started_ = false;
};
