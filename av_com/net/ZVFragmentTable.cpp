#include "av_com/net/ZVFragmentTable.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "av_com/comHelper/ZVKeyedHash.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"

ZVPackEntry::~ZVPackEntry() {
  if (data != nullptr) data->Release();
}

void ZVPackEntry_Free(ZVPackEntry* entry) { delete entry; }

// The sender picks the packet ids (and, over UDP, much of the address):
// under a fixed hash he could put every entry of his in one bucket.
size_t ZVFragmentTable::KeyHash::operator()(const Key& key) const {
  uint8_t bytes[sizeof(Source) + sizeof(uint32_t)];
  std::memcpy(bytes, key.source.data(), sizeof(Source));
  std::memcpy(bytes + sizeof(Source), &key.packet_id, sizeof(uint32_t));
  return static_cast<size_t>(ZVKeyedHash(bytes, sizeof bytes));
}

size_t ZVFragmentTable::SourceHash::operator()(const Source& source) const { return ZVKeyedHasher{}(source); }

namespace {

// The bytes of a fragment index's place in the payload: the capacity, less
// for the last one.
size_t SlotOf(const ZVPackEntry* entry, uint16_t index) {
  const uint64_t start = static_cast<uint64_t>(index) * entry->capacity;
  if (start >= entry->total) return 0;
  return static_cast<size_t>(std::min<uint64_t>(entry->capacity, entry->total - start));
}

// Writes a piece at its place and zeroes the rest of its slot, so a piece
// shorter than its slot never leaves stale heap bytes in the payload.  The
// piece fits its slot (checked by StorePiece).
void WriteSlot(uint8_t* payload, const ZVPackEntry* entry, uint16_t index, const uint8_t* bytes, size_t length) {
  uint8_t* at = payload + static_cast<size_t>(index) * entry->capacity;
  const size_t slot = SlotOf(entry, index);
  if (length > 0) std::memcpy(at, bytes, length);
  if (slot > length) std::memset(at + length, 0, slot - length);
}

}  // namespace

ZVFragmentTable::ZVFragmentTable(size_t sender_cap, size_t table_cap)
    : sender_cap_(sender_cap), table_cap_(table_cap) {}

ZVFragmentTable::~ZVFragmentTable() { Clear(); }

ZVFragmentTable::Source ZVFragmentTable::SourceOf(const ZVPackEntry* entry) {
  Source source{};
  std::memcpy(source.data(), entry->source, source.size());
  return source;
}

ZVFragmentTable::Key ZVFragmentTable::KeyOf(const ZVPackEntry* entry) { return Key{SourceOf(entry), entry->packet_id}; }

ZVPackEntry* ZVFragmentTable::Find(const uint8_t source[16], uint32_t packet_id) {
  Key key{};
  if (source != nullptr) std::memcpy(key.source.data(), source, key.source.size());
  key.packet_id = packet_id;
  const auto it = entries_.find(key);
  return it != entries_.end() ? it->second.get() : nullptr;
}

ZVPackEntry* ZVFragmentTable::Insert(std::unique_ptr<ZVPackEntry> entry) {
  if (!entry || !MakeRoom(SourceOf(entry.get()), nullptr, kEntryCost)) return nullptr;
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

bool ZVFragmentTable::StorePiece(ZVPackEntry* entry, uint16_t index, const uint8_t* bytes, size_t length,
                                 IZVMemAllocatorInterface_C* allocator) {
  if (entry == nullptr || entry->completed_ || index >= entry->count) return false;
  if (length > SlotOf(entry, index) || (length > 0 && bytes == nullptr)) return false;
  if (entry->data != nullptr) {
    // Assembling: the piece goes straight to its place, already paid for.
    WriteSlot(entry->data->GetData(), entry, index, bytes, length);
    if (entry->arrived_[index] == 0) {
      entry->arrived_[index] = 1;
      ++entry->arrived_count_;
    }
    return true;
  }
  const auto it = entry->pieces.find(index);
  // A repeated fragment rewrites its piece; only growth costs more.
  const size_t old_length = it != entry->pieces.end() ? it->second.size() : 0;
  const size_t old_cost = it != entry->pieces.end() ? old_length + kPieceCost : 0;
  const size_t new_cost = length + kPieceCost;
  if (new_cost > old_cost) {
    if (!MakeRoom(SourceOf(entry), entry, new_cost - old_cost)) return false;
    Charge(entry, new_cost - old_cost);
  }
  std::vector<uint8_t>& piece = entry->pieces[index];
  piece.assign(bytes, bytes + length);
  entry->received_ = entry->received_ - old_length + length;
  // More than half has arrived: the whole cell now costs less than twice
  // what came, and the rest of the payload is copied only once.  A complete
  // entry is assembled by Finish instead, as it leaves the table.
  if (allocator != nullptr && entry->received_ > entry->total / 2 && !IsComplete(entry)) {
    Assemble(entry, allocator, true);
  }
  return true;
}

bool ZVFragmentTable::IsComplete(const ZVPackEntry* entry) {
  if (entry == nullptr) return false;
  if (entry->data != nullptr) return entry->arrived_count_ == entry->count;
  return entry->pieces.size() == entry->count;
}

bool ZVFragmentTable::Finish(ZVPackEntry* entry, IZVMemAllocatorInterface_C* allocator) {
  if (entry == nullptr || entry->completed_ || !IsComplete(entry)) return false;
  if (entry->data == nullptr && !Assemble(entry, allocator, false)) return false;
  MarkCompleted(entry);
  return true;
}

bool ZVFragmentTable::Assemble(ZVPackEntry* entry, IZVMemAllocatorInterface_C* allocator, bool charge) {
  if (allocator == nullptr || entry->total == 0 || entry->total > static_cast<uint32_t>(INT32_MAX)) return false;
  const size_t cost = kEntryCost + entry->total + entry->count;
  if (charge && cost > entry->charged_ && !MakeRoom(SourceOf(entry), entry, cost - entry->charged_)) return false;
  IZVMemCellInterface_C* cell = allocator->GetMemCell(static_cast<int32_t>(entry->total));
  if (cell == nullptr) return false;
  if (cell->GetData() == nullptr || cell->GetCapacity() < static_cast<int32_t>(entry->total)) {
    cell->Release();
    return false;
  }
  cell->SetLength(static_cast<int32_t>(entry->total));
  entry->arrived_.assign(entry->count, 0);
  entry->arrived_count_ = 0;
  for (const auto& [index, bytes] : entry->pieces) {
    WriteSlot(cell->GetData(), entry, index, bytes.data(), bytes.size());
    entry->arrived_[index] = 1;
    ++entry->arrived_count_;
  }
  entry->pieces.clear();
  entry->data = cell;
  if (charge) {
    Uncharge(entry);
    Charge(entry, cost);
  }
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
  sender_bytes_[SourceOf(entry)] += bytes;
}

void ZVFragmentTable::Uncharge(ZVPackEntry* entry) {
  const auto it = sender_bytes_.find(SourceOf(entry));
  if (it != sender_bytes_.end()) {
    it->second -= std::min(it->second, entry->charged_);
    if (it->second == 0) sender_bytes_.erase(it);
  }
  bytes_ -= std::min(bytes_, entry->charged_);
  entry->charged_ = 0;
}

size_t ZVFragmentTable::SenderBytes(const Source& source) const {
  const auto it = sender_bytes_.find(source);
  return it != sender_bytes_.end() ? it->second : 0;
}

void ZVFragmentTable::SetProtectedSenders(const std::vector<Source>& senders) { protected_ = senders; }

bool ZVFragmentTable::IsProtected(const Source& source) const {
  return std::find(protected_.begin(), protected_.end(), source) != protected_.end();
}

template <typename Pick, typename Full>
void ZVFragmentTable::DropOldest(const ZVPackEntry* keep, Pick pick, Full full) {
  for (auto it = order_.begin(); full() && it != order_.end();) {
    ZVPackEntry* entry = *it;
    ++it;
    if (entry != keep && pick(entry)) Drop(entry);
  }
}

bool ZVFragmentTable::MakeRoom(const Source& sender, const ZVPackEntry* keep, size_t more) {
  if (more > sender_cap_ || more > table_cap_) return false;
  auto same_sender = [&sender](const ZVPackEntry* e) {
    return std::memcmp(e->source, sender.data(), sender.size()) == 0;
  };
  // The sender pays for its own share from its own old packets.
  DropOldest(keep, same_sender, [&] { return SenderBytes(sender) + more > sender_cap_; });
  if (SenderBytes(sender) + more > sender_cap_) return false;
  auto table_full = [&] { return bytes_ + more > table_cap_; };
  // At the table's cap a flood pays first from its own share, then from
  // other strangers' packets; the connected peer's (the room server's)
  // packets go only when nothing else is left, so a flood spread over
  // many source ports cannot push them out.
  const bool sender_protected = IsProtected(sender);
  if (!sender_protected && SenderBytes(sender) > 0) DropOldest(keep, same_sender, table_full);
  if (table_full())
    DropOldest(
        keep, [this](const ZVPackEntry* e) { return !IsProtected(SourceOf(e)); }, table_full);
  if (table_full())
    DropOldest(
        keep, [](const ZVPackEntry*) { return true; }, table_full);
  return !table_full();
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
