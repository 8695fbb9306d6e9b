#include "server/ZVChatKeep.h"

#include <utility>

bool ZVChatKeep::Keep(uint32_t member, Line line) {
  Member& m = members_[member];
  const size_t size = line.packet.size();
  if (m.lines.size() >= limits_.lines || size > limits_.bytes || m.bytes > limits_.bytes - size) {
    ++m.missed;
    return false;
  }
  m.bytes += size;
  m.lines.push_back(std::move(line));
  return true;
}

ZVChatKeep::Taken ZVChatKeep::Take(uint32_t member) {
  Taken taken;
  auto it = members_.find(member);
  if (it == members_.end()) return taken;
  taken.lines.assign(std::make_move_iterator(it->second.lines.begin()),
                     std::make_move_iterator(it->second.lines.end()));
  taken.missed = it->second.missed;
  members_.erase(it);
  return taken;
}

size_t ZVChatKeep::Lines(uint32_t member) const {
  auto it = members_.find(member);
  return it == members_.end() ? 0 : it->second.lines.size();
}

size_t ZVChatKeep::Bytes(uint32_t member) const {
  auto it = members_.find(member);
  return it == members_.end() ? 0 : it->second.bytes;
}
