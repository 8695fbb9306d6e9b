/*
 * Doubly linked list of keyed pointers, with head_, tail_ and count_ kept together by LinkBefore
 * and Unlink. Every insertion builds its node through NewNode, and removals hand nodes to
 * ReleaseNode. Both use a fixed cache of up to 20 spare nodes while caching is on. Sorted lists
 * send both AddHead and AddTail through AddSorted.
 */
#include "av_com/comHelper/CZOvaPtrList_C.h"

CZOvaPtrList_C::CZOvaPtrList_C(int sort_mode) : sort_mode_(sort_mode == 1 || sort_mode == 2 ? sort_mode : 0) {}

// RemoveAll deletes the linked nodes directly, so only the spare nodes left in the cache are freed
// here.
CZOvaPtrList_C::~CZOvaPtrList_C() {
  RemoveAll();
  for (CZOvaListNode*& slot : cache_) {
    delete slot;
    slot = nullptr;
  }
}

CZOvaListNode* CZOvaPtrList_C::NewNode(void* data, uint64_t key) {
  CZOvaListNode* node = nullptr;
  if (caching_) {
    for (CZOvaListNode*& slot : cache_) {
      if (slot != nullptr) {
        node = slot;
        slot = nullptr;
        break;
      }
    }
  }
  if (node == nullptr) node = new CZOvaListNode;
  *node = CZOvaListNode{nullptr, nullptr, data, key};
  return node;
}

void CZOvaPtrList_C::ReleaseNode(CZOvaListNode* node) {
  if (caching_) {
    for (CZOvaListNode*& slot : cache_) {
      if (slot == nullptr) {
        slot = node;
        return;
      }
    }
  }
  // Nodes are deleted when the cache is full or caching is off. Turning caching off keeps the
  // nodes already cached until destruction.
  delete node;
}

// The node must belong to this list, because its ends are rewritten. The node's own links are left
// as they are.
void CZOvaPtrList_C::Unlink(CZOvaListNode* node) {
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    head_ = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    tail_ = node->prev;
  --count_;
  if (count_ == 0) head_ = tail_ = nullptr;
}

ZVPOSITION CZOvaPtrList_C::LinkBefore(CZOvaListNode* node, CZOvaListNode* before) {
  // With no node to insert before, the node is appended at the tail.
  if (before == nullptr) {  // at the tail
    node->prev = tail_;
    node->next = nullptr;
    if (tail_ != nullptr)
      tail_->next = node;
    else
      head_ = node;
    tail_ = node;
  } else {
    node->next = before;
    node->prev = before->prev;
    if (before->prev != nullptr)
      before->prev->next = node;
    else
      head_ = node;
    before->prev = node;
  }
  ++count_;
  return node;
}

ZVPOSITION CZOvaPtrList_C::AddSorted(void* data, uint64_t key) {
  // Walk past every node that sorts before the new key; an equal key stops
  // the walk, so new nodes go before existing equal ones in both modes.
  CZOvaListNode* stop = head_;
  while (stop != nullptr && (sort_mode_ == 1 ? stop->key < key : stop->key > key)) stop = stop->next;
  // Ascending keys 1,3,5 with a new key of 3: the walk stops at the existing 3, and the new node
  // goes before it.
  return LinkBefore(NewNode(data, key), stop);
}

ZVPOSITION CZOvaPtrList_C::AddHead(void* data, uint64_t key) {
  if (sort_mode_ != 0) return AddSorted(data, key);
  return LinkBefore(NewNode(data, key), head_);
}

ZVPOSITION CZOvaPtrList_C::AddTail(void* data, uint64_t key) {
  if (sort_mode_ != 0) return AddSorted(data, key);
  return LinkBefore(NewNode(data, key), nullptr);
}

void* CZOvaPtrList_C::RemoveHead() {
  // An empty list gives null, just as a stored null pointer does.
  if (head_ == nullptr) return nullptr;
  CZOvaListNode* node = head_;
  void* data = node->data;
  Unlink(node);
  ReleaseNode(node);
  return data;
}

void* CZOvaPtrList_C::GetNext(ZVPOSITION& position) const {
  if (position == nullptr) return nullptr;
  void* data = position->data;
  // The position becomes null after the tail, which ends a forward loop.
  position = position->next;
  return data;
}

void* CZOvaPtrList_C::GetPrev(ZVPOSITION& position) const {
  if (position == nullptr) return nullptr;
  void* data = position->data;
  position = position->prev;
  return data;
}

void CZOvaPtrList_C::RemoveAt(ZVPOSITION position) {
  if (position == nullptr) return;
  Unlink(position);
  ReleaseNode(position);
}

ZVPOSITION CZOvaPtrList_C::InsertBefore(ZVPOSITION position, void* data) {
  // The sort mode is ignored and the key is 0.
  return LinkBefore(NewNode(data, 0), position != nullptr ? position : head_);
}

void CZOvaPtrList_C::RemoveAll() {
  CZOvaListNode* node = head_;
  while (node != nullptr) {
    CZOvaListNode* next = node->next;
    // Nodes are deleted here, not cached, so the cache keeps what it held before.
    delete node;
    node = next;
  }
  head_ = tail_ = nullptr;
  count_ = 0;
}

int CZOvaPtrList_C::SetSortMode(int mode) {
  if (count_ != 0) return 0;
  sort_mode_ = mode == 1 || mode == 2 ? mode : 0;
  return 1;
}

int CZOvaPtrList_C::CachedNodeCount() const {
  int n = 0;
  for (const CZOvaListNode* slot : cache_) n += slot != nullptr ? 1 : 0;
  return n;
}
