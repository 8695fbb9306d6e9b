#include "server/ZVMeetingServerBoard.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVKeyedHash.h"

namespace {

constexpr uint32_t kExtended = 0xFFFF;
constexpr uint32_t kDelete = 9;
constexpr uint32_t kClear = 11;
constexpr uint32_t kPageChange = 14;
constexpr uint32_t kPointer = 19;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kExtendedHeaderBytes = 24;

bool IsGraph(uint32_t type) { return type != kDelete && type != kClear && type != kPageChange && type != kPointer; }

}  // namespace

size_t ZVMeetingServerBoard::KeyHash::operator()(const Key& k) const {
  return ZVKeyedHash128(k.document_id, static_cast<uint64_t>(k.owner) << 32 | k.sequence);
}

bool ZVMeetingServerBoard::ReadHeader(const uint8_t* record, size_t length, Header* header) {
  ZVByteReader r(record, length);
  Header h;
  h.page = r.GetU32();
  h.owner = r.GetU32();
  h.sequence = r.GetU32();
  h.type = r.GetU32();
  h.body = kHeaderBytes;
  if (h.type == kExtended) {
    // Without the extension a record's document is its receiver's current
    // one, which the server does not follow: such graphs are keyed under
    // document 0.
    h.document_id = r.GetU32();
    h.type = r.GetU32();
    h.extended = true;
    h.body = kExtendedHeaderBytes;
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

size_t ZVMeetingServerBoard::Find(const Key& key, uint64_t holder) const {
  const auto [first, last] = graphs_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (entries_[it->second].holder == holder) return it->second;
  }
  return kNone;
}

std::vector<size_t> ZVMeetingServerBoard::AllOf(const Key& key) const {
  std::vector<size_t> out;
  const auto [first, last] = graphs_.equal_range(key);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

void ZVMeetingServerBoard::Remove(const std::vector<size_t>& entries, bool taken_off, uint64_t taker) {
  for (size_t i : entries) {
    if (i == kNone) continue;
    Entry& e = entries_[i];
    if (e.gone) continue;
    e.gone = true;
    ++gone_;
    budget_.Charge(e.charged, -static_cast<int64_t>(e.counted), -1);
    if (e.graph) {
      const auto [first, last] = graphs_.equal_range(e.key);
      for (auto it = first; it != last; ++it) {
        if (it->second == i) {
          graphs_.erase(it);
          break;
        }
      }
    }
    if (taken_off) NoteTakenOff(e.key, taker);
    e.drawn.reset();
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

void ZVMeetingServerBoard::KeepRecord(const uint8_t* record, size_t length, const Key& key, uint32_t page,
                                      uint64_t charged, Relayed* out) {
  // A record that could never be sent to a joiner, or one past the
  // sender's share, is passed on and not kept.
  const size_t bytes = ZVEWBBoardBudget::kGraphBytes + length;
  if (length > max_record_ || !budget_.Take(charged, bytes, 1)) {
    ++out->not_kept;
    return;
  }
  Entry e;
  e.record.assign(record, record + length);
  e.key = key;
  e.page = page;
  e.charged = charged;
  e.counted = bytes;
  entries_.push_back(std::move(e));
}

size_t ZVMeetingServerBoard::AddGraph(const Header& h, const uint8_t* record, size_t length, uint64_t holder,
                                      uint64_t charged, Relayed* out) {
  auto drawn = std::make_unique<CZVEWBGraph_C>(h.type, h.document_id, h.sequence, h.owner, h.page);
  const std::optional<CZVEWBGraph_C::Body> b = drawn->ReadBody(record + h.body, length - h.body);
  // A body too short for its type: no board applies it; passed on as it
  // came.
  const size_t bytes = b ? ZVEWBBoardBudget::BytesOf(b->count, h.type == kEWBText, b->text.size()) : 0;
  if (!b || !budget_.Take(charged, bytes, 1)) {
    ++out->not_kept;
    return kNone;
  }
  drawn->Apply(*b);
  Entry e;
  e.key = Key{h.document_id, h.owner, h.sequence};
  e.page = h.page;
  e.holder = holder;
  e.charged = charged;
  e.counted = bytes;
  e.graph = true;
  e.extended = h.extended;
  e.drawn = std::move(drawn);
  entries_.push_back(std::move(e));
  graphs_.emplace(entries_.back().key, entries_.size() - 1);
  return entries_.size() - 1;
}

bool ZVMeetingServerBoard::Grow(Entry& e, const Header& h, const uint8_t* record, size_t length, Relayed* out) {
  CZVEWBGraph_C& g = *e.drawn;
  // Read by the graph's own type, as a member's board reads it.
  const std::optional<CZVEWBGraph_C::Body> b = g.ReadBody(record + h.body, length - h.body);
  if (!b) {
    ++out->not_kept;
    return true;
  }
  // The graph as kept, sent again: a member's board leaves it as it is.
  if (h.type == g.type && g.SameAs(*b)) {
    ++out->repeats;
    return false;
  }
  const bool text = g.type == kEWBText;
  const size_t grown =
      ZVEWBBoardBudget::BytesOf(static_cast<size_t>(g.points.GetSize()) + b->count, text, text ? b->text.size() : 0);
  if (grown > e.counted && !budget_.Take(e.charged, grown - e.counted, 0)) {
    ++out->not_kept;
    return true;
  }
  if (grown < e.counted) budget_.Charge(e.charged, static_cast<int64_t>(grown) - static_cast<int64_t>(e.counted), 0);
  g.Apply(*b);
  e.counted = grown;
  return true;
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
      taken = AllOf(key);
    } else {
      size_t held = Find(key, from.holder);
      if (held == kNone && owner == from.id && from.keeps_id) held = Find(key, 0);
      if (held != kNone) taken.push_back(held);
    }
    if (taken.empty() && from.erase != Erase::kAny && owner != from.id) {
      if (given_back && Witnessed(key, from.holder, &witnessed)) continue;
      // Not kept here: only a key that names him, or any with the
      // chair's powers, stays taken off should the graph come later.
      ++out->refused;
      continue;
    }
    Remove(taken, false, from.holder);
    // As his taking: past the bound of the keys kept, the member who took
    // off the most loses his oldest, so deletes of keys he never drew
    // cannot push out what the others took off.
    NoteTakenOff(key, from.holder);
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

bool ZVMeetingServerBoard::Witnessed(const Key& key, uint64_t taker,
                                     std::vector<std::pair<uint32_t, uint32_t>>* witnessed) {
  // Another drawer's graph, named in a give-back by a member whose board
  // saw it go.  After a server's return nobody else may remember that it
  // went (the chair who took it off may have left), and a member who was
  // away gives it back: such a copy is held for nobody, and so it goes,
  // for every member by the server's word.  A graph held for a member is
  // his to take off, or the chair's.
  if (taken_.Has(key.document_id, key.owner, key.sequence)) return true;  // known gone: nothing to pass on
  const size_t unheld = Find(key, 0);
  if (unheld == kNone && graphs_.contains(key)) return false;
  Remove({unheld}, false, taker);
  NoteTakenOff(key, taker);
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
  // In the order they were drawn.
  std::sort(taken.begin(), taken.end());
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  for (size_t i : taken) keys.emplace_back(entries_[i].key.owner, entries_[i].key.sequence);
  Remove(taken, true, from.holder);
  PutDeletes(h.document_id, keys, &out->erased);
  out->his.emplace_back(record, record + length);
  // Every member's board, the chair's too, learns each key the clear took,
  // also of graphs it never held (held back by its bounds, or still on the
  // way): the members give them back as gone after a server's return.
  PutDeletes(h.document_id, keys, &out->gone);
  PutDeletes(h.document_id, keys, &out->gone_to_sender);
}

void ZVMeetingServerBoard::JudgeGraph(const Member& from, const Header& h, const uint8_t* record, size_t length,
                                      bool given_back, Relayed* out) {
  const Key key{h.document_id, h.owner, h.sequence};
  if (taken_.Has(key.document_id, key.owner, key.sequence)) {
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
  std::vector<Record>& relay = his ? out->his : out->nobodys;
  if (const size_t held = Find(key, holder); held != kNone) {
    // Held already: a give-back leaves it as it is; a live record adds to
    // it.
    if (given_back) {
      ++out->repeats;
      return;
    }
    if (Grow(entries_[held], h, record, length, out)) relay.emplace_back(record, record + length);
    return;
  }
  // His claim on a graph nobody held (a copy given back before him)
  // takes its place.
  const size_t unheld = his && from.keeps_id ? Find(key, 0) : kNone;
  if (given_back && unheld == kNone && graphs_.contains(key)) {
    ++out->repeats;
    return;
  }
  // Whatever owner it names, it counts in the share of the member it came
  // from.
  if (AddGraph(h, record, length, holder, from.holder, out) != kNone && unheld != kNone) {
    Remove({unheld}, false, from.holder);
  }
  relay.emplace_back(record, record + length);
}

void ZVMeetingServerBoard::Judge(const Member& from, const uint8_t* record, size_t length, bool given_back,
                                 Relayed* out) {
  Header h;
  if (!ReadHeader(record, length, &h)) {
    // No record a member's board applies (it drops what is shorter than a
    // header): passed on as it came, as every other control record.
    KeepRecord(record, length, Key{}, 0, from.holder, out);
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
  if (!IsGraph(h.type)) {
    // A page change or the pointer: every member's to send, in his share.
    KeepRecord(record, length, Key{h.document_id, h.owner, h.sequence}, h.page, from.holder, out);
    out->his.emplace_back(record, record + length);
    return;
  }
  JudgeGraph(from, h, record, length, given_back, out);
}

ZVMeetingServerBoard::Relayed ZVMeetingServerBoard::Drawn(const Member& from, const uint8_t* record, size_t length) {
  Relayed out;
  Judge(from, record, length, false, &out);
  out.unchanged = out.his.size() == 1 && out.his.front().size() == length &&
                  (length == 0 || std::memcmp(out.his.front().data(), record, length) == 0);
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
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.gone) continue;
    if (!e.graph) {
      // A page change or the pointer is anyone's: from the server when
      // no run is under way.
      if (runs.empty()) runs.push_back(Run{0, 0, {}});
      runs.back().entries.push_back(i);
      continue;
    }
    uint32_t source = e.holder != 0 ? id_of(e.holder) : 0;
    uint32_t giver = 0;
    if (source == 0) {
      // Held for nobody: counted for the member it came from, when he is
      // here.
      source = kBoardNobody;
      giver = e.charged != 0 ? id_of(e.charged) : 0;
    }
    if (runs.empty() || runs.back().source != source || runs.back().giver != giver) {
      runs.push_back(Run{source, giver, {}});
    }
    runs.back().entries.push_back(i);
  }
  return runs;
}

void ZVMeetingServerBoard::RecordsOf(size_t entry, std::vector<Record>* out) const {
  const Entry& e = entries_[entry];
  if (!e.graph) {
    out->push_back(e.record);
    return;
  }
  const CZVEWBGraph_C& g = *e.drawn;
  const size_t head = e.extended ? kExtendedHeaderBytes : kHeaderBytes;
  const auto header = [&](ZVByteAppender& a) {
    a.U32(e.page).U32(g.owner).U32(g.sequence);
    if (e.extended) a.U32(kExtended).U32(g.document_id);
    a.U32(g.type);
  };
  const size_t whole = g.Pack(nullptr);
  if (head + whole <= max_record_ || g.points.GetSize() == 0) {
    ZVByteAppender a;
    header(a);
    const size_t at = a.b.size();
    a.b.resize(at + whole);
    g.Pack(a.b.data() + at);
    out->push_back(std::move(a.b));
    return;
  }
  // Longer than a list carries: its points over several records of the
  // graph, each with its attributes (and text), which a board applies as
  // the graph growing.
  CZVEWBGraph_C part(g.type, g.document_id, g.sequence, g.owner, g.page);
  part.SetStyle(g.colour, g.fill_colour, g.pen_width, g.style, g.fill_mode, g.keep);
  if (g.type == kEWBText) {
    if (g.TextBlock() != nullptr) part.SetTextBlock(g.TextBlock());
    part.SetText(g.Text());
  }
  const size_t fixed = head + part.Pack(nullptr);
  const size_t each = max_record_ > fixed + 4 ? (max_record_ - fixed) / 4 : 1;
  const uint32_t* points = g.points.Data();
  const size_t count = static_cast<size_t>(g.points.GetSize());
  for (size_t first = 0; first < count; first += each) {
    part.points.RemoveAll();
    for (size_t i = first; i < std::min(count, first + each); ++i) part.points.Add(points[i]);
    ZVByteAppender a;
    header(a);
    const size_t body = part.Pack(nullptr);
    const size_t at = a.b.size();
    a.b.resize(at + body);
    part.Pack(a.b.data() + at);
    out->push_back(std::move(a.b));
  }
}

std::vector<ZVMeetingServerBoard::Record> ZVMeetingServerBoard::TakenOffDeletes() const {
  // One run of deletes a document.
  std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> by_document;
  taken_.ForEach([&by_document](const ZVEWBTombstones::Entry& e) {
    by_document[e.document_id].emplace_back(e.owner, e.sequence);
  });
  std::vector<Record> out;
  for (auto& [document_id, keys] : by_document) {
    std::sort(keys.begin(), keys.end());
    PutDeletes(document_id, keys, &out);
  }
  return out;
}

void ZVMeetingServerBoard::Empty() {
  entries_.clear();
  graphs_.clear();
  gone_ = 0;
  budget_.Reset();
}
