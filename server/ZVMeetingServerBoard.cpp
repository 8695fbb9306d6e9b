#include "server/ZVMeetingServerBoard.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

constexpr uint32_t kExtended = 0xFFFF;
constexpr uint32_t kDelete = 9;
constexpr uint32_t kClear = 11;
constexpr uint32_t kPageChange = 14;
constexpr uint32_t kPointer = 19;

bool IsGraph(uint32_t type) { return type != kDelete && type != kClear && type != kPageChange && type != kPointer; }

}  // namespace

bool ZVMeetingServerBoard::ReadHeader(const uint8_t* record, size_t length, Header* header) {
  ZVByteReader r(record, length);
  Header h;
  h.page = r.GetU32();
  h.owner = r.GetU32();
  h.sequence = r.GetU32();
  h.type = r.GetU32();
  h.body = 16;
  if (h.type == kExtended) {
    // Without the extension a record's document is its receiver's current
    // one, which the server does not follow: such graphs are keyed under
    // document 0.
    h.document_id = r.GetU32();
    h.type = r.GetU32();
    h.body = 24;
  }
  if (!r.Ok()) return false;
  *header = h;
  return true;
}

void ZVMeetingServerBoard::PutDeletes(uint32_t document_id, const std::vector<std::pair<uint32_t, uint32_t>>& keys,
                                      std::vector<Record>* out) {
  constexpr size_t kPairs = 1000;
  for (size_t first = 0; first < keys.size(); first += kPairs) {
    const size_t n = std::min(kPairs, keys.size() - first);
    ZVByteAppender a;
    a.U32(0).U32(keys[first + n - 1].first).U32(keys[first + n - 1].second).U32(kExtended);
    a.U32(document_id).U32(kDelete).U32(static_cast<uint32_t>(n));
    for (size_t i = first; i < first + n; ++i) a.U32(keys[i].first).U32(keys[i].second);
    out->push_back(std::move(a.b));
  }
}

std::vector<size_t> ZVMeetingServerBoard::Held(const Key& key, uint64_t holder) const {
  std::vector<size_t> out;
  const auto [first, last] = graphs_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (entries_[it->second].holder == holder) out.push_back(it->second);
  }
  return out;
}

bool ZVMeetingServerBoard::AnyHeld(const Key& key) const { return graphs_.contains(key); }

void ZVMeetingServerBoard::NoteTakenOff(const Key& key) {
  if (!taken_.insert(key).second) return;
  taken_order_.push_back(key);
  if (taken_order_.size() > kBoardKeysTakenOff) {
    taken_.erase(taken_order_.front());
    taken_order_.pop_front();
  }
}

void ZVMeetingServerBoard::Remove(const std::vector<size_t>& entries, bool taken_off) {
  for (size_t i : entries) {
    Entry& e = entries_[i];
    if (e.gone) continue;
    e.gone = true;
    ++gone_;
    bytes_ -= e.record.size() + 4;
    const auto [first, last] = graphs_.equal_range(e.key);
    for (auto it = first; it != last; ++it) {
      if (it->second == i) {
        graphs_.erase(it);
        break;
      }
    }
    if (taken_off) NoteTakenOff(e.key);
    e.record = Record{};
  }
  Compact();
}

void ZVMeetingServerBoard::Compact() {
  // Once gone entries outnumber kept ones: each compaction costs at most
  // twice the removals since the last.
  if (gone_ < 64 || gone_ < entries_.size() - gone_) return;
  std::vector<Entry> kept;
  kept.reserve(entries_.size() - gone_);
  for (Entry& e : entries_) {
    if (!e.gone) kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  gone_ = 0;
  graphs_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].graph) graphs_.emplace(entries_[i].key, i);
  }
}

void ZVMeetingServerBoard::Keep(const uint8_t* record, size_t length, const Key& key, uint32_t page, uint64_t holder,
                                bool graph) {
  // A record that could never be sent to a joiner, or one past the bound,
  // is passed on and not kept.
  if (length > max_record_ || bytes_ + length + 8 > max_bytes_) {
    ZVLog_Printf(0, "MeetingServer: board of %zu bytes: record of %zu bytes not kept", bytes_, length);
    return;
  }
  Entry e;
  e.record.assign(record, record + length);
  e.key = key;
  e.page = page;
  e.holder = holder;
  e.graph = graph;
  entries_.push_back(std::move(e));
  bytes_ += length + 4;
  if (graph) graphs_.emplace(key, entries_.size() - 1);
}

void ZVMeetingServerBoard::Delete(const Member& from, const Header& h, const uint8_t* record, size_t length,
                                  bool given_back, Relayed* out) {
  ZVByteReader r(record + h.body, length - h.body);
  const uint32_t n = r.GetU32();
  if (!r.Ok() || n > r.Remaining() / 8 || from.erase == Erase::kNothing) {
    ++out->refused;
    return;
  }
  std::vector<std::pair<uint32_t, uint32_t>> named;
  std::vector<std::pair<uint32_t, uint32_t>> witnessed;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t owner = r.GetU32();
    const uint32_t sequence = r.GetU32();
    const Key key{h.document_id, owner, sequence};
    std::vector<size_t> taken;
    if (from.erase == Erase::kAny) {
      const auto [first, last] = graphs_.equal_range(key);
      for (auto it = first; it != last; ++it) taken.push_back(it->second);
    } else {
      taken = Held(key, from.holder);
      if (taken.empty() && owner == from.id && from.keeps_id) taken = Held(key, 0);
    }
    if (taken.empty() && from.erase != Erase::kAny && owner != from.id) {
      if (given_back && Witnessed(key, &witnessed)) continue;
      // Not kept here: only a key that names him, or any with the
      // chair's powers, stays taken off should the graph come later.
      ++out->refused;
      continue;
    }
    Remove(taken, false);
    NoteTakenOff(key);
    named.emplace_back(owner, sequence);
  }
  if (!witnessed.empty()) {
    PutDeletes(h.document_id, witnessed, &out->gone);
    PutDeletes(h.document_id, witnessed, &out->erased);
  }
  if (named.empty()) return;
  PutDeletes(h.document_id, named, &out->erased);
  if (named.size() == n) {
    out->his.emplace_back(record, record + length);
    return;
  }
  ZVByteAppender a;
  a.Bytes(record, h.body);
  a.U32(static_cast<uint32_t>(named.size()));
  for (const auto& [owner, sequence] : named) a.U32(owner).U32(sequence);
  out->his.push_back(std::move(a.b));
}

bool ZVMeetingServerBoard::Witnessed(const Key& key, std::vector<std::pair<uint32_t, uint32_t>>* witnessed) {
  // Another drawer's graph, named in a give-back by a member whose board
  // saw it go.  After a server's return nobody else may remember that it
  // went (the chair who took it off may have left), and a member who was
  // away gives it back: such a copy is held for nobody, and so it goes,
  // for every member by the server's word.  A graph held for a member is
  // his to take off, or the chair's.
  if (taken_.contains(key)) return true;  // known gone: nothing to pass on
  const std::vector<size_t> unheld = Held(key, 0);
  if (unheld.empty() && AnyHeld(key)) return false;
  Remove(unheld, false);
  NoteTakenOff(key);
  witnessed->emplace_back(key.owner, key.sequence);
  return true;
}

void ZVMeetingServerBoard::Clear(const Member& from, const Header& h, const uint8_t* record, size_t length,
                                 Relayed* out) {
  if (length <= h.body || from.erase != Erase::kAny) {
    ++out->refused;
    return;
  }
  const uint8_t mode = record[h.body];
  std::vector<size_t> taken;
  for (const auto& [key, i] : graphs_) {
    if (key.document_id != h.document_id) continue;
    if ((mode == 1 || mode == 2) || (mode == 0 && entries_[i].page == h.page)) taken.push_back(i);
  }
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  for (size_t i : taken) keys.emplace_back(entries_[i].key.owner, entries_[i].key.sequence);
  Remove(taken, true);
  PutDeletes(h.document_id, keys, &out->erased);
  out->his.emplace_back(record, record + length);
  // Every member's board, the chair's too, learns each key the clear took,
  // also of graphs it never held (held back by its bounds, or still on the
  // way): the members give them back as gone after a server's return.
  PutDeletes(h.document_id, keys, &out->gone);
  PutDeletes(h.document_id, keys, &out->gone_to_sender);
}

void ZVMeetingServerBoard::Judge(const Member& from, const uint8_t* record, size_t length, bool given_back,
                                 Relayed* out) {
  Header h;
  if (!ReadHeader(record, length, &h)) {
    // No record a member's board applies (it drops what is shorter than a
    // header): passed on as it came, as every other control record.
    Keep(record, length, Key{}, 0, 0, false);
    out->his.emplace_back(record, record + length);
    return;
  }
  if (h.type == kDelete) {
    Delete(from, h, record, length, given_back, out);
    return;
  }
  if (h.type == kClear) {
    Clear(from, h, record, length, out);
    return;
  }
  const Key key{h.document_id, h.owner, h.sequence};
  if (!IsGraph(h.type)) {
    // A page change or the pointer: every member's to send.
    Keep(record, length, key, h.page, 0, false);
    out->his.emplace_back(record, record + length);
    return;
  }
  if (taken_.contains(key)) {
    ++out->refused;
    // A member who missed its going gives it back: he is told it went.
    if (given_back) PutDeletes(h.document_id, {{h.owner, h.sequence}}, &out->gone_to_sender);
    return;
  }
  if (!given_back && h.owner != from.id) {
    ++out->refused;
    return;
  }
  // Live, his own record; given back, his only where his id is his alone.
  const bool his = h.owner == from.id && (!given_back || from.keeps_id);
  const uint64_t holder = his ? from.holder : 0;
  if (AnyHeld(key)) {
    const std::vector<size_t> held = Held(key, holder);
    const bool same = std::any_of(held.begin(), held.end(), [&](size_t i) {
      const Record& r = entries_[i].record;
      return r.size() == length && std::memcmp(r.data(), record, length) == 0;
    });
    // His claim on a graph nobody held (a copy given back before him)
    // takes its place.
    const bool claim = his && from.keeps_id && held.empty() && !Held(key, 0).empty();
    if (same || (given_back && !claim)) {
      // Held already: a give-back leaves it as it is.
      ++out->repeats;
      return;
    }
    if (claim) Remove(Held(key, 0), false);
  }
  Keep(record, length, key, h.page, holder, true);
  (his ? out->his : out->nobodys).emplace_back(record, record + length);
}

ZVMeetingServerBoard::Relayed ZVMeetingServerBoard::Drawn(const Member& from, const uint8_t* record, size_t length) {
  Relayed out;
  Judge(from, record, length, false, &out);
  out.unchanged = out.his.size() == 1 && out.his.front().size() == length &&
                  std::memcmp(out.his.front().data(), record, length) == 0;
  return out;
}

ZVMeetingServerBoard::Relayed ZVMeetingServerBoard::GivenBack(const Member& from,
                                                              const std::vector<RecordView>& records) {
  Relayed out;
  for (const auto& [record, length] : records) Judge(from, record, length, true, &out);
  return out;
}

std::vector<ZVMeetingServerBoard::Run> ZVMeetingServerBoard::Runs(
    const std::function<uint32_t(uint64_t holder)>& id_of) const {
  std::vector<Run> runs;
  for (const Entry& e : entries_) {
    if (e.gone) continue;
    if (!e.graph) {
      // A page change or the pointer is anyone's: from the server when
      // no run is under way.
      if (runs.empty()) runs.push_back(Run{0, {}});
      runs.back().records.push_back(&e.record);
      continue;
    }
    uint32_t source = e.holder != 0 ? id_of(e.holder) : 0;
    if (source == 0) source = kBoardNobody;
    if (runs.empty() || runs.back().source != source) runs.push_back(Run{source, {}});
    runs.back().records.push_back(&e.record);
  }
  return runs;
}

std::vector<ZVMeetingServerBoard::Record> ZVMeetingServerBoard::TakenOffDeletes() const {
  std::vector<Record> out;
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  // The set is in document order: one run of deletes a document.
  for (auto it = taken_.begin(); it != taken_.end(); ++it) {
    keys.emplace_back(it->owner, it->sequence);
    const auto next = std::next(it);
    if (next == taken_.end() || next->document_id != it->document_id) {
      PutDeletes(it->document_id, keys, &out);
      keys.clear();
    }
  }
  return out;
}

void ZVMeetingServerBoard::Empty() {
  entries_.clear();
  graphs_.clear();
  bytes_ = 0;
  gone_ = 0;
}
