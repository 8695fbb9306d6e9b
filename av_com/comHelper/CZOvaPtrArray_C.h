// Keyed pointer array: the collection behind most lists of the session.
#pragma once

#include <cstdint>

#include "av_com/comHelper/CZOvaArray.h"

struct CNode {
  void* pointer;
  uint64_t key;  // compared unsigned
};

// Sort modes of keyed containers.
inline constexpr int kZVSortNone = 0;
inline constexpr int kZVSortAscending = 1;
inline constexpr int kZVSortDescending = 2;

// Holds pointers with 64-bit keys, optionally kept sorted by key.  It never
// owns or frees what the pointers point to.
class CZOvaPtrArray_C {
 public:
  // Modes other than 1 and 2 mean unsorted.
  explicit CZOvaPtrArray_C(int sort_mode = kZVSortNone);

  int GetSize() const { return items_.GetSize(); }
  int GetCapacity() const { return items_.GetCapacity(); }
  int GetSortMode() const { return sort_mode_; }
  void SetSize(int new_count, int grow_by = -1) { items_.SetSize(new_count, grow_by); }

  void* GetAt(int index) const { return items_.GetAt(index).pointer; }
  void SetAt(int index, void* pointer, uint64_t key);
  uint64_t GetKeyAt(int index) const { return items_.GetAt(index).key; }
  void SetKeyAt(int index, uint64_t key);

  // Sorted arrays insert at the sorted position, others append; the index.
  int Add(void* pointer, uint64_t key);
  // -1 for an unsorted array.  An equal key goes before its run in an
  // ascending array and after it in a descending one.
  int AddSorted(void* pointer, uint64_t key);
  // Stores at index, growing the array to index + 1 first; negative ignored.
  void SetAtGrow(int index, void* pointer, uint64_t key);
  void InsertAt(int index, void* pointer, uint64_t key, int n = 1);
  int RemoveAt(int index, int n = 1) { return items_.RemoveAt(index, n); }
  int Append(const CZOvaPtrArray_C& other);
  void Copy(const CZOvaPtrArray_C& other);
  void RemoveAll() { items_.RemoveAll(); }

  // Sorted: for_insert gives the insertion position, otherwise an exact
  // bisection (any of several equal keys) or -1.  Unsorted: -1 for insert,
  // otherwise the first item with the key or -1.
  int FindIndex(uint64_t key, bool for_insert = false) const;
  int Find(uint64_t key) const { return FindIndex(key, false); }
  void* Lookup(uint64_t key) const;

  // Allowed only while empty: 1, else 0 and nothing changes.
  int SetSortMode(int mode);

 private:
  int InsertPosition(uint64_t key) const;

  CZOvaArray<CNode> items_;
  int sort_mode_ = kZVSortNone;
};
