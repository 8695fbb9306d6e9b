// What the socket manager and its groups need of a socket beyond its table
// of operations.  Every socket class the manager makes derives from its own
// interface (first) and from this class; the manager finds it with a
// cross-cast, so a socket that is not one of ours is never grouped.
#pragma once

#include <cstdint>

#include "av_com/comHelper/ZVComBase.h"

class IZVSocketManagerInterface;
class IZVSocketPackerInterface;
class IZVMemAllocatorInterface_C;

class ZVSocketGroupMember {
 public:
  virtual IZVComObject* MemberComponent() = 0;
  // The value of the socket's GetType: 0 listen, 1 client TCP, 2 accepted
  // TCP, 3 UDP.
  virtual int32_t MemberType() = 0;
  // The common operations of the socket tables.
  virtual void MemberSetSocketManager(IZVSocketManagerInterface* manager) = 0;
  virtual void MemberSetManaged(int32_t flag) = 0;
  virtual void MemberDestroy() = 0;
  // What CreateSocket hands a new socket: its type (1 or 2 for TCP), its
  // allocator and the manager's packer.
  virtual void MemberSetup(int32_t type, IZVMemAllocatorInterface_C* allocator, IZVSocketPackerInterface* packer) = 0;

  // -1 when there is none.
  virtual int MemberDescriptor() = 0;
  virtual bool MemberHasError() = 0;
  virtual void MemberSetError(bool on) = 0;

  // The group the socket is in, or null.  Set by the group under its group
  // lock; a TCP socket also guards it with its send lock, so a sender that
  // wakes the group never sees a group that was already left.
  virtual void* MemberGroup() = 0;
  virtual void MemberSetGroup(void* group) = 0;

  // TCP group steps (group threads, under the group lock).
  virtual bool MemberWantsSend() { return false; }
  virtual void MemberSendStep() {}
  virtual void MemberReceiveStep() {}
  // The disconnection report of a failed socket (receive thread, once).
  virtual void MemberReportDisconnect() {}
  // The 8-byte 'C' block of a proxied TCP connection (keep-alive thread).
  virtual void MemberSendProxyKeepAlive() {}
  // An accepted TCP connection: the listen socket that accepted it.
  virtual ZVSocketGroupMember* MemberListenSocket() { return nullptr; }
  // A listen socket: forget an accepted connection that is going away.
  virtual void MemberDropAccepted(ZVSocketGroupMember* connection) {}
  // UDP: the keep-alive step of the manager's UDP keep-alive thread.
  virtual void MemberKeepAliveStep() {}

 protected:
  ~ZVSocketGroupMember() = default;
};

// The member part of a socket component, or null for anything else.
inline ZVSocketGroupMember* ZVSocketMemberOf(IZVComObject* socket) {
  return dynamic_cast<ZVSocketGroupMember*>(socket);
}
