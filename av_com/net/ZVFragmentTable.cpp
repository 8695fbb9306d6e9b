#include "av_com/net/ZVFragmentTable.h"

#include <algorithm>
#include <cstring>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

ZVPackEntry::~ZVPackEntry() {
  if (data != nullptr) data->Release();
}

void ZVPackEntry_Free(ZVPackEntry* entry) { delete entry; }

size_t ZVFragmentTable::KeyHash::operator()(const Key& key) const {
  return SourceHash{}(key.source) * 31 + key.packet_id;
}

size_t ZVFragmentTable::SourceHash::operator()(const Source& source) const {
  // FNV-1a over the 16 bytes.
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : source) h = (h ^ b) * 1099511628211ull;
  return static_cast<size_t>(h);
}

ZVFragmentTable::ZVFragmentTable(size_t sender_cap, size_t table_cap)
    : sender_cap_(sender_cap), table_cap_(table_cap) {}

ZVFragmentTable::~ZVFragmentTable() { Clear(); }

ZVFragmentTable::Key ZVFragmentTable::KeyOf(const ZVPackEntry* entry) {
  Key key{};
  std::memcpy(key.source.data(), entry->source, key.source.size());
  key.packet_id = entry->packet_id;
  return key;
}

ZVPackEntry* ZVFragmentTable::Find(const uint8_t source[16], uint32_t packet_id) {
  Key key{};
  if (source != nullptr) std::memcpy(key.source.data(), source, key.source.size());
  key.packet_id = packet_id;
  const auto it = entries_.find(key);
  return it != entries_.end() ? it->second.get() : nullptr;
}

ZVPackEntry* ZVFragmentTable::Insert(std::unique_ptr<ZVPackEntry> entry) {
  if (!entry || !MakeRoom(nullptr, kEntryCost)) return nullptr;
  ZVPackEntry* raw = entry.get();
  // A packet id that is still pending under this key is replaced.
  if (ZVPackEntry* old = Find(raw->source, raw->packet_id)) Remove(old);
  order_.push_back(raw);
  raw->order_ = std::prev(order_.end());
  entries_.emplace(KeyOf(raw), std::move(entry));
  Charge(raw, kEntryCost);
  return raw;
}

void ZVFragmentTable::Touch(ZVPackEntry* entry) {
  if (entry == nullptr || entry->completed_) return;
  order_.splice(order_.end(), order_, entry->order_);
}

bool ZVFragmentTable::StorePiece(ZVPackEntry* entry, uint16_t index, const uint8_t* bytes, size_t length) {
  if (entry == nullptr || entry->completed_) return false;
  const auto it = entry->pieces.find(index);
  // A repeated fragment rewrites its piece; only growth costs more.
  const size_t old_cost = it != entry->pieces.end() ? it->second.size() + kPieceCost : 0;
  const size_t new_cost = length + kPieceCost;
  if (new_cost > old_cost) {
    if (!MakeRoom(entry, new_cost - old_cost)) return false;
    Charge(entry, new_cost - old_cost);
  }
  std::vector<uint8_t>& piece = entry->pieces[index];
  piece.assign(bytes, bytes + length);
  return true;
}

void ZVFragmentTable::MarkCompleted(ZVPackEntry* entry) {
  if (entry == nullptr || entry->completed_) return;
  const auto it = entries_.find(KeyOf(entry));
  if (it == entries_.end()) return;
  order_.erase(entry->order_);
  entry->completed_ = true;
  completed_.push_back(std::move(it->second));
  entries_.erase(it);
}

void ZVFragmentTable::Remove(ZVPackEntry* entry) {
  if (entry == nullptr) return;
  Uncharge(entry);
  if (entry->completed_) {
    const auto it = std::find_if(completed_.begin(), completed_.end(),
                                 [entry](const std::unique_ptr<ZVPackEntry>& e) { return e.get() == entry; });
    if (it != completed_.end()) completed_.erase(it);
    return;
  }
  order_.erase(entry->order_);
  entries_.erase(KeyOf(entry));
}

int32_t ZVFragmentTable::RemoveCompleted(uint32_t packet_id) {
  for (const std::unique_ptr<ZVPackEntry>& e : completed_) {
    if (e->packet_id == packet_id) {
      Remove(e.get());
      return 1;
    }
  }
  return 0;
}

void ZVFragmentTable::PurgeStale(const ZVPackEntry* keep, uint32_t now, uint32_t timeout_ms, size_t floor) {
  // The order is by last arrival, so every stale entry sits at the front.
  for (auto it = order_.begin(); it != order_.end();) {
    ZVPackEntry* entry = *it;
    ++it;
    if (entry == keep) continue;
    if (!ZVTickElapsed(now, entry->last_arrival, timeout_ms)) break;
    Remove(entry);
    if (GetCount() < floor) return;
  }
}

void ZVFragmentTable::Clear() {
  order_.clear();
  entries_.clear();
  completed_.clear();
  sender_bytes_.clear();
  bytes_ = 0;
}

void ZVFragmentTable::Charge(ZVPackEntry* entry, size_t bytes) {
  entry->charged_ += bytes;
  bytes_ += bytes;
  Source source{};
  std::memcpy(source.data(), entry->source, source.size());
  sender_bytes_[source] += bytes;
}

void ZVFragmentTable::Uncharge(ZVPackEntry* entry) {
  Source source{};
  std::memcpy(source.data(), entry->source, source.size());
  const auto it = sender_bytes_.find(source);
  if (it != sender_bytes_.end()) {
    it->second -= std::min(it->second, entry->charged_);
    if (it->second == 0) sender_bytes_.erase(it);
  }
  bytes_ -= std::min(bytes_, entry->charged_);
  entry->charged_ = 0;
}

bool ZVFragmentTable::MakeRoom(const ZVPackEntry* keep, size_t more) {
  if (more > sender_cap_ || more > table_cap_) return false;
  // The sender of keep (or of the entry being made) pays first: a flood
  // from one sender drops its own old packets, not another's.
  if (keep != nullptr) {
    Source source{};
    std::memcpy(source.data(), keep->source, source.size());
    auto sender_bytes = [this, &source] {
      const auto it = sender_bytes_.find(source);
      return it != sender_bytes_.end() ? it->second : 0;
    };
    for (auto it = order_.begin(); sender_bytes() + more > sender_cap_ && it != order_.end();) {
      ZVPackEntry* entry = *it;
      ++it;
      if (entry != keep && std::memcmp(entry->source, keep->source, sizeof entry->source) == 0) Drop(entry);
    }
    if (sender_bytes() + more > sender_cap_) return false;
  }
  for (auto it = order_.begin(); bytes_ + more > table_cap_ && it != order_.end();) {
    ZVPackEntry* entry = *it;
    ++it;
    if (entry != keep) Drop(entry);
  }
  return bytes_ + more <= table_cap_;
}

void ZVFragmentTable::Drop(ZVPackEntry* entry) {
  if (dropped_ == 0) {
    ZVLog_Printf(0, "Fragment reassembly at its cap (%zu bytes a sender, %zu in all): oldest packets dropped",
                 sender_cap_, table_cap_);
  }
  ++dropped_;
  Remove(entry);
}

int32_t ZVPackEntry_RemoveFromList(ZVFragmentTable* pending, uint32_t packet_id) {
  return pending != nullptr ? pending->RemoveCompleted(packet_id) : 0;
}

void ZVPackEntry_FreeList(ZVFragmentTable* pending) {
  if (pending != nullptr) pending->Clear();
}
