// Doubly linked list of keyed pointers, used for queues.
#pragma once

#include <array>
#include <cstdint>

struct CZOvaListNode {
  CZOvaListNode* next;
  CZOvaListNode* prev;
  void* data;
  uint64_t key;
};

// A position is a node handle; null stands for no position.
using ZVPOSITION = CZOvaListNode*;

// Keeps up to 20 released nodes for reuse, so a queue that fills and drains
// at a steady rate stops allocating.  Never owns what the data pointers point
// to, and never locks: owners that share a list guard it.
class CZOvaPtrList_C {
 public:
  static constexpr int kCacheSlots = 20;

  explicit CZOvaPtrList_C(int sort_mode = 0);
  ~CZOvaPtrList_C();
  CZOvaPtrList_C(const CZOvaPtrList_C&) = delete;
  CZOvaPtrList_C& operator=(const CZOvaPtrList_C&) = delete;

  int GetCount() const { return count_; }
  void* GetHead() const { return head_ != nullptr ? head_->data : nullptr; }
  // In a sorted list both insert at the sorted position instead.
  ZVPOSITION AddHead(void* data, uint64_t key = 0);
  ZVPOSITION AddTail(void* data, uint64_t key = 0);
  void* RemoveHead();
  ZVPOSITION GetHeadPosition() const { return head_; }
  // Return the data at position and move it to the next / previous node.
  void* GetNext(ZVPOSITION& position) const;
  void* GetPrev(ZVPOSITION& position) const;
  void* GetAt(ZVPOSITION position) const { return position != nullptr ? position->data : nullptr; }
  uint64_t GetKeyAt(ZVPOSITION position) const { return position != nullptr ? position->key : 0; }
  void RemoveAt(ZVPOSITION position);
  // A null position means before the head.
  ZVPOSITION InsertBefore(ZVPOSITION position, void* data);
  // Frees every node (not into the cache).
  void RemoveAll();
  // Allowed only while empty: 1, else 0.
  int SetSortMode(int mode);
  int GetSortMode() const { return sort_mode_; }
  void SetNodeCaching(bool on) { caching_ = on; }
  int CachedNodeCount() const;

 private:
  CZOvaListNode* NewNode(void* data, uint64_t key);
  void ReleaseNode(CZOvaListNode* node);
  void Unlink(CZOvaListNode* node);
  ZVPOSITION LinkBefore(CZOvaListNode* node, CZOvaListNode* before);
  ZVPOSITION AddSorted(void* data, uint64_t key);

  CZOvaListNode* head_ = nullptr;
  CZOvaListNode* tail_ = nullptr;
  int count_ = 0;
  int sort_mode_ = 0;
  bool caching_ = true;
  std::array<CZOvaListNode*, kCacheSlots> cache_{};
};
