#include "av_com/files/ZVEWBTombstones.h"

#include <random>

namespace {

size_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

// Drawn once per process: a peer who writes the keys cannot tell which of
// them share a bucket.
uint64_t Seed() {
  static const uint64_t seed = [] {
    std::random_device source;
    return (static_cast<uint64_t>(source()) << 32) ^ source();
  }();
  return seed;
}

}  // namespace

size_t ZVEWBTombstones::KeyHash::operator()(const Key& k) const {
  // The document goes through the mix with the seed first, so no choice of
  // the other two words undoes it.
  const uint64_t words = static_cast<uint64_t>(k.owner) << 32 | k.sequence;
  return Mix(Mix(k.document_id ^ Seed()) ^ words);
}

void ZVEWBTombstones::Add(uint32_t document_id, uint32_t owner, uint32_t sequence, uint64_t holder) {
  const Key key{document_id, owner, sequence};
  const auto [it, made] = held_.try_emplace(key, Noted{holder, next_serial_});
  if (!made) {
    if (it->second.holder == 0) it->second.holder = holder;
    return;
  }
  order_.push_back(Place{key, next_serial_++});
  Trim();
}

bool ZVEWBTombstones::Has(uint32_t document_id, uint32_t owner, uint32_t sequence) const {
  return held_.contains(Key{document_id, owner, sequence});
}

void ZVEWBTombstones::Erase(uint32_t document_id, uint32_t owner, uint32_t sequence) {
  held_.erase(Key{document_id, owner, sequence});
  Trim();
}

void ZVEWBTombstones::Trim() {
  const auto stale = [this](const Place& p) {
    const auto it = held_.find(p.key);
    return it == held_.end() || it->second.serial != p.serial;
  };
  while (!order_.empty() && (stale(order_.front()) || held_.size() > kept_)) {
    if (!stale(order_.front())) held_.erase(order_.front().key);
    order_.pop_front();
  }
  // Erased keys in the middle: cleared out once they outnumber the rest,
  // so the order never holds more than twice the keys.
  if (order_.size() > 2 * held_.size() + 64) {
    std::erase_if(order_, stale);
  }
}

void ZVEWBTombstones::ForEach(const Visitor& visit) const {
  for (const Place& p : order_) {
    const auto it = held_.find(p.key);
    if (it == held_.end() || it->second.serial != p.serial) continue;
    visit(Entry{p.key.document_id, p.key.owner, p.key.sequence, it->second.holder});
  }
}

void ZVEWBTombstones::Clear() {
  order_.clear();
  held_.clear();
}
