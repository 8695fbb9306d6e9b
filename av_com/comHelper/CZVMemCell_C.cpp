#include "av_com/comHelper/CZVMemCell_C.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "av_com/comHelper/ZVMutex.h"

CZVMemCell_C::CZVMemCell_C() : ZVComponent(CZVMemCell_C_GetComObjInfo(), {IID_IUnknown, CLSID_ZVMemCell}) {}

namespace {

// Every cell block starts with this prefix; it says which pool class the
// block came from (or none), so the delete knows where it goes back.
constexpr size_t kPrefix = alignof(std::max_align_t);
constexpr size_t kObject =
    (sizeof(CZVMemCell_C) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// Blocks are kept for the next cell of their class.  Large ones (a
// fragmented packet) would otherwise go back to the system and come again
// with page faults on every packet; small ones (a frame each) are made on
// a sending thread and freed on a group thread, which malloc serves only
// through its arena lock.  The depth bounds what is kept: 256 blocks up to
// 8 KiB, 4 above.
constexpr size_t kPoolMin = 512;
constexpr int kPoolClasses = 13;  // 512 B .. 2 MiB
constexpr size_t kSmallClassMax = 8 * 1024;
constexpr size_t kSmallDepth = 256;
constexpr size_t kLargeDepth = 4;

class BlockPool {
 public:
  static BlockPool& Get() {
    static BlockPool* pool = new BlockPool();  // never destroyed: cells may outlive statics
    return *pool;
  }
  static int ClassOf(size_t bytes) {
    for (int c = 0; c < kPoolClasses; ++c) {
      if ((kPoolMin << c) >= bytes) return c;
    }
    return -1;
  }
  void* Take(int c) {
    {
      std::scoped_lock lock(mutex_);
      if (!free_[c].empty()) {
        void* block = free_[c].back();
        free_[c].pop_back();
        return block;
      }
    }
    return ::operator new(kPoolMin << c, std::nothrow);
  }
  void Give(int c, void* block) {
    {
      std::scoped_lock lock(mutex_);
      if (free_[c].size() < ((kPoolMin << c) <= kSmallClassMax ? kSmallDepth : kLargeDepth)) {
        free_[c].push_back(block);
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  ZVMutex mutex_;
  std::vector<void*> free_[kPoolClasses] ZV_GUARDED_BY(mutex_);
};

void* NewBlock(size_t bytes, int* pool_class) {
  *pool_class = BlockPool::ClassOf(bytes);
  void* block = *pool_class >= 0 ? BlockPool::Get().Take(*pool_class) : ::operator new(bytes, std::nothrow);
  if (block == nullptr) return nullptr;
  *static_cast<int*>(block) = *pool_class;
  return block;
}

}  // namespace

void* CZVMemCell_C::operator new(size_t size, const std::nothrow_t&) noexcept {
  int pool_class = -1;
  void* block = NewBlock(kPrefix + size, &pool_class);
  return block != nullptr ? static_cast<uint8_t*>(block) + kPrefix : nullptr;
}

void* CZVMemCell_C::operator new(size_t size) {
  void* object = operator new(size, std::nothrow);
  if (object == nullptr) throw std::bad_alloc();
  return object;
}

void CZVMemCell_C::operator delete(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<uint8_t*>(p) - kPrefix;
  const int pool_class = *static_cast<int*>(block);
  if (pool_class >= 0) {
    BlockPool::Get().Give(pool_class, block);
  } else {
    ::operator delete(block);
  }
}

CZVMemCell_C* CZVMemCell_C::NewWithStorage(int32_t length) {
  if (length < 0) return nullptr;
  // The storage starts behind the object, aligned as operator new aligns.
  int pool_class = -1;
  void* block = NewBlock(kPrefix + kObject + static_cast<size_t>(length), &pool_class);
  if (block == nullptr) return nullptr;
  uint8_t* object = static_cast<uint8_t*>(block) + kPrefix;
  auto* cell = ::new (object) CZVMemCell_C();
  if (length > 0) {
    cell->data_ = object + kObject;
    cell->capacity_ = length;
    cell->length_ = length;
  }
  return cell;
}

int32_t CZVMemCell_C::Alloc(const void* source, int32_t length) {
  // Storage is never reused: a cell may be shrunk or grown, and a fresh
  // block is what every caller expects to own.
  heap_.reset();
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  if (length < 0) return 0;
  if (length == 0) return 1;
  heap_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
  if (heap_ == nullptr) return 0;
  data_ = heap_.get();
  capacity_ = length;
  length_ = length;
  if (source != nullptr) std::memcpy(data_, source, static_cast<size_t>(length));
  return 1;
}

void CZVMemCell_C::SetLength(int32_t length) {
  // A length beyond the storage would let readers run past it.
  if (length < 0) length = 0;
  if (length > capacity_) length = capacity_;
  length_ = length;
}

const ZV_COM_OBJ_INFO_* CZVMemCell_C_GetComObjInfo() { return ZVComObjInfoOf<CLSID_ZVMemCell>(); }

ZVHRESULT CZVMemCell_C_CreateInstance(ZVComManagerInterface* /*registry*/, const GUID& /*clsid*/, void** out) {
  if (out == nullptr) return kZV_E_POINTER;
  auto* cell = new (std::nothrow) CZVMemCell_C();
  *out = static_cast<IZVMemCellInterface_C*>(cell);
  return cell != nullptr ? kZV_OK : kZV_NOT_REGISTERED;
}
