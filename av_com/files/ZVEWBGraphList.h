// The whiteboard's graphs in the order they came, with a hash index on
// (document, owner, sequence), the key every received record names its
// graph by.  A board of hundreds of thousands of records (a status list a
// joiner receives) is then applied in linear time; the old search through
// the whole list per record made it quadratic and kept joiners out for
// minutes.
//
// The ordered list stays a CZOvaPtrArray_C, so the views walk it as before.
// Where two graphs share a key, Find returns the first in list order, as a
// search from the front did.
//
// Threads: none of its own; CZVEWBData_C guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "av_com/comHelper/CZOvaPtrArray_C.h"
#include "av_com/files/CZVEWBGraph_C.h"

class ZVEWBGraphList {
 public:
  ZVEWBGraphList() = default;
  ZVEWBGraphList(const ZVEWBGraphList&) = delete;
  ZVEWBGraphList& operator=(const ZVEWBGraphList&) = delete;

  // Null when no graph has the key.
  CZVEWBGraph_C* Find(uint32_t document_id, uint32_t owner, uint32_t sequence) const;
  // Appends; the list does not own the graph.  key: the array's key.
  void Add(CZVEWBGraph_C* graph, uint64_t key);
  // Removes the graph, if listed.
  void Remove(const CZVEWBGraph_C* graph);
  // Removes every graph doomed says so of, in one pass, and calls gone for
  // each after it left the list.
  void RemoveIf(const std::function<bool(const CZVEWBGraph_C&)>& doomed,
                const std::function<void(CZVEWBGraph_C*)>& gone);
  void Clear();

  int Size() const { return list_.GetSize(); }
  CZVEWBGraph_C* At(int index) const { return static_cast<CZVEWBGraph_C*>(list_.GetAt(index)); }
  // The ordered list the views read (under the owner's lock).
  CZOvaPtrArray_C* Array() { return &list_; }

 private:
  struct Key {
    uint32_t document_id;
    uint32_t owner;
    uint32_t sequence;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  static Key KeyOf(const CZVEWBGraph_C& g) { return Key{g.document_id, g.owner, g.sequence}; }
  // After the indexed graph of a shared key left: the next one in order.
  void Reindex(const Key& key);

  CZOvaPtrArray_C list_;
  std::unordered_map<Key, CZVEWBGraph_C*, KeyHash> index_;
  // Graphs added while their key was taken; only then does a removal look
  // for the next graph of the same key.
  size_t shared_keys_ = 0;
};
