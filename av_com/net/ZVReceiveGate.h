// A hold on the reading of TCP sockets, for a receiver whose queue of
// packets is full: while it is held, the sockets it was given to read
// nothing more, so their peer is held back by TCP's own flow control
// instead of the receiver's queue growing.  Nothing is dropped: what a
// held socket has not read waits in the kernel.
//
// The receiver owns it and hands it to each socket that delivers to it
// (ZVSocketGroupMember::MemberSetReceiveGate); a socket keeps a share, so
// either may go first.  A socket stops between its reads once the gate is
// held; its group leaves it out of the poll until the gate is opened,
// which it sees at its next poll (a group polls every 100 ms at the
// latest).
//
// Threads: Hold, Open and Held on any thread.
#pragma once

#include <atomic>

class ZVReceiveGate {
 public:
  void Hold() { held_.store(true, std::memory_order_release); }
  void Open() { held_.store(false, std::memory_order_release); }
  bool Held() const { return held_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> held_{false};
};
