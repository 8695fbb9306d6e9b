/*
 * Counts what a room's whiteboard holds, in total and per member, and decides whether a record is
 * kept. Take checks a record and counts it only when kept. Charge applies changes without any
 * check. Refuse counts refusals and says when to notify.
 */
#include "av_com/files/ZVEWBBoardBudget.h"

#include "av_com/files/CZVEWBGraph_C.h"

namespace {

// A text part: its length and block words, the block, the text and its NUL.
constexpr size_t kTextPartBytes = 4 + 4 + kEWBTextBlockSize + 1;

void Apply(ZVEWBBoardBudget::Usage& usage, int64_t bytes, int64_t graphs) {
  // Deltas are added as signed values, so a negative one shrinks the usage.
  usage.bytes = static_cast<size_t>(static_cast<int64_t>(usage.bytes) + bytes);
  usage.graphs = static_cast<size_t>(static_cast<int64_t>(usage.graphs) + graphs);
}

}  // namespace

size_t ZVEWBBoardBudget::BytesOf(size_t points, bool text_graph, size_t text_bytes) {
  // For example, a plain graph of 10 points counts 64 + 40 = 104 bytes.
  return kGraphBytes + points * 4 + (text_graph ? kTextPartBytes + text_bytes : 0);
}

size_t ZVEWBBoardBudget::BytesOf(const CZVEWBGraph_C& graph) {
  return BytesOf(static_cast<size_t>(graph.points.GetSize()), graph.type == kEWBText, graph.Text().size());
}

ZVEWBBoardBudget::Usage& ZVEWBBoardBudget::UsageOf(uint64_t member) {
  // The cached pointer is reused only while the member and the table's generation are unchanged.
  // At may insert an empty entry.
  if (last_ == nullptr || last_member_ != member || last_generation_ != members_.Generation()) {
    last_member_ = member;
    last_ = &members_.At(member);
    last_generation_ = members_.Generation();
  }
  return *last_;
}

void ZVEWBBoardBudget::Forget(uint64_t member) {
  // Erasing may move other values, so the cached pointer is dropped.
  last_ = nullptr;
  members_.Erase(member);
}

bool ZVEWBBoardBudget::Take(uint64_t member, size_t bytes, size_t graphs) {
  Usage& mine = UsageOf(member);
  const Usage after{mine.bytes + bytes, mine.graphs + graphs};
  // kNobody skips the member bounds.
  bool kept = member == kNobody || (after.bytes <= bounds_.member_bytes && after.graphs <= bounds_.member_graphs);
  const size_t room_bytes = room_.bytes + bytes;
  const size_t room_graphs = room_.graphs + graphs;
  // The members holding graphs, he among them (an entry of his was made
  // above if he had none).
  const size_t holders = members_.Size();
  if (kept && room_bytes > bounds_.room_bytes) {
    // With the defaults and four holders, the share is 8 MB, and the room may grow to at most 64
    // MB.
    kept = after.bytes <= bounds_.room_bytes / holders && room_bytes <= kCeiling * bounds_.room_bytes;
  }
  if (kept && room_graphs > bounds_.room_graphs) {
    kept = after.graphs <= bounds_.room_graphs / holders && room_graphs <= kCeiling * bounds_.room_graphs;
  }
  if (!kept) {
    // This removes the empty entry UsageOf made for a refused newcomer, so he does not count as a
    // holder.
    if (mine == Usage{}) Forget(member);
    return false;
  }
  mine = after;
  room_.bytes = room_bytes;
  room_.graphs = room_graphs;
  return true;
}

void ZVEWBBoardBudget::Charge(uint64_t member, int64_t bytes, int64_t graphs) {
  Apply(room_, bytes, graphs);
  Usage& mine = UsageOf(member);
  Apply(mine, bytes, graphs);
  if (mine == Usage{}) Forget(member);
}

bool ZVEWBBoardBudget::Refuse(uint64_t member) {
  ++refused_;
  if (told_.size() >= kMaxTold) return false;
  return told_.insert(member).second;
}

void ZVEWBBoardBudget::Reset() {
  room_ = Usage{};
  members_.Clear();
  last_ = nullptr;
  // refused_ is kept across rooms.
  told_.clear();
}

ZVEWBBoardBudget::Usage ZVEWBBoardBudget::Of(uint64_t member) const {
  const Usage* usage = members_.Find(member);
  return usage != nullptr ? *usage : Usage{};
}
