#include "av_com/protocol/ZVReceiveLanes.h"

#include <iterator>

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

ZVReceiveLanes::ZVReceiveLanes(ZVLaneLimits limits)
    : limits_(limits),
      member_({limits.room_records, limits.room_bytes}, {limits.member_records, limits.member_bytes}),
      // A member alone may fill the chat lane.
      chat_({limits.chat_records, limits.chat_bytes}, {limits.chat_records, limits.chat_bytes}) {}

ZVReceiveLanes::~ZVReceiveLanes() {
  for (ZVDataBuffer* record : TakeAll()) ZVDataBuffer_Destroy(record);
}

bool ZVReceiveLanes::CommandAdmitted(size_t cost) const {
  return Within(commands_.records, commands_.bytes, cost, limits_.command_records, limits_.command_bytes);
}

void ZVReceiveLanes::CountCommand(const Entry& e, bool add) {
  if (e.what.lane != ZVLane::kCommand) return;
  if (add) {
    ++commands_.records;
    commands_.bytes += e.cost;
  } else {
    --commands_.records;
    commands_.bytes -= e.cost;
  }
}

void ZVReceiveLanes::Remove(Place place) {
  if (place->what.lane == ZVLane::kMember) member_.TakeOldest(place->what.source);
  if (place->what.lane == ZVLane::kChat) chat_.TakeOldest(place->what.source);
  CountCommand(*place, false);
  if (place->indexed) index_.erase(Key(place->record));
  rest_.erase(place);
}

ZVReceiveLanes::Pushed ZVReceiveLanes::Push(ZVDataBuffer* record) {
  Pushed pushed;
  pushed.what = ZVReceiveLanes_Classify(record->data, record->size);
  Entry e{record, pushed.what, RecordSize(record) + kZVLaneRecordCost, false};
  const auto drop = [&] {
    pushed.verdict = Verdict::kDropped;
    pushed.count = ++dropped_[static_cast<int>(pushed.what.lane)];
    return pushed;
  };
  switch (pushed.what.lane) {
    case ZVLane::kAnswer:
      answers_.push_back(e);
      return pushed;
    case ZVLane::kNotice:
      break;
    case ZVLane::kCommand: {
      const bool past_mark =
          !Within(commands_.records, commands_.bytes, e.cost, limits_.command_fold_records, limits_.command_fold_bytes);
      if (past_mark) {
        // An equal command still queued leaves its place to this one, at
        // the tail.
        const auto it = index_.find(Key(record));
        if (it != index_.end()) {
          pushed.verdict = Verdict::kFolded;
          pushed.replaced = it->second->record;
          pushed.count = ++folded_;
          Remove(it->second);
        }
      }
      if (pushed.verdict != Verdict::kFolded && !CommandAdmitted(e.cost)) return drop();
      rest_.push_back(e);
      const Place place = std::prev(rest_.end());
      if (past_mark) place->indexed = index_.emplace(Key(record), place).second;
      CountCommand(*place, true);
      return pushed;
    }
    case ZVLane::kMember:
    case ZVLane::kChat: {
      ZVFairShares<Place>& shares = pushed.what.lane == ZVLane::kChat ? chat_ : member_;
      std::vector<Place> evicted;
      const bool fits = shares.MakeRoom(pushed.what.source, e.cost, &evicted);
      if (!evicted.empty()) {
        // Counted as the packets of the one who held the most, as they are.
        pushed.evicted_source = evicted.front()->what.source;
        pushed.evicted.reserve(evicted.size());
        for (const Place place : evicted) {
          pushed.evicted.push_back(place->record);
          rest_.erase(place);
        }
        dropped_[static_cast<int>(pushed.what.lane)] += evicted.size();
        pushed.count = dropped_[static_cast<int>(pushed.what.lane)];
      }
      if (!fits) return drop();
      rest_.push_back(e);
      shares.Add(pushed.what.source, std::prev(rest_.end()), e.cost);
      return pushed;
    }
  }
  rest_.push_back(e);
  return pushed;
}

ZVDataBuffer* ZVReceiveLanes::Take() {
  if (!answers_.empty()) {
    ZVDataBuffer* record = answers_.front().record;
    answers_.pop_front();
    return record;
  }
  if (rest_.empty()) return nullptr;
  ZVDataBuffer* record = rest_.front().record;
  Remove(rest_.begin());
  return record;
}

std::vector<ZVDataBuffer*> ZVReceiveLanes::TakeAll() {
  std::vector<ZVDataBuffer*> all;
  all.reserve(Count());
  for (const Entry& e : answers_) all.push_back(e.record);
  for (const Entry& e : rest_) all.push_back(e.record);
  answers_.clear();
  index_.clear();
  rest_.clear();
  member_.Clear();
  chat_.Clear();
  commands_ = Share{};
  return all;
}
