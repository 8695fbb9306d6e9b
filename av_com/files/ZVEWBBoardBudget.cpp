#include "av_com/files/ZVEWBBoardBudget.h"

#include "av_com/files/CZVEWBGraph_C.h"

namespace {

// A text part: its length and block words, the block, the text and its NUL.
constexpr size_t kTextPartBytes = 4 + 4 + kEWBTextBlockSize + 1;

void Apply(ZVEWBBoardBudget::Usage& usage, int64_t bytes, int graphs) {
  usage.bytes = static_cast<size_t>(static_cast<int64_t>(usage.bytes) + bytes);
  usage.graphs = static_cast<size_t>(static_cast<int64_t>(usage.graphs) + graphs);
}

}  // namespace

size_t ZVEWBBoardBudget::BytesOf(size_t points, bool text_graph, size_t text_bytes) {
  return kGraphBytes + points * 4 + (text_graph ? kTextPartBytes + text_bytes : 0);
}

size_t ZVEWBBoardBudget::BytesOf(const CZVEWBGraph_C& graph) {
  return BytesOf(static_cast<size_t>(graph.points.GetSize()), graph.type == kEWBText, graph.Text().size());
}

bool ZVEWBBoardBudget::Take(uint64_t member, size_t bytes, bool new_graph, size_t pages) {
  const size_t graphs = new_graph ? 1 : 0;
  if (room_.bytes + bytes + pages * kPageBytes > bounds_.room_bytes || room_.graphs + graphs > bounds_.room_graphs) {
    return false;
  }
  const auto [it, made] = members_.try_emplace(member);
  Usage& mine = it->second;
  if (mine.bytes + bytes > bounds_.member_bytes || mine.graphs + graphs > bounds_.member_graphs) {
    if (made) members_.erase(it);
    return false;
  }
  Apply(mine, static_cast<int64_t>(bytes), static_cast<int>(graphs));
  Apply(room_, static_cast<int64_t>(bytes), static_cast<int>(graphs));
  return true;
}

void ZVEWBBoardBudget::Charge(uint64_t member, int64_t bytes, int graphs) {
  Apply(room_, bytes, graphs);
  const auto it = members_.try_emplace(member).first;
  Apply(it->second, bytes, graphs);
  if (it->second.graphs == 0) members_.erase(it);
}

bool ZVEWBBoardBudget::Refuse(uint64_t member) {
  ++refused_;
  if (told_.size() >= kMaxTold) return false;
  return told_.insert(member).second;
}

void ZVEWBBoardBudget::Reset() {
  room_ = Usage{};
  members_.clear();
  told_.clear();
}

ZVEWBBoardBudget::Usage ZVEWBBoardBudget::Of(uint64_t member) const {
  const auto it = members_.find(member);
  return it != members_.end() ? it->second : Usage{};
}
