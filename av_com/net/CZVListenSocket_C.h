// The "ZV Listen socket" component.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <stop_token>
#include <thread>

#include "av_com/comHelper/CZVEvent_C.h"
#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/net/CZVTCPSocket_C.h"
#include "av_com/net/IZVListenSocketInterface.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/ZVSocketGroup.h"
#include "av_com/net/ZVSocketGroupMember.h"

class CZVListenSocket_C final : public ZVComponent<CZVListenSocket_C, IZVListenSocketInterface>,
                                public ZVSocketGroupMember {
 public:
  CZVListenSocket_C();

  // Own count: the last Release hands a managed socket to the manager,
  // which destroys it at once.
  int64_t AddRef() override;
  ZVHRESULT Release() override;

  // Listen, SetIdleTimeout and Destroy: one caller at a time, never from
  // the accept thread or a callback of this socket.  The send operations,
  // GetConnectionCount and CloseConnectionWhenSent: any thread.
  void SetSocketManager(IZVSocketManagerInterface* manager) override;
  void Destroy() override;
  void SetManaged(int32_t flag) override;
  void SetBindIP(const char* text) override;
  int32_t IsListening() override;
  int32_t GetType() override { return 0; }
  uint32_t GetLocalIP() override { return 0; }
  uint16_t GetLocalPort() override;
  uint32_t GetRemoteIP() override { return 0; }
  uint16_t GetRemotePort() override { return 0; }
  int64_t GetRecvBytes() override { return 0; }
  int64_t GetSentBytes() override { return 0; }
  int32_t Listen(ZVTCPReceiveCallback receive, void* user, uint16_t port, ZVTCPRawFrameCallback raw_frame,
                 ZVListenAcceptCallback accept) override;
  void SetIdleTimeout(uint8_t enable, int32_t value) override;
  int32_t CloseConnectionWhenSent(IZVTCPSocketInterface* connection) override;
  int32_t GetConnectionCount() override;
  int32_t SendDataToList(CZOvaPtrArray_C* connections, const uint8_t* data, int32_t length, uint8_t pack,
                         int32_t importance, uint8_t split) override;
  int32_t SendDataTo(IZVTCPSocketInterface* connection, const uint8_t* data, int32_t length, uint8_t pack,
                     int32_t importance, uint8_t split) override;

  // ZVSocketGroupMember.
  IZVComObject* MemberComponent() override { return this; }
  int32_t MemberType() override { return 0; }
  void MemberSetSocketManager(IZVSocketManagerInterface* manager) override { SetSocketManager(manager); }
  void MemberSetManaged(int32_t flag) override { SetManaged(flag); }
  void MemberDestroy() override { Destroy(); }
  void MemberSetup(int32_t type, IZVMemAllocatorInterface_C* allocator, IZVSocketPackerInterface* packer) override;
  int MemberDescriptor() override { return fd_; }
  bool MemberHasError() override { return false; }
  void MemberSetError(bool) override {}
  void* MemberGroup() override { return nullptr; }
  void MemberSetGroup(void*) override {}
  void MemberDropAccepted(ZVSocketGroupMember* connection) override;

  // A listed connection known by identity only (a received packet's
  // source), with a reference of the caller's own; null when it is not (or
  // no longer) one of this socket's.  Any thread.
  ZVComPtr<IZVTCPSocketInterface> ShareConnection(const void* identity);

 private:
  friend class ZVComponent<CZVListenSocket_C, IZVListenSocketInterface>;
  friend struct NetTestHooks;
  ~CZVListenSocket_C();

  void Stop();
  void AcceptLoop(std::stop_token stop);
  void ReaperLoop(std::stop_token stop, int32_t value);
  // Under the connection lock: the listed connection behind an interface
  // pointer, or null when it is not one of this socket's.
  CZVTCPSocket_C* FindLocked(IZVTCPSocketInterface* connection);

  volatile int64_t refs_ = 1;
  IZVSocketManagerInterface* manager_ = nullptr;  // not owned
  std::atomic<int32_t> managed_{0};
  char bind_ip_[32] = "0.0.0.0";
  std::atomic<bool> listening_{false};
  std::atomic<int> fd_{-1};
  std::atomic<uint16_t> local_port_{0};
  ZVTCPReceiveCallback receive_ = nullptr;
  ZVTCPRawFrameCallback raw_frame_ = nullptr;
  ZVListenAcceptCallback accept_ = nullptr;
  void* user_ = nullptr;

  // Listed connections by address; each entry holds the reference the
  // manager's CreateSocket gave.
  CZVLocker_C connections_lock_;
  std::map<IZVTCPSocketInterface*, ZVComPtr<CZVTCPSocket_C>> connections_;

  CZVEvent_C idle_event_;
  std::atomic<bool> idle_enabled_{false};
  std::atomic<int32_t> idle_value_{0};
  std::atomic<int32_t> idle_floor_{10000};
  std::atomic<int32_t> idle_passes_{0};
  ZVComPtr<IZVMemAllocatorInterface_C> allocator_;
  ZVComPtr<IZVSocketPackerInterface> packer_;

  // Wakes the accept thread's poll when it is asked to stop.
  ZVWakeFd accept_wake_;

  // Last: stopped before the members they use go.
  std::jthread accept_thread_;
  std::jthread reaper_thread_;
};
