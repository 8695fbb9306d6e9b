/*
 * Filters out chat lines heard more than once. For each sender it keeps the last
 * kZVChatResentPerSender numbers. When kCGlobalChatSeenSenders senders are tracked, the sender
 * heard least recently is forgotten to make room.
 */
#include "sdk/core/CGlobalChatSeen.h"

#include <algorithm>
#include <mutex>

#include "av_com/protocol/ZVChatWire.h"

bool CGlobalChatSeen::First(uint32_t sender, uint32_t number) {
  std::scoped_lock lock(lock_);
  auto it = senders_.find(sender);
  if (it == senders_.end()) {
    if (senders_.size() >= kCGlobalChatSeenSenders) {
      // heard is a running count of lines accepted, so the smallest marks the sender heard from
      // least recently; the scan is linear.
      senders_.erase(std::min_element(senders_.begin(), senders_.end(),
                                      [](const auto& a, const auto& b) { return a.second.heard < b.second.heard; }));
    }
    it = senders_.emplace(sender, Sender{}).first;
  }
  Sender& s = it->second;
  // A repeat returns false and does not refresh heard.
  if (std::find(s.numbers.begin(), s.numbers.end(), number) != s.numbers.end()) return false;
  if (s.numbers.size() >= kZVChatResentPerSender) s.numbers.pop_front();
  s.numbers.push_back(number);
  s.heard = ++lines_;
  return true;
}

void CGlobalChatSeen::Forget() {
  std::scoped_lock lock(lock_);
  senders_.clear();
}

size_t CGlobalChatSeen::Senders() const {
  std::scoped_lock lock(lock_);
  return senders_.size();
}
