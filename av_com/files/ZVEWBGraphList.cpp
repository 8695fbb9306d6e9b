#include "av_com/files/ZVEWBGraphList.h"

#include <vector>

size_t ZVEWBGraphList::KeyHash::operator()(const Key& k) const {
  // The three words mixed (64-bit multiplicative hashing), so sequences of
  // one owner, which differ by one, spread over the buckets.
  uint64_t h = (static_cast<uint64_t>(k.owner) << 32) | k.sequence;
  h ^= static_cast<uint64_t>(k.document_id) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

CZVEWBGraph_C* ZVEWBGraphList::Find(uint32_t document_id, uint32_t owner, uint32_t sequence) const {
  const auto it = index_.find(Key{document_id, owner, sequence});
  return it != index_.end() ? it->second : nullptr;
}

void ZVEWBGraphList::Add(CZVEWBGraph_C* graph, uint64_t key) {
  if (graph == nullptr) return;
  // The array grows by at most 1024 slots at a time; a board of 400,000
  // graphs would copy it hundreds of times.  Doubling keeps adding linear.
  const int size = list_.GetSize();
  if (size >= 1024 && size == list_.GetCapacity()) list_.SetSize(size, size);
  list_.Add(graph, key);
  if (!index_.emplace(KeyOf(*graph), graph).second) ++shared_keys_;
}

void ZVEWBGraphList::Remove(const CZVEWBGraph_C* graph) {
  if (graph == nullptr) return;
  for (int i = list_.GetSize() - 1; i >= 0; --i) {
    if (list_.GetAt(i) != graph) continue;
    list_.RemoveAt(i);
    const Key key = KeyOf(*graph);
    const auto it = index_.find(key);
    if (it != index_.end() && it->second == graph) {
      index_.erase(it);
      if (shared_keys_ > 0) Reindex(key);
    } else if (shared_keys_ > 0) {
      --shared_keys_;
    }
    return;
  }
}

void ZVEWBGraphList::RemoveIf(const std::function<bool(const CZVEWBGraph_C&)>& doomed,
                              const std::function<void(CZVEWBGraph_C*)>& gone) {
  CZOvaPtrArray_C kept;
  kept.SetSize(0, list_.GetSize() > 0 ? list_.GetSize() : -1);
  bool removed = false;
  std::vector<CZVEWBGraph_C*> out;
  for (int i = 0; i < list_.GetSize(); ++i) {
    auto* g = static_cast<CZVEWBGraph_C*>(list_.GetAt(i));
    if (doomed(*g)) {
      out.push_back(g);
      removed = true;
    } else {
      kept.Add(g, list_.GetKeyAt(i));
    }
  }
  if (!removed) return;
  list_.Copy(kept);
  // The index is rebuilt from what stayed: one pass, and shared keys find
  // their first graph again.
  index_.clear();
  shared_keys_ = 0;
  for (int i = 0; i < list_.GetSize(); ++i) {
    auto* g = static_cast<CZVEWBGraph_C*>(list_.GetAt(i));
    if (!index_.emplace(KeyOf(*g), g).second) ++shared_keys_;
  }
  for (CZVEWBGraph_C* g : out) gone(g);
}

void ZVEWBGraphList::Clear() {
  list_.RemoveAll();
  index_.clear();
  shared_keys_ = 0;
}

void ZVEWBGraphList::Reindex(const Key& key) {
  for (int i = 0; i < list_.GetSize(); ++i) {
    auto* g = static_cast<CZVEWBGraph_C*>(list_.GetAt(i));
    if (KeyOf(*g) == key) {
      index_.emplace(key, g);
      --shared_keys_;
      return;
    }
  }
}
