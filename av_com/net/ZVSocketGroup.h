// Select groups of the socket manager: up to 64 sockets served by one send
// and one receive thread (TCP) or one receive thread (UDP).  poll is used,
// not select, so descriptor numbers above 1024 work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVMutex.h"
#include "av_com/net/ZVSocketGroupMember.h"

// A descriptor that wakes a poll at once (eventfd).
class ZVWakeFd {
 public:
  ZVWakeFd();
  ~ZVWakeFd();
  ZVWakeFd(const ZVWakeFd&) = delete;
  ZVWakeFd& operator=(const ZVWakeFd&) = delete;
  int fd() const { return fd_; }
  void Signal();
  void Drain();

 private:
  int fd_;
};

class ZVSocketGroup {
 public:
  static constexpr int kMaxSockets = 64;

  // on_empty runs (on whichever thread emptied the group, under no lock of
  // the group) when the last socket left, so the owner can reap the group.
  explicit ZVSocketGroup(std::function<void()> on_empty) : on_empty_(std::move(on_empty)) {}
  virtual ~ZVSocketGroup() = default;
  ZVSocketGroup(const ZVSocketGroup&) = delete;
  ZVSocketGroup& operator=(const ZVSocketGroup&) = delete;

  // Starts the threads; false when one could not be started.
  virtual bool Start() = 0;
  // Stops and joins the threads and clears the slots.  Never from one of
  // the group's own threads.
  virtual void Stop() = 0;

  int Count();
  // False when the group is full.  Sets the socket's group pointer.
  bool Add(ZVSocketGroupMember* socket);
  // False when the socket is not in this group.  Clears its group pointer.
  bool Remove(ZVSocketGroupMember* socket);

  // New send work or a new socket: wake the threads now, not at their
  // next time-out.
  virtual void WakeSend() {}
  virtual void WakeReceive() {}

 protected:
  // Under lock_; takes send_pass_lock_ itself.
  bool RemoveLocked(ZVSocketGroupMember* socket);
  int IndexLocked(ZVSocketGroupMember* socket) const;
  // Clears every slot; the group's threads have stopped.
  void RemoveAll();

  // The slots change only under both locks (lock_ first), so either one
  // alone keeps them still: the receive thread works under lock_, the TCP
  // send thread under send_pass_lock_, and neither waits for the other's
  // steps.  The send thread's pass calls only the sockets' own send steps,
  // which never come back to the group, so send_pass_lock_ is never taken
  // twice by one thread.
  CZVLocker_C lock_;
  ZVMutex send_pass_lock_;
  ZVSocketGroupMember* sockets_[kMaxSockets] = {};
  int count_ = 0;
  std::function<void()> on_empty_;
};

class ZVTCPSocketGroup final : public ZVSocketGroup {
 public:
  using ZVSocketGroup::ZVSocketGroup;
  ~ZVTCPSocketGroup() override { Stop(); }

  bool Start() override;
  void Stop() override;
  void WakeSend() override { send_wake_.Signal(); }
  void WakeReceive() override { receive_wake_.Signal(); }

 private:
  void SendLoop(std::stop_token stop);
  void ReceiveLoop(std::stop_token stop);

  ZVWakeFd send_wake_;
  ZVWakeFd receive_wake_;
  // Last: stopped before the members they use go.
  std::jthread send_thread_;
  std::jthread receive_thread_;
};

class ZVUDPSocketGroup final : public ZVSocketGroup {
 public:
  using ZVSocketGroup::ZVSocketGroup;
  ~ZVUDPSocketGroup() override { Stop(); }

  bool Start() override;
  void Stop() override;
  void WakeReceive() override { receive_wake_.Signal(); }

 private:
  void ReceiveLoop(std::stop_token stop);

  ZVWakeFd receive_wake_;
  std::jthread receive_thread_;  // last: stopped before the members it uses go
};
