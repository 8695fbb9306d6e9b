// A hash table in one array, for the board's tables keyed by members (a
// share of the board per member, a number per member a graph is held
// for): a member can name a new one in every record (a list of graphs of
// owners he made up), and a node-based map then costs an allocation and a
// few cache misses a record.  Here a key costs a slot: the key, the value
// and 32 bits of its hash, under linear probing in a power-of-two array
// kept at most three quarters full; a removal shifts the probe chain back
// by the hashes kept, so nothing piles up and nothing is hashed again.
// The hasher is the caller's: keys written by peers take the process's
// keyed hash (ZVKeyedHash.h).
//
// A value's address holds until the table grows or a key is removed;
// Generation() changes whenever it may have moved.
//
// Threads: none of its own; its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Key, class Value, class Hasher>
class ZVEWBFlatTable {
 public:
  // The key's value, made Value{} when the key was not held (*made says
  // which).
  Value& At(const Key& key, bool* made = nullptr) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    const uint32_t hash = HashOf(key);
    for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{key, Value{}, hash, true};
        ++used_;
        if (made != nullptr) *made = true;
        return s.value;
      }
      if (s.hash == hash && s.key == key) {
        if (made != nullptr) *made = false;
        return s.value;
      }
    }
  }
  const Value* Find(const Key& key) const {
    const size_t i = SlotOf(key);
    return i == kNone ? nullptr : &slots_[i].value;
  }
  Value* Find(const Key& key) {
    const size_t i = SlotOf(key);
    return i == kNone ? nullptr : &slots_[i].value;
  }
  void Erase(const Key& key) {
    size_t hole = SlotOf(key);
    if (hole == kNone) return;
    ++generation_;
    // Each later slot of the chain moves into the hole unless its own home
    // lies (cyclically) after the hole, where it would no longer be found.
    for (size_t i = (hole + 1) & Mask(); slots_[i].used; i = (i + 1) & Mask()) {
      const size_t home = slots_[i].hash & Mask();
      if (((i - home) & Mask()) >= ((i - hole) & Mask())) {
        slots_[hole] = slots_[i];
        hole = i;
      }
    }
    slots_[hole] = Slot{};
    --used_;
  }
  void Clear() {
    slots_.clear();
    used_ = 0;
    ++generation_;
  }
  size_t Size() const { return used_; }
  uint64_t Generation() const { return generation_; }

 private:
  struct Slot {
    Key key{};
    Value value{};
    uint32_t hash = 0;
    bool used = false;
  };
  static constexpr size_t kNone = ~size_t{0};

  static uint32_t HashOf(const Key& key) { return static_cast<uint32_t>(Hasher{}(key)); }
  size_t Mask() const { return slots_.size() - 1; }
  size_t SlotOf(const Key& key) const {
    if (used_ == 0) return kNone;
    const uint32_t hash = HashOf(key);
    for (size_t i = hash & Mask(); slots_[i].used; i = (i + 1) & Mask()) {
      if (slots_[i].hash == hash && slots_[i].key == key) return i;
    }
    return kNone;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    ++generation_;
    for (const Slot& s : old) {
      if (!s.used) continue;
      size_t i = s.hash & Mask();
      while (slots_[i].used) i = (i + 1) & Mask();
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
  uint64_t generation_ = 0;
};
