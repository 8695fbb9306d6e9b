/*
 * Holds graph keys noted as gone, each with its holder, its taker and a serial, in held_. Each
 * taker has a deque of places in the order it noted them, and by_count_ ranks the takers by their
 * live keys. Past kept_ keys, Add drops the oldest live key of the highest-ranked taker. Erase
 * leaves its place behind, and Live skips such places because their serial no longer matches; Tidy
 * sweeps them out.
 */
#include "av_com/files/ZVEWBTombstones.h"

#include <algorithm>
#include <vector>

size_t ZVEWBTombstones::KeyHash::operator()(const Key& k) const {
  // The owner goes in the high 32 bits and the sequence in the low 32, so all three fields feed
  // the keyed hash.
  return ZVKeyedHash128(k.document_id, static_cast<uint64_t>(k.owner) << 32 | k.sequence);
}

bool ZVEWBTombstones::Live(const Place& place) const {
  const auto it = held_.find(place.key);
  return it != held_.end() && it->second.serial == place.serial;
}

void ZVEWBTombstones::Recount(uint64_t taker, size_t before, size_t after) {
  // A count of 0 is never in the set, so a taker with no keys has no entry.
  if (before > 0) by_count_.erase({before, taker});
  if (after > 0) by_count_.insert({after, taker});
}

void ZVEWBTombstones::Tidy(Taker& taker) {
  // Erased keys in the middle: cleared out once they outnumber the rest,
  // so an order never holds more than twice its keys.
  if (taker.order.size() > 2 * taker.live + 64) {
    // For example, with 10 live keys the sweep runs once the order holds 85 places.
    std::erase_if(taker.order, [this](const Place& p) { return !Live(p); });
  }
}

void ZVEWBTombstones::Add(uint32_t document_id, uint32_t owner, uint32_t sequence, uint64_t holder, uint64_t taker) {
  const Key key{document_id, owner, sequence};
  // The key stores next_serial_ before it is incremented, so the Noted serial equals its Place's
  // serial.
  const auto [it, made] = held_.try_emplace(key, Noted{holder, taker, next_serial_});
  if (!made) {
    if (it->second.holder == 0) it->second.holder = holder;
    return;
  }
  Taker& t = takers_[taker];
  t.order.push_back(Place{key, next_serial_++});
  Recount(taker, t.live, t.live + 1);
  ++t.live;
  while (held_.size() > kept_) DropOne();
  const auto still = takers_.find(taker);
  if (still != takers_.end()) Tidy(still->second);
}

void ZVEWBTombstones::DropOne() {
  // The set's last pair has the most keys; among equal counts the larger taker value goes first.
  const uint64_t most = by_count_.rbegin()->second;
  const auto found = takers_.find(most);
  Taker& t = found->second;
  while (!Live(t.order.front())) t.order.pop_front();
  held_.erase(t.order.front().key);
  t.order.pop_front();
  Recount(most, t.live, t.live - 1);
  if (--t.live == 0) takers_.erase(found);
}

bool ZVEWBTombstones::Has(uint32_t document_id, uint32_t owner, uint32_t sequence) const {
  // Most boards never took anything off: no hash for them.
  return !held_.empty() && held_.contains(Key{document_id, owner, sequence});
}

void ZVEWBTombstones::Erase(uint32_t document_id, uint32_t owner, uint32_t sequence) {
  const auto it = held_.find(Key{document_id, owner, sequence});
  if (it == held_.end()) return;
  const uint64_t taker = it->second.taker;
  // The key's place stays in the taker's order until Tidy or DropOne reaches it.
  held_.erase(it);
  const auto found = takers_.find(taker);
  Taker& t = found->second;
  Recount(taker, t.live, t.live - 1);
  if (--t.live == 0) {
    takers_.erase(found);
  } else {
    Tidy(t);
  }
}

size_t ZVEWBTombstones::Of(uint64_t taker) const {
  const auto it = takers_.find(taker);
  return it != takers_.end() ? it->second.live : 0;
}

void ZVEWBTombstones::ForEach(const Visitor& visit) const {
  // The takers' orders merged by when each key was noted.
  std::vector<std::pair<uint64_t, Entry>> all;
  all.reserve(held_.size());
  for (const auto& [key, noted] : held_) {
    all.emplace_back(noted.serial, Entry{key.document_id, key.owner, key.sequence, noted.holder, noted.taker});
  }
  // Serials come from one counter shared by all takers, so sorting by serial gives the order in
  // which keys were noted.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [serial, entry] : all) visit(entry);
}

void ZVEWBTombstones::Clear() {
  held_.clear();
  takers_.clear();
  by_count_.clear();
}
