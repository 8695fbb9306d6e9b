// The room's numbers of the chat lines this client has taken in
// (av_com/protocol/ZVChatWire.h), so that a line the room server brings
// again (after a re-attach, or once a member who fell behind has caught
// up) is shown once.
//
// Of each sender, the newest kZVChatResentPerSender numbers are kept: the
// server brings again at most that many of one sender's lines, his newest,
// so every line that can come again is among them.  A line without a
// number (a server that gives none) is always new.  Past kCGlobalChatSeenSenders
// senders, the one heard from longest ago is forgotten: a room holds far
// fewer members who write.
//
// Threads: any thread (several receive workers deliver chat); the object
// locks itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "av_com/comHelper/ZVMutex.h"
#include "av_com/comHelper/ZVThreadAnnotations.h"

inline constexpr size_t kCGlobalChatSeenSenders = 4096;

class CGlobalChatSeen {
 public:
  // Whether the line of that number from sender is new; it is remembered
  // then.
  bool First(uint32_t sender, uint32_t number) ZV_EXCLUDES(lock_);
  // A room was entered by a login: the numbers of the server before (or
  // of another server) tell nothing about the lines to come.
  void Forget() ZV_EXCLUDES(lock_);

  size_t Senders() const ZV_EXCLUDES(lock_);

 private:
  struct Sender {
    std::deque<uint32_t> numbers;  // oldest first
    uint64_t heard = 0;            // when a line of his came last (a running count)
  };
  mutable ZVMutex lock_;
  std::map<uint32_t, Sender> senders_ ZV_GUARDED_BY(lock_);
  uint64_t lines_ ZV_GUARDED_BY(lock_) = 0;
};
