// The growth rule and index operations shared by the engine's growable arrays.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

// Elements are plain values kept contiguous.  Storage grows by the caller's
// step, or by an eighth of the current count (4 to 1024 elements), so arrays
// of a few users stay small while lists of thousands do not reallocate on
// every insertion.  Nothing here locks: owners that share an array guard it.
template <typename T>
class CZOvaArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  CZOvaArray() = default;
  CZOvaArray(const CZOvaArray&) = delete;
  CZOvaArray& operator=(const CZOvaArray&) = delete;
  CZOvaArray(CZOvaArray&& other) noexcept
      : items_(std::move(other.items_)),
        count_(std::exchange(other.count_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        grow_by_(other.grow_by_) {}
  CZOvaArray& operator=(CZOvaArray&& other) noexcept {
    items_ = std::move(other.items_);
    count_ = std::exchange(other.count_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    grow_by_ = other.grow_by_;
    return *this;
  }

  int GetSize() const { return count_; }
  int GetCapacity() const { return capacity_; }
  int GetGrowBy() const { return grow_by_; }
  const T* Data() const { return items_.get(); }

  // growBy -1 keeps the current step; a negative count does nothing.
  void SetSize(int new_count, int grow_by = -1) {
    if (new_count < 0) return;
    if (grow_by != -1) grow_by_ = grow_by;
    if (new_count == 0) {
      items_.reset();
      count_ = capacity_ = 0;
      return;
    }
    if (!items_) {
      items_ = std::make_unique<T[]>(static_cast<size_t>(new_count));  // zeroed
      capacity_ = new_count;
    } else if (new_count > capacity_) {
      int step = grow_by_;
      if (step == 0) step = std::clamp(count_ / 8, 4, 1024);
      int64_t new_capacity = static_cast<int64_t>(capacity_) + step;
      if (new_capacity < new_count) new_capacity = new_count;
      // Only the items and the new ones are written: the rest is zeroed as
      // the count reaches it.  A large array's spare half is then never
      // touched here (this can run under its owner's lock).
      auto grown = std::make_unique_for_overwrite<T[]>(static_cast<size_t>(new_capacity));
      std::copy_n(items_.get(), count_, grown.get());
      std::fill(grown.get() + count_, grown.get() + new_count, T{});
      items_ = std::move(grown);
      capacity_ = static_cast<int>(new_capacity);
    } else if (new_count > count_) {
      std::fill(items_.get() + count_, items_.get() + new_count, T{});
    }
    count_ = new_count;
  }

  // Moves the items into storage the caller made for capacity items (at
  // least the count), and hands back the storage they leave: an owner that
  // copies under a lock can make and free a large array's storage outside
  // it.  Storage too small is handed back untaken.
  std::unique_ptr<T[]> Adopt(std::unique_ptr<T[]> storage, int capacity) {
    if (!storage || capacity < count_) return storage;
    if (count_ > 0) std::copy_n(items_.get(), count_, storage.get());
    std::swap(items_, storage);
    capacity_ = capacity;
    return storage;
  }

  // T{} outside 0..count-1.
  T GetAt(int index) const { return InRange(index) ? items_[index] : T{}; }
  void SetAt(int index, const T& value) {
    if (InRange(index)) items_[index] = value;
  }

  int Add(const T& value) {
    const int index = count_;
    SetSize(count_ + 1);
    items_[index] = value;
    return index;
  }

  // An index at or past the end first extends the array with zeroed elements.
  void InsertAt(int index, const T& value, int n = 1) {
    if (index < 0 || n < 1) return;
    if (index >= count_) {
      SetSize(index + n);
    } else {
      const int old_count = count_;
      SetSize(count_ + n);
      std::copy_backward(items_.get() + index, items_.get() + old_count, items_.get() + old_count + n);
    }
    std::fill(items_.get() + index, items_.get() + index + n, value);
  }

  // Nothing is removed unless the whole range lies inside the array.
  int RemoveAt(int index, int n = 1) {
    if (index < 0 || n < 1 || static_cast<int64_t>(index) + n > count_) return count_;
    std::copy(items_.get() + index + n, items_.get() + count_, items_.get() + index);
    count_ -= n;
    return count_;
  }

  // Returns the old count; appending an array to itself does nothing.
  int Append(const CZOvaArray& other) {
    if (&other == this) return 0;
    const int old_count = count_;
    if (other.count_ > 0) {
      SetSize(count_ + other.count_);
      std::copy_n(other.items_.get(), other.count_, items_.get() + old_count);
    }
    return old_count;
  }

  void Copy(const CZOvaArray& other) {
    if (&other == this) return;
    SetSize(other.count_);
    if (other.count_ > 0) std::copy_n(other.items_.get(), other.count_, items_.get());
  }

  void RemoveAll() {
    items_.reset();
    count_ = capacity_ = 0;
  }

  // Index of the first equal element, -1 when absent.
  int Find(const T& value) const requires std::equality_comparable<T> {
    for (int i = 0; i < count_; ++i) {
      if (items_[i] == value) return i;
    }
    return -1;
  }

  T* MutableAt(int index) { return InRange(index) ? &items_[index] : nullptr; }

 private:
  bool InRange(int index) const { return index >= 0 && index < count_; }

  std::unique_ptr<T[]> items_;
  int count_ = 0;
  int capacity_ = 0;
  int grow_by_ = 0;
};
