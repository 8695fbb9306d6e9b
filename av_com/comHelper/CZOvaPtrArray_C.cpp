/*
 * Keeps (pointer, key) nodes in one growable array. When a sort mode is set, Add goes through
 * AddSorted, which places each node at the position InsertPosition finds by bisection. FindIndex
 * and Lookup then bisect the same order. Unsorted arrays append and search linearly. Indexes
 * outside the array are ignored or give zero values, as in the base array.
 */
#include "av_com/comHelper/CZOvaPtrArray_C.h"

namespace {
// Any mode but ascending or descending counts as unsorted, so an unknown mode never reaches the
// comparisons.
int NormalisedMode(int mode) { return mode == kZVSortAscending || mode == kZVSortDescending ? mode : kZVSortNone; }
}  // namespace

CZOvaPtrArray_C::CZOvaPtrArray_C(int sort_mode) : sort_mode_(NormalisedMode(sort_mode)) {}

// The node is replaced in place and never moved, so a sorted array stays in order only if the new
// key still fits there.
void CZOvaPtrArray_C::SetAt(int index, void* pointer, uint64_t key) { items_.SetAt(index, CNode{pointer, key}); }

void CZOvaPtrArray_C::SetKeyAt(int index, uint64_t key) {
  if (CNode* node = items_.MutableAt(index)) node->key = key;
}

int CZOvaPtrArray_C::Add(void* pointer, uint64_t key) {
  if (sort_mode_ != kZVSortNone) return AddSorted(pointer, key);
  return items_.Add(CNode{pointer, key});
}

int CZOvaPtrArray_C::InsertPosition(uint64_t key) const {
  // Bisection for the first place where the key keeps the order: ascending
  // stops before the first key not below it (so before a run of equal keys),
  // descending before the first key below it (so after the run).
  int low = 0;
  int high = items_.GetSize();
  const CNode* data = items_.Data();
  while (low < high) {
    const int mid = low + (high - low) / 2;
    // Ascending keys 1,3,3,5 with key 3: mid 2 (3 is not below 3) gives high 2, mid 1 gives high
    // 1, mid 0 (1 < 3) gives low 1. The result is 1, before the run.
    const bool goes_after = sort_mode_ == kZVSortAscending ? data[mid].key < key : data[mid].key >= key;
    if (goes_after) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

int CZOvaPtrArray_C::AddSorted(void* pointer, uint64_t key) {
  if (sort_mode_ == kZVSortNone) return -1;
  const int position = InsertPosition(key);
  // A position at the end appends.
  if (position < 0 || position >= items_.GetSize()) return items_.Add(CNode{pointer, key});
  items_.InsertAt(position, CNode{pointer, key}, 1);
  return position;
}

void CZOvaPtrArray_C::SetAtGrow(int index, void* pointer, uint64_t key) {
  if (index < 0) return;
  // The base array zeroes every element it adds, so any gap before index holds null pointers with
  // key 0.
  if (index >= items_.GetSize()) items_.SetSize(index + 1);
  items_.SetAt(index, CNode{pointer, key});
}

void CZOvaPtrArray_C::InsertAt(int index, void* pointer, uint64_t key, int n) {
  items_.InsertAt(index, CNode{pointer, key}, n);
}

int CZOvaPtrArray_C::Append(const CZOvaPtrArray_C& other) {
  if (&other == this) return 0;
  return items_.Append(other.items_);
}

void CZOvaPtrArray_C::Copy(const CZOvaPtrArray_C& other) {
  if (&other == this) return;
  items_.Copy(other.items_);
}

int CZOvaPtrArray_C::FindIndex(uint64_t key, bool for_insert) const {
  const int count = items_.GetSize();
  if (count == 0) return for_insert ? 0 : -1;
  const CNode* data = items_.Data();
  if (sort_mode_ == kZVSortNone) {
    if (for_insert) return -1;
    for (int i = 0; i < count; ++i) {
      if (data[i].key == key) return i;
    }
    return -1;
  }
  if (for_insert) return InsertPosition(key);
  int low = 0;
  int high = count - 1;
  // Descending keys 9,5,2 with key 2: mid 1 holds 5, which is above 2, so the search moves right
  // and mid 2 matches.
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    if (data[mid].key == key) return mid;
    const bool search_right = sort_mode_ == kZVSortAscending ? data[mid].key < key : data[mid].key > key;
    if (search_right) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

void* CZOvaPtrArray_C::Lookup(uint64_t key) const {
  const int index = FindIndex(key, false);
  // A stored null pointer also gives null, just like a missing key.
  return index >= 0 ? items_.GetAt(index).pointer : nullptr;
}

int CZOvaPtrArray_C::SetSortMode(int mode) {
  if (items_.GetSize() != 0) return 0;
  sort_mode_ = NormalisedMode(mode);
  return 1;
}
