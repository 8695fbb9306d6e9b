#include "av_com/protocol/ZVReceiveLanes.h"

#include <algorithm>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVDataBuffer.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

// The in-room data channel of chat lines (HTML text).
constexpr uint8_t kChatChannel = 49;

// Commands of the session whose handling must not wait behind what other
// members sent: each answers a request of this client and comes first on
// its connection, so it overtakes nothing it belongs behind.  The server's
// link detection is not one: it renews the link as it arrives (the
// arrival hook of the dispatcher), and the room state it carries must not
// overtake the changes of that state queued before it; a kick-out or a
// server logout must not overtake the room's packets before it either.
bool IsAnswer(uint32_t word) {
  if (ZVCmdWord_Group(word) != kZVGroupSession) return false;
  switch (ZVCmdWord_Command(word)) {
    case CNT_ACK_LOGINCLS:
    case CNT_SRV_C2M_ACK:
    case CNT_SRV_C2M_LOGINCLASS_ACK:
      return true;
    case CNT_MULTI_CMD:
      return ZVCmdWord_Param(word) == CNT_UPDATE_CMD_TCP;
    default:
      return false;
  }
}

size_t RecordSize(const ZVDataBuffer* record) { return record->size > 0 ? static_cast<size_t>(record->size) : 0; }

std::string_view Key(const ZVDataBuffer* record) {
  return {reinterpret_cast<const char*>(record->data), RecordSize(record)};
}

bool Within(size_t records, size_t bytes, size_t cost, size_t max_records, size_t max_bytes) {
  return records < max_records && bytes + cost <= max_bytes;
}

}  // namespace

ZVLaneClass ZVReceiveLanes_Classify(const uint8_t* data, int32_t size) {
  if (size <= 0 || data == nullptr) return {ZVLane::kNotice, 0};
  const auto length = static_cast<size_t>(size);
  if (length < 4) return {ZVLane::kCommand, 0};
  const uint32_t word = ZVByteReader::U32At(data, length, 0);
  switch (ZVCmdWord_Kind(word)) {
    case kZVKindCommand:
      return {IsAnswer(word) ? ZVLane::kAnswer : ZVLane::kCommand, 0};
    case kZVKindData: {
      const uint32_t source = length >= kZVDirectHeadSize ? ZVByteReader::U32At(data, length, 4) : 0;
      return {ZVCmdWord_Command(word) == kChatChannel ? ZVLane::kChat : ZVLane::kMember, source};
    }
    case kZVKindUserRelay:
    case kZVKindGroupRelay: {
      // What a member relays is his, whatever its inner kind: a relayed
      // command is never one of the session's answers.
      if (length < kZVUserHeadSize) return {ZVLane::kMember, 0};
      const uint32_t inner = ZVByteReader::U32At(data, length, 12);
      const uint32_t source = ZVByteReader::U32At(data, length, 16);
      const bool chat = ZVCmdWord_Kind(inner) == kZVKindData && ZVCmdWord_Command(inner) == kChatChannel;
      return {chat ? ZVLane::kChat : ZVLane::kMember, source};
    }
    default:
      // The entry drops it; it costs its place as a command until then.
      return {ZVLane::kCommand, 0};
  }
}

ZVReceiveLanes::~ZVReceiveLanes() {
  for (ZVDataBuffer* record : TakeAll()) ZVDataBuffer_Destroy(record);
}

bool ZVReceiveLanes::Admit(const ZVLaneClass& what, size_t cost) const {
  switch (what.lane) {
    case ZVLane::kAnswer:
    case ZVLane::kNotice:
      return true;
    case ZVLane::kCommand:
      return Within(commands_.records, commands_.bytes, cost, limits_.command_records, limits_.command_bytes);
    case ZVLane::kChat:
      return ChatWithinShare(what.source, cost);
    case ZVLane::kMember: {
      if (!Within(room_.records, room_.bytes, cost, limits_.room_records, limits_.room_bytes)) return false;
      const auto it = members_.find(what.source);
      if (it == members_.end()) return true;
      return Within(it->second.records, it->second.bytes, cost, limits_.member_records, limits_.member_bytes);
    }
  }
  return false;
}

bool ZVReceiveLanes::ChatPooled(uint32_t source) const {
  return chat_members_.size() >= limits_.chat_senders && !chat_members_.contains(source);
}

// The chat budget split evenly among the members with lines queued, this
// one included; the lane as a whole within twice the budget.
bool ZVReceiveLanes::ChatWithinShare(uint32_t source, size_t cost) const {
  if (!Within(chat_.records, chat_.bytes, cost, 2 * limits_.chat_records, 2 * limits_.chat_bytes)) return false;
  const auto it = chat_members_.find(source);
  const Share held = it != chat_members_.end() ? it->second : ChatPooled(source) ? chat_pool_ : Share{};
  const size_t sharers = chat_members_.size() + (chat_pool_.records > 0 ? 1 : 0) + (held.records == 0 ? 1 : 0);
  const size_t share_records = std::max<size_t>(1, limits_.chat_records / sharers);
  return Within(held.records, held.bytes, cost, share_records, limits_.chat_bytes / sharers);
}

void ZVReceiveLanes::Count(const Entry& e, bool add) {
  const auto apply = [&](Share& s) {
    if (add) {
      ++s.records;
      s.bytes += e.cost;
    } else {
      --s.records;
      s.bytes -= e.cost;
    }
  };
  switch (e.what.lane) {
    case ZVLane::kAnswer:
    case ZVLane::kNotice:
      return;
    case ZVLane::kCommand:
      apply(commands_);
      return;
    case ZVLane::kChat: {
      apply(chat_);
      if (e.pooled) {
        apply(chat_pool_);
        return;
      }
      Share& s = chat_members_[e.what.source];
      apply(s);
      if (s.records == 0) chat_members_.erase(e.what.source);
      return;
    }
    case ZVLane::kMember: {
      apply(room_);
      Share& s = members_[e.what.source];
      apply(s);
      if (s.records == 0) members_.erase(e.what.source);
      return;
    }
  }
}

ZVReceiveLanes::Pushed ZVReceiveLanes::Push(ZVDataBuffer* record) {
  Pushed pushed;
  pushed.what = ZVReceiveLanes_Classify(record->data, record->size);
  Entry e{record, pushed.what, RecordSize(record) + kZVLaneRecordCost, false};
  if (pushed.what.lane == ZVLane::kAnswer) {
    answers_.push_back(e);
    return pushed;
  }
  const bool past_mark =
      pushed.what.lane == ZVLane::kCommand &&
      !Within(commands_.records, commands_.bytes, e.cost, limits_.command_fold_records, limits_.command_fold_bytes);
  if (past_mark) {
    // An equal command still queued leaves its place to this one, at the
    // tail.
    const auto it = index_.find(Key(record));
    if (it != index_.end()) {
      Entry& older = rest_[it->second - front_seq_];
      pushed.verdict = Verdict::kFolded;
      pushed.replaced = older.record;
      pushed.count = ++folded_;
      Count(older, false);
      older.record = nullptr;
      older.indexed = false;
      --rest_count_;
      index_.erase(it);
    }
  }
  if (pushed.verdict != Verdict::kFolded && !Admit(pushed.what, e.cost)) {
    pushed.verdict = Verdict::kDropped;
    pushed.count = ++dropped_[static_cast<int>(pushed.what.lane)];
    return pushed;
  }
  const uint64_t seq = front_seq_ + rest_.size();
  if (past_mark) e.indexed = index_.emplace(Key(record), seq).second;
  e.pooled = pushed.what.lane == ZVLane::kChat && ChatPooled(pushed.what.source);
  Count(e, true);
  rest_.push_back(e);
  ++rest_count_;
  return pushed;
}

ZVDataBuffer* ZVReceiveLanes::Take() {
  if (!answers_.empty()) {
    ZVDataBuffer* record = answers_.front().record;
    answers_.pop_front();
    return record;
  }
  while (!rest_.empty()) {
    const Entry e = rest_.front();
    rest_.pop_front();
    ++front_seq_;
    if (e.record == nullptr) continue;  // folded away
    --rest_count_;
    Count(e, false);
    if (e.indexed) index_.erase(Key(e.record));
    return e.record;
  }
  return nullptr;
}

std::vector<ZVDataBuffer*> ZVReceiveLanes::TakeAll() {
  std::vector<ZVDataBuffer*> all;
  all.reserve(Count());
  for (const Entry& e : answers_) all.push_back(e.record);
  for (const Entry& e : rest_) {
    if (e.record != nullptr) all.push_back(e.record);
  }
  answers_.clear();
  front_seq_ += rest_.size();
  rest_.clear();
  rest_count_ = 0;
  index_.clear();
  members_.clear();
  chat_members_.clear();
  room_ = chat_ = chat_pool_ = commands_ = Share{};
  return all;
}

size_t ZVReceiveLanes::MemberCount(uint32_t source) const {
  const auto it = members_.find(source);
  return it == members_.end() ? 0 : it->second.records;
}
